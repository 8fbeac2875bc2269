// Pictures drawn through the shader manager, the debug text, the image
// manager and the zoom blur, compared with colours computed here. On a
// mismatch the frame is kept as a PNG in the test's folder for a person.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/base/engine_time.h"
#include "engine/display/display.h"
#include "engine/files/virtual_file_system.h"
#include "engine/image/image.h"
#include "engine/render/debug_font.h"
#include "engine/render/debug_text.h"
#include "engine/render/image_manager.h"
#include "engine/render/render_item.h"
#include "engine/render/render_queue.h"
#include "engine/render/resource_manager.h"
#include "engine/render/shader_manager.h"
#include "engine/render/zoom_blur.h"
#include "scene/scene.h"
#include "tests/engine/render/picture_check.h"
#include "tests/engine/render/test_device.h"

namespace {

using namespace picture_check;

// Paths are relative, so the working directory must already be the test's folder. Parents come
// before children because mkdir makes one level at a time. EEXIST passes, so a second run in the
// same folder works. A failed assertion returns from this function only, not from its caller.
void MakeFolders()
{
    for (const char* d : {"data", "data/textures", "data/shaders"})
        ASSERT_TRUE(mkdir(d, 0755) == 0 || errno == EEXIST);
}

// A quad in 640 x 480 units at depth 0.5 whose normal faces the camera.
struct Quad {
    // The item below points into this array and the index array, so a Quad must stay at one
    // address, and alive, until the queue holding its item has been flushed. Copying one leaves
    // the copy's item pointing at the original's arrays.
    Vertex v[4];
    // Corners are numbered top left, top right, bottom left, bottom right. Both triangles, 0-1-2
    // and 2-1-3, therefore run clockwise on screen, which the culling check relies on.
    uint16_t i[6] = {0, 1, 2, 2, 1, 3};
    RenderItem item;

    Quad(float x, float y, float w, float h, uint32_t colour, int shader)
    {
        // Direct3D 8 puts pixel centres at whole coordinates, so the corners move back by half a
        // pixel. A 64 wide quad at x = 16 spans 15.5 to 79.5 and fills pixels 16 to 79, with one
        // texel of a 64 wide texture on each.
        v[0] = {x - 0.5f, y - 0.5f, 0.5f, 0, 0, -1, colour, 0, 0};
        v[1] = {x + w - 0.5f, y - 0.5f, 0.5f, 0, 0, -1, colour, 1, 0};
        v[2] = {x - 0.5f, y + h - 0.5f, 0.5f, 0, 0, -1, colour, 0, 1};
        v[3] = {x + w - 0.5f, y + h - 0.5f, 0.5f, 0, 0, -1, colour, 1, 1};
        // With -1 for both buffers the item is drawn from the memory arrays set next.
        item.vertexBuffer = item.indexBuffer = -1;
        item.vertices = v;
        item.indices = i;
        item.vertexCount = 4;
        item.triangleCount = 2;
        item.world = Matrix4::Identity();
        item.shader = shader;
    }
};

class RenderPicturesTest : public ::testing::Test {
protected:
    // The order matters: enter the test's folder, write the shader and texture files, open the
    // device, then start the managers that read those files or use that device. A failed assertion
    // here leaves the remaining steps undone.
    static void SetUpTestSuite()
    {
        const char* dir = std::getenv("TEST_TMPDIR");
        const char* build = std::getenv("BUILD_DIR");
        ASSERT_NE(dir, nullptr);
        ASSERT_NE(build, nullptr);
        // This changes the directory of the whole process, so every later relative path, including
        // the PNG of a failed frame, lands in the test's folder.
        ASSERT_EQ(chdir(dir), 0);
        MakeFolders();
        // The font picture the build draws for the show.
        std::string font = std::string(build) + "/data/textures/debug_00.tga";
        // The copy runs after chdir, so BUILD_DIR has to be an absolute path or one that resolves
        // from the test's folder. The quotes keep a path with spaces in one piece for the shell.
        ASSERT_EQ(std::system(("cp '" + font + "' data/textures/debug_00.tga").c_str()), 0);
        WriteShaders();
        WriteTextures();
        VirtualFileSystem::Init(".");
        ASSERT_TRUE(OpenTestDevice());
        ASSERT_EQ(ResourceManager::Init(), 0);
        ASSERT_EQ(ShaderManager::Init(), 0);
        // The shaders are parsed once for the suite, so a shader a test wants must already be in
        // the file written above.
        ASSERT_EQ(ShaderManager::ParseFolder("data/shaders/"), 0);
        ASSERT_EQ(DebugText::Init(), 0);
        ASSERT_EQ(ImageManager::Init(), 0);
    }
    // Shut down in the reverse of the set-up order, with the device last, so that it outlives the
    // managers that were started on it.
    static void TearDownTestSuite()
    {
        ImageManager::Shutdown();
        DebugText::Free();
        ShaderManager::Shutdown();
        ResourceManager::Shutdown();
        CloseTestDevice();
    }

    static void WriteShaders();
    static void WriteTextures();

