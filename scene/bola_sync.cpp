/*
 * Keeps one sphere in static arrays and reshapes it from recent spectrum rows. Update first has
 * Build make the base grid, then writes the new row into a ring buffer, scales each base vertex by
 * its history value and recomputes the normals. The state is shared, so one Update changes what
 * the accessors' pointers show.
 */
#include "scene/bola_sync.h"

#include <cmath>
#include <cstring>

namespace BolaSyncShape {

namespace {

bool s_built = false;
Vector3 s_base[kVertices];
Vector3 s_positions[kVertices];
Vector3 s_normals[kVertices];
uint16_t s_indices[kTriangles * 3];
float s_history[kHistoryRows][kColumns];
int s_nextRow = 0;
SpectrumSource* s_source = nullptr;

void ComputeNormals()
{
    std::memset(s_normals, 0, sizeof s_normals);
    for (int t = 0; t < kTriangles; t++) {
        const uint16_t* i = s_indices + 3 * t;
        // The cross product's length grows with the triangle's area, so larger triangles weigh
        // more in a vertex normal.
        Vector3 n = Vector3::Cross(Vector3::Subtract(s_positions[i[1]], s_positions[i[0]]),
            Vector3::Subtract(s_positions[i[2]], s_positions[i[0]]));
        for (int k = 0; k < 3; k++)
            s_normals[i[k]].Add(n);
    }
    for (Vector3& n : s_normals)
        n.Normalize();
}

} // namespace

void Build()
{
    if (s_built)
        return;
    // One step is 1/76, so u and v run from 0 to 1, and column 76 repeats the place of column 0.
    const float step = 0.013157895f;
    const float pi = 3.14159265f;
    float v = 0.0f;
    for (int r = 0; r < kRings; r++, v += step) {
        float u = 0.0f;
        for (int c = 0; c < kColumns; c++, u += step) {
            float theta = pi * v, phi = 2.0f * pi * u;
            s_base[kColumns * r + c] = {kRadius * std::cos(theta), kRadius * std::sin(theta) * std::cos(phi),
                kRadius * std::sin(theta) * std::sin(phi)};
        }
    }
    int n = 0;
    for (int r = 0; r < kRings - 1; r++)
        for (int c = 0; c < kColumns - 1; c++) {
            // The modulus closes the ring: for c = 75 it gives 76 % 76 = 0.
            int a = kColumns * r + c, b = kColumns * r + (c + 1) % (kColumns - 1);
            const int tri[6] = {a, b, a + kColumns, a + kColumns, b, b + kColumns};
            for (int k : tri)
                s_indices[n++] = static_cast<uint16_t>(k);
        }
    s_built = true;
}

void Update(const float* spectrum)
{
    Build();
    if (!spectrum) {
        std::memcpy(s_positions, s_base, sizeof s_positions);
    } else {
        int w = s_nextRow;
        for (int i = 0; i < kBands; i++) {
            // A band that is not finite counts as silence.
            float s = std::isfinite(spectrum[i]) ? spectrum[i] : 0.0f;
            // Band 0 lands in column 38 and band 38 in both 0 and 76, so the two sides of the seam
            // move alike.
            s_history[w][38 + i] = s_history[w][38 - i] = s;
        }
        for (int r = 0; r < kRings; r++) {
            // Ring 0 reads the row just written, ring 1 the oldest, and ring 76 wraps round to the
            // newest again.
            const float* row = s_history[(w + r) % kHistoryRows];
            for (int c = 0; c < kColumns; c++) {
                // Silence gives 0.8, a radius of 16; a magnitude of 0.2 gives 1.1, a radius of 22.
                float k = 0.8f + 1.5f * row[c];
                const Vector3& b = s_base[kColumns * r + c];
                s_positions[kColumns * r + c] = {b.x * k, b.y * k, b.z * k};
            }
        }
        s_nextRow = (w + 1) % kHistoryRows;
    }
    ComputeNormals();
}

void ClearHistory()
{
    std::memset(s_history, 0, sizeof s_history);
    s_nextRow = 0;
}

int NextRow()
{
    return s_nextRow;
}

const Vector3* BasePositions()
{
    return s_base;
}

const Vector3* Positions()
{
    return s_positions;
}

const Vector3* Normals()
{
    return s_normals;
}

const uint16_t* Indices()
{
    return s_indices;
}

void SetSpectrumSource(SpectrumSource* source)
{
    s_source = source;
}

SpectrumSource* GetSpectrumSource()
{
    return s_source;
}

} // namespace BolaSyncShape
