// The special objects, the metaballs, a voxelized and a deformed batch drawn
// on the real device from a camera that looks at them: each stays inside the
// screen box its size gives and changes over time. On a failure the frame is
// kept as a PNG in the test's folder.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/base/engine_time.h"
#include "engine/display/display.h"
#include "engine/files/virtual_file_system.h"
#include "engine/render/render_item.h"
#include "engine/render/render_queue.h"
#include "engine/render/resource_manager.h"
#include "engine/render/shader_manager.h"
#include "scene/bola_sync.h"
#include "scene/camera.h"
#include "scene/metaballs.h"
#include "scene/objects.h"
#include "scene/scene.h"
#include "scene/track.h"
#include "scene/vertex_deformers.h"
#include "scene/voxelizer.h"
#include "tests/engine/render/test_device.h"

namespace {

// The constant-colour shaders ignore textures and lighting and use colours that are not black, so
// a drawn pixel can be told from the cleared background. Culling is off, which keeps a shape
// visible whichever way its triangles wind.
const char* kShaders = R"(
<SHADER> <NAME> "flat" </NAME> <PASS> <COLOR> <OP> "PO_SELECTARG1" </OP> <ARG1> "PA_TFACTOR" </ARG1> </COLOR>
  <TFACTORCOLOR> <RGB> 1.0 0.5 0.25 </RGB> </TFACTORCOLOR> <CULL> "CULL_NONE" </CULL> </PASS> </SHADER>
<SHADER> <NAME> "voxels" </NAME> <VOXELIZE> <NOCULL> </NOCULL> </VOXELIZE> <PASS> <COLOR> <OP> "PO_SELECTARG1" </OP> <ARG1> "PA_TFACTOR" </ARG1> </COLOR>
  <TFACTORCOLOR> <RGB> 0.25 1.0 0.5 </RGB> </TFACTORCOLOR> <CULL> "CULL_NONE" </CULL> </PASS> </SHADER>
<SHADER> <NAME> "voxels_static" </NAME> <VOXELIZE> <STATIC> </STATIC> </VOXELIZE> <PASS> <COLOR> <OP> "PO_SELECTARG1" </OP> <ARG1> "PA_TFACTOR" </ARG1> </COLOR>
  <TFACTORCOLOR> <RGB> 0.5 0.5 1.0 </RGB> </TFACTORCOLOR> <CULL> "CULL_NONE" </CULL> </PASS> </SHADER>
<SHADER> <NAME> "trauma" </NAME>
  <PASS> <TEXTURE> "BUMP_tunnel" </TEXTURE> <CULL> "CULL_NONE" </CULL> <MIP> "MIP_NONE" </MIP> </PASS>
  <PASS> <TEXTURE> "tunnel" </TEXTURE> <CULL> "CULL_NONE" </CULL> <MIP> "MIP_NONE" </MIP> </PASS> </SHADER>
)";

// A spectrum that tests can set.
class FixedSpectrum : public SpectrumSource {
public:
    // Hands out a pointer into bins, so the vector must not be resized while a reader may still
    // hold it. Changing the values in place, as std::fill does, is fine. The second argument is
    // ignored.
    bool GetSpectrum(const float** out, float) override
    {
        *out = bins.data();
        return true;
    }
    std::vector<float> bins = std::vector<float>(1024, 0.0f);
};

// Starts inside out, with the minimum past the right and bottom edges and the maximum at -1, so
// the first lit pixel sets all four sides. With pixels at 0 the sides mean nothing.
struct Box {
    int x0 = 640, y0 = 480, x1 = -1, y1 = -1;
    long pixels = 0;
};