    // Opens a scene that EndFrame must close. Colour and depth are both cleared, so nothing from
    // an earlier frame can hide or blend with the new drawing. Tests of additive drawing pass
    // black, which leaves the added colour unchanged.
    void BeginFrame(uint32_t clear = kBackground)
    {
        IDirect3DDevice8* device = Display::GetDevice();
        Viewport::Refresh();
        ResourceManager::NewFrame();
        device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, clear, 1.0f, 0);
        device->BeginScene();
        // Screen-space drawing in 640 x 480 units. The camera sits far behind the
        // screen so that eye vectors run almost straight along z.
        Matrix4 view = Matrix4::Identity();
        // Vectors are rows here, so _43 adds 100000 to z. The projection's -100000 takes it off
        // again, and a quad at depth 0.5 still reaches the depth buffer as 0.5.
        view._43 = 100000.0f;
        // Maps x from 0..640 to -1..1 and y from 0..480 to 1..-1, with y growing downwards. For
        // example x = 160 gives 160/320 - 1 = -0.5. w stays 1, so there is no perspective and
        // sizes do not depend on depth.
        const Matrix4 projection = {1.0f / 320.0f, 0, 0, 0, 0, -1.0f / 240.0f, 0, 0, 0, 0, 1, 0, -1, 1, -100000.0f, 1};
        device->SetTransform(D3DTS_VIEW, reinterpret_cast<const D3DMATRIX*>(&view));
        device->SetTransform(D3DTS_PROJECTION, reinterpret_cast<const D3DMATRIX*>(&projection));
        Display::SetRenderState(D3DRS_LIGHTING, FALSE);
    }
    // Ends the scene before reading it back, then keeps a copy of the pixels and the name for
    // TearDown. Each call replaces the previous copy, so a test with several frames keeps just the
    // last one.
    std::vector<uint32_t> EndFrame(const char* name)
    {
        Display::GetDevice()->EndScene();
        std::vector<uint32_t> pixels = ReadBackBuffer();
        pictureName_ = name;
        frame_ = pixels;
        return pixels;
    }
    // Runs after each test. The picture saved is the last frame ended, which in a test with
    // several frames may be later than the one that failed. A test that failed before its first
    // EndFrame has no picture to save.
    void TearDown() override
    {
        if (HasFailure() && !frame_.empty())
            SavePng((pictureName_ + ".png").c_str(), frame_, 640, 480);
    }
    // Rows are stored top to bottom, 640 pixels each. There is no range check: x must be 0..639, y
    // 0..479, and the frame must not be empty, so callers test that first.
    static uint32_t At(const std::vector<uint32_t>& p, int x, int y) { return p[static_cast<size_t>(y) * 640 + static_cast<size_t>(x)]; }

    std::string pictureName_;
    std::vector<uint32_t> frame_;
};

// Adds the shaders that only this program needs to the shared sheet and writes them as one file.
// The font shader adds onto the screen, so black texels of the font leave the background alone.
// Names here are partly lower case, while the tests ask for them in upper case.
void RenderPicturesTest::WriteShaders()
{
    const std::string text = std::string(kSheetShaders) + R"(
<SHADER> <NAME> "DEBUG_00" </NAME> <PRIORITY> "PR_LAST" </PRIORITY> <PASS> <TEXTURE> "DEBUG_00" </TEXTURE>
  <BLEND> <SRC> "BL_ONE" </SRC> <DST> "BL_ONE" </DST> </BLEND> <CULL> "CULL_NONE" </CULL> <MIP> "MIP_NONE" </MIP> </PASS> </SHADER>
<SHADER> <NAME> "mscale" </NAME> <PASS> <COLOR> <OP> "PO_SELECTARG2" </OP> <ARG2> "PA_DIFFUSE" </ARG2> </COLOR>
  <MATRIXSCALE> <WAVE> <TYPE> "WF_CONSTANT" </TYPE> <BASE> 0.5 </BASE> </WAVE> </MATRIXSCALE> <CULL> "CULL_NONE" </CULL> </PASS> </SHADER>
<SHADER> <NAME> "pushed" </NAME> <PASS> <COLOR> <OP> "PO_SELECTARG2" </OP> <ARG2> "PA_DIFFUSE" </ARG2> </COLOR>
  <SCALE> <WAVE> <TYPE> "WF_CONSTANT" </TYPE> <BASE> 40.0 </BASE> </WAVE> </SCALE> <CULL> "CULL_NONE" </CULL> </PASS> </SHADER>
<SHADER> <NAME> "alpha_wave" </NAME> <PASS>
  <COLOR> <OP> "PO_SELECTARG1" </OP> <ARG1> "PA_TFACTOR" </ARG1> </COLOR>
  <ALPHA> <OP> "PO_SELECTARG1" </OP> <ARG1> "PA_TFACTOR" </ARG1> </ALPHA>
  <TFACTORCOLOR> <RGB> 1.0 1.0 1.0 </RGB> </TFACTORCOLOR>
  <TFACTORALPHA> <WAVE> <TYPE> "WF_SQUARE" </TYPE> <BASE> 0.25 </BASE> <AMPLITUDE> 0.25 </AMPLITUDE> <FREQUENCY> 1.0 </FREQUENCY> </WAVE> </TFACTORALPHA>
  <BLEND> <SRC> "BL_SRCALPHA" </SRC> <DST> "BL_INVSRCALPHA" </DST> </BLEND> <CULL> "CULL_NONE" </CULL> </PASS> </SHADER>
<SHADER> <NAME> "highlight" </NAME> <PASS> <COLOR> <OP> "PO_SELECTARG1" </OP> <ARG1> "PA_DIFFUSE" </ARG1> </COLOR>
  <SPECULARHIGHLIGHT> </SPECULARHIGHLIGHT> <CULL> "CULL_NONE" </CULL> </PASS> </SHADER>
)";
    WriteFile("data/shaders/sheet.txt", text.data(), text.size());
}

