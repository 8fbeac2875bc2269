/*
 * Turns the scene time into a wobbling ball. SetControls derives twelve control values; Update
 * samples the two curves over them for each grid vertex and then has the geometry compute the
 * normals. Init must come before Update, as it sets up the geometry.
 */
#include "scene/distort_ball.h"

#include <cmath>

namespace {

const float kPi = 3.14159265f;

struct BallVertex {
    float x, y, z;
    float nx, ny, nz;
    float u, v;
};

} // namespace

DistortBallGeometry::DistortBallGeometry()
{
    // The shape of time 0 until the first draw sets its own.
    SetControls(0.0f);
}

int DistortBallGeometry::Init()
{
    if (geometry.Init(32, 0x112) != 0)
        return -1;
    geometry.BuildGridStrip(kColumns, kRows);
    return 0;
}

void DistortBallGeometry::SetControls(float time)
{
    float a = std::isfinite(time) ? 7.5f * time : 0.0f;
    // These values stay within 0.25 and 1.25, those of d within 0 and 2, so the radius never turns
    // negative.
    for (int j = 0; j < 6; j++)
        c[j] = (std::sin(a + 1.2f * kPi * static_cast<float>(j)) + 1.5f) * 0.5f;
    d[0] = std::sin(0.3f * a) + 1.0f;
    d[1] = std::sin(0.5f * a + 0.8f * kPi) + 1.0f;
    d[2] = std::sin(1.1f * a + 1.6f * kPi) + 1.0f;
    d[3] = std::sin(2.1f * a + 2.4f * kPi) + 1.0f;
    d[4] = std::sin(1.1f * a + 3.2f * kPi) + 1.0f;
    d[5] = std::sin(0.5f * a + 4.0f * kPi) + 1.0f;
}

float DistortBallGeometry::Blend(const float* p, float f)
{
    // The four weights sum to 6, hence the division: 1, 4, 1, 0 at f = 0 and 0, 1, 4, 1 at f = 1.
    float g = 1.0f - f;
    return (g * g * g * p[0] + (3.0f * f * f * f - 6.0f * f * f + 4.0f) * p[1] + (3.0f * (f + f * f) - 3.0f * f * f * f + 1.0f) * p[2]
               + f * f * f * p[3])
        / 6.0f;
}

float DistortBallGeometry::Curve(const float* values, float s)
{
    // The negated test also turns NaN into 0.
    if (!(s > 0.0f))
        s = 0.0f;
    if (s > 3.0f)
        s = 3.0f;
    int i = static_cast<int>(std::floor(s));
    float f = s - static_cast<float>(i);
    // At the far end the fourth value has weight 0: the same point from the segment before.
    if (i > 2) {
        i = 2;
        f = 1.0f;
    }
    return Blend(values + i, f);
}

void DistortBallGeometry::Update()
{
    geometry.Lock(true);
    for (int r = 0; r < kRows; r++)
        for (int k = 0; k < kColumns; k++) {
            float v = static_cast<float>(r) / (kRows - 1), u = static_cast<float>(k) / (kColumns - 1);
            float theta = (v - 0.5f) * kPi, phi = 2.0f * kPi * u;
            float nx = std::sin(phi) * std::cos(theta), ny = std::sin(theta), nz = std::cos(phi) * std::cos(theta);
            // Maps a component from -1..1 to the curve's 0..3. Because it depends on the direction
            // and not on the column, both ends of a row meet.
            float g1 = Curve(c, (nz + 1.0f) * 1.5f);
            float g2 = Curve(d, (nx + 1.0f) * 1.5f);
            float rho = g2 * kRadius * g1;
            BallVertex vertex = {0.35f * rho * nx, 0.35f * rho * ny, 0.35f * rho * nz, 0, 0, 0, u, v};
            geometry.AddVertex(&vertex);
        }
    geometry.GridNormals(kColumns, kRows, true);
    geometry.Unlock();
}
