// Pictures made by build/tools/skelvane-render from scripts that run the
// harness's test effects (a sheet of shader passes, image-manager pictures in
// each blend type, the zoom blur), compared with colours computed here.
#include <png.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/harness_output.h"
#include "tests/engine/render/picture_check.h"
#include "tests/engine/render/test_device.h"

namespace {

using namespace harness_output;

using namespace picture_check;

uint32_t At(const std::vector<uint32_t>& p, int x, int y)
{
    return p[static_cast<size_t>(y) * 640 + static_cast<size_t>(x)];
}

// The show's debug font shader: the frame loop draws nothing with it unless the overlay is on.
const char* kFontShader = R"(
<SHADER> <NAME> "DEBUG_00" </NAME> <PRIORITY> "PR_LAST" </PRIORITY> <PASS> <TEXTURE> "DEBUG_00" </TEXTURE>
  <BLEND> <SRC> "BL_ONE" </SRC> <DST> "BL_ONE" </DST> </BLEND> <CULL> "CULL_NONE" </CULL> <MIP> "MIP_NONE" </MIP> </PASS> </SHADER>
)";


class HarnessPicturesTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        std::string tmp = Env("TEST_TMPDIR"), source = Env("SOURCE_DIR"), build = Env("BUILD_DIR");
        ASSERT_FALSE(tmp.empty());
        ASSERT_EQ(chdir(tmp.c_str()), 0);
        tool_ = build + "/tools/skelvane-render";
        ASSERT_EQ(RunCommand("mkdir -p show/data/shaders show/data/textures show/data/texts"), 0);
        ASSERT_EQ(RunCommand("cp '" + source + "/data/skelvane/data/texts/text.txt' show/data/texts/"), 0);
        ASSERT_EQ(RunCommand("cp '" + source + "/data/skelvane/data/shaders/beams.txt' show/data/shaders/"), 0);
        ASSERT_EQ(RunCommand("cp '" + build + "/data/textures/debug_00.tga' '" + build +
                                     "/data/textures/flare.tga' show/data/textures/"),
                  0);
        WriteFile("show/data/shaders/sheet.txt", kSheetShaders, std::strlen(kSheetShaders));
        WriteFile("show/data/shaders/font.txt", kFontShader, std::strlen(kFontShader));

        std::vector<uint32_t> checker(64 * 64);
        for (uint32_t y = 0; y < 64; y++)
            for (uint32_t x = 0; x < 64; x++)
                checker[y * 64 + x] = CheckerTexel(x, y);
        WriteTga("show/data/textures/checker.tga", 64, 64, checker);
        // A sphere map whose middle differs from its rim: a normal facing the camera reads the middle.
        std::vector<uint32_t> sphere(16 * 16, 0xFF0000FF);
        for (uint32_t y = 4; y < 12; y++)
            for (uint32_t x = 4; x < 12; x++)
                sphere[y * 16 + x] = 0xFF00C000;
        WriteTga("show/data/textures/spheremap.tga", 16, 16, sphere);
        WriteTga("show/data/textures/bump_flat.tga", 16, 16, std::vector<uint32_t>(256, 0xFF808080));
        const char* faces[6] = {"x+", "x-", "y+", "y-", "z+", "z-"};
        for (int f = 0; f < 6; f++)
            WriteTga((std::string("show/data/textures/cmap") + faces[f] + "_sky.tga").c_str(), 16, 16,
                std::vector<uint32_t>(256, kFaceColours[f]));

        // The same picture with an alpha channel (32 bits) and without (24 bits).
        std::vector<uint32_t> picture(kPictureWidth * kPictureHeight);
        std::vector<uint8_t> tga = {0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, kPictureWidth & 0xFF, kPictureWidth >> 8,
            kPictureHeight & 0xFF, kPictureHeight >> 8, 24, 0x20};
        for (int y = 0; y < kPictureHeight; y++)
            for (int x = 0; x < kPictureWidth; x++) {
                uint32_t v = PictureTexel(x, y);
                picture[static_cast<size_t>(y * kPictureWidth + x)] = v;
                tga.push_back(static_cast<uint8_t>(v));
                tga.push_back(static_cast<uint8_t>(v >> 8));
                tga.push_back(static_cast<uint8_t>(v >> 16));
            }
        WriteTga("show/data/textures/picture.tga", kPictureWidth, kPictureHeight, picture);
        WriteFile("show/data/textures/opaque.tga", tga.data(), tga.size());
    }

    // Writes the script, runs the harness at the given times and reads the pictures back.
    void Render(const std::string& name, const std::string& script, const std::vector<std::string>& times,
        const std::string& flags, std::vector<std::vector<uint32_t>>& frames)
    {
        std::string file = name + ".txt";
        WriteFile(("show/data/" + file).c_str(), script.data(), script.size());
        std::string out = "out_" + name;
        ASSERT_EQ(RunCommand("mkdir -p " + out), 0);
        std::string list;
        for (const std::string& t : times)
            list += (list.empty() ? "" : ",") + t;
        ASSERT_EQ(RunCommand("'" + tool_ + "' --data show --script " + file + " --times " + list + " --out " + out + " "
                      + flags + " > " + out + "/list.txt 2> " + out + "/log.txt"),
            0);
        ASSERT_EQ(ReadFrames(out, times, frames), "");
    }

    static std::string tool_;
};

