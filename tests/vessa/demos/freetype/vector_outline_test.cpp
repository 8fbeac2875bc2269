/*
 * Checks how a vector outline is built, copied, reused and transformed on top of FreeType's
 * outline structure. Coordinates go in as floating-point pixels and are stored in 64ths, so the
 * expected values are mostly multiples of 64. Every outline is first given its function pointers,
 * then initialised, and finally ended with done; the fixture does this for the main one, while
 * extra ones are handled by their tests.
 */
#include "vessa/demos/freetype/vector_outline.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

struct outline_fixture : ::testing::Test {
    vector_outline o{};
    void SetUp() override {
        vector_outline_new(&o);
        o.init(&o);
    }
    void TearDown() override { o.done(&o); }
    FT_Vector point(int i) const { return o.outline.points[i]; }
};

TEST_F(outline_fixture, starts_empty_with_high_precision) {
    EXPECT_EQ(o.outline.n_points, 0);
    EXPECT_EQ(o.outline.n_contours, 0);
    EXPECT_EQ(o.outline.flags, 0x100);
}

TEST_F(outline_fixture, segments_append_tagged_points_and_close_contours) {
    o.move_to(&o, {1.5f, -2.0f})
        ->line_to(&o, {3, 0})
        ->conic_to(&o, {4, 1}, {5, 0})
        ->cubic_to(&o, {6, 1}, {7, 1}, {8, 0})
        ->move_to(&o, {10, 10})
        ->line_to(&o, {11, 10});
    ASSERT_EQ(o.outline.n_points, 9);
    // FreeType's tags: 1 is a point on the curve, 0 a conic control point and 2 a cubic control
    // point.
    const char tags[] = {1, 1, 0, 1, 2, 2, 1, 1, 1};
    for (int i = 0; i < 9; i++)
        EXPECT_EQ(o.outline.tags[i], tags[i]) << i;
    ASSERT_EQ(o.outline.n_contours, 2);
    // A contour is stored as the index of its last point: seven points end at 6, the next two at
    // 8.
    EXPECT_EQ(o.outline.contours[0], 6);
    EXPECT_EQ(o.outline.contours[1], 8);
    EXPECT_EQ(point(0).x, 96);  // 1.5 x 64
    EXPECT_EQ(point(0).y, -128);
    EXPECT_EQ(FT_Outline_Check(&o.outline), 0);
}

TEST_F(outline_fixture, copy_grows_but_never_shrinks_the_counts) {
    // The first round starts the contour and the other five extend it, giving six points at x = 0
    // to 5.
    for (int i = 0; i < 6; i++)
        (i ? o.line_to(&o, {float(i), 9}) : o.move_to(&o, {0, 9}));
    vector_outline four{};
    vector_outline_new(&four);
    four.init(&four);
    four.move_to(&four, {1, 1})->line_to(&four, {2, 1})->line_to(&four, {2, 2})->line_to(&four, {1, 2});
    o.copy(&o, &four);
    ASSERT_EQ(o.outline.n_points, 6);
    EXPECT_EQ(point(0).x, 64);
    EXPECT_EQ(point(3).y, 128);
    EXPECT_EQ(point(4).x, 4 * 64);  // the last two points are left as they were
    EXPECT_EQ(point(5).x, 5 * 64);
    // The contour's end comes from the copied shape, so points 4 and 5 now lie outside it.
    EXPECT_EQ(o.outline.contours[0], 3);

    vector_outline empty{};
    vector_outline_new(&empty);
    empty.init(&empty);
    empty.copy(&empty, &four);
    EXPECT_EQ(empty.outline.n_points, 4);
    EXPECT_EQ(empty.outline.n_contours, 1);
    for (int i = 0; i < 4; i++) {
        EXPECT_EQ(empty.outline.points[i].x, four.outline.points[i].x);
        EXPECT_EQ(empty.outline.points[i].y, four.outline.points[i].y);
    }
    four.done(&four);
    empty.done(&empty);
}

TEST_F(outline_fixture, init_keeps_the_storage_for_the_next_shape) {
    o.move_to(&o, {0, 0})->line_to(&o, {1, 0})->line_to(&o, {1, 1});
    FT_Vector *points = o.outline.points;
    for (int round = 0; round < 100; round++) {
        o.init(&o);
        o.move_to(&o, {0, 0})->line_to(&o, {2, 0})->line_to(&o, {2, 2});
    }
    // Holding on to the same array means that redrawing a shape every frame does not allocate
    // again.
    EXPECT_EQ(o.outline.points, points);
    EXPECT_EQ(o.outline.n_points, 3);
}

TEST_F(outline_fixture, transforms_use_sixteen_sixteen_matrices_and_pixel_offsets) {
    o.move_to(&o, {10, 0})->line_to(&o, {0, 4});
    o.scale(&o, {0.5f, 2.0f});
    // Matrix entries are in 65536ths, so 0.5 becomes 32768 and 2.0 becomes 131072.
    EXPECT_EQ(o.matrix.xx, 32768);
    EXPECT_EQ(o.matrix.yy, 131072);
    EXPECT_EQ(point(0).x, 5 * 64);
    EXPECT_EQ(point(1).y, 8 * 64);
    o.rotate(&o, M_PI / 2);
    // The matrix holds only the latest transform: the earlier factor 0.5 is gone from it because
    // the points were already changed in place.
    EXPECT_EQ(o.matrix.xx, static_cast<FT_Fixed>(std::cos(M_PI / 2) * 65536));
    EXPECT_EQ(o.matrix.xy, -65536);
    EXPECT_EQ(o.matrix.yx, 65536);
    // (5, 0) turns to (0, 5); (0, 8) to (-8, 0)
    EXPECT_NEAR(point(0).x, 0, 1);
    EXPECT_EQ(point(0).y, 5 * 64);
    EXPECT_EQ(point(1).x, -8 * 64);
    EXPECT_NEAR(point(1).y, 0, 1);
    FT_Pos x0 = point(0).x;
    o.translate(&o, {1.25f, -0.5f});
    // 1.25 pixels are 80 units and -0.5 are -32.
    EXPECT_EQ(point(0).x, x0 + 80);
    EXPECT_EQ(point(0).y, 5 * 64 - 32);
}

// Converting 1e30 or NAN directly to an integer type is undefined in C++. The resulting
// coordinates mean nothing, so only the point count is checked.
TEST_F(outline_fixture, enormous_factors_stay_defined) {
    o.move_to(&o, {1, 1})->line_to(&o, {2, 1})->line_to(&o, {1e30f, -1e30f});
    o.scale(&o, {1e30f, NAN});
    o.translate(&o, {INFINITY, -INFINITY});
    EXPECT_EQ(o.outline.n_points, 3);
}

} // namespace
