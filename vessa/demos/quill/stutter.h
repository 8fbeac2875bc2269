#pragma once
// The stutter: records the mix in blocks while it plays the previous block
// back at a settable speed; at every wrap of the playback each side may
// repeat the previous block instead of recording, or fall silent.

#include <cstdint>

#include "vessa/demos/system/audio_effect.h"

struct oscillator;

struct stutter_frame {
    float left, right;
};

enum { stutter_buffer_frames = 65536, stutter_max_block = 65535 };

struct stutter : audio_effect {
    void (*stutter_set_block_size)(stutter *self, unsigned n);
    void (*set_speed)(stutter *self, double speed);
    int (*stutter_set_window)(stutter *self, int mode);
    void (*set_repeat_probability)(stutter *self, double p);
    void (*set_mute_probability)(stutter *self, double p);
    stutter_frame *play;
    uint32_t read_phase;  // 16.16 frames into the play buffer
    int32_t speed;        // 16.16, 65536 = normal speed
    stutter_frame *record;
    int write_position;
    unsigned block_size;
    int window;
    oscillator *window_oscillator;
    int repeat_left, repeat_right;
    double repeat_probability;
    int mute_left, mute_right;
    double mute_probability;
};

stutter *stutter_new(stutter *record);
void stutter_set_block_size(stutter *self, unsigned n);
void stutter_set_speed(stutter *self, double speed);
int stutter_set_window(stutter *self, int mode);
void stutter_set_repeat_probability(stutter *self, double p);
void stutter_set_mute_probability(stutter *self, double p);
void stutter_render(effect *self, void *target, double time);

// What remains of the block being played, in ms (1000/44100 per frame); 0
// while the stutter is bypassed.
double stutter_remaining_ms(const stutter *self);
