// Pictures made by build/tools/skelvane-render from scripts that drive the
// FILTER and the flip-book effects, compared with values computed here.
#include <png.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/harness_output.h"
#include "tests/engine/render/test_device.h"

namespace {

using namespace harness_output;

using Frame = std::vector<uint32_t>;

uint32_t At(const Frame& p, int x, int y)
{
    return p[static_cast<size_t>(y) * 640 + static_cast<size_t>(x)] & 0xFFFFFF;
}

int Channel(uint32_t v, int shift)
{
    return static_cast<int>((v >> shift) & 0xFF);
}

bool Near(uint32_t got, uint32_t want, int tolerance)
{
    for (int shift = 0; shift < 24; shift += 8)
        if (std::abs(Channel(got, shift) - Channel(want, shift)) > tolerance)
            return false;
    return true;
}

std::string Hex(uint32_t v)
{
    char text[16];
    std::snprintf(text, sizeof text, "%06X", v & 0xFFFFFF);
    return text;
}

// The sum of the differences between horizontal neighbours: the picture's fine detail.
double Detail(const Frame& p)
{
    double sum = 0;
    for (int y = 0; y < 480; ++y)
        for (int x = 0; x + 1 < 640; ++x)
            sum += std::abs(Channel(At(p, x + 1, y), 8) - Channel(At(p, x, y), 8));
    return sum;
}

int Differing(const Frame& a, const Frame& b)
{
    int n = 0;
    for (size_t i = 0; i < a.size(); ++i)
        n += !Near(a[i], b[i], 8);
    return n;
}

// A picture of w x h in one colour, or drawn by a function of the pixel.
void Picture(const std::string& name, uint32_t w, uint32_t h, uint32_t (*texel)(uint32_t x, uint32_t y))
{
    std::vector<uint32_t> argb(static_cast<size_t>(w) * h);
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x)
            argb[static_cast<size_t>(y) * w + x] = texel(x, y);
    WriteTga(("show/data/images/" + name + ".tga").c_str(), w, h, argb);
}

class EffectPicturesTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        std::string tmp = Env("TEST_TMPDIR"), source = Env("SOURCE_DIR"), build = Env("BUILD_DIR");
        ASSERT_FALSE(tmp.empty());
        ASSERT_EQ(chdir(tmp.c_str()), 0);
        tool_ = build + "/tools/skelvane-render";
        ASSERT_EQ(RunCommand("mkdir -p show/data/shaders show/data/textures show/data/texts show/data/images"), 0);
        ASSERT_EQ(RunCommand("cp '" + source + "/data/skelvane/data/texts/text.txt' show/data/texts/"), 0);
        ASSERT_EQ(RunCommand("cp '" + source + "/data/skelvane/data/shaders/'*.txt show/data/shaders/"), 0);
        ASSERT_EQ(RunCommand("cp '" + build + "/data/textures/debug_00.tga' '" + build +
                                     "/data/textures/flare.tga' show/data/textures/"),
                  0);
        ASSERT_EQ(RunCommand("cp '" + build + "/data/images/'* show/data/images/"), 0);
        ASSERT_EQ(RunCommand("mkdir -p show/data/scenes && cp '" + build + "/data/scenes/'*.txt show/data/scenes/"), 0);
        ASSERT_EQ(RunCommand("mkdir -p show/data/music && cp '" + build + "/data/music/beat.mod' '" + build +
                             "/data/music/tone.mp3' show/data/music/"), 0);
        Picture("white", 320, 480, [](uint32_t, uint32_t) { return 0xFFFFFFFFu; });
        Picture("red", 640, 480, [](uint32_t, uint32_t) { return 0xFFFF0000u; });
        Picture("blue", 640, 480, [](uint32_t, uint32_t) { return 0xFF0000FFu; });
        Picture("checker", 640, 480, [](uint32_t x, uint32_t y) { return ((x / 4 + y / 4) % 2) ? 0xFFFFFFFFu : 0xFF000000u; });
        // a white bar from x = 300 to 340 on black
        Picture("bar", 640, 480, [](uint32_t x, uint32_t) { return x >= 300 && x < 340 ? 0xFFFFFFFFu : 0xFF000000u; });
        // Cards of one flat colour each with a white bar whose rows give the
        // card's number, in place of the show's painted ones.
        const uint32_t colours[4] = {0xFFE03030, 0xFF30C030, 0xFF3050E0, 0xFFE0C020};
        for (int c = 0; c < 4; ++c) {
            std::vector<uint32_t> argb(128 * 128, colours[c]);
            for (int y = 8 + 28 * c; y < 28 + 28 * c; ++y)
                for (int x = 8; x < 120; ++x)
                    argb[static_cast<size_t>(y) * 128 + x] = 0xFFFFFFFF;
            WriteTga(("show/data/images/card" + std::to_string(c) + ".tga").c_str(), 128, 128, argb);
        }
    }

    // Writes the script, runs the tool at the given times and reads the pictures back.
    void Render(const std::string& name, const std::string& script, const std::vector<std::string>& times,
                std::vector<Frame>& frames)
    {
        std::string file = name + ".txt";
        WriteFile(("show/data/" + file).c_str(), script.data(), script.size());
        std::string out = "out_" + name;
        ASSERT_EQ(RunCommand("mkdir -p " + out), 0);
        std::string list;
        for (const std::string& t : times)
            list += (list.empty() ? "" : ",") + t;
        ASSERT_EQ(RunCommand("'" + tool_ + "' --data show --script " + file + " --times " + list + " --out " + out +
                             " > " + out + "/list.txt 2> " + out + "/log.txt"),
                  0)
            << name;
        ASSERT_EQ(ReadFrames(out, times, frames), "");
    }

    static std::string tool_;
};

