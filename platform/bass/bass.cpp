#include "platform/bass/bass.h"

#include <pthread.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/bass/audio_output.h"
#include "platform/bass/channel.h"
#include "platform/bass/heard_clock.h"
#include "platform/bass/module_channel.h"
#include "platform/bass/offline_output.h"
#include "platform/bass/spectrum.h"
#include "platform/bass/stream_channel.h"

namespace {

constexpr int kMixFrames = 1024;
// Rows mixed and not yet heard; at most a few hundred at the fastest tempo.
constexpr int kPendingSyncs = 4096;

struct PendingSync
{
    int64_t frame;  // the output frame it is due at
    HSYNC handle;
    DWORD channel;
    DWORD data;
    SYNCPROC* proc;
    DWORD user;
};

// A lock that lends its waiter's priority to its holder: the mixing thread may
// run above the show's drawing, and must not wait on a call that the drawing
// keeps from finishing.
class InheritingMutex
{
public:
    InheritingMutex()
    {
        pthread_mutexattr_t attr;
        pthread_mutexattr_init(&attr);
        pthread_mutexattr_setprotocol(&attr, PTHREAD_PRIO_INHERIT);
        pthread_mutex_init(&mutex_, &attr);
        pthread_mutexattr_destroy(&attr);
    }
    ~InheritingMutex() { pthread_mutex_destroy(&mutex_); }
    InheritingMutex(const InheritingMutex&) = delete;
    InheritingMutex& operator=(const InheritingMutex&) = delete;
    void lock() { pthread_mutex_lock(&mutex_); }
    bool try_lock() { return pthread_mutex_trylock(&mutex_) == 0; }
    void unlock() { pthread_mutex_unlock(&mutex_); }

private:
    pthread_mutex_t mutex_;
};

// The one output and its channels. The lock is held by the audio thread for
// each block it mixes and by every call that touches a channel.
struct Device : SyncSink
{
    void Due(const ChannelSync& sync, DWORD channel, DWORD data, int frames) override;
    void DropSyncs(DWORD channel);  // 0: every channel's

