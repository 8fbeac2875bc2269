#pragma once

// Where the mix goes: an SDL2 audio device, or, when none opens, a thread
// that renders and drops the mix at the pace of the wall clock. The device
// is asked for half a second of buffer, so that the sound holds while other
// threads keep the cores busy; what is heard lags what is mixed by up to a
// buffer.

#include <atomic>
#include <cstdint>
#include <thread>

class AudioOutput
{
public:
    // Fills frames interleaved stereo floats.
    typedef void (*RenderFunction)(float* out, int frames, void* user);

    AudioOutput(RenderFunction render, void* user);
    ~AudioOutput();
    AudioOutput(const AudioOutput&) = delete;
    AudioOutput& operator=(const AudioOutput&) = delete;

    // use_device false: the silent clock at once. Returns the rate in use.
    int Open(int rate, bool use_device);
    void Close();
    bool OnDevice() const { return device_ != 0; }
    // Frames mixed at a time: the device's buffer, or the clock's piece.
    int BufferFrames() const { return buffer_frames_; }
    // Frames the output still plays, when it asks for more, before it plays those.
    int QueuedFrames() const { return queued_frames_; }

private:
    static void DeviceCallback(void* user, uint8_t* stream, int length);
    void ClockLoop();

    RenderFunction render_;
    void* user_;
    uint32_t device_ = 0;
    int rate_ = 44100;
    int buffer_frames_ = 0;
    int queued_frames_ = 0;
    std::thread clock_;
    std::atomic<bool> clock_running_{false};
};