std::string EffectPicturesTest::tool_;

// FADEOUT 2 0 0 0 at 0: black covers the picture by trunc(f x 255) until 2,
// then the fade is gone; the right half shows the BACKGROUND colour.
TEST_F(EffectPicturesTest, FadesAndBackground)
{
    std::vector<Frame> frames;
    Render("fade",
           "FXLOAD IMAGE_00 1 1 WHITE\nFXSTART IMAGE_00\n"
           "FXCOMMAND FILTER BACKGROUND 1 0 0\nFXCOMMAND FILTER FADEOUT 2 0 0 0\nWAIT 100\n",
           {"0.5", "1.0", "1.5", "3.0"}, frames);
    const float times[] = {0.5f, 1.0f, 1.5f, 3.0f};
    for (size_t i = 0; i < frames.size(); ++i) {
        float f = times[i] / 2.0f;
        int a = f < 1.0f ? static_cast<int>(f * 255.0f) : 0;
        uint32_t lit = static_cast<uint32_t>(255 * (255 - a) / 255);
        uint32_t white = lit << 16 | lit << 8 | lit, red = lit << 16;
        for (int y : {10, 240, 470}) {
            EXPECT_TRUE(Near(At(frames[i], 100, y), white, 2)) << times[i] << ": " << Hex(At(frames[i], 100, y));
            EXPECT_TRUE(Near(At(frames[i], 500, y), red, 2)) << times[i] << ": " << Hex(At(frames[i], 500, y));
        }
    }
}

