#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/base/engine_time.h"
#include "engine/display/display.h"
#include "engine/files/virtual_file_system.h"
#include "engine/image/image.h"
#include "engine/render/render_item.h"
#include "engine/render/resource_manager.h"
#include "engine/render/shader_manager.h"
#include "engine/render/tag_document.h"
#include "scene/scene.h"
#include "platform/win32/windows.h"
#include "tests/engine/files/zip_writer.h"
#include "tests/engine/render/test_device.h"

namespace {

class ResourceManagerTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        const char* dir = std::getenv("TEST_TMPDIR");
        ASSERT_NE(dir, nullptr);
        ASSERT_EQ(chdir(dir), 0);
        VirtualFileSystem::Init(".");
        ASSERT_TRUE(OpenTestDevice());
    }
    static void TearDownTestSuite() { CloseTestDevice(); }
    void SetUp() override
    {
        ASSERT_EQ(ResourceManager::Init(), 0);
        ASSERT_EQ(ShaderManager::Init(), 0);
    }
    void TearDown() override
    {
        ShaderManager::Shutdown();
        ResourceManager::Shutdown();
    }
};

TEST_F(ResourceManagerTest, DynamicLockOffsets)
{
    int vb = ResourceManager::GetDynamicVertexBuffer(), ib = ResourceManager::GetDynamicIndexBuffer();
    ASSERT_NE(vb, -1);
    ASSERT_NE(ib, -1);
    void* p = nullptr;
    // Before the first frame the indices may append: put some in first.
    ResourceManager::NewFrame();
    EXPECT_EQ(ResourceManager::LockDynamicIndices(ib, 600, &p), 0);
    ResourceManager::UnlockIndexBuffer(ib);
    ResourceManager::NewFrame();
    EXPECT_EQ(ResourceManager::LockDynamicVertices(vb, 3600, &p), 0); // discards
    ASSERT_NE(p, nullptr);
    ResourceManager::UnlockVertexBuffer(vb);
    EXPECT_EQ(ResourceManager::LockDynamicIndices(ib, 60, &p), 600); // appends behind its own data
    ResourceManager::UnlockIndexBuffer(ib);
    EXPECT_EQ(ResourceManager::LockDynamicVertices(vb, 360, &p), 3600);
    ResourceManager::UnlockVertexBuffer(vb);
    // Does not fit behind the write offset: starts again at 0 in the same frame.
    EXPECT_EQ(ResourceManager::LockDynamicVertices(vb, ResourceManager::kDynamicVertexBytes - 100, &p), 0);
    ResourceManager::UnlockVertexBuffer(vb);
    EXPECT_EQ(ResourceManager::LockDynamicVertices(vb, 0, &p), ResourceManager::kDynamicVertexBytes - 100);
    ResourceManager::UnlockVertexBuffer(vb);
    // Exactly the buffer fits; 4 bytes more is refused with a message, shown once.
    ResourceManager::NewFrame();
    EXPECT_EQ(ResourceManager::LockDynamicVertices(vb, 2340000, &p), 0);
    ResourceManager::UnlockVertexBuffer(vb);
    testing::internal::CaptureStderr();
    EXPECT_EQ(ResourceManager::LockDynamicVertices(vb, 2340004, &p), -1);
    EXPECT_EQ(ResourceManager::LockDynamicVertices(vb, 2340004, &p), -1);
    EXPECT_EQ(ResourceManager::LockDynamicIndices(ib, 130002, &p), -1);
    std::string err = testing::internal::GetCapturedStderr();
    std::string message = "en VB dinamico no caben 2340004 bytes";
    size_t first = err.find(message);
    EXPECT_NE(first, std::string::npos) << err;
    EXPECT_EQ(err.find(message, first + 1), std::string::npos) << err;
    EXPECT_EQ(ResourceManager::LockDynamicVertices(77, 4, &p), -1);
    EXPECT_EQ(ResourceManager::UnlockVertexBuffer(77), -1);
    EXPECT_EQ(ResourceManager::GetMaxBatchVertices(), 65000);
}

