#pragma once

#include <cstdint>

#include "engine/math/vector3.h"

// A spherical-harmonics form: r = sin(m0 θ)^m1 + cos(m2 θ)^m3 + sin(m4 φ)^m5 + cos(m6 φ)^m7.
class SphericalShape {
public:
    explicit SphericalShape(const float m[8]);
    virtual ~SphericalShape() = default;
    virtual void Point(float u, float v, Vector3* out) const;
    // Samples 76 x 76 points and scales them so the farthest lies 30 from the centre.
    virtual void BuildGrid(Vector3* grid) const;

private:
    float m_[8];
};

// The seven forms that all SPHERICAL objects share and morph through.
namespace SphericalShapes {

constexpr int kShapes = 7;
constexpr int kSide = 76;
constexpr int kVertices = kSide * kSide;
constexpr int kTriangles = 75 * 75 * 2;
constexpr float kRadius = 30.0f;

void Build();
const SphericalShape& Shape(int n);
const Vector3* Grid(int n);
const uint16_t* Indices();
// The blend weight toward the next form and the current form at engine time t.
float BlendWeight(float t, int* current, int* next);
// Blends the forms for engine time t and rebuilds the normals.
void Morph(float t);
const Vector3* Positions();
const Vector3* Normals();

} // namespace SphericalShapes
