// Runs build/tools/skelvane-render on a small show and checks the F1
// overlay line it draws in the debug font against the font picture.
#include <png.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/files/virtual_file_system.h"
#include "engine/image/image.h"
#include "engine/render/debug_font.h"
#include "tests/support/harness_output.h"

namespace {

std::string Env(const char* name)
{
    const char* v = std::getenv(name);
    return v ? v : "";
}

int RunCommand(const std::string& command)
{
    int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool ReadPng(const std::string& path, std::vector<uint32_t>& rgb, int& width, int& height)
{
    png_image image = {};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str()))
        return false;
    image.format = PNG_FORMAT_BGRA;
    width = static_cast<int>(image.width);
    height = static_cast<int>(image.height);
    rgb.assign(static_cast<size_t>(width) * static_cast<size_t>(height), 0);
    return png_image_finish_read(&image, nullptr, rgb.data(), 0, nullptr) != 0;
}

const char* kSubtractiveFont = R"(
<SHADER> <NAME> "DEBUG_00" </NAME> <PRIORITY> "PR_LAST" </PRIORITY> <PASS> <TEXTURE> "DEBUG_00" </TEXTURE>
  <BLEND> <SRC> "BL_ZERO" </SRC> <DST> "BL_INVSRCCOLOR" </DST> </BLEND>
  <CULL> "CULL_NONE" </CULL> <MIP> "MIP_NONE" </MIP> <ZCMP> "ALWAYS" </ZCMP> </PASS> </SHADER>
)";

class SkelvaneRenderTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string tmp = Env("TEST_TMPDIR"), source = Env("SOURCE_DIR"), build = Env("BUILD_DIR");
        ASSERT_FALSE(tmp.empty());
        ASSERT_EQ(chdir(tmp.c_str()), 0);
        show_ = tmp + "/show";
        tool_ = build + "/tools/skelvane-render";
        ASSERT_EQ(RunCommand("mkdir -p show/data/shaders show/data/textures show/data/texts out"), 0);
        ASSERT_EQ(RunCommand("cp '" + source + "/data/skelvane/data/texts/text.txt' show/data/texts/"), 0);
        ASSERT_EQ(RunCommand("cp '" + source + "/data/skelvane/data/shaders/beams.txt' show/data/shaders/"), 0);
        ASSERT_EQ(RunCommand("cp '" + build + "/data/textures/debug_00.tga' '" + build +
                                     "/data/textures/flare.tga' show/data/textures/"),
                  0);
        FILE* f = std::fopen("show/data/shaders/font.txt", "w");
        ASSERT_NE(f, nullptr);
        std::fputs(kSubtractiveFont, f);
        std::fclose(f);
        f = std::fopen("show/data/script.txt", "w");
        ASSERT_NE(f, nullptr);
        std::fputs("WAIT 100\n", f);
        std::fclose(f);
    }

    std::string show_, tool_;
};

// Compares the start of the overlay's first line of a frame with the glyphs of
// the debug font drawn subtractively over the background.
void CheckOverlayLine(const std::string& png, const char* line)
{
    std::vector<uint32_t> p;
    int w = 0, h = 0;
    ASSERT_TRUE(ReadPng(png, p, w, h));
    ASSERT_EQ(w, 640);
    ASSERT_EQ(h, 480);
    VirtualFileSystem::Init("");
    Image font;
    ASSERT_EQ(font.Load("show/data/textures/debug_00.tga", false), 0);
    uint32_t bg = p[400 * 640 + 600];
    auto channel = [](uint32_t v, int s) { return static_cast<int>((v >> s) & 0xFF); };
    int pen = 0, bad = 0, dark = 0;
    for (const char* c = line; *c; c++) {
        const DebugGlyph& g = DebugFont::Glyphs()[*c - DebugFont::kFirstCode];
        for (int y = 0; y < g.height; y++)
            for (int x = 0; x < g.width; x++) {
                uint32_t texel;
                font.GetDesc().format.UnpackRow(&texel,
                    font.PixelAddress(static_cast<uint32_t>(g.cellX + g.originX + g.bearingX + x),
                        static_cast<uint32_t>(g.cellY + g.originY + g.bearingY + y)), 1);
                uint32_t got = p[static_cast<size_t>(16 + g.bearingY + y) * 640 + static_cast<size_t>(pen + g.bearingX + x)];
                for (int s = 0; s < 24; s += 8) {
                    int want = channel(bg, s) * (255 - channel(texel, s)) / 255;
                    if (std::abs(channel(got, s) - want) > 3)
                        bad++;
                }
                if (channel(texel, 8) > 200)
                    dark++;
            }
        pen += g.advance;
    }
    EXPECT_GT(dark, 100) << line;
    EXPECT_EQ(bad, 0) << line << ": background " << std::hex << bg;
}

