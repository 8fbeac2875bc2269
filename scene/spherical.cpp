/*
 * Samples seven closed forms once on grids of equal layout, then blends two neighbouring forms
 * into one position buffer and derives smooth normals from it. Because the layout is equal, a
 * single index list serves all the forms. Grid, Indices and Morph build the tables on first use,
 * but Positions and Normals do not, so Morph must run before them. The result buffers are shared,
 * and each Morph overwrites what earlier callers were given.
 */
#include "scene/spherical.h"

#include <cmath>
#include <cstring>

namespace {

// The exponents, at the odd places, are whole numbers: pow of a negative sine or cosine with a
// fractional exponent would be NaN. The third row works out as r = sin(6θ)^6 + 1 + sin(2φ)^4 + 1.
const float kConstants[SphericalShapes::kShapes][8] = {
    {1, 3, 5, 6, 5, 3, 5, 1},
    {2, 2, 2, 3, 2, 6, 4, 3},
    {6, 6, 4, 0, 2, 4, 0, 1},
    {5, 2, 2, 3, 2, 8, 4, 3},
    {4, 3, 2, 4, 6, 2, 6, 1},
    {5, 0, 5, 1, 3, 3, 3, 1},
    {1, 2, 3, 4, 2, 5, 6, 1},
};

const float kPi = 3.14159265f;

bool s_built = false;
Vector3 s_grids[SphericalShapes::kShapes][SphericalShapes::kVertices];
Vector3 s_positions[SphericalShapes::kVertices];
Vector3 s_normals[SphericalShapes::kVertices];
uint16_t s_indices[SphericalShapes::kTriangles * 3];

const SphericalShape& ShapeAt(int n)
{
    static const SphericalShape shapes[SphericalShapes::kShapes] = {SphericalShape(kConstants[0]), SphericalShape(kConstants[1]),
        SphericalShape(kConstants[2]), SphericalShape(kConstants[3]), SphericalShape(kConstants[4]), SphericalShape(kConstants[5]),
        SphericalShape(kConstants[6])};
    return shapes[n];
}

} // namespace

SphericalShape::SphericalShape(const float m[8])
{
    std::memcpy(m_, m, sizeof m_);
}

// u and v run from 0 to 1, giving a full turn around y and half a turn from pole to pole. A
// negative r puts the point on the opposite side of the centre.
void SphericalShape::Point(float u, float v, Vector3* out) const
{
    float theta = kPi * v, phi = 2.0f * kPi * u;
    float r = std::pow(std::sin(m_[0] * theta), m_[1]) + std::pow(std::cos(m_[2] * theta), m_[3])
        + std::pow(std::sin(m_[4] * phi), m_[5]) + std::pow(std::cos(m_[6] * phi), m_[7]);
    out->Set(r * std::sin(theta) * std::cos(phi), r * std::cos(theta), r * std::sin(theta) * std::sin(phi));
}

void SphericalShape::BuildGrid(Vector3* grid) const
{
    // 1/75, so that 76 samples reach from 0 to 1 with both ends included.
    const float step = 0.013333334f;
    float largest = 0.0f;
    float v = 0.0f;
    for (int j = 0; j < SphericalShapes::kSide; j++, v += step) {
        float u = 0.0f;
        for (int i = 0; i < SphericalShapes::kSide; i++, u += step) {
            Vector3& p = grid[SphericalShapes::kSide * j + i];
            Point(u, v, &p);
            float l = p.Length();
            if (l > largest)
                largest = l;
        }
    }
    // When no point has a length above zero the grid stays unscaled, which avoids a division by
    // zero.
    if (!(largest > 0.0f))
        return;
    float s = SphericalShapes::kRadius / largest;
    for (int n = 0; n < SphericalShapes::kVertices; n++)
        grid[n] = {grid[n].x * s, grid[n].y * s, grid[n].z * s};
}

namespace SphericalShapes {

void Build()
{
    if (s_built)
        return;
    int n = 0;
    for (int j = 0; j < kSide - 1; j++)
        for (int i = 0; i < kSide - 1; i++) {
            // The last quad of a row wraps to column 0 instead of using the duplicate column 75,
            // so normals are summed across the seam.
            int a = kSide * j + i, b = kSide * j + (i + 1) % (kSide - 1);
            const int tri[6] = {a, a + kSide, b, a + kSide, b + kSide, b};
            for (int k : tri)
                s_indices[n++] = static_cast<uint16_t>(k);
        }
    for (int s = 0; s < kShapes; s++)
        ShapeAt(s).BuildGrid(s_grids[s]);
    s_built = true;
}

const SphericalShape& Shape(int n)
{
    return ShapeAt(n);
}

const Vector3* Grid(int n)
{
    Build();
    return s_grids[n];
}

const uint16_t* Indices()
{
    Build();
    return s_indices;
}

// Each form lasts two seconds: it holds for the first and eases into the next during the second.
// At t = 3.5, k is 1 and m is 1.5, so form 1 blends toward form 2 with weight sin(π/4), about
// 0.71.
float BlendWeight(float t, int* current, int* next)
{
    // A time that is not finite or before the start shows the first form.
    if (!std::isfinite(t) || t < 0.0f)
        t = 0.0f;
    double k = std::floor(static_cast<double>(t) * 0.5);
    // The remainder is taken in double before the cast, since k itself may be too large for an
    // int.
    int shape = static_cast<int>(std::fmod(k, static_cast<double>(kShapes)));
    *current = shape;
    *next = (shape + 1) % kShapes;
    float m = std::fmod(t, 2.0f);
    return m > 1.0f ? std::sin((m - 1.0f) * kPi / 2.0f) : 0.0f;
}

void Morph(float t)
{
    Build();
    int current = 0, next = 0;
    float f = BlendWeight(t, &current, &next);
    const Vector3* a = s_grids[current];
    const Vector3* b = s_grids[next];
    for (int n = 0; n < kVertices; n++)
        s_positions[n] = {a[n].x + f * (b[n].x - a[n].x), a[n].y + f * (b[n].y - a[n].y), a[n].z + f * (b[n].z - a[n].z)};
    std::memset(s_normals, 0, sizeof s_normals);
    for (int tri = 0; tri < kTriangles; tri++) {
        const uint16_t* i = s_indices + 3 * tri;
        // The cross product keeps its length, so larger triangles weigh more in the vertex
        // normals.
        Vector3 n = Vector3::Cross(Vector3::Subtract(s_positions[i[1]], s_positions[i[0]]),
            Vector3::Subtract(s_positions[i[2]], s_positions[i[0]]));
        for (int k = 0; k < 3; k++)
            s_normals[i[k]].Add(n);
    }
    for (Vector3& n : s_normals)
        n.Normalize();
}

const Vector3* Positions()
{
    return s_positions;
}

const Vector3* Normals()
{
    return s_normals;
}

} // namespace SphericalShapes
