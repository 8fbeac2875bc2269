// Scene objects without a device: sphere radii per frequency band, the morphing
// forms, particle counts and fades, the tunnel rings, the spike tube's size and
// the distorted ball's radius.
#include <cmath>
#include <vector>

#include <gtest/gtest.h>

#include "engine/math/fast_sin.h"
#include "engine/render/render_item.h"
#include "scene/bola_sync.h"
#include "scene/distort_ball.h"
#include "scene/particle_system.h"
#include "scene/spherical.h"
#include "scene/spike_tube.h"
#include "scene/trauma.h"

namespace {

float Length(const Vector3& v)
{
    return std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
}

TEST(BolaSyncShapeTest, RadiusPerBandFromAnInjectedSpectrum)
{
    BolaSyncShape::ClearHistory();
    std::vector<float> spectrum(1024, 0.0f);
    for (int i = 0; i < BolaSyncShape::kBands; i++)
        spectrum[i] = static_cast<float>(i) / 38.0f;
    BolaSyncShape::Update(spectrum.data());
    EXPECT_EQ(BolaSyncShape::NextRow(), 1);
    const Vector3* p = BolaSyncShape::Positions();
    // Rings 0 and 76 show the newest row, mirrored around column 38; the
    // other rings still hold silence (radius 16).
    for (int ring : {0, 76})
        for (int c = 0; c < BolaSyncShape::kColumns; c++) {
            float band = static_cast<float>(std::abs(c - 38)) / 38.0f;
            EXPECT_NEAR(Length(p[77 * ring + c]), 20.0f * (0.8f + 1.5f * band), 1e-3f) << ring << " " << c;
        }
    for (int ring : {1, 38, 75})
        EXPECT_NEAR(Length(p[77 * ring + 10]), 16.0f, 1e-3f);
    // The next spectrum pushes the first one back to ring 75.
    std::vector<float> loud(1024, 1.0f);
    BolaSyncShape::Update(loud.data());
    p = BolaSyncShape::Positions();
    EXPECT_NEAR(Length(p[77 * 0 + 5]), 46.0f, 1e-3f);
    EXPECT_NEAR(Length(p[77 * 75 + 38]), 16.0f, 1e-3f);
    EXPECT_NEAR(Length(p[77 * 75 + 0]), 46.0f, 1e-3f);
    // Normals point toward the centre.
    const Vector3* n = BolaSyncShape::Normals();
    const Vector3& q = p[77 * 38 + 20];
    EXPECT_LT(n[77 * 38 + 20].x * q.x + n[77 * 38 + 20].y * q.y + n[77 * 38 + 20].z * q.z, 0.0f);
}

TEST(BolaSyncShapeTest, WithoutASpectrumTheBaseSphereStays)
{
    BolaSyncShape::ClearHistory();
    std::vector<float> loud(1024, 1.0f);
    BolaSyncShape::Update(loud.data());
    BolaSyncShape::Update(nullptr);
    EXPECT_EQ(BolaSyncShape::NextRow(), 1);
    const Vector3* p = BolaSyncShape::Positions();
    for (int v = 0; v < BolaSyncShape::kVertices; v += 97)
        EXPECT_NEAR(Length(p[v]), 20.0f, 1e-3f);
    // Column 76 repeats column 0 but no triangle uses it.
    const Vector3* base = BolaSyncShape::BasePositions();
    EXPECT_NEAR(base[77 * 30 + 76].y, base[77 * 30].y, 1e-3f);
    const uint16_t* indices = BolaSyncShape::Indices();
    for (int i = 0; i < 3 * BolaSyncShape::kTriangles; i++)
        ASSERT_NE(indices[i] % 77, 76);
    // A band that is not finite is silence.
    std::vector<float> bad(1024, NAN);
    BolaSyncShape::Update(bad.data());
    EXPECT_NEAR(Length(BolaSyncShape::Positions()[10]), 16.0f, 1e-3f);
}

TEST(SphericalShapesTest, EveryFormReachesThirty)
{
    for (int s = 0; s < SphericalShapes::kShapes; s++) {
        const Vector3* g = SphericalShapes::Grid(s);
        float largest = 0.0f;
        for (int n = 0; n < SphericalShapes::kVertices; n++)
            largest = std::max(largest, Length(g[n]));
        EXPECT_NEAR(largest, 30.0f, 1e-3f) << s;
    }
}

TEST(SphericalShapesTest, MorphTimeline)
{
    struct Case {
        float t;
        int current, next;
        float weight;
    } cases[] = {
        {0.0f, 0, 1, 0.0f}, {0.9f, 0, 1, 0.0f}, {1.5f, 0, 1, 0.70710677f}, {2.0f, 1, 2, 0.0f},
        {13.5f, 6, 0, 0.70710677f}, {14.2f, 0, 1, 0.0f}, {-4.0f, 0, 1, 0.0f}, {NAN, 0, 1, 0.0f},
    };
    for (const Case& c : cases) {
        int current = -1, next = -1;
        float w = SphericalShapes::BlendWeight(c.t, &current, &next);
        EXPECT_EQ(current, c.current) << c.t;
        EXPECT_EQ(next, c.next) << c.t;
        EXPECT_NEAR(w, c.weight, 1e-5f) << c.t;
    }
    SphericalShapes::Morph(1.5f);
    const Vector3* p = SphericalShapes::Positions();
    const Vector3* a = SphericalShapes::Grid(0);
    const Vector3* b = SphericalShapes::Grid(1);
    EXPECT_NEAR(p[1234].x, a[1234].x + 0.70710677f * (b[1234].x - a[1234].x), 1e-3f);
}

// Shapes 2 and 5 raise to the power 0, which adds exactly 1, whatever the base. Shape 2 at
// u = 1/8, v = 1/6: sin(pi)^6 + cos(2pi/3)^0 + sin(pi/2)^4 + cos(0)^1 = 0 + 1 + 1 + 1 = 3; shape 5
// at u = 1/12, v = 0.3: sin(3pi/2)^0 + cos(3pi/2)^1 + sin(pi/2)^3 + cos(pi/2)^1 = 1 + 0 + 1 + 0 = 2.
// The point is r (sin(theta) cos(phi), cos(theta), sin(theta) sin(phi)).
TEST(SphericalShapesTest, ZeroExponentAddsOne)
{
    struct Case {
        int shape;
        float u, v;
        Vector3 point;
    } cases[] = {
        {2, 0.125f, 1.0f / 6, {1.0606602f, 2.5980762f, 1.0606602f}},
        {5, 1.0f / 12, 0.3f, {1.4012585f, 1.1755705f, 0.809017f}},
    };
    for (const Case& c : cases) {
        Vector3 p;
        SphericalShapes::Shape(c.shape).Point(c.u, c.v, &p);
        EXPECT_NEAR(p.x, c.point.x, 1e-5f) << c.shape;
        EXPECT_NEAR(p.y, c.point.y, 1e-5f) << c.shape;
        EXPECT_NEAR(p.z, c.point.z, 1e-5f) << c.shape;
    }
}

struct Pose {
    Vector3 position;
};

void FixedPose(float, Vector3* position, Quaternion* rotation, void* context)
{
    *position = static_cast<Pose*>(context)->position;
    *rotation = kIdentityQuaternion;
}

// A frame's cleanup: drawing walks the list and frees the dead.
int Sweep(ParticleEmitter& e, float t, std::vector<Vertex>* quads = nullptr)
{
    std::vector<Vertex> out(4 * 1000);
    int cursor = e.Head(), total = 0;
    while (cursor != -1) {
        int n = e.BuildQuads(out.data(), 1000, &cursor, Vector3{0.5f, 0, 0}, Vector3{0, 0.5f, 0}, t);
        if (quads)
            quads->insert(quads->end(), out.begin(), out.begin() + 4 * n);
        total += n;
    }
    return total;
}

TEST(ParticleEmitterTest, LiveCountIsRateTimesLife)
{
    struct Case {
        const char* params;
        int live;
    } cases[] = {
        {"1 3 50 0 10 0 0 0 0 10", 150},
        {"1 2 100 0 10 0 0 0 0", 200},
        {"1 0.5 10 0 10 0 0 0 0 1", 5},
    };
    for (const Case& c : cases) {
        ParticleEmitter e;
        ASSERT_TRUE(e.SetParams(c.params));
        Pose pose = {{1, 2, 3}};
        for (int frame = 1; frame <= 600; frame++) {
            float t = 10.0f + static_cast<float>(frame) / 60.0f;
            e.Emit(t, t, FixedPose, &pose);
            Sweep(e, t);
        }
        EXPECT_NEAR(e.LiveCount(), c.live, 1) << c.params;
    }
}

TEST(ParticleEmitterTest, GuardedRates)
{
    Pose pose = {{0, 0, 0}};
    // Negative, NaN and zero rates emit nothing more after the first; a huge rate
    // is held to the interval floor and the live cap.
    for (const char* params : {"1 3 -5 0 0 0 0 0 0 0", "1 3 nan 0 0 0 0 0 0 0", "1 3 0 0 0 0 0 0 0 0"}) {
        ParticleEmitter e;
        ASSERT_TRUE(e.SetParams(params));
        EXPECT_EQ(e.emissionInterval, ParticleEmitter::kNoEmission) << params;
        e.Emit(1.0f, 1.0f, FixedPose, &pose);
        e.Emit(2.0f, 2.0f, FixedPose, &pose);
        EXPECT_LE(e.LiveCount(), 1) << params;
    }
    ParticleEmitter huge;
    ASSERT_TRUE(huge.SetParams("1 1000 1e30 0 0 0 0 0 0 0"));
    EXPECT_EQ(huge.emissionInterval, ParticleEmitter::kMinInterval);
    huge.Emit(5000.0f, 5000.0f, FixedPose, &pose);
    EXPECT_EQ(huge.LiveCount(), ParticleEmitter::kMaxLive);
    // A jump far ahead creates only the particles still alive.
    ParticleEmitter e;
    e.Emit(100000.0f, 100000.0f, FixedPose, &pose);
    EXPECT_NEAR(e.LiveCount(), 150, 1);
    EXPECT_GE(e.emissionClock, 100000.0f);
    // Fewer than nine numbers change nothing.
    EXPECT_FALSE(e.SetParams("1 2 3"));
    EXPECT_EQ(e.lifetime, 3.0f);
    EXPECT_TRUE(e.SetParams("2 4 10 0 0 0 0 0 0"));
    EXPECT_EQ(e.birthArea, 0.0f);
}

TEST(ParticleEmitterTest, FadeAndPath)
{
    EXPECT_EQ(ParticleEmitter::FadeColour(0.8f * 3.0f, 3.0f), 0xFFFFFFFFu);
    uint32_t half = ParticleEmitter::FadeColour(0.9f * 3.0f, 3.0f) & 0xFF;
    EXPECT_TRUE(half == 127 || half == 128) << half;
    EXPECT_EQ(ParticleEmitter::FadeColour(0.9f * 3.0f, 3.0f) >> 24, half);
    EXPECT_EQ(ParticleEmitter::FadeColour(3.0f, 3.0f), 0u);
    // Nine numbers: born exactly at the emitter, then start + v a + acc a^2.
    ParticleEmitter e;
    ASSERT_TRUE(e.SetParams("1 3 1 0 0 2 0.5 -1 0"));
    Pose pose = {{4, 5, 6}};
    e.Emit(0.5f, 0.5f, FixedPose, &pose);
    ASSERT_EQ(e.LiveCount(), 1);
    std::vector<Vertex> q;
    ASSERT_EQ(Sweep(e, 1.5f, &q), 1);
    float a = 1.5f;
    float cx = 0.5f * (q[0].x + q[2].x), cy = 0.5f * (q[0].y + q[2].y), cz = 0.5f * (q[0].z + q[2].z);
    EXPECT_NEAR(cx, 4 + 0.5f * a * a, 1e-4f);
    EXPECT_NEAR(cy, 5 + 2 * a - a * a, 1e-4f);
    EXPECT_NEAR(cz, 6, 1e-4f);
    // At its death it is removed.
    EXPECT_EQ(Sweep(e, 3.0f), 0);
    EXPECT_EQ(e.LiveCount(), 0);
}

class TraumaTunnelTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { FastSin::Init(); }
};