// The device and the managers are opened once and shared by all tests in the suite, so a test that
// changes static state or a shader has to put it back. Each picture goes through Begin, then a
// draw or a queued item, then End, which flushes, reads the frame and measures it.
class ObjectsPicturesTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // The later paths are relative, so the working directory moves to the test's folder first.
        // Folders left from an earlier run are accepted through EEXIST. Files are written before
        // the shader folder is parsed, and the device is opened before the managers start.
        const char* dir = std::getenv("TEST_TMPDIR");
        ASSERT_NE(dir, nullptr);
        ASSERT_EQ(chdir(dir), 0);
        for (const char* d : {"data", "data/textures", "data/shaders"})
            ASSERT_TRUE(mkdir(d, 0755) == 0 || errno == EEXIST);
        WriteFile("data/shaders/objects.txt", kShaders, std::string(kShaders).size());
        std::vector<uint32_t> height(32 * 64);
        // Gives the height map uneven but repeatable values in the low byte. Because 53 is odd,
        // 256 consecutive texels take each value from 0 to 255 once; texel 5, for example, gets
        // 265 & 255 = 9.
        for (size_t i = 0; i < height.size(); i++)
            height[i] = 0xFF000000u | static_cast<uint32_t>((i * 53) & 0xFF);
        WriteTga("data/textures/traumaheight.tga", 32, 64, height);
        WriteTga("data/textures/bump_tunnel.tga", 16, 16, std::vector<uint32_t>(256, 0xFF808080));
        WriteTga("data/textures/tunnel.tga", 16, 16, std::vector<uint32_t>(256, 0xFFC0C0C0));
        VirtualFileSystem::Init(".");
        ASSERT_TRUE(OpenTestDevice());
        ASSERT_EQ(ResourceManager::Init(), 0);
        ASSERT_EQ(ShaderManager::Init(), 0);
        ASSERT_EQ(ShaderManager::ParseFolder("data/shaders/"), 0);
        ASSERT_EQ(Voxelizer::Init(), 0);
        ASSERT_EQ(Metaballs::Init(), 0);
    }
    static void TearDownTestSuite()
    {
        // The source is a static pointer to an object that a test owns, so it is cleared before
        // anything else goes. The managers then shut down ahead of the device.
        BolaSyncShape::SetSpectrumSource(nullptr);
        Metaballs::Shutdown();
        ShaderManager::Shutdown();
        ResourceManager::Shutdown();
        CloseTestDevice();
    }

    // A camera at distance d on -z looking at the origin, 90 degrees across.
    void Begin(float d, float t)
    {
        SetEngineTime(t);
        IDirect3DDevice8* device = Display::GetDevice();
        ResourceManager::NewFrame();
        device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000, 1.0f, 0);
        device->BeginScene();
        view_ = View();
        // With 90 degrees across 640 pixels and a height of 0.75 of the width, an offset x at
        // depth z lands 320 * x / z pixels from the middle, both across and down. The size limits
        // in the tests below rest on this 320.
        view_.LookAt(Vector3{0, 0, -d}, Vector3{0, 0, 0}, Vector3{0, 1, 0}, 90.0f, 0.75f, 1.0f, 100000.0f);
        view_.SetRect(0, 0, 640, 480);
        view_.Apply();
        view_.UpdateFrustum();
        ShaderManager::SetCamera(&view_);
        Display::SetRenderState(D3DRS_LIGHTING, FALSE);
    }

    Box End(const std::string& name)
    {
        // Queued items are drawn by the flush, so it has to run before EndScene and before the
        // read-back; otherwise the box would miss them.
        RenderQueue::Flush();
        Display::GetDevice()->EndScene();
        std::vector<uint32_t> p = ReadBackBuffer();
        Box b;
        // The mask drops alpha, because the cleared background is black with full alpha and would
        // otherwise count as drawn.
        for (int y = 0; y < 480; y++)
            for (int x = 0; x < 640; x++)
                if ((p[static_cast<size_t>(y) * 640 + static_cast<size_t>(x)] & 0xFFFFFF) != 0) {
                    b.x0 = std::min(b.x0, x);
                    b.x1 = std::max(b.x1, x);
                    b.y0 = std::min(b.y0, y);
                    b.y1 = std::max(b.y1, y);
                    b.pixels++;
                }
        // Keeps a whole copy of each frame, about 1.2 MB, until TearDown. Frames with the same
        // name go to the same PNG, so of a loop that reuses one name only the last picture remains
        // on disk.
        frames_.push_back({name, p});
        return b;
    }

    // A sphere of radius r at the origin seen from distance d: the centre box
    // it fits in, with a few pixels to spare.
    static void ExpectInside(const Box& b, float r, float d, const std::string& what)
    {
        // A sphere's outline is set by the tangent line from the eye, so its half size is r /
        // sqrt(d * d - r * r), slightly more than r / d. For r = 20 and d = 100 this is 320 x 20 /
        // 97.98 = 65.3 pixels, plus 4 to spare. The value is valid only for d > r.
        float half = 320.0f * r / std::sqrt(d * d - r * r) + 4.0f;
        EXPECT_GT(b.pixels, 0) << what;
        EXPECT_GE(b.x0, 320 - half) << what;
        EXPECT_LE(b.x1, 320 + half) << what;
        EXPECT_GE(b.y0, 240 - half) << what;
        EXPECT_LE(b.y1, 240 + half) << what;
        // And it fills a fair part of that box.
        EXPECT_GT(b.x1 - b.x0, half * 0.5f) << what;
    }

    void TearDown() override
    {
        // KEEP_PICTURES keeps every frame for a person to look at.
        if (HasFailure() || std::getenv("KEEP_PICTURES"))
            for (auto& f : frames_)
                SavePng((f.first + ".png").c_str(), f.second, 640, 480);
        frames_.clear();
    }

    View view_;
    std::vector<std::pair<std::string, std::vector<uint32_t>>> frames_;
};

