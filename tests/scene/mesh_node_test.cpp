#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "engine/math/vector3.h"
#include "engine/render/render_item.h"
#include "scene/mesh_node.h"

namespace {

// A batch over its own vertex and index arrays, as a render mesh makes it.
struct Batch {
    std::vector<Vertex> vertices;
    std::vector<uint16_t> indices;
    RenderItem item;

    Batch(const std::vector<Vector3>& positions, const std::vector<int>& triangles)
    {
        for (const Vector3& p : positions)
            vertices.push_back({p.x, p.y, p.z, 0, 0, 0, 0xFFFFFFFF, 0, 0});
        for (int i : triangles)
            indices.push_back(static_cast<uint16_t>(i));
        item.vertices = vertices.data();
        item.indices = indices.data();
        item.vertexCount = static_cast<int>(vertices.size());
        item.triangleCount = static_cast<int>(indices.size() / 3);
    }
};

// Cube corners and its 12 triangles, each side wound the same way round
// (normals (c - a) x (b - a) point outwards).
const std::vector<Vector3> kCubeCorners = {
    {-1, -1, -1}, {1, -1, -1}, {1, 1, -1}, {-1, 1, -1}, {-1, -1, 1}, {1, -1, 1}, {1, 1, 1}, {-1, 1, 1}};
const std::vector<int> kCubeFaces = {0, 1, 2, 0, 2, 3, 5, 4, 7, 5, 7, 6, 4, 0, 3, 4, 3, 7, 1, 5, 6, 1, 6, 2, 3, 2, 6, 3,
    6, 7, 4, 5, 1, 4, 1, 0};

// The same cube with every triangle on its own three vertices, each
// triangle's corners rotated by its number: edges join by position only.
Batch SplitCube()
{
    std::vector<Vector3> positions;
    std::vector<int> triangles;
    for (size_t t = 0; t < kCubeFaces.size() / 3; t++)
        for (size_t k = 0; k < 3; k++) {
            positions.push_back(kCubeCorners[static_cast<size_t>(kCubeFaces[3 * t + (k + t) % 3])]);
            triangles.push_back(static_cast<int>(positions.size()) - 1);
        }
    return Batch(positions, triangles);
}

// An octahedron cut once more into 32 faces, listed in a scrambled order.
Batch Octasphere()
{
    const Vector3 axis[6] = {{2, 0, 0}, {0, 2, 0}, {0, 0, 2}, {-2, 0, 0}, {0, -2, 0}, {0, 0, -2}};
    const int octa[8][3] = {{0, 2, 1}, {2, 3, 1}, {3, 5, 1}, {5, 0, 1}, {2, 0, 4}, {3, 2, 4}, {5, 3, 4}, {0, 5, 4}};
    std::vector<Vector3> positions;
    std::vector<int> triangles;
    auto add = [&](Vector3 p) {
        float l = p.Length();
        positions.push_back({2 * p.x / l, 2 * p.y / l, 2 * p.z / l});
        return static_cast<int>(positions.size()) - 1;
    };
    std::vector<std::vector<int>> faces;
    for (const auto& f : octa) {
        Vector3 a = axis[f[0]], b = axis[f[1]], c = axis[f[2]];
        Vector3 ab = {(a.x + b.x) / 2, (a.y + b.y) / 2, (a.z + b.z) / 2};
        Vector3 bc = {(b.x + c.x) / 2, (b.y + c.y) / 2, (b.z + c.z) / 2};
        Vector3 ca = {(c.x + a.x) / 2, (c.y + a.y) / 2, (c.z + a.z) / 2};
        int ia = add(a), ib = add(b), ic = add(c), iab = add(ab), ibc = add(bc), ica = add(ca);
        faces.push_back({ia, iab, ica});
        faces.push_back({iab, ib, ibc});
        faces.push_back({ica, ibc, ic});
        faces.push_back({iab, ibc, ica});
    }
    for (size_t k = 0; k < faces.size(); k++) {
        const std::vector<int>& f = faces[(k * 7) % faces.size()];
        for (size_t c = 0; c < 3; c++)
            triangles.push_back(f[(c + k) % 3]);
    }
    return Batch(positions, triangles);
}

struct Light {
    const char* what;
    Vector3 v;
    bool directional;
};

const Light kLights[] = {
    {"left and above", {-8, 8, 0}, false},
    {"below a corner", {3, -5, 7}, false},
    {"close in front", {0.3f, 0.2f, -2.5f}, false},
    {"far away", {40, 12, -25}, false},
    {"directional, down and across", {0.6f, -0.7f, 0.39f}, true},
    {"directional, along an axis", {0, 0, 1}, true},
};

using Position = std::vector<float>;

Vector3 Minus(const Vector3& a, const Vector3& b)
{
    return {a.x - b.x, a.y - b.y, a.z - b.z};
}

float Dot(const Vector3& a, const Vector3& b)
{
    return a.x * b.x + a.y * b.y + a.z * b.z;
}

// The unit normal of a face of a convex shape about the origin that points
// away from the origin, whichever way round its corners run.
Vector3 OutwardNormal(const Vector3& a, const Vector3& b, const Vector3& c)
{
    Vector3 u = Minus(b, a), w = Minus(c, a);
    Vector3 n = {u.y * w.z - u.z * w.y, u.z * w.x - u.x * w.z, u.x * w.y - u.y * w.x};
    Vector3 centre = {(a.x + b.x + c.x) / 3, (a.y + b.y + c.y) / 3, (a.z + b.z + c.z) / 3};
    float l = n.Length() * (Dot(n, centre) < 0 ? -1.0f : 1.0f);
    return {n.x / l, n.y / l, n.z / l};
}

// Where the shadow pass puts each of the volume's vertices: triangle t's
// three (3t, 3t+1, 3t+2) move together by 100000 units away from a point
// light, or along a directional one, when the face looks towards the light
// (the light lies on the outer side of its plane, or shines against its
// outward normal). Also checks that each vertex holds its corner and the
// face's outward unit normal.
std::vector<Position> Extrude(const Batch& b, const ShadowVolume& v, const Light& light, std::string* fault)
{
    std::vector<Position> out;
    for (int t = 0; t < b.item.triangleCount; t++) {
        Vector3 corner[3];
        for (int k = 0; k < 3; k++) {
            const Vertex& c = b.vertices[b.indices[3 * t + k]];
            corner[k] = {c.x, c.y, c.z};
        }
        Vector3 n = OutwardNormal(corner[0], corner[1], corner[2]);
        bool facing = light.directional ? Dot(n, light.v) < 0 : Dot(n, Minus(light.v, corner[0])) > 0;
        for (int k = 0; k < 3; k++) {
            const Vector3& p = corner[k];
            const float* stored = v.vertices + 6 * (3 * t + k);
            float worst = 0;
            const float want[6] = {p.x, p.y, p.z, n.x, n.y, n.z};
            for (int i = 0; i < 6; i++)
                worst = std::max(worst, std::fabs(stored[i] - want[i]));
            if (worst > 1e-5f && fault->empty())
                *fault = "vertex " + std::to_string(3 * t + k) + " is not its corner with the outward unit normal";
            Vector3 d = light.directional ? light.v : Minus(p, light.v);
            d.Normalize();
            float s = facing ? 100000.0f : 0.0f;
            out.push_back({p.x + s * d.x, p.y + s * d.y, p.z + s * d.z});
        }
    }
    return out;
}

// Every directed edge of the volume's triangles with area, counted; a
// closed, consistently wound surface has each edge once in each direction.
std::string OrientationFault(const ShadowVolume& v, const std::vector<Position>& at)
{
    std::map<std::pair<Position, Position>, int> edges;
    for (int t = 0; t < v.triangleCount; t++) {
        const Position* c[3];
        for (int k = 0; k < 3; k++)
            c[k] = &at[v.indices[3 * t + k]];
        if (*c[0] == *c[1] || *c[1] == *c[2] || *c[2] == *c[0])
            continue;
        for (int k = 0; k < 3; k++)
            edges[{*c[k], *c[(k + 1) % 3]}]++;
    }
    for (const auto& e : edges) {
        auto back = edges.find({e.first.second, e.first.first});
        int reverse = back == edges.end() ? 0 : back->second;
        if (e.second != 1 || reverse != 1) {
            char b[160];
            std::snprintf(b, sizeof b, "edge (%g %g %g) -> (%g %g %g) %d times, back %d times", e.first.first[0],
                e.first.first[1], e.first.first[2], e.first.second[0], e.first.second[1], e.first.second[2], e.second,
                reverse);
            return b;
        }
    }
    return "";
}

} // namespace