    InheritingMutex lock;
    bool initialised = false;
    bool running = false;  // the output advances the playing channels
    int rate = 44100;
    std::vector<std::unique_ptr<Channel>> channels;
    DWORD next_handle = 1;
    HSYNC next_sync = 1;
    std::unique_ptr<AudioOutput> output;
    // The output as the audio thread sees it: set before it starts, cleared once it is gone.
    AudioOutput* playing_to = nullptr;
    float scratch[2 * kMixFrames];
    // The offline output: frames mixed since BASS_Init, moved by its caller only.
    bool offline = false;
    int64_t offline_frames = 0;
    // Frames mixed since BASS_Init, and the frame heard of them, from the
    // latest block the output took.
    int64_t mixed_frames = 0;
    HeardClock heard;
    int64_t block_frame = 0;  // the output frame of the block being mixed
    // Syncs wait for their frame to be heard, then a thread of their own calls them.
    PendingSync pending[kPendingSyncs];
    int pending_first = 0;
    int pending_count = 0;
    std::condition_variable_any sync_wake;
    std::thread sync_thread;
    bool syncs_running = false;
};

bool s_use_offline_output = false;

Device& TheDevice()
{
    static Device device;
    return device;
}

// Frames of a channel moved at started_at that a block heard from heard_at
// has already let pass: the channel goes that far in, so that it is heard
// on its place from the moment it was moved.
int FramesSince(AudioOutput::Clock::time_point started_at, AudioOutput::Clock::time_point heard_at, int rate)
{
    double seconds = std::chrono::duration<double>(heard_at - started_at).count();
    return static_cast<int>(std::clamp(seconds, 0.0, 1.0) * rate);
}

// A channel further behind its place than this is put back on it.
constexpr int64_t kBehindFrames = 441;

// Puts a playing channel on the output's clock for a block heard from
// block_at; forward only where the output does not drop late frames itself.
// Returns the frames of the block that pass before the channel is heard: a
// block mixed late (the silent clock behind) was heard from before the
// channel started.
int Place(Channel& channel, AudioOutput::Clock::time_point block_at, int rate, bool forward, int frames)
{
    if (channel.start_pending) {
        int lead = 0;
        if (block_at < channel.started_at) {
            double early = std::chrono::duration<double>(channel.started_at - block_at).count();
            if (early * rate >= frames)
                return frames;  // the whole block was heard before the start
            lead = static_cast<int>(std::ceil(early * rate));
        }
        channel.start_pending = false;
        channel.placed = true;
        channel.origin_rendered = channel.Rendered();
        if (lead > 0) {
            channel.origin = block_at + std::chrono::duration_cast<AudioOutput::Clock::duration>(
                                            std::chrono::duration<double>(static_cast<double>(lead) / rate));
            return lead;
        }
        channel.origin = channel.moved ? channel.started_at : block_at;
        if (channel.moved)
            channel.Skip(FramesSince(channel.started_at, block_at, rate), rate);
        return 0;
    }
    if (!channel.placed || !forward)
        return 0;
    double since = std::chrono::duration<double>(block_at - channel.origin).count();
    int64_t due = static_cast<int64_t>(std::llround(since * rate));
    int64_t behind = due - (channel.Rendered() - channel.origin_rendered);
    if (behind > kBehindFrames)
        channel.Skip(static_cast<int>(std::min<int64_t>(behind, 3600LL * rate)), rate);
    return 0;
}

void Mix(float* out, int frames, AudioOutput::Clock::time_point heard_at, void* user)
{
    auto* device = static_cast<Device*>(user);
    std::memset(out, 0, sizeof(float) * 2 * static_cast<size_t>(frames));
    // block by block, so that calls from the main thread wait one block at most
    for (int done = 0; done < frames;) {
        int n = std::min(kMixFrames, frames - done);
        std::lock_guard<InheritingMutex> hold(device->lock);
        if (done == 0 && !device->offline) {
            device->heard.Block(device->mixed_frames, heard_at);
        }
        const auto block_at = heard_at + std::chrono::duration_cast<AudioOutput::Clock::duration>(
                                             std::chrono::duration<double>(static_cast<double>(done) / device->rate));
        float* part = out + 2 * done;
        for (auto& channel : device->channels) {
            if (!device->running || !channel->playing)
                continue;
            int lead = 0;
            device->block_frame = device->mixed_frames;  // rows passed on a skip are due at the block's head
            if (device->offline)
                channel->start_pending = false;
            else
                lead = Place(*channel, block_at, device->rate,
                             !device->playing_to || !device->playing_to->DropsLateFrames(), n);
            if (!channel->playing || lead == n)
                continue;
            const int want = n - lead;
            device->block_frame = device->mixed_frames + lead;
            Channel::Played block{device->block_frame, 0, channel->Rendered(), channel->Position(), 0};
            std::memset(device->scratch, 0, sizeof(float) * 2 * static_cast<size_t>(want));
            int got = channel->Render(device->scratch, want, device->rate);
            float* to = part + 2 * lead;
            for (int i = 0; i < 2 * got; ++i)
                to[i] += device->scratch[i];
            block.frames = got;
            block.to = channel->Position();
            channel->LogPlayed(block);
            if (got < want)
                channel->playing = false;
        }
        for (int i = 0; i < 2 * n; ++i)
            part[i] = std::clamp(part[i], -1.0f, 1.0f);
        device->mixed_frames += n;
        done += n;
    }
}

// A channel started, or moved, now: it is heard from now on.
void MarkStarted(Channel& channel, bool move)
{
    channel.start_pending = true;
    channel.moved = move;
    channel.started_at = AudioOutput::Clock::now();
}

// The output frame being heard now; it holds while the output is paused or
// stopped.
int64_t HeardFrame(Device& device)
{
    if (device.offline)
        return device.mixed_frames;
    if (!device.running)
        return device.heard.Held();
    return device.heard.At(AudioOutput::Clock::now(), device.mixed_frames, device.rate);
}

Channel* Find(Device& device, DWORD handle)
{
    for (auto& channel : device.channels)
        if (channel->Handle() == handle)
            return channel.get();
    return nullptr;
}

// A sync that was removed, or whose channel was freed, is not called.
bool StillSet(Device& device, const PendingSync& due)
{
    Channel* channel = Find(device, due.channel);
    if (!channel)
        return false;
    for (const ChannelSync& sync : channel->syncs)
        if (sync.handle == due.handle)
            return true;
    return false;
}

void DeliverSyncs(Device* device)
{
    std::unique_lock<InheritingMutex> hold(device->lock);
    while (device->syncs_running) {
        if (device->pending_count == 0) {
            device->sync_wake.wait(hold);
            continue;
        }
        PendingSync due = device->pending[device->pending_first];
        int64_t heard = HeardFrame(*device);
        if (due.frame > heard) {
            // a paused output holds the heard frame: look again now and then
            double seconds = std::clamp(static_cast<double>(due.frame - heard) / device->rate, 0.001, 0.02);
            device->sync_wake.wait_for(hold, std::chrono::duration<double>(seconds));
            continue;
        }
        device->pending_first = (device->pending_first + 1) % kPendingSyncs;
        --device->pending_count;
        if (!StillSet(*device, due))
            continue;
        hold.unlock();
        due.proc(due.handle, due.channel, due.data, due.user);
        hold.lock();
    }
}

void StopSyncThread(Device& device)
{
    {
        std::lock_guard<InheritingMutex> hold(device.lock);
        device.syncs_running = false;
        device.pending_count = 0;
    }
    device.sync_wake.notify_all();
    if (device.sync_thread.joinable())
        device.sync_thread.join();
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
    std::lock_guard<InheritingMutex> hold(device.lock);
    return device.initialised;
}

// Hands a freshly loaded channel its handle; 0 when the device went away meanwhile.
DWORD Adopt(Device& device, Channel* channel)
{
    if (!channel)
        return 0;
    std::unique_ptr<Channel> owned(channel);
    std::lock_guard<InheritingMutex> hold(device.lock);
    if (!device.initialised)
        return 0;
    DWORD handle = device.next_handle++;
    owned->SetHandle(handle);
    // what is heard lags what is mixed by the output's latency and a block
    owned->KeepHistory(device.rate / 2 + kMixFrames);
    owned->sync_sink = &device;
    device.channels.push_back(std::move(owned));
    return handle;
}

}  // namespace

