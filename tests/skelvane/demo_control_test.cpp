#include "skelvane/demo_control.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "engine/display/display.h"
#include "engine/files/virtual_file_system.h"
#include "engine/image/image.h"
#include "platform/win32/windows.h"
#include "skelvane/app_shell.h"
#include "skelvane/demo_script.h"
#include "tests/skelvane/recording_effect.h"
#include "tests/skelvane/show_folder.h"

namespace {

RecordingEffect s_alpha("ALPHA");
RecordingEffect s_gamma("GAMMA", false);
RecordingEffect s_filter("FILTER");

// Draws a random number with every frame it renders.
class DiceEffect : public Effect
{
public:
    DiceEffect() : Effect("DICE") {}
    int Load(const char*) override { return 0; }
    int Start(float) override { return 0; }
    int Stop() override { return 0; }
    int Reset() override { return 0; }
    int Render(float) override { return std::rand(), 1; }
};
DiceEffect s_dice;

// Counts the frames it is drawn in. A rehearsal that draws one more than it may
// fails there and is ended, rather than drawing on for as long as its script asks.
class FrameCountingEffect : public Effect
{
public:
    static constexpr int kMostFrames = 600;
    FrameCountingEffect() : Effect("FRAMES") {}
    int Load(const char*) override { return 0; }
    int Start(float) override { return 0; }
    int Stop() override { return 0; }
    int Reset() override { return 0; }
    int Render(float) override
    {
        if (++frames == kMostFrames + 1) {
            ADD_FAILURE() << "a rehearsal frame beyond " << kMostFrames;
            // Commands of no kind end the script's run, and the rehearsal with it.
            for (ScriptCommand* c = GetScriptCommands(); c; c = c->next)
                c->type = -1;
        }
        return 1;
    }
    int frames = 0;
};
FrameCountingEffect s_frames;

using Log = std::vector<std::string>;

class DemoControlTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        ASSERT_TRUE(EnterShowFolder());
        s_window = CreateShowWindow();
        ASSERT_NE(s_window, nullptr);
        ShowWindow(s_window, SW_SHOW);
        VirtualFileSystem::Init("");
        ASSERT_EQ(Display::Create(), 0);
        // A lockable back buffer, so that frames can be read back.
        ASSERT_EQ(DemoControl::Init(s_window, 640, 480, 32, false, false, false, false, true, true, true), 0);
    }

    static void TearDownTestSuite()
    {
        DemoControl::Shutdown();
        VirtualFileSystem::UnmountAll();
        Display::Release();
        DestroyWindow(s_window);
    }

    void Load(const char* script)
    {
        std::ofstream("data/script.txt") << script;
        ASSERT_EQ(DemoControl::Load("script.txt"), 0);
        RecordingEffect::Log().clear();
    }

    void TearDown() override { RecordingEffect::Log().clear(); }

    static void Key(UINT message, WPARAM key) { WndProc(s_window, message, key, 0); }

    static HWND s_window;
};

HWND DemoControlTest::s_window = nullptr;

// The first frame is drawn as a rehearsal draws it, the show reset before and
// after, so that it is on the screen while the effects warm up.
TEST_F(DemoControlTest, PreloadsTheFilterFirstThenShowsTheFirstFrameThenWarmsTheOthers)
{
    Load("FXLOAD ALPHA a\nFXLOAD FILTER f\nFXLOAD GAMMA g\nFXLOAD ALPHA b\nFXSTART ALPHA\nWAIT 1\n");
    ASSERT_EQ(DemoControl::PreloadEffects(true), 0);
    Log reset{"FILTER.Reset", "GAMMA.Reset", "ALPHA.Reset"};
    Log expected{"FILTER.Load(F)", "ALPHA.Load(A)", "GAMMA.Load(G)", "ALPHA.Load(B)"};
    expected.insert(expected.end(), reset.begin(), reset.end());
    expected.insert(expected.end(), {"ALPHA.Start(0)", "ALPHA.Render(0)"});
    expected.insert(expected.end(), reset.begin(), reset.end());
    expected.insert(expected.end(),
                    {"ALPHA.Start(0)", "ALPHA.Render(0)", "ALPHA.Stop", "ALPHA.Start(0)", "ALPHA.Render(0)", "ALPHA.Stop"});
    EXPECT_EQ(RecordingEffect::Log(), expected);
}

