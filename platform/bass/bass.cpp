#include "platform/bass/bass.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/bass/audio_output.h"
#include "platform/bass/channel.h"
#include "platform/bass/module_channel.h"
#include "platform/bass/offline_output.h"
#include "platform/bass/spectrum.h"
#include "platform/bass/stream_channel.h"

namespace {

constexpr int kMixFrames = 1024;

// The one output and its channels. The lock is held by the audio thread for
// each block it mixes and by every call that touches a channel.
struct Device
{
    std::mutex lock;
    bool initialised = false;
    bool running = false;  // the output advances the playing channels
    int rate = 44100;
    std::vector<std::unique_ptr<Channel>> channels;
    DWORD next_handle = 1;
    HSYNC next_sync = 1;
    std::unique_ptr<AudioOutput> output;
    float scratch[2 * kMixFrames];
    // The offline output: frames mixed since BASS_Init, moved by its caller only.
    bool offline = false;
    int64_t offline_frames = 0;
    // Frames mixed since BASS_Init. The output plays a request's frames
    // while the next is mixed: from the start of the latest request the
    // heard frame moves on with the wall clock, up to its end.
    int64_t mixed_frames = 0;
    int64_t request_frame = 0;
    int request_frames = 0;
    std::chrono::steady_clock::time_point request_time;
    int64_t heard_frame = 0;
    int buffer_frames = 0;
};

bool s_use_offline_output = false;

Device& TheDevice()
{
    static Device device;
    return device;
}

void Mix(float* out, int frames, void* user)
{
    auto* device = static_cast<Device*>(user);
    std::memset(out, 0, sizeof(float) * 2 * static_cast<size_t>(frames));
    const auto now = std::chrono::steady_clock::now();
    // block by block, so that calls from the main thread wait one block at most
    for (int done = 0; done < frames;) {
        int n = std::min(kMixFrames, frames - done);
        std::lock_guard<std::mutex> hold(device->lock);
        if (done == 0) {
            device->request_frame = device->mixed_frames;
            device->request_frames = frames;
            device->request_time = now;
        }
        float* part = out + 2 * done;
        for (auto& channel : device->channels) {
            if (!device->running || !channel->playing)
                continue;
            Channel::Played block{device->mixed_frames, 0, channel->Rendered(), channel->Position(), 0};
            std::memset(device->scratch, 0, sizeof(float) * 2 * static_cast<size_t>(n));
            int got = channel->Render(device->scratch, n, device->rate);
            for (int i = 0; i < 2 * got; ++i)
                part[i] += device->scratch[i];
            block.frames = got;
            block.to = channel->Position();
            channel->LogPlayed(block);
            if (got < n)
                channel->playing = false;
        }
        for (int i = 0; i < 2 * n; ++i)
            part[i] = std::clamp(part[i], -1.0f, 1.0f);
        device->mixed_frames += n;
        done += n;
    }
}

// The output frame being heard now. It never goes back, and holds while
// the output is paused or stopped.
int64_t HeardFrame(Device& device)
{
    if (device.offline)
        return device.mixed_frames;
    if (!device.running || device.request_frames == 0)
        return device.heard_frame;
    std::chrono::duration<double> since = std::chrono::steady_clock::now() - device.request_time;
    int64_t frame = device.request_frame + static_cast<int64_t>(since.count() * device.rate);
    frame = std::min(frame, device.request_frame + device.request_frames);
    device.heard_frame = std::max(device.heard_frame, frame);
    return device.heard_frame;
}

Channel* Find(Device& device, DWORD handle)
{
    for (auto& channel : device.channels)
        if (channel->Handle() == handle)
            return channel.get();
    return nullptr;
}

ModuleChannel* FindModule(Device& device, DWORD handle)
{
    Channel* channel = Find(device, handle);
    return channel && channel->IsModule() ? static_cast<ModuleChannel*>(channel) : nullptr;
}

StreamChannel* FindStream(Device& device, DWORD handle)
{
    Channel* channel = Find(device, handle);
    return channel && !channel->IsModule() ? static_cast<StreamChannel*>(channel) : nullptr;
}

void Remove(Device& device, DWORD handle)
{
    auto& list = device.channels;
    list.erase(std::remove_if(list.begin(), list.end(),
                              [handle](const std::unique_ptr<Channel>& c) { return c->Handle() == handle; }),
               list.end());
}

bool DeviceInitialised(Device& device)
{
    std::lock_guard<std::mutex> hold(device.lock);
    return device.initialised;
}

// Hands a freshly loaded channel its handle; 0 when the device went away meanwhile.
DWORD Adopt(Device& device, Channel* channel)
{
    if (!channel)
        return 0;
    std::unique_ptr<Channel> owned(channel);
    std::lock_guard<std::mutex> hold(device.lock);
    if (!device.initialised)
        return 0;
    DWORD handle = device.next_handle++;
    owned->SetHandle(handle);
    // what is heard may lag what is mixed by up to a request and a block
    owned->KeepHistory(2 * device.buffer_frames + kMixFrames);
    device.channels.push_back(std::move(owned));
    return handle;
}

}  // namespace

