#pragma once
// The echo's two ends: a tap-in records every frame it renders into a ring,
// a tap-out plays the ring of its tap-in back from its own read position.

#include "vessa/demos/system/audio_effect.h"

struct tap_frame {
    float left, right;
};

struct tap_in : audio_effect {
    void (*set_length)(tap_in *self, int frames);
    tap_frame *ring;  // null while the length is 0
    int length;
    int write_position;
};

struct tap_out : audio_effect {
    void (*set_tap_in)(tap_out *self, tap_in *source);
    void (*set_delay)(tap_out *self, unsigned delay);
    tap_in *source;
    int read_position;
};

tap_in *tap_in_new(tap_in *record);
tap_out *tap_out_new(tap_out *record);
void tap_in_set_length(tap_in *self, int frames);
void tap_out_set_tap_in(tap_out *self, tap_in *source);
void tap_out_set_delay(tap_out *self, unsigned delay);
