/*
 * Implements three vertex deformers that displace a mesh on the CPU and write it out in world
 * space. Each Deform reads the engine time, offsets the object-space vertices and passes them
 * through ToWorld; NoiseDeformer also rebuilds the normals from the triangles in scratch buffers.
 * The deformers are single static instances found by name, so users of the same name share its
 * parameters. They also have one random table in common, which the two Reset methods fill and
 * TwistDeformer reads.
 */
#include "scene/vertex_deformers.h"

#include <cmath>
#include <cstdlib>
#include <initializer_list>
#include <strings.h>

#include "engine/base/engine_time.h"
#include "engine/render/render_item.h"
#include "scene/scene.h"

namespace {

float s_randomTable[Deformers::kRandomTableSize];

NoiseNormalDeformer s_noiseNormal;
NoiseDeformer s_noise;
TwistDeformer s_twist;

// Masks rand() to 15 bits and multiplies by 1/32767, so 0 maps to 0 and 32767 to 1.
void FillRandomTable()
{
    for (float& v : s_randomTable)
        v = static_cast<float>(std::rand() & 0x7FFF) * 3.0518509e-05f;
}

float Finite(float v)
{
    return std::isfinite(v) ? v : 0.0f;
}

// Position with translation, normal by the rotation part (row vectors).
void ToWorld(const Matrix4& m, float x, float y, float z, float nx, float ny, float nz, const Vertex& source, Vertex& out)
{
    // The result is built in a local first, so out may be the same vertex as source.
    Vertex r;
    r.x = x * m._11 + y * m._21 + z * m._31 + m._41;
    r.y = x * m._12 + y * m._22 + z * m._32 + m._42;
    r.z = x * m._13 + y * m._23 + z * m._33 + m._43;
    r.nx = nx * m._11 + ny * m._21 + nz * m._31;
    r.ny = nx * m._12 + ny * m._22 + nz * m._32;
    r.nz = nx * m._13 + ny * m._23 + nz * m._33;
    r.colour = source.colour;
    r.u = source.u;
    r.v = source.v;
    out = r;
}

void CopyToWorld(Vertex* out, const Vertex* in, int count, const Matrix4& world)
{
    for (int i = 0; i < count; i++) {
        const Vertex& v = in[i];
        ToWorld(world, v.x, v.y, v.z, v.nx, v.ny, v.nz, v, out[i]);
    }
}

// Both resets refill the shared table, so the values from the second one remain. TwistDeformer has
// no state but that table and needs no call of its own.
void ReseedDeformers()
{
    s_noiseNormal.Reset();
    s_noise.Reset();
}

// Installed during start-up, before any ShaderManager::Init can run.
[[maybe_unused]] const bool s_reseedInstalled = (VertexDeformer::SetReseedFunction(ReseedDeformers), true);

} // namespace

int NoiseNormalDeformer::Reset()
{
    FillRandomTable();
    return 0;
}

void NoiseNormalDeformer::Deform(Vertex* out, const Vertex* in, int count, const uint16_t*, int, const Matrix4& world)
{
    if (!out || !in)
        return;
    float t = GetEngineTime();
    for (int i = 0; i < count; i++) {
        const Vertex& v = in[i];
        // The phase depends on position, so vertices at one place with equal normals move together
        // and the surface stays closed there. The offset is at most 2 times the normal.
        float s = 2.0f * std::sin(6.0f * t + 0.2f * (v.x + v.y + v.z));
        ToWorld(world, v.x + s * v.nx, v.y + s * v.ny, v.z + s * v.nz, v.nx, v.ny, v.nz, v, out[i]);
    }
}

void TwistDeformer::Deform(Vertex* out, const Vertex* in, int count, const uint16_t*, int, const Matrix4& world)
{
    if (!out || !in)
        return;
    float t = GetEngineTime();
    for (int i = 0; i < count; i++) {
        const Vertex& v = in[i];
        // The phase comes from the vertex's number, and 6.28 spreads the table values over about
        // one full turn. Vertices 0 and 64 share an entry and so have the same phase.
        float s = 2.0f * std::sin(4.0f * t + 6.28f * s_randomTable[i % Deformers::kRandomTableSize]);
        ToWorld(world, v.x + s * v.nx, v.y + s * v.ny, v.z + s * v.nz, v.nx, v.ny, v.nz, v, out[i]);
    }
}

// Zero scales stop the displacement; the fade fields keep their values until SetParams.
int NoiseDeformer::Reset()
{
    FillRandomTable();
    scaleX = scaleY = scaleZ = 0.0f;
    spaceFrequency = 0.0f;
    timeFrequency = 1.0f;
    return 0;
}

NoiseDeformer::~NoiseDeformer()
{
    std::free(positions_);
    std::free(faceNormals_);
    std::free(normalSums_);
}

void NoiseDeformer::SetParams(bool in, float start, float duration, float sx, float sy, float sz, float fs, float ft)
{
    fadeIn = in ? 1 : 0;
    fadeStart = Finite(start);
    duration = Finite(duration);
    fadeDuration = duration > 0.0f ? duration : 0.0f;
    scaleX = Finite(sx);
    scaleY = Finite(sy);
    scaleZ = Finite(sz);
    spaceFrequency = Finite(fs);
    timeFrequency = Finite(ft);
}

