// The three vertex deformers on a small batch: world-space output, the
// displacement formulas, NOISE's fade and its recomputed normals.
#include <cmath>
#include <vector>

#include <gtest/gtest.h>

#include "engine/base/engine_time.h"
#include "engine/math/quaternion.h"
#include "engine/render/render_item.h"
#include "scene/scene.h"
#include "scene/vertex_deformers.h"

namespace {

// A flat quad in the z = 0 plane (normals +z) and a world that turns it and moves it.
struct Batch {
    std::vector<Vertex> in;
    std::vector<uint16_t> indices = {0, 1, 2, 2, 1, 3};
    Matrix4 world;

    explicit Batch(int count = 4)
    {
        for (int i = 0; i < count; i++)
            in.push_back({static_cast<float>(i % 2), static_cast<float>(i / 2 % 2), 0.25f * static_cast<float>(i / 4), 0, 0, 1,
                0xFF112233u + static_cast<uint32_t>(i), 0.5f * static_cast<float>(i), 0.25f});
        Quaternion q = Quaternion::FromAxisAngle(kPi / 2, Vector3{0, 1, 0});
        Matrix4::FromQuaternion(world, Vector3{10, 20, 30}, q);
    }

    // Where a mesh-space point lands in the world.
    Vector3 World(float x, float y, float z) const
    {
        return {x * world._11 + y * world._21 + z * world._31 + world._41, x * world._12 + y * world._22 + z * world._32 + world._42,
            x * world._13 + y * world._23 + z * world._33 + world._43};
    }
};

void ExpectNear(const Vertex& v, const Vector3& p, float tolerance = 1e-4f)
{
    EXPECT_NEAR(v.x, p.x, tolerance);
    EXPECT_NEAR(v.y, p.y, tolerance);
    EXPECT_NEAR(v.z, p.z, tolerance);
}

class VertexDeformersTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        VertexDeformer::Reseed();
        SetEngineTime(0.0f);
    }
    void TearDown() override { VertexDeformer::Reseed(); }
};

TEST_F(VertexDeformersTest, FindsTheThreeWordsInAnyCase)
{
    EXPECT_EQ(Deformers::Find("noisenormal"), &Deformers::NoiseNormal());
    EXPECT_EQ(Deformers::Find("NOISE"), &Deformers::Noise());
    EXPECT_EQ(Deformers::Find("Twist"), &Deformers::Twist());
    EXPECT_EQ(Deformers::Find("OFF"), nullptr);
    EXPECT_EQ(Deformers::Find(nullptr), nullptr);
    const float* table = Deformers::RandomTable();
    for (int i = 0; i < Deformers::kRandomTableSize; i++) {
        EXPECT_GE(table[i], 0.0f);
        EXPECT_LE(table[i], 1.0f);
    }
}

// NOISENORMAL and TWIST push along the normal, then the world matrix places the
// result: a deformed batch drawn with the identity world stays where its node is.
TEST_F(VertexDeformersTest, NormalDeformersWriteWorldSpace)
{
    Batch b(130);
    std::vector<Vertex> out(b.in.size());
    const float t = 0.7f;
    SetEngineTime(t);
    Deformers::NoiseNormal().Deform(out.data(), b.in.data(), static_cast<int>(b.in.size()), b.indices.data(), 6, b.world);
    for (size_t i = 0; i < b.in.size(); i++) {
        const Vertex& v = b.in[i];
        float s = 2.0f * std::sin(6.0f * t + 0.2f * (v.x + v.y + v.z));
        ExpectNear(out[i], b.World(v.x, v.y, v.z + s));
        // The normal turns with the world: +z about y by 90 degrees is +x.
        EXPECT_NEAR(out[i].nx, 1.0f, 1e-5f);
        EXPECT_EQ(out[i].colour, v.colour);
        EXPECT_EQ(out[i].u, v.u);
    }
    const float* table = Deformers::RandomTable();
    Deformers::Twist().Deform(out.data(), b.in.data(), static_cast<int>(b.in.size()), b.indices.data(), 6, b.world);
    for (size_t i = 0; i < b.in.size(); i++) {
        const Vertex& v = b.in[i];
        float s = 2.0f * std::sin(4.0f * t + 6.28f * table[i % 64]);
        ExpectNear(out[i], b.World(v.x, v.y, v.z + s));
    }
    // Vertices 0, 64 and 128 share a phase: same push along the normal.
    EXPECT_NEAR(out[0].x - b.World(b.in[0].x, b.in[0].y, b.in[0].z).x, out[64].x - b.World(b.in[64].x, b.in[64].y, b.in[64].z).x, 1e-4f);
    EXPECT_NEAR(out[0].x - b.World(b.in[0].x, b.in[0].y, b.in[0].z).x, out[128].x - b.World(b.in[128].x, b.in[128].y, b.in[128].z).x, 1e-4f);
}

