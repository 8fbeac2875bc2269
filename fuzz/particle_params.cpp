// PARTICLEPARAMS texts: parse, then emit and build the quads of a few frames.
#include <cstdint>
#include <string>
#include <vector>

#include "engine/render/render_item.h"
#include "scene/particle_system.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string text(reinterpret_cast<const char*>(data), size);
    ParticleEmitter emitter;
    if (!emitter.SetParams(text.c_str()))
        return 0;
    static std::vector<Vertex> quads(4 * 1000);
    for (float t : {0.5f, 0.52f, 3.0f}) {
        emitter.Emit(t, t, nullptr, nullptr);
        int cursor = emitter.Head();
        while (cursor != -1)
            emitter.BuildQuads(quads.data(), 1000, &cursor, Vector3{0.5f, 0, 0}, Vector3{0, 0.5f, 0}, t);
    }
    return 0;
}
