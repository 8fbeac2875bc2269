#pragma once

// A PulseAudio server of the test's own with one null sink, which plays into
// nothing at the pace of real time, and a recording of that sink's monitor
// taken as it arrives: what a listener hears, and when. Starting it points
// this process's ALSA (and so PortAudio's default output) at the server.

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class SoundServer
{
public:
    typedef std::chrono::steady_clock Clock;

    SoundServer() = default;
    ~SoundServer();
    SoundServer(const SoundServer&) = delete;
    SoundServer& operator=(const SoundServer&) = delete;

    // False, with why, when pulseaudio or parec is not there or does not start.
    bool Start(const std::string& folder, std::string* why);
    void Stop();

    // Holds the server (SIGSTOP) or lets it go on: an output that stalls.
    void Hold(bool on);
    // Kills the server and its recorder at once (SIGKILL), as a crash does;
    // Start with the same folder brings one up again on the same socket.
    void Kill();
    // Records the monitor from now until StopRecording.
    bool StartRecording();
    void StopRecording();

    // Frames recorded so far.
    int64_t Recorded() const;
    // Left channel of the recording, one sample a frame.
    std::vector<float> Left() const;
    // The latest time at which recorded frame was still to come: the
    // earliest arrival of a later piece less the frames between.
    Clock::time_point HeardAt(int64_t frame) const;
    // How late the recorder read what it read between frames from and to:
    // the median of its pieces' arrivals after the earliest line they allow,
    // in milliseconds. A recorder that was not let run reads late, and then
    // every sound it dates looks late by about as much.
    double ReadLate(int64_t from, int64_t to) const;
    // The first recorded frame from from on whose magnitude reaches level, or -1.
    int64_t FirstLoud(int64_t from, float level) const;
    // The first frame from from on that starts at least frames of quiet
    // (magnitude under level), or -1.
    int64_t FirstQuiet(int64_t from, int frames, float level) const;

    static constexpr int kRate = 44100;

private:
    void ReadLoop();

    std::string folder_;
    pid_t server_ = -1;
    pid_t recorder_ = -1;
    int recording_fd_ = -1;
    std::thread reader_;
    std::atomic<bool> reading_{false};
    mutable std::mutex lock_;
    std::vector<int16_t> samples_;  // interleaved stereo
    struct Piece
    {
        int64_t end;  // frames recorded once it had come
        Clock::time_point arrived;
    };
    std::vector<Piece> pieces_;
};
