// Scenes drawn by build/tools/skelvane-render through the scene effect,
// compared with colours computed here from the lights and materials.
#include <png.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/math/matrix3.h"
#include "engine/math/quaternion.h"
#include "engine/math/vector3.h"
#include "scene_text.h"
#include "tests/support/harness_output.h"

namespace {

using namespace harness_output;

using namespace scene_text;

void Put(const std::string& path, const std::string& text)
{
    std::ofstream(path, std::ios::binary) << text;
}

struct Rgb {
    int r, g, b;
};

Rgb At(const std::vector<uint32_t>& p, int x, int y)
{
    uint32_t v = p[static_cast<size_t>(y) * 640 + static_cast<size_t>(x)];
    return {static_cast<int>(v >> 16 & 255), static_cast<int>(v >> 8 & 255), static_cast<int>(v & 255)};
}

int Luma(Rgb c)
{
    return c.r + c.g + c.b;
}

void ExpectNear(Rgb got, Rgb want, int tolerance, const std::string& what)
{
    EXPECT_NEAR(got.r, want.r, tolerance) << what;
    EXPECT_NEAR(got.g, want.g, tolerance) << what;
    EXPECT_NEAR(got.b, want.b, tolerance) << what;
}

// The file rotation (x y z w) of a camera whose view turns by pitch about x:
// the engine turns every camera by a quarter about x before use.
std::vector<float> CameraRotation(float pitch)
{
    Quaternion quarter = Quaternion::FromAxisAngle(1.570796f, {1, 0, 0});
    Quaternion undo = {quarter.w, -quarter.x, -quarter.y, -quarter.z};
    Quaternion view = Quaternion::FromAxisAngle(pitch, {1, 0, 0});
    Quaternion q;
    view.Multiply(q, undo);
    return {q.x, q.y, q.z, q.w};
}

const char* kShaders = R"(
<SHADER> <NAME> "T_LIT" </NAME> <PASS>
  <COLOR> <OP> "PO_MODULATE" </OP> <ARG1> "PA_TFACTOR" </ARG1> <ARG2> "PA_DIFFUSE" </ARG2> </COLOR>
  <TFACTORCOLOR> <RGB> 0.9 0.5 0.2 </RGB> </TFACTORCOLOR> </PASS> </SHADER>
<SHADER> <NAME> "T_CASTER" </NAME> <PROJECTSHADOWS> </PROJECTSHADOWS> <PASS>
  <COLOR> <OP> "PO_MODULATE" </OP> <ARG1> "PA_TFACTOR" </ARG1> <ARG2> "PA_DIFFUSE" </ARG2> </COLOR>
  <TFACTORCOLOR> <RGB> 0.9 0.5 0.2 </RGB> </TFACTORCOLOR> </PASS> </SHADER>
<SHADER> <NAME> "T_FLOOR" </NAME> <RECEIVESHADOWS> </RECEIVESHADOWS> <PASS>
  <COLOR> <OP> "PO_MODULATE" </OP> <ARG1> "PA_TFACTOR" </ARG1> <ARG2> "PA_DIFFUSE" </ARG2> </COLOR>
  <TFACTORCOLOR> <RGB> 0.8 0.8 0.8 </RGB> </TFACTORCOLOR> </PASS> </SHADER>
<SHADER> <NAME> "T_BEAM" </NAME> <PROJECTBEAMS> </PROJECTBEAMS> <PASS>
  <COLOR> <OP> "PO_MODULATE" </OP> <ARG1> "PA_TFACTOR" </ARG1> <ARG2> "PA_DIFFUSE" </ARG2> </COLOR>
  <TFACTORCOLOR> <RGB> 0.9 0.5 0.2 </RGB> </TFACTORCOLOR> </PASS> </SHADER>
<SHADER> <NAME> "DEBUG_00" </NAME> <PRIORITY> "PR_LAST" </PRIORITY> <PASS> <TEXTURE> "DEBUG_00" </TEXTURE>
  <BLEND> <SRC> "BL_ONE" </SRC> <DST> "BL_ONE" </DST> </BLEND> </PASS> </SHADER>
)";