// Compares the outline box and the pixel count, not the colours. A change that moves pixels around
// inside the same box with the same total goes unnoticed.
bool Differ(const Box& a, const Box& b)
{
    return a.pixels != b.pixels || a.x0 != b.x0 || a.x1 != b.x1 || a.y0 != b.y0 || a.y1 != b.y1;
}

TEST_F(ObjectsPicturesTest, BolaSyncFollowsTheSpectrum)
{
    int shader = ShaderManager::FindShaderId("flat");
    BolaSync ball;
    ball.Init(shader, nullptr);
    FixedSpectrum spectrum;
    // History and source belong to the class, not to this ball, so what another ball left there
    // would show in the base picture.
    BolaSyncShape::ClearHistory();
    BolaSyncShape::SetSpectrumSource(nullptr);
    Begin(100.0f, 1.0f);
    ball.Draw(view_, -1, 1.0f);
    Box base = End("bolasync_base");
    ExpectInside(base, 20.0f, 100.0f, "base sphere");
    BolaSyncShape::SetSpectrumSource(&spectrum);
    std::fill(spectrum.bins.begin(), spectrum.bins.end(), 1.0f);
    Box loud;
    // The loud sphere is given 80 frames at 60 a second to respond, with time running from 1.0 to
    // about 2.32. Only the last box is judged, against a radius of 46 and against the width of the
    // quiet sphere.
    for (int frame = 0; frame < 80; frame++) {
        Begin(100.0f, 1.0f + frame / 60.0f);
        ball.Draw(view_, -1, 1.0f + frame / 60.0f);
        loud = End("bolasync_loud");
    }
    ExpectInside(loud, 46.0f, 100.0f, "loud sphere");
    EXPECT_GT(loud.x1 - loud.x0, base.x1 - base.x0);
    // The local spectrum is destroyed when the test ends, so the static pointer to it has to be
    // cleared first.
    BolaSyncShape::SetSpectrumSource(nullptr);
}

// Draws the same object at 0.5 and 2.5 seconds, chosen to fall in two different shapes. Both have
// to fit a radius of 30, and their outlines have to differ.
TEST_F(ObjectsPicturesTest, SphericalMorphs)
{
    Spherical s;
    s.Init(ShaderManager::FindShaderId("flat"), nullptr);
    Begin(100.0f, 0.5f);
    s.Draw(view_, -1, 0.5f);
    Box a = End("spherical_0");
    Begin(100.0f, 2.5f);
    s.Draw(view_, -1, 2.5f);
    Box b = End("spherical_1");
    ExpectInside(a, 30.0f, 100.0f, "shape 0");
    ExpectInside(b, 30.0f, 100.0f, "shape 1");
    EXPECT_TRUE(Differ(a, b));
}

TEST_F(ObjectsPicturesTest, DistortBallWobbles)
{
    DistortBall d;
    ASSERT_EQ(d.Init(ShaderManager::FindShaderId("flat"), nullptr), 0);
    Box a, b;
    Begin(60.0f, 0.0f);
    d.Draw(view_, -1, 0.0f);
    Begin(60.0f, 0.3f);
    d.Draw(view_, -1, 0.3f);
    a = End("distortball_a");
    Begin(60.0f, 0.9f);
    d.Draw(view_, -1, 0.9f);
    b = End("distortball_b");
    // Every control is at most 1.25 and 2: a radius of at most 0.35 x 30 x 2.5.
    ExpectInside(a, 26.25f, 60.0f, "early");
    ExpectInside(b, 26.25f, 60.0f, "late");
    EXPECT_TRUE(Differ(a, b));
}