TEST_F(ResourceManagerTest, TexturesAndTheirSizes)
{
    Image odd;
    ASSERT_EQ(odd.Create(300, 256, PixelFormatTable::X8R8G8B8), 0);
    testing::internal::CaptureStderr();
    EXPECT_EQ(ResourceManager::CreateTexture(odd, D3DFMT_R5G6B5, false), -1);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("Texturas potencia de 2 por favor!"), std::string::npos) << err;

    Image big;
    ASSERT_EQ(big.Create(512, 512, PixelFormatTable::X8R8G8B8), 0);
    std::memset(big.Pixels(), 0x40, 512 * 512 * 4);
    ResourceManager::SetMaxTextureSize(256, 256);
    int id = ResourceManager::CreateTexture(big, D3DFMT_X8R8G8B8, false);
    ASSERT_NE(id, -1);
    D3DSURFACE_DESC desc;
    ASSERT_EQ(ResourceManager::GetTexture(id)->GetLevelDesc(0, &desc), D3D_OK);
    EXPECT_EQ(desc.Width, 256u);
    EXPECT_EQ(ResourceManager::GetTexture(id)->GetLevelCount(), 9u);
    EXPECT_EQ(ResourceManager::ReleaseTexture(id), 0);
    EXPECT_EQ(ResourceManager::GetTexture(id), nullptr);
    EXPECT_EQ(ResourceManager::ReleaseTexture(id), 0);

    int rt = ResourceManager::GetSharedRenderTexture(0);
    EXPECT_NE(rt, -1);
    EXPECT_EQ(ResourceManager::GetSharedRenderTexture(0), rt);
    EXPECT_EQ(ResourceManager::GetSharedRenderTexture(2), -1);
    EXPECT_NE(ResourceManager::GetSharedDepthSurface(0), -1);
    EXPECT_EQ(ResourceManager::GetSharedDepthSurface(1), -1);
    EXPECT_NE(ResourceManager::GetSurface(ResourceManager::GetSharedDepthSurface(0)), nullptr);
}

TEST_F(ResourceManagerTest, NormalMapOfAFlatPicture)
{
    Image flat;
    ASSERT_EQ(flat.Create(8, 8, PixelFormatTable::X8R8G8B8), 0);
    std::memset(flat.Pixels(), 0x50, 8 * 8 * 4);
    int id = ResourceManager::CreateNormalMap(flat, D3DFMT_A8R8G8B8);
    ASSERT_NE(id, -1);
    IDirect3DTexture8* t = ResourceManager::GetTexture(id);
    D3DLOCKED_RECT locked;
    ASSERT_EQ(t->LockRect(0, &locked, nullptr, 0), D3D_OK);
    uint32_t texel;
    std::memcpy(&texel, locked.pBits, 4);
    t->UnlockRect(0);
    EXPECT_EQ(texel, 0xFF8080FFu); // (128, 128, 128 + 127 * 16 / 16)
    ResourceManager::ReleaseTexture(id);
}

TEST_F(ResourceManagerTest, RenderTargetStack)
{
    IDirect3DSurface8* bottom = nullptr;
    ResourceManager::GetRenderTarget(nullptr, &bottom, nullptr, nullptr, nullptr);
    EXPECT_NE(bottom, nullptr);
    EXPECT_EQ(ResourceManager::PopRenderTarget(), 0);
    EXPECT_EQ(ResourceManager::PopAllRenderTargets(), 0);
    EXPECT_EQ(ResourceManager::GetRenderTargetDepth(), 1);
    EXPECT_EQ(ResourceManager::PushRenderTarget(-1, -1), -1);
    EXPECT_EQ(ResourceManager::GetRenderTargetDepth(), 2);
    ResourceManager::PopRenderTarget();
    int rt = ResourceManager::GetSharedRenderTexture(1);
    ASSERT_EQ(ResourceManager::PushRenderTarget(rt, ResourceManager::GetSharedDepthSurface(0)), 0);
    EXPECT_EQ(Viewport::GetWidth(), 128.0f);
    int textureId = -2;
    ResourceManager::GetRenderTarget(nullptr, nullptr, nullptr, nullptr, &textureId);
    EXPECT_EQ(textureId, rt);
    ResourceManager::PopAllRenderTargets();
    EXPECT_EQ(Viewport::GetWidth(), 640.0f);
    EXPECT_EQ(ResourceManager::GetRenderTargetDepth(), 1);
}