// The fade amplitude of NOISE at a few times around the command's time.
TEST_F(VertexDeformersTest, NoiseFadeAmplitudes)
{
    struct Case {
        bool fadeIn;
        float duration, t, amplitude;
        bool over;
    } cases[] = {
        {true, 4.0f, 11.0f, 0.25f, false},
        {false, 4.0f, 11.0f, 0.75f, false},
        {true, 4.0f, 20.0f, 1.0f, false},
        {false, 4.0f, 20.0f, 0.0f, true},
        // Before the start: a fade in below 0, a fade out above 1.
        {true, 4.0f, 8.0f, -0.5f, false},
        {false, 4.0f, 8.0f, 1.5f, false},
        // A zero duration is over at once, also before its start.
        {true, 0.0f, 10.0f, 1.0f, false},
        {false, 0.0f, 10.0f, 0.0f, true},
        {true, 0.0f, 5.0f, 1.0f, false},
        {true, -3.0f, 5.0f, 1.0f, false},
        {true, NAN, 5.0f, 1.0f, false},
    };
    NoiseDeformer& noise = Deformers::Noise();
    for (const Case& c : cases) {
        noise.SetParams(c.fadeIn, 10.0f, c.duration, 1, 1, 1, 1, 1);
        bool over = false;
        float a = noise.Amplitude(c.t, &over);
        EXPECT_TRUE(std::isfinite(a));
        EXPECT_NEAR(a, c.amplitude, 1e-6f) << c.fadeIn << " " << c.duration << " " << c.t;
        EXPECT_EQ(over, c.over) << c.fadeIn << " " << c.duration << " " << c.t;
    }
}

TEST_F(VertexDeformersTest, NoiseDisplacesAndRecomputesNormals)
{
    Batch b;
    std::vector<Vertex> out(4);
    NoiseDeformer& noise = Deformers::Noise();
    const float t = 3.0f;
    SetEngineTime(t);
    noise.SetParams(true, 0.0f, 0.0f, 0.5f, 0.25f, 2.0f, 0.3f, 2.0f);
    noise.Deform(out.data(), b.in.data(), 4, b.indices.data(), 6, b.world);
    std::vector<Vector3> moved;
    for (const Vertex& v : b.in) {
        Vector3 p = {v.x + 0.5f * std::sin(0.3f * (v.x + v.y + v.z) + 2.0f * t), v.y + 0.25f * std::sin(0.3f * (v.x * v.y + v.z) + 2.0f * t),
            v.z + 2.0f * std::sin(0.3f * (v.x * v.y * v.z) + 2.0f * t)};
        moved.push_back(p);
    }
    for (int i = 0; i < 4; i++)
        ExpectNear(out[i], b.World(moved[i].x, moved[i].y, moved[i].z));
    // Vertex 0 belongs to the first triangle only: its normal is that face's.
    Vector3 n = Vector3::Cross(Vector3::Subtract(moved[2], moved[0]), Vector3::Subtract(moved[1], moved[0]));
    n.Normalize();
    Vector3 world = {n.x * b.world._11 + n.y * b.world._21 + n.z * b.world._31, n.x * b.world._12 + n.y * b.world._22 + n.z * b.world._32,
        n.x * b.world._13 + n.y * b.world._23 + n.z * b.world._33};
    EXPECT_NEAR(out[0].nx, world.x, 1e-5f);
    EXPECT_NEAR(out[0].ny, world.y, 1e-5f);
    EXPECT_NEAR(out[0].nz, world.z, 1e-5f);
}

// After Reseed the scales are 0: positions stay (in world space) but the normals
// come from the faces, so the quad's +z normals become the faces' -z.
TEST_F(VertexDeformersTest, ReseededNoiseKeepsPositionsAndRecomputesNormals)
{
    Batch b;
    NoiseDeformer& noise = Deformers::Noise();
    noise.SetParams(true, 0.0f, 0.0f, 1, 1, 1, 1, 1);
    VertexDeformer::Reseed();
    EXPECT_EQ(noise.scaleX, 0.0f);
    EXPECT_EQ(noise.spaceFrequency, 0.0f);
    EXPECT_EQ(noise.timeFrequency, 1.0f);
    EXPECT_EQ(noise.fadeIn, 1);
    std::vector<Vertex> out(4);
    SetEngineTime(5.0f);
    noise.Deform(out.data(), b.in.data(), 4, b.indices.data(), 6, b.world);
    for (int i = 0; i < 4; i++) {
        ExpectNear(out[i], b.World(b.in[i].x, b.in[i].y, b.in[i].z));
        // (p2 - p0) x (p1 - p0) of the quad is -z, which the world turns to -x.
        EXPECT_NEAR(out[i].nx, -1.0f, 1e-5f);
    }
}

// A fade out that has ended copies the source, still placed by the world
// matrix; the scratch buffers survive a larger and then a smaller batch.
TEST_F(VertexDeformersTest, EndedFadeOutCopiesInWorldSpace)
{
    NoiseDeformer& noise = Deformers::Noise();
    Batch big(300);
    std::vector<uint16_t> indices;
    for (int i = 0; i + 2 < 300; i++)
        indices.insert(indices.end(), {static_cast<uint16_t>(i), static_cast<uint16_t>(i + 1), static_cast<uint16_t>(i + 2)});
    std::vector<Vertex> out(300);
    noise.SetParams(false, 0.0f, 2.0f, 1, 1, 1, 1, 1);
    SetEngineTime(1.0f);
    noise.Deform(out.data(), big.in.data(), 300, indices.data(), static_cast<int>(indices.size()), big.world);
    Batch b;
    SetEngineTime(2.5f);
    noise.Deform(out.data(), b.in.data(), 4, b.indices.data(), 6, b.world);
    for (int i = 0; i < 4; i++) {
        ExpectNear(out[i], b.World(b.in[i].x, b.in[i].y, b.in[i].z));
        EXPECT_NEAR(out[i].nx, 1.0f, 1e-5f);
    }
    // An index past the batch is skipped rather than read.
    uint16_t bad[6] = {0, 1, 9, 2, 1, 3};
    noise.SetParams(true, 0.0f, 0.0f, 1, 1, 1, 1, 1);
    noise.Deform(out.data(), b.in.data(), 4, bad, 6, b.world);
    for (int i = 0; i < 4; i++)
        EXPECT_TRUE(std::isfinite(out[i].x) && std::isfinite(out[i].nx));
}

} // namespace
