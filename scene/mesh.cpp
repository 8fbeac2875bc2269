/*
 * Turns mesh geometry from a parsed text tree into indexed vertex lists, and keeps those lists in
 * a compact binary record. From text, ReadArrays checks and copies the raw arrays, then
 * BuildFromArrays computes corner normals, sorts the faces by material and merges equal corners
 * into elements. Save stores positions and texture coordinates as 16-bit fractions of their range
 * and normals as bytes; Load reverses this, so the two must change together. AcquireShader comes
 * after Load because it uses the stored name. Saving, loading and both build steps return 0 on
 * success and -1 on failure.
 */
#include "scene/mesh.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <new>

#include "engine/base/error_box.h"
#include "engine/files/stream.h"
#include "engine/files/virtual_file_system.h"
#include "engine/math/vector3.h"
#include "engine/render/shader_manager.h"
#include "engine/render/tag_document.h"
#include "scene/byte_reader.h"

namespace {

// Start values for the search in MeshElement::Save. The maximum starts just above zero, so an axis
// running from -5 to -2 is stored as -5 to about 0, in steps of 5/65535. An element without
// vertices stores the start values themselves; their difference is finite, as Load demands.
constexpr float kRangeStartMin = 3.4028235e38f;
constexpr float kRangeStartMax = 1.17549435e-38f;

// The maps below use bit patterns as keys: they have a strict order even for NaN, and they keep
// 0.0 and -0.0 apart.
uint32_t Bits(float f)
{
    uint32_t u;
    std::memcpy(&u, &f, sizeof u);
    return u;
}

// Truncation toward zero of a float that may be out of range or NaN.
int64_t Truncate(float v)
{
    // The negated form also catches NaN, for which both comparisons are false. The test must
    // precede the cast, since converting an out-of-range float is undefined in C++.
    if (!(v > -1e15f && v < 1e15f))
        return 0;
    return static_cast<int64_t>(v);
}

// Keeps the low 8 bits instead of clamping: 1.0 gives 255, 0.5 gives 127, and 1.5 gives 382, which
// becomes 126.
uint32_t ColourByte(float v)
{
    return static_cast<uint32_t>(Truncate(v * 255.0f)) & 0xFFu;
}

// Gives the 16-bit step of c within the range, rounded down. With minimum -1 and range 4, c = 0
// gives 16383.75, stored as 16383, which Load turns into about -0.00005. A range of 0 would divide
// by zero; storing 0 makes Load return the minimum itself.
uint16_t Quantise(float c, float minimum, float range)
{
    if (range == 0.0f)
        return 0;
    float q = (c - minimum) * 65535.0f / range;
    if (!(q > 0.0f))
        return 0;
    if (q >= 65535.0f)
        return 65535;
    return static_cast<uint16_t>(q);
}

// Maps -1..1 to 0..255, rounded down, with NaN going to 0. A component of 0 gives 127.5, stored as
// 127, which Load reads as about -0.004 before it normalises.
uint8_t NormalByte(float n)
{
    float b = (n + 1.0f) * 127.5f;
    if (!(b > 0.0f))
        return 0;
    if (b >= 255.0f)
        return 255;
    return static_cast<uint8_t>(b);
}

// The block is passed as one item, so a result of 1 means that it was written whole. An empty
// block succeeds without a call, which lets Mesh::Save pass a null name with length 0.
bool WriteAll(Stream* out, const void* data, size_t size)
{
    return size == 0 || VirtualFileSystem::Write(data, static_cast<int>(size), 1, out) == 1;
}

// Writes the value as it lies in memory, in the machine's byte order, so T must be a plain number.
template <typename T>
bool WriteValue(Stream* out, const T& v)
{
    return WriteAll(out, &v, sizeof v);
}

// All number children of a node as 32-bit words; false for any other child.
bool ReadWords(const TagNode* node, std::vector<uint32_t>& out)
{
    out.clear();
    // Callers pass the result of FindChild straight in, so a missing child ends here. A node
    // without children succeeds with an empty list.
    if (!node)
        return false;
    out.reserve(node->children.size());
    for (size_t i = 0; i < node->children.size(); i++) {
        uint32_t w;
        if (!node->ChildWord(i, w))
            return false;
        out.push_back(w);
    }
    return true;
}

// Copies the bit patterns of the words into floats; no number is converted. Words beyond the last
// whole group are dropped: 7 words with group 3 give 6 floats.
bool ReadFloats(const TagNode* parent, const char* name, size_t group, std::vector<float>& out)
{
    std::vector<uint32_t> words;
    if (!ReadWords(parent->FindChild(name), words))
        return false;
    size_t n = words.size() / group * group;
    out.resize(n);
    for (size_t i = 0; i < n; i++) {
        std::memcpy(&out[i], &words[i], sizeof(float));
        // The binary file refuses what is not a finite number, and quantises
        // in ranges that must stay finite: so the text keeps to +-1e18.
        if (!(std::fabs(out[i]) <= 1e18f))
            return false;
    }
    return true;
}

// The text supplies indices as unsigned words, so 0xFFFFFFFF arrives here as -1 and is refused.
bool InRange(int32_t index, size_t count)
{
    return index >= 0 && static_cast<size_t>(index) < count;
}

} // namespace