TEST_F(ResourceManagerTest, LongRunsSplitBelow65000)
{
    TagDocument doc;
    ASSERT_EQ(doc.Parse("<SHADER> <NAME> \"wobble\" </NAME> <DISTORTNORMAL> </DISTORTNORMAL> <PASS> </PASS> </SHADER>"), 0);
    int id = ShaderManager::ParseShader(doc.GetRoot()->children[0]);
    ASSERT_NE(id, -1);
    const int n = 30000;
    std::vector<Vertex> vertices(65000, Vertex{0, 0, 0.5f, 0, 0, -1, 0xFFFFFFFF, 0, 0});
    std::vector<uint16_t> indices(3 * 10, 0);
    RenderItem items[3];
    RenderItem* run[3];
    for (int i = 0; i < 3; i++) {
        items[i].vertexBuffer = items[i].indexBuffer = -1;
        items[i].vertices = vertices.data();
        items[i].indices = indices.data();
        items[i].vertexCount = n;
        items[i].triangleCount = 10;
        items[i].world = Matrix4::Identity();
        items[i].shader = id;
        run[i] = &items[i];
    }
    IDirect3DDevice8* device = Display::GetDevice();
    device->BeginScene();
    ResourceManager::NewFrame();
    uint64_t before = D3D8GetStatistics(device).draw_calls;
    uint32_t polygons = ShaderManager::GetPolygonCount();
    ShaderManager::DrawItems(ShaderManager::GetShader(id), run, 3, true);
    // 30000 + 30000 stay below 65000; the third item starts a second batch.
    EXPECT_EQ(D3D8GetStatistics(device).draw_calls - before, 2u);
    EXPECT_EQ(ShaderManager::GetPolygonCount() - polygons, 30u);
    // A total that reaches 65000 vertices or indices starts a new batch; one item alone may reach it.
    struct Case {
        int vertices[3];
        int triangles[3];
        uint64_t draws;
    } cases[] = {
        {{32500, 32499, 1}, {1, 1, 1}, 2},  // the third item reaches 65000
        {{32500, 32498, 1}, {1, 1, 1}, 1},
        {{32500, 32500, 1}, {1, 1, 1}, 2},
        {{65000, 1, 1}, {1, 1, 1}, 2},
        {{10, 10, 10}, {10833, 10832, 1}, 1},  // 64998 indices
        {{10, 10, 10}, {10833, 10834, 1}, 2},  // 65001 indices
        {{10, 10, 10}, {21667, 1, 1}, 1},      // 65001 indices alone: a batch of its own, too big to lock
    };
    std::vector<uint16_t> manyIndices(3 * 21667, 0);
    for (const Case& c : cases) {
        for (int i = 0; i < 3; i++) {
            items[i].vertexCount = c.vertices[i];
            items[i].triangleCount = c.triangles[i];
            items[i].indices = manyIndices.data();
        }
        ResourceManager::NewFrame();
        before = D3D8GetStatistics(device).draw_calls;
        ShaderManager::DrawItems(ShaderManager::GetShader(id), run, 3, true);
        EXPECT_EQ(D3D8GetStatistics(device).draw_calls - before, c.draws) << c.vertices[0] << " " << c.vertices[1] << " "
                                                                          << c.triangles[0] << " " << c.triangles[1];
    }
    for (int i = 0; i < 3; i++) {
        items[i].vertexCount = n;
        items[i].triangleCount = 10;
        items[i].indices = indices.data();
    }
    // Without the split one batch of 90000 vertices does not fit and is skipped.
    testing::internal::CaptureStderr();
    before = D3D8GetStatistics(device).draw_calls;
    ShaderManager::DrawItems(ShaderManager::GetShader(id), run, 3, false);
    EXPECT_EQ(D3D8GetStatistics(device).draw_calls - before, 0u);
    testing::internal::GetCapturedStderr();
    device->EndScene();
}

