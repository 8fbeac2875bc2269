#include "platform/bass/audio_output.h"

#include <SDL.h>

#include <algorithm>
#include <chrono>
#include <cstring>

namespace {

constexpr int kClockFrames = 512;
constexpr double kDeviceBufferSeconds = 0.5;

}  // namespace

AudioOutput::AudioOutput(RenderFunction render, void* user) : render_(render), user_(user) {}

AudioOutput::~AudioOutput()
{
    Close();
}

void AudioOutput::DeviceCallback(void* user, uint8_t* stream, int length)
{
    auto* self = static_cast<AudioOutput*>(user);
    self->render_(reinterpret_cast<float*>(stream), length / static_cast<int>(2 * sizeof(float)),
                  self->user_);
}

int AudioOutput::Open(int rate, bool use_device)
{
    rate_ = rate;
    if (use_device && SDL_InitSubSystem(SDL_INIT_AUDIO) == 0) {
        SDL_AudioSpec want{};
        SDL_AudioSpec have{};
        want.freq = rate;
        want.format = AUDIO_F32SYS;
        want.channels = 2;
        want.samples = static_cast<Uint16>(std::min(rate * kDeviceBufferSeconds, 65535.0));
        want.callback = DeviceCallback;
        want.userdata = this;
        device_ = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
        if (device_ != 0) {
            buffer_frames_ = have.samples;
            // SDL's disk and dummy drivers take a buffer and wait as long as
            // it plays; a device keeps playing one buffer while the next is mixed
            const char* driver = SDL_GetCurrentAudioDriver();
            bool waits = driver && (std::strcmp(driver, "disk") == 0 || std::strcmp(driver, "dummy") == 0);
            queued_frames_ = waits ? 0 : buffer_frames_;
            SDL_PauseAudioDevice(device_, 0);
            return rate_;
        }
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
    }
    buffer_frames_ = kClockFrames;
    queued_frames_ = 0;
    clock_running_ = true;
    clock_ = std::thread([this] { ClockLoop(); });
    return rate_;
}

void AudioOutput::Close()
{
    if (device_ != 0) {
        SDL_CloseAudioDevice(device_);
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
        device_ = 0;
    }
    if (clock_.joinable()) {
        clock_running_ = false;
        clock_.join();
    }
}

void AudioOutput::ClockLoop()
{
    float buffer[2 * kClockFrames];
    const auto piece = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
        std::chrono::duration<double>(static_cast<double>(kClockFrames) / rate_));
    auto next = std::chrono::steady_clock::now();
    while (clock_running_) {
        render_(buffer, kClockFrames, user_);
        next += piece;
        auto now = std::chrono::steady_clock::now();
        if (next < now - 20 * piece)
            next = now;  // fell far behind (a stopped process): don't race to catch up
        std::this_thread::sleep_until(next);
    }
}
