#pragma once

#include <cstdint>
#include <vector>

class ByteReader;
class Stream;
struct TagNode;

// A vertex of the load-time mesh; the spare floats are always 0.
struct MeshVertex {
    float x, y, z;
    float nx, ny, nz;
    uint32_t colour;
    float spare0;
    float u, v;
    float spare1, spare2;
};

// Elements never hold more triangles than this, so that their indices and
// those of their shadow volumes (three vertices per triangle) fit in 16 bits.
constexpr unsigned kMaxElementTriangles = 20000;
// The longest mesh name either scene file may hold.
constexpr unsigned kMaxMeshName = 1024;
// The largest vertex count a cached element may have.
constexpr unsigned kMaxElementVertices = 65535;

// The geometry of one material: de-duplicated vertices and triangle indices.
class MeshElement {
public:
    MeshElement() = default;
    ~MeshElement();
    MeshElement(const MeshElement&) = delete;
    MeshElement& operator=(const MeshElement&) = delete;

    void Free();
    int Save(Stream* out) const;
    // Reads the record; the shader is taken separately (AcquireShader).
    int Load(ByteReader& in);
    // ShaderManager::AcquireShader of the name ("NULL" when empty).
    int AcquireShader();

    unsigned vertexCount = 0;
    unsigned indexCount = 0;
    MeshVertex* vertices = nullptr;
    uint16_t* indices = nullptr;
    // The shader after loading; the material ID while a text scene converts.
    int shader = -1;
    char name[128] = {0};
};

// One face of the raw arrays: per corner a position, texture-coordinate,
// colour and corner-normal index.
struct MeshFace {
    int32_t position[3];
    int32_t uv[3];
    int32_t colour[3];
    int32_t normal[3];
    int32_t smoothing;
    int32_t material;
};

enum {
    MESH_HAS_UV = 1,
    MESH_HAS_COLOURS = 2,
    MESH_HAS_SMOOTHING = 4,
    MESH_COMPLETE = 8,
};

// The arrays of one MAXMESH while a text scene converts.
struct MeshArrays {
    std::vector<float> positions; // 3 per entry
    std::vector<float> uvs;       // 2 per entry
    std::vector<float> colours;   // 3 per entry
    std::vector<float> normals;   // 3 per entry
    std::vector<MeshFace> faces;
    unsigned flags = 0;
};

class Mesh {
public:
    Mesh() = default;
    ~Mesh();
    Mesh(const Mesh&) = delete;
    Mesh& operator=(const Mesh&) = delete;

    void Free();
    // -1 for a missing child, a count that does not match or an index
    // outside its array.
    static int ReadArrays(const TagNode* maxMesh, MeshArrays& arrays);
    // Builds the elements, one per run of a material ID (ascending, faces of
    // one material in file order), split at kMaxElementTriangles.
    static int BuildFromArrays(MeshArrays& arrays, Mesh& mesh, const char* name);
    int Save(Stream* out) const;
    int Load(ByteReader& in);
    int SetName(const char* text, unsigned length);

    unsigned elementCount = 0;
    MeshElement* elements = nullptr;
    char* name = nullptr;
};
