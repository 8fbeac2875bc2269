/*
 * Draws round glows by adding light to the pixels, using tables built once. glow_sprites_init
 * turns a falloff function into a quarter-disc table of levels and three colour steps into a ramp;
 * the caller then fills in the sprites, which start at zero and so draw nothing. Drawing maps each
 * pixel offset to a table cell, scales the level by the sprite's brightness, looks up the colour
 * and adds it in up to four mirrored places.
 */
#include "vessa/demos/quill/glow_sprites.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

glow_sprites *glow_sprites_new(glow_sprites *record) {
    glow_sprites *g = record ? record : static_cast<glow_sprites *>(calloc(1, sizeof(glow_sprites)));
    if (!g)
        return nullptr;
    g->init = glow_sprites_init;
    g->destroy = glow_sprites_destroy;
    g->draw = glow_sprites_draw;
    return g;
}

int glow_sprites_init(glow_sprites *self, int sprite_count, unsigned size, glow_falloff_function falloff,
                      int red_step, int green_step, int blue_step) {
    // Earlier tables are not freed here, so a second init needs a destroy first.
    self->ramp = static_cast<uint32_t *>(calloc(256, sizeof(uint32_t)));
    unsigned red = 0, green = 0, blue = 0;
    for (int i = 0; i < 256; i++) {
        // The channels count in 1/256 units: a step of 128 gives 50 at entry 100. Steps from 0 to
        // 257 keep each channel within its 8 bits up to entry 255.
        if (self->ramp)
            self->ramp[i] = (blue >> 8) | (green & ~0xFFu) | ((red >> 8) << 16);
        red += static_cast<unsigned>(red_step);
        green += static_cast<unsigned>(green_step);
        blue += static_cast<unsigned>(blue_step);
    }

    self->size = size;
    // The curve is indexed by squared distance, which spares a square root. The largest index used
    // is 2 * (size - 1)^2, for size 8 that is 98 of 128 entries.
    self->curve_length = 2 * size * size;
    self->curve = static_cast<float *>(calloc(self->curve_length ? self->curve_length : 1, sizeof(float)));
    for (unsigned d = 0; self->curve && d < self->curve_length; d++)
        self->curve[d] = falloff ? falloff(d, self->curve_length) : 0.0f;

    // At least one element is requested, so that null means a failed allocation and not a size of
    // 0.
    self->table = static_cast<int **>(calloc(size ? size : 1, sizeof(int *)));
    for (unsigned j = 0; self->table && j < size; j++) {
        self->table[j] = static_cast<int *>(calloc(size, sizeof(int)));
        for (unsigned k = 0; self->table[j] && self->curve && k < size; k++)
            self->table[j][k] = static_cast<int>(self->curve[j * j + k * k] * 255.0);
    }

    self->sprite_count = sprite_count > 0 ? static_cast<unsigned>(sprite_count) : 0;
    self->sprites = static_cast<glow_sprite *>(calloc(self->sprite_count ? self->sprite_count : 1, sizeof(glow_sprite)));
    bool complete = self->ramp && self->curve && self->table && self->sprites;
    for (unsigned j = 0; complete && j < size; j++)
        complete = self->table[j] != nullptr;
    if (!complete) {
        // Without every table nothing may be drawn.
        glow_sprites_destroy(self);
        return 1;
    }
    return 1;
}

int glow_sprites_destroy(glow_sprites *self) {
    free(self->ramp);
    self->ramp = nullptr;
    free(self->curve);
    self->curve = nullptr;
    // The rows go before their array, and while size still holds their number.
    if (self->table)
        for (unsigned j = 0; j < self->size; j++)
            free(self->table[j]);
    free(self->table);
    self->table = nullptr;
    free(self->sprites);
    self->sprites = nullptr;
    self->sprite_count = 0;
    self->size = 0;
    self->curve_length = 0;
    return 1;
}

