#include "platform/bass/pulse_output.h"

#include <pulse/pulseaudio.h>

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <thread>

namespace {

constexpr int kBlockFrames = 1024;
constexpr size_t kFrameBytes = 2 * sizeof(float);
// Each request is answered in pieces of about this many frames.
constexpr int kRequestFrames = 256;
constexpr double kConnectSeconds = 3.0;

void PulseOutputContextState(pa_context* context, void* user)
{
    auto* output = static_cast<PulseOutput*>(user);
    pa_context_state_t state = pa_context_get_state(context);
    if (state == PA_CONTEXT_FAILED || state == PA_CONTEXT_TERMINATED)
        output->MarkFailed();
    output->Signal();
}

void PulseOutputStreamState(pa_stream* stream, void* user)
{
    auto* output = static_cast<PulseOutput*>(user);
    pa_stream_state_t state = pa_stream_get_state(stream);
    if (state == PA_STREAM_FAILED || state == PA_STREAM_TERMINATED)
        output->MarkFailed();
    output->Signal();
}

void PulseOutputWriteRequest(pa_stream*, size_t bytes, void* user)
{
    static_cast<PulseOutput*>(user)->Write(bytes);
}

// Waits, with the loop locked, until ready says yes or no, or the time is up.
template <typename Ready>
int PulseOutputWait(pa_threaded_mainloop* loop, Ready ready)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(kConnectSeconds);
    for (;;) {
        int answer = ready();
        if (answer != 0)
            return answer;
        if (std::chrono::steady_clock::now() > deadline)
            return -1;
        // a server that hangs never signals: look again now and then
        pa_threaded_mainloop_unlock(loop);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        pa_threaded_mainloop_lock(loop);
    }
}

// The thread that mixes ahead of the server, above the show's drawing where the
// system lets it (real time, else a higher priority), as sound servers run:
// on a busy machine it is what keeps the sound whole. Nothing is said when
// neither is allowed.
void PulseOutputRaisePriority()
{
    sched_param param{};
    param.sched_priority = sched_get_priority_min(SCHED_RR) + 4;
    if (pthread_setschedparam(pthread_self(), SCHED_RR, &param) == 0)
        return;
    (void)setpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)), -11);
}

}  // namespace

PulseOutput::PulseOutput(BlockFunction block, void* user) : block_(block), user_(user) {}

PulseOutput::~PulseOutput()
{
    Close();
}

bool PulseOutput::Open(int rate, double latency)
{
    rate_ = rate;
    failed_ = false;
    raised_ = false;
    loop_ = pa_threaded_mainloop_new();
    if (!loop_)
        return false;
    context_ = pa_context_new(pa_threaded_mainloop_get_api(loop_), "skelvane");
    if (!context_) {
        Close();
        return false;
    }
    pa_context_set_state_callback(context_, PulseOutputContextState, this);
    if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0
        || pa_threaded_mainloop_start(loop_) < 0) {
        Close();
        return false;
    }
    pa_threaded_mainloop_lock(loop_);
    int connected = PulseOutputWait(loop_, [this] {
        pa_context_state_t state = pa_context_get_state(context_);
        if (state == PA_CONTEXT_READY)
            return 1;
        return PA_CONTEXT_IS_GOOD(state) ? 0 : -1;
    });
    bool ok = connected == 1;
    if (ok) {
        pa_sample_spec spec{PA_SAMPLE_FLOAT32NE, static_cast<uint32_t>(rate), 2};
        stream_ = pa_stream_new(context_, "music", &spec, nullptr);
        ok = stream_ != nullptr;
    }
    if (ok) {
        pa_buffer_attr attr;
        attr.maxlength = static_cast<uint32_t>(-1);
        attr.tlength = static_cast<uint32_t>(latency * rate) * kFrameBytes;
        // no prebuffering: after a late block the server goes on at once
        attr.prebuf = 0;
        attr.minreq = kRequestFrames * kFrameBytes;
        attr.fragsize = static_cast<uint32_t>(-1);
        pa_stream_set_state_callback(stream_, PulseOutputStreamState, this);
        pa_stream_set_write_callback(stream_, PulseOutputWriteRequest, this);
        auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_INTERPOLATE_TIMING
                                                    | PA_STREAM_AUTO_TIMING_UPDATE);
        ok = pa_stream_connect_playback(stream_, nullptr, &attr, flags, nullptr, nullptr) == 0;
    }
    if (ok) {
        ok = PulseOutputWait(loop_, [this] {
                 pa_stream_state_t state = pa_stream_get_state(stream_);
                 if (state == PA_STREAM_READY)
                     return 1;
                 return PA_STREAM_IS_GOOD(state) ? 0 : -1;
             }) == 1;
    }
    if (ok) {
        const pa_buffer_attr* got = pa_stream_get_buffer_attr(stream_);
        latency_ = got ? static_cast<double>(got->tlength) / kFrameBytes / rate : latency;
    }
    pa_threaded_mainloop_unlock(loop_);
    if (!ok) {
        Close();
        return false;
    }
    return true;
}

