// Marching-cubes tables and the metaball surface, checked against a walk over
// every cell of the grid that the test makes itself.
#include <algorithm>
#include <array>
#include <cmath>
#include <set>
#include <vector>

#include <gtest/gtest.h>

#include "engine/render/render_item.h"
#include "scene/marching_cubes.h"
#include "scene/metaballs.h"

namespace {

using Triangle = std::array<int, 3>;

// A triangle's three rotations count as one.
Triangle Canonical(Triangle t)
{
    std::rotate(t.begin(), std::min_element(t.begin(), t.end()), t.end());
    return t;
}

std::set<Triangle> Row(int c)
{
    std::set<Triangle> out;
    const int8_t* row = MarchingCubes::TriangleTable()[c];
    for (int i = 0; i < MarchingCubes::kRowLength && row[i] != -1; i += 3)
        out.insert(Canonical({row[i], row[i + 1], row[i + 2]}));
    return out;
}

TEST(MarchingCubesTest, TablesPassTheirSelfTest)
{
    EXPECT_EQ(MarchingCubes::SelfTest(), 0);
    EXPECT_EQ(MarchingCubes::EdgeTable()[0], 0);
    EXPECT_EQ(MarchingCubes::EdgeTable()[255], 0);
    EXPECT_EQ(MarchingCubes::EdgeTable()[1], 0x109);
    EXPECT_EQ(MarchingCubes::EdgeTable()[3], 0x30A);
    EXPECT_EQ(Row(0).size(), 0u);
    EXPECT_EQ(Row(255).size(), 0u);
    EXPECT_EQ(Row(1), (std::set<Triangle>{Canonical({0, 8, 3})}));
    EXPECT_EQ(Row(3), (std::set<Triangle>{Canonical({1, 8, 3}), Canonical({9, 8, 1})}));
    EXPECT_EQ(Row(7), (std::set<Triangle>{Canonical({2, 8, 3}), Canonical({2, 10, 8}), Canonical({10, 9, 8})}));
}

// Every triangle faces the outer corners: its normal points from the
// inner to the outer side of each cut edge it uses.
TEST(MarchingCubesTest, TrianglesFaceOutward)
{
    for (int c = 1; c < 255; c++) {
        const int8_t* row = MarchingCubes::TriangleTable()[c];
        for (int i = 0; i < MarchingCubes::kRowLength && row[i] != -1; i += 3) {
            float p[3][3];
            float outward[3] = {};
            for (int k = 0; k < 3; k++) {
                int a = MarchingCubes::kEdgeCorners[row[i + k]][0], b = MarchingCubes::kEdgeCorners[row[i + k]][1];
                if (!((c >> a) & 1))
                    std::swap(a, b);
                for (int d = 0; d < 3; d++) {
                    p[k][d] = 0.5f * static_cast<float>(MarchingCubes::kCornerOffset[a][d] + MarchingCubes::kCornerOffset[b][d]);
                    outward[d] += static_cast<float>(MarchingCubes::kCornerOffset[a][d] - MarchingCubes::kCornerOffset[b][d]);
                }
            }
            float e1[3], e2[3];
            for (int d = 0; d < 3; d++) {
                e1[d] = p[1][d] - p[0][d];
                e2[d] = p[2][d] - p[0][d];
            }
            float n[3] = {e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2], e1[0] * e2[1] - e1[1] * e2[0]};
            EXPECT_GT(n[0] * outward[0] + n[1] * outward[1] + n[2] * outward[2], 0.0f) << "case " << c << " triangle " << i / 3;
        }
    }
}

struct Totals {
    int batches = 0;
    long vertices = 0;
    long triangles = 0;
    int largestBatch = 0;
    bool finite = true;
};

void Count(RenderItem* batch, void* context)
{
    Totals* t = static_cast<Totals*>(context);
    t->batches++;
    t->vertices += batch->vertexCount;
    t->triangles += batch->triangleCount;
    t->largestBatch = std::max(t->largestBatch, std::max(batch->vertexCount, 3 * batch->triangleCount));
    for (int i = 0; i < batch->vertexCount; i++) {
        const Vertex& v = batch->vertices[i];
        t->finite = t->finite && std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z) && std::isfinite(v.nx)
            && std::isfinite(v.ny) && std::isfinite(v.nz);
    }
    for (int i = 0; i < 3 * batch->triangleCount; i++)
        t->finite = t->finite && batch->indices[i] < batch->vertexCount;
}

