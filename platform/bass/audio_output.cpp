#include "platform/bass/audio_output.h"

#include <dlfcn.h>
#include <portaudio.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace {

constexpr int kClockFrames = 512;
constexpr int kDeviceFrames = 256;
// Long enough for the device's thread to be late now and then on busy cores,
// short enough that a stop is heard within a frame or two of the show.
constexpr double kDeviceLatencySeconds = 0.025;
// The server's stream, its sink's latency included: a late block costs only its own lateness there.
constexpr double kServerLatencySeconds = 0.035;
// A block the device says is heard further off than this (either way) is
// taken at the stream's own latency. The server's figure is below zero when
// the head of a late block is already past and will not be heard.
constexpr double kLongestAhead = 2.0;
// How often a dead output is noticed, and how often it is opened again.
constexpr auto kWatchEvery = std::chrono::milliseconds(50);
constexpr auto kReopenEvery = std::chrono::seconds(2);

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

int AudioOutputPortAudioCallback(const void* input, void* output, unsigned long frames,
                                 const PaStreamCallbackTimeInfo* time, PaStreamCallbackFlags flags, void* user)
{
    return AudioOutput::DeviceCallback(input, output, frames, time, flags, user);
}

void AudioOutputServerBlock(float* out, int frames, double ahead, void* user)
{
    static_cast<AudioOutput*>(user)->RenderDeviceBlock(out, frames, ahead);
}

}  // namespace

int AudioOutput::DeviceCallback(const void*, void* output, unsigned long frames, const void* time, unsigned long,
                                void* user)
{
    auto* self = static_cast<AudioOutput*>(user);
    const auto* times = static_cast<const PaStreamCallbackTimeInfo*>(time);
    double ahead = -1e9;
    if (times && times->outputBufferDacTime > 0.0 && times->currentTime > 0.0)
        ahead = times->outputBufferDacTime - times->currentTime;
    self->RenderDeviceBlock(static_cast<float*>(output), static_cast<int>(frames), ahead);
    return paContinue;
}

AudioOutput::AudioOutput(RenderFunction render, void* user) : render_(render), user_(user) {}

AudioOutput::~AudioOutput()
{
    Close();
}

void AudioOutput::RenderDeviceBlock(float* out, int frames, double ahead)
{
    if (!(ahead >= -kLongestAhead && ahead <= kLongestAhead))
        ahead = latency_;
    const Clock::time_point heard_at =
        Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(ahead));
    render_(out, frames, heard_at, user_);
}

bool AudioOutput::OpenDevice(Kind kind)
{
    if (kind == Kind::kServer) {
        auto server = std::make_unique<PulseOutput>(AudioOutputServerBlock, this);
        if (!server->Open(rate_, kServerLatencySeconds))
            return false;
        latency_ = server->Latency();
        server_ = std::move(server);
        drops_late_ = true;
        return true;
    }
    AudioOutputQuietSoundLibraries();
    if (Pa_Initialize() != paNoError)
        return false;
    library_ = true;
    PaStreamParameters out{};
    out.device = Pa_GetDefaultOutputDevice();
    PaStream* stream = nullptr;
    bool ok = out.device != paNoDevice;
    if (ok) {
        out.channelCount = 2;
        out.sampleFormat = paFloat32;
        out.suggestedLatency = kDeviceLatencySeconds;
        ok = Pa_OpenStream(&stream, nullptr, &out, rate_, kDeviceFrames, paNoFlag, AudioOutputPortAudioCallback,
                           this)
             == paNoError;
    }
    if (ok) {
        const PaStreamInfo* info = Pa_GetStreamInfo(stream);
        latency_ = info ? std::clamp(info->outputLatency, 0.0, kLongestAhead) : kDeviceLatencySeconds;
        stream_ = stream;
        if (Pa_StartStream(stream) != paNoError) {
            Pa_CloseStream(stream);
            stream_ = nullptr;
            ok = false;
        }
    }
    if (!ok) {
        Pa_Terminate();
        library_ = false;
    }
    return ok;
}

void AudioOutput::CloseDevice()
{
    drops_late_ = false;
    if (server_) {
        server_->Close();
        server_.reset();
    }
    if (stream_) {
        Pa_StopStream(static_cast<PaStream*>(stream_));
        Pa_CloseStream(static_cast<PaStream*>(stream_));
        stream_ = nullptr;
    }
    if (library_) {
        Pa_Terminate();
        library_ = false;
    }
    device_open_ = false;
}

bool AudioOutput::DeviceFailed() const
{
    if (server_)
        return server_->Failed();
    // an error code is not an active stream
    return stream_ && Pa_IsStreamActive(static_cast<PaStream*>(stream_)) != 1;
}

int AudioOutput::Open(int rate, bool use_device)
{
    rate_ = rate;
    if (use_device) {
        for (Kind kind : {Kind::kServer, Kind::kPortAudio})
            if (OpenDevice(kind)) {
                kind_ = kind;
                device_open_ = true;
                break;
            }
    }
    if (!device_open_)
        StartClock();
    if (device_open_) {
        watching_ = true;
        watch_ = std::thread([this] { Watch(); });
    }
    return rate_;
}

void AudioOutput::Close()
{
    if (watch_.joinable()) {
        {
            std::lock_guard<std::mutex> hold(watch_lock_);
            watching_ = false;
        }
        watch_wake_.notify_all();
        watch_.join();
    }
    CloseDevice();
    StopClock();
}

void AudioOutput::StartClock()
{
    clock_running_ = true;
    clock_ = std::thread([this] { ClockLoop(); });
}

void AudioOutput::StopClock()
{
    if (clock_.joinable()) {
        clock_running_ = false;
        clock_.join();
    }
}

void AudioOutput::Watch()
{
    std::unique_lock<std::mutex> hold(watch_lock_);
    auto next_try = Clock::now() + kReopenEvery;
    bool lost = false;  // said that the sound went away
    while (watching_) {
        watch_wake_.wait_for(hold, kWatchEvery);
        if (!watching_)
            break;
        if (device_open_) {
            if (!DeviceFailed())
                continue;
            // the music goes on by the wall clock from where it was heard
            CloseDevice();
            StartClock();
            std::fprintf(stderr, "sound: the sound output went away; the music goes on silent and the sound is "
                                 "tried again every %d s\n",
                         static_cast<int>(kReopenEvery.count()));
            lost = true;
            next_try = Clock::now() + kReopenEvery;
            continue;
        }
        if (Clock::now() < next_try)
            continue;
        next_try = Clock::now() + kReopenEvery;
        // one renderer at a time: the clock stops while the device is tried
        StopClock();
        if (OpenDevice(kind_)) {
            device_open_ = true;
            if (lost)
                std::fprintf(stderr, "sound: the sound output is back\n");
            lost = false;
        } else {
            StartClock();
        }
    }
}

void AudioOutput::ClockLoop()
{
    float buffer[2 * kClockFrames];
    const auto piece = std::chrono::duration_cast<Clock::duration>(
        std::chrono::duration<double>(static_cast<double>(kClockFrames) / rate_));
    auto next = Clock::now();
    while (clock_running_) {
        // each piece is "heard" from its own time on, while the clock waits
        // out its length; one rendered late was heard already
        render_(buffer, kClockFrames, next, user_);
        next += piece;
        auto now = Clock::now();
        if (next < now - 20 * piece)
            next = now;  // fell far behind (a stopped process): don't race to catch up
        std::this_thread::sleep_until(next);
    }
}