// Writes each picture the shaders and the image manager load by name. The expected colours are
// computed from the same formulas or constants, so a change to a texture here needs the matching
// change there.
void RenderPicturesTest::WriteTextures()
{
    std::vector<uint32_t> checker(64 * 64);
    for (uint32_t y = 0; y < 64; y++)
        for (uint32_t x = 0; x < 64; x++)
            checker[y * 64 + x] = CheckerTexel(x, y);
    WriteTga("data/textures/checker.tga", 64, 64, checker);
    // A sphere map whose middle differs from its rim: a normal facing the camera reads the middle.
    std::vector<uint32_t> sphere(16 * 16, 0xFF0000FF);
    for (uint32_t y = 4; y < 12; y++)
        for (uint32_t x = 4; x < 12; x++)
            sphere[y * 16 + x] = 0xFF00C000;
    WriteTga("data/textures/spheremap.tga", 16, 16, sphere);
    // One constant grey is a height map without slopes, so the normal map made from it is flat and
    // the BUMP and DOT3 cells have a single expected colour.
    WriteTga("data/textures/bump_flat.tga", 16, 16, std::vector<uint32_t>(256, 0xFF808080));
    // The order must match kFaceColours. The CUBE cell expects entry 5, which is the face "z-".
    const char* faces[6] = {"x+", "x-", "y+", "y-", "z+", "z-"};
    for (int f = 0; f < 6; f++) {
        std::string name = std::string("data/textures/cmap") + faces[f] + "_sky.tga";
        WriteTga(name.c_str(), 16, 16, std::vector<uint32_t>(256, kFaceColours[f]));
    }
    // An opaque 320 x 200 picture for the image manager, and a 640 x 480 one.
    std::vector<uint32_t> picture(320 * 200);
    // This is PictureTexel written out for 320 x 200. The blend test compares against
    // PictureTexel, so the two have to stay equal.
    for (uint32_t y = 0; y < 200; y++)
        for (uint32_t x = 0; x < 320; x++)
            picture[y * 320 + x] = 0xFF000000u | (x * 255 / 319) << 16 | (y * 255 / 199) << 8 | 0x80;
    WriteTga("data/textures/picture.tga", 320, 200, picture);
    WriteTga("data/textures/wide.tga", 640, 480, std::vector<uint32_t>(640 * 480, 0xFF808080));
}