MeshElement::~MeshElement()
{
    Free();
}

// Can be called repeatedly, and Load calls it before reading. It leaves the name and shader as
// they are.
void MeshElement::Free()
{
    delete[] vertices;
    delete[] indices;
    vertices = nullptr;
    indices = nullptr;
    vertexCount = indexCount = 0;
}

// Record order: two counts, position minimum and maximum, positions, normals, colours,
// texture-coordinate range, texture coordinates, name length, name, indices. One attribute is
// written for the whole element before the next begins. A failed write returns at once and leaves
// a partial record in the stream.
int MeshElement::Save(Stream* out) const
{
    uint32_t v = vertexCount, i = indexCount;
    if (!WriteValue(out, v) || !WriteValue(out, i))
        return -1;
    float minimum[3] = {kRangeStartMin, kRangeStartMin, kRangeStartMin};
    float maximum[3] = {kRangeStartMax, kRangeStartMax, kRangeStartMax};
    float uvMin[2] = {kRangeStartMin, kRangeStartMin};
    float uvMax[2] = {kRangeStartMax, kRangeStartMax};
    for (unsigned k = 0; k < vertexCount; k++) {
        const float p[3] = {vertices[k].x, vertices[k].y, vertices[k].z};
        for (int a = 0; a < 3; a++) {
            if (p[a] < minimum[a])
                minimum[a] = p[a];
            if (p[a] > maximum[a])
                maximum[a] = p[a];
        }
        const float t[2] = {vertices[k].u, vertices[k].v};
        for (int a = 0; a < 2; a++) {
            if (t[a] < uvMin[a])
                uvMin[a] = t[a];
            if (t[a] > uvMax[a])
                uvMax[a] = t[a];
        }
    }
    if (!WriteAll(out, minimum, sizeof minimum) || !WriteAll(out, maximum, sizeof maximum))
        return -1;
    float range[3] = {maximum[0] - minimum[0], maximum[1] - minimum[1], maximum[2] - minimum[2]};
    std::vector<uint8_t> buffer;
    buffer.reserve(static_cast<size_t>(vertexCount) * 6);
    for (unsigned k = 0; k < vertexCount; k++) {
        const float p[3] = {vertices[k].x, vertices[k].y, vertices[k].z};
        for (int a = 0; a < 3; a++) {
            uint16_t q = Quantise(p[a], minimum[a], range[a]);
            buffer.push_back(static_cast<uint8_t>(q));
            buffer.push_back(static_cast<uint8_t>(q >> 8));
        }
    }
    if (!WriteAll(out, buffer.data(), buffer.size()))
        return -1;
    buffer.clear();
    for (unsigned k = 0; k < vertexCount; k++) {
        buffer.push_back(NormalByte(vertices[k].nx));
        buffer.push_back(NormalByte(vertices[k].ny));
        buffer.push_back(NormalByte(vertices[k].nz));
    }
    if (!WriteAll(out, buffer.data(), buffer.size()))
        return -1;
    buffer.clear();
    // Low byte first: 0xFF102030 is written as 30 20 10 FF.
    for (unsigned k = 0; k < vertexCount; k++)
        for (int s = 0; s < 32; s += 8)
            buffer.push_back(static_cast<uint8_t>(vertices[k].colour >> s));
    if (!WriteAll(out, buffer.data(), buffer.size()))
        return -1;
    const float uvRange[4] = {uvMin[0], uvMin[1], uvMax[0], uvMax[1]};
    if (!WriteAll(out, uvRange, sizeof uvRange))
        return -1;
    float ur[2] = {uvMax[0] - uvMin[0], uvMax[1] - uvMin[1]};
    buffer.clear();
    for (unsigned k = 0; k < vertexCount; k++) {
        const float t[2] = {vertices[k].u, vertices[k].v};
        for (int a = 0; a < 2; a++) {
            uint16_t q = Quantise(t[a], uvMin[a], ur[a]);
            buffer.push_back(static_cast<uint8_t>(q));
            buffer.push_back(static_cast<uint8_t>(q >> 8));
        }
    }
    if (!WriteAll(out, buffer.data(), buffer.size()))
        return -1;
    // strnlen stays inside the array even without a terminator. Load accepts at most 127
    // characters, so the name must end within its 128 bytes.
    uint32_t nameLength = static_cast<uint32_t>(strnlen(name, sizeof name));
    if (!WriteValue(out, nameLength) || !WriteAll(out, name, nameLength))
        return -1;
    buffer.clear();
    for (unsigned k = 0; k < indexCount; k++) {
        buffer.push_back(static_cast<uint8_t>(indices[k]));
        // Up to 255 vertices an index takes one byte, above that two. Load derives its width from
        // the same limit, since the record does not store it.
        if (vertexCount > 255)
            buffer.push_back(static_cast<uint8_t>(indices[k] >> 8));
    }
    return WriteAll(out, buffer.data(), buffer.size()) ? 0 : -1;
}

