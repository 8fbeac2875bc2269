/*
 * Runs the particle picture on a 320 x 240 buffer and looks mostly at the sprites it prepares,
 * less at the pixels. The 32 x 32 picture is compared with a separately written copy, where each
 * set bit stands for a cell of level 255. Rendering advances a global state of scatter, noise and
 * sparkle that fades from frame to frame and is restored every thousandth frame. The fixture
 * resets that state and the random seed, so no test depends on the one before it.
 */
#include "vessa/demos/quill/glyph_particles.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "vessa/demos/quill/crt_rand.h"

namespace {

// The picture as rows of hexadecimal bytes in memory order, least significant bit first.
const char *const picture_rows[GLYPH_SIDE] = {
    "00000000", "00000000", "00000000", "00000000", "c0000000", "20010000", "20010000", "20f9ff0f",
    "20090008", "20090008", "20090008", "20090008", "20e9ff0b", "2039000e", "20010000", "20010000",
    "2039000e", "20e9ff0b", "20090008", "20090008", "20090008", "c0080008", "00f8ff0f", "c0000000",
    "20010000", "20010000", "c0000000", "00000000", "00000000", "00000000", "00000000", "00000000",
};

bool picture_bit(int row, int column) {
    // Two hex digits make one byte, and the column counts from its lowest bit. Row 4, column 6
    // reads "c0": 0xC0 >> 6 is 3, whose low bit is 1, so the cell is set.
    std::string byte(picture_rows[row] + 2 * (column / 8), 2);
    return (std::stoul(byte, nullptr, 16) >> (column % 8)) & 1;
}

struct glyph_fixture : ::testing::Test {
    static constexpr int width = 320, height = 240;
    glyph_particles *g = nullptr;
    std::vector<uint32_t> pixels = std::vector<uint32_t>(width * height, 0);
    void SetUp() override {
        crt_srand(1);
        // The state is global and outlives the object, so it is put back to frame 0 and the values
        // of a fresh explosion before each test.
        glyph_particles_state = {0, 8.0, 0.8, 0.9, 255.0};
        g = glyph_particles_new(nullptr);
        ASSERT_NE(g, nullptr);
        g->init(g);
        g->resize(g, width, height);
    }
    void TearDown() override {
        g->destroy(g);
        router_release(g);
        free(g);
    }
    // Sprites of empty cells that would be drawn.
    int empty_cells_drawn() const {
        int n = 0;
        // Sprites lie row by row in one array, so cell (i, j) is number i * GLYPH_SIDE + j; a
        // radius above 0 marks one that gets drawn.
        for (int i = 0; i < GLYPH_SIDE; i++)
            for (int j = 0; j < GLYPH_SIDE; j++)
                n += g->glyph[i][j] == 0 && g->sprites->sprites[i * GLYPH_SIDE + j].radius > 0;
        return n;
    }
};

TEST_F(glyph_fixture, the_picture_is_decoded_bit_by_bit_and_the_cells_sized) {
    int set = 0;
    for (int i = 0; i < GLYPH_SIDE; i++)
        for (int j = 0; j < GLYPH_SIDE; j++) {
            ASSERT_EQ(g->glyph[i][j], picture_bit(i, j) ? 255 : 0) << i << "," << j;
            set += picture_bit(i, j);
        }
    EXPECT_GT(set, 100);
    EXPECT_EQ(g->glyph[4][6], 255);  // the top of the "!"
    EXPECT_EQ(g->glyph[7][27], 255);  // the "=" box's right end
    // 320 / 32 = 10 and 240 / 32 = 7.5, cut to 7; the cell size is the smaller of the two.
    EXPECT_EQ(g->cell_width, 10);
    EXPECT_EQ(g->cell_height, 7);
    EXPECT_EQ(g->cell_size, 7);
    EXPECT_EQ(g->sprites->sprite_count, 1024u);
    EXPECT_EQ(g->sprites->ramp[255], 0xFEFEFEu);
}

TEST(glyph_particles_falloff, is_the_right_half_of_the_bell) {
    EXPECT_FLOAT_EQ(glyph_particles_falloff(0, 2048), 1.0f);
    // The curve is exp(-d * d / 524288), and 524288 is 2048 * 2048 / 8, so it has fallen to about
    // exp(-8) at the end and is exp(-2) halfway.
    EXPECT_NEAR(glyph_particles_falloff(2047, 2048), std::exp(-8.0), 1e-4);
    float previous = 2;
    for (unsigned d = 0; d < 2048; d += 64) {
        float v = glyph_particles_falloff(d, 2048);
        EXPECT_LT(v, previous) << d;
        previous = v;
    }
    EXPECT_NEAR(glyph_particles_falloff(1024, 2048), std::exp(-1024.0 * 1024 / 524288), 1e-4);
}

TEST_F(glyph_fixture, sparkle_lights_empty_cells_at_first_and_dies_down) {
    g->render(g, pixels.data(), 0);
    EXPECT_GT(empty_cells_drawn(), 100);
    // At the factor 0.92 per frame that the next test checks, a sparkle of 255 is down to about
    // 0.06 after 100 frames, too little to light an empty cell.
    for (int frame = 1; frame < 100; frame++)
        g->render(g, pixels.data(), 0);
    EXPECT_EQ(empty_cells_drawn(), 0);
    // the picture's cells remain, and a cell of level 0 has radius 0
    int picture_cells = 0;
    for (int k = 0; k < GLYPH_SIDE * GLYPH_SIDE; k++) {
        const glow_sprite &s = g->sprites->sprites[k];
        picture_cells += s.radius > 0;
        if (s.brightness == 0) {
            EXPECT_EQ(s.radius, 0);
        }
    }
    EXPECT_GT(picture_cells, 80);
    std::fill(pixels.begin(), pixels.end(), 0u);
    g->render(g, pixels.data(), 0);
    int lit = 0;
    for (uint32_t p : pixels)
        lit += p != 0;
    EXPECT_GT(lit, 500);
}

TEST_F(glyph_fixture, every_thousandth_frame_explodes_again_before_drawing) {
    // One frame short of 1000, with values so small that leftovers could not pass for a new
    // explosion. The checks below expect the starting values after a single fading step, so the
    // reset comes before the frame is drawn and faded.
    glyph_particles_state = {999, 0.5, 0.1, 0.01, 0.001};
    g->render(g, pixels.data(), 0);
    EXPECT_EQ(glyph_particles_state.frame, 1000);
    EXPECT_DOUBLE_EQ(glyph_particles_state.scatter_x, 8.0 * 0.99);
    // This value shrinks by a fixed amount, while the other three are multiplied by a factor.
    EXPECT_DOUBLE_EQ(glyph_particles_state.scatter_y, 0.8 - 0.00008);
    EXPECT_DOUBLE_EQ(glyph_particles_state.noise, 0.9 * 0.999);
    EXPECT_DOUBLE_EQ(glyph_particles_state.sparkle, 255.0 * 0.92);
    EXPECT_GT(empty_cells_drawn(), 100);
    g->render(g, pixels.data(), 0);
    EXPECT_DOUBLE_EQ(glyph_particles_state.scatter_x, 8.0 * 0.99 * 0.99);
}

} // namespace
