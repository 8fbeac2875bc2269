// Scan conversion of single triangles into unit cubes, and the cube templates.
#include <cmath>
#include <set>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "scene/voxelizer.h"

namespace {

using Cube = std::tuple<int, int, int>;

struct Collected {
    std::multiset<Cube> cubes;
};

void Collect(int i, int j, int k, void* context)
{
    static_cast<Collected*>(context)->cubes.insert({i, j, k});
}

std::multiset<Cube> Scan(std::vector<float> a, std::vector<float> b, std::vector<float> c, int* count = nullptr)
{
    Collected out;
    int n = Voxelizer::ScanTriangle(a.data(), b.data(), c.data(), Collect, &out);
    if (count)
        *count = n;
    return out.cubes;
}

// A right triangle of legs 4 in the plane z = 0.5: rows 0 to 3 reach
// columns 4, 2, 2 and 0 (half-unit centres rounded to even), all at depth 0.
TEST(VoxelizerScanTest, KnownTriangle)
{
    int count = 0;
    auto cubes = Scan({0, 0, 0.5f}, {4, 0, 0.5f}, {0, 4, 0.5f}, &count);
    std::multiset<Cube> want = {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {3, 0, 0}, {0, 1, 0}, {1, 1, 0}, {0, 2, 0}, {1, 2, 0}};
    EXPECT_EQ(cubes, want);
    EXPECT_EQ(count, 8);
}

// The same triangle facing x and facing y lands on the same cells with the
// axes swapped back.
TEST(VoxelizerScanTest, DominantAxisChoosesThePlane)
{
    auto x = Scan({2.5f, 0, 0}, {2.5f, 0, 4}, {2.5f, 4, 0});
    EXPECT_EQ(x.size(), 8u);
    for (const Cube& c : x)
        EXPECT_EQ(std::get<0>(c), 2);
    auto y = Scan({0, -1.5f, 0}, {4, -1.5f, 0}, {0, -1.5f, 4});
    EXPECT_EQ(y.size(), 8u);
    for (const Cube& c : y)
        EXPECT_EQ(std::get<1>(c), -2);
}

TEST(VoxelizerScanTest, DegenerateAndBadTrianglesAddNothing)
{
    struct Case {
        std::vector<float> a, b, c;
    } cases[] = {
        // All three on one row after rounding.
        {{0, 0.1f, 0}, {5, 0.2f, 0}, {2, 0.3f, 0}},
        // Thinner than half a cell.
        {{0.6f, 0, 0}, {0.9f, 0, 0}, {0.7f, 5, 0}},
        {{NAN, 0, 0}, {1, 5, 0}, {4, 0, 0}},
        {{INFINITY, 0, 0}, {1, 5, 0}, {4, 0, 0}},
        {{1e30f, 0, 0}, {1, 5, 0}, {4, 0, 0}},
        // A line: the depth slope along the row is 0/0.
        {{0, 0, 0}, {0, 4, 0}, {0, 2, 0}},
    };
    for (const Case& c : cases) {
        int n = -1;
        EXPECT_TRUE(Scan(c.a, c.b, c.c, &n).empty()) << c.a[0] << " " << c.a[1];
        EXPECT_EQ(n, 0);
    }
}

// A tilted triangle: each cube's depth is the plane's depth at the cell's centre.
TEST(VoxelizerScanTest, DepthFollowsThePlane)
{
    auto cubes = Scan({0, 0, 0}, {8, 0, 2}, {0, 8, 0});
    ASSERT_FALSE(cubes.empty());
    for (const Cube& c : cubes) {
        float centreU = std::get<0>(c) + 0.5f;
        EXPECT_EQ(std::get<2>(c), static_cast<int>(std::floor(centreU * 0.25f))) << std::get<0>(c) << " " << std::get<1>(c);
    }
}

TEST(VoxelizerTemplateTest, CubesHaveTheirCornersAndOffsets)
{
    ASSERT_EQ(Voxelizer::Init(), 0);
    for (int kind = 0; kind < 3; kind++) {
        int per = Voxelizer::VerticesPerCube(kind);
        EXPECT_EQ(per, kind == 0 ? 8 : kind == 1 ? 12 : 24);
        const uint16_t* indices = Voxelizer::TemplateIndices(kind);
        const Vertex* vertices = Voxelizer::TemplateVertices(kind);
        ASSERT_NE(indices, nullptr);
        ASSERT_NE(vertices, nullptr);
        for (int cube : {0, 1, Voxelizer::kRunCubes - 1})
            for (int i = 0; i < 36; i++) {
                int index = indices[cube * 36 + i];
                EXPECT_GE(index, cube * per);
                EXPECT_LT(index, (cube + 1) * per);
            }
        // Every normal that is set is a unit axis, and colours are white.
        for (int v = 0; v < per; v++) {
            float length = std::fabs(vertices[v].nx) + std::fabs(vertices[v].ny) + std::fabs(vertices[v].nz);
            EXPECT_TRUE(length == 0.0f || length == 1.0f);
            EXPECT_EQ(vertices[v].colour, 0xFFFFFFFFu);
        }
    }
}

} // namespace