TEST(ShadowVolume, ExtrudedClosedMeshesAreConsistentlyWound)
{
    struct Shape {
        const char* what;
        Batch batch;
    };
    Shape shapes[] = {
        {"cube on shared vertices", Batch(kCubeCorners, kCubeFaces)},
        {"cube on split vertices", SplitCube()},
        {"octasphere", Octasphere()},
    };
    for (Shape& s : shapes) {
        ASSERT_EQ(RenderMesh::BuildShadowVolume(s.batch.item), 0) << s.what;
        const ShadowVolume* v = s.batch.item.shadowVolume;
        ASSERT_NE(v, nullptr) << s.what;
        // One quad per edge: a closed mesh has 3/2 edges per face.
        EXPECT_EQ(v->edgeTriangleCount, s.batch.item.triangleCount * 3) << s.what;
        ASSERT_EQ(v->vertexCount, 3 * s.batch.item.triangleCount) << s.what;
        for (const Light& light : kLights) {
            std::string fault;
            std::vector<Position> moved = Extrude(s.batch, *v, light, &fault);
            EXPECT_EQ(fault, "") << s.what;
            EXPECT_EQ(OrientationFault(*v, moved), "") << s.what << ", light " << light.what;
        }
    }
}

TEST(ShadowVolume, EdgeQuadsRunAlongTheFirstFacesOwnEdge)
{
    // Two triangles on one edge from (1, 0, 0) to (0, 1, 0); the first face
    // runs it from its corner 1 to its corner 2, against the order of the
    // edge's two end positions. The quad is the first face's corners 1, 2,
    // then the second face's copies of them: X at (1, 0, 0), Y at (0, 1, 0).
    struct Case {
        const char* what;
        std::vector<Vector3> positions;
        std::vector<uint16_t> shared;  // f1A f1B X f1B Y X
    };
    const Case cases[] = {
        // The second face meets the edge the other way round: 4 at (1, 0, 0), 3 at (0, 1, 0).
        {"consistently wound", {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 1, 0}, {1, 0, 0}, {1, 1, 0}},
         {1, 2, 4, 2, 3, 4}},
        // The second face runs it the same way: 3 at (1, 0, 0), 4 at (0, 1, 0).
        {"wound against the first", {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}},
         {1, 2, 3, 2, 4, 3}},
    };
    for (const Case& c : cases) {
        Batch b(c.positions, {0, 1, 2, 3, 4, 5});
        ASSERT_EQ(RenderMesh::BuildShadowVolume(b.item), 0) << c.what;
        const ShadowVolume& v = *b.item.shadowVolume;
        ASSERT_EQ(v.edgeTriangleCount, 10) << c.what;
        int found = 0;
        for (int q = 0; q < 5; q++) {
            std::vector<uint16_t> quad(v.indices + 6 * q, v.indices + 6 * q + 6);
            if (quad[0] == 1 && quad[1] == 2) {
                EXPECT_EQ(quad, c.shared) << c.what;
                found++;
            } else {
                EXPECT_EQ(quad, std::vector<uint16_t>(6, quad[0])) << c.what << ", open edge " << q;
            }
        }
        EXPECT_EQ(found, 1) << c.what;
        // The caps, each face wound the other way.
        const uint16_t caps[6] = {0, 2, 1, 3, 5, 4};
        for (int k = 0; k < 6; k++)
            EXPECT_EQ(v.indices[30 + k], caps[k]) << c.what;
    }
}
