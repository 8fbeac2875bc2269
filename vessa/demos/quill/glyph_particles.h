// A small one-bit picture ("!" and "=" outlined, side by side) shown as a grid of glow sprites,
// one per cell: scattered, noisy and sparkling at first, gathering into the picture frame by
// frame; every 1000 frames it explodes again.
#pragma once

#include <cstdint>

#include "vessa/demos/quill/glow_sprites.h"
#include "vessa/demos/system/video_effect.h"

enum { GLYPH_SIDE = 32 };

struct glyph_particles : video_effect {
    int glyph_width, glyph_height;
    int cell_width, cell_height;
    int cell_size;
    uint8_t glyph[GLYPH_SIDE][GLYPH_SIDE];  // 255 where the picture's bit is set
    glow_sprites *sprites;  // owned
};

// Shared by every instance.
struct glyph_particles_animation {
    int frame;
    double scatter_x, scatter_y;
    double noise;
    double sparkle;
};
extern glyph_particles_animation glyph_particles_state;
// The state of the first frame of each explosion (frame count kept).
void glyph_particles_explode(glyph_particles_animation *state);

glyph_particles *glyph_particles_new(glyph_particles *record);
int glyph_particles_init(effect *self);
int glyph_particles_destroy(effect *self);
void glyph_particles_resize(video_effect *self, int width, int height);
void glyph_particles_render(effect *self, void *pixels, double time);
// The right half of the Gaussian bell over the curve: 1 at d = 0, about exp(-8) at the end.
float glyph_particles_falloff(unsigned d, unsigned curve_length);