std::string Light(std::vector<float> position, std::vector<float> colour, int id)
{
    return "<LIGHT> <POSITION> " + Floats(position) + "</POSITION> <COLOR> " + Floats(colour)
        + "</COLOR> <TYPE> \"OMNI\" </TYPE> <ID> " + std::to_string(id) + " </ID> </LIGHT>\n";
}

// A cube in front of a camera at (0, 0, -6) looking along +z, lit by a
// half-bright light at the camera; each side its own smoothing group.
std::string LitCubeScene(const char* shader)
{
    MeshText cube = Cube();
    cube.smoothing = {1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6};
    return SceneText(MaterialText(shader, 1) + cube.Text() + CameraText("FRONT", 10, {0, 0, -6}, CameraRotation(0.0f), 90.0f)
        + CameraText("AWAY", 11, {0, 0, 6}, CameraRotation(0.0f), 90.0f) + Light({0, 0, -6}, {0.5f, 0.5f, 0.5f}, 20));
}

// A camera at eye looking at target, up +y: the view turns by the rotation
// whose rows are its right, up and forward axes (the matrix is given to
// FromMatrix by columns). The axes stay here for casting rays through pixels.
struct Aim {
    Vector3 eye, right, up, forward;
    std::vector<float> rotation; // file x y z w
};

Aim LookAt(Vector3 eye, Vector3 target)
{
    Aim a;
    a.eye = eye;
    a.forward = Vector3::Subtract(target, eye);
    a.forward.Normalize();
    a.right = Vector3::Cross({0, 1, 0}, a.forward);
    a.right.Normalize();
    a.up = Vector3::Cross(a.forward, a.right);
    const Vector3 &r = a.right, &u = a.up, &f = a.forward;
    Quaternion view = Quaternion::FromMatrix({{r.x, u.x, f.x, r.y, u.y, f.y, r.z, u.z, f.z}});
    Quaternion quarter = Quaternion::FromAxisAngle(1.570796f, {1, 0, 0});
    Quaternion undo = {quarter.w, -quarter.x, -quarter.y, -quarter.z}, q;
    view.Multiply(q, undo);
    a.rotation = {q.x, q.y, q.z, q.w};
    return a;
}

// The ray through the centre of pixel (px, py) of a 90 degree view.
Vector3 PixelRay(const Aim& a, int px, int py)
{
    float x = (static_cast<float>(px) + 0.5f) / 320.0f - 1.0f;
    float y = (1.0f - (static_cast<float>(py) + 0.5f) / 240.0f) * 0.75f;
    return {a.forward.x + x * a.right.x + y * a.up.x, a.forward.y + x * a.right.y + y * a.up.y,
        a.forward.z + x * a.right.z + y * a.up.z};
}

// Whether from + s d for s in [0, 1] meets the box centre c, half size h.
bool SegmentMeetsBox(Vector3 from, Vector3 d, Vector3 c, float h)
{
    const float o[3] = {from.x - c.x, from.y - c.y, from.z - c.z}, v[3] = {d.x, d.y, d.z};
    float lo = 0.0f, hi = 1.0f;
    for (int k = 0; k < 3; k++) {
        if (std::fabs(v[k]) < 1e-9f) {
            if (std::fabs(o[k]) > h)
                return false;
            continue;
        }
        float t0 = (-h - o[k]) / v[k], t1 = (h - o[k]) / v[k];
        lo = std::fmax(lo, std::fmin(t0, t1));
        hi = std::fmin(hi, std::fmax(t0, t1));
    }
    return lo <= hi;
}

const Vector3 kShadowLight = {-8, 8, 0};
const Vector3 kShadowCube = {0, 2, 0};
const Aim kOblique = LookAt({9, 7, -10}, {2, 0, 1});

