#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "engine/base/engine_time.h"
#include "engine/files/memory_stream.h"
#include "engine/render/render_queue.h"
#include "engine/render/shader_manager.h"
#include "engine/render/tag_document.h"
#include "scene/scene.h"
#include "scene/scene_document.h"
#include "scene_text.h"

namespace {

using namespace scene_text;

void NoDraw(Shader*, RenderItem**, int, bool) {}

// Scenes loaded without a device: small meshes need no device buffers, and
// drawn batches go to a render queue that draws nothing.
class SceneTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(ShaderManager::Init(), 0);
        previous_ = RenderQueue::SetDrawFunction(NoDraw);
        SetEngineTime(0.0f);
    }
    void TearDown() override
    {
        scene_.Clear();
        RenderQueue::Flush();
        RenderQueue::SetDrawFunction(previous_);
        ShaderManager::Shutdown();
    }

    void Load(const std::string& text)
    {
        TagDocument doc;
        ASSERT_EQ(doc.Parse(text.c_str()), 0);
        MemoryStream out;
        ASSERT_EQ(ConvertSceneText(doc.GetRoot(), "test.txt", &out, false), 0);
        ASSERT_EQ(scene_.LoadBinaryMemory(out.Bytes().data(), out.Bytes().size(), "test.brx"), 0) << scene_.GetLoadError();
    }

    void DrawAll(float t)
    {
        View view;
        view.InitCamera({0, 0, -50}, {1, 0, 0, 0}, 90.0f, 0.75f, 1.0f, 1000.0f);
        view.UpdateAxes();
        view.UpdateFrustum();
        for (unsigned i = 0; i < scene_.nodeCount; i++)
            if (!scene_.nodes[i].parent)
                scene_.nodes[i].Draw(view, -1, t, false, true, true, false, nullptr);
        RenderQueue::Flush();
    }

    Scene scene_;
    RenderQueue::DrawFunction previous_ = nullptr;
};

std::string Controller(int owner, const std::vector<float>& samples)
{
    return "<CONTROLLER> <TYPE> \"POSROT\" </TYPE> <OWNERID> " + std::to_string(owner) + " </OWNERID> <DATA> <SAMPLES> "
        + Floats(samples) + "</SAMPLES> </DATA> </CONTROLLER>\n";
}

} // namespace

TEST_F(SceneTest, UntrackedChildOfAMovingParentKeepsItsOffset)
{
    MeshText parent = Cube();
    parent.name = "PARENT";
    parent.id = 1;
    MeshText child = Cube(0.5f);
    child.name = "CHILD";
    child.id = 2;
    child.parent = 1;
    child.position = {2.0f, 0.0f, 0.0f};
    MeshText grandchild = Cube(0.25f);
    grandchild.name = "GRANDCHILD";
    grandchild.id = 3;
    grandchild.parent = 2;
    grandchild.position = {0.0f, 1.0f, 0.0f};
    // The parent slides from x = 0 to x = 10 over a second, turning a
    // quarter about y on the way.
    std::vector<float> samples;
    for (int k = 0; k <= 30; k++) {
        float a = 0.7853982f * static_cast<float>(k) / 30.0f;
        samples.insert(samples.end(), {static_cast<float>(k) / 3.0f, 0, 0, 0, std::sin(a / 2), 0, std::cos(a / 2)});
    }
    Load(SceneText(MaterialText("METAL", 1) + parent.Text() + child.Text() + grandchild.Text()
        + CameraText("MAIN", 10, {0, 0, -5}, {0, 0, 0, 1}) + Controller(1, samples)));
    ASSERT_EQ(scene_.nodeCount, 3u);
    MeshNode& p = scene_.nodes[0];
    MeshNode& c = scene_.nodes[1];
    MeshNode& g = scene_.nodes[2];
    ASSERT_EQ(c.parent, &p);
    ASSERT_EQ(g.parent, &c);
    ASSERT_NE(p.animation.track, nullptr);
    for (int frame = 0; frame < 100; frame++) {
        float t = 0.0097f * static_cast<float>(frame);
        DrawAll(t);
        // The child's offset is (2, 0, 0) turned by the parent's rotation.
        Vector3 offset = Vector3::Subtract(c.position, p.position);
        Quaternion q;
        p.GetTransform(t, nullptr, &q);
        Matrix4 turn;
        Matrix4::FromQuaternion(turn, {0, 0, 0}, q);
        const Vector3 local = {2.0f, 0.0f, 0.0f};
        Vector3 expected;
        Matrix4::TransformVectors(turn, &expected, &local, 1);
        EXPECT_NEAR(offset.Length(), 2.0f, 1e-4f) << frame;
        EXPECT_NEAR(offset.x, expected.x, 1e-4f) << frame;
        EXPECT_NEAR(offset.z, expected.z, 1e-4f) << frame;
        EXPECT_NEAR(g.position.y - c.position.y, 1.0f, 1e-4f) << frame;
    }
}

