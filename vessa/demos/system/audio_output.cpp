#include "vessa/demos/system/audio_output.h"

#include <dlfcn.h>
#include <portaudio.h>

#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

#include "logger/logger.h"
#include "vessa/demos/system/audio_effect.h"
#include "vessa/demos/system/system_object.h"
#include "vessa/library/clock.h"

namespace {

const int audio_rate = 44100;
const int audio_channels = 2;
const int audio_buffer_count = 8;
// How long the clock start waits for the stream's first blocks, which a busy
// sound server may bring late, before the show goes on silent.
const double audio_start_timeout_ms = 6000.0;
// An output time further than this past the samples rendered is a gap in the
// output (an underrun, a stopped process), not jitter: one frame period.
const double audio_gap_ms = 20.0;
// A sound dry this long on the counter while the stream's time runs past it has
// stopped for good (the sound server died, the device was lost): far longer than
// the second and a half that PortAudio's ALSA layer takes to recover from a stall.
const double audio_dry_limit_ms = 4000.0;
// A stream that has not been active this long has ended.
const double audio_inactive_limit_ms = 300.0;
// At most this much of the counter counts between two readings of the clock: a
// longer wait means this process did not run (stopped, starved), nor its sound.
const double audio_watch_step_ms = 250.0;
// Bringing the sound back: how long a stream is given to deliver before it is
// opened anew, and the pause after a stream that did not open.
const int audio_offer_ms = 1000;
const int audio_reopened_offer_ms = 2000;
const int audio_reopen_pause_ms = 1000;

int audio_is_open;
int audio_portaudio_ready;
PaStream* audio_stream;
audio_effect* audio_root;
int audio_stream_rate;
unsigned long audio_stream_frames;
audio_clock audio_process_clock = {{0.0}, {0}, {0}, {UINT_MAX}, {0}, {0}, {0.0}, {0}, 0.0, {0.0}, 0.0, {0}, 0, -1.0, 0.0, 0.0, 0};

// The thread that opens the sound again while the show runs on the counter; never
// destroyed, so that an exit past audio_close cannot end the process on it.
std::thread* audio_reopener;
std::mutex audio_reopener_lock;
std::condition_variable audio_reopener_wake;
bool audio_reopener_quit;
bool audio_reopener_ended;
// How long the close waits for the reopener: a sound server that does not answer
// (stopped, say) can hold it inside PortAudio for far longer.
const int audio_reopener_end_wait_ms = 1000;

int audio_portaudio_callback(const void* input, void* output, unsigned long frames,
                             const PaStreamCallbackTimeInfo* time, PaStreamCallbackFlags,
                             void* user)
{
    return audio_stream_callback(input, output, frames, time->outputBufferDacTime,
                                 static_cast<audio_effect*>(user));
}

void audio_configure(audio_effect* root, unsigned frames)
{
    if (root)
        root->set_area_parameters(root, audio_rate, int(frames), audio_channels);
}

void audio_alsa_quiet(const char*, int, const char*, int, const char*, ...)
{
}

void audio_jack_quiet(const char*)
{
}

// PortAudio's ALSA and JACK back ends print their probing (cards that are not
// there, a JACK server that does not run) on standard error, where quill says
// itself what failed: their printers are silenced where they are loaded.
void audio_quiet_sound_libraries()
{
    static int quiet;
    if (quiet)
        return;
    quiet = 1;
    setenv("JACK_NO_START_SERVER", "1", 0);
    typedef void (*alsa_printer)(const char*, int, const char*, int, const char*, ...);
    typedef void (*jack_printer)(const char*);
    if (void* set = dlsym(RTLD_DEFAULT, "snd_lib_error_set_handler"))
        reinterpret_cast<int (*)(alsa_printer)>(set)(audio_alsa_quiet);
    for (const char* name : {"jack_set_error_function", "jack_set_info_function"})
        if (void* set = dlsym(RTLD_DEFAULT, name))
            reinterpret_cast<void (*)(jack_printer)>(set)(audio_jack_quiet);
}

double audio_stream_time_ms()
{
    if (!audio_stream)
        return 0.0;
    double seconds = Pa_GetStreamTime(audio_stream);
    return seconds > 0.0 ? seconds * 1000.0 : 0.0;
}

} // namespace

