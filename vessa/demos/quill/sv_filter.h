// A stereo state-variable low-pass filter, run in place over a block.
#pragma once

#include "vessa/demos/system/audio_effect.h"

struct sv_filter : audio_effect {
    void (*set_filter_frequency)(sv_filter *self, double hz);
    void (*set_q)(sv_filter *self, double q);
    double f;  // frequency coefficient
    double q;  // damping, also the input gain
    // left low, high, band, notch, then the same for the right channel
    double state[8];
};

sv_filter *sv_filter_new(sv_filter *record);
int sv_filter_init(effect *self);
void sv_filter_render(effect *self, void *target, double time);
void sv_filter_set_filter_frequency(sv_filter *self, double hz);
void sv_filter_set_q(sv_filter *self, double q);
