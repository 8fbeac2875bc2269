/*
 * Renders bursts of sparks into a small frame and checks their shape, fading, drift and storage.
 * The fixture prepares a fireworks object, clears the frame before each render_on_black call and
 * counts the pixels that are not black. A test calls burst first to create the sparks and then
 * renders at chosen times; some overwrite the spark fields or the burst time to fix a spark's age
 * and place. Two separate tests check the exponent and the fading of a colour without any object.
 */
#include "vessa/demos/quill/fireworks.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "vessa/demos/system/system_object.h"

namespace {

struct fireworks_fixture : ::testing::Test {
    static constexpr int width = 320, height = 240;
    fireworks *f = nullptr;
    std::vector<uint32_t> pixels = std::vector<uint32_t>(width * height, 0);
    void SetUp() override {
        // The show length is set before init; the limit on spark durations in the burst test
        // depends on this value.
        system_object_instantiate()->end_time = 380000;
        f = fireworks_new(nullptr);
        ASSERT_NE(f, nullptr);
        f->init(f);
        f->resize(f, width, height);
    }
    void TearDown() override {
        f->destroy(f);
        router_release(f);
        free(f);
    }
    std::vector<uint32_t> render_on_black(double t) {
        std::fill(pixels.begin(), pixels.end(), 0u);
        f->render(f, pixels.data(), t);
        // Returns a copy, so an earlier frame survives the next render and can be compared with
        // it.
        return pixels;
    }
    int lit() const {
        int n = 0;
        for (uint32_t p : pixels)
            n += p != 0;
        return n;
    }
};

TEST(fireworks_exponent, falls_from_2_2_to_0_45_at_80000_ms) {
    struct row {
        double t, exponent;
    } rows[] = {{0, 2.2}, {40000, 1.325}, {79999, 0.450021875}, {80000, 0.45}, {300000, 0.45}};
    // The slope is 1.75 over 80000 ms, so 40000 gives 2.2 - 0.875 = 1.325.
    for (const row &r : rows)
        EXPECT_NEAR(fireworks_exponent(r.t), r.exponent, 1e-12) << r.t;
}

TEST(fireworks_fade, takes_every_byte_towards_zero_and_stays_in_range) {
    struct row {
        uint32_t colour;
        int fade;
        uint32_t faded;
    } rows[] = {
        {0x3DFF8040u, 0, 0x3DFF8040u},   {0x3DFF8040u, 256, 0u},        {0xFFFFFFFFu, 128, 0x7F7F7F7Fu},
        {0x3DFF8040u, 300, 0u},          {0x3DFF8040u, -40, 0x3DFF8040u}, {0x3DFF8040u, -1000, 0x3DFF8040u},
    };
    // Half fade takes 255 * 128 / 256 down to 127, or 0x7F, in each byte, the top one included.
    // Values outside 0 to 256 act like the nearer end.
    for (const row &r : rows)
        EXPECT_EQ(fireworks_fade_colour(r.colour, r.fade), r.faded) << std::hex << r.colour << std::dec << " " << r.fade;
}

TEST_F(fireworks_fixture, nothing_is_drawn_before_the_first_burst) {
    render_on_black(0);
    render_on_black(5000);
    EXPECT_EQ(lit(), 0);
}

TEST_F(fireworks_fixture, a_burst_draws_sparks_that_keep_their_last_shape) {
    f->burst(f, 1000);
    EXPECT_EQ(f->burst_time, 1000);
    for (int i = 0; i < f->spark_count; i++) {
        const spark &s = f->sparks[i];
        ASSERT_EQ(s.colour >> 24, 0x3Du);
        ASSERT_GE(s.duration, 0);
        // For a burst at 1000 ms the limit is 400 + 2.1 = 402.1 ms, so the sparks are fully grown
        // at the ages of 1000 and 2000 ms rendered below.
        ASSERT_LE(s.duration, 400 + 1000 * 800 / 380000.0 + 1e-9);
        ASSERT_FLOAT_EQ(s.scale_x, s.scale_y);
    }
    render_on_black(1100);
    EXPECT_GT(lit(), 50);
    // every spark has grown past its duration: the frames only differ by nothing
    std::vector<uint32_t> late = render_on_black(2000);
    std::vector<uint32_t> later = render_on_black(3000);
    EXPECT_GT(lit(), 50);
    EXPECT_EQ(late, later);
}

TEST_F(fireworks_fixture, a_fade_of_256_draws_nothing) {
    f->burst(f, 1000);
    f->fade = 256;
    render_on_black(1200);
    EXPECT_EQ(lit(), 0);
    f->fade = 400;  // out of range: still invisible, never a negative fade
    render_on_black(1300);
    EXPECT_EQ(lit(), 0);
    // A negative fade acts as no fade, so the sparks show again.
    f->fade = -300;
    render_on_black(1300);
    EXPECT_GT(lit(), 0);
}

// g = age x (60000 - (t - 80000)) / (1500000 x duration) of the distance from the centre
// (160, 120), truncated: a spark at (200, 100) aged 1500 ms of 30 moves by g = 1 at 110000 ms.
TEST_F(fireworks_fixture, sparks_drift_from_the_centre_only_between_80000_and_140000_ms) {
    struct row {
        double t, age, duration;
        int x, y, pen_x, pen_y;
    } rows[] = {
        {80000, 1500, 30, 200, 100, 200, 100},   // not yet
        {80020, 1500, 30, 200, 100, 279, 60},    // g = 1.99933
        {110000, 1500, 30, 200, 100, 240, 80},   // g = 1
        {125000, 3000, 300, 205, 95, 209, 92},   // g = 0.1: 209.5 and 92.5
        {139000, 1500, 30, 200, 100, 201, 99},   // g = 1/30
        {140020, 1500, 30, 200, 100, 200, 100},  // over (g would be just below 0)
    };
    f->burst(f, 1000);
    // The renderer's pen keeps the position of the last spark drawn, so that spark is the one to
    // place and measure.
    spark &last = f->sparks[f->spark_count - 1];
    for (const row &r : rows) {
        f->centre_x = 160.0f;
        f->centre_y = 120.0f;
        // Sets the age through the burst time. At 110000 with age 1500, g = 1500 * 30000 /
        // (1500000 * 30) = 1, so x moves from 200 by 200 - 160 to 240, and y from 100 by 100 - 120
        // to 80.
        f->burst_time = r.t - r.age;
        last.duration = r.duration;
        last.x = r.x;
        last.y = r.y;
        render_on_black(r.t);
        EXPECT_EQ(f->renderer.pen_x, r.pen_x) << r.t;
        EXPECT_EQ(f->renderer.pen_y, r.pen_y) << r.t;
    }
}

TEST_F(fireworks_fixture, bursts_reuse_the_outline_storage_and_positions_may_be_negative) {
    f->burst(f, 500);
    render_on_black(600);
    // The pointers are taken after a first render; equal ones after 50 more bursts show that the
    // points were not moved to new storage.
    std::vector<FT_Vector *> storage;
    for (int i = 0; i < f->spark_count; i++)
        storage.push_back(f->sparks[i].outline.points);
    for (int round = 0; round < 50; round++) {
        f->burst(f, 700 + round);
        render_on_black(710 + round);
    }
    for (int i = 0; i < f->spark_count; i++)
        ASSERT_EQ(f->sparks[i].outline.points, storage[i]) << i;
    // sparks placed left of and above the picture draw only inside it: guard rows around the
    // frame stay untouched
    for (int i = 0; i < f->spark_count; i++) {
        f->sparks[i].x = -20 - i;
        f->sparks[i].y = -3 - 2 * i;
    }
    // The last burst was at 749, after the render time of 720 used below, so the burst time is set
    // back to give the sparks a positive age.
    f->burst_time = 0;
    std::vector<uint32_t> guarded(static_cast<size_t>(width) * (height + 8), 0x00ABCDEFu);
    // Four guard rows lie above the frame and four below; the loop at the end checks both from the
    // outside inwards.
    uint32_t *frame = guarded.data() + 4 * width;
    std::fill(frame, frame + width * height, 0u);
    f->render(f, frame, 720);
    for (int i = 0; i < 4 * width; i++) {
        ASSERT_EQ(guarded[i], 0x00ABCDEFu);
        ASSERT_EQ(guarded[guarded.size() - 1 - i], 0x00ABCDEFu);
    }
}

} // namespace