TEST_F(RenderPicturesTest, ShaderPassSheet)
{
    // Fixes the phase of the time-driven shaders. At 0.25 s a sawtooth of frequency 1 stands at
    // 0.25, and 0.25 x 255 gives the 0x3F that the WAVE cell expects.
    SetEngineTime(0.25f);
    const SheetCell* cells = kSheetCells;
    const int n = kSheetCellCount;
    BeginFrame();
    // Held by pointer because each item points into its own Quad. A vector of Quad values would
    // move them as it grows and leave those pointers dangling.
    std::vector<Quad*> quads;
    for (int c = 0; c < n; c++) {
        int id = ShaderManager::AcquireShader(cells[c].shader);
        ASSERT_NE(id, -1) << cells[c].shader;
        // Must agree with the layout in CountBadSheetCell. Cell 7, for example, is column 1 of row
        // 1 and starts at (116, 116).
        float x = static_cast<float>(16 + (c % 6) * 100), y = static_cast<float>(16 + (c / 6) * 100);
        quads.push_back(new Quad(x, y, 64, 64, cells[c].diffuse, id));
        RenderQueue::Add(&quads.back()->item);
    }
    // The next three quads take the third row, at y = 216, just below the two rows that twelve
    // cells fill. A thirteenth cell in kSheetCells would land on this one.
    int wire = ShaderManager::AcquireShader("WIRE");
    Quad wireQuad(16, 216, 64, 64, 0xFFFFFFFF, wire);
    RenderQueue::Add(&wireQuad.item);
    int culled = ShaderManager::AcquireShader("CULLED");
    Quad culledQuad(116, 216, 64, 64, 0xFFFFFFFF, culled);
    RenderQueue::Add(&culledQuad.item);
    // A faded shader: its alpha reaches the device and blends the quad half over the background.
    int fade = ShaderManager::AcquireShader("FADE");
    ASSERT_EQ(ShaderManager::SetFadeFactor(fade, 0x80FF0000), 0);
    Quad fadeQuad(216, 216, 64, 64, 0xFFFFFFFF, fade);
    RenderQueue::Add(&fadeQuad.item);
    RenderQueue::Flush();
    std::vector<uint32_t> p = EndFrame("shader_sheet");
    ASSERT_FALSE(p.empty());
    for (int c = 0; c < n; c++) {
        uint32_t firstGot = 0, firstWant = 0;
        int bad = CountBadSheetCell([&](int x, int y) { return At(p, x, y); }, c, &firstGot, &firstWant);
        EXPECT_EQ(bad, 0) << cells[c].shader << ": got " << Hex(firstGot) << " want " << Hex(firstWant);
    }
    // Wireframe: the edges are drawn, the inside keeps the background.
    EXPECT_TRUE(Near(At(p, 16 + 32, 216 + 32), kBackground, 1)) << Hex(At(p, 48, 248));
    // The quad's left edge lies at 15.5, halfway between two columns, so the line may be drawn in
    // either column 15 or 16.
    EXPECT_TRUE(Near(At(p, 15, 248), 0xFFFFFFFF, 1) || Near(At(p, 16, 248), 0xFFFFFFFF, 1)) << Hex(At(p, 16, 248));
    // The quad's triangles run clockwise on screen: CULL_CW removes them.
    EXPECT_TRUE(Near(At(p, 116 + 32, 216 + 32), kBackground, 1)) << Hex(At(p, 148, 248));
    // Alpha 0x80 weighs the factor's colour by 128 and the background by 127. Red is (255 x 128 +
    // 32 x 127) / 255 = 143; green and blue are only what is left of the background, 31 and 47.
    uint32_t faded = 0xFF000000u | ((0xFF * 128 + 0x20 * 127) / 255) << 16 | (0x40 * 127 / 255) << 8 | (0x60 * 127 / 255);
    EXPECT_TRUE(Near(At(p, 248, 248), faded, 3)) << Hex(At(p, 248, 248));
    // The quads can go only after Flush, since the queued items point into them.
    for (Quad* q : quads)
        delete q;
}

// Four vertices of a w x h quad whose top-left corner is at (x, y) in its own space.
void QuadVertices(Vertex* v, float x, float y, float w, float h, uint32_t colour, float nx)
{
    // A non-zero nx turns the normal along x instead of towards the camera, which lets a shader
    // that moves vertices along their normals shift the quad sideways.
    v[0] = {x - 0.5f, y - 0.5f, 0.5f, nx, 0, nx ? 0.0f : -1.0f, colour, 0, 0};
    v[1] = {x + w - 0.5f, y - 0.5f, 0.5f, nx, 0, nx ? 0.0f : -1.0f, colour, 1, 0};
    v[2] = {x - 0.5f, y + h - 0.5f, 0.5f, nx, 0, nx ? 0.0f : -1.0f, colour, 0, 1};
    v[3] = {x + w - 0.5f, y + h - 0.5f, 0.5f, nx, 0, nx ? 0.0f : -1.0f, colour, 1, 1};
}