// A fade without its limit covers fully at its start (the limit reads as
// 1.0); with one it covers that fraction. White over black at 0.5 of 2 s.
TEST_F(EffectPicturesTest, FadeLimitDefaultsToFull)
{
    struct Case { const char* name; const char* command; float cover; };
    for (const Case& c : {Case{"limit_none", "FADEIN 2 1 1 1", 0.75f}, Case{"limit_half", "FADEIN 2 1 1 1 0.5", 0.375f},
                          Case{"limit_out", "FADEOUT 2 1 1 1", 0.25f}, Case{"limit_second", "FADEIN2 2 1 1 1", 0.75f}}) {
        std::vector<Frame> frames;
        Render(c.name, std::string("FXCOMMAND FILTER BACKGROUND 0 0 0\nFXCOMMAND FILTER ") + c.command + "\nWAIT 100\n",
               {"0.5"}, frames);
        uint32_t v = static_cast<uint32_t>(static_cast<int>(c.cover * 255.0f));
        EXPECT_TRUE(Near(At(frames[0], 320, 240), v << 16 | v << 8 | v, 2)) << c.name << ": " << Hex(At(frames[0], 320, 240));
    }
}

// ZOOM grows a picture about its centre: card 0 (128 x 128) at 256, 176
// with zoom 2 covers 192 to 448 across and 112 to 368 down, no more.
TEST_F(EffectPicturesTest, FlipBookZoomGrowsAboutTheCentre)
{
    std::vector<Frame> frames;
    Render("zoom",
           "FXLOAD IMAGE_00 1 1 CARD0\nFXCOMMAND IMAGE_00 POSITIONALL 256 176\nFXCOMMAND IMAGE_00 ZOOM 2 0\n"
           "FXSTART IMAGE_00\nFXCOMMAND FILTER BACKGROUND 0 0 0\nWAIT 100\n",
           {"0.5"}, frames);
    const uint32_t red = 0xE03030;
    for (int y : {200, 300, 360})
        for (int x : {196, 320, 444})
            EXPECT_TRUE(Near(At(frames[0], x, y), red, 4)) << x << "," << y << ": " << Hex(At(frames[0], x, y));
    for (int y : {108, 240, 372})
        for (int x : {188, 452})
            EXPECT_TRUE(Near(At(frames[0], x, y), 0x000000, 2)) << x << "," << y << ": " << Hex(At(frames[0], x, y));
    EXPECT_TRUE(Near(At(frames[0], 320, 108), 0x000000, 2));
    EXPECT_TRUE(Near(At(frames[0], 320, 372), 0x000000, 2));
    // the white bar of rows 8 to 27, twice as tall
    EXPECT_TRUE(Near(At(frames[0], 320, 112 + 2 * 15), 0xFFFFFF, 4));
}

// A held blur (measure 9 x 0.5) takes out most of a fine checker's detail;
// the plain copy through the main target keeps it.
TEST_F(EffectPicturesTest, BlurLowersFineDetail)
{
    std::vector<Frame> frames;
    Render("blur",
           "FXLOAD FILTER RENDERTARGET\nFXLOAD IMAGE_00 1 1 CHECKER\nFXSTART IMAGE_00\n"
           "FXCOMMAND FILTER QUALITYBLUR ON\nWAIT 1\nFXCOMMAND FILTER BLUR FADEIN 0 0.5\nWAIT 100\n",
           {"0.5", "1.5"}, frames);
    double sharp = Detail(frames[0]), blurred = Detail(frames[1]);
    EXPECT_GT(sharp, 640.0 * 480 * 20);  // about one in four neighbours differs by a lot
    EXPECT_LT(blurred, sharp * 0.2) << sharp << " " << blurred;
    // the blur keeps the average grey
    EXPECT_TRUE(Near(At(frames[1], 320, 240), 0x808080, 24)) << Hex(At(frames[1], 320, 240));
}

