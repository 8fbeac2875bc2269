// Steps a phase through a wave table at a frequency or a period and returns interpolated values.
#pragma once

#include "vessa/demos/quill/wave_table.h"

struct oscillator {
    const wave_table *table;  // not owned
    double increment;         // table entries per sample
    wave_phase *phase;        // owned
    double rate;              // samples per second
    double inverse_rate;
    double entries_per_rate;  // 4096 / rate
    int (*init)(oscillator *self, const wave_table *table, int rate);
    int (*destroy)(oscillator *self);
    oscillator *(*set_frequency)(oscillator *self, double hz);
    oscillator *(*set_period)(oscillator *self, double seconds);
    float (*next)(oscillator *self);
    float (*value_at)(oscillator *self, double ms);
    // Interleaved stereo frames: both channels get the value; returns 2 x count.
    int (*add)(oscillator *self, float *frames, int count);
    int (*add_modulated)(oscillator *self, float *frames, int count, oscillator *modulator);
};

oscillator *oscillator_new(oscillator *record);
int oscillator_init(oscillator *self, const wave_table *table, int rate);
int oscillator_destroy(oscillator *self);
oscillator *oscillator_set_frequency(oscillator *self, double hz);
oscillator *oscillator_set_period(oscillator *self, double seconds);
float oscillator_next(oscillator *self);
float oscillator_value_at(oscillator *self, double ms);
int oscillator_add(oscillator *self, float *frames, int count);
int oscillator_add_modulated(oscillator *self, float *frames, int count, oscillator *modulator);
