#include "vessa/demos/system/audio_output.h"

#include <dlfcn.h>
#include <portaudio.h>

#include <climits>
#include <cstdlib>
#include <cstring>

#include "logger/logger.h"
#include "vessa/demos/system/audio_effect.h"
#include "vessa/demos/system/system_object.h"
#include "vessa/library/clock.h"

namespace {

const int audio_rate = 44100;
const int audio_channels = 2;
const int audio_buffer_count = 8;
// How long the clock start waits for the stream before the show goes on silent.
const double audio_start_timeout_ms = 2000.0;
// An output time further than this past the samples rendered is a gap in the
// output (an underrun, a stopped process), not jitter: one frame period.
const double audio_gap_ms = 20.0;
// A sound dry this long on the counter while the stream's time runs past it has
// stopped for good (the sound server died, the device was lost).
const double audio_dry_limit_ms = 1000.0;
// At most this much of the counter counts between two readings of the clock: a
// longer wait means this process did not run (stopped, starved), nor its sound.
const double audio_watch_step_ms = 250.0;

int audio_is_open;
PaStream* audio_stream;
audio_effect* audio_root;
audio_clock audio_process_clock = {{0.0}, {0}, {0}, {UINT_MAX}, {0}, {0}, 0.0, 0.0, {0.0}, 0.0, {0}, 0, -1.0, 0.0};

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
    clock->counter_base = 0.0;
    clock->next_block_ms = 0.0;
    clock->rendered_end.store(0.0);
    clock->shown = 0.0;
    clock->blocks.store(0);
    clock->blocks_watched = 0;
    clock->watched_at_ms = -1.0;
    clock->dry_ms = 0.0;
}

int audio_clock_callback(audio_clock* clock, void* output, unsigned long frames,
                         double output_time, audio_effect* root)
{
    float* out = static_cast<float*>(output);
    double t = output_time * 1000.0;
    if (clock->on_counter.load(std::memory_order_relaxed)) {
        memset(out, 0, frames * audio_channels * sizeof(float));
        return 0;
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

int audio_open(const char*, int sample_rate)
{
    if (audio_is_open)
        return 1;
    audio_quiet_sound_libraries();
    if (Pa_Initialize() != paNoError)
        return 0;
    PaDeviceIndex device = Pa_GetDefaultOutputDevice();
    if (device == paNoDevice) {
        Pa_Terminate();
        return 0;
    }
    system_object* s = system_object_current();
    double frame_period = s->frame_period;
    unsigned long frames = (unsigned long)(double(sample_rate) * 2.0 * frame_period / 1000.0);
    PaStreamParameters out = {};
    out.device = device;
    out.channelCount = audio_channels;
    out.sampleFormat = paFloat32;
    // The stream queues as many blocks as the buffers it was asked for.
    out.suggestedLatency = sample_rate > 0
        ? double(audio_buffer_count) * double(frames) / double(sample_rate) : 0.0;
    audio_root = s->audio_root;
    audio_clock_reset(&audio_process_clock);
    if (Pa_OpenStream(&audio_stream, nullptr, &out, double(sample_rate), frames, paNoFlag,
                      audio_portaudio_callback, audio_root) != paNoError) {
        audio_stream = nullptr;
        Pa_Terminate();
        return 0;
    }
    if (Pa_StartStream(audio_stream) != paNoError) {
        Pa_CloseStream(audio_stream);
        audio_stream = nullptr;
        Pa_Terminate();
        return 0;
    }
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
    clock->counter_base = double(clock_ms());
    clock->on_counter.store(1, std::memory_order_release);
    return 0;
}

void audio_start_clock()
{
    if (audio_is_open)
        audio_clock_start(&audio_process_clock, audio_root);
}

int audio_close()
{
    if (audio_is_open) {
        Pa_StopStream(audio_stream);
        Pa_CloseStream(audio_stream);
        Pa_Terminate();
        audio_stream = nullptr;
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
    return audio_clock_time_watched(clock, audio_stream_time_ms(), counter,
                                    Pa_IsStreamActive(audio_stream) == 1);
}

double audio_clock_time_at(audio_clock* clock, double t)
{
    return audio_clock_time_watched(clock, t, double(clock_ms()), 1);
}

namespace {

// Whether the sound has stayed dry long enough to be given up (main thread).
bool audio_clock_dry(audio_clock* clock, bool past_the_sound, double counter, int stream_active)
{
    double step = clock->watched_at_ms < 0.0 ? 0.0 : counter - clock->watched_at_ms;
    clock->watched_at_ms = counter;
    unsigned blocks = clock->blocks.load(std::memory_order_acquire);
    if (blocks != clock->blocks_watched) {
        clock->blocks_watched = blocks;
        clock->dry_ms = 0.0;
        return false;
    }
    if (!past_the_sound && stream_active)
        return false;
    clock->dry_ms += step < 0.0 ? 0.0 : step > audio_watch_step_ms ? audio_watch_step_ms : step;
    return clock->dry_ms >= audio_dry_limit_ms;
}

} // namespace

double audio_clock_time_watched(audio_clock* clock, double t, double counter, int stream_active)
{
    if (clock->on_counter.load(std::memory_order_acquire)) {
        double since = counter - clock->counter_base;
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
    if (end >= 0.0 && audio_clock_dry(clock, past_the_sound, counter, stream_active)) {
        // The callback plays silence from here on; the show goes on from where it held.
        clock->counter_base = counter - since;
        clock->on_counter.store(1, std::memory_order_release);
        LOG(VESSA_DEMOS_SYSTEM, LOG_PRIORITY_ERROR,
            "audio: the sound stopped at %.1f s; the show goes on silent on the millisecond clock.",
            since / 1000.0);
    }
    return since;
}

double demo_time()
{
    return audio_clock_time(&audio_process_clock);
}
