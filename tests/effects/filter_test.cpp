// The FILTER's commands and its render-target discipline, on the engine's
// device: every frame ends with the target stack at its bottom.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "effects/effect_instances.h"
#include "effects/filter_effect.h"
#include "effects/object_links.h"
#include "effects/vertex_deformers.h"
#include "engine/base/engine_time.h"
#include "engine/display/display.h"
#include "engine/files/virtual_file_system.h"
#include "engine/render/resource_manager.h"
#include "engine/render/shader_manager.h"
#include "engine/render/tag_document.h"
#include "platform/win32/windows.h"
#include "scene/scene.h"
#include "tests/engine/render/test_device.h"

namespace {

class FilterTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        const char* dir = std::getenv("TEST_TMPDIR");
        ASSERT_NE(dir, nullptr);
        ASSERT_EQ(chdir(dir), 0);
        VirtualFileSystem::Init(".");
        ASSERT_TRUE(OpenTestDevice());
    }
    static void TearDownTestSuite() { CloseTestDevice(); }
    void SetUp() override
    {
        ASSERT_EQ(ResourceManager::Init(), 0);
        ASSERT_EQ(ShaderManager::Init(), 0);
        ASSERT_GT(ShowEffectCount(), 0);
        filter = FilterEffect::Instance();
        ASSERT_NE(filter, nullptr);
    }
    void TearDown() override
    {
        filter->Unload();
        ShaderManager::Shutdown();
        ResourceManager::Shutdown();
    }

    // One frame as the frame loop drives the FILTER, its layers drawing what
    // `draw` draws; the stack depth after it.
    int Frame(float t, const std::function<void(int layer)>& draw = nullptr)
    {
        SetEngineTime(t);
        IDirect3DDevice8* device = Display::GetDevice();
        device->BeginScene();
        filter->PreRender(t);
        for (int layer = 0; layer < 8; ++layer) {
            filter->BeginLayer(layer, t);
            if (draw)
                draw(layer);
            filter->EndLayer(layer, t);
        }
        filter->Render(t);
        filter->PostRender(t);
        device->EndScene();
        return ResourceManager::GetRenderTargetDepth();
    }

    // The screen after a frame drawn over black.
    std::vector<uint32_t> Picture(float t, const std::function<void(int layer)>& draw)
    {
        Display::GetDevice()->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000, 1.0f, 0);
        EXPECT_EQ(Frame(t, draw), 1);
        return ReadBackBuffer();
    }

    // Fills the current target, or its columns x0 to x1 only.
    static void Fill(uint32_t colour, LONG x0 = 0, LONG x1 = 0)
    {
        D3DRECT rect = {x0, 0, x1, 512};
        Display::GetDevice()->Clear(x1 > x0 ? 1 : 0, x1 > x0 ? &rect : nullptr, D3DCLEAR_TARGET, colour, 1.0f, 0);
    }

    FilterEffect* filter = nullptr;
};

TEST_F(FilterTest, LoadMakesTheTargetsOnlyForRenderTarget)
{
    ASSERT_EQ(filter->Load("NORENDERTARGET"), 0);
    EXPECT_TRUE(filter->IsLoaded());
    EXPECT_FALSE(filter->HasTargets());
    ASSERT_EQ(filter->Load("RENDERTARGET"), 0);
    EXPECT_TRUE(filter->HasTargets());
    ASSERT_EQ(filter->Unload(), 0);
    EXPECT_FALSE(filter->IsLoaded());
    EXPECT_FALSE(filter->HasTargets());
    const HelpEntry* rows = nullptr;
    EXPECT_EQ(filter->GetLoadHelp(&rows), 2);
    EXPECT_STREQ(rows[1].syntax, "NORENDERTARGET");
    ASSERT_EQ(filter->GetCommandHelp(&rows), 30);
    EXPECT_STREQ(rows[8].syntax, "BACKGROUND r g b");
    EXPECT_STREQ(rows[29].help, "noise shader");
}