// A failure after the arrays are allocated leaves them, partly filled, with the element until Free
// or the destructor releases them.
int MeshElement::Load(ByteReader& in)
{
    Free();
    uint32_t v, i;
    size_t at = in.Offset();
    if (!in.U32(v, "element vertex count") || !in.U32(i, "element index count"))
        return -1;
    if (v > kMaxElementVertices)
        return in.Fail("element vertex count", "more than 65535 vertices"), -1;
    if (i % 3 != 0)
        return in.Fail("element index count", "not a multiple of 3"), -1;
    size_t width = v > 255 ? 2 : 1;
    // After the counts a vertex takes 17 bytes: 6 position, 3 normal, 4 colour, 4 texture
    // coordinate. The fixed 44 are 24 for the position bounds, 16 for the texture-coordinate range
    // and 4 for the name length.
    size_t least = static_cast<size_t>(v) * 17 + 44 + static_cast<size_t>(i) * width;
    if (least > in.Left())
        return in.Fail("element", "its counts need more bytes than are left"), -1;
    (void)at;
    float minimum[3], maximum[3], range[3];
    for (float& f : minimum)
        if (!in.F32(f, "element position minimum"))
            return -1;
    for (float& f : maximum)
        if (!in.F32(f, "element position maximum"))
            return -1;
    for (int a = 0; a < 3; a++) {
        // Two finite bounds can still have an infinite difference, as 3e38 and -3e38 do, and that
        // would spoil the positions computed from it.
        range[a] = maximum[a] - minimum[a];
        if (!std::isfinite(range[a]))
            return in.Fail("element position range", "not a finite number"), -1;
    }
    vertices = new (std::nothrow) MeshVertex[v ? v : 1];
    indices = new (std::nothrow) uint16_t[i ? i : 1];
    if (!vertices || !indices) {
        Free();
        return in.Fail("element", "out of memory"), -1;
    }
    // Keeps the spare floats at 0, since the record does not hold them.
    std::memset(vertices, 0, sizeof(MeshVertex) * (v ? v : 1));
    vertexCount = v;
    indexCount = i;
    // The vertex loops do not test their reads one by one; a failure is picked up by in.Failed()
    // in the index loop or at the end.
    for (uint32_t k = 0; k < v; k++) {
        uint16_t q[3];
        for (uint16_t& x : q)
            in.U16(x, "element position");
        // The factor is 1/65535, so 0 returns the minimum and 65535 about the maximum.
        vertices[k].x = q[0] * range[0] * 1.5259022e-05f + minimum[0];
        vertices[k].y = q[1] * range[1] * 1.5259022e-05f + minimum[1];
        vertices[k].z = q[2] * range[2] * 1.5259022e-05f + minimum[2];
    }
    for (uint32_t k = 0; k < v; k++) {
        uint8_t b[3] = {0, 0, 0};
        in.Bytes(b, 3, "element normal");
        // The factor is 2/255, bringing 0..255 back to -1..1. Rounding to bytes changed the
        // length, so the normal is made a unit vector again.
        Vector3 n = {b[0] * 0.007843138f - 1.0f, b[1] * 0.007843138f - 1.0f, b[2] * 0.007843138f - 1.0f};
        n.Normalize();
        vertices[k].nx = n.x;
        vertices[k].ny = n.y;
        vertices[k].nz = n.z;
    }
    for (uint32_t k = 0; k < v; k++)
        in.U32(vertices[k].colour, "element colour");
    float uvRange[4];
    for (float& f : uvRange)
        if (!in.F32(f, "element texture-coordinate range"))
            return -1;
    float ur = uvRange[2] - uvRange[0], vr = uvRange[3] - uvRange[1];
    if (!std::isfinite(ur) || !std::isfinite(vr))
        return in.Fail("element texture-coordinate range", "not a finite number"), -1;
    for (uint32_t k = 0; k < v; k++) {
        uint16_t q[2] = {0, 0};
        in.U16(q[0], "element texture coordinate");
        in.U16(q[1], "element texture coordinate");
        vertices[k].u = q[0] * ur * 1.5259022e-05f + uvRange[0];
        vertices[k].v = q[1] * vr * 1.5259022e-05f + uvRange[1];
    }
    uint32_t nameLength;
    if (!in.U32(nameLength, "element shader name length"))
        return -1;
    if (nameLength > 127)
        return in.Fail("element shader name length", "longer than 127 characters"), -1;
    // Clearing the whole array supplies the terminator, even after a name of 127 characters.
    std::memset(name, 0, sizeof name);
    if (!in.Bytes(name, nameLength, "element shader name"))
        return -1;
    for (uint32_t k = 0; k < i; k++) {
        uint16_t x = 0;
        if (width == 1) {
            uint8_t b = 0;
            in.U8(b, "element index");
            x = b;
        } else {
            in.U16(x, "element index");
        }
        if (in.Failed())
            return -1;
        // An index that passes can be used on the vertex array without another check. With no
        // vertices, even index 0 is refused.
        if (x >= v)
            return in.Fail("element index", "not below the vertex count"), -1;
        indices[k] = x;
    }
    return in.Failed() ? -1 : 0;
}

