#pragma once

// Where the mix goes: the default PortAudio output, or, when none opens, a
// thread that renders and drops the mix at the pace of the wall clock. The
// device is asked for a short buffer, so that a start or a stop is heard
// within a few hundredths of a second; each block is rendered with the time
// the device says its first frame is heard, which is what the positions,
// spectra and syncs follow.

#include <atomic>
#include <chrono>
#include <thread>

class AudioOutput
{
public:
    typedef std::chrono::steady_clock Clock;
    // Fills frames interleaved stereo floats whose first frame is heard at heard_at.
    typedef void (*RenderFunction)(float* out, int frames, Clock::time_point heard_at, void* user);

    AudioOutput(RenderFunction render, void* user);
    ~AudioOutput();
    AudioOutput(const AudioOutput&) = delete;
    AudioOutput& operator=(const AudioOutput&) = delete;

    // use_device false: the silent clock at once. Returns the rate in use.
    int Open(int rate, bool use_device);
    void Close();

    // The device's thread: a block whose first frame is heard ahead seconds from now.
    void RenderDeviceBlock(float* out, int frames, double ahead);

private:
    bool OpenDevice();
    void ClockLoop();

    RenderFunction render_;
    void* user_;
    void* stream_ = nullptr;
    bool library_ = false;
    int rate_ = 44100;
    double latency_ = 0.0;  // the stream's own figure, where a block comes without times
    std::thread clock_;
    std::atomic<bool> clock_running_{false};
};