TEST_F(TraumaTunnelTest, RingsFollowTheHeightMapAndTheWave)
{
    std::vector<uint32_t> map(32 * 64, 0xFF000000u);
    map[5] = 0xFF0000FFu; // ring 0, vertex 5
    TraumaTunnel::BuildRings(0.0f, map.data(), 32, 64);
    const TraumaTunnel::TunnelVertex* v = TraumaTunnel::Vertices();
    for (int i : {0, 20, 63}) {
        float cx = 4.0f * FastSin::Sin(0.075f * i), cz = 3.0f * FastSin::Cos(0.075f * i);
        for (int j : {3, 5}) {
            const auto& p = v[48 * i + j];
            float radius = std::hypot(p.x - cx, p.z - cz);
            EXPECT_NEAR(radius, i == 0 && j == 5 ? 12.55f : 10.0f, 0.02f) << i << " " << j;
            EXPECT_NEAR(p.y, -22.4f + 0.7f * i, 1e-3f);
        }
        // The last vertex closes the ring; only u differs.
        EXPECT_EQ(v[48 * i + 47].x, v[48 * i].x);
        EXPECT_EQ(v[48 * i + 47].z, v[48 * i].z);
        EXPECT_NEAR(v[48 * i].u, 0.0f, 1e-6f);
        EXPECT_NEAR(v[48 * i + 47].u, 4.0f, 1e-5f);
    }
    // Half a second later the wave has moved back by 1.5 in f.
    TraumaTunnel::BuildRings(0.5f, map.data(), 32, 64);
    float cx = 4.0f * FastSin::Sin(0.075f * 10 - 1.5f);
    const auto& p = v[48 * 10 + 12];
    const auto& q = v[48 * 10 + 36];
    EXPECT_NEAR(0.5f * (p.x + q.x), cx, 0.2f);
}