TEST_F(SceneTest, DisabledNodesAndCycles)
{
    MeshText hidden = Cube();
    hidden.name = "*HIDDEN";
    hidden.id = 1;
    MeshText under = Cube();
    under.name = "UNDER";
    under.id = 2;
    under.parent = 1;
    MeshText loop = Cube();
    loop.name = "LOOP";
    loop.id = 3;
    loop.parent = 3;
    Load(SceneText(MaterialText("METAL", 1) + hidden.Text() + under.Text() + loop.Text()
        + CameraText("MAIN", 10, {0, 0, -5}, {0, 0, 0, 1})));
    ASSERT_EQ(scene_.nodeCount, 3u);
    EXPECT_EQ(scene_.nodes[0].enabled, 0);
    EXPECT_EQ(scene_.FindMesh("*HIDDEN"), &scene_.nodes[0]);
    EXPECT_EQ(scene_.FindMesh("hidden"), nullptr);
    EXPECT_EQ(scene_.nodes[2].parent, &scene_.nodes[2]);
    // Nothing of a disabled node or a cycle reaches the queue: positions stay as loaded.
    scene_.nodes[1].position = {99, 99, 99};
    scene_.nodes[2].position = {77, 77, 77};
    DrawAll(0.0f);
    EXPECT_EQ(scene_.nodes[1].position.x, 99.0f);
    EXPECT_EQ(scene_.nodes[2].position.x, 77.0f);
}

TEST_F(SceneTest, TimeBaseAndCameras)
{
    Load(SceneText(MaterialText("METAL", 1) + Cube().Text() + CameraText("FRONT", 10, {0, 0, -5}, {0, 0, 0, 1})
        + CameraText("SIDE", 11, {5, 0, 0}, {0, 0, 0, 1}) + CameraText("side", 12, {6, 0, 0}, {0, 0, 0, 1})));
    ASSERT_EQ(scene_.cameraCount, 3u);
    scene_.SelectCamera("front");
    EXPECT_EQ(scene_.currentCamera, 0);
    scene_.SelectCamera("SIDE");
    EXPECT_EQ(scene_.currentCamera, 2);
    scene_.SelectCamera("nothing");
    EXPECT_EQ(scene_.currentCamera, 2);

    scene_.SetStartTime(4.0f);
    SetEngineTime(10.0f);
    EXPECT_FLOAT_EQ(scene_.GetSceneTime() - scene_.startTime, 6.0f);
    scene_.SetSpeed(2.0f);
    EXPECT_FLOAT_EQ(scene_.startTime, 10.0f);
    EXPECT_FLOAT_EQ(scene_.timeOffset, 6.0f);
    EXPECT_FLOAT_EQ(scene_.GetSceneTime(), 16.0f);
    EXPECT_FLOAT_EQ(scene_.cameras[0].startTime, 10.0f);
    SetEngineTime(11.0f);
    EXPECT_FLOAT_EQ(scene_.GetSceneTime() - scene_.startTime, 8.0f);
}

TEST_F(SceneTest, NineLightsAndMissingShaders)
{
    std::string lights;
    for (int i = 0; i < 9; i++)
        lights += "<LIGHT> <POSITION> " + F(static_cast<float>(i)) + " 5.0 0.0 </POSITION> <TYPE> \"OMNI\" </TYPE> <ID> "
            + std::to_string(30 + i) + " </ID> </LIGHT>";
    Load(SceneText(MaterialText("METAL", 1) + Cube().Text() + CameraText("MAIN", 10, {0, 0, -5}, {0, 0, 0, 1}) + lights));
    EXPECT_EQ(scene_.lightCount, 9u);
    EXPECT_FLOAT_EQ(scene_.lights[8].light.Position.x, 8.0f);
    EXPECT_FALSE(scene_.HasMissingShaders());
    ASSERT_EQ(scene_.nodes[0].renderMesh->batchCount, 1);
    Shader* s = ShaderManager::GetShader(scene_.nodes[0].renderMesh->batches[0].shader);
    ASSERT_NE(s, nullptr);
    EXPECT_STREQ(s->name, "METAL");

    // A cache converted with names only, read where no such shader exists.
    TagDocument doc;
    std::string text = SceneText(MaterialText("GHOST", 1) + Cube().Text() + CameraText("MAIN", 10, {0, 0, -5}, {0, 0, 0, 1}));
    ASSERT_EQ(doc.Parse(text.c_str()), 0);
    MemoryStream out;
    ASSERT_EQ(ConvertSceneText(doc.GetRoot(), "ghost.txt", &out, true), 0);
    ASSERT_EQ(scene_.LoadBinaryMemory(out.Bytes().data(), out.Bytes().size(), "ghost.brx"), 0);
    EXPECT_TRUE(scene_.HasMissingShaders());
}