TEST_F(DemoControlTest, RehearsalPlaysThePicturesOnlyAndLeavesTheShowReset)
{
    Load("FXLOAD ALPHA a\nFXLOAD GAMMA g\nFXLOAD DICE d\nFXSTART GAMMA\nFXSTART ALPHA\nFXSTART DICE\n"
         "SYNCTIME 1\nFXSTOP GAMMA\nFXSHUT ALPHA\nFXSTOP ALPHA\nWAIT 0.5\n");
    ASSERT_EQ(DemoControl::PreloadEffects(false), 0);
    RecordingEffect::Log().clear();
    std::srand(7);
    int first = std::rand();
    std::srand(7);
    ASSERT_EQ(DemoControl::Rehearse(), 0);
    // Drawn every half second and on the frames after the wait; the music-like
    // GAMMA neither starts nor stops, nothing is unloaded; then all is reset.
    Log reset{"FILTER.Reset", "GAMMA.Reset", "ALPHA.Reset"};
    Log expected = reset;
    for (const char* entry : {"ALPHA.Start(0)", "ALPHA.Render(0)", "ALPHA.Render(0.5)", "ALPHA.Stop"})
        expected.push_back(entry);
    expected.insert(expected.end(), reset.begin(), reset.end());
    EXPECT_EQ(RecordingEffect::Log(), expected);
    // The show's random numbers are where they were.
    EXPECT_EQ(std::rand(), first);
}

// The times at which a rehearsal draws ALPHA, started at 0.
std::vector<std::string> RehearsedRenders()
{
    std::vector<std::string> renders;
    for (const std::string& entry : RecordingEffect::Log())
        if (entry.rfind("ALPHA.Render(", 0) == 0)
            renders.push_back(entry.substr(13, entry.size() - 14));
    return renders;
}

TEST_F(DemoControlTest, RehearsalReachesTheLastCommandAndNoFurther)
{
    // ALPHA, started after the last SYNCTIME, is drawn on the half second it
    // lets go at and one and four 30 Hz frames later; nothing comes after the
    // last WAIT begins, however long it is.
    const std::vector<std::string> expected = {"3", "3.03333", "3.13333"};
    for (const char* last : {"WAIT 100000000\n", "WAIT 1\n", "FXSTOP ALPHA\n"}) {
        Load((std::string("FXLOAD ALPHA a\nSYNCTIME 3\nFXSTART ALPHA\n") + last).c_str());
        ASSERT_EQ(DemoControl::PreloadEffects(false), 0);
        RecordingEffect::Log().clear();
        ASSERT_EQ(DemoControl::Rehearse(), 0);
        std::vector<std::string> renders = RehearsedRenders();
        if (std::string(last) == "FXSTOP ALPHA\n")
            EXPECT_TRUE(renders.empty()) << "stopped at 3 s, in the frame it started";
        else
            EXPECT_EQ(renders, expected) << last;
    }
}

TEST_F(DemoControlTest, RehearsalOfALongScriptIsBounded)
{
    // Commands after 10^8 s: far more half seconds than a start-up can draw.
    Load("FXLOAD ALPHA a\nFXLOAD FRAMES f\nFXSTART ALPHA\nFXSTART FRAMES\nWAIT 100000000\nFXLAYER ALPHA 2\n"
         "SYNCTIME 200000000\nFXSTOP ALPHA\nFXSTOP FRAMES\nWAIT 1\n");
    ASSERT_EQ(DemoControl::PreloadEffects(false), 0);
    RecordingEffect::Log().clear();
    s_frames.frames = 0;
    ASSERT_EQ(DemoControl::Rehearse(), 0);
    EXPECT_LE(s_frames.frames, FrameCountingEffect::kMostFrames);
    std::vector<std::string> renders = RehearsedRenders();
    EXPECT_GT(renders.size(), 100u);
    EXPECT_LE(renders.size(), 600u);
    // It still reaches the end: the last stretch is drawn too.
    ASSERT_FALSE(renders.empty());
    EXPECT_GT(std::stod(renders.back()), 1.9e8);
}

