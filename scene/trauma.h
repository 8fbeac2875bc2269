#pragma once

#include <cstdint>

#include "engine/math/vector3.h"

// The tunnel that all TRAUMA objects share: 64 rings of 48 vertices along y,
// each ring's centre on a travelling sine path, its radius pushed out by a
// height map, with tangent-space light and half vectors in its colours.
namespace TraumaTunnel {

constexpr int kRings = 64;
constexpr int kRingVertices = 48;
constexpr int kVertices = kRings * kRingVertices;
constexpr int kTriangles = 63 * 47 * 2;

struct TunnelVertex {
    float x, y, z;
    uint32_t diffuse;
    uint32_t specular;
    float u, v;
};
static_assert(sizeof(TunnelVertex) == 28);
constexpr uint32_t kVertexFormat = 0x1C2;

// Positions and texture coordinates at scene time `time` from a height map of
// width x height pixels (0xAARRGGBB, the blue byte is the height); every read
// stays inside the picture.
void BuildRings(float time, const uint32_t* pixels, int width, int height);
// Face frames, then the light circling in front of the camera and the colours.
void Light(float time, const Vector3& camera, const Vector3& forward, const Vector3& right, const Vector3& up);
Vector3 LightPosition(float time, const Vector3& camera, const Vector3& forward, const Vector3& right, const Vector3& up);
const TunnelVertex* Vertices();
const uint16_t* Indices();
const Vector3* Normals();
const Vector3* Tangents();

} // namespace TraumaTunnel
