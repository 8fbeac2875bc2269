// The flip-book's frames, opacity, motion and zoom at chosen times, and its
// load and command failures, with pictures loaded on the engine's device.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <string>

#include "effects/beat_detector.h"
#include "effects/effect_instances.h"
#include "effects/image_effect.h"
#include "engine/files/virtual_file_system.h"
#include "engine/render/image_manager.h"
#include "engine/render/resource_manager.h"
#include "platform/win32/windows.h"
#include "tests/engine/render/test_device.h"

namespace {

// Returns what `run` writes to stderr. Shown messages are forgotten first, because a message
// already shown is not written again and would be missing here. gtest allows one stderr capture at
// a time, so `run` must not start another.
std::string Stderr(const std::function<void()>& run)
{
    Win32ForgetShownMessages();
    testing::internal::CaptureStderr();
    run();
    return testing::internal::GetCapturedStderr();
}

// The working directory, pictures and device are set up once for the suite; the managers and the
// effect's state are renewed around each test.
class ImageTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        ASSERT_GT(ShowEffectCount(), 0);
        const char* dir = std::getenv("TEST_TMPDIR");
        ASSERT_NE(dir, nullptr);
        ASSERT_EQ(chdir(dir), 0);
        // Runs after chdir because the target is relative. The quotes close before the *, since
        // the shell expands no wildcard inside quotes, while a space in the build path still
        // works.
        std::string copy = "mkdir -p data/images && cp '" + std::string(std::getenv("BUILD_DIR")) +
                           "/data/images/'* data/images/";
        ASSERT_EQ(std::system(copy.c_str()), 0);
        VirtualFileSystem::Init("");
        ASSERT_TRUE(OpenTestDevice());
    }
    static void TearDownTestSuite() { CloseTestDevice(); }
    void SetUp() override
    {
        ASSERT_EQ(ResourceManager::Init(), 0);
        ASSERT_EQ(ImageManager::Init(), 0);
        BeatDetector::Clear();
        // The cast itself checks nothing. Null stays null for the first assert, and the kind is
        // asserted before a test relies on the type.
        image = static_cast<ImageEffect*>(FindEffect("IMAGE_05"));
        ASSERT_NE(image, nullptr);
        ASSERT_EQ(image->GetKind(), EffectKind::Image);
    }
    void TearDown() override
    {
        // The picture is unloaded while the managers still run; they then shut down in the reverse
        // of their start order.
        image->Unload();
        image->Reset();
        image->Command(0, "FADESOUNDSYNC OFF");
        ImageManager::Shutdown();
        ResourceManager::Shutdown();
    }
    // Borrowed from FindEffect and never deleted here, so state left in it would reach the next
    // test.
    ImageEffect* image = nullptr;
};

TEST_F(ImageTest, FramesFollowTheClockInALoop)
{
    ASSERT_EQ(image->Load("3 0.5 CARD0 _ pics/card2.png"), 0);
    ASSERT_EQ(image->Start(10.0f), 0);
    struct Case { float t; int frame; };
    // Steps count from the start at 10 s, truncated toward zero and wrapped to three frames. 11.6
    // is step 3, so frame 0; 9.8 is -0.4, so step 0; 9.4 is -1.2, so step -1, which wraps to frame
    // 2. At 10.7 the turn is the empty frame's, which reads -1.
    const Case cases[] = {{10.2f, 0}, {10.7f, -1}, {11.2f, 2}, {11.6f, 0}, {9.8f, 0}, {9.4f, 2}, {25.1f, 0}};
    for (const Case& c : cases)
        EXPECT_EQ(image->Compute(c.t).frame, c.frame) << c.t;
    EXPECT_EQ(image->Render(10.7f), 1);  // an empty frame draws nothing and runs on
    ASSERT_EQ(image->Load("2 0 CARD0 CARD1"), 0);  // a frame length of 0: frame 0
    EXPECT_EQ(image->Compute(123.0f).frame, 0);
}