TEST_F(DemoControlTest, RehearsalStopsWhereTheClockNeverGets)
{
    // A hold past the largest float time holds for good: the last frame is
    // drawn where the hold before it lets go (or one of its section frames).
    struct {
        const char* holds;
        double lastFrom, lastTo;
    } cases[] = {
        {"WAIT 1e39\n", 1.13, 1.14},
        {"SYNCTIME inf\n", 1.13, 1.14},
        {"SYNCTIME 3e38\nWAIT 3e38\n", 2.9e38, 3.0001e38},
        {"WAIT 2e38\nWAIT 2e38\n", 1.9e38, 2.0001e38},
    };
    for (const auto& c : cases) {
        Load((std::string("FXLOAD ALPHA a\nFXSTART ALPHA\nWAIT 1\n") + c.holds + "FXLAYER ALPHA 3\nWAIT 1\n").c_str());
        ASSERT_EQ(DemoControl::PreloadEffects(false), 0);
        RecordingEffect::Log().clear();
        ASSERT_EQ(DemoControl::Rehearse(), 0);
        std::vector<std::string> renders = RehearsedRenders();
        EXPECT_LE(renders.size(), 600u) << c.holds;
        ASSERT_FALSE(renders.empty()) << c.holds;
        double last = std::stod(renders.back());
        EXPECT_GE(last, c.lastFrom) << c.holds;
        EXPECT_LE(last, c.lastTo) << c.holds;
    }
}

TEST_F(DemoControlTest, RehearsalPutsLayersBack)
{
    Load("FXLOAD ALPHA a\nFXLAYER ALPHA 3\nFXSTART ALPHA\nSYNCTIME 1\nFXLAYER ALPHA 9\nWAIT 1\n");
    ASSERT_EQ(DemoControl::PreloadEffects(false), 0);
    s_alpha.SetLayer(5);
    ASSERT_EQ(DemoControl::Rehearse(), 0);
    EXPECT_EQ(s_alpha.GetLayer(), 5);
    s_alpha.SetLayer(0);
}

TEST_F(DemoControlTest, AFailingLoadFailsThePreload)
{
    Load("FXLOAD GAMMA g\nWAIT 1\n");
    s_gamma.loadResult = -1;
    EXPECT_EQ(DemoControl::PreloadEffects(false), -1);
    s_gamma.loadResult = 0;
}

TEST_F(DemoControlTest, FunctionKeysActWhenReleased)
{
    Load("WAIT 0\n");
    DemoControl::RunToTime(0, nullptr);
    bool before = DemoControl::IsOverlayOn();
    // Pressed twice between two frames: one toggle.
    Key(WM_KEYDOWN, VK_F1);
    Key(WM_KEYUP, VK_F1);
    Key(WM_KEYDOWN, VK_F1);
    Key(WM_KEYUP, VK_F1);
    EXPECT_EQ(DemoControl::RunFrame(0.1f, nullptr), 1);
    EXPECT_NE(DemoControl::IsOverlayOn(), before);
    // Held down: nothing yet.
    Key(WM_KEYDOWN, VK_F1);
    EXPECT_EQ(DemoControl::RunFrame(0.2f, nullptr), 1);
    EXPECT_NE(DemoControl::IsOverlayOn(), before);
    Key(WM_KEYUP, VK_F1);
    EXPECT_EQ(DemoControl::RunFrame(0.3f, nullptr), 1);
    EXPECT_EQ(DemoControl::IsOverlayOn(), before);
    // Pressed twice over two frames: two toggles.
    for (float t : {0.4f, 0.5f}) {
        Key(WM_KEYDOWN, VK_F1);
        Key(WM_KEYUP, VK_F1);
        EXPECT_EQ(DemoControl::RunFrame(t, nullptr), 1);
    }
    EXPECT_EQ(DemoControl::IsOverlayOn(), before);
}

