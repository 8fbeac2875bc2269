/*
 * Checks how a scene is loaded, linked, timed and drawn, without a graphics device. Scene text
 * goes through the tag parser and the converter into binary bytes, which a Scene then reads; two
 * of the tests write those bytes themselves, to hold parent indices and chain lengths of their
 * choosing. Drawing starts at the nodes without a parent and ends in a render queue whose draw
 * function does nothing, so the tests judge node positions and links instead of pixels. The shader
 * manager, the queue's draw function and the engine time are global, so the fixture sets them
 * before each test, and puts the draw function back and shuts the manager down after it.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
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

// Stands in for the queue's real draw function, so a flush empties the queue without touching a
// device.
void NoDraw(Shader*, RenderItem**, int, bool) {}

// Scenes loaded without a device: small meshes need no device buffers, and
// drawn batches go to a render queue that draws nothing.
class SceneTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(ShaderManager::Init(), 0);
        // The function in use before is kept so that TearDown can put it back for other tests in
        // the same process.
        previous_ = RenderQueue::SetDrawFunction(NoDraw);
        // The time is global and TimeBaseAndCameras moves it to 11, so each test starts it again
        // at 0.
        SetEngineTime(0.0f);
    }
    void TearDown() override
    {
        // The order matters: the scene goes while the shader manager still stands, since its
        // batches refer to shaders there, and the flush runs while NoDraw is still installed, so
        // nothing left in the queue reaches the real draw function. The scene_ member itself is
        // destroyed only after this function, too late for either.
        scene_.Clear();
        RenderQueue::Flush();
        RenderQueue::SetDrawFunction(previous_);
        ShaderManager::Shutdown();
    }

    // An ASSERT in here leaves only this function, not the test that called it. A test therefore
    // has to check a count, as most do with nodeCount or cameraCount, before it indexes into the
    // scene.
    void Load(const std::string& text)
    {
        TagDocument doc;
        ASSERT_EQ(doc.Parse(text.c_str()), 0);
        // The converted bytes die when Load returns, so the scene may keep no pointer into them.
        MemoryStream out;
        ASSERT_EQ(ConvertSceneText(doc.GetRoot(), "test.txt", &out, false), 0);
        ASSERT_EQ(scene_.LoadBinaryMemory(out.Bytes().data(), out.Bytes().size(), "test.brx"), 0) << scene_.GetLoadError();
    }

    // Draws one frame at time t as a caller of the scene would: the view is complete, axes and
    // frustum included, before a node sees it. Only nodes without a parent are started here;
    // children are reached through their parent's Draw. A node that is its own parent is thus
    // never started.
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

// A binary scene file of empty meshes (no elements) with the given parent
// indices, written field by field, and one camera.
std::vector<unsigned char> MeshesWithParents(const std::vector<int32_t>& parents)
{
    // Scene text names parents by id, while the binary form holds plain indices, so indices that
    // match no node can be written only here.
    std::vector<unsigned char> b;
    // Writes the lowest byte first whatever the byte order of the host, so 258 becomes 2, 1, 0, 0.
    auto u32 = [&](uint32_t v) {
        for (int k = 0; k < 4; k++)
            b.push_back(static_cast<unsigned char>(v >> (8 * k)));
    };
    auto f32 = [&](float v) {
        // The float's bits are copied into an integer, which avoids reading it through a pointer
        // of another type.
        uint32_t w;
        std::memcpy(&w, &v, 4);
        u32(w);
    };
    u32(6);
    u32(static_cast<uint32_t>(parents.size()));
    for (size_t i = 0; i < parents.size(); i++) {
        std::string name = "N" + std::to_string(i);
        u32(static_cast<uint32_t>(name.size()));
        b.insert(b.end(), name.begin(), name.end());
        u32(0);
        for (int placement = 0; placement < 2; placement++)
            for (float v : {1.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f, 0.0f})
                f32(v);
        // The cast keeps the bit pattern: -1 is written as 0xFFFFFFFF and has to be read back as
        // signed to mean no parent.
        u32(static_cast<uint32_t>(parents[i]));
    }
    u32(0);
    u32(1);
    for (float v : {0.0f, 0.0f, -5.0f, 1.0f, 0.0f, 0.0f, 0.0f, 60.0f, 1.0f, 1000.0f})
        f32(v);
    b.insert(b.end(), 256, 0);
    u32(0);
    u32(0);
    return b;
}

// How many parents lie above the node; -1 when they run in a circle.
int DepthOf(const Scene& scene, const MeshNode& node)
{
    int d = 0;
    // A chain without a circle has at most nodeCount - 1 parents, so counting past nodeCount
    // proves a circle. With 3 nodes, one that is its own parent gives -1 at the fourth step.
    for (const MeshNode* at = &node; at->parent; at = at->parent)
        if (++d > static_cast<int>(scene.nodeCount))
            return -1;
    return d;
}

// Ties a track of samples to the mesh whose id is owner. Each sample is seven floats: position x y
// z, then rotation x y z w.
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
        // The quaternion takes half of the angle a. At k = 15 the sample is x = 5 with a = 0.393;
        // at k = 30 it is x = 10 with a = 0.785, or 45 degrees.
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
    // Only the parent has a controller. Without its track nothing would move, and the offsets
    // below would hold without testing anything.
    ASSERT_NE(p.animation.track, nullptr);
    for (int frame = 0; frame < 100; frame++) {
        // The last frame is at 0.9603, still inside the one second of samples. Past frame 0 the
        // times fall between samples, so interpolated transforms are tested too.
        float t = 0.0097f * static_cast<float>(frame);
        DrawAll(t);
        // The child's offset is (2, 0, 0) turned by the parent's rotation.
        Vector3 offset = Vector3::Subtract(c.position, p.position);
        Quaternion q;
        // Asks the parent for its rotation at the same t that was drawn; the null pointer leaves
        // out the position, which the subtraction has already removed.
        p.GetTransform(t, nullptr, &q);
        Matrix4 turn;
        Matrix4::FromQuaternion(turn, {0, 0, 0}, q);
        const Vector3 local = {2.0f, 0.0f, 0.0f};
        Vector3 expected;
        Matrix4::TransformVectors(turn, &expected, &local, 1);
        // The length would drift over the 100 frames if each draw built on the child's last
        // position instead of its loaded offset.
        EXPECT_NEAR(offset.Length(), 2.0f, 1e-4f) << frame;
        EXPECT_NEAR(offset.x, expected.x, 1e-4f) << frame;
        EXPECT_NEAR(offset.z, expected.z, 1e-4f) << frame;
        // The parent turns about y only, which leaves the grandchild's offset of 1 along y
        // unchanged.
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
    // The leading star in the name turns the node off, yet stays part of the name that FindMesh
    // looks for.
    EXPECT_EQ(scene_.nodes[0].enabled, 0);
    EXPECT_EQ(scene_.FindMesh("*HIDDEN"), &scene_.nodes[0]);
    EXPECT_EQ(scene_.FindMesh("hidden"), nullptr);
    EXPECT_EQ(scene_.nodes[2].parent, &scene_.nodes[2]);
    // Nothing of a disabled node or a cycle reaches the queue: positions stay as loaded.
    scene_.nodes[1].position = {99, 99, 99};
    // Values no loaded mesh has, so a draw that reached either node would overwrite them and show
    // up.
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
    // Camera names match without regard to case. When several match, the last wins, so "SIDE"
    // picks index 2, named "side", over index 1; an unknown name leaves the choice as it was.
    scene_.SelectCamera("front");
    EXPECT_EQ(scene_.currentCamera, 0);
    scene_.SelectCamera("SIDE");
    EXPECT_EQ(scene_.currentCamera, 2);
    scene_.SelectCamera("nothing");
    EXPECT_EQ(scene_.currentCamera, 2);

    scene_.SetStartTime(4.0f);
    SetEngineTime(10.0f);
    EXPECT_FLOAT_EQ(scene_.GetSceneTime() - scene_.startTime, 6.0f);
    // A change of speed must not make the scene jump. The 6 seconds already played move into
    // timeOffset and the start moves to now, so the scene time reads 10 + 6 = 16. One engine
    // second later, at speed 2, the time played is 6 + 1 x 2 = 8.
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
    // Light i stands at x = i, so the last one at 8 shows that all nine were kept in file order.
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

TEST_F(SceneTest, ParentIndicesOutsideTheNodesMeanNoParent)
{
    // Three meshes; the middle one names a parent by each index that is not
    // a node, the others hang below node 0 or are roots.
    for (int32_t bad : {3, 4, -2, -1, 0x7FFFFFFF, static_cast<int32_t>(0x80000000u)}) {
        std::vector<unsigned char> bytes = MeshesWithParents({-1, bad, 0});
        ASSERT_EQ(scene_.LoadBinaryMemory(bytes.data(), bytes.size(), "parents.brx"), 0) << bad;
        ASSERT_EQ(scene_.nodeCount, 3u);
        EXPECT_EQ(scene_.nodes[1].parent, nullptr) << bad;
        EXPECT_EQ(scene_.nodes[2].parent, &scene_.nodes[0]) << bad;
        // Links are checked from both ends: node 0 lists node 2 alone, and the node with the bad
        // index appears in no list. Each load replaces the scene before it, so nodes are looked up
        // afresh every time.
        ASSERT_EQ(scene_.nodes[0].children.size(), 1u) << bad;
        EXPECT_EQ(scene_.nodes[0].children[0], &scene_.nodes[2]) << bad;
        EXPECT_TRUE(scene_.nodes[1].children.empty()) << bad;
        EXPECT_TRUE(scene_.nodes[2].children.empty()) << bad;
    }
}

TEST_F(SceneTest, ParentChainsAreCutBelowTheDepthCapWhateverTheirOrder)
{
    struct Case {
        const char* what;
        int count;
        bool deepestFirst;
        int roots;
    };
    // Chains are cut 256 parents deep: a chain of 257 nodes stays whole, one
    // more node starts a chain of its own. 40000 nodes make 155 chains of
    // 257 and one of 165.
    const Case cases[] = {
        {"at the cap, root first", 257, false, 1},
        {"at the cap, deepest first", 257, true, 1},
        {"one past the cap, root first", 258, false, 2},
        {"one past the cap, deepest first", 258, true, 2},
        {"40000 nodes, root first", 40000, false, 156},
        {"40000 nodes, deepest first", 40000, true, 156},
    };
    for (const Case& c : cases) {
        std::vector<int32_t> parents(static_cast<size_t>(c.count));
        // Deepest first, node i hangs below i + 1 and the last is the root, so each parent comes
        // after its child in the file. Root first, node i hangs below i - 1 and node 0 gets -1.
        for (int i = 0; i < c.count; i++)
            parents[static_cast<size_t>(i)] = c.deepestFirst ? (i + 1 < c.count ? i + 1 : -1) : i - 1;
        std::vector<unsigned char> bytes = MeshesWithParents(parents);
        ASSERT_EQ(scene_.LoadBinaryMemory(bytes.data(), bytes.size(), "chain.brx"), 0) << c.what;
        int roots = 0, deepest = 0;
        for (unsigned i = 0; i < scene_.nodeCount; i++) {
            const MeshNode& node = scene_.nodes[i];
            int d = DepthOf(scene_, node);
            ASSERT_GE(d, 0) << c.what;
            deepest = std::max(deepest, d);
            if (!node.parent)
                roots++;
            // A link that stays is the file's.
            else
                ASSERT_EQ(node.parent, &scene_.nodes[parents[i]]) << c.what << ", node " << i;
        }
        // The root count shows that no more links were cut than needed: 258 nodes give one chain
        // of 257 and one lone node. A deepest node with exactly 256 parents shows that the cap was
        // both reached and kept.
        EXPECT_EQ(roots, c.roots) << c.what;
        EXPECT_EQ(deepest, 256) << c.what;
        // Drawing walks every chain without running out of stack.
        DrawAll(0.0f);
    }
}