TEST_F(ObjectsPicturesTest, ParticlesRiseFromTheEmitter)
{
    ParticleSystem p;
    p.Init(ShaderManager::FindShaderId("flat"), nullptr);
    p.SetParams("2 2 40 0 1 5 0 0 0 4");
    Box a, b;
    // Draws in small steps because the particles build up from frame to frame; one jump to the end
    // would not show the same motion. Frame 30 is half a second in and frame 90 is one and a half.
    for (int frame = 1; frame <= 90; frame++) {
        float t = frame / 60.0f;
        Begin(60.0f, t);
        p.Draw(view_, -1, t);
        Box box = End("particles");
        if (frame == 30)
            a = box;
        b = box;
    }
    // Born within 2 of the emitter, rising at most 5 a second for 2 seconds.
    ExpectInside(b, 14.0f, 60.0f, "particles");
    EXPECT_TRUE(Differ(a, b));
    // Screen y grows downward, so a top edge above row 240 means that some particles have risen
    // over the centre line.
    EXPECT_LT(a.y0, 240);
}

TEST_F(ObjectsPicturesTest, SpikeTubeAlongX)
{
    SpikeTube tube;
    ASSERT_EQ(tube.Init(ShaderManager::FindShaderId("flat"), nullptr), 0);
    Begin(80.0f, 0.0f);
    tube.Draw(view_, -1, 0.0f);
    Box a = End("spiketube_a");
    Begin(80.0f, 1.0f);
    tube.Draw(view_, -1, 1.0f);
    Box b = End("spiketube_b");
    // Across the whole width, within the tube's radius with spikes (about 21) up and down.
    EXPECT_EQ(a.x0, 0);
    EXPECT_EQ(a.x1, 639);
    // The tube's near side is closer than its axis: at depth 80 - 22 = 58 a height of 22 covers
    // about 121 pixels. The factor 1.4 raises the 88 pixels at the axis to 123.2, just enough to
    // hold that.
    float half = 320.0f * 22.0f / 80.0f * 1.4f;
    EXPECT_GE(a.y0, 240 - half);
    EXPECT_LE(a.y1, 240 + half);
    EXPECT_TRUE(Differ(a, b));
}

TEST_F(ObjectsPicturesTest, TraumaTunnelAroundTheCamera)
{
    Trauma trauma;
    // Init gets -1 for the shader, yet the object must end up with a valid one that has two
    // passes, with a texture on the second. The last part of the test relies on this pass count.
    ASSERT_EQ(trauma.Init(-1, nullptr), 0);
    ASSERT_NE(ShaderManager::GetShader(trauma.shader), nullptr);
    ASSERT_EQ(ShaderManager::GetShader(trauma.shader)->passCount, 2);
    ASSERT_NE(ShaderManager::GetShader(trauma.shader)->passes[1].textureId, -1);
    // From the side: rings of radius at most 12.55 swinging by 4, from y -22.4 to 21.7.
    SetEngineTime(0.0f);
    IDirect3DDevice8* device = Display::GetDevice();
    // Repeats the steps of Begin for a camera 60 away, but without SetCamera and without switching
    // lighting off, so the tunnel is drawn through the view passed to Draw.
    auto frame = [&](float t, const char* name) {
        SetEngineTime(t);
        ResourceManager::NewFrame();
        device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000, 1.0f, 0);
        device->BeginScene();
        view_ = View();
        view_.LookAt(Vector3{0, 0, -60}, Vector3{0, 0, 0}, Vector3{0, 1, 0}, 90.0f, 0.75f, 1.0f, 100000.0f);
        view_.SetRect(0, 0, 640, 480);
        view_.Apply();
        view_.UpdateFrustum();
        trauma.Draw(view_, -1, t);
        return End(name);
    };
    Box a = frame(0.0f, "trauma_a");
    Box b = frame(0.5f, "trauma_b");
    EXPECT_GT(a.pixels, 640 * 480 / 10);
    EXPECT_TRUE(Differ(a, b));
    // Radius 12.55 plus a swing of 4 gives 16.55, rounded up to 16.6, so no ring comes closer than
    // 43.4. At that depth 16.6 is about 122 pixels to either side and 22.4 about 165 pixels up or
    // down.
    const float nearest = 60.0f - 16.6f;
    for (const Box& box : {a, b}) {
        EXPECT_GE(box.x0, 320 - 320.0f * 16.6f / nearest - 4);
        EXPECT_LE(box.x1, 320 + 320.0f * 16.6f / nearest + 4);
        EXPECT_GE(box.y0, 240 - 320.0f * 22.4f / nearest - 4);
        EXPECT_LE(box.y1, 240 + 320.0f * 22.4f / nearest + 4);
    }
    // Without a shader of two passes nothing is drawn.
    Trauma bare;
    // Borrows the loaded height map so that the shader alone sets this object apart. "flat" has
    // one pass, and the frame must stay completely black.
    bare.heightMap = trauma.heightMap;
    bare.heightWidth = trauma.heightWidth;
    bare.heightHeight = trauma.heightHeight;
    bare.shader = ShaderManager::FindShaderId("flat");
    Begin(60.0f, 0.0f);
    bare.Draw(view_, -1, 0.0f);
    EXPECT_EQ(End("trauma_bare").pixels, 0);
    bare.shader = -1;
}