TEST_F(DemoControlTest, EscapeEndsTheShowBeforeTheFrameDraws)
{
    Load("FXSTART ALPHA\nWAIT 0\n");
    DemoControl::RunToTime(0, nullptr);
    EXPECT_EQ(DemoControl::RunFrame(1, nullptr), 1);
    RecordingEffect::Log().clear();
    Key(WM_SYSKEYDOWN, VK_ESCAPE);
    Key(WM_SYSKEYUP, VK_ESCAPE);
    EXPECT_EQ(DemoControl::RunFrame(2, nullptr), 0);
    EXPECT_EQ(RecordingEffect::Log(), (Log{"FILTER.Unload", "GAMMA.Unload", "ALPHA.Unload"}));
    EXPECT_EQ(DemoControl::RunFrame(3, nullptr), 0);
}

TEST_F(DemoControlTest, RunToTimeSeeksAndResetsEveryEffect)
{
    Load("SYNCTIME 30\nFXSTART ALPHA\nSYNCTIME 50\nFXSTART GAMMA\nWAIT 1\n");
    EXPECT_EQ(DemoControl::RunToTime(45, nullptr), 1);
    EXPECT_EQ(RecordingEffect::Log(),
              (Log{"FILTER.Reset", "GAMMA.Reset", "ALPHA.Reset", "ALPHA.Start(30)", "ALPHA.Render(45)"}));
    RecordingEffect::Log().clear();
    EXPECT_EQ(DemoControl::RunFrame(50, nullptr), 1);
    EXPECT_EQ(RecordingEffect::Log(), (Log{"GAMMA.Start(50)", "ALPHA.Render(50)", "GAMMA.Render(50)"}));
    EXPECT_EQ(DemoControl::RunFrame(51, nullptr), 0);
}

TEST_F(DemoControlTest, FramesClearToWhiteWithoutAFilter)
{
    Load("WAIT 0\n");
    DemoControl::RunToTime(0, nullptr);
    Image frame;
    ASSERT_EQ(DemoControl::RunFrame(0.5f, &frame), 1);
    ASSERT_EQ(frame.GetDesc().width, 640u);
    ASSERT_EQ(frame.GetDesc().height, 480u);
    for (uint32_t y : {0u, 239u, 479u})
        for (uint32_t x : {0u, 320u, 639u})
            EXPECT_EQ(frame.GetDesc().format.ReadPixel(frame.PixelAddress(x, y)) & 0xFFFFFF, 0xFFFFFFu)
                << x << "," << y;
}

TEST_F(DemoControlTest, LoadingBarShowsTheShareDone)
{
    Load("WAIT 0\n");
    IDirect3DDevice8* device = Display::GetDevice();
    Viewport::Refresh();
    device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000, 1.0f, 0);
    device->BeginScene();
    DemoControl::DrawLoadingBar(1, 2);
    device->EndScene();
    IDirect3DSurface8* surface = nullptr;
    ASSERT_EQ(device->GetBackBuffer(0, D3DBACKBUFFER_TYPE_MONO, &surface), D3D_OK);
    Image frame;
    ASSERT_EQ(DemoControl::GrabBackBuffer(&frame, surface), 0);
    auto pixel = [&](uint32_t x, uint32_t y) {
        return frame.GetDesc().format.ReadPixel(frame.PixelAddress(x, y)) & 0xFFFFFF;
    };
    // The bar covers x from 160 to 480 on rows 236 to 243: red up to 320, white after.
    EXPECT_EQ(pixel(170, 240), 0xFF0000u);
    EXPECT_EQ(pixel(310, 240), 0xFF0000u);
    EXPECT_EQ(pixel(330, 240), 0xFFFFFFu);
    EXPECT_EQ(pixel(470, 240), 0xFFFFFFu);
    EXPECT_EQ(pixel(150, 240), 0u);
    EXPECT_EQ(pixel(490, 240), 0u);
    EXPECT_EQ(pixel(320, 230), 0u);
    EXPECT_EQ(pixel(320, 250), 0u);
    surface->UnlockRect();
    surface->Release();
}

} // namespace