TEST_F(RenderPicturesTest, DrawPathsAndPassFlags)
{
    SetEngineTime(0.25f);
    // Static buffers holding two quads; the items draw the second from its base vertex and first index.
    Vertex vertices[8];
    // The vertex buffer will hold three quads: a red decoy in vertices 0 to 3, the green one in 4
    // to 7 and the pushed one in 8 to 11. Red showing up on screen would mean the base vertex was
    // ignored.
    QuadVertices(vertices, 300, 300, 32, 32, 0xFFFF0000, 0);
    QuadVertices(vertices + 4, 0, 0, 64, 64, 0xFF00FF00, 0);
    Vertex pushedVertices[4];
    QuadVertices(pushedVertices, 480, 320, 32, 32, 0xFF00FF00, 1.0f);
    const uint16_t indices[12] = {0, 1, 2, 2, 1, 3, 0, 1, 2, 2, 1, 3};
    int vb = ResourceManager::CreateVertexBuffer(sizeof vertices + sizeof pushedVertices, 0, kVertexFormat, D3DPOOL_MANAGED);
    int ib = ResourceManager::CreateIndexBuffer(sizeof indices, 0, D3DFMT_INDEX16, D3DPOOL_MANAGED);
    ASSERT_NE(vb, -1);
    ASSERT_NE(ib, -1);
    BYTE* data = nullptr;
    // Offset 0 and size 0 lock the whole buffer. It has to be unlocked before anything is drawn
    // from it.
    ASSERT_EQ(ResourceManager::GetVertexBuffer(vb)->Lock(0, 0, &data, 0), D3D_OK);
    std::memcpy(data, vertices, sizeof vertices);
    std::memcpy(data + sizeof vertices, pushedVertices, sizeof pushedVertices);
    ResourceManager::GetVertexBuffer(vb)->Unlock();
    ASSERT_EQ(ResourceManager::GetIndexBuffer(ib)->Lock(0, 0, &data, 0), D3D_OK);
    std::memcpy(data, indices, sizeof indices);
    ResourceManager::GetIndexBuffer(ib)->Unlock();
    // Fills in both sources, the buffer ids and the memory pointers, so the shader decides which
    // path draws the item. The memory pointer must name the same quad that firstVertex selects in
    // the buffer. The casts are there because the item's pointers are not const.
    auto fromBuffers = [&](RenderItem& item, int firstVertex, const Vertex* memory, int shader, float tx, float ty) {
        item.vertexBuffer = vb;
        item.indexBuffer = ib;
        item.vertices = const_cast<Vertex*>(memory);
        item.indices = const_cast<uint16_t*>(indices);
        item.firstVertex = firstVertex;
        item.vertexCount = 4;
        item.firstIndex = 6;
        item.triangleCount = 2;
        item.world = Matrix4::Identity();
        item.world._41 = tx;
        item.world._42 = ty;
        item.shader = shader;
    };
    int plain = ShaderManager::AcquireShader("DIFFUSE_ONLY");
    int mscale = ShaderManager::AcquireShader("MSCALE");
    int pushed = ShaderManager::AcquireShader("PUSHED");
    RenderItem direct, directScaled, pushedItem;
    fromBuffers(direct, 4, vertices + 4, plain, 40, 320);
    // Scaled in the item's own space: 0.5 p + t.
    fromBuffers(directScaled, 4, vertices + 4, mscale, 200, 320);
    // Pushed 40 units along its normals, through the dynamic buffers and without the world matrix.
    fromBuffers(pushedItem, 8, pushedVertices, pushed, 1000, 1000);
    // From memory the vertices are in world space first: 0.5 (p + t).
    Quad cpuScaled(0, 0, 64, 64, 0xFF00FF00, mscale);
    cpuScaled.item.world._41 = 400;
    cpuScaled.item.world._42 = 320;

    BeginFrame();
    // Taken before the items are flushed, so that the difference below counts this batch alone:
    // four items of two triangles make 8.
    uint32_t polygons = ShaderManager::GetPolygonCount();
    for (RenderItem* item : {&direct, &directScaled, &pushedItem, &cpuScaled.item})
        RenderQueue::Add(item);
    RenderQueue::Flush();
    EXPECT_EQ(ShaderManager::GetPolygonCount() - polygons, 8u);
    std::vector<uint32_t> p = EndFrame("draw_paths");
    ASSERT_FALSE(p.empty());
    const uint32_t green = 0xFF00FF00;
    // Most probes sit in the middle of a 32 pixel square. Direct scaling gives 0.5 x 64 + 200, so
    // x runs from 200 to 232 and is read at 216. The pushed quad moves from 480 to 520 and is read
    // at 536, while 496 must be empty; had its world offset of 1000 been used, it would be off the
    // screen.
    struct Probe {
        int x, y;
        uint32_t want;
        const char* what;
    } probes[] = {
        {72, 352, green, "direct"},
        {316, 316, kBackground, "the first quad of the buffers"},
        {216, 336, green, "direct, scaled in its own space"},
        {132, 176, kBackground, "direct, not scaled about the origin"},
        {216, 176, green, "from memory, scaled about the origin"},
        {536, 336, green, "pushed along its normals"},
        {496, 336, kBackground, "pushed, left of the pushed quad"},
    };
    for (const Probe& probe : probes)
        EXPECT_TRUE(Near(At(p, probe.x, probe.y), probe.want, 1)) << probe.what << ": " << Hex(At(p, probe.x, probe.y));

    // Pass flags and the queue's switches.
    int alphaWave = ShaderManager::AcquireShader("ALPHA_WAVE");
    int highlight = ShaderManager::AcquireShader("HIGHLIGHT");
    Quad waved(16, 16, 64, 64, 0xFFFFFFFF, alphaWave);
    Quad squared(116, 16, 64, 64, 0xFF808080, highlight);
    BeginFrame();
    RenderQueue::Add(&waved.item);
    RenderQueue::Add(&squared.item);
    RenderQueue::Flush();
    // The first two quads were flushed above, before the switch is set, because a switch acts on
    // what is drawn while it is on. It is turned off again after its own flush, as the state is
    // shared with the quads and tests that follow.
    Quad added(216, 16, 64, 64, 0xFF404040, plain);
    ShaderManager::SetBlendOverride(true);
    RenderQueue::Add(&added.item);
    RenderQueue::Flush();
    ShaderManager::SetBlendOverride(false);
    Quad wired(316, 16, 64, 64, 0xFFFFFFFF, plain);
    RenderQueue::SetWireframe(true);
    RenderQueue::Add(&wired.item);
    RenderQueue::Flush();
    RenderQueue::SetWireframe(false);
    p = EndFrame("pass_flags");
    ASSERT_FALSE(p.empty());
    // Square wave at phase 0.25: 0.5, alpha 127.
    uint32_t halfWhite = 0xFF000000u | ((0xFF * 127 + 0x20 * 128) / 255) << 16 | ((0xFF * 127 + 0x40 * 128) / 255) << 8
        | ((0xFF * 127 + 0x60 * 128) / 255);
    // The highlight quad's 0x80 squared is 128 x 128 / 255 = 64, or 0x40. The override adds
    // 0x404040 to the background 0x204060, giving 0x6080A0.
    struct Probe flags[] = {
        {48, 48, halfWhite, "alpha wave"},
        {148, 48, 0xFF404040, "specular highlight squares the colour"},
        {248, 48, 0xFF6080A0, "blend override adds"},
        {348, 48, kBackground, "wireframe flag: inside"},
    };
    for (const Probe& probe : flags)
        EXPECT_TRUE(Near(At(p, probe.x, probe.y), probe.want, 2)) << probe.what << ": " << Hex(At(p, probe.x, probe.y));
    // As on the shader sheet, the edge lies between two columns, here 315 and 316.
    EXPECT_TRUE(Near(At(p, 315, 48), 0xFFFFFFFF, 1) || Near(At(p, 316, 48), 0xFFFFFFFF, 1)) << "wireframe flag: edge";
    ResourceManager::ReleaseVertexBuffer(vb);
    ResourceManager::ReleaseIndexBuffer(ib);
}