// CROSSFADE 2 0 1 3 5: the blue of layer 4 comes in over the red of layer 0.
TEST_F(EffectPicturesTest, CrossfadeBetweenLayers)
{
    std::vector<Frame> frames;
    Render("crossfade",
           "FXLOAD FILTER RENDERTARGET\nFXLOAD IMAGE_00 1 1 RED\nFXLOAD IMAGE_01 1 1 BLUE\n"
           "FXLAYER IMAGE_01 4\nFXSTART IMAGE_00\nFXSTART IMAGE_01\nFXCOMMAND FILTER CROSSFADE 2 0 1 3 5\nWAIT 100\n",
           {"0.0", "1.0", "3.0"}, frames);
    const float grades[] = {0.0f, 0.5f, 1.0f};
    for (size_t i = 0; i < frames.size(); ++i) {
        int a = static_cast<int>(grades[i] * 255.0f);
        uint32_t want = static_cast<uint32_t>(255 * (255 - a) / 255) << 16 | static_cast<uint32_t>(255 * a / 255);
        for (int x : {20, 320, 620})
            EXPECT_TRUE(Near(At(frames[i], x, 240), want, 3)) << grades[i] << ": " << Hex(At(frames[i], x, 240));
    }
}

// COMPONENT RED 20 0 1.5708 held by COMPONENT 0: the red of the bar moves
// 20 pixels right (sin of the offset x amplitude), green and blue stay.
TEST_F(EffectPicturesTest, ChannelOffsetsMoveOneChannel)
{
    std::vector<Frame> frames;
    Render("component",
           "FXLOAD FILTER RENDERTARGET\nFXLOAD IMAGE_00 1 1 BAR\nFXSTART IMAGE_00\n"
           "FXCOMMAND FILTER COMPONENT RED 20 0 1.5708\nFXCOMMAND FILTER COMPONENT 0\nWAIT 100\n",
           {"1.0"}, frames);
    const Frame& p = frames[0];
    EXPECT_TRUE(Near(At(p, 305, 240), 0x00FFFF, 40)) << Hex(At(p, 305, 240));  // red has left
    EXPECT_TRUE(Near(At(p, 330, 240), 0xFFFFFF, 40)) << Hex(At(p, 330, 240));
    EXPECT_TRUE(Near(At(p, 355, 240), 0xFF0000, 40)) << Hex(At(p, 355, 240));  // red alone
    EXPECT_TRUE(Near(At(p, 100, 240), 0x000000, 8));
}

// NOISE 5: row i shows the picture shifted by o = s sin(1.75 q + i) of its
// width, s = 1 - 1 / (1 + e^(-3 (t - 0.15))), q = 1 on even rows, -1 on odd.
TEST_F(EffectPicturesTest, NoiseShiftsEachRow)
{
    std::vector<Frame> frames;
    Render("noise",
           "FXLOAD FILTER RENDERTARGET\nFXLOAD IMAGE_00 1 1 BAR\nFXSTART IMAGE_00\nFXCOMMAND FILTER NOISE 5\nWAIT 100\n",
           {"1.0", "6.0"}, frames);
    double s = 1.0 - 1.0 / (1.0 + std::exp(-3.0 * (1.0 - 0.15)));
    int checked = 0;
    for (int row = 20; row < 460; row += 7) {
        double q = row % 2 == 0 ? 1.0 : -1.0;
        double o = s * std::sin(1.75 * q + row);
        double left = 300.0 - o * 640.0;  // where the bar's left edge lands
        if (left < 10 || left > 580)
            continue;
        int x = static_cast<int>(left + 20);
        EXPECT_GT(Channel(At(frames[0], x, row), 8), 200) << "row " << row << " x " << x;
        EXPECT_LT(Channel(At(frames[0], static_cast<int>(left - 12), row), 8), 60) << "row " << row;
        ++checked;
    }
    EXPECT_GT(checked, 20);
    // after its 5 seconds the noise has ended: the bar stands still
    EXPECT_GT(Channel(At(frames[1], 320, 100), 8), 200);
    EXPECT_LT(Channel(At(frames[1], 280, 101), 8), 60);
}

