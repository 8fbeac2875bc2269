#pragma once

class VertexDeformer;

// The process-wide vertex deformers the FILTER's SHADER command hands to
// shaders, by kind word ("NOISE", "NOISENORMAL", "TWIST"). The module that
// builds a deformer registers it; a kind nobody registered finds nothing.
namespace VertexDeformers {

// The NOISE deformer's shared parameters.
struct NoiseParameters
{
    bool fadeIn = false;
    float fadeTime = 1.0f;
    float scaleX = 1.0f, scaleY = 1.0f, scaleZ = 1.0f;
    float spaceFrequency = 1.0f, timeFrequency = 1.0f;
    float start = 0.0f;
};

using NoiseSetter = void (*)(const NoiseParameters& parameters);

void Register(const char* kind, VertexDeformer* deformer);
// NOISE's parameters go through the setter its module registers.
void RegisterNoiseSetter(NoiseSetter setter);
VertexDeformer* Find(const char* kind);
void SetNoise(const NoiseParameters& parameters);
const NoiseParameters& GetNoise();

} // namespace VertexDeformers