// Replaces whatever shader held before, including the material ID that BuildFromArrays leaves
// there.
int MeshElement::AcquireShader()
{
    shader = ShaderManager::AcquireShader(name[0] ? name : "NULL");
    return shader;
}

Mesh::~Mesh()
{
    Free();
}

void Mesh::Free()
{
    delete[] elements;
    elements = nullptr;
    elementCount = 0;
    std::free(name);
    name = nullptr;
}

// The old name is freed before the copy, so text must not point into it. It needs no terminator,
// because one is added here. After a failed allocation the name is null.
int Mesh::SetName(const char* text, unsigned length)
{
    std::free(name);
    name = static_cast<char*>(std::malloc(length + 1));
    if (!name)
        return -1;
    std::memcpy(name, text, length);
    name[length] = 0;
    return 0;
}

// The arrays are reset first, and MESH_COMPLETE is set as the last step, so a failed read leaves
// that flag clear. The vertex, UV and colour children must exist, but the last two may be empty.
int Mesh::ReadArrays(const TagNode* maxMesh, MeshArrays& a)
{
    a = MeshArrays();
    if (!maxMesh)
        return -1;
    if (!ReadFloats(maxMesh, "VERTICES", 3, a.positions) || !ReadFloats(maxMesh, "UVVERTICES", 2, a.uvs)
        || !ReadFloats(maxMesh, "COLORVERTICES", 3, a.colours))
        return -1;
    const TagNode* uvNode = maxMesh->FindChild("UVVERTICES");
    const TagNode* colourNode = maxMesh->FindChild("COLORVERTICES");
    // The flag depends on the node having children, not on whole entries: a single number sets it
    // but gives no usable entry, so a face index then fails the range check.
    if (!uvNode->children.empty())
        a.flags |= MESH_HAS_UV;
    if (!colourNode->children.empty())
        a.flags |= MESH_HAS_COLOURS;
    const TagNode* faces = maxMesh->FindChild("FACES");
    if (!faces)
        return -1;
    std::vector<uint32_t> words;
    if (!ReadWords(faces->FindChild("VERTICESINDICES"), words))
        return -1;
    size_t faceCount = words.size() / 3;
    size_t positionCount = a.positions.size() / 3, uvCount = a.uvs.size() / 2, colourCount = a.colours.size() / 3;
    a.faces.resize(faceCount);
    for (size_t f = 0; f < faceCount; f++) {
        MeshFace& face = a.faces[f];
        // Without UVs, colours or smoothing groups these indices and the smoothing value stay 0.
        std::memset(&face, 0, sizeof face);
        for (int k = 0; k < 3; k++) {
            face.position[k] = static_cast<int32_t>(words[3 * f + k]);
            if (!InRange(face.position[k], positionCount))
                return -1;
        }
        face.material = -1;
    }
    if (a.flags & MESH_HAS_UV) {
        // A leftover of one or two words in VERTICESINDICES was dropped above, but this list must
        // match the resulting face count exactly.
        if (!ReadWords(faces->FindChild("TVERTICESINDICES"), words) || words.size() != 3 * faceCount)
            return -1;
        for (size_t f = 0; f < faceCount; f++)
            for (int k = 0; k < 3; k++) {
                a.faces[f].uv[k] = static_cast<int32_t>(words[3 * f + k]);
                if (!InRange(a.faces[f].uv[k], uvCount))
                    return -1;
            }
    }
    if (a.flags & MESH_HAS_COLOURS) {
        if (!ReadWords(faces->FindChild("CVERTICESINDICES"), words) || words.size() != 3 * faceCount)
            return -1;
        for (size_t f = 0; f < faceCount; f++)
            for (int k = 0; k < 3; k++) {
                a.faces[f].colour[k] = static_cast<int32_t>(words[3 * f + k]);
                if (!InRange(a.faces[f].colour[k], colourCount))
                    return -1;
            }
    }
    // This child may be missing. The faces then share smoothing value 0, so BuildFromArrays
    // smooths across the whole mesh.
    if (const TagNode* smoothing = faces->FindChild("SMOOTHINGGROUP")) {
        if (!ReadWords(smoothing, words) || words.size() != faceCount)
            return -1;
        for (size_t f = 0; f < faceCount; f++)
            a.faces[f].smoothing = static_cast<int32_t>(words[f]);
        a.flags |= MESH_HAS_SMOOTHING;
    }
    if (!ReadWords(faces->FindChild("MATERIALINDICES"), words) || words.size() != faceCount)
        return -1;
    for (size_t f = 0; f < faceCount; f++)
        a.faces[f].material = static_cast<int32_t>(words[f]);
    a.flags |= MESH_COMPLETE;
    return 0;
}