uint32_t glow_add_saturated(uint32_t pixel, uint32_t colour) {
    // Red and blue are added together with an empty byte between them to catch the carry: blue
    // 0xF0 + 0x20 = 0x110 sets bit 8, and blue becomes 0xFF. The top byte of the result is 0.
    uint32_t rb = (pixel & 0x00FF00FFu) + (colour & 0x00FF00FFu);
    if (rb & 0x01000000u)
        rb |= 0x00FF0000u;
    if (rb & 0x0000FF00u)
        rb |= 0x000000FFu;
    uint32_t g = (pixel & 0x0000FF00u) + (colour & 0x0000FF00u);
    if (g & 0x00010000u)
        g |= 0x0000FF00u;
    return (rb & 0x00FF00FFu) | (g & 0x0000FF00u);
}

// A table coordinate: a zero offset adds nothing whatever the step (radius 1 gives an infinite
// step), and every coordinate stays inside the table.
static int glow_cell(int offset, float step, unsigned size) {
    // The offset counts inwards from the rim, which maps to the last cell. With size 64 and step
    // 7, offset 0 gives cell 63 and offset 9 gives cell 0, the brightest for a falloff that
    // decreases.
    float c = static_cast<float>(size - 1);
    if (offset != 0)
        c -= static_cast<float>(offset) * step;
    if (!(c > 0.0f))
        return 0;
    long cell = std::lrint(c);
    return cell > static_cast<long>(size - 1) ? static_cast<int>(size - 1) : static_cast<int>(cell);
}

static void glow_sprites_draw_one(const glow_sprites *self, const glow_sprite &s, uint32_t *pixels, unsigned width,
                                  unsigned height) {
    if (!(s.radius > 0.0f) || !(s.brightness > 0.0f))
        return;
    // A glow that would touch an edge is skipped whole, so the loops need no clipping. At width
    // 320 and radius 10, x must lie between 10 and 310. The negated form also rejects
    // not-a-number.
    if (!(s.radius < s.x && s.x < static_cast<float>(width) - s.radius))
        return;
    if (!(s.radius < s.y && s.y < static_cast<float>(height) - s.radius))
        return;
    const long X = std::lrint(s.x), Y = std::lrint(s.y), R = std::lrint(s.radius);
    const unsigned n = self->size;
    for (long dy = R - 1; dy >= 0; dy--) {
        const int cy = glow_cell(static_cast<int>(R - 1 - dy), s.step, n);
        for (long dx = R - 1; dx >= 0; dx--) {
            const int cx = dx == 0 ? 0 : glow_cell(static_cast<int>(R - 1 - dx), s.step, n);
            // A table value of 200 at brightness 0.5 picks ramp entry 100; at 1.5 it gives 300,
            // which is drawn white.
            const long level = std::lrint(static_cast<float>(self->table[cx][cy]) * s.brightness);
            if (level <= 0)
                continue;
            const uint32_t colour = level >= 255 ? 0xFFFFFFu : self->ramp[level];
            uint32_t *below = pixels + static_cast<size_t>(Y + dy) * width;
            uint32_t *above = pixels + static_cast<size_t>(Y - dy) * width;
            below[X + dx] = glow_add_saturated(below[X + dx], colour);
            // On an axis the mirrored pixel is the same one, and adding it twice would leave a
            // bright cross.
            if (dx)
                below[X - dx] = glow_add_saturated(below[X - dx], colour);
            if (dy) {
                above[X + dx] = glow_add_saturated(above[X + dx], colour);
                if (dx)
                    above[X - dx] = glow_add_saturated(above[X - dx], colour);
            }
        }
    }
}

void glow_sprites_draw(glow_sprites *self, uint32_t *pixels, unsigned width, unsigned height) {
    // After a failed init the pointers are null and the size 0, so the call ends here.
    if (!pixels || !self->sprites || !self->table || !self->ramp || self->size == 0)
        return;
    for (unsigned i = 0; i < self->sprite_count; i++)
        glow_sprites_draw_one(self, self->sprites[i], pixels, width, height);
}