// A floor of 1-unit quads at y = 0, a cube above it and a light to its
// left; the camera looks straight down from y = 15.
std::string ShadowScene(const std::string& camera = CameraText("TOP", 10, {0, 15, 0}, CameraRotation(1.5707964f), 90.0f))
{
    MeshText floor;
    floor.name = "FLOOR";
    floor.id = 2;
    const int n = 16;
    for (int j = 0; j <= n; j++)
        for (int i = 0; i <= n; i++)
            floor.vertices.insert(floor.vertices.end(), {static_cast<float>(i - n / 2), 0.0f, static_cast<float>(j - n / 2)});
    for (int j = 0; j < n; j++)
        for (int i = 0; i < n; i++) {
            int a = j * (n + 1) + i, b = a + 1, c = a + n + 2, d = a + n + 1;
            floor.faces.insert(floor.faces.end(), {a, c, d, a, b, c});
            floor.materials.insert(floor.materials.end(), {2, 2});
        }
    MeshText cube = Cube();
    cube.smoothing = {1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6};
    cube.position = {kShadowCube.x, kShadowCube.y, kShadowCube.z};
    return SceneText(MaterialText("T_CASTER", 1) + MaterialText("T_FLOOR", 2) + cube.Text() + floor.Text() + camera
        + Light({kShadowLight.x, kShadowLight.y, kShadowLight.z}, {1, 1, 1}, 20));
}

class ScenePicturesTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        std::string tmp = Env("TEST_TMPDIR"), source = Env("SOURCE_DIR"), build = Env("BUILD_DIR");
        ASSERT_FALSE(tmp.empty());
        ASSERT_EQ(chdir(tmp.c_str()), 0);
        tool_ = build + "/tools/skelvane-render";
        ASSERT_EQ(RunCommand("mkdir -p show/data/shaders show/data/textures show/data/texts show/data/scenes"), 0);
        ASSERT_EQ(RunCommand("cp '" + source + "/data/skelvane/data/texts/text.txt' show/data/texts/"), 0);
        ASSERT_EQ(RunCommand("cp '" + source + "/data/skelvane/data/shaders/beams.txt' show/data/shaders/"), 0);
        ASSERT_EQ(RunCommand("cp '" + build + "/data/textures/debug_00.tga' '" + build +
                                     "/data/textures/flare.tga' show/data/textures/"),
                  0);
        Put("show/data/shaders/test.txt", kShaders);
        Put("show/data/scenes/lit.txt", LitCubeScene("T_LIT"));
        Put("show/data/scenes/beam.txt", LitCubeScene("T_BEAM"));
        Put("show/data/scenes/shadow.txt", ShadowScene());
        Put("show/data/scenes/oblique.txt",
            ShadowScene(CameraText("OBLIQUE", 10, {kOblique.eye.x, kOblique.eye.y, kOblique.eye.z}, kOblique.rotation, 90.0f)));
    }

    void Render(const std::string& name, const std::string& script, const std::vector<std::string>& times,
        std::vector<std::vector<uint32_t>>& frames)
    {
        std::string file = name + ".txt";
        Put("show/data/" + file, script);
        std::string out = "out_" + name;
        ASSERT_EQ(RunCommand("mkdir -p " + out), 0);
        std::string list;
        for (const std::string& t : times)
            list += (list.empty() ? "" : ",") + t;
        ASSERT_EQ(RunCommand("'" + tool_ + "' --stencil --data show --script " + file + " --times " + list + " --out " + out
                      + " > " + out + "/list.txt 2> " + out + "/log.txt"),
            0);
        ASSERT_EQ(ReadFrames(out, times, frames), "");
    }

    static std::string tool_;
};

std::string ScenePicturesTest::tool_;

const Rgb kClear = {0x20, 0x40, 0x60};