// Changes the arrays too: it fills normals and reorders faces. The mesh is emptied first, so
// meshName must not be the mesh's own name. Element names are not set here.
int Mesh::BuildFromArrays(MeshArrays& a, Mesh& mesh, const char* meshName)
{
    mesh.Free();
    const size_t faceCount = a.faces.size();
    auto position = [&](int32_t i) { return Vector3{a.positions[3 * i], a.positions[3 * i + 1], a.positions[3 * i + 2]}; };
    using SmoothKey = std::array<uint32_t, 4>;
    std::map<SmoothKey, Vector3> sums;
    // Corners share a normal when position bits and the whole smoothing value agree; values 1 and
    // 3 count as different groups.
    auto smoothKey = [&](const MeshFace& f, int k) {
        Vector3 p = position(f.position[k]);
        return SmoothKey{Bits(p.x), Bits(p.y), Bits(p.z), static_cast<uint32_t>(f.smoothing)};
    };
    for (const MeshFace& f : a.faces)
        for (int k = 0; k < 3; k++)
            sums.emplace(smoothKey(f, k), Vector3{0, 0, 0});
    for (const MeshFace& f : a.faces) {
        Vector3 pa = position(f.position[0]), pb = position(f.position[1]), pc = position(f.position[2]);
        // Corners (0,0,0), (1,0,0), (0,1,0) give a normal along -z. It is made a unit vector
        // before it is added, so large and small faces weigh the same.
        Vector3 n = Vector3::Cross(Vector3::Subtract(pc, pa), Vector3::Subtract(pb, pa));
        // A degenerate face adds nothing rather than NaNs.
        n.Normalize();
        if (!std::isfinite(n.x) || !std::isfinite(n.y) || !std::isfinite(n.z))
            n = {0, 0, 0};
        for (int k = 0; k < 3; k++)
            sums[smoothKey(f, k)].Add(n);
    }
    for (auto& entry : sums)
        entry.second.Normalize();
    a.normals.clear();
    a.normals.reserve(faceCount * 9);
    for (MeshFace& f : a.faces)
        for (int k = 0; k < 3; k++) {
            const Vector3& n = sums[smoothKey(f, k)];
            // One normal is stored per corner. Its index is kept in the face, so the sort below
            // does not disturb the link.
            f.normal[k] = static_cast<int32_t>(a.normals.size() / 3);
            a.normals.push_back(n.x);
            a.normals.push_back(n.y);
            a.normals.push_back(n.z);
        }
    std::stable_sort(a.faces.begin(), a.faces.end(),
        [](const MeshFace& x, const MeshFace& y) { return x.material < y.material; });
    // Runs of one material, cut where an element would grow too large.
    std::vector<std::pair<size_t, size_t>> runs;
    // 45000 faces of one material give runs of 20000, 20000 and 5000.
    for (size_t start = 0; start < faceCount;) {
        size_t end = start + 1;
        while (end < faceCount && a.faces[end].material == a.faces[start].material && end - start < kMaxElementTriangles)
            end++;
        runs.emplace_back(start, end);
        start = end;
    }
    if (mesh.SetName(meshName ? meshName : "", meshName ? static_cast<unsigned>(std::strlen(meshName)) : 0) != 0)
        return -1;
    // A mesh without faces succeeds with a name and no elements.
    if (runs.empty())
        return 0;
    mesh.elements = new (std::nothrow) MeshElement[runs.size()];
    if (!mesh.elements) {
        mesh.Free();
        return -1;
    }
    mesh.elementCount = static_cast<unsigned>(runs.size());
    const bool hasUv = a.flags & MESH_HAS_UV, hasColours = a.flags & MESH_HAS_COLOURS;
    using VertexKey = std::array<uint32_t, 13>;
    std::map<VertexKey, uint32_t> seen;
    std::vector<MeshVertex> vertices;
    std::vector<uint16_t> indices;
    for (size_t r = 0; r < runs.size(); r++) {
        // Indices count from the start of their own element, so merging begins afresh for each
        // run. A run has at most 60000 corners, so its indices fit in 16 bits.
        seen.clear();
        vertices.clear();
        indices.clear();
        for (size_t fi = runs[r].first; fi < runs[r].second; fi++) {
            const MeshFace& f = a.faces[fi];
            for (int k = 0; k < 3; k++) {
                Vector3 p = position(f.position[k]);
                const float* n = &a.normals[3 * static_cast<size_t>(f.normal[k])];
                float u = 0, v = 0, cr = 1, cg = 1, cb = 1;
                if (hasUv) {
                    u = a.uvs[2 * f.uv[k]];
                    v = a.uvs[2 * f.uv[k] + 1];
                }
                if (hasColours) {
                    cr = a.colours[3 * f.colour[k]];
                    cg = a.colours[3 * f.colour[k] + 1];
                    cb = a.colours[3 * f.colour[k] + 2];
                }
                // Corners merge only when these 13 words agree. Two triangles forming a flat
                // square with matching attributes have 6 corners but yield 4 vertices.
                VertexKey key = {Bits(p.x), Bits(p.y), Bits(p.z), Bits(n[0]), Bits(n[1]), Bits(n[2]), Bits(u), Bits(v),
                    Bits(cr), Bits(cg), Bits(cb), static_cast<uint32_t>(f.smoothing), static_cast<uint32_t>(f.material)};
                // A new key gets the position its vertex is about to take; a known key keeps its
                // earlier number, and nothing is pushed.
                auto found = seen.emplace(key, static_cast<uint32_t>(vertices.size()));
                if (found.second) {
                    MeshVertex mv = {};
                    mv.x = p.x;
                    mv.y = p.y;
                    mv.z = p.z;
                    mv.nx = n[0];
                    mv.ny = n[1];
                    mv.nz = n[2];
                    mv.u = u;
                    mv.v = v;
                    mv.colour = hasColours ? 0xFF000000u | ColourByte(cr) << 16 | ColourByte(cg) << 8 | ColourByte(cb)
                                           : 0xFFFFFFFFu;
                    vertices.push_back(mv);
                }
                indices.push_back(static_cast<uint16_t>(found.first->second));
            }
        }
        MeshElement& e = mesh.elements[r];
        e.vertices = new (std::nothrow) MeshVertex[vertices.size()];
        e.indices = new (std::nothrow) uint16_t[indices.size()];
        if (!e.vertices || !e.indices) {
            // Also releases the elements finished so far, so the caller gets an empty mesh.
            mesh.Free();
            return -1;
        }
        std::copy(vertices.begin(), vertices.end(), e.vertices);
        std::copy(indices.begin(), indices.end(), e.indices);
        e.vertexCount = static_cast<unsigned>(vertices.size());
        e.indexCount = static_cast<unsigned>(indices.size());
        e.shader = a.faces[runs[r].first].material;
    }
    return 0;
}