// Each motion-blur pass lays the frame over the one before with weight C:
// for a fade-out C = factor + e (1 - factor), for a fade-in C = 1 + e
// (factor - 1), e the share of the fade gone by; once a fade-out is over
// the blur is off and the frame shows as it is. The renderer draws the
// show's first frame at 0 (e = 0), over the background the first pass
// clears to, then the frame asked for. White on the left half over black:
// a = trunc(C x 255) at 0 and at t, the left half shows a_t + (1 - a_t / 255) a_0.
TEST_F(EffectPicturesTest, MotionBlurWeightFollowsItsFade)
{
    struct Case { const char* name; const char* command; const char* time; float first; float weight; };
    const Case cases[] = {
        // 0.5 + 0.5 x 0.5; 0.2 + 0.25 x 0.8; 1 - 0.25 x 0.8; over.
        {"motion_out_half", "MOTIONBLUR FADEOUT 1 0.5 0 7", "0.5", 0.5f, 0.75f},
        {"motion_out_quarter", "MOTIONBLUR FADEOUT 1 0.2 0 7", "0.25", 0.2f, 0.4f},
        {"motion_in_quarter", "MOTIONBLUR FADEIN 1 0.2 0 7", "0.25", 1.0f, 0.8f},
        {"motion_out_over", "MOTIONBLUR FADEOUT 1 0.5 0 7", "1.5", 0.5f, 1.0f},
    };
    for (const Case& c : cases) {
        std::vector<Frame> frames;
        Render(c.name,
               std::string("FXLOAD FILTER RENDERTARGET\nFXLOAD IMAGE_00 1 1 WHITE\nFXSTART IMAGE_00\n"
                           "FXCOMMAND FILTER BACKGROUND 0 0 0\nFXCOMMAND FILTER ") +
                   c.command + "\nWAIT 100\n",
               {c.time}, frames);
        ASSERT_EQ(frames.size(), 1u) << c.name;
        int first = static_cast<int>(c.first * 255.0f), now = static_cast<int>(c.weight * 255.0f);
        uint32_t v = static_cast<uint32_t>(std::lround(now + (255 - now) * first / 255.0));
        for (int y : {40, 240, 440}) {
            EXPECT_TRUE(Near(At(frames[0], 160, y), v << 16 | v << 8 | v, 2)) << c.name << ": " << Hex(At(frames[0], 160, y))
                                                                            << " for " << Hex(v << 16 | v << 8 | v);
            EXPECT_TRUE(Near(At(frames[0], 480, y), 0x000000, 2)) << c.name << ": " << Hex(At(frames[0], 480, y));
        }
    }
}

// Every other pass changes the plain copy of the frame.
TEST_F(EffectPicturesTest, EachPassChangesTheFrame)
{
    const char* base = "FXLOAD FILTER RENDERTARGET\nFXLOAD IMAGE_00 1 1 CHECKER\nFXSTART IMAGE_00\n";
    std::vector<Frame> plain;
    Render("plain", std::string(base) + "FXCOMMAND FILTER QUALITYBLUR ON\nWAIT 100\n", {"1.0"}, plain);
    struct Case { const char* name; const char* command; int least; };
    const Case cases[] = {
        {"wobble", "WOBBLE", 50000},
        {"underwater", "UNDERWATER FADEIN 0 2 0.02", 20000},
        {"lens", "LENS FADEIN 4 3 2", 5000},
        {"radial", "RADIALBLUR FADEIN 0 0.08", 50000},
        {"motion", "MOTIONBLUR FADEIN 0 0.2 0 7", 50000},
    };
    for (const Case& c : cases) {
        std::vector<Frame> frames;
        Render(c.name, std::string(base) + "FXCOMMAND FILTER " + c.command + "\nWAIT 100\n", {"1.0"}, frames);
        ASSERT_EQ(frames.size(), 1u);
        EXPECT_GT(Differing(frames[0], plain[0]), c.least) << c.name;
    }
}