TEST_F(SkelvaneRenderTest, OverlayLineInTheDebugFont)
{
    ASSERT_EQ(RunCommand("'" + tool_ + "' --data show --script script.txt --times 12.5 --out out --overlay > list.txt"), 0);
    // The rate is measured on the synthetic clock: two frames (0 s and 12.5 s) in
    // 12.5 s read 0 frames per second however slowly the machine drew them;
    // nothing draws polygons.
    CheckOverlayLine("out/frame_000_12.500.png", "TIME: 12.50 0 FPS / POLIS 0");
}

TEST_F(SkelvaneRenderTest, OverlayRateFollowsTheSyntheticClock)
{
    // Frames at 0 (the start), 0.1, ..., 1.0 s: the frame at 1.1 s is the first
    // more than a second after the start and shows 11 frames in 1.1 s.
    std::string times = "0.1";
    for (int k = 2; k <= 11; k++)
        times += "," + std::to_string(k / 10) + "." + std::to_string(k % 10);
    ASSERT_EQ(RunCommand("'" + tool_ + "' --data show --script script.txt --times " + times + " --out out --overlay > list.txt"), 0);
    // (The line's start only: the polygon count is the previous frame's overlay.)
    CheckOverlayLine("out/frame_010_1.100.png", "TIME: 1.10 10 FPS");
    CheckOverlayLine("out/frame_009_1.000.png", "TIME: 1.00 0 FPS");
}

TEST_F(SkelvaneRenderTest, WithoutOverlayAndBadArguments)
{
    ASSERT_EQ(RunCommand("'" + tool_ + "' --data show --script script.txt --times 1,2.25 --out out > list.txt"), 0);
    std::vector<uint32_t> p;
    int w = 0, h = 0;
    ASSERT_TRUE(ReadPng("out/frame_001_2.250.png", p, w, h));
    uint32_t bg = p[0];
    for (int y = 0; y < 40; y++)
        for (int x = 0; x < 300; x++)
            ASSERT_EQ(p[static_cast<size_t>(y) * 640 + static_cast<size_t>(x)], bg) << x << "," << y;
    EXPECT_EQ(RunCommand("'" + tool_ + "' --times 1,x 2> /dev/null"), 2);
    EXPECT_EQ(RunCommand("'" + tool_ + "' --data show 2> /dev/null"), 2);
    EXPECT_NE(RunCommand("'" + tool_ + "' --data nowhere --script script.txt --times 1 --out out 2> /dev/null"), 0);
}

// A folder without the data says, as the program does, where it looked and what is missing.
TEST_F(SkelvaneRenderTest, AFolderWithoutDataSaysWhereItLooked)
{
    ASSERT_EQ(RunCommand("mkdir -p empty"), 0);
    EXPECT_EQ(RunCommand("'" + tool_ + "' --data empty --times 1 --out out 2> err.txt"), 1);
    FILE* f = std::fopen("err.txt", "r");
    ASSERT_NE(f, nullptr);
    std::string err;
    for (int c; (c = std::fgetc(f)) != EOF;)
        err += static_cast<char>(c);
    std::fclose(f);
    char* folder = realpath("empty", nullptr);
    ASSERT_NE(folder, nullptr);
    std::string where = std::string("skelvane-render: looked for its data in the working folder ") + folder +
                        ": no data.dat, no data/ folder; `make build` makes data.dat and data/ in build/, "
                        "give that folder as --data\n";
    std::free(folder);
    EXPECT_NE(err.find("skelvane-render: the show did not start\n" + where), std::string::npos) << err;
}

