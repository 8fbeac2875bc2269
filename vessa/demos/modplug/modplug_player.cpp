#include "vessa/demos/modplug/modplug_player.h"

#include <climits>
#include <cstdlib>
#include <cstring>

#include "logger/logger.h"
#include "vessa/library/stream.h"

modplug_player *modplug_player_new(modplug_player *record)
{
    modplug_player *p = record ? record : static_cast<modplug_player *>(calloc(1, sizeof(modplug_player)));
    if (!p)
        return nullptr;
    audio_effect_new(p);
    p->init = modplug_player_init;
    p->destroy = modplug_player_destroy;
    p->render = modplug_player_render;
    p->set_area_parameters = modplug_player_set_area_parameters;
    p->load = modplug_player_load;
    p->set_volume = modplug_player_set_volume;
    p->set_pattern_cell_callback = modplug_player_set_pattern_cell_callback;
    p->get_tick_timing = modplug_player_get_tick_timing;
    p->module = nullptr;
    p->scratch = nullptr;
    p->scratch_bytes = 0;
    return p;
}

int modplug_player_init(effect *self)
{
    modplug_player *p = static_cast<modplug_player *>(self);
    p->volume = 1.0f;
    p->loaded = 0;
    return 1;
}

int modplug_player_destroy(effect *self)
{
    modplug_player *p = static_cast<modplug_player *>(self);
    free(p->scratch);
    p->scratch = nullptr;
    p->scratch_bytes = 0;
    return 1;
}

void modplug_player_set_area_parameters(audio_effect *self, int sample_rate, int frames_per_block, int channels)
{
    modplug_player *p = static_cast<modplug_player *>(self);
    modplug_get_settings(&p->settings);
    if (sample_rate == 11025 || sample_rate == 22050 || sample_rate == 44100)
        p->settings.frequency = sample_rate;
    else
        LOG(VESSA_DEMOS_MODPLUG_MODPLUG_PLAYER, LOG_PRIORITY_ERROR, "srate unsupported by modplug.");
    p->settings.channels = 2;
    p->settings.bits = 16;
    p->settings.resampling_mode = 1;
    p->settings.flags = 1;
    modplug_set_settings(&p->settings);
    audio_effect_set_area_parameters(p, sample_rate, frames_per_block, channels);
    free(p->scratch);
    p->scratch = nullptr;
    p->scratch_bytes = 0;
    long long bytes = (long long)frames_per_block * channels * 4;
    if (frames_per_block > 0 && channels > 0 && bytes <= INT_MAX) {
        p->scratch = static_cast<short *>(calloc(size_t(bytes), 1));
        if (p->scratch)
            p->scratch_bytes = int(bytes);
    }
}

int modplug_player_load(modplug_player *self, stream *s)
{
    if (!s)
        return 0;
    modplug_get_settings(&self->settings);
    self->settings.channels = 2;
    self->settings.bits = 16;
    modplug_set_settings(&self->settings);
    int64_t size = 0;
    void *area = s->get_as_memory_area(s, &size);
    modplug_module *module = nullptr;
    if (area && size > 0 && size <= INT_MAX)
        module = modplug_load(area, int(size));
    s->free_memory_area(s, area, size);
    if (!module)
        return 0;
    if (self->module)
        modplug_unload(self->module);
    self->module = module;
    self->loaded = 1;
    return 1;
}

void modplug_player_set_volume(modplug_player *self, float volume)
{
    if (self->loaded)
        self->volume = volume;
}

void modplug_player_set_pattern_cell_callback(modplug_player *self, pattern_cell_callback callback)
{
    if (self->loaded)
        modplug_set_pattern_cell_callback(self->module, callback);
}

void modplug_player_get_tick_timing(modplug_player *self, double *ms_per_tick, int *ticks_per_row)
{
    if (self->loaded)
        modplug_get_tick_timing(self->module, ms_per_tick, ticks_per_row);
}

void modplug_player_render(effect *self, void *target, double)
{
    modplug_player *p = static_cast<modplug_player *>(self);
    audio_buffer *buffer = static_cast<audio_buffer *>(target);
    if (!buffer || !buffer->samples || buffer->frame_count <= 0 || p->channels <= 0)
        return;
    long long total = (long long)p->channels * buffer->frame_count;
    float *out = buffer->samples + (long long)p->channels * buffer->first_frame;
    if (!p->loaded || !p->scratch || p->scratch_bytes < 4) {
        memset(out, 0, size_t(total) * sizeof(float));
        return;
    }
    // The library mixes stereo: one stereo frame per frame of the area, left on the
    // area's even channels and right on its odd ones, both halves on a mono one. The
    // scratch buffer holds a block's stereo frames at least; a longer region goes in pieces.
    int channels = p->channels;
    long long frames = buffer->frame_count;
    long long piece = p->scratch_bytes / 4;
    float volume = p->volume;
    while (frames > 0) {
        int n = int(frames < piece ? frames : piece);
        int wanted = 4 * n, got = 0;
        char *bytes = reinterpret_cast<char *>(p->scratch);
        while (got < wanted) {
            int r = modplug_read(p->module, bytes + got, wanted - got);
            if (r <= 0)
                break;
            got += r;
        }
        // After the song's end the rest is silence, not the last block again.
        if (got < wanted)
            memset(bytes + got, 0, size_t(wanted - got));
        const short *in = p->scratch;
        for (int f = 0; f < n; f++, in += 2, out += channels) {
            if (channels == 1) {
                out[0] = out[0] + volume * float((in[0] + in[1]) / (2 * 32767.0));
                continue;
            }
            for (int c = 0; c < channels; c++) {
                float s = float(in[c & 1] / 32767.0);
                out[c] = out[c] + volume * s;
            }
        }
        frames -= n;
    }
}