// The flip-book: three frames of 0.5 s, the middle one empty; cards are
// flat colours with a white bar; the glow is the @RGB/@ALPHA JPG pair.
TEST_F(EffectPicturesTest, FlipBookChangesCardOnTime)
{
    std::vector<Frame> frames;
    Render("flipbook",
           "FXLOAD IMAGE_00 3 0.5 CARD0 _ pics/card2.png\nFXLOAD IMAGE_01 1 1 GLOW\n"
           "FXCOMMAND IMAGE_01 POSITIONALL 400 200\nFXSTART IMAGE_00\nFXSTART IMAGE_01\n"
           "FXCOMMAND FILTER BACKGROUND 0 0 0\nWAIT 100\n",
           {"0.2", "0.7", "1.2", "1.6"}, frames);
    const uint32_t want[] = {0xE03030, 0x000000, 0x3050E0, 0xE03030};
    for (size_t i = 0; i < frames.size(); ++i) {
        EXPECT_TRUE(Near(At(frames[i], 64, 100), want[i], 4)) << i << ": " << Hex(At(frames[i], 64, 100));
        EXPECT_TRUE(Near(At(frames[i], 200, 100), 0x000000, 2));
        // the glow: opaque white in its middle, transparent at its corner
        EXPECT_TRUE(Near(At(frames[i], 464, 264), 0xFFFFFF, 12)) << Hex(At(frames[i], 464, 264));
        EXPECT_TRUE(Near(At(frames[i], 402, 202), 0x000000, 12)) << Hex(At(frames[i], 402, 202));
    }
    // card 0's white bar (rows 8 to 27)
    EXPECT_TRUE(Near(At(frames[0], 64, 15), 0xFFFFFF, 4));
}

// The beat module (started with the first frame) plays 120 ms rows and a
// kick every 4th row: kick k sounds at 0.48 k s, 40 ms long, the hat on odd
// rows and a 1 kHz tone on rows 2 of 4 between. A card on FADESOUNDSYNC BEAT
// (the lowest 10 bins over 0.05) shows fully 30 ms into each kick and is gone
// 130 ms and 250 ms after it, under the hat and the tone.
TEST_F(EffectPicturesTest, FlipBookCardShowsOnEveryKick)
{
    const int kicks[] = {0, 1, 2, 3, 5, 8, 13, 16, 17, 20};
    const float after[] = {0.03f, 0.13f, 0.25f};
    std::vector<std::string> times;
    std::vector<float> at;
    char text[32];
    for (int k : kicks)
        for (float d : after) {
            at.push_back(0.48f * k + d);
            std::snprintf(text, sizeof text, "%.2f", static_cast<double>(at.back()));
            times.push_back(text);
        }
    std::vector<Frame> frames;
    Render("beatcard",
           "FXLOAD TRACK01 TRACK BEAT.MOD\nFXLOAD SOUNDSYNCER 0\nFXLOAD IMAGE_00 1 1 CARD0\nFXLAYER IMAGE_00 1\n"
           "FXCOMMAND FILTER BACKGROUND 0 0 0\nFXCOMMAND SOUNDSYNCER SETINPUT TRACK01\n"
           "FXCOMMAND SOUNDSYNCER BEATTHRESHOLD 0.01 0.05\nFXCOMMAND IMAGE_00 FADESOUNDSYNC BEAT 0.1\n"
           "FXSTART TRACK01\nFXSTART SOUNDSYNCER\nFXSTART IMAGE_00\nWAIT 100\n",
           times, frames);
    for (size_t i = 0; i < frames.size(); ++i) {
        uint32_t want = i % 3 == 0 ? 0xE03030 : 0x000000;
        EXPECT_TRUE(Near(At(frames[i], 64, 100), want, 4)) << at[i] << " s: " << Hex(At(frames[i], 64, 100));
    }
}