void audio_clock_reset(audio_clock* clock)
{
    clock->base.store(0.0);
    clock->started.store(0);
    clock->first_block_seen.store(0);
    clock->frames_per_block_seen.store(UINT_MAX);
    clock->frames_configured.store(0);
    clock->on_counter.store(0);
    clock->counter_base.store(0.0);
    clock->rejoin.store(0);
    clock->next_block_ms = 0.0;
    clock->rendered_end.store(0.0);
    clock->shown = 0.0;
    clock->blocks.store(0);
    clock->blocks_watched = 0;
    clock->watched_at_ms = -1.0;
    clock->dry_ms = 0.0;
    clock->inactive_ms = 0.0;
    clock->said_stopped = 0;
}

int audio_clock_callback(audio_clock* clock, void* output, unsigned long frames,
                         double output_time, audio_effect* root)
{
    float* out = static_cast<float*>(output);
    double t = output_time * 1000.0;
    if (clock->on_counter.load(std::memory_order_acquire)) {
        int offered = 1;
        if (clock->rejoin.load(std::memory_order_acquire) != 1 ||
            !clock->rejoin.compare_exchange_strong(offered, 2, std::memory_order_acq_rel)) {
            memset(out, 0, frames * audio_channels * sizeof(float));
            return 0;
        }
        // The stream carries the show again from where the counter has it: this
        // block takes the counter's show time, and the clock holds until it is heard.
        double show = double(clock_ms()) - clock->counter_base.load(std::memory_order_relaxed);
        clock->base.store(t - show, std::memory_order_relaxed);
        clock->next_block_ms = show;
        clock->first_block_seen.store(1, std::memory_order_release);
        clock->on_counter.store(0, std::memory_order_release);
    }
    if (!clock->started.load(std::memory_order_acquire)) {
        clock->base.store(t, std::memory_order_relaxed);
        clock->frames_per_block_seen.store(unsigned(frames), std::memory_order_relaxed);
        memset(out, 0, frames * audio_channels * sizeof(float));
        return 0;
    }
    if (!clock->first_block_seen.load(std::memory_order_relaxed)) {
        clock->base.store(t, std::memory_order_relaxed);
        clock->next_block_ms = 0.0;
        clock->first_block_seen.store(1, std::memory_order_release);
    }
    // The stream's output time runs on through a gap while the graph's music
    // does not: the base takes the gap, so the block starts where the samples
    // left off and the show clock pauses with the sound. Output times behind
    // the samples (a sink that takes them faster than it plays) are kept: the
    // block's time says when it plays, and the notes are stamped on it.
    double base = clock->base.load(std::memory_order_relaxed);
    double gap = t - base - clock->next_block_ms;
    if (gap > audio_gap_ms) {
        base += gap;
        clock->base.store(base, std::memory_order_relaxed);
    }
    double block_ms = double(frames) * 1000.0 / audio_rate;
    clock->next_block_ms += block_ms;
    clock->rendered_end.store(t - base + block_ms, std::memory_order_release);
    clock->blocks.fetch_add(1, std::memory_order_release);
    unsigned seen = clock->frames_per_block_seen.load(std::memory_order_relaxed);
    if (seen == UINT_MAX || frames > seen)
        clock->frames_per_block_seen.store(unsigned(frames), std::memory_order_relaxed);
    // Against what the root was configured for, not the last early block: with
    // no early block the first one configures it, and a block that came while
    // the clock was starting cannot slip past a shorter configuration.
    if (frames > clock->frames_configured.load(std::memory_order_relaxed)) {
        clock->frames_configured.store(unsigned(frames), std::memory_order_relaxed);
        audio_configure(root, unsigned(frames));
    }
    if (!root) {
        memset(out, 0, frames * audio_channels * sizeof(float));
        return 0;
    }
    audio_buffer buffer = {out, 0, int(frames)};
    // "set-mode" may swap the render slot from the main thread meanwhile.
    effect_render_slot(root)(root, &buffer, t - base);
    return 0;
}