BOOL BASS_Init(int device_number, DWORD freq, DWORD, void*)
{
    Device& device = TheDevice();
    if (device.initialised || freq == 0 || freq > 192000)
        return FALSE;
    // every channel renders at the output rate, so the rate is fixed before
    // the audio thread starts
    device.rate = static_cast<int>(freq);
    device.running = false;
    device.offline = s_use_offline_output;
    device.offline_frames = 0;
    {
        std::lock_guard<std::mutex> hold(device.lock);
        device.mixed_frames = device.request_frame = device.heard_frame = 0;
        device.request_frames = 0;
        device.buffer_frames = 0;
    }
    if (!device.offline) {
        device.output = std::make_unique<AudioOutput>(Mix, &device);
        device.output->Open(device.rate, device_number != 0);
    }
    std::lock_guard<std::mutex> hold(device.lock);
    device.buffer_frames = device.output ? device.output->BufferFrames() : 0;
    device.initialised = true;
    return TRUE;
}

void BASS_Free()
{
    Device& device = TheDevice();
    if (!device.initialised)
        return;
    // the audio thread is gone before the channels are
    device.output.reset();
    std::lock_guard<std::mutex> hold(device.lock);
    device.channels.clear();
    device.running = false;
    device.offline = false;
    device.initialised = false;
}

void BassUseOfflineOutput(bool on)
{
    s_use_offline_output = on;
}

void BassRunOfflineOutputTo(double seconds)
{
    Device& device = TheDevice();
    if (!DeviceInitialised(device) || !device.offline || !(seconds > 0.0))
        return;
    const int64_t target = std::llround(seconds * device.rate);
    float mixed[2 * kMixFrames];
    while (device.offline_frames < target) {
        int n = static_cast<int>(std::min<int64_t>(kMixFrames, target - device.offline_frames));
        Mix(mixed, n, &device);
        device.offline_frames += n;
    }
}

BOOL BASS_Start()
{
    Device& device = TheDevice();
    std::lock_guard<std::mutex> hold(device.lock);
    if (!device.initialised)
        return FALSE;
    device.running = true;
    return TRUE;
}

BOOL BASS_Stop()
{
    Device& device = TheDevice();
    std::lock_guard<std::mutex> hold(device.lock);
    if (!device.initialised)
        return FALSE;
    device.running = false;
    for (auto& channel : device.channels)
        channel->playing = false;
    return TRUE;
}

BOOL BASS_Pause()
{
    Device& device = TheDevice();
    std::lock_guard<std::mutex> hold(device.lock);
    if (!device.initialised)
        return FALSE;
    device.running = false;
    return TRUE;
}

HMUSIC BASS_MusicLoad(BOOL mem, const void* file, DWORD offset, DWORD length, DWORD)
{
    Device& device = TheDevice();
    if (!mem || !file)
        return 0;
    if (!DeviceInitialised(device))
        return 0;
    // parsing can take a while: outside the lock, so the output keeps going
    return Adopt(device, ModuleChannel::Load(0, static_cast<const unsigned char*>(file) + offset, length));
}

void BASS_MusicFree(HMUSIC handle)
{
    Device& device = TheDevice();
    std::lock_guard<std::mutex> hold(device.lock);
    if (FindModule(device, handle))
        Remove(device, handle);
}

BOOL BASS_MusicPlayEx(HMUSIC handle, DWORD pos, int flags, BOOL)
{
    Device& device = TheDevice();
    std::lock_guard<std::mutex> hold(device.lock);
    ModuleChannel* module = FindModule(device, handle);
    if (!module || !module->SetPosition(pos))
        return FALSE;
    module->ForgetPlayed();
    if (flags != -1)
        module->SetLoop((flags & BASS_MUSIC_LOOP) != 0);
    module->playing = true;
    return TRUE;
}

HSTREAM BASS_StreamCreateFile(BOOL mem, const void* file, DWORD offset, DWORD length, DWORD flags)
{
    Device& device = TheDevice();
    if (!mem || !file)
        return 0;
    if (!DeviceInitialised(device))
        return 0;
    return Adopt(device, StreamChannel::Open(0, static_cast<const unsigned char*>(file) + offset, length, flags));
}

void BASS_StreamFree(HSTREAM handle)
{
    Device& device = TheDevice();
    std::lock_guard<std::mutex> hold(device.lock);
    if (FindStream(device, handle))
        Remove(device, handle);
}

