// One frame of the loop with the post effect present: its hooks wrap
// layers 0 to 7, and layers 8 to 15 are drawn after it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "effects/filter_effect.h"
#include "engine/display/display.h"
#include "engine/files/virtual_file_system.h"
#include "engine/image/image.h"
#include "platform/win32/windows.h"
#include "skelvane/app_shell.h"
#include "skelvane/demo_control.h"
#include "skelvane/demo_script.h"
#include "tests/skelvane/recording_effect.h"
#include "tests/skelvane/show_folder.h"

namespace {

using Log = std::vector<std::string>;

// Writes its hooks to the log that the recording effects use, so one list shows how filter and
// effects interleave. It draws nothing itself.
class RecordingFilter : public FilterEffect
{
public:
    int PreRender(float t) override { return Note("PreRender", t), 0; }
    int Render(float t) override { return Note("Render", t), 0; }
    int PostRender(float t) override { return Note("PostRender", t), 0; }
    int BeginLayer(int layer, float) override { return Note("BeginLayer", layer), 0; }
    int EndLayer(int layer, float) override { return Note("EndLayer", layer), 0; }

private:
    static void Note(const char* what, float t)
    {
        char buffer[32];
        std::snprintf(buffer, sizeof buffer, "(%g)", t);
        RecordingEffect::Log().push_back(std::string("FILTER.") + what + buffer);
    }
    // Layer numbers take this overload because they are ints; times take the float one, where %g
    // prints 1 as "1".
    static void Note(const char* what, int layer)
    {
        RecordingEffect::Log().push_back(std::string("FILTER.") + what + "(" + std::to_string(layer) + ")");
    }
};

RecordingEffect s_low("LOW");
RecordingEffect s_high("HIGH");
RecordingFilter s_filter;

TEST(FrameLoop, FilterHooksWrapTheLowLayersAndTheHighOnesFollow)
{
    ASSERT_TRUE(EnterShowFolder());
    HWND window = CreateShowWindow();
    ASSERT_NE(window, nullptr);
    ShowWindow(window, SW_SHOW);
    VirtualFileSystem::Init("");
    ASSERT_EQ(Display::Create(), 0);
    ASSERT_EQ(DemoControl::Init(window, 640, 480, 32, false, false, false, false, true, true, true), 0);
    // The temporary stream closes at the end of this statement, so the file is complete before
    // Load reads it. HIGH is started before LOW so that the expected order can only come from the
    // layers. WAIT 0 never ends, which keeps the script running at time 1.
    std::ofstream("data/script.txt") << "FXLAYER LOW 3\nFXLAYER HIGH 9\nFXSTART HIGH\nFXSTART LOW\nWAIT 0\n";
    ASSERT_EQ(DemoControl::Load("script.txt"), 0);
    // Runs the start commands now, so that the log cleared below holds just the one frame under
    // test.
    ASSERT_EQ(DemoControl::RunToTime(0, nullptr), 1);

    RecordingEffect::Log().clear();
    RecordingEffect::LogHooks() = true;
    Image frame;
    ASSERT_EQ(DemoControl::RunFrame(1, &frame), 1);
    RecordingEffect::LogHooks() = false;

    // The per-layer calls to every running effect are the script's business.
    Log seen;
    for (const std::string& entry : RecordingEffect::Log())
        if (entry.rfind("FILTER.", 0) == 0 || entry.find("Layer(") == std::string::npos)
            seen.push_back(entry);
    Log expected = {"LOW.BeginFrame(1)", "HIGH.BeginFrame(1)", "FILTER.PreRender(1)"};
    for (int layer = 0; layer < 8; ++layer) {
        expected.push_back("FILTER.BeginLayer(" + std::to_string(layer) + ")");
        if (layer == 3)
            expected.insert(expected.end(), {"LOW.PreRender(1)", "LOW.Render(1)", "LOW.PostRender(1)"});
        expected.push_back("FILTER.EndLayer(" + std::to_string(layer) + ")");
    }
    // HIGH sits on layer 9, so even its PreRender waits until the filter has finished. EndFrame
    // comes last for both effects.
    expected.insert(expected.end(), {"FILTER.Render(1)", "FILTER.PostRender(1)", "HIGH.PreRender(1)",
                                     "HIGH.Render(1)", "HIGH.PostRender(1)", "LOW.EndFrame(1)", "HIGH.EndFrame(1)"});
    EXPECT_EQ(seen, expected);

    // The frame is cleared to the filter's background (black), not white.
    ASSERT_EQ(frame.GetDesc().width, 640u);
    // Samples the left edge, the centre and the right edge of one row; the mask leaves out the top
    // byte, which is not part of the colour.
    for (uint32_t x : {0u, 320u, 639u})
        EXPECT_EQ(frame.GetDesc().format.ReadPixel(frame.PixelAddress(x, 240)) & 0xFFFFFF, 0u) << x;

    // The control was set up last, on top of the others, so it goes first; the window goes last.
    DemoControl::Shutdown();
    VirtualFileSystem::UnmountAll();
    Display::Release();
    DestroyWindow(window);
}

} // namespace