TEST_F(ImageTest, OpacityFadesAndFollowsBeats)
{
    ASSERT_EQ(image->Load("1 1 CARD0"), 0);
    image->Start(4.0f);
    struct Step { const char* command; float at; float t; unsigned colour; };  // colour 0: nothing drawn
    // A null command reads the previous one further on. Opacity is truncated to a byte and
    // repeated in all four: FADEIN 2 given at 4 is half done at 5, 127.5 becoming 0x7F; FADEOUT 2
    // at 4.5 leaves 0.75, 191.25 becoming 0xBF.
    const Step steps[] = {
        {"FADEIN 2", 4, 5, 0x7F7F7F7F},
        {nullptr, 0, 6, 0xFFFFFFFF},
        {nullptr, 0, 9, 0xFFFFFFFF},
        {"FADEIN 0", 4, 4, 0xFFFFFFFF},
        {"FADEOUT 2", 4, 4.5f, 0xBFBFBFBF},
        {nullptr, 0, 6.5f, 0},          // gone, still running
        {"FADESOUNDSYNC RAW 0.2 0.8 0 1", 7, 7, 0},   // a zero spectrum is below the low amplitude
        {"FADESOUNDSYNC RAW 0 0 0 1", 7, 7, 0xFFFFFFFF},
        {"FADESOUNDSYNC OFF", 7, 7, 0xFFFFFFFF},
    };
    for (const Step& s : steps) {
        if (s.command) {
            ASSERT_EQ(image->Command(s.at, s.command), 0);
        }
        ImageEffect::Drawing d = image->Compute(s.t);
        // For an expected 0 the colour is not looked at; the next check then wants a negative
        // frame instead.
        EXPECT_EQ(s.colour ? d.colour : 0u, s.colour) << (s.command ? s.command : "") << " at " << s.t;
        EXPECT_EQ(d.frame >= 0, s.colour != 0) << (s.command ? s.command : "") << " at " << s.t;
    }
    // beats: every bin of the zero spectrum exceeds -1 (a beat), none exceeds 1
    ASSERT_EQ(image->Command(8.0f, "FADESOUNDSYNC BEAT 0.25"), 0);
    BeatDetector::SetThresholds(1.0f, -1.0f);
    EXPECT_EQ(image->Compute(8.0f).colour, 0xFFFFFFFFu);
    // No bin passes now, so the fade runs on from the beat found at 8.0.
    BeatDetector::SetThresholds(1.0f, 1.0f);
    unsigned faded = image->Compute(8.1f).colour;  // 1 - 0.1 / 0.25 = 0.6: 153, or 152 in floats
    EXPECT_NEAR(static_cast<int>(faded >> 24), 153, 1);
    // The multiplication copies one byte into all four, 0x99 to 0x99999999: alpha and colour fade
    // together.
    EXPECT_EQ(faded, (faded >> 24) * 0x01010101u);
    EXPECT_EQ(image->Compute(8.5f).frame, -1);
    // a beat fade of 0: full on the beat, nothing after
    ASSERT_EQ(image->Command(9.0f, "FADESOUNDSYNC BEAT 0"), 0);
    BeatDetector::SetThresholds(1.0f, -1.0f);
    EXPECT_EQ(image->Compute(9.0f).colour, 0xFFFFFFFFu);
    BeatDetector::SetThresholds(1.0f, 1.0f);
    EXPECT_EQ(image->Compute(9.02f).frame, -1);
}