std::string Script(const char* scene, const std::string& commands)
{
    return std::string("FXLOAD TESTCLEAR FF204060\nFXLOAD ESCENA_00 ") + scene + "\nFXSTART TESTCLEAR\nFXSTART ESCENA_00\n"
        + commands + "WAIT 100\n";
}

} // namespace

TEST_F(ScenePicturesTest, LitMeshOverTheClearColourThenAnotherCamera)
{
    std::vector<std::vector<uint32_t>> frames;
    ASSERT_NO_FATAL_FAILURE(Render("lit", Script("lit.txt", "WAIT 1\nFXCOMMAND ESCENA_00 CAMERA away\n"), {"0.5", "1.5"}, frames));
    // The front face at distance 5: each corner sees the light at 5 / sqrt(27)
    // off its normal; ambient 0.1 comes with the light.
    float lit = 0.1f + 0.5f * 5.0f / std::sqrt(27.0f);
    Rgb face = {static_cast<int>(0.9f * lit * 255), static_cast<int>(0.5f * lit * 255), static_cast<int>(0.2f * lit * 255)};
    ExpectNear(At(frames[0], 320, 240), face, 4, "front face");
    ExpectNear(At(frames[0], 5, 5), kClear, 1, "corner");
    // The face spans 2 units at distance 5 with a 90 degree view: 128 pixels across.
    ExpectNear(At(frames[0], 320 + 60, 240), face, 4, "inside the face");
    ExpectNear(At(frames[0], 320 + 70, 240), kClear, 1, "beside the face");
    // From behind the cube, facing away from it: only the clear colour.
    ExpectNear(At(frames[1], 320, 240), kClear, 1, "other camera");
}

TEST_F(ScenePicturesTest, FogBlendsTowardsItsColourByDepth)
{
    std::vector<std::vector<uint32_t>> frames;
    ASSERT_NO_FATAL_FAILURE(Render("fog", Script("lit.txt", "FXCOMMAND ESCENA_00 FOG ON 0.5 1.0 1 0 0\n"), {"0.5"}, frames));
    float lit = 0.1f + 0.5f * 5.0f / std::sqrt(27.0f);
    // Device depth of the face at distance 5 with the near plane at 1:
    // 1 - 1 / 5; the share of the mesh's own colour is (1 - z) / 0.5.
    float z = 1.0f - 1.0f / 5.0f, keep = (1.0f - z) / 0.5f;
    Rgb want = {static_cast<int>((0.9f * lit * keep + (1 - keep)) * 255), static_cast<int>(0.5f * lit * keep * 255),
        static_cast<int>(0.2f * lit * keep * 255)};
    ExpectNear(At(frames[0], 320, 240), want, 5, "fogged face");
    ExpectNear(At(frames[0], 5, 5), kClear, 1, "clear colour is not fogged");
}

TEST_F(ScenePicturesTest, ShadowsDarkenTheFloorBehindTheCaster)
{
    std::vector<std::vector<uint32_t>> off, on;
    ASSERT_NO_FATAL_FAILURE(Render("shadow_off", Script("shadow.txt", ""), {"0.5"}, off));
    ASSERT_NO_FATAL_FAILURE(Render("shadow_on", Script("shadow.txt", "FXCOMMAND ESCENA_00 SHADOWS ON\n"), {"0.5"}, on));
    // Floor x = 3 (behind the cube from the light at (-8, 8, 0)) lies at
    // pixel 320 + 320 * 3 / 15; x = -4 is lit in both pictures.
    const int shadowX = 320 + 64, litX = 320 - 85, y = 240;
    Rgb lit = At(off[0], shadowX, y);
    Rgb shadowed = At(on[0], shadowX, y);
    // In shadow only the ambient 0.1 lights the 0.8 grey floor.
    ExpectNear(shadowed, {20, 20, 20}, 6, "shadowed floor");
    EXPECT_GT(Luma(lit), Luma(shadowed) + 150);
    ExpectNear(At(on[0], litX, y), At(off[0], litX, y), 6, "floor outside the shadow");
    // The floor under the light: (0.1 + N.L) x 0.8 at x = -4, N.L = 8 / sqrt(80).
    float e = 0.1f + 8.0f / std::sqrt(80.0f);
    int v = static_cast<int>(std::fmin(1.0f, e) * 0.8f * 255);
    ExpectNear(At(off[0], litX, y), {v, v, v}, 12, "lit floor");
}