float NoiseDeformer::Amplitude(float t, bool* over) const
{
    *over = false;
    // A zero duration has no running fade (and no division by it).
    if (fadeDuration > 0.0f && fadeStart + fadeDuration > t) {
        // With a start of 10 and a duration of 4, t = 11 gives u = 0.25: a fade in returns 0.25, a
        // fade out 0.75.
        float u = (t - fadeStart) / fadeDuration;
        return fadeIn ? u : 1.0f - u;
    }
    if (fadeIn)
        return 1.0f;
    *over = true;
    return 0.0f;
}

// Grows the buffers to three floats per vertex or triangle. Each realloc result is stored only on
// success, so a failure leaves the old block owned, and the capacity is raised last, so that the
// next call tries again.
bool NoiseDeformer::Reserve(int vertices, int triangles)
{
    if (vertices > vertexCapacity_) {
        float* p = static_cast<float*>(std::realloc(positions_, sizeof(float) * 3 * static_cast<size_t>(vertices)));
        if (!p)
            return false;
        positions_ = p;
        float* n = static_cast<float*>(std::realloc(normalSums_, sizeof(float) * 3 * static_cast<size_t>(vertices)));
        if (!n)
            return false;
        normalSums_ = n;
        vertexCapacity_ = vertices;
    }
    if (triangles > triangleCapacity_) {
        float* f = static_cast<float*>(std::realloc(faceNormals_, sizeof(float) * 3 * static_cast<size_t>(triangles)));
        if (!f)
            return false;
        faceNormals_ = f;
        triangleCapacity_ = triangles;
    }
    return true;
}

void NoiseDeformer::Deform(Vertex* out, const Vertex* in, int count, const uint16_t* indices, int indexCount,
    const Matrix4& world)
{
    if (!out || !in || count <= 0)
        return;
    float t = GetEngineTime();
    bool over = false;
    float a = Amplitude(t, &over);
    // Without displacement the source normals are kept rather than recomputed from the faces.
    if (over || a == 0.0f) {
        CopyToWorld(out, in, count, world);
        return;
    }
    int triangles = indices && indexCount > 0 ? indexCount / 3 : 0;
    if (!Reserve(count, triangles))
        return;
    float phase = timeFrequency * t;
    for (int i = 0; i < count; i++) {
        const Vertex& v = in[i];
        float* p = positions_ + 3 * i;
        // All three waves read the undisplaced v, so the order of the axes does not matter.
        p[0] = v.x + scaleX * a * std::sin(spaceFrequency * (v.x + v.y + v.z) + phase);
        p[1] = v.y + scaleY * a * std::sin(spaceFrequency * (v.x * v.y + v.z) + phase);
        p[2] = v.z + scaleZ * a * std::sin(spaceFrequency * (v.x * v.y * v.z) + phase);
        normalSums_[3 * i] = normalSums_[3 * i + 1] = normalSums_[3 * i + 2] = 0.0f;
    }
    for (int f = 0; f < triangles; f++) {
        int i0 = indices[3 * f], i1 = indices[3 * f + 1], i2 = indices[3 * f + 2];
        float* n = faceNormals_ + 3 * f;
        // Indices are unsigned, so the upper bound is the one to check; a triangle that fails it
        // adds nothing to the sums.
        if (i0 >= count || i1 >= count || i2 >= count) {
            n[0] = n[1] = n[2] = 0.0f;
            continue;
        }
        Vector3 p0 = {positions_[3 * i0], positions_[3 * i0 + 1], positions_[3 * i0 + 2]};
        Vector3 p1 = {positions_[3 * i1], positions_[3 * i1 + 1], positions_[3 * i1 + 2]};
        Vector3 p2 = {positions_[3 * i2], positions_[3 * i2 + 1], positions_[3 * i2 + 2]};
        // The cross product is left unnormalised: its length is twice the triangle's area, so
        // larger faces weigh more in the vertex normal.
        Vector3 c = Vector3::Cross(Vector3::Subtract(p2, p0), Vector3::Subtract(p1, p0));
        n[0] = c.x;
        n[1] = c.y;
        n[2] = c.z;
        for (int corner : {i0, i1, i2}) {
            normalSums_[3 * corner] += c.x;
            normalSums_[3 * corner + 1] += c.y;
            normalSums_[3 * corner + 2] += c.z;
        }
    }
    for (int i = 0; i < count; i++) {
        Vector3 n = {normalSums_[3 * i], normalSums_[3 * i + 1], normalSums_[3 * i + 2]};
        n.Normalize();
        const float* p = positions_ + 3 * i;
        ToWorld(world, p[0], p[1], p[2], n.x, n.y, n.z, in[i], out[i]);
    }
}

namespace Deformers {

VertexDeformer* Find(const char* word)
{
    if (!word)
        return nullptr;
    if (strcasecmp(word, "NOISENORMAL") == 0)
        return &s_noiseNormal;
    if (strcasecmp(word, "NOISE") == 0)
        return &s_noise;
    if (strcasecmp(word, "TWIST") == 0)
        return &s_twist;
    return nullptr;
}

NoiseNormalDeformer& NoiseNormal()
{
    return s_noiseNormal;
}

NoiseDeformer& Noise()
{
    return s_noise;
}

TwistDeformer& Twist()
{
    return s_twist;
}

const float* RandomTable()
{
    return s_randomTable;
}

} // namespace Deformers