TEST_F(TraumaTunnelTest, SmallHeightMapsAreReadInBounds)
{
    std::vector<uint32_t> one = {0xFF0000FFu};
    TraumaTunnel::BuildRings(0.0f, one.data(), 1, 1);
    const TraumaTunnel::TunnelVertex* v = TraumaTunnel::Vertices();
    float cx = 4.0f * FastSin::Sin(0.075f * 63), cz = 3.0f * FastSin::Cos(0.075f * 63);
    EXPECT_NEAR(std::hypot(v[48 * 63 + 30].x - cx, v[48 * 63 + 30].z - cz), 12.55f, 0.02f);
    TraumaTunnel::Light(0.0f, Vector3{0, 0, -40}, Vector3{0, 0, 1}, Vector3{1, 0, 0}, Vector3{0, 1, 0});
    for (int i = 0; i < TraumaTunnel::kVertices; i++)
        ASSERT_EQ(v[i].diffuse >> 24, 0xFFu);
    EXPECT_EQ(v[47].diffuse, v[0].diffuse);
    EXPECT_EQ(v[47].specular, v[0].specular);
}

TEST(SpikeTubeTest, VertexAndIndexCounts)
{
    SpikeTubeGeometry tube;
    ASSERT_EQ(tube.Init(), 0);
    EXPECT_EQ(tube.geometry.vertexCount, 11 * 408 + 16);
    EXPECT_EQ(tube.geometry.indexCount, 11 * 8 * 96 * 3);
    for (int i = 0; i < tube.geometry.indexCount; i++)
        ASSERT_LT(tube.geometry.indices[i], tube.geometry.vertexCount);
}