std::string HarnessPicturesTest::tool_;

// kSheetCells in the order TESTSHEET lays them out: six to a row, 100 pixels apart.
const SheetCell* const kCells = kSheetCells;
constexpr int kCellCount = kSheetCellCount;

std::string SheetScript()
{
    std::string cells;
    for (int c = 0; c < kCellCount; c++) {
        char diffuse[16];
        std::snprintf(diffuse, sizeof diffuse, "%08X", static_cast<unsigned>(kCells[c].diffuse));
        cells += std::string(" ") + kCells[c].shader + ":" + diffuse;
    }
    // Row 2: a wireframe pass, a pass culling clockwise triangles, a faded pass.
    cells += " WIRE CULLED FADE:FFFFFFFF:80FF0000";
    return "FXLOAD TESTCLEAR FF204060\nFXLOAD TESTSHEET" + cells + "\nFXSTART TESTCLEAR\nFXSTART TESTSHEET\nWAIT 100\n";
}

int CountBadCell(const std::vector<uint32_t>& p, int c, uint32_t* firstGot, uint32_t* firstWant)
{
    return CountBadSheetCell([&](int x, int y) { return At(p, x, y); }, c, firstGot, firstWant);
}

TEST_F(HarnessPicturesTest, ShaderPassSheet)
{
    std::vector<std::vector<uint32_t>> frames;
    ASSERT_NO_FATAL_FAILURE(Render("sheet", SheetScript(), {"0.25", "0.75"}, "", frames));
    const std::vector<uint32_t>& p = frames[0];
    for (int c = 0; c < kCellCount; c++) {
        uint32_t got = 0, want = 0;
        EXPECT_EQ(CountBadCell(p, c, &got, &want), 0) << kCells[c].shader << ": got " << Hex(got) << " want " << Hex(want);
    }
    // Outside the quads the background stays.
    EXPECT_TRUE(Near(At(p, 90, 50), kBackground, 0)) << Hex(At(p, 90, 50));
    EXPECT_TRUE(Near(At(p, 600, 400), kBackground, 0)) << Hex(At(p, 600, 400));
    // Wireframe: the edges are drawn, the inside keeps the background.
    EXPECT_TRUE(Near(At(p, 16 + 32, 216 + 32), kBackground, 1)) << Hex(At(p, 48, 248));
    EXPECT_TRUE(Near(At(p, 15, 248), 0xFFFFFFFF, 1) || Near(At(p, 16, 248), 0xFFFFFFFF, 1)) << Hex(At(p, 16, 248));
    // The quad's triangles run clockwise on screen: CULL_CW removes them.
    EXPECT_TRUE(Near(At(p, 116 + 32, 216 + 32), kBackground, 1)) << Hex(At(p, 148, 248));
    // The fade factor's alpha reaches the device and blends the quad half over the background.
    uint32_t faded = 0xFF000000u | ((0xFF * 128 + 0x20 * 127) / 255) << 16 | (0x40 * 127 / 255) << 8 | (0x60 * 127 / 255);
    EXPECT_TRUE(Near(At(p, 248, 248), faded, 3)) << Hex(At(p, 248, 248));
    // The sawtooth at phase 0.75; everything else is the same picture.
    const std::vector<uint32_t>& later = frames[1];
    EXPECT_TRUE(Near(At(later, 16 + 32, 116 + 32), 0xFFBFBFBF, 1)) << Hex(At(later, 48, 148));
    int differing = 0;
    for (int y = 0; y < 480; y++)
        for (int x = 0; x < 640; x++)
            if (At(p, x, y) != At(later, x, y) && !(x >= 16 && x < 80 && y >= 116 && y < 180))
                differing++;
    EXPECT_EQ(differing, 0);
}