int audio_stream_callback(const void*, void* output, unsigned long frames, double output_time,
                          audio_effect* root)
{
    return audio_clock_callback(&audio_process_clock, output, frames, output_time, root);
}

namespace {

// PortAudio from its start to a playing stream on the default device; false,
// with PortAudio terminated, when any of it fails.
bool audio_open_stream()
{
    if (Pa_Initialize() != paNoError)
        return false;
    PaDeviceIndex device = Pa_GetDefaultOutputDevice();
    if (device == paNoDevice) {
        Pa_Terminate();
        return false;
    }
    PaStreamParameters out = {};
    out.device = device;
    out.channelCount = audio_channels;
    out.sampleFormat = paFloat32;
    // The stream queues as many blocks as the buffers it was asked for.
    out.suggestedLatency = audio_stream_rate > 0
        ? double(audio_buffer_count) * double(audio_stream_frames) / double(audio_stream_rate) : 0.0;
    PaStream* stream = nullptr;
    if (Pa_OpenStream(&stream, nullptr, &out, double(audio_stream_rate), audio_stream_frames, paNoFlag,
                      audio_portaudio_callback, audio_root) != paNoError) {
        Pa_Terminate();
        return false;
    }
    if (Pa_StartStream(stream) != paNoError) {
        Pa_CloseStream(stream);
        Pa_Terminate();
        return false;
    }
    audio_stream = stream;
    audio_portaudio_ready = 1;
    return true;
}

// drain: let the queued blocks play out (a stream that plays); otherwise drop them
// (a stream whose sound went away may never take them).
void audio_close_stream(bool drain)
{
    if (audio_stream) {
        if (drain)
            Pa_StopStream(audio_stream);
        else
            Pa_AbortStream(audio_stream);
        Pa_CloseStream(audio_stream);
        audio_stream = nullptr;
    }
    if (audio_portaudio_ready) {
        Pa_Terminate();
        audio_portaudio_ready = 0;
    }
}

// Waits up to ms; true when the reopener is to end.
bool audio_reopener_pause(int ms)
{
    std::unique_lock<std::mutex> hold(audio_reopener_lock);
    return audio_reopener_wake.wait_for(hold, std::chrono::milliseconds(ms), [] { return audio_reopener_quit; });
}

// Lets the stream's callback take the clock back for up to ms; true when it did.
// Otherwise the offer is withdrawn and the stream is the reopener's again.
bool audio_reopener_offer(audio_clock* clock, int ms)
{
    clock->rejoin.store(1, std::memory_order_release);
    for (int waited = 0; waited < ms; waited += 20) {
        if (!clock->on_counter.load(std::memory_order_acquire))
            return true;
        if (audio_reopener_pause(20))
            break;
    }
    int offered = 1;
    if (clock->rejoin.compare_exchange_strong(offered, 0, std::memory_order_acq_rel))
        return false;
    // The callback took it just now and is about to leave the counter.
    while (clock->on_counter.load(std::memory_order_acquire))
        std::this_thread::yield();
    return true;
}

// While the show runs on the counter the stream is this thread's: it gives the
// stream a while to deliver (a slow start, a late recovery), then opens the sound
// anew (a sound server that came back), now and then, until a stream plays.
void audio_reopener_run()
{
    audio_clock* clock = &audio_process_clock;
    while (!audio_reopener_pause(100)) {
        if (!clock->on_counter.load(std::memory_order_acquire) || clock->rejoin.load(std::memory_order_acquire))
            continue;
        if (audio_stream && audio_reopener_offer(clock, audio_offer_ms))
            continue;
        audio_close_stream(false);
        if (audio_open_stream() && audio_reopener_offer(clock, audio_reopened_offer_ms))
            continue;
        audio_reopener_pause(audio_reopen_pause_ms);
    }
    std::lock_guard<std::mutex> hold(audio_reopener_lock);
    audio_reopener_ended = true;
    audio_reopener_wake.notify_all();
}

void audio_reopener_start()
{
    if (!audio_reopener)
        audio_reopener = new std::thread(audio_reopener_run);
}

// True once the reopener has ended and PortAudio is the main thread's again; false
// when it is still held inside PortAudio: it then keeps the stream, and the show
// ends without closing it.
bool audio_reopener_stop()
{
    if (!audio_reopener)
        return true;
    {
        std::unique_lock<std::mutex> hold(audio_reopener_lock);
        audio_reopener_quit = true;
        audio_reopener_wake.notify_all();
        if (!audio_reopener_wake.wait_for(hold, std::chrono::milliseconds(audio_reopener_end_wait_ms),
                                          [] { return audio_reopener_ended; }))
            return false;
    }
    audio_reopener->join();
    delete audio_reopener;
    audio_reopener = nullptr;
    audio_reopener_quit = false;
    audio_reopener_ended = false;
    return true;
}

} // namespace