struct Window {
    float from, to;
};

bool InWindow(const Vector3& c, float radius, void* context)
{
    const Window* w = static_cast<const Window*>(context);
    return c.x + radius >= w->from && c.x - radius <= w->to;
}

TEST(SpikeTubeTest, VisibleStretch)
{
    SpikeTubeGeometry tube;
    ASSERT_EQ(tube.Init(), 0);
    // Seen from x = 100 between 40 and 140: the walk back ends at the first
    // sphere out of sight, the stretch where they stop being visible.
    Window w = {40.0f, 140.0f};
    tube.Update(100.0f, InWindow, &w, 0.0f);
    EXPECT_EQ(tube.firstX, 16.0f);
    EXPECT_EQ(tube.sliceCount, 19);
    EXPECT_EQ(tube.geometry.vertexCount, 19 * 408 + 16);
    EXPECT_EQ(tube.geometry.indexCount, 19 * 8 * 96 * 3);
    // Nothing visible: 30 slices ending near the camera.
    Window none = {1e9f, 1e9f};
    tube.Update(-20.0f, InWindow, &none, 0.0f);
    EXPECT_EQ(tube.sliceCount, 30);
    EXPECT_EQ(tube.firstX, -16.0f - 240.0f);
    // Everything visible: the forward walk never ends either.
    Window all = {-1e9f, 1e9f};
    tube.Update(50.0f, InWindow, &all, 0.0f);
    EXPECT_EQ(tube.sliceCount, 30);
    for (int i = 0; i < tube.geometry.indexCount; i++)
        ASSERT_LT(tube.geometry.indices[i], tube.geometry.vertexCount);
}