TEST_F(HarnessPicturesTest, SheetInWireframe)
{
    std::vector<std::vector<uint32_t>> frames;
    ASSERT_NO_FATAL_FAILURE(Render("wireframe", SheetScript(), {"0.25"}, "--wireframe", frames));
    const std::vector<uint32_t>& p = frames[0];
    // F2 draws every item's edges only: the insides keep the background, the left edges show the pass.
    for (int c : {0, 5, 6}) {
        int x0 = 16 + (c % 6) * 100, y0 = 16 + (c / 6) * 100;
        EXPECT_TRUE(Near(At(p, x0 + 20, y0 + 40), kBackground, 1)) << kCells[c].shader << " " << Hex(At(p, x0 + 20, y0 + 40));
        uint32_t want = kCells[c].expected(0, 0);
        EXPECT_TRUE(Near(At(p, x0 - 1, y0 + 32), want, 2) || Near(At(p, x0, y0 + 32), want, 2))
            << kCells[c].shader << " " << Hex(At(p, x0, y0 + 32));
    }
}

uint32_t Combine(uint32_t src, uint32_t dst, int (*sf)(int s, int d), int (*df)(int s, int d))
{
    uint32_t r = 0xFF000000;
    for (int sh = 0; sh < 24; sh += 8) {
        int s = Channel(src, sh), d = Channel(dst, sh);
        r |= static_cast<uint32_t>(std::min(255, (s * sf(s, d) + d * df(s, d)) / 255)) << sh;
    }
    return r;
}