int audio_open(const char*, int sample_rate)
{
    if (audio_is_open)
        return 1;
    audio_quiet_sound_libraries();
    system_object* s = system_object_current();
    audio_stream_rate = sample_rate;
    audio_stream_frames = (unsigned long)(double(sample_rate) * 2.0 * s->frame_period / 1000.0);
    audio_root = s->audio_root;
    audio_clock_reset(&audio_process_clock);
    if (!audio_open_stream())
        return 0;
    audio_is_open = 1;
    return 1;
}

void audio_log_open_failure(const char* device_name)
{
    const char* way_out = "give \"nosound\" to play without sound, or start the show with `make run`, "
                          "which brings its own sound server.";
    if (device_name && *device_name && strcmp(device_name, "default") != 0)
        LOG(VESSA_DEMOS_SYSTEM, LOG_PRIORITY_ERROR,
            "audio: the default sound device does not play, and audiodevice=%s chooses no other (quill "
            "always plays on the default one): %s", device_name, way_out);
    else
        LOG(VESSA_DEMOS_SYSTEM, LOG_PRIORITY_ERROR, "audio: no sound device plays here: %s", way_out);
}

void audio_clock_begin(audio_clock* clock, audio_effect* root)
{
    unsigned seen = clock->frames_per_block_seen.load();
    unsigned configured = 0;
    if (int(seen) > 0) {
        audio_configure(root, seen);
        configured = seen;
    }
    clock->frames_configured.store(configured, std::memory_order_relaxed);
    clock->started.store(1, std::memory_order_release);
}

int audio_clock_start(audio_clock* clock, audio_effect* root)
{
    if (clock->started.load())
        return !clock->on_counter.load();
    audio_clock_begin(clock, root);

    // A stream that never delivers must not hang the show.
    double deadline = double(clock_ms()) + audio_start_timeout_ms;
    while (!clock->first_block_seen.load(std::memory_order_acquire)) {
        if (double(clock_ms()) > deadline)
            break;
        Pa_Sleep(60);
    }
    if (clock->first_block_seen.load(std::memory_order_acquire)) {
        double base = clock->base.load(std::memory_order_relaxed);
        while (audio_stream_time_ms() < base && double(clock_ms()) <= deadline)
            Pa_Sleep(1);
        if (audio_stream_time_ms() >= base)
            return 1;
    }
    LOG(VESSA_DEMOS_SYSTEM, LOG_PRIORITY_ERROR,
        "audio: the stream did not start in time; the show runs on the millisecond clock.");
    clock->counter_base.store(double(clock_ms()), std::memory_order_relaxed);
    clock->rejoin.store(0, std::memory_order_relaxed);
    clock->said_stopped = 1;
    clock->on_counter.store(1, std::memory_order_release);
    return 0;
}

void audio_start_clock()
{
    if (audio_is_open && !audio_clock_start(&audio_process_clock, audio_root))
        audio_reopener_start();
}

int audio_close()
{
    if (audio_is_open) {
        // The stream is the main thread's again once the reopener has ended.
        if (audio_reopener_stop())
            audio_close_stream(!audio_process_clock.on_counter.load());
        audio_is_open = 0;
    }
    return 1;
}

void audio_stop()
{
}

