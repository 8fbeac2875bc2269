#pragma once
// The show's audio graph: the synthesizer, the module on top, the stutter,
// the crossed echo and the final gain, with the audio timeline that moves the
// stutter and files "rub" messages every few pattern rows.

#include "vessa/demos/system/audio_effect.h"

struct modplug_player;
struct cpu8_synth;
struct stutter;
struct tap_in;
struct tap_out;
struct periodic_trigger;

struct audio_root : audio_effect {
    modplug_player *player;
    audio_input_effect *input;
    cpu8_synth *synth;
    stutter *stutterer;
    tap_in *echo_in;
    tap_out *echo_out;
    periodic_trigger *rub_trigger;  // the second periodic trigger of main
    float *echo;  // frames per block x channels
    int echo_frames;  // 0 while the buffer holds none
    // Song time at the start of the next block: the samples rendered so far, in ms.
    double song_ms;
    // One-shot events, 1 until they happen.
    int at_start, at_80000, at_93500, at_120000, first_rub, first_rub_after_80000;
};

// Builds the graph and loads the module from module_url; starts the rub
// trigger with a period of four rows (only when the module gives a row time).
audio_root *audio_root_new(audio_root *record, const char *module_url, periodic_trigger *rub_trigger);
void audio_root_set_area_parameters(audio_effect *self, int rate, int frames, int channels);
void audio_root_render(effect *self, void *target, double t);

// The row length in ms from the module player, or 0 when it gives none.
double audio_root_row_ms(audio_root *root);
