/*
 * Plays a borrowed wave table by moving a phase through it. Init binds the table and rate and
 * leaves the step at zero, so a frequency or period has to be set afterwards for the phase to
 * move. Successive samples advance the phase, while value_at places it directly from a time; both
 * write the same phase, so a value_at call also moves where the next sample is read.
 */
#include "vessa/demos/quill/oscillator.h"

#include <cstdlib>
#include <cstring>

oscillator *oscillator_new(oscillator *record) {
    oscillator *o = record ? record : static_cast<oscillator *>(calloc(1, sizeof(oscillator)));
    if (!o)
        return nullptr;
    // Clears a given record too, phase pointer included, so one already initialised must be
    // destroyed first.
    memset(o, 0, sizeof(*o));
    o->init = oscillator_init;
    o->destroy = oscillator_destroy;
    o->set_frequency = oscillator_set_frequency;
    o->set_period = oscillator_set_period;
    o->next = oscillator_next;
    o->value_at = oscillator_value_at;
    o->add = oscillator_add;
    o->add_modulated = oscillator_add_modulated;
    return o;
}

int oscillator_init(oscillator *self, const wave_table *table, int rate) {
    self->increment = 0.0;
    self->table = table;
    self->rate = rate;
    self->inverse_rate = 1.0 / rate;
    self->entries_per_rate = static_cast<double>(wave_table_size) / self->rate;
    // A second init restarts the phase in the record it already owns.
    self->phase = wave_phase_new(self->phase, 12);
    return self->phase ? 1 : 0;
}

int oscillator_destroy(oscillator *self) {
    free(self->phase);
    self->phase = nullptr;
    return 1;
}

oscillator *oscillator_set_frequency(oscillator *self, double hz) {
    // At 44100 samples a second, 440 Hz gives 440 * 4096 / 44100, about 40.9 entries a sample.
    self->increment = hz * self->entries_per_rate;
    return self;
}

oscillator *oscillator_set_period(oscillator *self, double seconds) {
    self->increment = (1.0 / seconds) * self->entries_per_rate;
    return self;
}

float oscillator_next(oscillator *self) {
    // Read before the step, so the first sample comes from the starting phase.
    float v = wave_table_interpolated(self->table, self->phase);
    self->phase->phase += self->increment;
    return v;
}

float oscillator_value_at(oscillator *self, double ms) {
    // The time becomes samples, then entries: 500 ms at 1 Hz and 44100 is 22050 samples, or entry
    // 2048.
    self->phase->phase = self->rate * 0.001 * ms * self->increment;
    return wave_table_interpolated(self->table, self->phase);
}

int oscillator_add(oscillator *self, float *frames, int count) {
    for (int i = 0; i < count; i++) {
        float v = oscillator_next(self);
        frames[2 * i] += v;
        frames[2 * i + 1] += v;
    }
    return 2 * count;
}

int oscillator_add_modulated(oscillator *self, float *frames, int count, oscillator *modulator) {
    for (int i = 0; i < count; i++) {
        float v = oscillator_next(self);
        // Steps the modulator once per frame too, keeping both in time.
        float m = modulator->next(modulator);
        frames[2 * i] += m * v;
        frames[2 * i + 1] += m * v;
    }
    return 2 * count;
}
