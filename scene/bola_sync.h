#pragma once

#include <cstdint>

#include "engine/math/vector3.h"

// Where the BOLASYNC sphere takes the music's spectrum from.
class SpectrumSource {
public:
    virtual ~SpectrumSource() = default;
    // Points out at 1024 magnitudes for time t; false when there is none.
    virtual bool GetSpectrum(const float** out, float t) = 0;
};

// The sphere that all BOLASYNC objects share: a 77 x 77 grid of radius 20 whose
// rings are pushed out by a 76-row history of the lowest 39 spectrum bands.
namespace BolaSyncShape {

constexpr int kRings = 77;
constexpr int kColumns = 77;
constexpr int kVertices = kRings * kColumns;
constexpr int kTriangles = 76 * 76 * 2;
constexpr int kHistoryRows = 76;
constexpr int kBands = 39;
constexpr float kRadius = 20.0f;

// Builds the base sphere and the indices on the first call.
void Build();
// Pushes one spectrum row (none: the base sphere, the history stays) and
// rebuilds positions and normals.
void Update(const float* spectrum);
void ClearHistory();
int NextRow();
const Vector3* BasePositions();
const Vector3* Positions();
const Vector3* Normals();
const uint16_t* Indices();

// The source all BOLASYNC objects read; none means no spectrum.
void SetSpectrumSource(SpectrumSource* source);
SpectrumSource* GetSpectrumSource();

} // namespace BolaSyncShape
