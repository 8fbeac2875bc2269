/*
 * Checks how mesh text turns into drawable elements and how an element survives its binary form.
 * Text cases are edited in a MeshText, parsed as a tag document and read into MeshArrays, which
 * BuildFromArrays groups into elements; one large case fills the arrays directly instead. File
 * cases save to a MemoryStream and load through a ByteReader, and some also look at raw bytes, so
 * they depend on the exact order of the fields. Reading has to succeed before building, because
 * the builder works on the arrays that the reader filled.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "engine/files/memory_stream.h"
#include "engine/render/tag_document.h"
#include "scene/byte_reader.h"
#include "scene/mesh.h"
#include "scene_text.h"

namespace {

// The arrays of one MESH text, read as the converter reads them.
MeshArrays Arrays(const scene_text::MeshText& m)
{
    // Checks here are EXPECT because the ASSERT macros return from the function without a value,
    // which does not compile in a function that returns MeshArrays.
    TagDocument doc;
    EXPECT_EQ(doc.Parse(m.Text().c_str()), 0);
    MeshArrays a;
    EXPECT_EQ(Mesh::ReadArrays(doc.GetRoot()->FindChild("MESH")->FindChild("MAXMESH"), a), 0);
    return a;
}

// Saves an element and loads it into a new one that the caller must delete. No bytes may be left
// over, so Load has to consume exactly what Save wrote; a field added to one side alone shows up
// here even if its value is never compared.
MeshElement* RoundTrip(const MeshElement& e, std::vector<unsigned char>* bytes = nullptr)
{
    MemoryStream out;
    EXPECT_EQ(e.Save(&out), 0);
    if (bytes)
        *bytes = out.Bytes();
    ByteReader in(out.Bytes().data(), out.Bytes().size(), "element");
    MeshElement* back = new MeshElement;
    EXPECT_EQ(back->Load(in), 0) << in.Error();
    EXPECT_EQ(in.Left(), 0u);
    return back;
}

// Puts the vertices along x with normals on +z. The third index names the last vertex, so the
// highest index in use follows the vertex count: 254 for 255 vertices, 255 for 256.
void Grid(MeshElement& e, unsigned vertices)
{
    e.vertexCount = vertices;
    e.vertices = new MeshVertex[vertices]();
    for (unsigned k = 0; k < vertices; k++) {
        e.vertices[k].x = static_cast<float>(k);
        e.vertices[k].nz = 1.0f;
    }
    e.indexCount = 3;
    e.indices = new uint16_t[3]{0, 1, static_cast<uint16_t>(vertices - 1)};
}

} // namespace

// The first half builds the cube without separate smoothing groups and expects its 8 corners to be
// shared. The second half gives each side its own group, so a corner can no longer share one
// normal between sides, and 6 sides x 4 corners make 24 vertices.
TEST(MeshBuild, CubeSharesOneNormalPerCornerAndSmoothingGroupsSplitIt)
{
    scene_text::MeshText cube = scene_text::Cube();
    MeshArrays a = Arrays(cube);
    Mesh mesh;
    ASSERT_EQ(Mesh::BuildFromArrays(a, mesh, "BOX"), 0);
    ASSERT_EQ(mesh.elementCount, 1u);
    EXPECT_EQ(mesh.elements[0].vertexCount, 8u);
    EXPECT_EQ(mesh.elements[0].indexCount, 36u);
    // Each corner's normal is the unit sum of its triangles' normals
    // (unweighted): one face normal per triangle at the corner.
    const std::vector<int>& f = cube.faces;
    for (unsigned k = 0; k < 8; k++) {
        // The expected normal is worked out again from the source faces. Corners are matched by
        // exact float comparison, so the build must carry positions through unchanged. A corner
        // touched by two triangles of one side and one of each other side sums to, say, (2, 1, 1),
        // which is divided by its length 2.449.
        const MeshVertex& v = mesh.elements[0].vertices[k];
        float sum[3] = {0, 0, 0};
        for (size_t t = 0; t < 12; t++) {
            bool touches = false;
            for (int c = 0; c < 3; c++) {
                const float* p = &cube.vertices[3 * static_cast<size_t>(f[3 * t + c])];
                touches = touches || (p[0] == v.x && p[1] == v.y && p[2] == v.z);
            }
            if (!touches)
                continue;
            // The side of face pair t / 2: its axis and sign.
            static const int axis[6] = {2, 2, 0, 0, 1, 1};
            // Indexed by t / 2, since two consecutive triangles form a side: triangles 0 and 1
            // face -z, 2 and 3 +z, then -x, +x, +y and -y. A cube with another face order needs
            // both tables changed.
            static const float sign[6] = {-1, 1, -1, 1, 1, -1};
            sum[axis[t / 2]] += sign[t / 2];
        }
        float n = std::sqrt(sum[0] * sum[0] + sum[1] * sum[1] + sum[2] * sum[2]);
        EXPECT_NEAR(v.nx, sum[0] / n, 1e-5f) << k;
        EXPECT_NEAR(v.ny, sum[1] / n, 1e-5f) << k;
        EXPECT_NEAR(v.nz, sum[2] / n, 1e-5f) << k;
        EXPECT_EQ(v.colour, 0xFFFFFFFFu);
    }

    cube.smoothing = {1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6};
    MeshArrays s = Arrays(cube);
    // Builds into the mesh that already holds the first result, so the counts below also show that
    // a second build replaces the old elements instead of adding to them.
    ASSERT_EQ(Mesh::BuildFromArrays(s, mesh, "BOX"), 0);
    ASSERT_EQ(mesh.elementCount, 1u);
    EXPECT_EQ(mesh.elements[0].vertexCount, 24u);
    for (unsigned k = 0; k < 24; k++) {
        const MeshVertex& v = mesh.elements[0].vertices[k];
        // A side's face normal: one axis of length 1, along the corner's sign.
        float n[3] = {v.nx, v.ny, v.nz}, p[3] = {v.x, v.y, v.z};
        // A unit normal along one axis has a single component above 0.5 in size, which picks the
        // axis. The sign test after it works because the cube has corners on both sides of 0 on
        // each axis.
        int axis = std::fabs(n[0]) > 0.5f ? 0 : std::fabs(n[1]) > 0.5f ? 1 : 2;
        EXPECT_FLOAT_EQ(std::fabs(n[axis]), 1.0f);
        EXPECT_GT(n[axis] * p[axis], 0.0f);
    }
}

TEST(MeshBuild, MaterialsMakeElementsInAscendingOrderKeepingFaceOrder)
{
    scene_text::MeshText m;
    // Four separate triangles, materials 3, -1, 3, 1.
    for (int t = 0; t < 4; t++) {
        // Triangle t starts at x = 10 * t, so the x of a built vertex tells which face it came
        // from. Nothing is shared between the triangles, which is why two faces give 6 vertices
        // below.
        float x = static_cast<float>(10 * t);
        m.vertices.insert(m.vertices.end(), {x, 0, 0, x + 1, 0, 0, x, 1, 0});
        m.faces.insert(m.faces.end(), {3 * t, 3 * t + 1, 3 * t + 2});
    }
    m.materials = {3, -1, 3, 1};
    MeshArrays a = Arrays(m);
    Mesh mesh;
    ASSERT_EQ(Mesh::BuildFromArrays(a, mesh, "M"), 0);
    ASSERT_EQ(mesh.elementCount, 3u);
    const int expected[3] = {-1, 1, 3};
    for (int e = 0; e < 3; e++)
        EXPECT_EQ(mesh.elements[e].shader, expected[e]);
    // Material 3's faces in file order: the triangle at x = 0, then x = 20.
    ASSERT_EQ(mesh.elements[2].vertexCount, 6u);
    EXPECT_FLOAT_EQ(mesh.elements[2].vertices[0].x, 0.0f);
    EXPECT_FLOAT_EQ(mesh.elements[2].vertices[3].x, 20.0f);
}

// The second face uses vertex 0 twice, so its area and cross product are zero and normalising that
// alone would give NaN. The colour 1, 0.5, 0 becomes FF, 7F, 00 under full alpha: 0.5 x 255 is
// 127.5, cut to 127.
TEST(MeshBuild, VertexColoursAndDegenerateFaces)
{
    scene_text::MeshText m;
    m.vertices = {0, 0, 0, 1, 0, 0, 0, 1, 0};
    m.colours = {1.0f, 0.5f, 0.0f};
    m.faces = {0, 1, 2, 0, 0, 1};
    m.colourFaces = {0, 0, 0, 0, 0, 0};
    m.materials = {1, 1};
    MeshArrays a = Arrays(m);
    Mesh mesh;
    ASSERT_EQ(Mesh::BuildFromArrays(a, mesh, "M"), 0);
    ASSERT_EQ(mesh.elementCount, 1u);
    for (unsigned k = 0; k < mesh.elements[0].vertexCount; k++) {
        const MeshVertex& v = mesh.elements[0].vertices[k];
        EXPECT_EQ(v.colour, 0xFFFF7F00u);
        EXPECT_FALSE(std::isnan(v.nx) || std::isnan(v.ny) || std::isnan(v.nz));
    }
}

TEST(MeshBuild, LargeRunsSplitSoThatShadowVolumesFitSixteenBits)
{
    // Fills the arrays without any text. All 45000 triangles share material 2, so only the size
    // limit can split them. With three shadow vertices a triangle, 65535 allows 21845 triangles;
    // two elements would hold at most 43690, hence three.
    MeshArrays a;
    const int triangles = 45000;
    for (int t = 0; t < triangles; t++) {
        // The x of a triangle's first corner is its own number, which lets the last check name the
        // face that opens the second element.
        float x = static_cast<float>(t);
        a.positions.insert(a.positions.end(), {x, 0, 0, x + 0.5f, 0, 0, x, 1, 0});
        MeshFace f = {};
        for (int k = 0; k < 3; k++)
            f.position[k] = 3 * t + k;
        f.material = 2;
        a.faces.push_back(f);
    }
    Mesh mesh;
    ASSERT_EQ(Mesh::BuildFromArrays(a, mesh, "BIG"), 0);
    ASSERT_EQ(mesh.elementCount, 3u);
    unsigned total = 0;
    for (unsigned e = 0; e < mesh.elementCount; e++) {
        EXPECT_LE(mesh.elements[e].indexCount / 3, kMaxElementTriangles);
        EXPECT_LE(3 * (mesh.elements[e].indexCount / 3), 65535u);
        EXPECT_EQ(mesh.elements[e].shader, 2);
        total += mesh.elements[e].indexCount / 3;
    }
    EXPECT_EQ(total, static_cast<unsigned>(triangles));
    // The faces stay in order across the cut.
    EXPECT_FLOAT_EQ(mesh.elements[1].vertices[0].x, static_cast<float>(kMaxElementTriangles));
}

TEST(MeshArraysRead, CountsAndIndicesAreChecked)
{
    // Each case spoils a valid cube in one place. The text still has to parse, so the -1 must come
    // from ReadArrays checking counts and indices, not from the tag parser.
    struct Case {
        const char* what;
        void (*change)(scene_text::MeshText&);
    };
    const Case cases[] = {
        {"position index past the array", [](scene_text::MeshText& m) { m.faces[5] = 8; }},
        {"negative position index", [](scene_text::MeshText& m) { m.faces[0] = -1; }},
        {"one material too few", [](scene_text::MeshText& m) { m.materials.pop_back(); }},
        {"texture indices one short", [](scene_text::MeshText& m) {
             m.uvs = {0, 0, 1, 1};
             m.uvFaces.assign(35, 0);
         }},
        {"texture index past the array", [](scene_text::MeshText& m) {
             // Two coordinate pairs make 0 and 1 the valid indices, so the 2 written below is the
             // first one out of range. The index count stays at the right 36, three for each of
             // the 12 faces, to leave the range check as the only reason to fail.
             m.uvs = {0, 0, 1, 1};
             m.uvFaces.assign(36, 0);
             m.uvFaces[7] = 2;
         }},
        {"colour indices one short", [](scene_text::MeshText& m) {
             m.colours = {1, 1, 1};
             m.colourFaces.assign(35, 0);
         }},
        {"smoothing groups one short", [](scene_text::MeshText& m) { m.smoothing.assign(11, 1); }},
    };
    for (const Case& c : cases) {
        scene_text::MeshText m = scene_text::Cube();
        c.change(m);
        TagDocument doc;
        ASSERT_EQ(doc.Parse(m.Text().c_str()), 0) << c.what;
        MeshArrays a;
        EXPECT_EQ(Mesh::ReadArrays(doc.GetRoot()->FindChild("MESH")->FindChild("MAXMESH"), a), -1) << c.what;
    }
}

TEST(MeshElementFile, QuantisationRoundTripsWithinOneStep)
{
    MeshElement e;
    e.vertexCount = 4;
    e.vertices = new MeshVertex[4]();
    const float xs[4] = {0.0f, 2.5f, 10.0f, 7.25f};
    for (int k = 0; k < 4; k++) {
        e.vertices[k].x = xs[k];
        e.vertices[k].y = -3.0f - static_cast<float>(k); // every y below 0
        e.vertices[k].z = 2.5f;                            // a range of 0
        // Vertex 1 gets a normal of length zero. All four normals must still come back with length
        // 1, so the loaded vector is normalised rather than taken straight from the bytes.
        e.vertices[k].nx = k == 0 ? -1.0f : k == 1 ? 0.0f : 1.0f;
        e.vertices[k].u = 0.25f * static_cast<float>(k);
        e.vertices[k].v = -1.0f + static_cast<float>(k);
        e.vertices[k].colour = 0x80112233u + static_cast<uint32_t>(k);
    }
    e.indexCount = 6;
    e.indices = new uint16_t[6]{0, 1, 2, 2, 3, 0};
    std::strcpy(e.name, "CHECKER");
    std::vector<unsigned char> bytes;
    MeshElement* back = RoundTrip(e, &bytes);
    // x: 2.5 in 0..10 is stored as 16383.
    uint16_t q;
    // Skips 8 bytes of counts, 24 of position range and the 6 of vertex 0 to reach vertex 1's x.
    // There 2.5 / 10 x 65535 is 16383.75, and the stored value drops the fraction.
    std::memcpy(&q, bytes.data() + 8 + 24 + 6, 2);
    EXPECT_EQ(q, 16383);
    // y: the maximum of an all-negative axis is the smallest normal float.
    float maxY;
    std::memcpy(&maxY, bytes.data() + 8 + 16, 4);
    EXPECT_EQ(maxY, 1.17549435e-38f);
    // Normals -1, 0, 1 as bytes 0, 127, 255.
    const unsigned char* normals = bytes.data() + 8 + 24 + 4 * 6;
    EXPECT_EQ(normals[0], 0);
    EXPECT_EQ(normals[3], 127);
    EXPECT_EQ(normals[6], 255);
    for (int k = 0; k < 4; k++) {
        const MeshVertex& a = e.vertices[k];
        const MeshVertex& b = back->vertices[k];
        EXPECT_NEAR(b.x, a.x, 10.0f / 65535.0f) << k;
        EXPECT_NEAR(b.y, a.y, (1.17549435e-38f + 6.0f) / 65535.0f) << k;
        EXPECT_EQ(b.z, 2.5f) << k;
        EXPECT_NEAR(b.u, a.u, 1.0f / 65535.0f) << k;
        EXPECT_NEAR(b.v, a.v, 4.0f / 65535.0f) << k;
        EXPECT_EQ(b.colour, a.colour);
        EXPECT_NEAR(std::sqrt(b.nx * b.nx + b.ny * b.ny + b.nz * b.nz), 1.0f, 1e-5f);
    }
    EXPECT_STREQ(back->name, "CHECKER");
    EXPECT_EQ(std::memcmp(back->indices, e.indices, 12), 0);
    delete back;
}

TEST(MeshElementFile, IndicesAreBytesUpTo255Vertices)
{
    std::vector<unsigned char> small, large;
    MeshElement a, b;
    Grid(a, 255);
    Grid(b, 256);
    // A byte could still hold index 255, yet 256 vertices already switch to two-byte indices. The
    // choice follows the vertex count, not the highest index: three indices take 3 bytes in the
    // first file and 6 in the second.
    delete RoundTrip(a, &small);
    MeshElement* back = RoundTrip(b, &large);
    // Counts, both ranges and the name length, then 17 bytes a vertex.
    const size_t fixed = 8 + 24 + 16 + 4;
    EXPECT_EQ(small.size(), fixed + 255 * 17 + 3);
    EXPECT_EQ(large.size(), fixed + 256 * 17 + 6);
    EXPECT_EQ(back->indices[2], 255);
    delete back;
}

TEST(MeshFile, NameReadsBackInUpperCaseAndEmptyMeshesStayEmpty)
{
    Mesh m;
    ASSERT_EQ(m.SetName("robot_Arm-2b", 12), 0);
    MemoryStream out;
    ASSERT_EQ(m.Save(&out), 0);
    ByteReader in(out.Bytes().data(), out.Bytes().size(), "mesh");
    Mesh back;
    ASSERT_EQ(back.Load(in), 0);
    EXPECT_STREQ(back.name, "ROBOT_ARM-2B");
    EXPECT_EQ(back.elementCount, 0u);
}