TEST_F(RenderPicturesTest, OverlayLineInTheDebugFont)
{
    Image font;
    ASSERT_EQ(font.Load("data/textures/debug_00.tga", false), 0);
    const char* line = "Time: 12.50 61 fps / Polis 2048";
    BeginFrame(0xFF000000);
    // The same text twice, 24 pixels apart and differing only in case, so each glyph of the first
    // line can be compared with the pixel 24 rows below it.
    DebugText::Print(0, 16, "%s", line);
    DebugText::Print(0, 40, "%s", "TIME: 12.50 61 FPS / POLIS 2048");
    std::vector<uint32_t> p = EndFrame("overlay");
    ASSERT_FALSE(p.empty());
    // Every glyph box shows its texels of the font picture exactly (added onto black).
    int pen = 0, checked = 0, bad = 0;
    for (const char* c = line; *c; c++) {
        // Repeats the folding to upper case that the second comparison expects of Print; 't' (116)
        // becomes 'T' (84).
        unsigned char ch = static_cast<unsigned char>(*c >= 'a' && *c <= 'z' ? *c - 32 : *c);
        int index = DebugText::GlyphIndex(ch);
        ASSERT_GE(index, 0);
        const DebugGlyph& g = DebugFont::Glyphs()[index];
        for (int y = 0; y < g.height; y++)
            for (int x = 0; x < g.width; x++) {
                uint32_t texel = 0;
                font.GetDesc().format.UnpackRow(&texel,
                    font.PixelAddress(static_cast<uint32_t>(g.cellX + g.originX + g.bearingX + x),
                        static_cast<uint32_t>(g.cellY + g.originY + g.bearingY + y)), 1);
                // On the screen a glyph box starts at the pen plus its bearing. In the font
                // picture it starts at cell plus origin plus bearing, so the origin counts only
                // when reading the texel.
                int sx = pen + g.bearingX + x, sy = 16 + g.bearingY + y;
                if (!Near(At(p, sx, sy), texel, 3))
                    bad++;
                // Both lines take the same path through Print, so no tolerance is allowed between
                // them.
                if (!Near(At(p, sx, sy + 24), At(p, sx, sy), 0))
                    bad++; // lower case draws the upper-case glyphs
                checked++;
            }
        pen += g.advance;
    }
    // Without this the test would also pass if every glyph box were empty, since bad would then
    // stay 0.
    EXPECT_GT(checked, 500);
    EXPECT_EQ(bad, 0);
    // Nothing right of the text.
    EXPECT_TRUE(Near(At(p, pen + 20, 10), 0xFF000000, 0));

    // Tabs and codes above 122 are skipped without moving the pen; at most 256 glyphs a call.
    BeginFrame(0xFF000000);
    DebugText::Print(0, 16, "A\tB{C");
    DebugText::Print(0, 40, "ABC");
    // Read after the two short texts so that only the long one is counted. Of its 300 letters 256
    // are drawn, at two triangles each, which makes 512.
    uint32_t before = ShaderManager::GetPolygonCount();
    DebugText::Print(0, 300, "%s", std::string(300, 'I').c_str());
    EXPECT_EQ(ShaderManager::GetPolygonCount() - before, 512u);
    p = EndFrame("overlay_skips");
    // Compares the band starting at row 4 with the one 24 rows lower. If a skipped character moved
    // the pen, B or C would sit further right in the upper band.
    for (int y = 0; y < 16; y++)
        for (int x = 0; x < 40; x++)
            ASSERT_EQ(At(p, x, 4 + y), At(p, x, 28 + y)) << x << "," << y;

    // A text with nothing to draw still flushes what was queued before it.
    BeginFrame();
    Quad queued(400, 300, 32, 32, 0xFF123456, ShaderManager::AcquireShader("DIFFUSE_ONLY"));
    // The test does not flush the queue itself, so the quad can reach the frame only through the
    // Print call that follows.
    RenderQueue::Add(&queued.item);
    DebugText::Print(0, 16, "\t");
    p = EndFrame("overlay_flush");
    ASSERT_FALSE(p.empty());
    EXPECT_TRUE(Near(At(p, 416, 316), 0xFF123456, 1)) << Hex(At(p, 416, 316));
}

