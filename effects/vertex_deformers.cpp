#include "effects/vertex_deformers.h"

#include <cstring>

namespace {

struct Entry
{
    const char* kind;
    VertexDeformer* deformer;
};

Entry s_entries[] = {{"NOISE", nullptr}, {"NOISENORMAL", nullptr}, {"TWIST", nullptr}};
VertexDeformers::NoiseSetter s_noiseSetter = nullptr;
VertexDeformers::NoiseParameters s_noise;

} // namespace

namespace VertexDeformers {

void Register(const char* kind, VertexDeformer* deformer)
{
    for (Entry& e : s_entries)
        if (kind && std::strcmp(e.kind, kind) == 0)
            e.deformer = deformer;
}

void RegisterNoiseSetter(NoiseSetter setter)
{
    s_noiseSetter = setter;
}

VertexDeformer* Find(const char* kind)
{
    for (const Entry& e : s_entries)
        if (kind && std::strcmp(e.kind, kind) == 0)
            return e.deformer;
    return nullptr;
}

void SetNoise(const NoiseParameters& parameters)
{
    s_noise = parameters;
    if (s_noiseSetter)
        s_noiseSetter(parameters);
}

const NoiseParameters& GetNoise()
{
    return s_noise;
}

} // namespace VertexDeformers