TEST_F(ObjectsPicturesTest, MetaballsBlob)
{
    Metaballs::ClearBalls();
    float a[3] = {28.0f, 32.0f, 32.0f}, b[3] = {36.0f, 32.0f, 32.0f};
    Metaballs::AddBall(a);
    Metaballs::AddBall(b);
    Metaballs::SetShader(ShaderManager::FindShaderId("flat"));
    Begin(60.0f, 0.0f);
    // Begin aims at the origin, but the balls lie around (32, 32, 32), so the view is turned to
    // that point from 60 away before Render uses it.
    view_.LookAt(Vector3{32, 32, -28}, Vector3{32, 32, 32}, Vector3{0, 1, 0}, 90.0f, 0.75f, 1.0f, 100000.0f);
    Metaballs::Render(view_);
    Box box = End("metaballs");
    // Two blobs of radius about 3.4 (more where they meet) 8 apart, 60 away.
    EXPECT_GT(box.pixels, 0);
    // The blobs reach about 4 + 3.4 = 7.4 from the middle across and 3.4 up and down. The limits
    // of 9 and 5, taken at the nearer depth 55, allow roughly 52 and 29 pixels and leave room for
    // the bulge where the blobs meet.
    EXPECT_GE(box.x0, 320 - 320.0f * 9.0f / 55.0f);
    EXPECT_LE(box.x1, 320 + 320.0f * 9.0f / 55.0f);
    EXPECT_GE(box.y0, 240 - 320.0f * 5.0f / 55.0f);
    EXPECT_LE(box.y1, 240 + 320.0f * 5.0f / 55.0f);
    EXPECT_GT(box.x1 - box.x0, box.y1 - box.y0);
    // The ball list is static and would otherwise carry over into later tests.
    Metaballs::ClearBalls();
}

