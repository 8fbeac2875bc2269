// A scene holding every kind of special object, drawn by skelvane-render at
// several times: each object shows inside the screen box that its place and
// size give for the scene's camera, and the moving ones change over time.
#include <png.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/engine/render/test_device.h"
#include "tests/scene/scene_text.h"

namespace {

using namespace scene_text;

std::string Env(const char* name)
{
    // getenv gives null for an unset variable, and a std::string cannot be built from null, so an
    // unset name comes back as an empty string that SetUp can test.
    const char* v = std::getenv(name);
    return v ? v : "";
}

int RunCommand(const std::string& command)
{
    return std::system(command.c_str());
}

// Decodes a PNG into one 32-bit value per pixel, rows packed without padding. A picture of another
// size than 640 x 480 counts as a failure, because Look steps through the pixels with a fixed row
// length of 640.
bool ReadPng(const std::string& path, std::vector<uint32_t>& out)
{
    png_image image = {};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str()))
        return false;
    image.format = PNG_FORMAT_BGRA;
    out.assign(static_cast<size_t>(image.width) * image.height, 0);
    bool ok = png_image_finish_read(&image, nullptr, out.data(), 0, nullptr) != 0 && image.width == 640 && image.height == 480;
    return ok;
}

const char* kShaders = R"(
<SHADER> <NAME> "flat" </NAME> <PASS> <COLOR> <OP> "PO_SELECTARG1" </OP> <ARG1> "PA_TFACTOR" </ARG1> </COLOR>
  <TFACTORCOLOR> <RGB> 1.0 0.5 0.25 </RGB> </TFACTORCOLOR> <CULL> "CULL_NONE" </CULL> </PASS> </SHADER>
<SHADER> <NAME> "trauma" </NAME>
  <PASS> <TEXTURE> "BUMP_tunnel" </TEXTURE> <CULL> "CULL_NONE" </CULL> <MIP> "MIP_NONE" </MIP> </PASS>
  <PASS> <TEXTURE> "tunnel" </TEXTURE> <CULL> "CULL_NONE" </CULL> <MIP> "MIP_NONE" </MIP> </PASS> </SHADER>
)";

// The camera at z = -500 looks along +z with 60 degrees across: a point (x, y, z)
// lands at 320 + f x / d, 240 - f y / d with d = z + 500.
constexpr float kCameraZ = -500.0f;
const float kFocal = 320.0f / std::tan(30.0f * 3.14159265f / 180.0f);

struct Carrier {
    const char* name;
    float x, y, z;
    float radius; // the most the object reaches from its place
};

const Carrier kCarriers[] = {
    {"@SPHERICAL01", -90, 75, 0, 30},
    {"@DISTORTBALL01", 90, 75, 0, 26.25f},
    {"@BOLASYNC01", 0, -120, 0, 46},
    {"@PARTICLE01", -90, -80, 0, 8},
    {"@METABALL01", 28, 50, 32, 0},
    {"@METABALL02", 36, 50, 32, 0},
    {"@SPIKETUBE01", 0, 0, 0, 0},
    {"@TRAUMA01", 0, 0, 0, 0},
};

struct Box {
    float x0, y0, x1, y1;
};

// Projects a place and its half sizes to a pixel box. For (-90, 75, 0) with 30 both ways, d is
// 500, the centre is about (220.2, 156.9) and the half size is 554.26 * 30 / 470 + 3, about 38.4.
Box ScreenBox(float x, float y, float z, float rx, float ry)
{
    float d = z - kCameraZ;
    float cx = 320.0f + kFocal * x / d, cy = 240.0f - kFocal * y / d;
    // Dividing by d - r takes the depth of the object's nearest point, where it looks largest; r
    // must stay below d. The 3 pixels leave room for rounding at the edges.
    float hx = kFocal * rx / (d - rx) + 3.0f, hy = kFocal * ry / (d - ry) + 3.0f;
    return {cx - hx, cy - hy, cx + hx, cy + hy};
}

