#pragma once

// A playback stream on the PulseAudio server (or a server that speaks its
// protocol), written from the server's own thread. The server plays on
// through a late block: what came too late is dropped and the rest is heard
// on time, without the restart the ALSA path takes after an underrun. A
// server that goes away marks the output failed; nothing reconnects it.

#include <atomic>
#include <cstddef>

struct pa_context;
struct pa_stream;
struct pa_threaded_mainloop;

class PulseOutput
{
public:
    // Fills frames interleaved stereo floats whose first frame is heard ahead seconds from now.
    typedef void (*BlockFunction)(float* out, int frames, double ahead, void* user);

    PulseOutput(BlockFunction block, void* user);
    ~PulseOutput();
    PulseOutput(const PulseOutput&) = delete;
    PulseOutput& operator=(const PulseOutput&) = delete;

    // False when no server answers within a few seconds or it refuses the stream.
    bool Open(int rate, double latency);
    void Close();
    // The server went away, or the stream ended.
    bool Failed() const { return failed_; }
    // The latency the server settled on, seconds.
    double Latency() const { return latency_; }

    // The server's thread: room for bytes more.
    void Write(size_t bytes);
    void MarkFailed() { failed_ = true; }
    void Signal();

private:
    bool Ahead(double* ahead) const;

    BlockFunction block_;
    void* user_;
    pa_threaded_mainloop* loop_ = nullptr;
    pa_context* context_ = nullptr;
    pa_stream* stream_ = nullptr;
    int rate_ = 44100;
    double latency_ = 0.0;
    std::atomic<bool> failed_{false};
    bool raised_ = false;  // the mixing thread's priority asked for
};