TEST_F(HarnessPicturesTest, ImageManagerBlendTypes)
{
    // picture.tga has an alpha channel (A8R8G8B8 tiles, exact texels); opaque.tga has none
    // (R5G6B5 tiles made by dithering, so within a few 5- and 6-bit steps).
    // Each case in a show of its own.
    for (const BlendCase& c : kBlendCases) {
        char colour[16];
        std::snprintf(colour, sizeof colour, "%08X", static_cast<unsigned>(kBlendColour));
        std::string script = "FXLOAD TESTCLEAR FF204060\nFXLOAD TESTIMAGE data/textures/" + std::string(c.picture)
            + ".tga 100 60 " + std::to_string(c.type) + " " + colour + " 1.0\nFXSTART TESTCLEAR\nFXSTART TESTIMAGE\nWAIT 100\n";
        std::vector<std::vector<uint32_t>> frames;
        std::string name = std::string("image_") + c.picture + "_" + std::to_string(c.type);
        ASSERT_NO_FATAL_FAILURE(Render(name, script, {"1"}, "", frames));
        const std::vector<uint32_t>& p = frames[0];
        int bad = 0;
        uint32_t firstGot = 0, firstWant = 0;
        for (int y = 1; y < kPictureHeight - 1; y += 5)
            for (int x = 1; x < kPictureWidth - 1; x += 5) {
                uint32_t want = Combine(BlendSource(c, x, y), kBackground, c.source, c.destination);
                uint32_t got = At(p, 100 + x, 60 + y);
                if (!Near(got, want, c.tolerance) && bad++ == 0) {
                    firstGot = got;
                    firstWant = want;
                }
            }
        EXPECT_EQ(bad, 0) << name << ": got " << Hex(firstGot) << " want " << Hex(firstWant);
        EXPECT_TRUE(Near(At(p, 99, 59), kBackground, 0)) << name;
        EXPECT_TRUE(Near(At(p, 100 + kPictureWidth + 1, 60 + kPictureHeight + 1), kBackground, 0)) << name;
    }
    // An opaque picture blends by its colour's alpha once that is below 255.
    std::vector<std::vector<uint32_t>> frames;
    ASSERT_NO_FATAL_FAILURE(Render("image_faded",
        "FXLOAD TESTCLEAR FF204060\nFXLOAD TESTIMAGE data/textures/opaque.tga 100 60 0 80FFFFFF 1.0\n"
        "FXSTART TESTCLEAR\nFXSTART TESTIMAGE\nWAIT 100\n",
        {"1"}, "", frames));
    for (int y = 5; y < kPictureHeight - 1; y += 31)
        for (int x = 5; x < kPictureWidth - 1; x += 31) {
            uint32_t src = PictureTexel(x, y), want = 0xFF000000;
            for (int sh = 0; sh < 24; sh += 8)
                want |= static_cast<uint32_t>((Channel(src, sh) * 128 + Channel(kBackground, sh) * 127) / 255) << sh;
            EXPECT_TRUE(Near(At(frames[0], 100 + x, 60 + y), want, 8)) << Hex(At(frames[0], 100 + x, 60 + y)) << " " << Hex(want);
        }
    // Half scale about the centre: 160 x 100 starting at (180, 110).
    ASSERT_NO_FATAL_FAILURE(Render("image_half",
        "FXLOAD TESTCLEAR FF204060\nFXLOAD TESTIMAGE data/textures/picture.tga 100 60 0 FFFFFFFF 0.5\n"
        "FXSTART TESTCLEAR\nFXSTART TESTIMAGE\nWAIT 100\n",
        {"1"}, "", frames));
    const std::vector<uint32_t>& p = frames[0];
    EXPECT_TRUE(Near(At(p, 100 + 80 + 2, 60 + 50 + 2), PictureTexel(4, 4), 16)) << Hex(At(p, 182, 112));
    EXPECT_TRUE(Near(At(p, 100 + 78, 60 + 48), kBackground, 0));
    EXPECT_TRUE(Near(At(p, 100 + 80 + 162, 60 + 50 + 50), kBackground, 0));
}

TEST_F(HarnessPicturesTest, ZoomBlurSmearsOutwards)
{
    std::vector<std::vector<uint32_t>> frames;
    ASSERT_NO_FATAL_FAILURE(Render("zoom",
        "FXLOAD TESTZOOM 0.1 1 FF808080\nFXSTART TESTZOOM\nWAIT 100\n", {"1"}, "", frames));
    const std::vector<uint32_t>& p = frames[0];
    // uv 0.2: black here, white in the enlarged copy (0.1 + 0.2 x 0.8 = 0.26): half grey.
    EXPECT_TRUE(Near(At(p, 128, 96), 0xFF808080, 6)) << Hex(At(p, 128, 96));
    // uv 0.5: white twice, saturated.
    EXPECT_TRUE(Near(At(p, 320, 240), 0xFFFFFFFF, 2)) << Hex(At(p, 320, 240));
    // uv 0.05: black in both.
    EXPECT_TRUE(Near(At(p, 32, 24), 0xFF000000, 2)) << Hex(At(p, 32, 24));
    // The smear is symmetric about the centre.
    EXPECT_TRUE(Near(At(p, 639 - 128, 479 - 96), At(p, 128, 96), 8)) << Hex(At(p, 511, 383));
    // Zero passes show the source as it is.
    ASSERT_NO_FATAL_FAILURE(Render("zoom_copy", "FXLOAD TESTZOOM 0.1 0 FF808080\nFXSTART TESTZOOM\nWAIT 100\n", {"1"}, "", frames));
    EXPECT_TRUE(Near(At(frames[0], 128, 96), 0xFF000000, 2)) << Hex(At(frames[0], 128, 96));
    EXPECT_TRUE(Near(At(frames[0], 320, 240), 0xFFFFFFFF, 2)) << Hex(At(frames[0], 320, 240));
}