void Device::Due(const ChannelSync& sync, DWORD channel, DWORD data, int frames)
{
    // offline, what is mixed is heard at once, on the caller's thread
    if (offline) {
        sync.proc(sync.handle, channel, data, sync.user);
        return;
    }
    if (pending_count == kPendingSyncs) {
        pending_first = (pending_first + 1) % kPendingSyncs;
        --pending_count;
    }
    pending[(pending_first + pending_count) % kPendingSyncs] =
        PendingSync{block_frame + frames, sync.handle, channel, data, sync.proc, sync.user};
    ++pending_count;
    sync_wake.notify_one();
}

void Device::DropSyncs(DWORD channel)
{
    int kept = 0;
    for (int i = 0; i < pending_count; ++i) {
        const PendingSync& due = pending[(pending_first + i) % kPendingSyncs];
        if (channel != 0 && due.channel != channel)
            pending[(pending_first + kept++) % kPendingSyncs] = due;
    }
    pending_count = kept;
}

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
        std::lock_guard<InheritingMutex> hold(device.lock);
        device.mixed_frames = 0;
        device.heard.Reset();
    }
    if (!device.offline) {
        device.output = std::make_unique<AudioOutput>(Mix, &device);
        device.playing_to = device.output.get();
        device.output->Open(device.rate, device_number != 0);
        device.syncs_running = true;
        device.sync_thread = std::thread(DeliverSyncs, &device);
    }
    std::lock_guard<InheritingMutex> hold(device.lock);
    device.initialised = true;
    return TRUE;
}

void BASS_Free()
{
    Device& device = TheDevice();
    if (!device.initialised)
        return;
    // the audio thread and the syncs' are gone before the channels are
    device.output.reset();
    device.playing_to = nullptr;
    StopSyncThread(device);
    std::lock_guard<InheritingMutex> hold(device.lock);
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
        Mix(mixed, n, AudioOutput::Clock::now(), &device);
        device.offline_frames += n;
    }
}

BOOL BASS_Start()
{
    Device& device = TheDevice();
    std::lock_guard<InheritingMutex> hold(device.lock);
    if (!device.initialised)
        return FALSE;
    // a channel started or held while the output was held is heard from now
    if (!device.running)
        for (auto& channel : device.channels) {
            if (channel->start_pending)
                channel->started_at = AudioOutput::Clock::now();
            else if (channel->playing)
                MarkStarted(*channel, false);
        }
    device.running = true;
    return TRUE;
}

