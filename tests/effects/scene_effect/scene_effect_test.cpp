#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "effects/scene_effect.h"
#include "engine/base/engine_time.h"
#include "engine/files/virtual_file_system.h"
#include "engine/render/render_queue.h"
#include "engine/render/shader_manager.h"
#include "platform/win32/windows.h"
#include "scene_text.h"
#include "tests/engine/files/zip_writer.h"

namespace {

using namespace scene_text;

void NoDraw(Shader*, RenderItem**, int, bool) {}

std::string Slurp(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

bool Exists(const std::string& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

void Put(const std::string& path, const std::string& text)
{
    std::ofstream(path, std::ios::binary) << text;
}

std::string RobotText(const char* material = "METAL", float r = 1.0f)
{
    return SceneText(MaterialText(material, 1, r, 0.5f, 0.25f) + Cube().Text()
        + CameraText("FRONT", 10, {0, 0, -5}, {0, 0, 0, 1}) + CameraText("SIDE", 11, {5, 0, 0}, {0, 0, 0, 1}));
}

// A scene effect in a private data folder, with no device: loading,
// caching and commands all run without one.
class SceneEffectTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/scene_effect_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        folder_ = pattern;
        ASSERT_EQ(getcwd(cwd_, sizeof cwd_), cwd_);
        ASSERT_EQ(chdir(folder_.c_str()), 0);
        mkdir("data", 0777);
        mkdir("data/scenes", 0777);
        VirtualFileSystem::Init("");
        ASSERT_EQ(ShaderManager::Init(), 0);
        previous_ = RenderQueue::SetDrawFunction(NoDraw);
        SetEngineTime(0.0f);
        effect_ = GetSceneEffect(31);
        effect_->Reset();
    }
    void TearDown() override
    {
        effect_->Unload();
        effect_->Reset();
        RenderQueue::SetDrawFunction(previous_);
        ShaderManager::Shutdown();
        ASSERT_EQ(chdir(cwd_), 0);
        std::string command = "rm -rf " + folder_;
        ASSERT_EQ(std::system(command.c_str()), 0);
    }

    std::string folder_;
    char cwd_[4096];
    SceneEffect* effect_ = nullptr;
    RenderQueue::DrawFunction previous_ = nullptr;
};

} // namespace

TEST_F(SceneEffectTest, FirstLoadWritesTheLowerCaseCacheAndTheNextUsesIt)
{
    // Every data name is lower case; the script's name may be any case.
    Put("data/scenes/robot.txt", RobotText());
    ASSERT_EQ(effect_->Load("Robot.txt"), 0);
    ASSERT_TRUE(Exists("data/scenesbin/robot.brx"));
    EXPECT_FALSE(Exists("data/scenesbin/robot.brx.tmp"));
    EXPECT_EQ(effect_->GetScene().cameraCount, 2u);
    std::string cache = Slurp("data/scenesbin/robot.brx");

    // The next load reads the cache without the text, and leaves it as it was.
    std::remove("data/scenes/robot.txt");
    effect_->Unload();
    ASSERT_EQ(effect_->Load("Robot.txt"), 0);
    EXPECT_EQ(effect_->GetScene().cameraCount, 2u);
    EXPECT_EQ(Slurp("data/scenesbin/robot.brx"), cache);

    // A changed text counts only after Reload removes the cache.
    std::string changed = SceneText(MaterialText("METAL", 1) + Cube().Text() + CameraText("ONLY", 10, {0, 0, -5}, {0, 0, 0, 1}));
    Put("data/scenes/robot.txt", changed);
    effect_->Unload();
    ASSERT_EQ(effect_->Load("Robot.txt"), 0);
    EXPECT_EQ(effect_->GetScene().cameraCount, 2u);
    ASSERT_EQ(effect_->Reload("Robot.txt"), 0);
    EXPECT_EQ(effect_->GetScene().cameraCount, 1u);
}

