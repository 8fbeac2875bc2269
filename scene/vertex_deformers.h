#pragma once

#include <cstdint>

#include "engine/render/shader.h"

// Moves every vertex along its normal by a wave over time and position.
class NoiseNormalDeformer : public VertexDeformer {
public:
    int Reset() override;
    void Deform(Vertex* out, const Vertex* in, int vertexCount, const uint16_t* indices, int indexCount,
        const Matrix4& world) override;
};

// Displaces positions by a sine per axis and recomputes the normals from the
// faces; fades in or out from the time of the command that set it.
class NoiseDeformer : public VertexDeformer {
public:
    NoiseDeformer() = default;
    NoiseDeformer(const NoiseDeformer&) = delete;
    NoiseDeformer& operator=(const NoiseDeformer&) = delete;
    ~NoiseDeformer() override;

    int Reset() override;
    void Deform(Vertex* out, const Vertex* in, int vertexCount, const uint16_t* indices, int indexCount,
        const Matrix4& world) override;

    // Non-finite values are taken as 0 and a negative duration as 0.
    void SetParams(bool fadeIn, float start, float duration, float sx, float sy, float sz, float spaceFrequency,
        float timeFrequency);
    // The fade amplitude at engine time t; `over` is set once a fade out has ended.
    float Amplitude(float t, bool* over) const;

    uint8_t fadeIn = 0;
    float fadeStart = 0.0f;
    float fadeDuration = 0.0f;
    float scaleX = 0.0f, scaleY = 0.0f, scaleZ = 0.0f;
    float spaceFrequency = 0.0f;
    float timeFrequency = 1.0f;

private:
    // Scratch kept between calls; grows only when a larger batch comes.
    float* positions_ = nullptr;
    float* faceNormals_ = nullptr;
    float* normalSums_ = nullptr;
    int vertexCapacity_ = 0;
    int triangleCapacity_ = 0;

    bool Reserve(int vertices, int triangles);
};

// Moves every vertex along its normal with a phase from the random table.
class TwistDeformer : public VertexDeformer {
public:
    void Deform(Vertex* out, const Vertex* in, int vertexCount, const uint16_t* indices, int indexCount,
        const Matrix4& world) override;
};

namespace Deformers {

constexpr int kRandomTableSize = 64;

// "NOISENORMAL", "NOISE" or "TWIST" (any case); null for any other word.
VertexDeformer* Find(const char* word);
NoiseNormalDeformer& NoiseNormal();
NoiseDeformer& Noise();
TwistDeformer& Twist();
// The shared table of values in [0, 1] that TWIST reads.
const float* RandomTable();

} // namespace Deformers
