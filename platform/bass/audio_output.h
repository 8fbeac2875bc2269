#pragma once

// Where the mix goes: a stream on the sound server, else the default
// PortAudio output, or, when neither opens, a thread that renders and drops
// the mix at the pace of the wall clock. The device is asked for a short
// buffer, so that a start or a stop is heard within a few hundredths of a
// second; each block is rendered with the time the device says its first
// frame is heard, which is what the positions, spectra and syncs follow.
// An output that dies hands over to the silent clock, says so once, and is
// opened again now and then until it comes back.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/bass/pulse_output.h"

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

    // The device drops what comes too late and plays the rest on time (the
    // sound server): a channel is never put forward after a late block, or
    // it would be skipped twice.
    bool DropsLateFrames() const { return drops_late_; }

    // PortAudio's callback; time is its PaStreamCallbackTimeInfo (or null).
    static int DeviceCallback(const void* input, void* output, unsigned long frames, const void* time,
                              unsigned long flags, void* user);

private:
    enum class Kind { kNone, kServer, kPortAudio };
    bool OpenDevice(Kind kind);
    void CloseDevice();
    bool DeviceFailed() const;
    void StartClock();
    void StopClock();
    void ClockLoop();
    void Watch();

    RenderFunction render_;
    void* user_;
    Kind kind_ = Kind::kNone;  // the device that is open, or was until it died
    bool device_open_ = false;
    void* stream_ = nullptr;
    std::unique_ptr<PulseOutput> server_;
    bool library_ = false;
    int rate_ = 44100;
    double latency_ = 0.0;  // the stream's own figure, where a block comes without times
    std::thread clock_;
    std::atomic<bool> clock_running_{false};
    std::thread watch_;
    std::mutex watch_lock_;
    std::condition_variable watch_wake_;
    bool watching_ = false;
    std::atomic<bool> drops_late_{false};
};