TEST_F(HarnessPicturesTest, BadLoadTextsStopTheShow)
{
    const char* scripts[] = {
        "FXLOAD TESTSHEET NO_SUCH_SHADER\nFXSTART TESTSHEET\n",
        "FXLOAD TESTSHEET DIFFUSE_ONLY:FF12345G\nFXSTART TESTSHEET\n",
        "FXLOAD TESTSHEET\nFXSTART TESTSHEET\n",
        "FXLOAD TESTIMAGE data/textures/picture.tga 1 2\nFXSTART TESTIMAGE\n",
        "FXLOAD TESTIMAGE data/textures/missing.tga 1 2 0 FFFFFFFF 1\nFXSTART TESTIMAGE\n",
        "FXLOAD TESTCLEAR 1FFFFFFFF\nFXSTART TESTCLEAR\n",
        "FXLOAD TESTZOOM 0.1 1\nFXSTART TESTZOOM\n",
    };
    ASSERT_EQ(RunCommand("mkdir -p out_bad"), 0);
    for (const char* script : scripts) {
        WriteFile("show/data/bad.txt", script, std::strlen(script));
        EXPECT_EQ(RunCommand("'" + tool_ + "' --data show --script bad.txt --times 1 --out out_bad > /dev/null 2> out_bad/log.txt"), 1)
            << script;
    }
}

// TESTAGE 100 clears to the hundredths of a second since it started: a frame shows when
// its commands took effect, each at its own clock time rather than at the next frame's,
// with frames in between or none, and when a time earlier than the last is reached
// through the program's jump.
TEST_F(HarnessPicturesTest, CommandsTakeEffectAtTheirOwnTimes)
{
    const std::string script = "FXLOAD TESTAGE 100\nSYNCTIME 1.25\nFXSTART TESTAGE\nSYNCTIME 100\n";
    const std::string waits = "FXLOAD TESTAGE 100\nSYNCTIME 1.25\nWAIT 0.3\nFXSTART TESTAGE\nSYNCTIME 100\n";
    const std::string back =
        "FXLOAD TESTCLEAR FF204060\nFXLOAD TESTAGE 100\nFXSTART TESTCLEAR\nSYNCTIME 1.25\nFXSTART TESTAGE\nSYNCTIME 100\n";
    struct {
        const char* name;
        const std::string& script;
        std::vector<std::string> times;
        const char* flags;
        std::vector<uint32_t> ages;
    } cases[] = {
        {"age_alone", script, {"3", "2"}, "", {175, 75}},
        {"age_wait_alone", waits, {"3"}, "", {145}},
        {"age_step", script, {"3"}, "--step 0.5", {175}},
        {"age_wait", waits, {"3"}, "--step 0.5", {145}},
        // Back to before TESTAGE's start: only TESTCLEAR draws (a frame run on
        // from 3 s would draw age 0 over it).
        {"age_back", back, {"3", "1"}, "", {175, 0x204060}},
    };
    for (auto& c : cases) {
        std::vector<std::vector<uint32_t>> frames;
        ASSERT_NO_FATAL_FAILURE(Render(c.name, c.script, c.times, c.flags, frames));
        for (size_t i = 0; i < c.times.size(); i++)
            EXPECT_EQ(At(frames[i], 320, 240), 0xFF000000u | c.ages[i]) << c.name << " at " << c.times[i];
    }
}

} // namespace
