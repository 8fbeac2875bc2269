#pragma once
// The audio output on PortAudio's default device, and the show clock that
// runs on the stream's time (or on the millisecond counter without sound).

#include <atomic>

struct audio_effect;

// The clock words shared by the audio thread and the main thread.
struct audio_clock {
    std::atomic<double> base;           // ms of stream time that count as show time 0
    std::atomic<int> started;
    std::atomic<int> first_block_seen;
    std::atomic<unsigned> frames_per_block_seen;  // all bits set until the first block
    // The block length the root is configured for; written by the clock start
    // before it sets started, then only by the audio thread.
    std::atomic<unsigned> frames_configured;
    // Set when the stream never reached the clock's zero point or its sound
    // stopped: the show then counts on the millisecond counter from
    // counter_base, and plays silence. While it is set the stream belongs to
    // whoever brings the sound back, not to the main thread.
    std::atomic<int> on_counter;
    std::atomic<double> counter_base;
    // 1: the stream may carry the show again, and the callback's next block
    // takes the clock back from the counter (setting 2 first); 0: not now.
    std::atomic<int> rejoin;
    // Show time at which the next block starts by the samples rendered so far
    // (audio thread only): the base follows output gaps so that blocks keep it.
    double next_block_ms;
    // Show time at which the last rendered block ends: the clock does not run
    // past the sound.
    std::atomic<double> rendered_end;
    // The last time the show clock gave (main thread only): it never runs back.
    double shown;
    // Blocks rendered since the start, and the main thread's watch over them: how
    // long, on the millisecond counter, the sound has been dry since the last new one.
    std::atomic<unsigned> blocks;
    unsigned blocks_watched;
    double watched_at_ms;
    double dry_ms;
    double inactive_ms;
    // The show went on the counter and has not said that the sound is back (main thread only).
    int said_stopped;
};

int audio_open(const char* device_name, int sample_rate);
// After "audio: cannot open.": what to do about it, naming the device asked for.
void audio_log_open_failure(const char* device_name);
void audio_start_clock();
int audio_close();
void audio_stop();
unsigned audio_frames_per_block();
int audio_sample_rate();
double demo_time();

// The stream's callback; output_time is the stream time of the block's first
// frame in seconds, as PortAudio gives it.
int audio_stream_callback(const void* input, void* output, unsigned long frames,
                          double output_time, audio_effect* root);

// The callback's work on a given clock (the stream's callback uses the process's).
int audio_clock_callback(audio_clock* clock, void* output, unsigned long frames,
                         double output_time, audio_effect* root);
void audio_clock_reset(audio_clock* clock);
// Configures the root with the block length seen so far and starts the clock;
// the next block is show time 0.
void audio_clock_begin(audio_clock* clock, audio_effect* root);
// audio_start_clock's work on a given clock, against the open stream's time:
// 1 at the clock's zero point, 0 when it gave up waiting (the clock is then on
// the millisecond counter).
int audio_clock_start(audio_clock* clock, audio_effect* root);
// demo_time on a given clock.
double audio_clock_time(audio_clock* clock);
// demo_time's work for a given stream time (or millisecond count without a stream), in ms.
double audio_clock_time_at(audio_clock* clock, double stream_ms);
// The same at a given millisecond count; stream_active is what Pa_IsStreamActive
// answered (1 active, 0 not, negative an error). A sound that stays dry for several
// seconds while the stream's time runs on past it, or a stream that is no longer
// active, puts the clock on the counter from where it held, until a stream carries
// the show again (rejoin).
double audio_clock_time_watched(audio_clock* clock, double stream_ms, double counter_ms,
                                int stream_active);