int Mesh::Save(Stream* out) const
{
    uint32_t n = name ? static_cast<uint32_t>(std::strlen(name)) : 0;
    if (!WriteValue(out, n) || !WriteAll(out, name, n))
        return -1;
    uint32_t count = elementCount;
    if (!WriteValue(out, count))
        return -1;
    for (unsigned e = 0; e < elementCount; e++) {
        const MeshElement& el = elements[e];
        // Elements from BuildFromArrays stay within both limits: 20000 triangles make 60000
        // indices and at most 60000 vertices.
        if (el.vertexCount > 65535)
            ErrorBox("Malla %s tiene demasiados vertices", name ? name : "");
        if (el.indexCount > 60000)
            ErrorBox("Malla %s tiene demasiadas caras (%i)", name ? name : "", static_cast<int>(el.indexCount / 3));
        if (el.Save(out) != 0)
            return -1;
    }
    return 0;
}

// On failure the mesh keeps what was read so far; elements not yet reached have zero counts and
// null arrays.
int Mesh::Load(ByteReader& in)
{
    Free();
    uint32_t n;
    if (!in.Count(n, 1, "mesh name length"))
        return -1;
    if (n > kMaxMeshName)
        return in.Fail("mesh name length", "longer than 1024 characters"), -1;
    char text[kMaxMeshName + 1];
    if (!in.Bytes(text, n, "mesh name"))
        return -1;
    // Changes only a to z, so a loaded name can differ in case from the saved one.
    for (uint32_t i = 0; i < n; i++)
        if (text[i] >= 'a' && text[i] <= 'z')
            text[i] = static_cast<char>(text[i] - 'a' + 'A');
    if (SetName(text, n) != 0)
        return in.Fail("mesh name", "out of memory"), -1;
    uint32_t count;
    // 52 bytes is the smallest element record: 8 for its counts and the 44 fixed bytes that
    // MeshElement::Load expects.
    if (!in.Count(count, 52, "mesh element count"))
        return -1;
    if (count) {
        elements = new (std::nothrow) MeshElement[count];
        if (!elements)
            return in.Fail("mesh elements", "out of memory"), -1;
        elementCount = count;
    }
    for (uint32_t e = 0; e < count; e++)
        if (elements[e].Load(in) != 0)
            return -1;
    return 0;
}
