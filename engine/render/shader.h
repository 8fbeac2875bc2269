#pragma once

#include <cstdint>

#include "engine/math/matrix4.h"
#include "platform/d3d8/d3d8.h"

struct RenderItem;
struct Vertex;

enum {
    PASS_TFACTORCOLOR_WAVE = 0x01,
    PASS_TFACTORALPHA_WAVE = 0x02,
    PASS_CPU_VERTICES = 0x04,
    PASS_SCALE_WAVE = 0x08,
    PASS_NOZWRITE = 0x10,
    PASS_MATRIXSCALE_WAVE = 0x20,
    PASS_SPECULARHIGHLIGHT = 0x40,
};

enum {
    SHADER_CPU_VERTICES = 0x01,
    SHADER_VOXELIZE = 0x02,
    SHADER_NOCULL = 0x04,
    SHADER_STATIC = 0x08,
};

enum WaveformType : int32_t {
    WF_CONSTANT = 0,
    WF_SIN = 1,
    WF_TRIANGLE = 2,
    WF_SQUARE = 3,
    WF_SAWTOOTH = 4,
    WF_INVSAWTOOTH = 5,
};

enum TexgenType : int32_t {
    TG_PASSTHRU = 0,
    TG_SPHEREREFLECTION = 1,
    TG_CAMERAREFLECTION = 2,
    TG_CUBEREFLECTION = 3,
};

struct Waveform {
    int32_t type;
    float base;
    float amplitude;
    float frequency;
    float offset;

    float Evaluate(float t) const;
};

// Per-vertex work a shader may carry: rewrites a batch's vertices on every
// draw. The output is in world space (the batch is drawn with the identity
// world transform).
class VertexDeformer {
public:
    virtual ~VertexDeformer() = default;
    virtual int Reset() { return 0; }
    virtual int Idle() { return 0; }
    virtual void Deform(Vertex* out, const Vertex* in, int vertexCount, const uint16_t* indices, int indexCount,
        const Matrix4& world) = 0;

    // The resets of the deformers that keep random state, run by
    // ShaderManager::Init; the deformers' module installs them.
    static void Reseed();
    static void SetReseedFunction(void (*reseed)());
};

struct ShaderPass {
    int32_t shadeMode;
    int32_t fillMode;
    int32_t flags;
    int32_t texgenType;
    char* textureName;
    int32_t textureId;
    int32_t blendSource;
    int32_t blendDestination;
    int32_t colorArg1;
    int32_t colorArg2;
    int32_t colorOp;
    int32_t alphaArg1;
    int32_t alphaArg2;
    int32_t alphaOp;
    int32_t cullMode;
    int32_t mipFilter;
    int32_t depthCompare;
    uint32_t textureFactor;
    Waveform scaleWave;
    Waveform tfactorColorWave;
    Waveform tfactorAlphaWave;
    D3DMATERIAL8 material;

    void SetDefaults();
};

struct Shader {
    int32_t priority;
    int32_t passCount;
    ShaderPass* passes;
    int32_t autosprite;
    int32_t distortNormal;
    char* name;
    int32_t referenceCount;
    VertexDeformer* deformer;
    int32_t flags;
    uint8_t receiveShadows;
    uint8_t projectShadows;
    uint8_t projectBeams;
    // A faded alpha from ShaderManager::SetFadeFactor, or -1 (the pass's own).
    int32_t fadeAlpha;

    bool UsesTexture() const;
    bool UsesTexgen() const;
    void PrepareItem(RenderItem* item);
};