// Computes the blend the device should produce, channel by channel, with factors from 0 to 255
// where 255 means one. With source 100, background 96 and both factors inverted, it is (100 x 159
// + 96 x 155) / 255 = 120. Sums above 255 are cut off, as in additive blending, and the result's
// alpha is fixed at 255.
uint32_t Combine(uint32_t src, uint32_t srcFactorOf, uint32_t dst, int (*sf)(int s, int d), int (*df)(int s, int d))
{
    (void)srcFactorOf;
    uint32_t r = 0xFF000000;
    for (int sh = 0; sh < 24; sh += 8) {
        int s = Channel(src, sh), d = Channel(dst, sh);
        r |= static_cast<uint32_t>(std::min(255, (s * sf(s, d) + d * df(s, d)) / 255)) << sh;
    }
    return r;
}

TEST_F(RenderPicturesTest, ImageManagerBlendTypes)
{
    // picture.tga has an alpha channel (A8R8G8B8 tiles, exact texels); opaque.tga has none
    // (R5G6B5 tiles made by dithering, so within a few 5- and 6-bit steps).
    std::vector<uint8_t> tga = {0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 64, 1, 200, 0, 24, 0x20};
    for (int y = 0; y < 200; y++)
        for (int x = 0; x < 320; x++) {
            uint32_t v = PictureTexel(x, y);
            // Three bytes a pixel, in the order blue, green, red. Alpha is left out, and that is
            // what makes this picture load as opaque.
            tga.push_back(static_cast<uint8_t>(v));
            tga.push_back(static_cast<uint8_t>(v >> 8));
            tga.push_back(static_cast<uint8_t>(v >> 16));
        }
    WriteFile("data/textures/opaque.tga", tga.data(), tga.size());
    int id = ImageManager::Load("data/textures/Picture.tga");
    ASSERT_NE(id, -1);
    // The folder, the case and the extension all differ, yet the first picture's id must come
    // back: a loaded picture is known by its base name alone.
    EXPECT_EQ(ImageManager::Load("elsewhere/PICTURE.jpg"), id);
    int opaque = ImageManager::Load("data/textures/opaque");
    ASSERT_NE(opaque, -1);
    EXPECT_TRUE(ImageManager::GetPicture(id)->hasAlpha);
    EXPECT_FALSE(ImageManager::GetPicture(opaque)->hasAlpha);
    int wide = ImageManager::Load("data/textures/wide.tga");
    ASSERT_NE(wide, -1);
    const ManagedPicture* w = ImageManager::GetPicture(wide);
    EXPECT_EQ(w->tilesAcross, 3u);
    EXPECT_EQ(w->tilesDown, 2u);
    for (const BlendCase& c : kBlendCases) {
        int picture = std::strcmp(c.picture, "picture") == 0 ? id : opaque;
        // Each case gets a fresh frame, because the expected colour depends on the background
        // being exactly kBackground beneath the picture.
        BeginFrame();
        ImageManager::Draw(picture, 100, 60, c.type, kBlendColour, 1.0f);
        std::vector<uint32_t> p = EndFrame(("image_blend_" + std::to_string(c.type)).c_str());
        ASSERT_FALSE(p.empty());
        int bad = 0;
        uint32_t firstGot = 0, firstWant = 0;
        for (int y = 1; y < 199; y += 7)
            for (int x = 1; x < 319; x += 7) {
                uint32_t want = Combine(BlendSource(c, x, y), 0, kBackground, c.source, c.destination);
                uint32_t got = At(p, 100 + x, 60 + y);
                // The count goes up only on a miss, and the colours are stored only while it was
                // still 0, so the message shows the first miss.
                if (!Near(got, want, c.tolerance) && bad++ == 0) {
                    firstGot = got;
                    firstWant = want;
                }
            }
        EXPECT_EQ(bad, 0) << "type " << c.type << ": got " << Hex(firstGot) << " want " << Hex(firstWant);
        // Saved here because the next case replaces the frame that TearDown would keep.
        if (bad)
            SavePng(("image_blend_" + std::to_string(c.type) + ".png").c_str(), p, 640, 480);
        // The picture covers x from 100 to 419 and y from 60 to 259, so these two points lie just
        // outside its opposite corners.
        EXPECT_TRUE(Near(At(p, 99, 59), kBackground, 0)) << c.type;
        EXPECT_TRUE(Near(At(p, 420, 260), kBackground, 0)) << c.type;
    }
    // An opaque picture blends by its colour's alpha once that is below 255.
    BeginFrame();
    ImageManager::Draw(opaque, 100, 60, IMAGE_BLEND_NORMAL, 0x80FFFFFF, 1.0f);
    std::vector<uint32_t> translucent = EndFrame("image_blend_faded");
    ASSERT_FALSE(translucent.empty());
    for (int y = 5; y < 199; y += 31)
        for (int x = 5; x < 319; x += 31) {
            // Alpha 0x80 weighs the picture by 128 and the background by 127. In blue that is (128
            // x 128 + 96 x 127) / 255 = 112.
            uint32_t src = PictureTexel(x, y), want = 0xFF000000;
            for (int sh = 0; sh < 24; sh += 8)
                want |= static_cast<uint32_t>((Channel(src, sh) * 128 + Channel(kBackground, sh) * 127) / 255) << sh;
            EXPECT_TRUE(Near(At(translucent, 100 + x, 60 + y), want, 8)) << Hex(At(translucent, 100 + x, 60 + y)) << " " << Hex(want);
        }
    // Half scale about the centre: 160 x 100 starting at (180, 110).
    BeginFrame();
    ImageManager::Draw(id, 100, 60, IMAGE_BLEND_NORMAL, 0xFFFFFFFF, 0.5f);
    std::vector<uint32_t> p = EndFrame("image_half");
    // Two pixels inside the corner at (180, 110) is four texels into the picture at half scale.
    // The two checks after it lie just outside the reduced picture, which ends at x = 340.
    EXPECT_TRUE(Near(At(p, 100 + 80 + 2, 60 + 50 + 2), PictureTexel(4, 4), 16)) << Hex(At(p, 182, 112));
    EXPECT_TRUE(Near(At(p, 100 + 78, 60 + 48), kBackground, 0));
    EXPECT_TRUE(Near(At(p, 100 + 80 + 162, 60 + 50 + 50), kBackground, 0));
}