// The sound syncer's graph over the tone MP3 (1 kHz at half scale) as the
// frames hear it: bin i at x = 1.25 i, a magnitude m at y = 480 - 240 m.
// 1 kHz lies at bin 46.4, where the Hann window shows a sine 0.44 bin off
// its bin at 0.88 of its amplitude: the graph's peak stands at x 58, y 374.
TEST_F(EffectPicturesTest, SoundSyncerGraphShowsTheTone)
{
    std::vector<Frame> frames;
    Render("syncgraph",
           "FXLOAD MP301 MP3 TONE.MP3\nFXLOAD SOUNDSYNCER 0\nFXCOMMAND FILTER BACKGROUND 0 0 0\n"
           "FXCOMMAND SOUNDSYNCER SETINPUT MP301\nFXCOMMAND SOUNDSYNCER DRAW ON\nFXSTART MP301\nFXSTART SOUNDSYNCER\n"
           "WAIT 100\n",
           {"0.5", "1.0"}, frames);
    for (const Frame& frame : frames) {
        int topX = -1, topY = 480;
        for (int y = 0; y < 480 && topX < 0; ++y)
            for (int x = 4; x < 640; ++x)
                if (Near(At(frame, x, y), 0xFFFFFF, 30)) {
                    topX = x, topY = y;
                    break;
                }
        EXPECT_NEAR(topX, 58, 4);
        EXPECT_NEAR(topY, 374, 12);
        for (int x : {20, 100, 300, 600})  // elsewhere the graph lies on the bottom
            EXPECT_TRUE(Near(At(frame, x, 470), 0x000000, 8)) << x << ": " << Hex(At(frame, x, 470));
    }
}

// A text along the object TEXTPATH of a scene, in the dot-matrix font of
// another: FADEIN 1 at 0 brings the first glyph's alpha up as trunc(t x 255)
// (white glyphs over black); the orange second line lies below the first.
TEST_F(EffectPicturesTest, TextAlongASceneObjectFadesIn)
{
    const char* texts = "<TEXT> <ID> \"HELLO\" </ID> <DATA> \"HELLO\" <BR> </BR> <COLOR> 1.0 0.5 0.0 </COLOR> "
                        "\"WORLD\" </DATA> </TEXT>\n";
    WriteFile("show/data/texts/text.txt", texts, std::strlen(texts));
    std::vector<Frame> frames;
    Render("text",
           "FXLOAD ESCENA_00 FONT.TXT\nFXLOAD ESCENA_01 TEXTPATH.TXT\nFXSTART ESCENA_01\n"
           "FXCOMMAND TEXT_00 SETFONT ESCENA_00\nFXCOMMAND TEXT_00 SETTARGET ESCENA_01 TEXTPATH\n"
           "FXCOMMAND TEXT_00 SETTEXT HELLO\nFXCOMMAND TEXT_00 FADEIN 1\nFXLAYER TEXT_00 1\nFXSTART TEXT_00\nWAIT 100\n",
           {"0.25", "0.5", "1.0", "3.0"}, frames);
    const float times[] = {0.25f, 0.5f, 1.0f, 3.0f};
    for (size_t i = 0; i < frames.size(); ++i) {
        // the brightest level a glyph face covers (a stray pixel where two edges meet is not one)
        int count[256] = {};
        for (uint32_t v : frames[i])
            ++count[Channel(v, 8)];
        int brightest = 255;
        while (brightest > 0 && count[brightest] < 20)
            --brightest;
        int alpha = static_cast<int>(std::min(times[i], 1.0f) * 255.0f);
        EXPECT_NEAR(brightest, alpha, 2) << times[i];
    }
    double whiteY = 0, orangeY = 0;
    int white = 0, orange = 0;
    for (int y = 0; y < 480; ++y)
        for (int x = 0; x < 640; ++x) {
            uint32_t v = At(frames[3], x, y);
            if (Near(v, 0xFFFFFF, 40))
                whiteY += y, ++white;
            else if (Near(v, 0xFF7F00, 40))
                orangeY += y, ++orange;
        }
    ASSERT_GT(white, 200);
    ASSERT_GT(orange, 200);
    EXPECT_GT(orangeY / orange, whiteY / white + 10);
}

} // namespace
