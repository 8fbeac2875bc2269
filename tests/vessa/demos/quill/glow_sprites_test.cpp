/*
 * Checks the sprite renderer by drawing into a small black picture and comparing pixels with
 * values worked out from the renderer's own table and colour ramp. The ramp and the table are
 * first tested against their formulas, so the drawing tests can use them as a reference. A drawing
 * test fills sprite slots with position, brightness, radius and table step, then calls draw. Light
 * is added to what the picture already holds, so a test that draws more than once clears the
 * picture in between.
 */
#include "vessa/demos/quill/glow_sprites.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

// A falloff whose table values are easy to predict: 1 - d / length.
float linear_falloff(unsigned d, unsigned length) {
    // Both operands become float before the division; as unsigned numbers the quotient would be 0
    // for each d below length.
    return 1.0f - static_cast<float>(d) / static_cast<float>(length);
}

struct glow_fixture : ::testing::Test {
    glow_sprites g{};
    static constexpr unsigned width = 64, height = 48;
    std::vector<uint32_t> pixels = std::vector<uint32_t>(width * height, 0);
    void SetUp() override {
        // glow_sprites_new has to come first, because init is called through a pointer in the
        // record, which starts out zeroed.
        glow_sprites_new(&g);
        g.init(&g, 4, 32, linear_falloff, 255, 255, 255);
    }
    void TearDown() override { g.destroy(&g); }
    uint32_t at(int x, int y) const { return pixels[y * width + x]; }
    int lit_pixels() const {
        int n = 0;
        for (uint32_t p : pixels)
            n += p != 0;
        return n;
    }
    // The colour the renderer adds for a table value at a brightness.
    uint32_t colour_for(int table_value, float brightness) const {
        long level = std::lrint(static_cast<float>(table_value) * brightness);
        if (level <= 0)
            return 0;
        // A level of 255 or more bypasses the ramp, whose last entry is only 0xFEFEFE. Example:
        // table value 135 at brightness 0.5 is 67.5, which lrint rounds to the even 68, so the
        // result is ramp[68] = 0x434343.
        return level >= 255 ? 0xFFFFFFu : g.ramp[level];
    }
};

TEST_F(glow_fixture, ramp_is_each_step_times_the_index_in_eight_eight_fixed_point) {
    EXPECT_EQ(g.ramp[0], 0u);
    EXPECT_EQ(g.ramp[1], 0u);
    EXPECT_EQ(g.ramp[2], 0x010101u);
    EXPECT_EQ(g.ramp[255], 0xFEFEFEu);
    glow_sprites warm{};
    glow_sprites_new(&warm);
    warm.init(&warm, 1, 4, linear_falloff, 226, 212, 195);
    // Unequal channels show that each one has its own step. For i = 100: 22600 >> 8 = 88, 21200 >>
    // 8 = 82 and 19500 >> 8 = 76, giving 0x58524C.
    for (unsigned i : {1u, 100u, 200u, 255u})
        EXPECT_EQ(warm.ramp[i], (i * 226 >> 8) << 16 | (i * 212 >> 8) << 8 | (i * 195 >> 8)) << i;
    warm.destroy(&warm);
}

TEST_F(glow_fixture, table_holds_the_curve_at_the_squared_distance) {
    // The largest squared distance in the table is 31 * 31 * 2 = 1922, so a curve of 2048 entries
    // covers each cell.
    ASSERT_EQ(g.curve_length, 2u * 32 * 32);
    for (unsigned j : {0u, 3u, 31u})
        for (unsigned k : {0u, 7u, 31u})
            EXPECT_EQ(g.table[j][k], static_cast<int>(linear_falloff(j * j + k * k, 2048) * 255.0)) << j << "," << k;
}

TEST(glow_add, saturates_each_channel_and_clears_the_top_byte) {
    struct row {
        uint32_t pixel, colour, sum;
    } rows[] = {
        {0xF0F0F0u, 0x202020u, 0xFFFFFFu},
        {0xFF000000u, 0x010203u, 0x010203u},
        {0x10FF10u, 0x100110u, 0x20FF20u},
        {0xFF00FFu, 0x010001u, 0xFF00FFu},
        {0x00FF00u, 0x000100u, 0x00FF00u},
        {0x7F7F7Fu, 0x808080u, 0xFFFFFFu},
        {0x123456u, 0u, 0x123456u},
    };
    // The third row is the telling one for carries: green overflows from 0xFF + 0x01 and must stay
    // 0xFF without raising red, which is 0x10 + 0x10 = 0x20.
    for (const row &r : rows)
        EXPECT_EQ(glow_add_saturated(r.pixel, r.colour), r.sum) << std::hex << r.pixel << " + " << r.colour;
}

TEST_F(glow_fixture, radius_one_draws_the_centre_with_the_first_row_at_the_last_column) {
    // step is infinite for radius 1; the zero offset must not turn it into NaN.
    g.sprites[0] = {20.0f, 20.0f, 0.5f, 1.0f, INFINITY};
    g.draw(&g, pixels.data(), width, height);
    EXPECT_EQ(lit_pixels(), 1);
    EXPECT_EQ(at(20, 20), colour_for(g.table[0][31], 0.5f));
    EXPECT_NE(at(20, 20), 0u);
}