TEST_F(ImageTest, MotionZoomAndBlend)
{
    ASSERT_EQ(image->Load("2 1 CARD0 CARD1"), 0);
    image->Start(0.0f);
    ASSERT_EQ(image->Command(3.0f, "VELOCITY 10 0"), 0);
    EXPECT_FLOAT_EQ(image->Compute(4.0f).x, 10.0f);
    ASSERT_EQ(image->Command(5.0f, "VELOCITY 0 0"), 0);
    // The second VELOCITY keeps the distance covered so far: 2 s at 10 is 20, still there at 9 s.
    // Without that, the picture would jump back.
    EXPECT_FLOAT_EQ(image->Compute(9.0f).x, 20.0f);
    ASSERT_EQ(image->Command(9.0f, "POSITION 1 100 50"), 0);
    // At 1.5 s the two-frame loop shows frame 1. Its x is 100 and not 120: POSITION replaces the
    // drift gathered before.
    EXPECT_FLOAT_EQ(image->Compute(1.5f).x, 100.0f);
    EXPECT_FLOAT_EQ(image->Compute(1.5f).y, 50.0f);
    // Two frames have indices 0 and 1, so 2 is reported, yet the command still returns 0.
    EXPECT_EQ(Stderr([&] { EXPECT_EQ(image->Command(9.0f, "POSITION 2 1 1"), 0); }),
              "ERROR: Estas pasando un frame fuera de rango: POSITION 2 1 1\n");
    ASSERT_EQ(image->Command(0.0f, "ZOOM 1.0 -1.0"), 0);
    EXPECT_FLOAT_EQ(image->Compute(0.5f).zoom, 0.5f);
    // One second takes 1 off the zoom: 1 - 2 would be -1 and is held at 0.
    EXPECT_FLOAT_EQ(image->Compute(2.0f).zoom, 0.0f);  // never negative
    struct Blend { const char* word; int type; };
    // FOO comes last on purpose: an unknown word must bring the blend back to 0, not leave
    // INVERT's 4.
    for (const Blend& b : {Blend{"ADDITIVE", 1}, Blend{"SUBSTRACTIVE", 2}, Blend{"MULTIPLY", 3}, Blend{"INVERT", 4},
                           Blend{"FOO", 0}}) {
        ASSERT_EQ(image->Command(0.0f, (std::string("BLEND ") + b.word).c_str()), 0);
        EXPECT_EQ(image->GetBlend(), b.type) << b.word;
    }
    EXPECT_EQ(image->Command(0.0f, "LAYER 4"), 0);
    EXPECT_EQ(image->GetLayer(), 4);
    image->SetLayer(0);
    image->Reset();
    EXPECT_EQ(image->GetBlend(), 0);
    EXPECT_FLOAT_EQ(image->Compute(3.0f).zoom, 1.0f);
}

TEST_F(ImageTest, BadLoadsLeaveNothingHalfLoaded)
{
    struct Case { const char* text; const char* message; };
    const Case cases[] = {
        {"5000 1 CARD0", "ERROR: Error loading 5000 1 CARD0\n"},
        {"-3 1", "ERROR: Error loading -3 1\n"},
        {"3 1 CARD0 CARD1", "ERROR: Numero de ficheros es menor que el numero de imagenes que has puesto: 3 1 CARD0 CARD1\n"},
        {"2 1 CARD0 MISSING", "ERROR: Error loading data/images/MISSING\n"},
        {"2", ""},  // no frame length
    };
    for (const Case& c : cases) {
        // Each case starts from a good load, so the checks also show that a failed load drops the
        // earlier frames.
        ASSERT_EQ(image->Load("2 1 CARD0 CARD1"), 0);
        EXPECT_EQ(Stderr([&] { EXPECT_EQ(image->Load(c.text), -1) << c.text; }), c.message);
        EXPECT_EQ(image->GetFrameCount(), 0) << c.text;
        EXPECT_EQ(image->Compute(0.5f).frame, -1) << c.text;
        EXPECT_EQ(image->Render(0.5f), 1);
    }
    // Unlike the negative count above, zero succeeds, and Compute must cope with a loop of no
    // frames.
    ASSERT_EQ(image->Load("0 1"), 0);  // no frames is allowed
    EXPECT_EQ(image->Compute(0.5f).frame, -1);
    const HelpEntry* rows = nullptr;
    EXPECT_EQ(image->GetLoadHelp(&rows), 1);
    // This call points rows at the command table, so index 15 is the last of its 16 entries.
    EXPECT_EQ(image->GetCommandHelp(&rows), 16);
    EXPECT_STREQ(rows[15].syntax, "ZOOM 1.0 -1.0");
}

} // namespace