TEST_F(ResourceManagerTest, TextureFactorOfAPass)
{
    SetEngineTime(0.25f);
    struct Case {
        const char* pass;
        uint32_t fade; // 0: none
        uint32_t factor;
    } cases[] = {
        {"<TFACTORCOLOR> <RGB> 0.5 0.25 1.0 </RGB> </TFACTORCOLOR>", 0, 0xFF7F3FFF},
        // Waves that overshoot 0..1 are clamped rather than spilling into the next byte.
        {"<TFACTORCOLOR> <WAVE> <BASE> 1.5 </BASE> </WAVE> </TFACTORCOLOR>"
         "<TFACTORALPHA> <WAVE> <BASE> -0.5 </BASE> </WAVE> </TFACTORALPHA>", 0, 0x00FFFFFF},
        {"<TFACTORALPHA> <WAVE> <TYPE> \"WF_SAWTOOTH\" </TYPE> <AMPLITUDE> 1.0 </AMPLITUDE> <FREQUENCY> 1.0 </FREQUENCY> </WAVE> </TFACTORALPHA>",
            0, 0x3F000000},
        // A fade's alpha reaches the device; its colour replaces a TFACTOR argument's.
        {"<COLOR> <ARG1> \"PA_TFACTOR\" </ARG1> </COLOR> <TFACTORCOLOR> <RGB> 1.0 1.0 1.0 </RGB> </TFACTORCOLOR>", 0x40123456,
            0x40123456},
        {"<TFACTORCOLOR> <RGB> 1.0 1.0 1.0 </RGB> </TFACTORCOLOR>", 0x40123456, 0x40FFFFFF},
    };
    int n = 0;
    for (const Case& c : cases) {
        std::string text = "<SHADER> <NAME> \"factor" + std::to_string(n++) + "\" </NAME> <PASS> " + c.pass + " </PASS> </SHADER>";
        TagDocument doc;
        ASSERT_EQ(doc.Parse(text.c_str()), 0) << c.pass;
        int id = ShaderManager::ParseShader(doc.GetRoot()->children[0]);
        ASSERT_NE(id, -1) << c.pass;
        if (c.fade) {
            ASSERT_EQ(ShaderManager::SetFadeFactor(id, c.fade), 0);
        }
        ShaderManager::SetupPass(ShaderManager::GetShader(id), 0);
        EXPECT_EQ(Display::GetRenderState(D3DRS_TEXTUREFACTOR), c.factor) << c.pass;
    }
}

TEST_F(ResourceManagerTest, AcquireLoadsAndReleaseDropsTextures)
{
    ASSERT_EQ(mkdir("data", 0755) == 0 || errno == EEXIST, true);
    ASSERT_EQ(mkdir("data/textures", 0755) == 0 || errno == EEXIST, true);
    WriteTga("data/textures/stone.tga", 4, 4, std::vector<uint32_t>(16, 0xFF336699));
    int id = ShaderManager::AcquireShader("models/Stone.tga");
    ASSERT_NE(id, -1);
    EXPECT_EQ(ShaderManager::AcquireShader("stone"), id);
    Shader* s = ShaderManager::GetShader(id);
    EXPECT_STREQ(s->name, "STONE");
    EXPECT_EQ(s->referenceCount, 2);
    EXPECT_NE(s->passes[0].textureId, -1);
    EXPECT_NE(ShaderManager::GetTexture(s->passes[0].textureId), nullptr);
    ShaderManager::ReleaseShader(id);
    EXPECT_NE(s->passes[0].textureId, -1);
    ShaderManager::ReleaseShader(id);
    EXPECT_EQ(s->passes[0].textureId, -1);
    EXPECT_EQ(ShaderManager::AcquireShader("stone"), id);
    EXPECT_NE(s->passes[0].textureId, -1);
    EXPECT_EQ(ShaderManager::AcquireShader("nothing_here"), -1);

    // Prefixed names: cube maps from six faces, normal maps; the prefix alone is an ordinary name.
    const char* faces[6] = {"x+", "x-", "y+", "y-", "z+", "z-"};
    for (const char* f : faces)
        WriteTga((std::string("data/textures/cmap") + f + "_sky.tga").c_str(), 4, 4, std::vector<uint32_t>(16, 0xFF102030));
    WriteTga("data/textures/bump_hill.tga", 4, 4, std::vector<uint32_t>(16, 0xFF808080));
    WriteTga("data/textures/cmap_.tga", 4, 4, std::vector<uint32_t>(16, 0xFF808080));
    struct Case {
        const char* name;
        bool cube;
    } cases[] = {{"CMAP_sky", true}, {"maps/cmap_SKY.tga", true}, {"BUMP_hill", false}, {"cmap_", false}};
    for (const Case& c : cases) {
        int t = ShaderManager::LoadTexture(c.name);
        ASSERT_NE(t, -1) << c.name;
        IDirect3DBaseTexture8* texture = ShaderManager::GetTexture(t);
        ASSERT_NE(texture, nullptr) << c.name;
        EXPECT_EQ(texture->GetType(), c.cube ? D3DRTYPE_CUBETEXTURE : D3DRTYPE_TEXTURE) << c.name;
        ShaderManager::ReleaseTexture(t);
    }
    EXPECT_EQ(ShaderManager::LoadTexture("CMAP_cloud"), -1);
    EXPECT_EQ(ShaderManager::FindShaderId("NOTHING_HERE"), -1);
}