// A quad of two triangles through the voxelizer: cubes over its area, the
// shader's flags as they were, 12 triangles per cube.
TEST_F(ObjectsPicturesTest, VoxelizedQuad)
{
    int shader = ShaderManager::FindShaderId("voxels");
    Shader* s = ShaderManager::GetShader(shader);
    ASSERT_NE(s, nullptr);
    // Remembers the flags of the shader and its pass, since the voxelizer works through the same
    // shared Shader object and must leave both as it found them.
    int32_t flags = s->flags, passFlags = s->passes[0].flags;
    Vertex v[4] = {{-8, -8, 0.5f, 0, 0, -1, 0xFFFFFFFF, 0, 0}, {8, -8, 0.5f, 0, 0, -1, 0xFFFFFFFF, 1, 0},
        {-8, 8, 0.5f, 0, 0, -1, 0xFFFFFFFF, 0, 1}, {8, 8, 0.5f, 0, 0, -1, 0xFFFFFFFF, 1, 1}};
    uint16_t i[6] = {0, 1, 2, 2, 1, 3};
    RenderItem item;
    item.vertexBuffer = item.indexBuffer = -1;
    item.vertices = v;
    item.indices = i;
    item.vertexCount = 4;
    item.triangleCount = 2;
    item.world = Matrix4::Identity();
    item.shader = shader;
    Begin(40.0f, 0.0f);
    // Counts polygons as a difference, because the counter keeps the total of earlier draws. It is
    // read again only after End, once the queue has been flushed.
    uint32_t before = ShaderManager::GetPolygonCount();
    RenderQueue::Add(&item);
    Box box = End("voxels");
    uint32_t drawn = ShaderManager::GetPolygonCount() - before;
    EXPECT_EQ(s->flags, flags);
    EXPECT_EQ(s->passes[0].flags, passFlags);
    // A cube is 12 triangles, so the difference must divide evenly. The 16 x 16 quad needs at
    // least 256 cubes, or 3072 triangles; up to 32 more are allowed for cells on the shared
    // diagonal that both triangles fill.
    EXPECT_EQ(drawn % 12, 0u);
    // 16 x 16 cells, the diagonal's cells covered by both triangles.
    EXPECT_GE(drawn / 12, 256u);
    EXPECT_LE(drawn / 12, 256u + 32u);
    ExpectInside(box, 8.0f * std::sqrt(2.0f) + 1.5f, 40.0f, "voxels");
    // A batch of 4000 vertices is not voxelized.
    std::vector<Vertex> many(4000, v[0]);
    // The triangle count stays at 2 and only the vertex count grows, so it is the vertex count
    // that stops the batch. Nothing at all may be drawn, not even the plain triangles, hence an
    // unchanged polygon count.
    item.vertices = many.data();
    item.vertexCount = 4000;
    before = ShaderManager::GetPolygonCount();
    Begin(40.0f, 0.0f);
    RenderQueue::Add(&item);
    End("voxels_limit");
    EXPECT_EQ(ShaderManager::GetPolygonCount(), before);
    EXPECT_EQ(s->flags, flags);
    // A STATIC shader keeps the cubes of every triangle in a cache made once.
    item.vertices = v;
    item.vertexCount = 4;
    item.shader = ShaderManager::FindShaderId("voxels_static");
    Voxelizer::BuildCache(&item);
    ASSERT_NE(item.cache, nullptr);
    VoxelCache* cache = static_cast<VoxelCache*>(item.cache);
    // Adds up the triangles over all cached batches, since the cubes may be spread over several.
    // The sum has to match the uncached draw, and drawing the item afterwards has to add that same
    // number once more.
    long cached = 0;
    for (int k = 0; k < cache->Count(); k++)
        cached += cache->Batch(k)->triangleCount;
    EXPECT_EQ(static_cast<uint32_t>(cached), drawn);
    before = ShaderManager::GetPolygonCount();
    Begin(40.0f, 0.0f);
    RenderQueue::Add(&item);
    Box fromCache = End("voxels_cache");
    EXPECT_EQ(ShaderManager::GetPolygonCount() - before, drawn);
    EXPECT_EQ(fromCache.pixels > 0, true);
    EXPECT_TRUE(ShaderManager::GetShader(item.shader)->flags & SHADER_VOXELIZE);
}

// A shader with TWIST draws its batch where the node is, not at the origin.
TEST_F(ObjectsPicturesTest, DeformedBatchStaysAtItsNode)
{
    Shader* s = ShaderManager::FindShader("flat");
    ASSERT_NE(s, nullptr);
    Vertex v[4] = {{-4, -4, 0, 0, 0, -1, 0xFFFFFFFF, 0, 0}, {4, -4, 0, 0, 0, -1, 0xFFFFFFFF, 1, 0},
        {-4, 4, 0, 0, 0, -1, 0xFFFFFFFF, 0, 1}, {4, 4, 0, 0, 0, -1, 0xFFFFFFFF, 1, 1}};
    uint16_t i[6] = {0, 1, 2, 2, 1, 3};
    RenderItem item;
    item.vertexBuffer = item.indexBuffer = -1;
    item.vertices = v;
    item.indices = i;
    item.vertexCount = 4;
    item.triangleCount = 2;
    item.world = Matrix4::Identity();
    // The fourth row of the matrix holds the translation, so this moves the quad 20 along x while
    // its own vertices stay around 0.
    item.world._41 = 20.0f;
    item.shader = ShaderManager::FindShaderId("flat");
    s->deformer = Deformers::Find("TWIST");
    Begin(40.0f, 0.25f);
    RenderQueue::Add(&item);
    Box box = End("twist");
    // The deformer sits on the shared "flat" shader that most tests here draw with, so it is taken
    // off before the checks.
    s->deformer = nullptr;
    // The quad's centre is at x = 20: 160 pixels right of the middle.
    EXPECT_GT(box.pixels, 0);
    // 320 x 20 / 40 gives the 160. A quad left at the origin would begin near column 288 and miss
    // the lower limit of 380; the 100 pixels either way leave room for the twist around the quad's
    // own 32.
    EXPECT_GT(box.x0, 320 + 160 - 100);
    EXPECT_LT(box.x1, 320 + 160 + 100);
}

} // namespace