TEST(SpikeTubeTest, SpikesEndInAPointAndStartOnTheSurface)
{
    SpikeTubeGeometry tube;
    ASSERT_EQ(tube.Init(), 0);
    struct V {
        float x, y, z, nx, ny, nz;
    };
    const V* v = reinterpret_cast<const V*>(tube.geometry.vertices);
    // Slice 0, sector 0: middle vertex at 16, spike rings from 17.
    int tip = 16 + 1 + 8 * 5;
    for (int k = 1; k < 8; k++) {
        EXPECT_NEAR(v[tip + k].x, v[tip].x, 1e-4f);
        EXPECT_NEAR(v[tip + k].y, v[tip].y, 1e-4f);
    }
    for (int i = 0; i < tube.geometry.vertexCount; i++) {
        Vector3 n = {v[i].nx, v[i].ny, v[i].nz};
        ASSERT_TRUE(std::isfinite(n.x) && std::isfinite(n.y) && std::isfinite(n.z));
    }
    // Odd slices turn their spikes by half a sector.
    const V& even = v[16];
    const V& odd = v[408 + 16];
    EXPECT_NEAR(std::atan2(odd.z, odd.y) - std::atan2(even.z, even.y), 2 * 3.14159265f / 16, 1e-4f);
}

TEST(DistortBallTest, RadiusFromControls)
{
    DistortBallGeometry ball;
    ASSERT_EQ(ball.Init(), 0);
    for (int j = 0; j < 6; j++)
        ball.c[j] = ball.d[j] = 1.0f;
    ball.Update();
    ASSERT_EQ(ball.geometry.vertexCount, 1600);
    const float* f = reinterpret_cast<const float*>(ball.geometry.vertices);
    for (int i = 0; i < 1600; i++) {
        const float* p = f + 8 * i;
        ASSERT_NEAR(std::sqrt(p[0] * p[0] + p[1] * p[1] + p[2] * p[2]), 10.5f, 1e-4f);
    }
    // The poles put a whole row on one point.
    for (int k = 1; k < 40; k++) {
        EXPECT_NEAR(f[8 * k + 1], f[1], 1e-4f);
        EXPECT_NEAR(f[8 * (39 * 40 + k)], f[8 * 39 * 40], 1e-4f);
    }
    // The curve at its end reads only the six values.
    float six[7] = {0, 0, 0, 1, 2, 3, 1000};
    EXPECT_NEAR(DistortBallGeometry::Curve(six, 3.0f), (1 + 4 * 2 + 3) / 6.0f, 1e-5f);
    EXPECT_NEAR(DistortBallGeometry::Curve(six, 3.5f), (1 + 4 * 2 + 3) / 6.0f, 1e-5f);
}

TEST(DistortBallTest, StartsFromTheControlsOfTimeZero)
{
    DistortBallGeometry ball;
    const float pi = 3.14159265f;
    for (int j = 0; j < 6; j++)
        EXPECT_NEAR(ball.c[j], (std::sin(1.2f * pi * j) + 1.5f) / 2, 1e-5f);
    float d[6] = {0, 0.8f * pi, 1.6f * pi, 2.4f * pi, 3.2f * pi, 4 * pi};
    for (int j = 0; j < 6; j++)
        EXPECT_NEAR(ball.d[j], std::sin(d[j]) + 1, 1e-5f);
}

} // namespace