TEST_F(RenderPicturesTest, ZoomBlurSmearsOutwards)
{
    // The source: a white square in the middle half of a black 128 x 128 render texture.
    int source = ResourceManager::CreateRenderTexture(128, 128, D3DFMT_X8R8G8B8, 1);
    ASSERT_NE(source, -1);
    int buffers[2] = {ResourceManager::GetSharedRenderTexture(0), ResourceManager::GetSharedRenderTexture(1)};
    BeginFrame(0xFF000000);
    ASSERT_EQ(ResourceManager::PushRenderTarget(source, -1), 0);
    IDirect3DDevice8* device = Display::GetDevice();
    device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1.0f, 0);
    // The square covers 0.25 to 0.75 of the texture each way. The enlarged copy reads 0.1 + 0.8 x
    // uv, so 0.2 moves into the square while 0.05 reads 0.14 and stays outside.
    D3DRECT square = {32, 32, 96, 96};
    device->Clear(1, &square, D3DCLEAR_TARGET, 0xFFFFFFFF, 1.0f, 0);
    // The screen has to be the target again before the blur, since the probes below read its
    // result from the back buffer.
    ResourceManager::PopRenderTarget();
    EXPECT_EQ(ZoomBlur(source, buffers, 0.1f, true, 1, 0xFF808080), buffers[1]);
    std::vector<uint32_t> p = EndFrame("zoom_blur");
    ASSERT_FALSE(p.empty());
    // uv 0.2: black here, white in the enlarged copy (0.1 + 0.2 x 0.8 = 0.26): half grey.
    EXPECT_TRUE(Near(At(p, 128, 96), 0xFF808080, 6)) << Hex(At(p, 128, 96));
    // uv 0.5: white twice, saturated.
    EXPECT_TRUE(Near(At(p, 320, 240), 0xFFFFFFFF, 2)) << Hex(At(p, 320, 240));
    // uv 0.05: black in both.
    EXPECT_TRUE(Near(At(p, 32, 24), 0xFF000000, 2)) << Hex(At(p, 32, 24));

    // Zero passes copy the source into the first buffer; an odd count ends in the second.
    BeginFrame(0xFF000000);
    EXPECT_EQ(ZoomBlur(source, buffers, 0.1f, true, 0, 0xFF808080), buffers[0]);
    p = EndFrame("zoom_copy");
    EXPECT_TRUE(Near(At(p, 128, 96), 0xFF000000, 2));
    EXPECT_TRUE(Near(At(p, 320, 240), 0xFFFFFFFF, 2));
    // This frame stays open through the failing call below. Neither of the next two calls asks for
    // drawing on the screen, so it must still be black at the end.
    BeginFrame(0xFF000000);
    // Zero passes end in the first buffer and each pass switches to the other, so 12 passes end in
    // the first and 5 in the second.
    EXPECT_EQ(ZoomBlur(source, buffers, 0.01f, false, 12, 0xFF808080), buffers[0]);
    EXPECT_EQ(ZoomBlur(source, buffers, 0.01f, false, 5, 0xFF808080), buffers[1]);
    // A buffer that cannot be a target: -1, the stack is back to the screen and nothing was drawn on it.
    int missing[2] = {-1, -1};
    EXPECT_EQ(ZoomBlur(source, missing, 0.1f, true, 3, 0xFF808080), -1);
    // A depth of 1 means the screen alone is left on the stack, so the failing call took back any
    // target it had pushed.
    EXPECT_EQ(ResourceManager::GetRenderTargetDepth(), 1);
    p = EndFrame("zoom_fail");
    EXPECT_TRUE(Near(At(p, 320, 240), 0xFF000000, 0));
    // Only the source was created by this test; the two buffers are the resource manager's shared
    // ones and stay with it.
    ResourceManager::ReleaseTexture(source);
}

} // namespace
