// One-period shapes of 4096 entries, interpolated through a phase that is never wrapped
// (only its index is masked).
#pragma once

enum { wave_table_size = 4096 };

struct wave_table_entry {
    float value;
    float delta;  // value of the next entry (the first after the last) minus this one
};

struct wave_table {
    wave_table_entry entries[wave_table_size];
};

struct wave_phase {
    int bits;
    double phase;
};

// Built on the first call and kept for the program's life.
const wave_table *gaussian_table();
const wave_table *decay_table();

// Fills the deltas from the values.
void wave_table_close_deltas(wave_table *table);

wave_phase *wave_phase_new(wave_phase *record, int bits);
float wave_table_interpolated(const wave_table *table, const wave_phase *phase);
float wave_table_nearest(const wave_table *table, const wave_phase *phase);