// Every cell of the grid, as a surface made without any flood fill would have it.
Totals EveryCell(const std::vector<std::array<float, 3>>& balls)
{
    auto field = [&](int x, int y, int z) {
        float v = 0.0f;
        for (const auto& b : balls) {
            float dx = x - b[0], dy = y - b[1], dz = z - b[2];
            v += 1.0f / (dx * dx + dy * dy + dz * dz + 1.0f);
        }
        return v;
    };
    std::vector<float> values(65 * 65 * 65);
    for (int z = 0; z <= 64; z++)
        for (int y = 0; y <= 64; y++)
            for (int x = 0; x <= 64; x++)
                values[(z * 65 + y) * 65 + x] = field(x, y, z);
    Totals t;
    for (int k = 0; k < 64; k++)
        for (int j = 0; j < 64; j++)
            for (int i = 0; i < 64; i++) {
                int c = 0;
                for (int corner = 0; corner < 8; corner++) {
                    const int* o = MarchingCubes::kCornerOffset[corner];
                    if (values[((k + o[2]) * 65 + j + o[1]) * 65 + i + o[0]] < Metaballs::kIsoLevel)
                        c |= 1 << corner;
                }
                t.vertices += __builtin_popcount(MarchingCubes::EdgeTable()[c]);
                t.triangles += static_cast<long>(Row(c).size());
            }
    return t;
}

class MetaballsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(Metaballs::Init(), 0);
        Metaballs::ClearBalls();
    }
    void TearDown() override { Metaballs::Shutdown(); }

    Totals Surface(const std::vector<std::array<float, 3>>& balls)
    {
        Metaballs::ClearBalls();
        for (const auto& b : balls)
            Metaballs::AddBall(b.data());
        Totals t;
        Metaballs::BuildSurface(Count, &t);
        return t;
    }
};

TEST_F(MetaballsTest, NoBallsNoSurface)
{
    Totals t = Surface({});
    EXPECT_EQ(t.batches, 0);
}

// The traced surface is exactly the one of a walk over every cell, for merged
// blobs, separate blobs, a blob cut by the grid's edge and a ball on a grid point.
TEST_F(MetaballsTest, TracedSurfaceMatchesEveryCell)
{
    const std::vector<std::vector<std::array<float, 3>>> cases = {
        {{30.5f, 32.2f, 31.7f}},
        {{30.5f, 32.2f, 31.7f}, {33.1f, 32.0f, 32.4f}},
        {{12.3f, 12.1f, 12.6f}, {50.2f, 48.7f, 40.1f}},
        {{30.3f, 62.4f, 32.1f}},
        {{20.0f, 20.0f, 20.0f}, {-0.5f, 40.2f, 40.3f}},
    };
    for (size_t n = 0; n < cases.size(); n++) {
        Totals got = Surface(cases[n]);
        Totals want = EveryCell(cases[n]);
        EXPECT_GT(got.triangles, 0) << n;
        EXPECT_EQ(got.triangles, want.triangles) << n;
        EXPECT_EQ(got.vertices, want.vertices) << n;
        EXPECT_TRUE(got.finite) << n;
        EXPECT_EQ(got.batches, 1) << n;
    }
}

TEST_F(MetaballsTest, BallsOutsideTheGridAreSkipped)
{
    // Inside the grid, but the walk along x leaves it before meeting the surface.
    EXPECT_EQ(Surface({{62.6f, 32.3f, 32.1f}}).batches, 0);
    for (auto ball : std::vector<std::array<float, 3>>{{64.0f, 10, 10}, {-1.0f, 10, 10}, {10, 70.0f, 10}, {10, 10, -3.0f}})
        EXPECT_EQ(Surface({ball}).batches, 0) << ball[0] << " " << ball[1] << " " << ball[2];
    float nan[3] = {NAN, 1, 1};
    Metaballs::ClearBalls();
    Metaballs::AddBall(nan);
    EXPECT_EQ(Metaballs::BallCount(), 0);
    float p[3] = {1, 1, 1};
    for (int i = 0; i < 70; i++)
        Metaballs::AddBall(p);
    EXPECT_EQ(Metaballs::BallCount(), Metaballs::kMaxBalls);
}

// A ball exactly on a grid point: the value there is at least 1, and the
// direction term of that point is left out rather than made 0/0.
TEST_F(MetaballsTest, BallOnAGridPoint)
{
    Totals t = Surface({{{16.0f, 16.0f, 16.0f}}});
    EXPECT_TRUE(t.finite);
    EXPECT_GE(Metaballs::FieldValue(16, 16, 16), 1.0f);
    EXPECT_NEAR(Metaballs::FieldValue(18, 16, 16), 1.0f / 5.0f, 1e-6f);
}

// 64 balls on a lattice make a surface larger than one batch and more cells
// than the first stack holds; every batch stays within the arrays.
TEST_F(MetaballsTest, LargeSurfaceIsDrawnInSeveralBatches)
{
    std::vector<std::array<float, 3>> balls;
    for (int i = 0; i < 4; i++)
        for (int j = 0; j < 4; j++)
            for (int k = 0; k < 4; k++)
                balls.push_back({6.3f + 16.0f * i, 6.1f + 16.0f * j, 6.7f + 16.0f * k});
    Totals got = Surface(balls);
    Totals want = EveryCell(balls);
    EXPECT_GE(got.batches, 2);
    EXPECT_LE(got.largestBatch, Metaballs::kBatchVertices);
    EXPECT_EQ(got.triangles, want.triangles);
    EXPECT_EQ(got.vertices, want.vertices);
    EXPECT_TRUE(got.finite);
}

} // namespace