// The limits start inside out, so the first lit pixel sets all four through min and max. With no
// lit pixel they stay that way and would pass the box checks, which is why the test also asks for
// a pixel count.
struct Found {
    int x0 = 640, y0 = 480, x1 = -1, y1 = -1;
    long pixels = 0;
    uint64_t sum = 0;
};

// The lit pixels inside a search window.
Found Look(const std::vector<uint32_t>& p, Box window)
{
    Found f;
    for (int y = std::max(0, static_cast<int>(window.y0)); y <= std::min(479, static_cast<int>(window.y1)); y++)
        for (int x = std::max(0, static_cast<int>(window.x0)); x <= std::min(639, static_cast<int>(window.x1)); x++) {
            // The alpha byte is dropped, or the opaque black background would count as lit.
            uint32_t v = p[static_cast<size_t>(y) * 640 + static_cast<size_t>(x)] & 0xFFFFFF;
            if (!v)
                continue;
            f.x0 = std::min(f.x0, x);
            f.x1 = std::max(f.x1, x);
            f.y0 = std::min(f.y0, y);
            f.y1 = std::max(f.y1, y);
            f.pixels++;
            // Weighting each colour by its pixel's index makes the sum change when a shape moves
            // without changing its size. The product is taken in 64 bits, since 0xFFFFFF * 307199
            // is far beyond 32.
            f.sum += v * static_cast<uint64_t>(x + 640 * y);
        }
    return f;
}

Box Grow(Box b, float by)
{
    float hx = (b.x1 - b.x0) * 0.5f * by, hy = (b.y1 - b.y0) * 0.5f * by;
    float cx = (b.x0 + b.x1) * 0.5f, cy = (b.y0 + b.y1) * 0.5f;
    return {cx - hx, cy - hy, cx + hx, cy + hy};
}

class ObjectsSceneTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string tmp = Env("TEST_TMPDIR"), source = Env("SOURCE_DIR"), build = Env("BUILD_DIR");
        ASSERT_FALSE(tmp.empty());
        // The later show and out paths are relative, so the move into the temporary directory has
        // to come before the folders are made.
        ASSERT_EQ(chdir(tmp.c_str()), 0);
        tool_ = build + "/tools/skelvane-render";
        ASSERT_EQ(RunCommand("mkdir -p show/data/shaders show/data/textures show/data/texts show/data/scenes out"), 0);
        ASSERT_EQ(RunCommand("cp '" + source + "/data/skelvane/data/texts/text.txt' show/data/texts/"), 0);
        ASSERT_EQ(RunCommand("cp '" + source + "/data/skelvane/data/shaders/beams.txt' show/data/shaders/"), 0);
        ASSERT_EQ(RunCommand("cp '" + build + "/data/textures/debug_00.tga' '" + build +
                                     "/data/textures/flare.tga' show/data/textures/"),
                  0);
        WriteFile("show/data/shaders/objects.txt", kShaders, std::string(kShaders).size());
        std::vector<uint32_t> height(32 * 64);
        for (size_t i = 0; i < height.size(); i++)
            height[i] = 0xFF000000u | static_cast<uint32_t>((i * 53) & 0xFF);
        WriteTga("show/data/textures/traumaheight.tga", 32, 64, height);
        WriteTga("show/data/textures/bump_tunnel.tga", 16, 16, std::vector<uint32_t>(256, 0xFF808080));
        WriteTga("show/data/textures/tunnel.tga", 16, 16, std::vector<uint32_t>(256, 0xFFC0A080));
        std::string body = MaterialText("flat", 1);
        int id = 1;
        for (const Carrier& c : kCarriers) {
            MeshText m;
            m.name = c.name;
            m.id = id++;
            m.vertices = {0, 0, 0, 1, 0, 0, 0, 1, 0};
            m.faces = {0, 1, 2};
            m.materials = {1};
            m.position = {c.x, c.y, c.z};
            body += m.Text();
        }
        // Turned by -90 degrees about x, which the scene's own camera turn undoes.
        body += CameraText("MAIN", 100, {0, 0, kCameraZ}, {-0.70710678f, 0, 0, 0.70710678f}, 60.0f);
        std::string text = SceneText(body);
        WriteFile("show/data/scenes/objects.txt", text.data(), text.size());
        // Both effects are loaded before either starts. The clear goes first with a colour whose
        // red, green and blue are zero, so whatever Look finds lit was drawn on top of it.
        const char* script = "FXLOAD TESTCLEAR FF000000\nFXLOAD ESCENA_00 objects.txt\nFXSTART TESTCLEAR\nFXSTART ESCENA_00\nWAIT 100\n";
        WriteFile("show/data/script.txt", script, std::strlen(script));
    }

    std::string tool_;
};

