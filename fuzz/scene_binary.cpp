// Binary scene files (the scene cache) read through the bounds-checked
// reader, then every mesh turned into its render form and shadow volumes
// without a device; every record touched.
#include <memory>

#include "fuzz/fuzz_support.h"
#include "scene/byte_reader.h"
#include "scene/mesh_node.h"
#include "scene/scene_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    SceneFile file;
    ByteReader in(data, size, "fuzz.brx");
    if (file.Read(in) != 0) {
        fuzz::Touch(in.Error(), std::strlen(in.Error()));
        return 0;
    }
    for (const auto& m : file.meshes) {
        RenderMesh mesh;
        if (mesh.Create(m->mesh, false) == 0 && mesh.BuildShadowVolumes() == 0)
            for (int b = 0; b < mesh.batchCount; b++)
                if (const ShadowVolume* v = mesh.batches[b].shadowVolume)
                    fuzz::Touch(v->indices, sizeof(uint16_t) * 3 * static_cast<size_t>(v->triangleCount));
    }
    for (const auto& t : file.posRotTracks) {
        PosRot s;
        t->SampleAt(1.5f, 0.0f, s);
        fuzz::Touch(&s, sizeof s);
    }
    for (const auto& t : file.floatTracks) {
        float v = 0;
        t->Sample(1.5f, 0.0f, &v);
        fuzz::Touch(&v, sizeof v);
    }
    return 0;
}