TEST_F(SceneEffectTest, BrokenCachesAreRebuiltOnceFromTheText)
{
    Put("data/scenes/robot.txt", RobotText());
    ASSERT_EQ(effect_->Load("robot.txt"), 0);
    std::string good = Slurp("data/scenesbin/robot.brx");
    struct Case {
        const char* what;
        std::string bytes;
    };
    std::string flipped = good;
    flipped[19] = static_cast<char>(0xFF); // the element's vertex count
    const Case cases[] = {
        {"truncated", good.substr(0, good.size() / 2)},
        {"old version", std::string("\x05\0\0\0", 4) + good.substr(4)},
        {"count inflated", flipped},
        {"empty", ""},
    };
    for (const Case& c : cases) {
        Put("data/scenesbin/robot.brx", c.bytes);
        effect_->Unload();
        ASSERT_EQ(effect_->Load("robot.txt"), 0) << c.what;
        EXPECT_EQ(Slurp("data/scenesbin/robot.brx"), good) << c.what;
        EXPECT_EQ(effect_->GetScene().cameraCount, 2u) << c.what;
    }
    // Without the text a broken cache fails the load and is removed.
    std::remove("data/scenes/robot.txt");
    Put("data/scenesbin/robot.brx", good.substr(0, 40));
    effect_->Unload();
    EXPECT_EQ(effect_->Load("robot.txt"), -1);
    EXPECT_FALSE(Exists("data/scenesbin/robot.brx"));
    EXPECT_EQ(effect_->Load(""), -1);
    EXPECT_EQ(effect_->Load("missing.txt"), -1);
}

// An archived cache that unpacks to more than any scene, or whose record claims that much, is
// refused by its record's size before anything is inflated, named, and made again from the text.
TEST_F(SceneEffectTest, ACacheLargerThanAnySceneIsRefusedAndRebuilt)
{
    Put("data/scenes/robot.txt", RobotText());
    ASSERT_EQ(effect_->Load("robot.txt"), 0);
    std::string good = Slurp("data/scenesbin/robot.brx");
    const int limit = 16 * 1024 * 1024;
    struct Case {
        const char* what;
        std::string cache;
        uint32_t claimed; // 0: the record tells the truth
        const char* message;
    };
    const Case cases[] = {
        {"at the limit", good + std::string(limit - good.size(), '\0'), 0, ""},
        {"one byte over", good + std::string(limit + 1 - good.size(), '\0'), 0,
         "ERROR: Error reading data/scenesbin/robot.brx: 16777217 bytes is too large for a scene (at most 16777216)\n"},
        {"claims 900 MiB", good, 900u << 20,
         "ERROR: Error reading data/scenesbin/robot.brx: 943718400 bytes is too large for a scene (at most 16777216)\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::remove("data/scenesbin/robot.brx");
        ASSERT_TRUE(WriteZip("data.dat", {{"data/scenesbin/robot.brx", c.cache}}));
        if (c.claimed) {
            std::string bytes = Slurp("data.dat");
            ASSERT_TRUE(SetZipEntrySize(bytes, "data/scenesbin/robot.brx", c.claimed));
            Put("data.dat", bytes);
        }
        int archive = VirtualFileSystem::Mount(VirtualFileSystem::kZipArchive, "data.dat");
        ASSERT_NE(archive, -1);
        Win32ForgetShownMessages();
        effect_->Unload();
        testing::internal::CaptureStderr();
        EXPECT_EQ(effect_->Load("robot.txt"), 0);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.message);
        EXPECT_EQ(effect_->GetScene().cameraCount, 2u);
        VirtualFileSystem::Unmount(archive);
    }
}

TEST_F(SceneEffectTest, CachesKeepTheirMaterialsAndUnwritableFoldersLoadFromMemory)
{
    // A cache whose colour material does not exist yet (made while
    // converting) is rebuilt so that the material is made again.
    Put("data/scenes/robot.txt", RobotText("PAINT", 1.0f));
    ASSERT_EQ(effect_->Load("robot.txt"), 0);
    ShaderManager::Shutdown();
    ASSERT_EQ(ShaderManager::Init(), 0);
    effect_->Unload();
    ASSERT_EQ(effect_->Load("robot.txt"), 0);
    const RenderMesh* mesh = effect_->GetScene().nodes[0].renderMesh;
    Shader* s = ShaderManager::GetShader(mesh->batches[0].shader);
    ASSERT_NE(s, nullptr);
    EXPECT_STREQ(s->name, "PAINT");
    EXPECT_EQ(s->passes[0].textureFactor, 0x00FF7F3Fu);

    // A file where the cache folder should be: nothing can be written.
    std::system("rm -rf data/scenesbin");
    Put("data/scenesbin", "not a folder");
    effect_->Unload();
    ASSERT_EQ(effect_->Load("robot.txt"), 0);
    EXPECT_EQ(effect_->GetScene().cameraCount, 2u);
}