TEST_F(ScenePicturesTest, SeenObliquelyTheFloorIsDarkOnlyWhereTheCubeHidesTheLight)
{
    std::vector<std::vector<uint32_t>> on;
    ASSERT_NO_FATAL_FAILURE(Render("oblique", Script("oblique.txt", "FXCOMMAND ESCENA_00 SHADOWS ON\n"), {"0.5"}, on));
    // Each floor point a pixel sees is in shadow when the cube stands between
    // it and the light; points within 0.15 of the cube's outline either way,
    // and pixels that see the cube itself, are not judged.
    const float margin = 0.15f;
    int dark = 0, lit = 0, wrong = 0;
    for (int py = 0; py < 480; py += 3)
        for (int px = 0; px < 640; px += 3) {
            Vector3 ray = PixelRay(kOblique, px, py);
            if (ray.y >= -1e-3f)
                continue;
            float s = -kOblique.eye.y / ray.y;
            Vector3 f = {kOblique.eye.x + s * ray.x, 0.0f, kOblique.eye.z + s * ray.z};
            if (std::fabs(f.x) > 7.9f || std::fabs(f.z) > 7.9f)
                continue;
            if (SegmentMeetsBox(kOblique.eye, Vector3::Subtract(f, kOblique.eye), kShadowCube, 1.0f + margin))
                continue;
            Vector3 toLight = Vector3::Subtract(kShadowLight, f);
            Rgb got = At(on[0], px, py);
            if (SegmentMeetsBox(f, toLight, kShadowCube, 1.0f - margin)) {
                // Only the ambient 0.1 lights the 0.8 grey floor.
                dark++;
                if (std::abs(got.r - 20) > 6 || std::abs(got.g - 20) > 6 || std::abs(got.b - 20) > 6)
                    wrong++;
            } else if (!SegmentMeetsBox(f, toLight, kShadowCube, 1.0f + margin)) {
                // Ambient plus the light: (0.1 + N.L) x 0.8.
                lit++;
                int v = static_cast<int>(std::fmin(255.0f, (0.1f + toLight.y / toLight.Length()) * 0.8f * 255.0f));
                if (std::abs(got.r - v) > 12 || std::abs(got.g - v) > 12 || std::abs(got.b - v) > 12)
                    wrong++;
            }
        }
    EXPECT_GT(dark, 300);
    EXPECT_GT(lit, 5000);
    EXPECT_EQ(wrong, 0) << "of " << dark << " shadowed and " << lit << " lit floor points";
}

TEST_F(ScenePicturesTest, BeamsBrightenAroundTheirMesh)
{
    std::vector<std::vector<uint32_t>> plain, beam;
    ASSERT_NO_FATAL_FAILURE(Render("beam_plain", Script("lit.txt", ""), {"0.5"}, plain));
    ASSERT_NO_FATAL_FAILURE(Render("beam_on", Script("beam.txt", ""), {"0.5"}, beam));
    // Above the cube (which spans 128 pixels around the centre) the beam
    // pass adds light; far corners stay nearly the clear colour.
    int brighter = 0;
    for (int x = 320 - 200; x <= 320 + 200; x += 20) {
        Rgb a = At(plain[0], x, 240 - 150), b = At(beam[0], x, 240 - 150);
        ExpectNear(a, kClear, 1, "plain picture above the cube");
        if (Luma(b) > Luma(a) + 30)
            brighter++;
    }
    EXPECT_GE(brighter, 5);
}
