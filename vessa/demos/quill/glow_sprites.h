// Soft points of light added into a 0x00RRGGBB picture: a radial falloff table and a colour ramp,
// drawn for every sprite that lies wholly inside the picture.
#pragma once

#include <cstdint>

// The falloff at squared distance d of a curve of the given length, in 0..1.
typedef float (*glow_falloff_function)(unsigned d, unsigned curve_length);

// Written by the owner every frame.
struct glow_sprite {
    float x, y;        // centre in pixels
    float brightness;  // multiplies the falloff table's 0..255
    float radius;      // pixels
    float step;        // table cells per pixel
};

struct glow_sprites {
    unsigned size;  // the falloff table's side N
    float *curve;   // curve_length entries
    unsigned curve_length;  // 2 N^2
    int **table;    // N rows of N
    glow_sprite *sprites;
    unsigned sprite_count;
    uint32_t *ramp;  // 256 colours
    int (*init)(glow_sprites *self, int sprite_count, unsigned size, glow_falloff_function falloff, int red_step,
                int green_step, int blue_step);
    int (*destroy)(glow_sprites *self);
    void (*draw)(glow_sprites *self, uint32_t *pixels, unsigned width, unsigned height);
};

glow_sprites *glow_sprites_new(glow_sprites *record);
int glow_sprites_init(glow_sprites *self, int sprite_count, unsigned size, glow_falloff_function falloff,
                      int red_step, int green_step, int blue_step);
int glow_sprites_destroy(glow_sprites *self);
// The pitch of the picture is its width.
void glow_sprites_draw(glow_sprites *self, uint32_t *pixels, unsigned width, unsigned height);

// Adds two colours channel by channel, each channel saturating at 255; the top byte ends 0.
uint32_t glow_add_saturated(uint32_t pixel, uint32_t colour);