TEST_F(SceneEffectTest, CommandsSetTheSceneAndTheViewportMorph)
{
    Put("data/scenes/robot.txt", RobotText());
    ASSERT_EQ(effect_->Load("robot.txt"), 0);
    Scene& scene = effect_->GetScene();
    effect_->Start(0.0f);
    effect_->Command(1.0f, "SETTIME 2");
    effect_->Command(1.0f, "SETTIME 2");
    EXPECT_FLOAT_EQ(scene.startTime, -4.0f);
    effect_->Command(3.0f, "SETABSOLUTETIME 0");
    EXPECT_FLOAT_EQ(scene.startTime, 3.0f);
    EXPECT_FLOAT_EQ(scene.timeOffset, 0.0f);
    effect_->Command(0.0f, "FOG ON 0.1 0.9 1 0 0");
    EXPECT_EQ(scene.fog, 1);
    EXPECT_FLOAT_EQ(scene.fogStart, 0.1f);
    EXPECT_FLOAT_EQ(scene.fogEnd, 0.9f);
    EXPECT_EQ(scene.fogColour, 0x00FF0000u);
    effect_->Command(0.0f, "FOG OFF");
    EXPECT_EQ(scene.fog, 0);
    EXPECT_EQ(scene.fogColour, 0x00FF0000u);
    effect_->Command(0.0f, "CAMERA side");
    EXPECT_EQ(scene.currentCamera, 1);
    effect_->Command(0.0f, "SHADOWS ON");
    EXPECT_EQ(scene.shadows, 1);
    effect_->Command(0.0f, "SHADOWS on");
    EXPECT_EQ(scene.shadows, 0);
    effect_->Command(0.0f, "FLIPX ON");
    EXPECT_EQ(scene.mirrorX, 1);
    effect_->Command(0.0f, "LAYER 5");
    EXPECT_EQ(effect_->GetLayer(), 5);
    effect_->Command(0.0f, "NOISE 1 2 3 4");
    EXPECT_FLOAT_EQ(scene.shake[2], 3.0f);
    EXPECT_FLOAT_EQ(scene.shakeDuration, 4.0f);
    effect_->Command(0.0f, "unknown words");
    effect_->Command(0.0f, "");

    // A morph to a quarter of the screen over 2 s.
    SetEngineTime(10.0f);
    effect_->Command(10.0f, "VIEWPORTMORPH 0 0 320 240 2");
    struct Step {
        float now, share;
    };
    const Step steps[] = {{10.0f, 1.0f / (1.0f + std::exp(0.45f))}, {10.15f, 0.5f}, {11.9f, -1.0f}, {12.0f, 1.0f}};
    for (const Step& s : steps) {
        SetEngineTime(s.now);
        effect_->Render(s.now);
        float share = (640.0f - scene.viewportW) / 320.0f;
        if (s.share >= 0.0f)
            EXPECT_NEAR(share, s.share, 1e-3f) << s.now;
        else
            EXPECT_LT(share, 1.0f) << s.now;
    }
    EXPECT_FLOAT_EQ(scene.viewportW, 320.0f);
    EXPECT_FLOAT_EQ(scene.viewportH, 240.0f);
    effect_->Command(12.0f, "VIEWPORT 10 20 30 40 5");
    effect_->Render(12.0f);
    EXPECT_FLOAT_EQ(scene.viewportX, 10.0f);
    EXPECT_FLOAT_EQ(scene.viewportH, 40.0f);

    // HIDE keeps the clock; SHOW draws again.
    effect_->Command(12.0f, "HIDE");
    EXPECT_FALSE(effect_->IsVisible());
    effect_->Command(12.0f, "SHOW");
    EXPECT_TRUE(effect_->IsVisible());
    const HelpEntry* table;
    EXPECT_EQ(effect_->GetCommandHelp(&table), 24);
    EXPECT_STREQ(table[23].syntax, "BEATFORWARD tiempo");
    EXPECT_EQ(effect_->GetLoadHelp(&table), 1);
    EXPECT_EQ(FindEffect("ESCENA_00"), GetSceneEffect(0));
    EXPECT_EQ(FindEffect("ESCENA_31"), GetSceneEffect(31));
}

