#pragma once
// The show's main module: its receiver and selectors, the note hook that turns
// pattern cells into timed messages, and the timeline variables that the audio
// timeline, the video timeline and the mouse drags share. Every variable is
// read and written whole through an atomic.

#include <atomic>

struct receiver;
struct message_envelope;
struct periodic_trigger;
struct stutter;
struct effect;

extern std::atomic<double> last_ice_time;
extern std::atomic<double> rub_time;
extern std::atomic<unsigned> rub_value;
extern std::atomic<double> rub_switch_time;
extern std::atomic<double> blur_start_time;
extern std::atomic<unsigned> blur_size;
extern std::atomic<double> block_min_rows;
extern std::atomic<double> block_scale_rows;
extern std::atomic<double> block_range_rows;
extern std::atomic<float> echo_gain;
extern std::atomic<double> repeat_base;
extern std::atomic<int> repeat_rebase;
extern std::atomic<double> repeat_offset;
extern std::atomic<double> speed_base;

// What gauges 1 to 4 of the drag control show, 0..1: the drags and the audio
// timeline set them, the video timeline draws them. They start with what the
// timeline variables' start values show.
extern std::atomic<float> show_gauges[4];
// Gauge n (1 to 4) shows value, limited to 0..1 (not a number gives 0).
void show_gauge(int n, double value);

// The show receiver (made by selectors_init) and the two periodic triggers:
// the first restarts the text, the second gives the audio timeline its ticks.
extern receiver *show_receiver;
extern periodic_trigger *show_text_trigger;
extern periodic_trigger *show_rub_trigger;

// The stutter whose remaining block stamps note and "rub" messages, and the
// target of "alpha" messages (the fireworks); null until their effects exist.
extern stutter *show_stutter;
extern effect *show_fireworks;
// Where alpha_callback stores a brightness for a target; unset, alpha is only
// recorded in show_last_alpha.
extern void (*show_set_brightness)(effect *target, int value);
extern std::atomic<int> show_last_alpha;

// The timeline variables and the gauges at their start values, the channel
// flags cleared.
void show_timeline_reset();

// The show receiver with "rub" (muted), "ice" and "alpha".
void selectors_init();

// How far the block being rendered plays from its song time: its show time
// less the song time at its start (audio thread; 0 when they agree).
extern std::atomic<double> show_block_offset;

// Due time of a message whose sound starts at song time: when it leaves the
// stutter, on its block's show time.
double show_stamp(double time);

// A draw r = mt_next() / 2^32 from the shared generator; the audio timeline
// and rub_callback seed it once between them.
double show_random();

void music_cell_callback(double song_time, int channel, int note, int instrument, int volume_command, int volume,
                         int effect_command, int effect_parameter);
void ice_callback(void *target, message_envelope *envelope);
void alpha_callback(void *target, int value, message_envelope *envelope);
void rub_callback(void *target, int value, message_envelope *envelope);