void PulseOutput::Close()
{
    if (loop_)
        pa_threaded_mainloop_stop(loop_);
    if (stream_) {
        pa_stream_set_write_callback(stream_, nullptr, nullptr);
        pa_stream_set_state_callback(stream_, nullptr, nullptr);
        pa_stream_disconnect(stream_);
        pa_stream_unref(stream_);
        stream_ = nullptr;
    }
    if (context_) {
        pa_context_set_state_callback(context_, nullptr, nullptr);
        pa_context_disconnect(context_);
        pa_context_unref(context_);
        context_ = nullptr;
    }
    if (loop_) {
        pa_threaded_mainloop_free(loop_);
        loop_ = nullptr;
    }
}

void PulseOutput::Signal()
{
    pa_threaded_mainloop_signal(loop_, 0);
}

// When a frame written now is heard, from now: the frames between the write
// index and what the server plays now (its sink's latency included). Below
// zero when the server has played on through silence past the write index,
// as after a held process: such frames are dropped, never heard late.
bool PulseOutput::Ahead(double* ahead) const
{
    pa_usec_t usec = 0;
    int negative = 0;
    // the library's own figure, which it gives only when it is not below zero
    if (pa_stream_get_latency(stream_, &usec, &negative) == 0 && usec > 0) {
        *ahead = static_cast<double>(usec) / 1e6;
        return true;
    }
    const pa_timing_info* timing = pa_stream_get_timing_info(stream_);
    pa_usec_t played = 0;
    if (!timing || timing->write_index_corrupt || pa_stream_get_time(stream_, &played) != 0)
        return false;
    *ahead = static_cast<double>(timing->write_index) / static_cast<double>(kFrameBytes) / rate_
             - static_cast<double>(played) / 1e6;
    return true;
}

void PulseOutput::Write(size_t bytes)
{
    if (!raised_) {
        PulseOutputRaisePriority();
        raised_ = true;
    }
    size_t frames = bytes / kFrameBytes;
    while (frames > 0 && !failed_) {
        size_t want = std::min<size_t>(frames, kBlockFrames) * kFrameBytes;
        void* data = nullptr;
        if (pa_stream_begin_write(stream_, &data, &want) < 0 || !data || want < kFrameBytes) {
            failed_ = true;
            return;
        }
        int n = static_cast<int>(std::min(want / kFrameBytes, frames));
        double ahead = latency_;
        Ahead(&ahead);
        block_(static_cast<float*>(data), n, ahead, user_);
        if (pa_stream_write(stream_, data, static_cast<size_t>(n) * kFrameBytes, nullptr, 0, PA_SEEK_RELATIVE) < 0) {
            failed_ = true;
            return;
        }
        frames -= static_cast<size_t>(n);
    }
}