TEST_F(SceneEffectTest, LoadingAgainWithoutUnloadingKeepsNoObjectsOfTheEarlierLoad)
{
    // The special objects of each load are deleted by the next one (a
    // script that loads the same scene twice, or loops over its load); the
    // sanitizer build reports any that are lost.
    MeshText particles = Cube();
    particles.name = "@PARTICLE01";
    particles.id = 2;
    MeshText spherical = Cube();
    spherical.name = "@SPHERICAL";
    spherical.id = 3;
    MeshText bola = Cube();
    bola.name = "@BOLASYNC";
    bola.id = 4;
    Put("data/scenes/stage.txt", SceneText(MaterialText("METAL", 1) + Cube().Text() + particles.Text() + spherical.Text()
        + bola.Text() + CameraText("FRONT", 10, {0, 0, -5}, {0, 0, 0, 1})));
    for (int pass = 0; pass < 3; pass++) {
        ASSERT_EQ(effect_->Load("stage.txt"), 0) << pass;
        Scene& scene = effect_->GetScene();
        ASSERT_EQ(scene.nodeCount, 4u);
        for (SpecialKind kind : {SPECIAL_PARTICLE, SPECIAL_SPHERICAL, SPECIAL_BOLASYNC}) {
            ASSERT_EQ(scene.objects[kind].Count(), 1) << pass;
            // Each object follows a node of the scene now loaded.
            const SpecialEntry* e = scene.objects[kind].Get(scene.objects[kind].Head());
            EXPECT_GE(e->carrier, scene.nodes) << pass;
            EXPECT_LT(e->carrier, scene.nodes + scene.nodeCount) << pass;
        }
    }
}

namespace {

bool s_beat = false;

bool BeatNow(float)
{
    return s_beat;
}

} // namespace

TEST_F(SceneEffectTest, BeatForwardMovesTheAnimationOncePerBeat)
{
    Put("data/scenes/robot.txt", RobotText());
    ASSERT_EQ(effect_->Load("robot.txt"), 0);
    Scene& scene = effect_->GetScene();
    effect_->Start(0.0f);
    SetSceneBeatTest(BeatNow);
    effect_->Command(0.0f, "BEATFORWARD");
    struct Frame {
        float time;
        bool beat;
        float start; // the scene start after the frame
    };
    // One second per beat, on a beat's first frame only, at most once per
    // 0.05 s; a beat that comes sooner moves nothing, to its end.
    const Frame frames[] = {
        {1.0f, true, -1.0f}, {1.02f, true, -1.0f}, {1.04f, true, -1.0f}, {1.06f, true, -1.0f}, // one beat of 80 ms
        {1.08f, true, -1.0f}, {1.1f, false, -1.0f},
        {1.12f, true, -2.0f}, {1.14f, false, -2.0f},                                           // the next beat
        {1.15f, true, -2.0f}, {1.17f, true, -2.0f}, {1.19f, true, -2.0f}, {1.21f, true, -2.0f}, // too soon, all of it
        {1.23f, false, -2.0f},
        {1.3f, true, -3.0f}, {1.32f, true, -3.0f}};
    for (const Frame& f : frames) {
        s_beat = f.beat;
        SetEngineTime(f.time);
        effect_->Render(f.time);
        EXPECT_FLOAT_EQ(scene.startTime, f.start) << f.time;
    }
    // the command starts afresh: the beat held on from 1.32 s moves the scene
    effect_->Command(2.0f, "BEATFORWARD 0.5");
    s_beat = true;
    effect_->Render(2.0f);
    EXPECT_FLOAT_EQ(scene.startTime, -3.5f);
    effect_->Command(3.0f, "BEATFORWARD OFF");
    effect_->Render(3.0f);
    EXPECT_FLOAT_EQ(scene.startTime, -3.5f);
    SetSceneBeatTest(nullptr);
}