TEST_F(glow_fixture, a_sprite_covers_a_mirrored_square_of_twice_the_radius_less_one) {
    // With radius 3 the step is 15.5, so offsets 0, 1 and 2 land on table positions 0, 15.5 and
    // 31. The square is 2 * 3 - 1 = 5 pixels wide, hence 25 lit pixels.
    const float radius = 3.0f, step = 31.0f / (radius - 1);
    g.sprites[0] = {30.0f, 20.0f, 1.0f, radius, step};
    g.draw(&g, pixels.data(), width, height);
    EXPECT_EQ(lit_pixels(), 25);
    EXPECT_EQ(at(30, 20), colour_for(g.table[0][0], 1.0f));        // centre: table corner 0, 0
    EXPECT_EQ(at(32, 22), colour_for(g.table[31][31], 1.0f));      // edge: the far corner
    for (int d = 1; d <= 2; d++) {
        EXPECT_EQ(at(30 + d, 20), at(30 - d, 20));
        EXPECT_EQ(at(30, 20 + d), at(30, 20 - d));
        EXPECT_EQ(at(30 + d, 20 + d), at(30 - d, 20 - d));
    }
    EXPECT_EQ(at(33, 20), 0u);
    EXPECT_EQ(at(30, 23), 0u);
}

TEST_F(glow_fixture, sprites_touching_the_border_are_skipped_not_clipped) {
    struct row {
        float x, y, radius;
        bool drawn;
    } rows[] = {
        {5.0f, 20.0f, 5.0f, false},   {5.1f, 20.0f, 5.0f, true},    {59.0f, 20.0f, 5.0f, false},
        {58.9f, 20.0f, 5.0f, true},   {20.0f, 2.0f, 3.0f, false},   {20.0f, 45.0f, 3.0f, false},
        {-4.0f, 20.0f, 3.0f, false},  {20.0f, 20.0f, 0.0f, false},  {NAN, 20.0f, 3.0f, false},
        {20.0f, 20.0f, NAN, false},   {20.0f, 20.0f, INFINITY, false},
    };
    // The limits are strict: 5 - 5 = 0 is already out while 5.1 - 5 is in, and 59 + 5 = 64 equals
    // the width and is out. NaN makes each ordered comparison false, so those rows fail if the
    // renderer tests for "outside" instead of "inside".
    for (const row &r : rows) {
        std::fill(pixels.begin(), pixels.end(), 0u);
        g.sprites[0] = {r.x, r.y, 1.0f, r.radius, 31.0f / (r.radius - 1)};
        g.draw(&g, pixels.data(), width, height);
        EXPECT_EQ(lit_pixels() > 0, r.drawn) << r.x << "," << r.y << " radius " << r.radius;
    }
}

TEST_F(glow_fixture, a_level_of_255_adds_white_and_levels_of_zero_add_nothing) {
    // Table corner 0, 0 is 255 for the linear falloff: brightness 1 gives exactly 255.
    ASSERT_EQ(g.table[0][0], 255);
    g.sprites[0] = {20.0f, 20.0f, 1.0f, 1.0f, 1.0f};
    g.sprites[1] = {40.0f, 20.0f, 0.0f, 3.0f, 1.0f};
    g.draw(&g, pixels.data(), width, height);
    // radius 1 reads table[0][31]: 1 - 961/2048 of 255 is 135.
    EXPECT_EQ(at(20, 20), g.ramp[g.table[0][31]]);
    EXPECT_EQ(lit_pixels(), 1);
    std::fill(pixels.begin(), pixels.end(), 0u);
    // Radius 2 with step 31 puts the centre on table position 0 and the edge on 31, so the centre
    // now reaches level 255, which radius 1 could not.
    g.sprites[0] = {20.0f, 20.0f, 1.0f, 2.0f, 31.0f};
    g.sprites[1].radius = 0;
    g.draw(&g, pixels.data(), width, height);
    EXPECT_EQ(at(20, 20), 0xFFFFFFu);  // centre: table[0][0] x 1 = 255
}

TEST_F(glow_fixture, steps_reaching_past_the_table_stay_inside_it) {
    // The owners pass step = 32 / radius, which maps the centre before the table's start.
    for (float radius : {1.4f, 2.0f, 7.0f, 19.5f}) {
        std::fill(pixels.begin(), pixels.end(), 0u);
        g.sprites[0] = {32.0f, 24.0f, 3.0f, radius, 32.0f / radius};
        g.draw(&g, pixels.data(), width, height);
        // The radius is rounded before it sets the size: 19.5 becomes 20, so 39 * 39 = 1521 pixels
        // light up, and 24 + 20 = 44 still fits the height of 48. Brightness 3 keeps the faint
        // corners above level 0.
        long r = std::lrint(radius);
        EXPECT_EQ(lit_pixels(), (2 * r - 1) * (2 * r - 1)) << radius;
    }
}

} // namespace