// A texture that cannot be had lets its shader fail, and says which file it wanted: a
// damaged one in the archive names itself first.
TEST_F(ResourceManagerTest, TexturesThatDoNotLoadAreNamed)
{
    ASSERT_EQ(mkdir("packed", 0755) == 0 || errno == EEXIST, true);
    ASSERT_EQ(chdir("packed"), 0);
    WriteTga("wood.tga", 64, 64, std::vector<uint32_t>(64 * 64, 0xFF8040C0));
    std::string tga;
    {
        std::ifstream in("wood.tga", std::ios::binary);
        tga.assign(std::istreambuf_iterator<char>(in), {});
    }
    std::remove("wood.tga");
    ASSERT_TRUE(WriteZip("data.dat", {{"data/", ""}, {"data/textures/", ""}, {"data/textures/wood.tga", tga}}, false));
    std::string bytes;
    {
        std::ifstream in("data.dat", std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), {});
    }
    ASSERT_TRUE(FlipZipEntryData(bytes, "data/textures/wood.tga", tga.size() / 2));
    std::ofstream("data.dat", std::ios::binary | std::ios::trunc) << bytes;
    int archive = VirtualFileSystem::Mount(VirtualFileSystem::kZipArchive, "data.dat");
    ASSERT_NE(archive, -1);
    Win32ForgetShownMessages();
    testing::internal::CaptureStderr();
    EXPECT_EQ(ShaderManager::AcquireShader("WOOD"), -1);
    EXPECT_EQ(ShaderManager::AcquireShader("models/Missing.tga"), -1);
    std::string err = testing::internal::GetCapturedStderr();
    VirtualFileSystem::Unmount(archive);
    ASSERT_EQ(chdir(".."), 0);
    EXPECT_EQ(err, "ERROR: Error reading data/textures/wood.tga: damaged in data.dat\n"
                   "ERROR: Error loading texture data/textures/wood\n"
                   "ERROR: Error loading texture data/textures/missing\n");
}

// A run-length TGA of side x side pixels of one colour, as small as the format allows.
void WriteRunsTga(const std::string& path, int side)
{
    std::string tga(18, '\0');
    tga[2] = 10;
    tga[12] = static_cast<char>(side & 0xFF);
    tga[13] = static_cast<char>(side >> 8);
    tga[14] = static_cast<char>(side & 0xFF);
    tga[15] = static_cast<char>(side >> 8);
    tga[16] = 32;
    tga[17] = 0x20;
    for (long filled = 0; filled < static_cast<long>(side) * side; filled += 128)
        tga += std::string("\xFF\x30\x20\x10\xFF", 5);
    std::ofstream(path, std::ios::binary) << tga;
}