BOOL BASS_StreamPlay(HSTREAM handle, BOOL flush, DWORD flags)
{
    Device& device = TheDevice();
    std::lock_guard<std::mutex> hold(device.lock);
    StreamChannel* stream = FindStream(device, handle);
    if (!stream)
        return FALSE;
    if (flush) {
        if (!stream->SetPosition(0))
            return FALSE;
        stream->ForgetPlayed();
    }
    stream->loop = (flags & BASS_SAMPLE_LOOP) != 0;
    stream->playing = true;
    return TRUE;
}

QWORD BASS_StreamGetLength(HSTREAM handle)
{
    Device& device = TheDevice();
    std::lock_guard<std::mutex> hold(device.lock);
    StreamChannel* stream = FindStream(device, handle);
    return stream ? stream->Length() : static_cast<QWORD>(-1);
}

DWORD BASS_ChannelGetFlags(DWORD handle)
{
    Device& device = TheDevice();
    std::lock_guard<std::mutex> hold(device.lock);
    Channel* channel = Find(device, handle);
    return channel ? channel->Flags() : static_cast<DWORD>(-1);
}

BOOL BASS_ChannelGetAttributes(DWORD handle, DWORD* freq, DWORD* volume, int* pan)
{
    Device& device = TheDevice();
    std::lock_guard<std::mutex> hold(device.lock);
    Channel* channel = Find(device, handle);
    if (!channel)
        return FALSE;
    if (freq)
        *freq = channel->IsModule() ? static_cast<DWORD>(device.rate) : channel->Frequency();
    if (volume)
        *volume = 100;
    if (pan)
        *pan = 0;
    return TRUE;
}

BOOL BASS_ChannelSetPosition(DWORD handle, QWORD pos)
{
    Device& device = TheDevice();
    std::lock_guard<std::mutex> hold(device.lock);
    Channel* channel = Find(device, handle);
    if (!channel || !channel->SetPosition(pos))
        return FALSE;
    channel->ForgetPlayed();
    return TRUE;
}

BOOL BASS_ChannelStop(DWORD handle)
{
    Device& device = TheDevice();
    std::lock_guard<std::mutex> hold(device.lock);
    Channel* channel = Find(device, handle);
    if (!channel)
        return FALSE;
    channel->playing = false;
    return TRUE;
}

BOOL BASS_ChannelIsActive(DWORD handle)
{
    Device& device = TheDevice();
    std::lock_guard<std::mutex> hold(device.lock);
    Channel* channel = Find(device, handle);
    return channel && channel->playing ? TRUE : FALSE;
}

QWORD BASS_ChannelGetPosition(DWORD handle)
{
    Device& device = TheDevice();
    std::lock_guard<std::mutex> hold(device.lock);
    Channel* channel = Find(device, handle);
    return channel ? channel->PositionAt(HeardFrame(device)) : static_cast<QWORD>(-1);
}

HSYNC BASS_ChannelSetSync(DWORD handle, DWORD type, DWORD param, SYNCPROC* proc, DWORD user)
{
    Device& device = TheDevice();
    std::lock_guard<std::mutex> hold(device.lock);
    Channel* channel = Find(device, handle);
    if (!channel || !proc || type != BASS_SYNC_MUSICPOS || !channel->IsModule())
        return 0;
    HSYNC sync = device.next_sync++;
    channel->syncs.push_back(ChannelSync{sync, type, param, proc, user});
    return sync;
}

BOOL BASS_ChannelRemoveSync(DWORD handle, HSYNC sync)
{
    Device& device = TheDevice();
    std::lock_guard<std::mutex> hold(device.lock);
    Channel* channel = Find(device, handle);
    if (!channel)
        return FALSE;
    auto& syncs = channel->syncs;
    auto it = std::find_if(syncs.begin(), syncs.end(), [sync](const ChannelSync& s) { return s.handle == sync; });
    if (it == syncs.end())
        return FALSE;
    syncs.erase(it);
    return TRUE;
}

DWORD BASS_ChannelGetData(DWORD handle, void* buffer, DWORD length)
{
    const DWORD failure = static_cast<DWORD>(-1);
    if (!buffer || length != BASS_DATA_FFT2048)
        return failure;
    float history[Channel::kHistoryFrames];
    Device& device = TheDevice();
    {
        std::lock_guard<std::mutex> hold(device.lock);
        Channel* channel = Find(device, handle);
        if (!channel)
            return failure;
        channel->HistoryTo(channel->RenderedAt(HeardFrame(device)), history);
    }
    static std::mutex spectrum_lock;
    static Spectrum spectrum;
    std::lock_guard<std::mutex> hold(spectrum_lock);
    if (!spectrum.Valid())
        return failure;
    spectrum.Compute(history, static_cast<float*>(buffer));
    return Spectrum::kBins * sizeof(float);
}
