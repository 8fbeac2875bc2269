// Binary scene files loaded into a scene as the scene effect loads a cache
// (no device: meshes stay in system memory, queued batches are drawn by
// nobody), then every root node drawn in each pass, parent links checked
// against the depth cap.
#include <cstdlib>

#include "engine/render/render_queue.h"
#include "engine/render/shader_manager.h"
#include "fuzz/fuzz_support.h"
#include "scene/camera.h"
#include "scene/scene.h"

namespace {

void NoDraw(Shader*, RenderItem**, int, bool) {}

// Every node below a root lies within the cap (nodes in a circle of
// parents have no root and are never drawn).
void CheckDepths(const Scene& scene)
{
    for (unsigned i = 0; i < scene.nodeCount; i++) {
        unsigned d = 0;
        const MeshNode* at = &scene.nodes[i];
        while (at->parent && d <= scene.nodeCount) {
            at = at->parent;
            d++;
        }
        if (!at->parent && d > static_cast<unsigned>(kMaxNodeDepth))
            std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    RenderQueue::SetDrawFunction(NoDraw);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (ShaderManager::Init() != 0)
        std::abort();
    {
        Scene scene;
        if (scene.CreatePools() == 0 && scene.LoadBinaryMemory(data, size, "fuzz.brx") == 0) {
            scene.BindMaterials();
            CheckDepths(scene);
            View view;
            view.InitCamera({0, 0, -50}, {1, 0, 0, 0}, 90.0f, 0.75f, 1.0f, 1000.0f);
            view.UpdateAxes();
            view.UpdateFrustum();
            const SceneLight* light = scene.lightCount ? &scene.lights[0] : nullptr;
            for (unsigned i = 0; i < scene.nodeCount; i++) {
                MeshNode& node = scene.nodes[i];
                if (node.parent)
                    continue;
                node.Draw(view, -1, 1.5f, false, true, true, false, nullptr);
                node.Draw(view, -1, 1.5f, true, false, false, false, light);
                node.Draw(view, -1, 1.5f, false, false, false, true, nullptr);
            }
            RenderQueue::Flush();
        }
        // A second load into the same scene, as a script that loads it again.
        if (scene.CreatePools() == 0)
            scene.LoadBinaryMemory(data, size, "fuzz.brx");
    }
    ShaderManager::Shutdown();
    return 0;
}
