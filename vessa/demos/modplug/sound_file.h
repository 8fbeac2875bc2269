#pragma once
// The module library as the show uses it: libmodplug's module class driven
// with reads aligned to ticks, so that every new pattern row can be reported
// with its cells while the output stays that of plain reads.

#include <cstdint>

// Called for every channel of every new row, on the thread that reads.
typedef void (*pattern_cell_callback)(double song_time_ms, int channel, int note, int instrument,
                                      int volume_command, int volume, int effect_command,
                                      int effect_parameter);

struct modplug_module;

// The library's process-wide mixer settings (its own settings record, read and
// written whole; writing also applies them to the mixer).
struct modplug_settings {
    int flags;  // 1 oversampling, 2 noise reduction, 4 reverb, 8 bass boost, 16 surround
    int channels;
    int bits;
    int frequency;
    int resampling_mode;
    int stereo_separation;
    int max_mix_channels;
    int reverb_depth, reverb_delay;
    int bass_amount, bass_range;
    int surround_depth, surround_delay;
    int loop_count;
};
void modplug_get_settings(modplug_settings *settings);
void modplug_set_settings(const modplug_settings *settings);

// Null when the library refuses the data (or size is not positive).
modplug_module *modplug_load(const void *data, int size);
void modplug_unload(modplug_module *module);

// Reads up to bytes of interleaved samples in the mixer's format; returns the
// bytes delivered (fewer, then 0, once the song has ended).
int modplug_read(modplug_module *module, void *buffer, int bytes);

// A null callback switches the report off.
void modplug_set_pattern_cell_callback(modplug_module *module, pattern_cell_callback callback);
pattern_cell_callback sound_file_set_pattern_cell_callback(modplug_module *module,
                                                           pattern_cell_callback callback);

// The current tick length and speed, safe to call from any thread while another
// reads. Returns 0 and writes nothing while the tempo gives no timing (tempo 0).
int modplug_get_tick_timing(modplug_module *module, double *ms_per_tick, int *ticks_per_row);

// 1 when the module's fields could be checked against the library at load, so
// that rows are reported; 0 when it plays without reports.
int modplug_reports_rows(const modplug_module *module);

// ms per tick = factor x 5000 / (tempo x 256); 0 when tempo is 0.
double modplug_ms_per_tick(unsigned tempo, unsigned tempo_factor);