size_t Count(const std::string& text, const std::string& piece)
{
    size_t n = 0;
    for (size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1))
        n++;
    return n;
}

// Each picture becomes one texture whatever the spelling of its name; a texture that
// failed is remembered and not read again; and the live textures stay within a budget
// that real shows never come near, a picture past it refused by name.
TEST_F(ResourceManagerTest, OnePicturePerTextureFailuresRememberedWithinABudget)
{
    ASSERT_EQ(mkdir("data", 0755) == 0 || errno == EEXIST, true);
    ASSERT_EQ(mkdir("data/textures", 0755) == 0 || errno == EEXIST, true);
    WriteTga("data/textures/rock.tga", 4, 4, std::vector<uint32_t>(16, 0xFF336699));
    for (const char* name : {"big0", "big1", "big3"})
        WriteRunsTga(std::string("data/textures/") + name + ".tga", 4096);

    int rock = ShaderManager::LoadTexture("rock");
    ASSERT_NE(rock, -1);
    for (const char* spelling : {"ROCK", "Rock.tga", "maps/rOcK.TGA", "rock"}) {
        SCOPED_TRACE(spelling);
        EXPECT_EQ(ShaderManager::LoadTexture(spelling), rock);
    }
    struct Case {
        const char* name;
        bool loads;
    } cases[] = {
        // The small rock and one 4096 x 4096 picture fit; a second would pass 128 MiB.
        {"missing", false}, {"MISSING", false}, {"big0", true},
        {"big1", false}, {"Big1.tga", false}, {"missing", false},
    };
    testing::internal::CaptureStderr();
    std::vector<int> loaded;
    for (const Case& c : cases) {
        // Every read of a file that fails would say so again.
        Win32ForgetShownMessages();
        int t = ShaderManager::LoadTexture(c.name);
        EXPECT_EQ(t != -1, c.loads) << c.name;
        if (t != -1)
            loaded.push_back(t);
    }
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(Count(err, "Error loading texture data/textures/missing"), 1u) << err;
    EXPECT_EQ(Count(err, "ERROR: Error loading texture data/textures/big1: refused, textures would take more than 128 MiB\n"), 1u)
        << err;
    EXPECT_EQ(Count(err, "ERROR:"), 2u) << err;
    // Room made by a release lets another picture in; a refused one stays refused.
    ShaderManager::ReleaseTexture(loaded[0]);
    EXPECT_NE(ShaderManager::LoadTexture("big3"), -1);
    EXPECT_EQ(ShaderManager::LoadTexture("big1"), -1);
}

// A shader of more passes than any real one has is refused, named; one of as many as
// allowed is registered.
TEST_F(ResourceManagerTest, ShadersOfTooManyPassesAreRefused)
{
    ASSERT_EQ(mkdir("passes", 0755) == 0 || errno == EEXIST, true);
    std::string pass = "<PASS> <TEXTURE> \"object_backdrop\" </TEXTURE> </PASS>\n";
    struct Case {
        int passes;
        int result;
    } cases[] = {{16, 0}, {17, -1}, {1000, -1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.passes);
        std::string text = "<SHADER> <NAME> \"many" + std::to_string(c.passes) + "\" </NAME>\n";
        for (int i = 0; i < c.passes; i++)
            text += pass;
        std::string path = "passes/many" + std::to_string(c.passes) + ".txt";
        std::ofstream(path) << text + "</SHADER>\n";
        testing::internal::CaptureStderr();
        EXPECT_EQ(ShaderManager::ParseFile(path.c_str()), c.result);
        std::string err = testing::internal::GetCapturedStderr();
        if (c.result == 0) {
            EXPECT_EQ(err, "");
            ASSERT_NE(ShaderManager::FindShader(("MANY" + std::to_string(c.passes)).c_str()), nullptr);
        } else {
            EXPECT_EQ(err.substr(0, err.find('\n') + 1),
                "ERROR: Error: Shader many" + std::to_string(c.passes) + " refused: " + std::to_string(c.passes) +
                    " passes (at most 16)\n");
        }
    }
}

} // namespace
