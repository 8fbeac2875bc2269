#include "platform/bass/audio_output.h"

#include <dlfcn.h>
#include <portaudio.h>

#include <algorithm>
#include <cstdlib>

namespace {

constexpr int kClockFrames = 512;
constexpr int kDeviceFrames = 256;
// Long enough for the device's thread to be late now and then on busy cores,
// short enough that a stop is heard within a frame or two of the show.
constexpr double kDeviceLatencySeconds = 0.025;
// A block the device says is heard further off than this is taken at the stream's own latency.
constexpr double kLongestAhead = 2.0;

void AudioOutputQuietAlsa(const char*, int, const char*, int, const char*, ...) {}

void AudioOutputQuietJack(const char*) {}

// PortAudio's ALSA and JACK back ends print their probing (cards that are not
// there, a JACK server that does not run) on standard error; the show says
// itself when it plays silent.
void AudioOutputQuietSoundLibraries()
{
    setenv("JACK_NO_START_SERVER", "1", 0);
    typedef void (*AlsaPrinter)(const char*, int, const char*, int, const char*, ...);
    typedef void (*JackPrinter)(const char*);
    if (void* set = dlsym(RTLD_DEFAULT, "snd_lib_error_set_handler"))
        reinterpret_cast<int (*)(AlsaPrinter)>(set)(AudioOutputQuietAlsa);
    for (const char* name : {"jack_set_error_function", "jack_set_info_function"})
        if (void* set = dlsym(RTLD_DEFAULT, name))
            reinterpret_cast<void (*)(JackPrinter)>(set)(AudioOutputQuietJack);
}

int AudioOutputDeviceCallback(const void*, void* output, unsigned long frames, const PaStreamCallbackTimeInfo* time,
                              PaStreamCallbackFlags, void* user)
{
    auto* self = static_cast<AudioOutput*>(user);
    double ahead = -1.0;
    if (time && time->outputBufferDacTime > 0.0 && time->currentTime > 0.0)
        ahead = time->outputBufferDacTime - time->currentTime;
    self->RenderDeviceBlock(static_cast<float*>(output), static_cast<int>(frames), ahead);
    return paContinue;
}

}  // namespace

AudioOutput::AudioOutput(RenderFunction render, void* user) : render_(render), user_(user) {}

AudioOutput::~AudioOutput()
{
    Close();
}

void AudioOutput::RenderDeviceBlock(float* out, int frames, double ahead)
{
    if (!(ahead >= 0.0 && ahead <= kLongestAhead))
        ahead = latency_;
    const Clock::time_point heard_at =
        Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(ahead));
    render_(out, frames, heard_at, user_);
}

bool AudioOutput::OpenDevice()
{
    AudioOutputQuietSoundLibraries();
    if (Pa_Initialize() != paNoError)
        return false;
    library_ = true;
    PaStreamParameters out{};
    out.device = Pa_GetDefaultOutputDevice();
    if (out.device == paNoDevice)
        return false;
    out.channelCount = 2;
    out.sampleFormat = paFloat32;
    out.suggestedLatency = kDeviceLatencySeconds;
    PaStream* stream = nullptr;
    if (Pa_OpenStream(&stream, nullptr, &out, rate_, kDeviceFrames, paNoFlag, AudioOutputDeviceCallback, this)
        != paNoError)
        return false;
    const PaStreamInfo* info = Pa_GetStreamInfo(stream);
    latency_ = info ? std::clamp(info->outputLatency, 0.0, kLongestAhead) : kDeviceLatencySeconds;
    stream_ = stream;
    if (Pa_StartStream(stream) != paNoError) {
        Pa_CloseStream(stream);
        stream_ = nullptr;
        return false;
    }
    return true;
}

int AudioOutput::Open(int rate, bool use_device)
{
    rate_ = rate;
    if (use_device && OpenDevice())
        return rate_;
    if (library_) {
        Pa_Terminate();
        library_ = false;
    }
    clock_running_ = true;
    clock_ = std::thread([this] { ClockLoop(); });
    return rate_;
}

void AudioOutput::Close()
{
    if (stream_) {
        Pa_StopStream(static_cast<PaStream*>(stream_));
        Pa_CloseStream(static_cast<PaStream*>(stream_));
        stream_ = nullptr;
    }
    if (library_) {
        Pa_Terminate();
        library_ = false;
    }
    if (clock_.joinable()) {
        clock_running_ = false;
        clock_.join();
    }
}

void AudioOutput::ClockLoop()
{
    float buffer[2 * kClockFrames];
    const auto piece = std::chrono::duration_cast<Clock::duration>(
        std::chrono::duration<double>(static_cast<double>(kClockFrames) / rate_));
    auto next = Clock::now();
    while (clock_running_) {
        // each piece is "heard" while the clock waits out its length
        render_(buffer, kClockFrames, Clock::now(), user_);
        next += piece;
        auto now = Clock::now();
        if (next < now - 20 * piece)
            next = now;  // fell far behind (a stopped process): don't race to catch up
        std::this_thread::sleep_until(next);
    }
}
