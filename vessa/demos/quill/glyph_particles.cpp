/*
 * Expands a bitmap into a 32 x 32 grid of bytes and animates one glow sprite for each cell. Init
 * fills the grid and allocates the sprites, resize turns the picture's size into cell sizes, and
 * render recomputes the sprites from the shared animation state, decays that state and then draws.
 * The state is global, so two instances rendering in turn advance the same frame count and fade
 * twice as fast.
 */
#include "vessa/demos/quill/glyph_particles.h"

#include <cstdlib>
#include <cstring>

#include "vessa/demos/quill/crt_rand.h"
#include "vessa/demos/quill/wave_table.h"

// 32 rows of 4 bytes; bit j of a row is bit j % 8 of its byte j / 8.
static const uint8_t glyph_particles_bitmap[GLYPH_SIDE * 4] = {
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0xc0, 0x00, 0x00, 0x00, 0x20, 0x01, 0x00, 0x00, 0x20, 0x01, 0x00, 0x00, 0x20, 0xf9, 0xff, 0x0f,
    0x20, 0x09, 0x00, 0x08, 0x20, 0x09, 0x00, 0x08, 0x20, 0x09, 0x00, 0x08, 0x20, 0x09, 0x00, 0x08,
    0x20, 0xe9, 0xff, 0x0b, 0x20, 0x39, 0x00, 0x0e, 0x20, 0x01, 0x00, 0x00, 0x20, 0x01, 0x00, 0x00,
    0x20, 0x39, 0x00, 0x0e, 0x20, 0xe9, 0xff, 0x0b, 0x20, 0x09, 0x00, 0x08, 0x20, 0x09, 0x00, 0x08,
    0x20, 0x09, 0x00, 0x08, 0xc0, 0x08, 0x00, 0x08, 0x00, 0xf8, 0xff, 0x0f, 0xc0, 0x00, 0x00, 0x00,
    0x20, 0x01, 0x00, 0x00, 0x20, 0x01, 0x00, 0x00, 0xc0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
};

// The same values as an explosion, so the first frames start scattered; render's own reset first
// comes at frame 1000.
glyph_particles_animation glyph_particles_state = {0, 8.0, 0.8, 0.9, 255.0};

void glyph_particles_explode(glyph_particles_animation *state) {
    state->scatter_x = 8.0;
    state->scatter_y = 0.8;
    state->noise = 0.9;
    state->sparkle = 255.0;
}

float glyph_particles_falloff(unsigned d, unsigned curve_length) {
    static wave_phase phase = {12, 2048.0};
    // Maps d = 0 to phase 2048 and d = curve_length to 4096. The product is a double, so a large d
    // cannot wrap, and an empty curve divides by 1.
    phase.phase = 2048.0 + 2048.0 * d / (curve_length ? curve_length : 1);
    return wave_table_interpolated(gaussian_table(), &phase);
}

glyph_particles *glyph_particles_new(glyph_particles *record) {
    glyph_particles *g = record ? record : static_cast<glyph_particles *>(calloc(1, sizeof(glyph_particles)));
    if (!g)
        return nullptr;
    // Has to come before the assignments below, which put this effect's own methods in the record.
    video_effect_new(g);
    g->init = glyph_particles_init;
    g->destroy = glyph_particles_destroy;
    g->render = glyph_particles_render;
    g->resize = glyph_particles_resize;
    return g;
}

int glyph_particles_init(effect *e) {
    glyph_particles *self = static_cast<glyph_particles *>(e);
    self->glyph_width = GLYPH_SIDE;
    self->glyph_height = GLYPH_SIDE;
    // Bit 0 is the leftmost column: row 4 starts with 0xc0, which lights columns 6 and 7.
    for (int i = 0; i < GLYPH_SIDE; i++)
        for (int j = 0; j < GLYPH_SIDE; j++)
            self->glyph[i][j] = (glyph_particles_bitmap[i * 4 + j / 8] >> (j % 8)) & 1 ? 255 : 0;
    self->sprites = glow_sprites_new(nullptr);
    // A failure here does not fail init; render checks both pointers and returns before drawing.
    if (self->sprites)
        self->sprites->init(self->sprites, GLYPH_SIDE * GLYPH_SIDE, 32, glyph_particles_falloff, 255, 255, 255);
    return 1;
}

int glyph_particles_destroy(effect *e) {
    glyph_particles *self = static_cast<glyph_particles *>(e);
    if (self->sprites) {
        self->sprites->destroy(self->sprites);
        free(self->sprites);
        self->sprites = nullptr;
    }
    return 1;
}

void glyph_particles_resize(video_effect *e, int width, int height) {
    glyph_particles *self = static_cast<glyph_particles *>(e);
    self->width = width;
    self->height = height;
    // Whole pixels per cell: 640 x 480 gives 20 x 15, and a cell_size of 15 from the larger side.
    self->cell_width = width / GLYPH_SIDE;
    self->cell_height = height / GLYPH_SIDE;
    const int larger = self->cell_width > self->cell_height ? self->cell_width : self->cell_height;
    self->cell_size = static_cast<int>(0.75 * larger);
}

void glyph_particles_render(effect *e, void *pixels, double) {
    glyph_particles *self = static_cast<glyph_particles *>(e);
    glyph_particles_animation &state = glyph_particles_state;
    state.frame++;
    if (state.frame % 1000 == 0)
        glyph_particles_explode(&state);
    if (!self->sprites || !self->sprites->sprites)
        return;
    const double size = self->cell_size;
    for (int i = 0; i < GLYPH_SIDE; i++)
        for (int j = 0; j < GLYPH_SIDE; j++) {
            glow_sprite &s = self->sprites->sprites[i * GLYPH_SIDE + j];
            const int b = self->glyph[i][j];
            // For a random value in 0..32767, a lit cell at noise 0.9 gets about -89..140, while
            // an unlit one stays 0 until the sparkle is added.
            int level = static_cast<int>(b * ((1 - state.noise) + (crt_rand() - 16383) * state.noise / 32767));
            level = static_cast<int>(level + crt_rand() * state.sparkle / 32767);
            if (level < 0) {
                s.brightness = 0;
                s.radius = 0;
                continue;
            }
            if (level > 255)
                level = 255;
            // The offset reaches about half of size times scatter: with size 15 and scatter_x 8,
            // some 60 pixels either way.
            const int dx = static_cast<int>(size * state.scatter_x * (crt_rand() - 16383) / 32767);
            const int dy = static_cast<int>(size * state.scatter_y * (crt_rand() - 16383) / 32767);
            s.x = static_cast<float>(j * self->cell_width + dx);
            s.y = static_cast<float>(i * self->cell_height + dy);
            s.radius = static_cast<float>(size * level * 3 / 255);
            // Spreads the table's 32 cells over the radius, so the radius must be set first.
            s.step = 32 / s.radius;
            s.brightness = level / 255.0f;
        }
    // Over about 1000 frames scatter_x falls close to 0, scatter_y only from 0.8 to 0.72 and noise
    // to about 0.33; the sparkle drops below 1 after 67 frames.
    state.scatter_x *= 0.99;
    state.scatter_y -= 0.00008;
    state.noise *= 0.999;
    state.sparkle *= 0.92;
    if (pixels && self->width > 0 && self->height > 0)
        self->sprites->draw(self->sprites, static_cast<uint32_t *>(pixels), static_cast<unsigned>(self->width),
                            static_cast<unsigned>(self->height));
}
