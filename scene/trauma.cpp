/*
 * Builds an animated tunnel mesh in static arrays and bakes per-vertex lighting into its colours.
 * BuildRings writes positions and texture coordinates for a given time; Light then reads those
 * positions to make normals, tangents and binormals, and stores light and half vectors as diffuse
 * and specular. BuildRings therefore has to run before Light, and the pointers handed out refer to
 * arrays that the next calls overwrite.
 */
#include "scene/trauma.h"

#include <cmath>
#include <cstring>

#include "engine/math/fast_sin.h"

namespace TraumaTunnel {

namespace {

TunnelVertex s_vertices[kVertices];
uint16_t s_indices[kTriangles * 3];
bool s_indexed = false;
Vector3 s_normals[kVertices];
Vector3 s_tangents[kVertices];
Vector3 s_binormals[kVertices];

void BuildIndices()
{
    if (s_indexed)
        return;
    int n = 0;
    for (int i = 0; i < kRings - 1; i++)
        for (int j = 0; j < kRingVertices - 1; j++) {
            // Each quad gives two triangles; c = 0 becomes 0, 48, 1 and 48, 49, 1. The largest
            // index is 64 * 48 - 1 = 3071, so 16 bits are enough.
            int c = kRingVertices * i + j;
            const int tri[6] = {c, c + kRingVertices, c + 1, c + kRingVertices, c + kRingVertices + 1, c + 1};
            for (int k : tri)
                s_indices[n++] = static_cast<uint16_t>(k);
        }
    s_indexed = true;
}

Vector3 Position(const TunnelVertex& v)
{
    return {v.x, v.y, v.z};
}

Vector3 Normalised(Vector3 v)
{
    v.Normalize();
    return v;
}

// Maps a component from [-1, 1] to a byte: -1 gives 0, 0 gives 127 and 1 gives 255. The negated
// test also sends NaN to 0.
uint32_t Encode(float x)
{
    float e = (x + 1.0f) * 0.5f * 255.0f;
    if (!(e > 0.0f))
        return 0;
    return e >= 255.0f ? 255u : static_cast<uint32_t>(e);
}

// Expresses d in vertex n's frame: tangent part in red, binormal part in green, normal part in
// blue.
uint32_t Colour(const Vector3& d, int n)
{
    return 0xFF000000u | Encode(Vector3::Dot(d, s_tangents[n])) << 16 | Encode(Vector3::Dot(d, s_binormals[n])) << 8
        | Encode(Vector3::Dot(d, s_normals[n]));
}

} // namespace

void BuildRings(float time, const uint32_t* pixels, int width, int height)
{
    BuildIndices();
    const float b = 2.0f * time;
    const float twoPi = 6.2831855f;
    long total = pixels && width > 0 && height > 0 ? static_cast<long>(width) * height : 0;
    float y = -22.4f;
    for (int i = 0; i < kRings; i++, y += 0.7f) {
        float f = 0.075f * static_cast<float>(i) - 1.5f * b;
        float cx = 4.0f * FastSin::Sin(f), cz = 3.0f * FastSin::Cos(f);
        float twist = cx * 0.25f;
        for (int j = 0; j < kRingVertices; j++) {
            // Past the picture's end the reading wraps to its first row.
            uint32_t h = total ? pixels[(static_cast<long>(i) * width + j) % total] & 0xFF : 0;
            // A height of 255 gives k = 1.255, a radius of 12.55 instead of 10.
            float k = 1.0f + static_cast<float>(h) * 0.01f * 0.1f;
            float t = static_cast<float>(j) * 0.021276595f;
            float w = twoPi * t + twist;
            TunnelVertex& v = s_vertices[kRingVertices * i + j];
            v.x = cx + 10.0f * k * FastSin::Sin(w);
            v.y = y;
            v.z = cz + 10.0f * k * FastSin::Cos(w);
            v.diffuse = 0xFFFFFFFF;
            v.u = 4.0f * t;
            v.v = 4.0f * static_cast<float>(i) * 0.015873017f;
        }
        // The last vertex may have read another pixel than the first, so its position is copied to
        // close the ring. Its u stays 4 where the first has 0, which is why the vertex is doubled.
        TunnelVertex& last = s_vertices[kRingVertices * i + kRingVertices - 1];
        const TunnelVertex& first = s_vertices[kRingVertices * i];
        last.x = first.x;
        last.y = first.y;
        last.z = first.z;
    }
}

Vector3 LightPosition(float time, const Vector3& c, const Vector3& f, const Vector3& r, const Vector3& u)
{
    // At time 0 the offset is 15 times f plus 15 times u; a full circle takes pi units of time.
    float b = 2.0f * time;
    float s = 15.0f * std::sin(b), k = 15.0f * std::cos(b);
    return {c.x + 15.0f * f.x + s * r.x + k * u.x, c.y + 15.0f * f.y + s * r.y + k * u.y, c.z + 15.0f * f.z + s * r.z + k * u.z};
}

void Light(float time, const Vector3& camera, const Vector3& forward, const Vector3& right, const Vector3& up)
{
    BuildIndices();
    std::memset(s_normals, 0, sizeof s_normals);
    std::memset(s_tangents, 0, sizeof s_tangents);
    for (int t = 0; t < kTriangles; t++) {
        const uint16_t* i = s_indices + 3 * t;
        Vector3 A = Position(s_vertices[i[0]]), B = Position(s_vertices[i[1]]), C = Position(s_vertices[i[2]]);
        Vector3 n = Normalised(Vector3::Cross(Vector3::Subtract(C, B), Vector3::Subtract(B, A)));
        // Even triangles hold c and c + 1 as A and C, odd ones the next ring's pair as A and B, so
        // both tangents run along the ring towards growing u.
        Vector3 tangent = Normalised(t % 2 ? Vector3::Subtract(B, A) : Vector3::Subtract(C, A));
        for (int k = 0; k < 3; k++) {
            s_normals[i[k]].Add(n);
            s_tangents[i[k]].Add(tangent);
        }
    }
    for (int n = 0; n < kVertices; n++) {
        s_normals[n].Normalize();
        s_tangents[n].Normalize();
        s_binormals[n] = Vector3::Cross(s_normals[n], s_tangents[n]);
    }
    Vector3 light = LightPosition(time, camera, forward, right, up);
    for (int i = 0; i < kRings; i++) {
        for (int j = 0; j < kRingVertices - 1; j++) {
            int n = kRingVertices * i + j;
            Vector3 p = Position(s_vertices[n]);
            Vector3 d = Normalised(Vector3::Subtract(light, p));
            Vector3 e = Normalised(Vector3::Subtract(camera, p));
            Vector3 h = Normalised(Vector3{(d.x + e.x) * 0.5f, (d.y + e.y) * 0.5f, (d.z + e.z) * 0.5f});
            s_vertices[n].diffuse = Colour(d, n);
            s_vertices[n].specular = Colour(h, n);
        }
        // The loop above stops before the seam vertex, which takes the first one's colours so that
        // no edge shows there.
        TunnelVertex& last = s_vertices[kRingVertices * i + kRingVertices - 1];
        last.diffuse = s_vertices[kRingVertices * i].diffuse;
        last.specular = s_vertices[kRingVertices * i].specular;
    }
}

const TunnelVertex* Vertices()
{
    return s_vertices;
}

const uint16_t* Indices()
{
    BuildIndices();
    return s_indices;
}

const Vector3* Normals()
{
    return s_normals;
}

const Vector3* Tangents()
{
    return s_tangents;
}

} // namespace TraumaTunnel