BOOL BASS_Stop()
{
    Device& device = TheDevice();
    std::lock_guard<InheritingMutex> hold(device.lock);
    if (!device.initialised)
        return FALSE;
    device.running = false;
    for (auto& channel : device.channels)
        channel->playing = false;
    device.DropSyncs(0);
    return TRUE;
}

BOOL BASS_Pause()
{
    Device& device = TheDevice();
    std::lock_guard<InheritingMutex> hold(device.lock);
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
    std::lock_guard<InheritingMutex> hold(device.lock);
    if (FindModule(device, handle))
        Remove(device, handle);
}

BOOL BASS_MusicPlayEx(HMUSIC handle, DWORD pos, int flags, BOOL)
{
    Device& device = TheDevice();
    std::lock_guard<InheritingMutex> hold(device.lock);
    ModuleChannel* module = FindModule(device, handle);
    if (!module || !module->SetPosition(pos))
        return FALSE;
    module->ForgetPlayed();
    device.DropSyncs(handle);
    if (flags != -1)
        module->SetLoop((flags & BASS_MUSIC_LOOP) != 0);
    MarkStarted(*module, false);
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
    std::lock_guard<InheritingMutex> hold(device.lock);
    if (FindStream(device, handle))
        Remove(device, handle);
}

BOOL BASS_StreamPlay(HSTREAM handle, BOOL flush, DWORD flags)
{
    Device& device = TheDevice();
    std::lock_guard<InheritingMutex> hold(device.lock);
    StreamChannel* stream = FindStream(device, handle);
    if (!stream)
        return FALSE;
    if (flush) {
        if (!stream->SetPosition(0))
            return FALSE;
        stream->ForgetPlayed();
    }
    stream->loop = (flags & BASS_SAMPLE_LOOP) != 0;
    if (flush || !stream->playing)
        MarkStarted(*stream, false);
    stream->playing = true;
    return TRUE;
}

QWORD BASS_StreamGetLength(HSTREAM handle)
{
    Device& device = TheDevice();
    std::lock_guard<InheritingMutex> hold(device.lock);
    StreamChannel* stream = FindStream(device, handle);
    return stream ? stream->Length() : static_cast<QWORD>(-1);
}

DWORD BASS_ChannelGetFlags(DWORD handle)
{
    Device& device = TheDevice();
    std::lock_guard<InheritingMutex> hold(device.lock);
    Channel* channel = Find(device, handle);
    return channel ? channel->Flags() : static_cast<DWORD>(-1);
}

BOOL BASS_ChannelGetAttributes(DWORD handle, DWORD* freq, DWORD* volume, int* pan)
{
    Device& device = TheDevice();
    std::lock_guard<InheritingMutex> hold(device.lock);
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
    std::lock_guard<InheritingMutex> hold(device.lock);
    Channel* channel = Find(device, handle);
    if (!channel || !channel->SetPosition(pos))
        return FALSE;
    channel->ForgetPlayed();
    MarkStarted(*channel, channel->playing);
    return TRUE;
}

BOOL BASS_ChannelStop(DWORD handle)
{
    Device& device = TheDevice();
    std::lock_guard<InheritingMutex> hold(device.lock);
    Channel* channel = Find(device, handle);
    if (!channel)
        return FALSE;
    channel->playing = false;
    device.DropSyncs(handle);
    return TRUE;
}

BOOL BASS_ChannelIsActive(DWORD handle)
{
    Device& device = TheDevice();
    std::lock_guard<InheritingMutex> hold(device.lock);
    Channel* channel = Find(device, handle);
    return channel && channel->playing ? TRUE : FALSE;
}

QWORD BASS_ChannelGetPosition(DWORD handle)
{
    Device& device = TheDevice();
    std::lock_guard<InheritingMutex> hold(device.lock);
    Channel* channel = Find(device, handle);
    return channel ? channel->PositionAt(HeardFrame(device)) : static_cast<QWORD>(-1);
}

HSYNC BASS_ChannelSetSync(DWORD handle, DWORD type, DWORD param, SYNCPROC* proc, DWORD user)
{
    Device& device = TheDevice();
    std::lock_guard<InheritingMutex> hold(device.lock);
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
    std::lock_guard<InheritingMutex> hold(device.lock);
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
        std::lock_guard<InheritingMutex> hold(device.lock);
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