unsigned audio_frames_per_block()
{
    return audio_process_clock.frames_per_block_seen.load();
}

int audio_sample_rate()
{
    return audio_rate;
}

double audio_clock_time(audio_clock* clock)
{
    double counter = double(clock_ms());
    if (clock->on_counter.load(std::memory_order_acquire))
        return audio_clock_time_watched(clock, 0.0, counter, 0);
    if (!audio_is_open)
        return audio_clock_time_watched(clock, counter, counter, 1);
    return audio_clock_time_watched(clock, audio_stream_time_ms(), counter, Pa_IsStreamActive(audio_stream));
}

double audio_clock_time_at(audio_clock* clock, double t)
{
    return audio_clock_time_watched(clock, t, double(clock_ms()), 1);
}

namespace {

// Whether the sound has stayed dry long enough to be given up (main thread).
// Only 1 from Pa_IsStreamActive is an active stream: 0 and errors are not.
bool audio_clock_dry(audio_clock* clock, bool past_the_sound, double counter, int stream_active)
{
    double step = clock->watched_at_ms < 0.0 ? 0.0 : counter - clock->watched_at_ms;
    clock->watched_at_ms = counter;
    unsigned blocks = clock->blocks.load(std::memory_order_acquire);
    if (blocks != clock->blocks_watched) {
        clock->blocks_watched = blocks;
        clock->dry_ms = 0.0;
        clock->inactive_ms = 0.0;
        return false;
    }
    step = step < 0.0 ? 0.0 : step > audio_watch_step_ms ? audio_watch_step_ms : step;
    bool active = stream_active == 1;
    clock->inactive_ms = active ? 0.0 : clock->inactive_ms + step;
    if (past_the_sound || !active)
        clock->dry_ms += step;
    return clock->dry_ms >= audio_dry_limit_ms || clock->inactive_ms >= audio_inactive_limit_ms;
}

} // namespace

double audio_clock_time_watched(audio_clock* clock, double t, double counter, int stream_active)
{
    if (clock->on_counter.load(std::memory_order_acquire)) {
        double since = counter - clock->counter_base.load(std::memory_order_relaxed);
        if (since < clock->shown)
            since = clock->shown;
        clock->shown = since;
        return since;
    }
    if (!clock->started.load(std::memory_order_acquire)) {
        clock->base.store(t, std::memory_order_relaxed);
        clock->started.store(1, std::memory_order_release);
    }
    // The end before the base: a base moved by a gap comes with its block's end.
    double end = -1.0;
    if (clock->first_block_seen.load(std::memory_order_acquire))
        end = clock->rendered_end.load(std::memory_order_acquire);
    double since = t - clock->base.load(std::memory_order_relaxed);
    bool past_the_sound = end >= 0.0 && since > end;
    // While the output is dry the stream's time runs on and the sound does not.
    if (past_the_sound)
        since = end;
    if (since < clock->shown)
        since = clock->shown;
    if (since < 0.0)
        since = 0.0;
    clock->shown = since;
    if (clock->said_stopped) {
        clock->said_stopped = 0;
        LOG(VESSA_DEMOS_SYSTEM, LOG_PRIORITY_INFO, "audio: the sound is back at %.1f s; the show is on its clock again.",
            since / 1000.0);
    }
    if (end >= 0.0 && audio_clock_dry(clock, past_the_sound, counter, stream_active)) {
        // The callback plays silence from here on, until a stream carries the show
        // again; the show goes on from where it held.
        clock->counter_base.store(counter - since, std::memory_order_relaxed);
        clock->rejoin.store(0, std::memory_order_relaxed);
        clock->said_stopped = 1;
        clock->on_counter.store(1, std::memory_order_release);
        LOG(VESSA_DEMOS_SYSTEM, LOG_PRIORITY_ERROR,
            "audio: the sound stopped at %.1f s; the show goes on silent on the millisecond clock.",
            since / 1000.0);
    }
    return since;
}

double demo_time()
{
    double t = audio_clock_time(&audio_process_clock);
    if (audio_is_open && audio_process_clock.on_counter.load(std::memory_order_acquire))
        audio_reopener_start();
    return t;
}
