// The beam pass of a mesh node on the real device, with the render-target
// stack full and its growth refused: a push that fails leaves the stack as
// the pass found it.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <new>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "engine/display/display.h"
#include "engine/files/memory_stream.h"
#include "engine/files/virtual_file_system.h"
#include "engine/render/render_queue.h"
#include "engine/render/resource_manager.h"
#include "engine/render/shader_manager.h"
#include "engine/render/tag_document.h"
#include "scene/camera.h"
#include "scene/scene.h"
#include "scene/scene_document.h"
#include "scene_text.h"
#include "tests/engine/render/test_device.h"

namespace {

// While set, every array made with new (std::nothrow) fails, as when the
// memory runs out: the render-target stack then cannot grow.
bool s_refuseArrays = false;

} // namespace

void* operator new[](std::size_t size, const std::nothrow_t&) noexcept
{
    if (s_refuseArrays)
        return nullptr;
    try {
        return ::operator new[](size);
    } catch (...) {
        return nullptr;
    }
}

namespace {

using namespace scene_text;

const char* kShader = R"(
<SHADER> <NAME> "T_BEAM" </NAME> <PROJECTBEAMS> </PROJECTBEAMS> <PASS>
  <COLOR> <OP> "PO_SELECTARG1" </OP> <ARG1> "PA_TFACTOR" </ARG1> </COLOR>
  <TFACTORCOLOR> <RGB> 0.9 0.5 0.2 </RGB> </TFACTORCOLOR> </PASS> </SHADER>
)";

class BeamPassTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        const char* dir = std::getenv("TEST_TMPDIR");
        const char* source = std::getenv("SOURCE_DIR");
        ASSERT_NE(dir, nullptr);
        ASSERT_NE(source, nullptr);
        ASSERT_EQ(chdir(dir), 0);
        for (const char* d : {"data", "data/shaders"})
            ASSERT_TRUE(mkdir(d, 0755) == 0 || errno == EEXIST);
        std::ifstream beams(std::string(source) + "/data/skelvane/data/shaders/beams.txt");
        std::stringstream text;
        text << beams.rdbuf() << kShader;
        WriteFile("data/shaders/beams.txt", text.str().data(), text.str().size());
        VirtualFileSystem::Init(".");
        ASSERT_TRUE(OpenTestDevice());
        ASSERT_EQ(ResourceManager::Init(), 0);
        ASSERT_EQ(ShaderManager::Init(), 0);
        ASSERT_EQ(ShaderManager::ParseFolder("data/shaders/"), 0);
    }
    static void TearDownTestSuite()
    {
        ShaderManager::Shutdown();
        ResourceManager::Shutdown();
        CloseTestDevice();
    }
};

} // namespace

TEST_F(BeamPassTest, AFailedPushLeavesTheRenderTargetStackAsItWas)
{
    Scene scene;
    {
        std::string text = SceneText(MaterialText("T_BEAM", 1) + Cube().Text() + CameraText("FRONT", 10, {0, 0, -6}, {0, 0, 0, 1}));
        TagDocument doc;
        ASSERT_EQ(doc.Parse(text.c_str()), 0);
        MemoryStream out;
        ASSERT_EQ(ConvertSceneText(doc.GetRoot(), "beam.txt", &out, false), 0);
        ASSERT_EQ(scene.LoadBinaryMemory(out.Bytes().data(), out.Bytes().size(), "beam.brx"), 0);
    }
    ASSERT_EQ(scene.nodeCount, 1u);
    View view;
    view.InitCamera({0, 0, -6}, {1, 0, 0, 0}, 90.0f, 0.75f, 1.0f, 1000.0f);
    view.SetRect(0, 0, 640, 480);
    view.Apply();
    view.UpdateFrustum();
    IDirect3DDevice8* device = Display::GetDevice();
    device->BeginScene();
    // A pass that pushes pops its own target.
    scene.nodes[0].Draw(view, -1, 0.0f, false, false, false, true, nullptr);
    EXPECT_EQ(ResourceManager::GetRenderTargetDepth(), 1);

    // An effect drawing the scene into a texture of its own, with the stack
    // full: the pass's push cannot add an entry, and the effect's stays.
    const int outer = ResourceManager::GetSharedRenderTexture(1), depthSurface = ResourceManager::GetSharedDepthSurface(0);
    s_refuseArrays = true;
    int full;
    do {
        full = ResourceManager::GetRenderTargetDepth();
        ResourceManager::PushRenderTarget(outer, depthSurface);
    } while (ResourceManager::GetRenderTargetDepth() > full);
    ASSERT_GE(full, 2);
    scene.nodes[0].Draw(view, -1, 0.0f, false, false, false, true, nullptr);
    s_refuseArrays = false;
    EXPECT_EQ(ResourceManager::GetRenderTargetDepth(), full);
    int texture = -1;
    ResourceManager::GetRenderTarget(nullptr, nullptr, nullptr, nullptr, &texture);
    EXPECT_EQ(texture, outer);
    ResourceManager::PopAllRenderTargets();
    RenderQueue::Flush();
    device->EndScene();
}
