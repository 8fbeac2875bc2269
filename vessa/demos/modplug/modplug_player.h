#pragma once
// The audio effect that plays the show's tracker module and reports every new
// pattern row's cells through a pattern_cell_callback.

#include "vessa/demos/modplug/sound_file.h"
#include "vessa/demos/system/audio_effect.h"

struct stream;

struct modplug_player : audio_effect {
    int (*load)(modplug_player *self, stream *s);
    void (*set_volume)(modplug_player *self, float volume);
    void (*set_pattern_cell_callback)(modplug_player *self, pattern_cell_callback callback);
    void (*get_tick_timing)(modplug_player *self, double *ms_per_tick, int *ticks_per_row);
    modplug_module *module;
    modplug_settings settings;
    short *scratch;
    int scratch_bytes;
    int loaded;
    float volume;
};

modplug_player *modplug_player_new(modplug_player *record);
int modplug_player_init(effect *self);
int modplug_player_destroy(effect *self);
void modplug_player_render(effect *self, void *target, double time);
void modplug_player_set_area_parameters(audio_effect *self, int sample_rate, int frames_per_block, int channels);
int modplug_player_load(modplug_player *self, stream *s);
void modplug_player_set_volume(modplug_player *self, float volume);
void modplug_player_set_pattern_cell_callback(modplug_player *self, pattern_cell_callback callback);
void modplug_player_get_tick_timing(modplug_player *self, double *ms_per_tick, int *ticks_per_row);
