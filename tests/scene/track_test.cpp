/*
 * Checks how tracks turn a time into a blended sample, and how the camera code builds its
 * projection and culls spheres. Track() makes position tracks whose sample k sits at x = k, so the
 * x read back is the fractional sample index itself. The two track kinds loop differently:
 * PosRotTrack jumps from its last sample to its first, while FloatTrack blends between them.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "scene/camera.h"
#include "scene/track.h"

namespace {

PosRotTrack* Track(unsigned n, float rate)
{
    // The array is handed to the track and not freed here; the caller deletes only the track.
    PosRot* s = new PosRot[n];
    for (unsigned k = 0; k < n; k++)
        s[k] = {{static_cast<float>(k), 0, 0}, {1, 0, 0, 0}};
    PosRotTrack* t = new PosRotTrack;
    t->SetSamples(s, n, rate);
    return t;
}

} // namespace

TEST(PosRotTrackSample, LoopsOverCountMinusOneIntervals)
{
    struct Case {
        unsigned n;
        float rate, time, x;
    };
    const Case cases[] = {
        {31, 30.0f, 1.0f, 0.0f},            // f = 30: back at sample 0
        {31, 30.0f, 0.5f, 15.0f},
        {11, 1.0f, -0.5f, 5.5f},            // floor -1 wraps to 4294967295 mod 10 = 5
        {1, 30.0f, 7.3f, 0.0f},             // one sample: constant
        {2, 1.0f, 0.25f, 0.25f},
    };
    for (const Case& c : cases) {
        PosRotTrack* t = Track(c.n, c.rate);
        // No case expects a negative x, so a position left unwritten fails the check.
        Vector3 p = {-1, -1, -1};
        t->Sample(c.time, 0.0f, &p, nullptr);
        EXPECT_NEAR(p.x, c.x, 1e-4f) << c.n << " " << c.time;
        delete t;
    }
    PosRotTrack* t = Track(31, 30.0f);
    Vector3 p;
    // 0.999 * 30 = 29.97: just before the loop point the value still nears sample 30 and does not
    // blend back towards 0.
    t->Sample(0.999f, 0.0f, &p, nullptr);
    EXPECT_NEAR(p.x, 29.97f, 1e-2f);
    // Only the asked output is written.
    Quaternion q = {5, 5, 5, 5};
    t->Sample(0.5f, 0.0f, &p, nullptr);
    EXPECT_EQ(q.w, 5.0f);
    Vector3 untouched = {9, 9, 9};
    t->Sample(0.5f, 0.0f, nullptr, &q);
    EXPECT_EQ(untouched.x, 9.0f);
    EXPECT_FLOAT_EQ(q.w, 1.0f);
    delete t;
}

TEST(FloatTrackSample, LastIntervalBlendsIntoTheFirstSample)
{
    FloatTrack t;
    t.SetSamples(new float[3]{10.0f, 20.0f, 40.0f}, 3, 1);
    float v = 0;
    // Three samples make three intervals here: 2.5 is halfway from 40 back to 10, which gives 25.
    t.Sample(2.5f, 0.0f, &v);
    EXPECT_FLOAT_EQ(v, 25.0f);
    t.Sample(0.5f, 0.0f, &v);
    EXPECT_FLOAT_EQ(v, 15.0f);
    FloatTrack one;
    one.SetSamples(new float[1]{7.0f}, 1, 30);
    one.Sample(123.4f, 0.0f, &v);
    EXPECT_FLOAT_EQ(v, 7.0f);
}

TEST(Animatable, ATrackWithoutSamplesIsNoTrack)
{
    PosRotTrack empty;
    Animatable a;
    a.SetTrack(&empty);
    EXPECT_EQ(a.track, nullptr);
    PosRotTrack* one = Track(1, 30.0f);
    a.SetTrack(one);
    EXPECT_EQ(a.track, one);
    delete one;
}

TEST(Projection, NinetyDegreesAndDegenerateValuesStayFinite)
{
    Matrix4 p;
    BuildProjection(p, 90.0f, 0.75f, 1.0f);
    EXPECT_NEAR(p._11, 1.0f, 1e-6f);
    EXPECT_NEAR(p._22, 1.3333334f, 1e-6f);
    EXPECT_FLOAT_EQ(p._34, 1.0f);
    EXPECT_FLOAT_EQ(p._43, -1.0f * p._33);
    // Angles of 0 and 180 degrees and a zero aspect drive the tangent or a division to its limit;
    // NaN fails every ordered comparison, so it needs its own case.
    const float cases[][3] = {{0.0f, 0.75f, 1.0f}, {180.0f, 0.75f, 1.0f}, {60.0f, 0.0f, 1.0f}, {60.0f, 0.75f, 1000000.0f},
        {-5.0f, 0.75f, 2000000.0f}, {NAN, NAN, NAN}};
    for (const auto& c : cases) {
        BuildProjection(p, c[0], c[1], c[2]);
        for (int i = 0; i < 16; i++)
            EXPECT_TRUE(std::isfinite(p.Data()[i])) << c[0] << " " << c[1] << " " << c[2] << " entry " << i;
    }
}

TEST(ViewFrustum, SphereTestIsStrictAndMasksTouchedPlanes)
{
    View view;
    EXPECT_FLOAT_EQ(view.w, 1.0f);
    EXPECT_FLOAT_EQ(view.h, 0.75f);
    view.InitCamera({0, 0, 0}, {1, 0, 0, 0}, 90.0f, 0.75f, 1.0f, 1000.0f);
    view.UpdateAxes();
    view.UpdateFrustum();
    // 0 means wholly inside with no plane touched, -1 wholly outside; other results have a bit set
    // for each touched plane.
    EXPECT_EQ(view.SphereInFrustum({0, 0, 10}, 1.0f), 0);
    EXPECT_EQ(view.SphereInFrustum({0, 0, -10}, 1.0f), -1);
    // The near plane (index 4) lies at z = 1: a sphere reaching exactly to it touches it.
    int mask = view.SphereInFrustum({0, 0, 0}, 1.0f);
    // This must come first: -1 has all bits set and would pass the bit test below.
    ASSERT_NE(mask, -1);
    EXPECT_TRUE(mask & (1 << 4));
    EXPECT_FLOAT_EQ(view.forward.z, 1.0f);
    EXPECT_FLOAT_EQ(view.right.x, 1.0f);
}