// The show's data with scripts of its own: a frame drawn after the rehearsal
// is the frame drawn without one, though the rehearsal ran every command.
class RehearsalTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string tmp = Env("TEST_TMPDIR"), build = Env("BUILD_DIR");
        ASSERT_FALSE(tmp.empty());
        ASSERT_EQ(chdir(tmp.c_str()), 0);
        tool_ = build + "/tools/skelvane-render";
        ASSERT_EQ(RunCommand("mkdir -p rehearsal/data && ln -sf '" + build + "/data.dat' rehearsal/data.dat"), 0);
    }

    // The frames of script at times, with or without the rehearsal.
    void Render(const std::string& name, const std::string& script, const std::string& times, bool rehearse,
        std::vector<std::vector<uint32_t>>& frames)
    {
        FILE* f = std::fopen(("rehearsal/data/" + name + ".txt").c_str(), "w");
        ASSERT_NE(f, nullptr);
        std::fputs(script.c_str(), f);
        std::fclose(f);
        std::string out = "out_" + name + (rehearse ? "_rehearsed" : "");
        ASSERT_EQ(RunCommand("rm -rf " + out + " && mkdir " + out), 0);
        ASSERT_EQ(RunCommand("'" + tool_ + "' --data rehearsal --script " + name + ".txt --times " + times + " --out " +
                      out + (rehearse ? " --rehearse" : "") + " > /dev/null 2> " + out + ".log"),
            0);
        std::vector<std::string> list;
        for (size_t start = 0;;) {
            size_t comma = times.find(',', start);
            list.push_back(times.substr(start, comma == std::string::npos ? comma : comma - start));
            if (comma == std::string::npos)
                break;
            start = comma + 1;
        }
        ASSERT_EQ(harness_output::ReadFrames(out, list, frames), "");
    }

    std::string tool_;
};

size_t Differing(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b)
{
    size_t n = 0;
    for (size_t i = 0; i < a.size() && i < b.size(); i++)
        n += (a[i] & 0xFFFFFF) != (b[i] & 0xFFFFFF);
    return n;
}

TEST_F(RehearsalTest, LeavesEveryEffectAsThePreloadDid)
{
    // Each script changes at 2 s what its effect keeps through a reset; the
    // frame at 1 s comes before that, the one at 2.5 s after it.
    struct {
        const char* name;
        const char* script;
    } cases[] = {
        {"positions", "FXLOAD IMAGE_01 1 1 GLOW\nFXSTART IMAGE_01\nSYNCTIME 2\n"
                      "FXCOMMAND IMAGE_01 POSITIONALL 300 200\nWAIT 1\n"},
        {"sync", "FXLOAD IMAGE_01 1 1 GLOW\nFXSTART IMAGE_01\nSYNCTIME 2\n"
                 "FXCOMMAND IMAGE_01 FADESOUNDSYNC RAW 0.5 0.6 0 1\nWAIT 1\n"},
        {"layer", "FXLOAD IMAGE_01 1 1 GLOW\nFXSTART IMAGE_01\nSYNCTIME 2\nFXLAYER IMAGE_01 20\nWAIT 1\n"},
        {"text", "FXLOAD ESCENA_02 FONT.TXT\nFXLOAD ESCENA_03 CAPTIONS.TXT\nFXSTART TEXT_00\n"
                 "FXCOMMAND TEXT_00 FADEIN 0.1\nSYNCTIME 2\nFXCOMMAND TEXT_00 SETFONT ESCENA_02\n"
                 "FXCOMMAND TEXT_00 SETTARGET ESCENA_03 TITLE\nFXCOMMAND TEXT_00 SETTEXT TITLE\nWAIT 1\n"},
        {"thresholds", "FXLOAD SOUNDSYNCER 0\nFXSTART SOUNDSYNCER\nFXCOMMAND SOUNDSYNCER DRAW ON\nSYNCTIME 2\n"
                       "FXCOMMAND SOUNDSYNCER BEATTHRESHOLD 0.5 0.5\nWAIT 1\n"},
        {"shake", "FXLOAD ESCENA_00 STAGE.TXT\nFXSTART ESCENA_00\nSYNCTIME 2\n"
                  "FXCOMMAND ESCENA_00 NOISE 40 40 40 100\nWAIT 1\n"},
        // A trail starts from the background, not from the rehearsal's last picture.
        {"trail", "FXLOAD FILTER RENDERTARGET\nFXLOAD IMAGE_01 1 1 GLOW\nFXSTART IMAGE_01\n"
                  "FXCOMMAND IMAGE_01 VELOCITY 150 0\nFXCOMMAND FILTER MOTIONBLUR FADEIN 0.01 0.3 0 1\n"
                  "SYNCTIME 2\nFXCOMMAND IMAGE_01 POSITIONALL 0 300\nWAIT 1\n"},
    };
    for (const auto& c : cases) {
        std::vector<std::vector<uint32_t>> plain, rehearsed;
        ASSERT_NO_FATAL_FAILURE(Render(c.name, c.script, "1,2.5", false, plain));
        ASSERT_NO_FATAL_FAILURE(Render(c.name, c.script, "1,2.5", true, rehearsed));
        // The command shows: a rehearsal that kept it would show it early.
        EXPECT_GT(Differing(plain[0], plain[1]), 100u) << c.name;
        for (size_t i = 0; i < plain.size(); i++)
            EXPECT_EQ(Differing(plain[i], rehearsed[i]), 0u) << c.name << " frame " << i;
    }
}

} // namespace
