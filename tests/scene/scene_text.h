/*
 * Turns meshes, cameras and materials into tagged text blocks and wraps them into one scene.
 * MeshText holds a mesh as flat number lists: Cube and Terrain fill one, a test may change its
 * fields, and Text() then writes the block. The finished blocks are joined into one string for
 * SceneText, which adds the scene header and the outer tag. The lists are not checked against each
 * other, so whoever fills them must keep indices and lengths consistent.
 */
#pragma once

// Builds text scene files for the tests: floats always with a decimal point.
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

namespace scene_text {

// The largest float has 39 digits before the point, so with sign, point and six decimals it takes
// 47 characters and fits the buffer.
inline std::string F(float v)
{
    char b[64];
    std::snprintf(b, sizeof b, "%.6f", static_cast<double>(v));
    return b;
}

// A space follows each number, the last one too, so a closing tag can be appended directly; an
// empty list gives an empty string.
inline std::string Floats(const std::vector<float>& v)
{
    std::string s;
    for (float x : v)
        s += F(x) + " ";
    return s;
}

inline std::string Ints(const std::vector<int>& v)
{
    std::string s;
    for (int x : v)
        s += std::to_string(x) + " ";
    return s;
}

struct MeshText {
    std::string name = "BOX";
    int id = 1;
    // 0 stands for no parent: Text() then leaves the PARENTID block out.
    int parent = 0;
    std::vector<float> vertices;
    std::vector<float> uvs;
    std::vector<float> colours;
    std::vector<int> faces;
    std::vector<int> uvFaces;
    std::vector<int> colourFaces;
    std::vector<int> smoothing; // empty: no SMOOTHINGGROUP
    std::vector<int> materials;
    std::vector<float> position = {0, 0, 0};
    std::vector<float> rotation = {0, 0, 0, 1};

    std::string Text() const
    {
        std::string s = "<MESH> <NAME> \"" + name + "\" </NAME> <ID> " + std::to_string(id) + " </ID>\n";
        s += "<MAXMESH> <VERTICES> " + Floats(vertices) + "</VERTICES>\n";
        s += "<UVVERTICES> " + Floats(uvs) + "</UVVERTICES> <COLORVERTICES> " + Floats(colours) + "</COLORVERTICES>\n";
        s += "<FACES> <VERTICESINDICES> " + Ints(faces) + "</VERTICESINDICES>\n";
        // The UVVERTICES tags above are written even when empty, but the index block is left out
        // then, whatever uvFaces holds. Colours work the same way.
        if (!uvs.empty())
            s += "<TVERTICESINDICES> " + Ints(uvFaces) + "</TVERTICESINDICES>\n";
        if (!colours.empty())
            s += "<CVERTICESINDICES> " + Ints(colourFaces) + "</CVERTICESINDICES>\n";
        if (!smoothing.empty())
            s += "<SMOOTHINGGROUP> " + Ints(smoothing) + "</SMOOTHINGGROUP>\n";
        s += "<MATERIALINDICES> " + Ints(materials) + "</MATERIALINDICES> </FACES> </MAXMESH>\n";
        s += "<POSITION> " + Floats(position) + "</POSITION> <ROTATION> " + Floats(rotation) + "</ROTATION>\n";
        s += "<PIVOTPOSITION> 0.0 0.0 0.0 </PIVOTPOSITION> <PIVOTROTATION> 0.0 0.0 0.0 1.0 </PIVOTROTATION>\n";
        if (parent)
            s += "<PARENTID> " + std::to_string(parent) + " </PARENTID>\n";
        return s + "</MESH>\n";
    }
};

// A unit cube around the origin: 8 positions, 12 faces whose normals
// ((c - a) x (b - a)) point outwards; face pair k is side k.
inline MeshText Cube(float half = 1.0f)
{
    MeshText m;
    float h = half;
    // Corners 0 to 3 go round the z = -h side and 4 to 7 repeat them at z = +h; the face table
    // depends on this order. For face 0, 1, 2 the normal is (2h, 2h, 0) x (2h, 0, 0) = (0, 0,
    // -4h²), which points out.
    m.vertices = {-h, -h, -h, h, -h, -h, h, h, -h, -h, h, -h, -h, -h, h, h, -h, h, h, h, h, -h, h, h};
    m.faces = {
        0, 1, 2, 0, 2, 3, // z = -h
        5, 4, 7, 5, 7, 6, // z = +h
        4, 0, 3, 4, 3, 7, // x = -h
        1, 5, 6, 1, 6, 2, // x = +h
        3, 2, 6, 3, 6, 7, // y = +h
        4, 5, 1, 4, 1, 0, // y = -h
    };
    m.materials.assign(12, 1);
    return m;
}

// A terrain tile of side x side vertices over rolling ground, two faces a cell,
// as a modelling program exports a height field.
inline MeshText Terrain(int id, int side, float x0, float z0)
{
    MeshText m;
    m.name = "TILE" + std::to_string(id);
    m.id = id;
    for (int z = 0; z < side; z++)
        for (int x = 0; x < side; x++) {
            // The height comes from px and pz, not from the grid indices, so tiles whose origins
            // lie (side - 1) * 0.5 apart meet at equal heights, up to rounding.
            float px = x0 + x * 0.5f, pz = z0 + z * 0.5f;
            m.vertices.insert(m.vertices.end(), {px, 3.0f * std::sin(px * 0.13f) * std::cos(pz * 0.1f), pz});
        }
    for (int z = 0; z + 1 < side; z++)
        for (int x = 0; x + 1 < side; x++) {
            // Vertices are stored row by row. With side = 3 the first cell has a = 0, b = 1, c =
            // 3, d = 4 and gives faces 0 3 1 and 1 3 4.
            int a = z * side + x, b = a + 1, c = a + side, d = c + 1;
            m.faces.insert(m.faces.end(), {a, c, b, b, c, d});
        }
    // One material entry per face, and a face is three indices.
    m.materials.assign(m.faces.size() / 3, 1);
    return m;
}

inline std::string CameraText(const std::string& name, int id, std::vector<float> position, std::vector<float> rotation,
    float fov = 60.0f)
{
    std::string s = "<CAMERA> <POSITION> " + Floats(position) + "</POSITION> <ROTATION> " + Floats(rotation)
        + "</ROTATION>\n<FOV> " + F(fov) + " </FOV> <NEAR> 1.0 </NEAR> <FAR> 1000.0 </FAR> <ID> " + std::to_string(id)
        + " </ID>";
    if (!name.empty())
        s += " <NAME> \"" + name + "\" </NAME>";
    return s + " </CAMERA>\n";
}

inline std::string MaterialText(const std::string& name, int id, float r = 1.0f, float g = 1.0f, float b = 1.0f)
{
    return "<MATERIAL> <NAME> \"" + name + "\" </NAME> <DIFFUSETEXTUREID> -1 </DIFFUSETEXTUREID> "
        "<REFLECTIONTEXTUREID> -1 </REFLECTIONTEXTUREID> <DIFFUSECOLOR> "
        + F(r) + " " + F(g) + " " + F(b) + " </DIFFUSECOLOR> <ID> " + std::to_string(id) + " </ID> </MATERIAL>\n";
}

// The body goes in unchanged, so it must consist of complete blocks, such as the other builders
// return.
inline std::string SceneText(const std::string& body)
{
    return "<SCENE> <SCENEINFO> <FRAMERATE> 30 </FRAMERATE> <AMBIENT> 0.1 0.1 0.1 </AMBIENT> </SCENEINFO>\n" + body
        + "</SCENE>\n";
}

} // namespace scene_text
