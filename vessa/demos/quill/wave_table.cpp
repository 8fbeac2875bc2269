/*
 * Builds two curves once and reads them at a running phase, either at a single entry or on the
 * line between two neighbours. The values are stored first, then the deltas that interpolation
 * needs are derived from them.
 */
#include "vessa/demos/quill/wave_table.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>

void wave_table_close_deltas(wave_table *table) {
    for (int i = 0; i < wave_table_size; i++)
        table->entries[i].delta = table->entries[(i + 1) % wave_table_size].value - table->entries[i].value;
}

// Function-local statics: built once, thread-safely, on the first request.
static wave_table *wave_table_build(double (*shape)(int)) {
    wave_table *table = static_cast<wave_table *>(calloc(1, sizeof(wave_table)));
    // Ending the program here means the two getters never return null.
    if (!table)
        abort();
    for (int i = 0; i < wave_table_size; i++)
        table->entries[i].value = static_cast<float>(shape(i));
    wave_table_close_deltas(table);
    return table;
}

static double wave_table_gaussian(int i) {
    // The peak of 1 is at entry 2048; entry 0 is exp(-8), about 0.0003.
    double x = i - 2048.0;
    return std::exp(-(x * x) / 524288.0);
}

static double wave_table_decay(int i) {
    // Falls from 0.368 to about 0.0067 at entry 4095, whose delta then leads steeply back up to
    // entry 0.
    return std::exp(-4.0 * i / 4096.0) * 0.36787944117144233;
}

const wave_table *gaussian_table() {
    static const wave_table *table = wave_table_build(wave_table_gaussian);
    return table;
}

const wave_table *decay_table() {
    static const wave_table *table = wave_table_build(wave_table_decay);
    return table;
}

wave_phase *wave_phase_new(wave_phase *record, int bits) {
    wave_phase *p = record ? record : static_cast<wave_phase *>(calloc(1, sizeof(wave_phase)));
    if (!p)
        return nullptr;
    p->bits = bits;
    p->phase = 0.0;
    return p;
}

static inline int wave_phase_index(const wave_phase *phase, double whole) {
    // Through 64 bits so that a phase past 2^31 still masks instead of overflowing.
    int64_t i = static_cast<int64_t>(whole);
    return static_cast<int>(i & ((int64_t{1} << phase->bits) - 1));
}

float wave_table_interpolated(const wave_table *table, const wave_phase *phase) {
    double whole = std::trunc(phase->phase);
    // The second mask keeps the index inside the table when bits is above 12. With 12 bits, phase
    // 4097.25 reads entry 1 plus a quarter of its delta.
    const wave_table_entry &e = table->entries[wave_phase_index(phase, whole) & (wave_table_size - 1)];
    return static_cast<float>(e.value + (phase->phase - whole) * e.delta);
}

float wave_table_nearest(const wave_table *table, const wave_phase *phase) {
    return table->entries[wave_phase_index(phase, std::trunc(phase->phase)) & (wave_table_size - 1)].value;
}