TEST_F(ObjectsSceneTest, EveryObjectInItsBoxAndMoving)
{
    // The same times as in the --times argument below, written with three decimals because they
    // are part of the file names, as in out/frame_000_1.000.png. The two lists must be changed
    // together.
    const std::vector<std::string> times = {"1.000", "2.500", "6.000"};
    ASSERT_EQ(RunCommand("'" + tool_ + "' --data show --script script.txt --times 1,2.5,6 --out out > list.txt"), 0);
    std::vector<std::vector<uint32_t>> frames(times.size());
    for (size_t i = 0; i < times.size(); i++)
        ASSERT_TRUE(ReadPng("out/frame_00" + std::to_string(i) + "_" + times[i] + ".png", frames[i])) << times[i];
    struct Expect {
        const char* what;
        Box box;
        bool moves;
    } expects[] = {
        {"spherical", ScreenBox(-90, 75, 0, 30, 30), true},
        {"distortball", ScreenBox(90, 75, 0, 26.25f, 26.25f), true},
        {"bolasync", ScreenBox(0, -120, 0, 46, 46), false},
        {"particles", ScreenBox(-90, -80, 0, 8, 8), true},
        // The two blobs 8 apart, each about 3.4 across (a cell more where the
        // grid cuts them), 32 behind the others.
        {"metaballs", ScreenBox(32, 50, 32, 9.5f, 5.5f), false},
        // The tube along x: the whole width, its spikes reaching about 21 from the axis.
        {"spiketube", {0, ScreenBox(0, 0, 0, 0, 22).y0, 639, ScreenBox(0, 0, 0, 0, 22).y1}, true},
    };
    for (const Expect& e : expects) {
        for (size_t i = 0; i < frames.size(); i++) {
            // Searching a window larger than the box is what lets a stray pixel be found and fail
            // the checks below. The growth must not reach a neighbour: the spherical window ends
            // near y = 210.6, just above the tube's box at 211.5. The tube is searched in its own
            // box, already as wide as the picture.
            Found f = Look(frames[i], e.what == std::string("spiketube") ? e.box : Grow(e.box, 1.4f));
            EXPECT_GT(f.pixels, 10) << e.what << " at " << times[i];
            EXPECT_GE(f.x0, e.box.x0) << e.what << " at " << times[i];
            EXPECT_LE(f.x1, e.box.x1) << e.what << " at " << times[i];
            EXPECT_GE(f.y0, e.box.y0) << e.what << " at " << times[i];
            EXPECT_LE(f.y1, e.box.y1) << e.what << " at " << times[i];
        }
        if (e.moves) {
            // Only the first and last frames are compared, 1 and 6 seconds in. An entry with moves
            // = false makes no claim that the object stands still.
            Found a = Look(frames[0], e.box), b = Look(frames[2], e.box);
            EXPECT_TRUE(a.pixels != b.pixels || a.sum != b.sum) << e.what << " does not change";
        }
    }
}

} // namespace