TEST_F(FilterTest, BackgroundClearOffAndIgnoredWords)
{
    ASSERT_EQ(filter->Load("RENDERTARGET"), 0);
    struct Case { const char* command; uint32_t background; bool clearOff; };
    const Case cases[] = {
        {"BACKGROUND 1 0 0", 0x00FF0000, false},
        {"BACKGROUND 0.5 0.25 1", 0x007F3FFF, false},
        {"BACKGROUND 2 -1 0.5", 0x00FF007F, false},   // clamped to 0..1
        {"BACKGROUND", 0x00FFFFFF, false},            // missing numbers read 1.0
        {"CLEAROFF", 0x00FFFFFF, true},
        {"LAYER 3", 0x00FFFFFF, true},                // FILTER has no layer
        {"NOSUCHWORD 1 2", 0x00FFFFFF, true},
        {"CLEARON", 0x00FFFFFF, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(filter->Command(0.0f, c.command), 0);
        EXPECT_EQ(filter->GetBackground(), c.background) << c.command;
        EXPECT_EQ(filter->IsClearOff(), c.clearOff) << c.command;
    }
    EXPECT_EQ(filter->GetLayer(), 0);
    filter->Reset();
    EXPECT_EQ(filter->GetBackground(), 0u);
}

// Whatever is switched on, the stack is back at its bottom after the frame;
// the post effects that need the main target go through it.
TEST_F(FilterTest, EveryFrameEndsWithTheStackAtItsBottom)
{
    struct Case { const char* load; const char* command; bool through; };
    const Case cases[] = {
        {"RENDERTARGET", "FADEOUT 2 0 0 0", false},
        {"RENDERTARGET", "QUALITYBLUR ON", true},
        {"RENDERTARGET", "TRANSITION", true},
        {"RENDERTARGET", "NOISE 5", true},
        {"RENDERTARGET", "WOBBLE", true},
        {"RENDERTARGET", "COMPONENT 0", true},
        {"RENDERTARGET", "UNDERWATER FADEIN 2 1 0.1", true},
        {"RENDERTARGET", "LENS FADEIN 2 1 3", true},
        {"RENDERTARGET", "BLUR FADEIN 0 0.5", true},
        {"RENDERTARGET", "RADIALBLUR FADEIN 1 50", true},   // the step is held below the zoom blur's limit
        {"RENDERTARGET", "CROSSFADE 2 0 1 3 5", true},
        {"RENDERTARGET", "CROSSFADE 2 0 1 5 3", false},      // starts after its end: refused
        {"RENDERTARGET", "CROSSFADE 2 0 1 3 9", false},      // beyond layer 7: refused
        {"RENDERTARGET", "CROSSFADE 2 0 1 -1 3", false},
        {"RENDERTARGET", "MOTIONBLUR FADEIN 1 0.2 0 7", true},
        {"RENDERTARGET", "MOTIONBLUR FADEIN 1 0.2 0 12", false},
        {"RENDERTARGET", "MOTIONBLUR FADEIN 1 0 0 7", false},   // factor 0: off
        {"NORENDERTARGET", "NOISE 5", false},                    // no targets: straight to the screen
        {"NORENDERTARGET", "CROSSFADE 2 0 1 3 5", false},
        {"NORENDERTARGET", "TRANSITION", false},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(filter->Load(c.load), 0) << c.load;
        ASSERT_EQ(filter->Command(10.0f, c.command), 0);
        for (float t : {10.0f, 10.5f, 11.0f, 13.0f}) {
            EXPECT_EQ(Frame(t), 1) << c.load << " " << c.command << " at " << t;
            if (t == 10.0f) {
                EXPECT_EQ(filter->IsRenderingThrough(), c.through) << c.command;
            }
        }
        filter->Reset();
    }
}

// A fade's cover goes from limit to 0 (in) or from 0 to 1 (out) over its
// time: its quad's colour is the texture factor, alpha trunc(limit x cover x
// 255). A finished fade draws nothing (the factor keeps what it was).
TEST_F(FilterTest, FadeCoverFollowsItsDirection)
{
    ASSERT_EQ(filter->Load("NORENDERTARGET"), 0);
    const DWORD untouched = 0x12345678;
    struct Case { const char* commands[2]; float t; DWORD colour; };
    const Case cases[] = {
        {{"FADEOUT 2 0 0 0"}, 10.0f, 0x00000000},
        {{"FADEOUT 2 0 0 0"}, 10.5f, 0x3F000000},        // 0.25
        {{"FADEOUT 2 0 0 0"}, 11.5f, 0xBF000000},        // 0.75
        {{"FADEOUT 2 0 0 0"}, 12.0f, untouched},         // done: the picture again
        {{"FADEIN 2 1 1 1 0.5"}, 10.0f, 0x7FFFFFFF},     // half covered at its start
        {{"FADEIN 2 1 1 1 0.5"}, 11.0f, 0x3FFFFFFF},
        {{"FADEIN"}, 10.25f, 0xBFFFFFFF},                // 1 s from white
        {{"FADEOUT2 4 1 0 0"}, 11.0f, 0x3FFF0000},       // the secondary fade
        {{"FADEOUT 2 0 0 1", "FADEIN 2 0 0 1"}, 10.5f, 0xBF0000FF},  // both: fading in decides
    };
    for (const Case& c : cases) {
        for (const char* command : c.commands) {
            if (command) {
                ASSERT_EQ(filter->Command(10.0f, command), 0);
            }
        }
        Display::SetRenderState(D3DRS_TEXTUREFACTOR, untouched);
        EXPECT_EQ(Frame(c.t), 1);
        EXPECT_EQ(Display::GetRenderState(D3DRS_TEXTUREFACTOR), c.colour) << c.commands[0] << " at " << c.t;
        filter->Reset();
    }
}

uint32_t At(const std::vector<uint32_t>& screen, int x, int y = 240)
{
    return screen.at(static_cast<size_t>(y) * 640 + static_cast<size_t>(x)) & 0xFFFFFF;
}

::testing::AssertionResult Near(uint32_t got, uint32_t want)
{
    for (int shift = 0; shift < 24; shift += 8) {
        int a = static_cast<int>(got >> shift & 0xFF), b = static_cast<int>(want >> shift & 0xFF);
        if (std::abs(a - b) > 3)
            return ::testing::AssertionFailure() << std::hex << got << " not " << want;
    }
    return ::testing::AssertionSuccess();
}

// `above` laid over `below` with alpha trunc(alpha x 255).
uint32_t Over(uint32_t below, uint32_t above, float alpha)
{
    int a = static_cast<int>(alpha * 255.0f);
    uint32_t out = 0;
    for (int shift = 0; shift < 24; shift += 8) {
        int b = static_cast<int>(below >> shift & 0xFF), c = static_cast<int>(above >> shift & 0xFF);
        out |= static_cast<uint32_t>((c * a + b * (255 - a)) / 255) << shift;
    }
    return out;
}

// A white bar over columns 240 to 272 of the main target, 300 to 340 on
// the screen. A channel's offset is sin(T x frequency + offset) x amplitude
// x fade pixels, the fade 1 - (T - start) / time (1 for time 0): that
// channel alone stands s pixels to the right of the bar.
TEST_F(FilterTest, ChannelOffsetsMoveTheirOwnChannel)
{
    ASSERT_EQ(filter->Load("RENDERTARGET"), 0);
    struct Case { const char* channel; uint32_t mask; const char* fade; float t; float shift; };
    const Case cases[] = {
        {"RED", 0xFF0000, "COMPONENT 0", 11.0f, 20.0f},
        {"GREEN", 0x00FF00, "COMPONENT 0", 11.0f, 20.0f},
        {"BLUE", 0x0000FF, "COMPONENT 0", 11.0f, 20.0f},
        {"GREEN", 0x00FF00, "COMPONENT 4", 11.0f, 15.0f},   // a quarter of the fade gone
        {"BLUE", 0x0000FF, "COMPONENT 4", 12.0f, 10.0f},    // half
    };
    for (const Case& c : cases) {
        std::string offset = std::string("COMPONENT ") + c.channel + " 20 0 1.5708";
        ASSERT_EQ(filter->Command(10.0f, offset.c_str()), 0);
        ASSERT_EQ(filter->Command(10.0f, c.fade), 0);
        std::vector<uint32_t> screen = Picture(c.t, [](int layer) {
            if (layer == 0)
                Fill(0xFFFFFFFF, 240, 272);
        });
        ASSERT_EQ(screen.size(), 640u * 480u);
        const int s = static_cast<int>(c.shift);
        const uint32_t rest = 0xFFFFFF & ~c.mask;
        const std::string what = std::string(c.channel) + " " + c.fade + " at " + std::to_string(c.t);
        EXPECT_TRUE(Near(At(screen, 280), 0)) << what;
        EXPECT_TRUE(Near(At(screen, 297 + s), rest)) << what;      // the channel has left
        EXPECT_TRUE(Near(At(screen, 303 + s), 0xFFFFFF)) << what;
        EXPECT_TRUE(Near(At(screen, 337 + s), c.mask)) << what;    // the channel alone
        EXPECT_TRUE(Near(At(screen, 343 + s), 0)) << what;
        filter->Reset();
    }
}

// Partway through, on the screen: a fade lays its colour over the picture
// with alpha trunc(limit x cover x 255); a crossfade lays layers 3 to 5
// over the earlier ones with alpha trunc(grade x 255).
TEST_F(FilterTest, FadesPartwayOnTheScreen)
{
    ASSERT_EQ(filter->Load("RENDERTARGET"), 0);
    struct Case { const char* command; float t; uint32_t low, high; uint32_t want; };
    const Case cases[] = {
        {"FADEOUT 2 0 0 0", 10.5f, 0xFFFFFF, 0, Over(0xFFFFFF, 0x000000, 0.25f)},
        {"FADEOUT 2 0 0 0", 11.5f, 0xFFFFFF, 0, Over(0xFFFFFF, 0x000000, 0.75f)},
        {"FADEIN 2 1 1 1 0.5", 11.0f, 0x000000, 0, Over(0x000000, 0xFFFFFF, 0.5f * 0.5f)},
        {"FADEOUT2 4 1 0 0", 13.0f, 0x0000FF, 0, Over(0x0000FF, 0xFF0000, 0.75f)},
        {"CROSSFADE 2 0 1 3 5", 10.5f, 0xFF0000, 0x0000FF, Over(0xFF0000, 0x0000FF, 0.25f)},
        {"CROSSFADE 2 0 1 3 5", 11.5f, 0xFF0000, 0x0000FF, Over(0xFF0000, 0x0000FF, 0.75f)},
        {"CROSSFADE 4 0.8 0.2 3 5", 11.0f, 0xFF0000, 0x0000FF, Over(0xFF0000, 0x0000FF, 0.65f)},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(filter->Command(10.0f, "QUALITYBLUR ON"), 0);
        ASSERT_EQ(filter->Command(10.0f, c.command), 0);
        std::vector<uint32_t> screen = Picture(c.t, [&c](int layer) {
            if (layer == 0)
                Fill(0xFF000000 | c.low);
            if (layer == 4 && c.high)
                Fill(0xFF000000 | c.high);
        });
        ASSERT_EQ(screen.size(), 640u * 480u);
        for (int x : {20, 320, 620})
            EXPECT_TRUE(Near(At(screen, x), c.want)) << c.command << " at " << c.t << ", x " << x;
        filter->Reset();
    }
}

// The motion blur lays each frame over its trail with weight C: 1 + e
// (factor - 1) fading in, factor + e (1 - factor) fading out, e the share of
// its time gone by; the factor once a fade-in is over. A finished fade-out
// (weight 1) first makes the trail red; then a blue frame.
TEST_F(FilterTest, MotionBlurWeightOnTheScreen)
{
    ASSERT_EQ(filter->Load("RENDERTARGET"), 0);
    struct Case { const char* command; float t; float weight; };
    const Case cases[] = {
        {"MOTIONBLUR FADEIN 2 0.2 0 7", 10.5f, 1.0f + 0.25f * (0.2f - 1.0f)},
        {"MOTIONBLUR FADEOUT 2 0.2 0 7", 11.0f, 0.2f + 0.5f * (1.0f - 0.2f)},
        {"MOTIONBLUR FADEIN 2 0.4 0 7", 13.0f, 0.4f},
    };
    auto fill = [](uint32_t colour) {
        return [colour](int layer) {
            if (layer == 0)
                Fill(colour);
        };
    };
    for (const Case& c : cases) {
        ASSERT_EQ(filter->Command(0.0f, "MOTIONBLUR FADEOUT 1 0.5 0 7"), 0);
        std::vector<uint32_t> trail = Picture(5.0f, fill(0xFFFF0000));
        ASSERT_EQ(trail.size(), 640u * 480u);
        ASSERT_TRUE(Near(At(trail, 320), 0xFF0000)) << c.command;
        ASSERT_EQ(filter->Command(10.0f, c.command), 0);
        std::vector<uint32_t> screen = Picture(c.t, fill(0xFF0000FF));
        ASSERT_EQ(screen.size(), 640u * 480u);
        for (int x : {20, 320, 620})
            EXPECT_TRUE(Near(At(screen, x), Over(0xFF0000, 0x0000FF, c.weight))) << c.command << " at " << c.t;
        filter->Reset();
    }
}

// Durations of zero or less are done at once: the frame shows no fade.
TEST_F(FilterTest, ZeroAndNegativeDurationsAreDone)
{
    ASSERT_EQ(filter->Load("RENDERTARGET"), 0);
    for (const char* command : {"FADEOUT 0 0 0 0", "FADEIN -1 1 1 1", "LENS FADEIN 0 1 3", "NOISE 0",
                                "UNDERWATER FADEOUT -2 1 1", "BLUR FADEOUT 0 1", "RADIALBLUR FADEOUT 0 1",
                                "MOTIONBLUR FADEOUT 0 0.5 0 3", "CROSSFADE 0 0 1 2 4"}) {
        ASSERT_EQ(filter->Command(5.0f, command), 0);
        EXPECT_EQ(Frame(5.0f), 1) << command;
        EXPECT_EQ(Frame(5.5f), 1) << command;
        filter->Reset();
    }
    // the one-shot effects have ended: nothing renders through the target any more
    for (const char* command : {"LENS FADEIN 0 1 3", "NOISE 0", "UNDERWATER FADEOUT -2 1 1", "BLUR FADEOUT 0 1",
                                "RADIALBLUR FADEOUT 0 1", "MOTIONBLUR FADEOUT 0 0.5 0 3"}) {
        ASSERT_EQ(filter->Command(5.0f, command), 0);
        Frame(5.0f);
        Frame(5.5f);
        EXPECT_EQ(Frame(6.0f), 1);
        EXPECT_FALSE(filter->IsRenderingThrough()) << command;
        filter->Reset();
    }
}

// SHADER gives a shader one of the shared deformers, NOISE with its
// parameters from the command's time; any other word takes it away.
TEST_F(FilterTest, ShaderCommandAttachesADeformer)
{
    LinkSceneObjects();
    TagDocument document;
    ASSERT_EQ(document.Parse("<SHADER> <NAME> \"water\" </NAME> <PASS> </PASS> </SHADER>"), 0);
    ASSERT_GE(ShaderManager::ParseShader(document.GetRoot()->children[0]), 0);
    Shader* water = ShaderManager::FindShader("WATER");
    ASSERT_NE(water, nullptr);
    ASSERT_EQ(filter->Command(7.0f, "SHADER WATER NOISE FADEIN 2 1 1 1 3 4"), 0);
    EXPECT_EQ(water->deformer, VertexDeformers::Find("NOISE"));
    EXPECT_NE(water->deformer, nullptr);
    const VertexDeformers::NoiseParameters& p = VertexDeformers::GetNoise();
    EXPECT_TRUE(p.fadeIn);
    EXPECT_FLOAT_EQ(p.fadeTime, 2.0f);
    EXPECT_FLOAT_EQ(p.spaceFrequency, 3.0f);
    EXPECT_FLOAT_EQ(p.timeFrequency, 4.0f);
    EXPECT_FLOAT_EQ(p.start, 7.0f);
    ASSERT_EQ(filter->Command(8.0f, "SHADER WATER TWIST"), 0);
    EXPECT_EQ(water->deformer, VertexDeformers::Find("TWIST"));
    ASSERT_EQ(filter->Command(8.0f, "SHADER WATER NONE"), 0);
    EXPECT_EQ(water->deformer, nullptr);
}

// A shader no file defines is named once however often the script names it,
// and the script goes on.
TEST_F(FilterTest, ShaderCommandNamesAMissingShaderOnce)
{
    Win32ForgetShownMessages();
    testing::internal::CaptureStderr();
    EXPECT_EQ(filter->Command(8.0f, "SHADER NOSUCHSHADER NOISE FADEIN 2 1 1 1 3 4"), 0);
    EXPECT_EQ(filter->Command(9.0f, "SHADER NOSUCHSHADER NONE"), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "ERROR: NOSUCHSHADER : Referenced shader doesn't exist\n");
}

} // namespace
