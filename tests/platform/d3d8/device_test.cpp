#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "platform/d3d8/d3d8.h"
#include "platform/d3d8/window_handle.h"

namespace {

class DeviceTest : public testing::Test {
protected:
    void SetUp() override
    {
        window_ = CreateDeviceWindow("device test", 96, 64);
        ASSERT_NE(window_, nullptr);
        d3d_ = Direct3DCreate8(D3D_SDK_VERSION);
        ASSERT_NE(d3d_, nullptr);
    }

    void TearDown() override
    {
        if (device_) {
            EXPECT_EQ(device_->Release(), 0u);
        }
        if (d3d_) {
            EXPECT_EQ(d3d_->Release(), 0u);
        }
        DestroyDeviceWindow(window_);
    }

    HRESULT Create(DWORD flags = D3DPRESENTFLAG_LOCKABLE_BACKBUFFER, D3DFORMAT depth = D3DFMT_D24S8, UINT width = 0,
                   UINT height = 0)
    {
        D3DPRESENT_PARAMETERS p = {};
        p.BackBufferWidth = width;
        p.BackBufferHeight = height;
        p.BackBufferFormat = D3DFMT_X8R8G8B8;
        p.BackBufferCount = 1;
        p.SwapEffect = D3DSWAPEFFECT_DISCARD;
        p.hDeviceWindow = window_;
        p.Windowed = TRUE;
        p.EnableAutoDepthStencil = TRUE;
        p.AutoDepthStencilFormat = depth;
        p.Flags = flags;
        parameters_ = p;
        return d3d_->CreateDevice(0, D3DDEVTYPE_HAL, window_, D3DCREATE_SOFTWARE_VERTEXPROCESSING, &parameters_,
                                  &device_);
    }

    // Bands of flat colour across a 96 x 64 back buffer, drawn untransformed.
    struct Vertex {
        float x, y, z;
        DWORD colour;
    };
    static constexpr DWORD kBandFormat = D3DFVF_XYZ | D3DFVF_DIFFUSE;

    // The two triangles of a band from x0 to x1 in device units (-1 to 1), at depth z.
    static void Band(Vertex* out, float x0, float x1, DWORD colour, float z = 0.5f)
    {
        const Vertex quad[6] = {{x0, -1, z, colour}, {x0, 1, z, colour}, {x1, 1, z, colour},
                                {x0, -1, z, colour}, {x1, 1, z, colour}, {x1, -1, z, colour}};
        std::memcpy(out, quad, sizeof(quad));
    }

    // Bands a quarter of the screen's width apart from x0, as many as asked, in one draw from memory.
    void DrawBands(float x0, int count, DWORD colour)
    {
        std::vector<Vertex> v(6 * static_cast<size_t>(count));
        for (int i = 0; i < count; ++i)
            Band(v.data() + 6 * i, x0 + 0.25f * static_cast<float>(i), x0 + 0.25f * static_cast<float>(i + 1),
                 colour);
        ASSERT_EQ(device_->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 2 * count, v.data(), sizeof(Vertex)), D3D_OK);
    }

    void StartBands()
    {
        ASSERT_EQ(Create(D3DPRESENTFLAG_LOCKABLE_BACKBUFFER, D3DFMT_D24S8, 96, 64), D3D_OK);
        device_->SetRenderState(D3DRS_LIGHTING, FALSE);
        device_->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
        device_->SetRenderState(D3DRS_ZENABLE, FALSE);
        device_->SetVertexShader(kBandFormat);
        device_->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1.0f, 0);
    }

    struct TexturedVertex {
        float x, y, z;
        DWORD colour;
        float u, v;
    };

    // A 4 x 4 A8R8G8B8 texture whose column x is colour(x), or null.
    template <typename Colour>
    IDirect3DTexture8* ColumnTexture(Colour colour)
    {
        IDirect3DTexture8* texture = nullptr;
        D3DLOCKED_RECT locked;
        if (device_->CreateTexture(4, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &texture) != D3D_OK)
            return nullptr;
        if (texture->LockRect(0, &locked, nullptr, 0) != D3D_OK) {
            texture->Release();
            return nullptr;
        }
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 4; ++x)
                reinterpret_cast<DWORD*>(static_cast<BYTE*>(locked.pBits) + y * locked.Pitch)[x] = colour(x);
        texture->UnlockRect(0);
        return texture;
    }

    // The colours (no alpha) of the back buffer's middle row at these columns.
    std::vector<DWORD> MiddleRow(const std::vector<int>& columns)
    {
        std::vector<DWORD> colours;
        IDirect3DSurface8* back = nullptr;
        D3DLOCKED_RECT locked;
        if (device_->GetBackBuffer(0, D3DBACKBUFFER_TYPE_MONO, &back) != D3D_OK)
            return colours;
        if (back->LockRect(&locked, nullptr, D3DLOCK_READONLY) == D3D_OK) {
            const DWORD* row = reinterpret_cast<const DWORD*>(static_cast<const BYTE*>(locked.pBits) + 32 * locked.Pitch);
            for (int x : columns)
                colours.push_back(row[x] & 0xFFFFFF);
            back->UnlockRect();
        }
        back->Release();
        return colours;
    }

    HWND window_ = nullptr;
    IDirect3D8* d3d_ = nullptr;
    IDirect3DDevice8* device_ = nullptr;
    D3DPRESENT_PARAMETERS parameters_ = {};
};

TEST(Direct3DCreate, RefusesOtherSdkVersions)
{
    EXPECT_EQ(Direct3DCreate8(D3D_SDK_VERSION + 1), nullptr);
}

TEST_F(DeviceTest, ModeTableHas640x480AndTheDesktopIn32And16Bits)
{
    D3DDISPLAYMODE desktop;
    ASSERT_EQ(d3d_->GetAdapterDisplayMode(0, &desktop), D3D_OK);
    EXPECT_EQ(desktop.Format, D3DFMT_X8R8G8B8);
    UINT count = d3d_->GetAdapterModeCount(0);
    EXPECT_EQ(d3d_->GetAdapterModeCount(1), 0u);
    bool found[2][2] = {};
    for (UINT i = 0; i < count; ++i) {
        D3DDISPLAYMODE mode;
        ASSERT_EQ(d3d_->EnumAdapterModes(0, i, &mode), D3D_OK);
        int size = (mode.Width == 640 && mode.Height == 480) ? 0
                   : (mode.Width == desktop.Width && mode.Height == desktop.Height) ? 1
                                                                                     : -1;
        ASSERT_GE(size, 0);
        ASSERT_TRUE(mode.Format == D3DFMT_X8R8G8B8 || mode.Format == D3DFMT_R5G6B5);
        found[size][mode.Format == D3DFMT_X8R8G8B8] = true;
        EXPECT_GT(mode.RefreshRate, 0u);
    }
    EXPECT_TRUE(found[0][0] && found[0][1] && found[1][0] && found[1][1]);
    D3DDISPLAYMODE mode;
    EXPECT_EQ(d3d_->EnumAdapterModes(0, count, &mode), D3DERR_INVALIDCALL);
}

TEST_F(DeviceTest, FormatChecks)
{
    // A window shows in the desktop's 32-bit format; 16 bits only full screen.
    EXPECT_EQ(d3d_->CheckDeviceType(0, D3DDEVTYPE_HAL, D3DFMT_X8R8G8B8, D3DFMT_X8R8G8B8, TRUE), D3D_OK);
    EXPECT_EQ(d3d_->CheckDeviceType(0, D3DDEVTYPE_HAL, D3DFMT_X8R8G8B8, D3DFMT_X8R8G8B8, FALSE), D3D_OK);
    EXPECT_EQ(d3d_->CheckDeviceType(0, D3DDEVTYPE_HAL, D3DFMT_R5G6B5, D3DFMT_R5G6B5, FALSE), D3D_OK);
    EXPECT_NE(d3d_->CheckDeviceType(0, D3DDEVTYPE_HAL, D3DFMT_R5G6B5, D3DFMT_R5G6B5, TRUE), D3D_OK);
    const D3DFORMAT depths[] = {D3DFMT_D16_LOCKABLE, D3DFMT_D32, D3DFMT_D15S1, D3DFMT_D24S8,
                                D3DFMT_D16, D3DFMT_D24X8, D3DFMT_D24X4S4};
    const bool supported[] = {true, true, false, true, true, true, false};
    for (int i = 0; i < 7; ++i) {
        EXPECT_EQ(SUCCEEDED(d3d_->CheckDeviceFormat(0, D3DDEVTYPE_HAL, D3DFMT_X8R8G8B8, D3DUSAGE_DEPTHSTENCIL,
                                                    D3DRTYPE_SURFACE, depths[i])),
                  supported[i])
            << i;
        EXPECT_EQ(SUCCEEDED(d3d_->CheckDepthStencilMatch(0, D3DDEVTYPE_HAL, D3DFMT_X8R8G8B8, D3DFMT_X8R8G8B8,
                                                         depths[i])),
                  supported[i])
            << i;
    }
    EXPECT_EQ(d3d_->CheckDeviceFormat(0, D3DDEVTYPE_HAL, D3DFMT_X8R8G8B8, 0, D3DRTYPE_TEXTURE, D3DFMT_A8R8G8B8),
              D3D_OK);
    EXPECT_EQ(d3d_->CheckDeviceFormat(0, D3DDEVTYPE_HAL, D3DFMT_X8R8G8B8, 0, D3DRTYPE_TEXTURE, D3DFMT_A4R4G4B4),
              D3D_OK);
    EXPECT_EQ(d3d_->CheckDeviceMultiSampleType(0, D3DDEVTYPE_HAL, D3DFMT_X8R8G8B8, TRUE, D3DMULTISAMPLE_4_SAMPLES),
              D3DERR_NOTAVAILABLE);
    D3DCAPS8 caps;
    ASSERT_EQ(d3d_->GetDeviceCaps(0, D3DDEVTYPE_HAL, &caps), D3D_OK);
    EXPECT_TRUE(caps.DevCaps & D3DDEVCAPS_HWTRANSFORMANDLIGHT);
    EXPECT_GE(caps.MaxTextureWidth, 2048u);
}

TEST_F(DeviceTest, WindowedBackBufferTakesTheClientArea)
{
    ASSERT_EQ(Create(), D3D_OK);
    EXPECT_EQ(parameters_.BackBufferWidth, 96u);
    EXPECT_EQ(parameters_.BackBufferHeight, 64u);
    IDirect3DSurface8* back = nullptr;
    ASSERT_EQ(device_->GetBackBuffer(0, D3DBACKBUFFER_TYPE_MONO, &back), D3D_OK);
    D3DSURFACE_DESC desc;
    back->GetDesc(&desc);
    EXPECT_EQ(desc.Width, 96u);
    EXPECT_EQ(desc.Height, 64u);
    EXPECT_EQ(desc.Format, D3DFMT_X8R8G8B8);
    back->Release();
    D3DVIEWPORT8 viewport;
    device_->GetViewport(&viewport);
    EXPECT_EQ(viewport.Width, 96u);
    EXPECT_EQ(viewport.Height, 64u);
}

TEST_F(DeviceTest, NeverLostAndResetKeepsWorking)
{
    ASSERT_EQ(Create(), D3D_OK);
    EXPECT_EQ(device_->TestCooperativeLevel(), D3D_OK);
    D3DPRESENT_PARAMETERS again = parameters_;
    again.BackBufferWidth = 32;
    again.BackBufferHeight = 16;
    ASSERT_EQ(device_->Reset(&again), D3D_OK);
    EXPECT_EQ(device_->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER | D3DCLEAR_STENCIL, 0xFF102030, 1.0f, 0),
              D3D_OK);
    IDirect3DSurface8* back = nullptr;
    ASSERT_EQ(device_->GetBackBuffer(0, D3DBACKBUFFER_TYPE_MONO, &back), D3D_OK);
    D3DLOCKED_RECT locked;
    ASSERT_EQ(back->LockRect(&locked, nullptr, D3DLOCK_READONLY), D3D_OK);
    EXPECT_EQ(static_cast<DWORD*>(locked.pBits)[31] & 0xFFFFFF, 0x102030u);
    back->UnlockRect();
    back->Release();
    EXPECT_EQ(device_->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);
}

TEST_F(DeviceTest, ResetUnbindsEverythingAndRestoresTheDefaults)
{
    ASSERT_EQ(Create(), D3D_OK);
    IDirect3DTexture8* texture = nullptr;
    ASSERT_EQ(device_->CreateTexture(4, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &texture), D3D_OK);
    device_->SetTexture(3, texture);
    D3DLIGHT8 light = {};
    light.Type = D3DLIGHT_POINT;
    device_->SetLight(2, &light);
    device_->LightEnable(2, TRUE);
    device_->SetRenderState(D3DRS_ZBIAS, 5);
    device_->SetRenderState(D3DRS_WRAP3, 1);
    device_->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_ADD);
    device_->SetTextureStageState(1, D3DTSS_BUMPENVMAT01, 7);
    D3DPRESENT_PARAMETERS again = parameters_;
    ASSERT_EQ(device_->Reset(&again), D3D_OK);
    IDirect3DBaseTexture8* bound = texture;
    device_->GetTexture(3, &bound);
    EXPECT_EQ(bound, nullptr);
    BOOL enabled = TRUE;
    EXPECT_NE(device_->GetLightEnable(2, &enabled), D3D_OK);
    DWORD value = 1;
    device_->GetRenderState(D3DRS_ZBIAS, &value);
    EXPECT_EQ(value, 0u);
    device_->GetRenderState(D3DRS_WRAP3, &value);
    EXPECT_EQ(value, 0u);
    device_->GetTextureStageState(1, D3DTSS_COLOROP, &value);
    EXPECT_EQ(value, static_cast<DWORD>(D3DTOP_DISABLE));
    device_->GetTextureStageState(1, D3DTSS_BUMPENVMAT01, &value);
    EXPECT_EQ(value, 0u);
    // The device let go of the texture.
    EXPECT_EQ(texture->Release(), 0u);
}

TEST_F(DeviceTest, BackBufferLocksOnlyWhenAskedToBeLockable)
{
    ASSERT_EQ(Create(0), D3D_OK);
    IDirect3DSurface8* back = nullptr;
    ASSERT_EQ(device_->GetBackBuffer(0, D3DBACKBUFFER_TYPE_MONO, &back), D3D_OK);
    D3DLOCKED_RECT locked;
    EXPECT_EQ(back->LockRect(&locked, nullptr, 0), D3DERR_INVALIDCALL);
    back->Release();
}

TEST_F(DeviceTest, ClearRefusesBuffersTheTargetLacks)
{
    ASSERT_EQ(Create(D3DPRESENTFLAG_LOCKABLE_BACKBUFFER, D3DFMT_D24X8), D3D_OK);
    EXPECT_EQ(device_->Clear(0, nullptr, D3DCLEAR_STENCIL, 0, 1.0f, 0), D3DERR_INVALIDCALL);
    EXPECT_EQ(device_->Clear(0, nullptr, D3DCLEAR_ZBUFFER, 0, 1.0f, 0), D3D_OK);
    IDirect3DSurface8* back = nullptr;
    device_->GetBackBuffer(0, D3DBACKBUFFER_TYPE_MONO, &back);
    ASSERT_EQ(device_->SetRenderTarget(back, nullptr), D3D_OK);
    EXPECT_EQ(device_->Clear(0, nullptr, D3DCLEAR_ZBUFFER, 0, 1.0f, 0), D3DERR_INVALIDCALL);
    EXPECT_EQ(device_->Clear(0, nullptr, D3DCLEAR_TARGET, 0, 1.0f, 0), D3D_OK);
    back->Release();
}

TEST_F(DeviceTest, BufferLocksStayInsideTheBuffer)
{
    ASSERT_EQ(Create(), D3D_OK);
    IDirect3DVertexBuffer8* vb = nullptr;
    ASSERT_EQ(device_->CreateVertexBuffer(360, D3DUSAGE_WRITEONLY, 0x152, D3DPOOL_MANAGED, &vb), D3D_OK);
    BYTE* data = nullptr;
    struct Case {
        UINT offset, size;
        HRESULT result;
    };
    const Case cases[] = {{0, 0, D3D_OK}, {0, 360, D3D_OK}, {324, 36, D3D_OK}, {324, 37, D3DERR_INVALIDCALL},
                          {361, 0, D3DERR_INVALIDCALL}, {36, 0xFFFFFFF0u, D3DERR_INVALIDCALL}};
    for (const Case& c : cases) {
        EXPECT_EQ(vb->Lock(c.offset, c.size, &data, 0), c.result) << c.offset << " " << c.size;
        if (c.result == D3D_OK) {
            EXPECT_EQ(vb->Unlock(), D3D_OK);
        }
    }
    ASSERT_EQ(vb->Lock(0, 36, &data, 0), D3D_OK);
    EXPECT_EQ(vb->Lock(0, 36, &data, 0), D3DERR_INVALIDCALL);   // already locked
    vb->Unlock();
    EXPECT_EQ(vb->Unlock(), D3DERR_INVALIDCALL);
    D3DVERTEXBUFFER_DESC desc;
    vb->GetDesc(&desc);
    EXPECT_EQ(desc.Size, 360u);
    EXPECT_EQ(desc.FVF, 0x152u);
    EXPECT_EQ(vb->Release(), 0u);
}

TEST_F(DeviceTest, DrawsRefuseRangesOutsideTheirBuffers)
{
    ASSERT_EQ(Create(), D3D_OK);
    IDirect3DVertexBuffer8* vb = nullptr;
    IDirect3DIndexBuffer8* ib = nullptr;
    device_->CreateVertexBuffer(3 * 28, 0, 0x144, D3DPOOL_MANAGED, &vb);
    device_->CreateIndexBuffer(6, 0, D3DFMT_INDEX16, D3DPOOL_MANAGED, &ib);
    device_->SetVertexShader(0x144);
    device_->SetStreamSource(0, vb, 28);
    device_->SetIndices(ib, 0);
    EXPECT_EQ(device_->DrawPrimitive(D3DPT_TRIANGLELIST, 0, 1), D3D_OK);
    EXPECT_EQ(device_->DrawPrimitive(D3DPT_TRIANGLELIST, 1, 1), D3DERR_INVALIDCALL);
    EXPECT_EQ(device_->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 3, 0, 1), D3D_OK);
    EXPECT_EQ(device_->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 3, 1, 1), D3DERR_INVALIDCALL);
    EXPECT_EQ(device_->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 1, 3, 0, 1), D3DERR_INVALIDCALL);
    EXPECT_EQ(device_->DrawPrimitive(D3DPT_TRIANGLELIST, 0, 0), D3D_OK);   // nothing to draw
    // A stride shorter than the vertex format is refused.
    EXPECT_EQ(device_->SetStreamSource(0, vb, 16), D3D_OK);
    EXPECT_EQ(device_->DrawPrimitive(D3DPT_TRIANGLELIST, 0, 1), D3DERR_INVALIDCALL);
    device_->SetStreamSource(0, nullptr, 0);
    device_->SetIndices(nullptr, 0);
    EXPECT_EQ(vb->Release(), 0u);
    EXPECT_EQ(ib->Release(), 0u);
}

TEST_F(DeviceTest, BoundObjectsAreHeldByTheDevice)
{
    ASSERT_EQ(Create(), D3D_OK);
    IDirect3DTexture8* texture = nullptr;
    ASSERT_EQ(device_->CreateTexture(8, 8, 0, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &texture), D3D_OK);
    EXPECT_EQ(texture->GetLevelCount(), 4u);
    device_->SetTexture(0, texture);
    EXPECT_EQ(texture->Release(), 1u);   // the device still has it
    IDirect3DBaseTexture8* bound = nullptr;
    device_->GetTexture(0, &bound);
    EXPECT_EQ(bound, static_cast<IDirect3DBaseTexture8*>(texture));
    bound->Release();
    // A level's references are the texture's.
    IDirect3DSurface8* level = nullptr;
    texture->GetSurfaceLevel(3, &level);
    D3DSURFACE_DESC desc;
    level->GetDesc(&desc);
    EXPECT_EQ(desc.Width, 1u);
    EXPECT_EQ(level->Release(), 1u);
    EXPECT_EQ(texture->GetSurfaceLevel(4, &level), D3DERR_INVALIDCALL);
    device_->SetTexture(0, nullptr);
}

TEST_F(DeviceTest, ResourcesMayOutliveTheLastDeviceReference)
{
    ASSERT_EQ(Create(), D3D_OK);
    IDirect3DTexture8* texture = nullptr;
    IDirect3DVertexBuffer8* vb = nullptr;
    IDirect3DSurface8* depth = nullptr;
    ASSERT_EQ(device_->CreateTexture(8, 8, 0, D3DUSAGE_RENDERTARGET, D3DFMT_X8R8G8B8, D3DPOOL_DEFAULT, &texture),
              D3D_OK);
    ASSERT_EQ(device_->CreateVertexBuffer(64, 0, 0x152, D3DPOOL_MANAGED, &vb), D3D_OK);
    ASSERT_EQ(device_->CreateDepthStencilSurface(8, 8, D3DFMT_D16, D3DMULTISAMPLE_NONE, &depth), D3D_OK);
    IDirect3DSurface8* level = nullptr;
    texture->GetSurfaceLevel(0, &level);
    device_->SetRenderTarget(level, depth);
    device_->SetTexture(1, texture);
    device_->SetStreamSource(0, vb, 36);
    EXPECT_EQ(device_->Release(), 0u);
    device_ = nullptr;
    // Their objects stay usable and are freed last.
    BYTE* data = nullptr;
    EXPECT_EQ(vb->Lock(0, 0, &data, 0), D3D_OK);
    EXPECT_EQ(vb->Unlock(), D3D_OK);
    EXPECT_EQ(level->Release(), 1u);
    EXPECT_EQ(texture->Release(), 0u);
    EXPECT_EQ(depth->Release(), 0u);
    EXPECT_EQ(vb->Release(), 0u);
}

TEST_F(DeviceTest, TexturesRefuseSizesBeyondTheCaps)
{
    ASSERT_EQ(Create(), D3D_OK);
    D3DCAPS8 caps;
    device_->GetDeviceCaps(&caps);
    IDirect3DTexture8* texture = nullptr;
    EXPECT_EQ(device_->CreateTexture(caps.MaxTextureWidth * 2, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED,
                                     &texture),
              D3DERR_INVALIDCALL);
    EXPECT_EQ(device_->CreateTexture(0, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &texture), D3DERR_INVALIDCALL);
    EXPECT_EQ(device_->CreateTexture(4, 4, 1, 0, D3DFMT_D24S8, D3DPOOL_MANAGED, &texture), D3DERR_INVALIDCALL);
    EXPECT_EQ(texture, nullptr);
}

TEST_F(DeviceTest, CopyRectsChecksEveryRectangleFirst)
{
    ASSERT_EQ(Create(), D3D_OK);
    IDirect3DSurface8* a = nullptr;
    IDirect3DSurface8* b = nullptr;
    IDirect3DSurface8* c = nullptr;
    device_->CreateImageSurface(4, 4, D3DFMT_A8R8G8B8, &a);
    device_->CreateImageSurface(2, 2, D3DFMT_A8R8G8B8, &b);
    device_->CreateImageSurface(4, 4, D3DFMT_R5G6B5, &c);
    EXPECT_EQ(device_->CopyRects(a, nullptr, 0, b, nullptr), D3DERR_INVALIDCALL);   // does not fit
    EXPECT_EQ(device_->CopyRects(a, nullptr, 0, c, nullptr), D3DERR_INVALIDCALL);   // other format
    RECT rect = {2, 2, 4, 4};
    POINT at = {0, 0};
    D3DLOCKED_RECT locked;
    a->LockRect(&locked, nullptr, 0);
    reinterpret_cast<DWORD*>(static_cast<BYTE*>(locked.pBits) + 3 * locked.Pitch)[3] = 0x12345678;
    a->UnlockRect();
    EXPECT_EQ(device_->CopyRects(a, &rect, 1, b, &at), D3D_OK);
    b->LockRect(&locked, nullptr, D3DLOCK_READONLY);
    EXPECT_EQ(reinterpret_cast<DWORD*>(static_cast<BYTE*>(locked.pBits) + locked.Pitch)[1], 0x12345678u);
    b->UnlockRect();
    // The whole of b into a at a point: b's (1, 1) lands on a's (3, 2).
    POINT corner = {2, 1};
    EXPECT_EQ(device_->CopyRects(b, nullptr, 0, a, &corner), D3D_OK);
    a->LockRect(&locked, nullptr, D3DLOCK_READONLY);
    EXPECT_EQ(reinterpret_cast<DWORD*>(static_cast<BYTE*>(locked.pBits) + 2 * locked.Pitch)[3], 0x12345678u);
    a->UnlockRect();
    POINT outside = {3, 3};
    EXPECT_EQ(device_->CopyRects(b, nullptr, 0, a, &outside), D3DERR_INVALIDCALL);
    a->Release();
    b->Release();
    c->Release();
}

// Pieces of one dynamic buffer written the way the engine streams geometry:
// a discard, then appends that promise not to touch what was drawn.
TEST_F(DeviceTest, DynamicBufferPiecesDrawWhatWasWrittenThere)
{
    StartBands();
    const UINT piece = 6 * sizeof(Vertex);
    IDirect3DVertexBuffer8* vb = nullptr;
    ASSERT_EQ(device_->CreateVertexBuffer(4 * piece, D3DUSAGE_DYNAMIC | D3DUSAGE_WRITEONLY, kBandFormat,
                                          D3DPOOL_DEFAULT, &vb),
              D3D_OK);
    device_->SetStreamSource(0, vb, sizeof(Vertex));
    auto band = [&](UINT at, DWORD flags, float x0, float x1, DWORD colour) {
        BYTE* data = nullptr;
        ASSERT_EQ(vb->Lock(at * piece, piece, &data, flags), D3D_OK);
        Band(reinterpret_cast<Vertex*>(data), x0, x1, colour);
        ASSERT_EQ(vb->Unlock(), D3D_OK);
        ASSERT_EQ(device_->DrawPrimitive(D3DPT_TRIANGLELIST, at * 6, 2), D3D_OK);
    };
    band(0, D3DLOCK_DISCARD, -1.0f, -0.5f, 0xFFFF0000);
    band(1, D3DLOCK_NOOVERWRITE, -0.5f, 0.0f, 0xFF00FF00);
    band(2, D3DLOCK_NOOVERWRITE, 0.0f, 0.5f, 0xFF0000FF);
    // After a discard the bands drawn so far keep their colours.
    band(3, D3DLOCK_DISCARD, 0.5f, 1.0f, 0xFFFFFFFF);
    band(0, D3DLOCK_NOOVERWRITE, 0.5f, 0.75f, 0xFFFFFF00);
    EXPECT_EQ(MiddleRow({6, 30, 54, 78, 90}),
              (std::vector<DWORD>{0xFF0000, 0x00FF00, 0x0000FF, 0xFFFF00, 0xFFFFFF}));
    device_->SetStreamSource(0, nullptr, 0);
    EXPECT_EQ(vb->Release(), 0u);
}

// Geometry from memory goes through one stream buffer that must grow for a
// bigger draw and still serve the smaller ones after it.
TEST_F(DeviceTest, DrawsFromMemoryOfGrowingSizes)
{
    StartBands();
    DrawBands(-1.0f, 1, 0xFFFF0000);    // pixels 0-11
    DrawBands(-0.75f, 4, 0xFF00FF00);   // 12-59, four times the first
    DrawBands(0.25f, 1, 0xFF0000FF);    // 60-71
    DrawBands(0.5f, 2, 0xFFFFFFFF);     // 72-95
    EXPECT_EQ(MiddleRow({6, 18, 54, 66, 90}),
              (std::vector<DWORD>{0xFF0000, 0x00FF00, 0x00FF00, 0x0000FF, 0xFFFFFF}));
}

// A long run of drawing is handed to the driver in pieces, at most twice per
// frame, and still draws in order.
TEST_F(DeviceTest, LongRunsOfDrawingFlushEarlyAtMostTwiceAFrame)
{
    StartBands();
    auto flushes = [this] { return D3D8GetStatistics(device_).early_flushes; };
    uint64_t start = flushes();
    const DWORD colours[] = {0xFFFF0000, 0xFF00FF00, 0xFF0000FF, 0xFFFFFFFF};
    for (int i = 0; i < 8; ++i)
        DrawBands(-1.0f, 1100, colours[i % 4]);   // 2200 triangles each
    EXPECT_EQ(flushes() - start, 2u);
    EXPECT_EQ(MiddleRow({6}), (std::vector<DWORD>{0xFFFFFF}));
    ASSERT_EQ(device_->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);
    DrawBands(-1.0f, 1100, colours[0]);
    EXPECT_EQ(flushes() - start, 2u);
    DrawBands(-1.0f, 1100, colours[2]);
    EXPECT_EQ(flushes() - start, 3u);
    EXPECT_EQ(MiddleRow({6}), (std::vector<DWORD>{0x0000FF}));
}

// States that a program's sources leave out do not make a program of their
// own: table fog has no use for the range switch, vertex fog has.
TEST_F(DeviceTest, StatesThatChangeNoSourceShareOneProgram)
{
    StartBands();
    auto built = [this] {
        MiddleRow({6});
        return D3D8GetStatistics(device_).programs_built;
    };
    device_->SetRenderState(D3DRS_FOGENABLE, TRUE);
    const struct {
        DWORD table, vertex, range;
        uint64_t made;
    } steps[] = {
        {D3DFOG_LINEAR, D3DFOG_NONE, FALSE, 1}, {D3DFOG_LINEAR, D3DFOG_NONE, TRUE, 0},
        {D3DFOG_LINEAR, D3DFOG_EXP, TRUE, 0},   {D3DFOG_NONE, D3DFOG_LINEAR, TRUE, 1},
        {D3DFOG_NONE, D3DFOG_LINEAR, FALSE, 1},
    };
    for (const auto& step : steps) {
        device_->SetRenderState(D3DRS_FOGTABLEMODE, step.table);
        device_->SetRenderState(D3DRS_FOGVERTEXMODE, step.vertex);
        device_->SetRenderState(D3DRS_RANGEFOGENABLE, step.range);
        uint64_t before = built();
        DrawBands(-1.0f, 1, 0xFFFF0000);
        EXPECT_EQ(built() - before, step.made) << step.table << " " << step.vertex << " " << step.range;
    }
}

// The count of queued primitives starts again after each early flush and on
// a change of render target, whose own early flushes are counted anew.
TEST_F(DeviceTest, EarlyFlushCountRestartsAfterAFlushAndOnANewTarget)
{
    StartBands();
    IDirect3DTexture8* texture = nullptr;
    ASSERT_EQ(device_->CreateTexture(96, 64, 1, D3DUSAGE_RENDERTARGET, D3DFMT_X8R8G8B8, D3DPOOL_DEFAULT, &texture),
              D3D_OK);
    IDirect3DSurface8* back = nullptr;
    IDirect3DSurface8* level = nullptr;
    ASSERT_EQ(device_->GetBackBuffer(0, D3DBACKBUFFER_TYPE_MONO, &back), D3D_OK);
    ASSERT_EQ(texture->GetSurfaceLevel(0, &level), D3D_OK);
    const uint64_t start = D3D8GetStatistics(device_).early_flushes;
    // Runs of 3,000 triangles against a threshold of 4,096: the second of
    // two runs flushes, a third alone does not.
    struct Step {
        IDirect3DSurface8* target;   // set before the draw, or null
        uint64_t flushes;            // early flushes after it
    };
    const Step steps[] = {
        {nullptr, 0}, {nullptr, 1}, {nullptr, 1},   // 3,000 queued after the flush, not 9,000
        {level, 1},                                 // a new target: 3,000, not 6,000
        {nullptr, 2}, {nullptr, 2},
        {back, 2}, {nullptr, 3}, {nullptr, 3}, {nullptr, 4}, {nullptr, 4},   // at most two per target
    };
    int index = 0;
    for (const Step& step : steps) {
        if (step.target) {
            ASSERT_EQ(device_->SetRenderTarget(step.target, nullptr), D3D_OK);
        }
        DrawBands(-1.0f, 1500, 0xFFFF0000);
        EXPECT_EQ(D3D8GetStatistics(device_).early_flushes - start, step.flushes) << "draw " << index;
        ++index;
    }
    level->Release();
    back->Release();
    EXPECT_EQ(texture->Release(), 0u);
}

// A draw bigger than the store's first size but within what the store grew
// to: the store must really have been allocated at the size it keeps.
TEST_F(DeviceTest, DrawsFromMemoryWithinTheGrownStore)
{
    StartBands();
    DrawBands(-1.0f, 2, 0xFFFF0000);    // pixels 0-23
    DrawBands(-0.5f, 3, 0xFF00FF00);    // 24-59: the store grows to twice the first draw
    DrawBands(-0.5f, 4, 0xFF0000FF);    // 24-71, over the green: fits the grown store
    EXPECT_EQ(MiddleRow({6, 18, 30, 54, 66, 90}),
              (std::vector<DWORD>{0xFF0000, 0xFF0000, 0x0000FF, 0x0000FF, 0x0000FF, 0x000000}));
}

// Texture coordinates from -1 at the left edge to 2 at the right over a 4 x 4
// texture whose left half is red and right half blue, point sampled.
TEST_F(DeviceTest, TextureAddressModesOutsideZeroToOne)
{
    StartBands();
    const DWORD format = D3DFVF_XYZ | D3DFVF_DIFFUSE | D3DFVF_TEX1;
    IDirect3DTexture8* texture = ColumnTexture([](int x) { return x < 2 ? 0xFFFF0000u : 0xFF0000FFu; });
    ASSERT_NE(texture, nullptr);
    device_->SetVertexShader(format);
    device_->SetTexture(0, texture);
    device_->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    device_->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
    device_->SetTextureStageState(0, D3DTSS_MINFILTER, D3DTEXF_POINT);
    device_->SetTextureStageState(0, D3DTSS_MAGFILTER, D3DTEXF_POINT);
    device_->SetTextureStageState(0, D3DTSS_BORDERCOLOR, 0xFF00FF00);
    const TexturedVertex quad[6] = {
        {-1, -1, 0.5f, 0xFFFFFFFF, -1, 0.5f}, {-1, 1, 0.5f, 0xFFFFFFFF, -1, 0.5f}, {1, 1, 0.5f, 0xFFFFFFFF, 2, 0.5f},
        {-1, -1, 0.5f, 0xFFFFFFFF, -1, 0.5f}, {1, 1, 0.5f, 0xFFFFFFFF, 2, 0.5f}, {1, -1, 0.5f, 0xFFFFFFFF, 2, 0.5f}};
    // Column x samples u = -1 + 3 (x + 0.5) / 96.
    const std::vector<int> columns = {9, 25, 40, 56, 72, 88};  // u -0.70, -0.20, 0.33, 0.77, 1.27, 1.77
    const DWORD red = 0xFF0000, blue = 0x0000FF, green = 0x00FF00;
    struct Case {
        const char* what;
        DWORD mode;
        std::vector<DWORD> row;
    };
    const Case cases[] = {
        {"clamp", D3DTADDRESS_CLAMP, {red, red, red, blue, blue, blue}},
        {"wrap", D3DTADDRESS_WRAP, {red, blue, red, blue, red, blue}},
        {"mirror", D3DTADDRESS_MIRROR, {blue, red, red, blue, blue, red}},
        {"border", D3DTADDRESS_BORDER, {green, green, red, blue, green, green}},
    };
    for (const Case& c : cases) {
        device_->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1.0f, 0);
        device_->SetTextureStageState(0, D3DTSS_ADDRESSU, c.mode);
        device_->SetTextureStageState(0, D3DTSS_ADDRESSV, c.mode);
        ASSERT_EQ(device_->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 2, quad, sizeof(TexturedVertex)), D3D_OK);
        EXPECT_EQ(MiddleRow(columns), c.row) << c.what;
    }
    device_->SetTexture(0, nullptr);
    EXPECT_EQ(texture->Release(), 0u);
}

// Each depth function: a red band, then a green one at the same depth or nearer or
// farther; green shows where the function lets the second band through.
TEST_F(DeviceTest, DepthFunctionsAtEqualNearerAndFartherDepths)
{
    StartBands();
    struct Case {
        D3DCMPFUNC func;
        float z;  // of the green band; the red one is at 0.5
        bool green;
    };
    const Case cases[] = {
        {D3DCMP_LESSEQUAL, 0.5f, true},     {D3DCMP_LESS, 0.5f, false},      {D3DCMP_EQUAL, 0.5f, true},
        {D3DCMP_NOTEQUAL, 0.5f, false},     {D3DCMP_GREATEREQUAL, 0.5f, true}, {D3DCMP_GREATER, 0.5f, false},
        {D3DCMP_ALWAYS, 0.5f, true},        {D3DCMP_NEVER, 0.5f, false},     {D3DCMP_LESSEQUAL, 0.25f, true},
        {D3DCMP_LESSEQUAL, 0.75f, false},   {D3DCMP_LESS, 0.25f, true},      {D3DCMP_GREATER, 0.75f, true},
        {D3DCMP_GREATEREQUAL, 0.25f, false},
    };
    Vertex red[6];
    Band(red, -1.0f, 1.0f, 0xFFFF0000);
    device_->SetRenderState(D3DRS_ZENABLE, TRUE);
    device_->SetRenderState(D3DRS_ZWRITEENABLE, TRUE);
    for (const Case& c : cases) {
        device_->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000, 1.0f, 0);
        device_->SetRenderState(D3DRS_ZFUNC, D3DCMP_ALWAYS);
        ASSERT_EQ(device_->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 2, red, sizeof(Vertex)), D3D_OK);
        Vertex green[6];
        Band(green, -1.0f, 1.0f, 0xFF00FF00, c.z);
        device_->SetRenderState(D3DRS_ZFUNC, c.func);
        ASSERT_EQ(device_->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 2, green, sizeof(Vertex)), D3D_OK);
        EXPECT_EQ(MiddleRow({48}), std::vector<DWORD>{c.green ? 0x00FF00u : 0xFF0000u})
            << "function " << c.func << ", green at " << c.z;
    }
    device_->SetRenderState(D3DRS_ZFUNC, D3DCMP_LESSEQUAL);
    device_->SetRenderState(D3DRS_ZENABLE, FALSE);
}

// Linear fog: f = (end - d) / (end - start), held to 0..1, gives f x colour
// + (1 - f) x fog colour; d is the depth (table fog) or the distance from
// the eye (vertex fog), both the band's z with identity transforms. Blue
// bands in red fog.
TEST_F(DeviceTest, LinearFogFromItsStartToItsEnd)
{
    StartBands();
    struct Case {
        const char* what;
        DWORD table, vertex;
        float start, end, z;
    };
    const Case cases[] = {
        {"table", D3DFOG_LINEAR, D3DFOG_NONE, 0.2f, 0.8f, 0.35f},
        {"table", D3DFOG_LINEAR, D3DFOG_NONE, 0.2f, 0.8f, 0.65f},
        {"table, before its start", D3DFOG_LINEAR, D3DFOG_NONE, 0.4f, 0.9f, 0.1f},
        {"table, beyond its end", D3DFOG_LINEAR, D3DFOG_NONE, 0.1f, 0.3f, 0.6f},
        {"vertex", D3DFOG_NONE, D3DFOG_LINEAR, 0.2f, 0.8f, 0.35f},
        {"vertex", D3DFOG_NONE, D3DFOG_LINEAR, 0.0f, 0.5f, 0.4f},
    };
    auto bits = [](float v) {
        DWORD d;
        std::memcpy(&d, &v, sizeof d);
        return d;
    };
    device_->SetRenderState(D3DRS_FOGENABLE, TRUE);
    device_->SetRenderState(D3DRS_FOGCOLOR, 0xFFFF0000);
    for (const Case& c : cases) {
        device_->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1.0f, 0);
        device_->SetRenderState(D3DRS_FOGTABLEMODE, c.table);
        device_->SetRenderState(D3DRS_FOGVERTEXMODE, c.vertex);
        device_->SetRenderState(D3DRS_FOGSTART, bits(c.start));
        device_->SetRenderState(D3DRS_FOGEND, bits(c.end));
        Vertex band[6];
        Band(band, -1.0f, 1.0f, 0xFF0000FF, c.z);
        ASSERT_EQ(device_->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 2, band, sizeof(Vertex)), D3D_OK);
        float f = std::min(1.0f, std::max(0.0f, (c.end - c.z) / (c.end - c.start)));
        int red = static_cast<int>(std::lround((1.0f - f) * 255.0f)), blue = static_cast<int>(std::lround(f * 255.0f));
        DWORD got = MiddleRow({48}).at(0);
        EXPECT_NEAR(static_cast<int>(got >> 16 & 0xFF), red, 2) << c.what << " at " << c.z << ", f " << f;
        EXPECT_EQ(got >> 8 & 0xFF, 0u) << c.what;
        EXPECT_NEAR(static_cast<int>(got & 0xFF), blue, 2) << c.what << " at " << c.z << ", f " << f;
    }
    device_->SetRenderState(D3DRS_FOGENABLE, FALSE);
}

// Out of sight, clears and draws reach the viewport's first 4 x 4 pixels
// only, and the whole viewport again once it is off.
TEST_F(DeviceTest, OutOfSightDrawsReachOnlyACorner)
{
    StartBands();
    auto pixel = [this](int x, int y) {
        DWORD colour = 0xDEADBEEF;
        IDirect3DSurface8* back = nullptr;
        D3DLOCKED_RECT locked;
        if (device_->GetBackBuffer(0, D3DBACKBUFFER_TYPE_MONO, &back) != D3D_OK)
            return colour;
        if (back->LockRect(&locked, nullptr, D3DLOCK_READONLY) == D3D_OK) {
            colour = reinterpret_cast<const DWORD*>(static_cast<const BYTE*>(locked.pBits) + y * locked.Pitch)[x] &
                     0xFFFFFF;
            back->UnlockRect();
        }
        back->Release();
        return colour;
    };
    device_->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFFFF0000, 1.0f, 0);
    D3D8DrawOutOfSight(device_, true);
    device_->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF0000FF, 1.0f, 0);
    EXPECT_EQ(pixel(3, 3), 0x0000FFu);
    EXPECT_EQ(pixel(4, 0), 0xFF0000u);
    EXPECT_EQ(pixel(0, 4), 0xFF0000u);
    Vertex green[6];
    Band(green, -1.0f, 1.0f, 0xFF00FF00);
    ASSERT_EQ(device_->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 2, green, sizeof(Vertex)), D3D_OK);
    EXPECT_EQ(pixel(1, 1), 0x00FF00u);
    EXPECT_EQ(pixel(3, 3), 0x00FF00u);
    EXPECT_EQ(pixel(4, 3), 0xFF0000u);
    EXPECT_EQ(pixel(48, 32), 0xFF0000u);
    EXPECT_EQ(pixel(95, 63), 0xFF0000u);
    D3D8DrawOutOfSight(device_, false);
    device_->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF0000FF, 1.0f, 0);
    EXPECT_EQ(pixel(48, 32), 0x0000FFu);
    ASSERT_EQ(device_->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 2, green, sizeof(Vertex)), D3D_OK);
    EXPECT_EQ(pixel(48, 32), 0x00FF00u);
}

// Each stencil operation from a cleared value: a red band with the operation
// on pass, then white only where the stencil holds the value expected.
TEST_F(DeviceTest, StencilOperationsOnPass)
{
    StartBands();
    struct Case {
        D3DSTENCILOP op;
        DWORD cleared, expected;
    };
    const Case cases[] = {
        {D3DSTENCILOP_KEEP, 7, 7},       {D3DSTENCILOP_ZERO, 7, 0},       {D3DSTENCILOP_REPLACE, 7, 0x5A},
        {D3DSTENCILOP_INCRSAT, 7, 8},    {D3DSTENCILOP_INCRSAT, 255, 255}, {D3DSTENCILOP_DECRSAT, 7, 6},
        {D3DSTENCILOP_DECRSAT, 0, 0},    {D3DSTENCILOP_INVERT, 0x0F, 0xF0}, {D3DSTENCILOP_INCR, 7, 8},
        {D3DSTENCILOP_INCR, 255, 0},     {D3DSTENCILOP_DECR, 7, 6},       {D3DSTENCILOP_DECR, 0, 255},
    };
    std::vector<Vertex> band(6);
    Band(band.data(), -1.0f, 1.0f, 0xFFFF0000);
    std::vector<Vertex> white(6);
    Band(white.data(), -1.0f, 1.0f, 0xFFFFFFFF);
    device_->SetRenderState(D3DRS_STENCILENABLE, TRUE);
    device_->SetRenderState(D3DRS_STENCILMASK, 0xFF);
    device_->SetRenderState(D3DRS_STENCILWRITEMASK, 0xFF);
    device_->SetRenderState(D3DRS_STENCILFAIL, D3DSTENCILOP_KEEP);
    device_->SetRenderState(D3DRS_STENCILZFAIL, D3DSTENCILOP_KEEP);
    for (const Case& c : cases) {
        device_->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_STENCIL, 0xFF000000, 1.0f, c.cleared);
        device_->SetRenderState(D3DRS_STENCILFUNC, D3DCMP_ALWAYS);
        device_->SetRenderState(D3DRS_STENCILREF, 0x5A);
        device_->SetRenderState(D3DRS_STENCILPASS, c.op);
        ASSERT_EQ(device_->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 2, band.data(), sizeof(Vertex)), D3D_OK);
        device_->SetRenderState(D3DRS_STENCILFUNC, D3DCMP_EQUAL);
        device_->SetRenderState(D3DRS_STENCILREF, c.expected);
        device_->SetRenderState(D3DRS_STENCILPASS, D3DSTENCILOP_KEEP);
        ASSERT_EQ(device_->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 2, white.data(), sizeof(Vertex)), D3D_OK);
        EXPECT_EQ(MiddleRow({48}), std::vector<DWORD>{0xFFFFFF})
            << "operation " << c.op << " from " << c.cleared << ", expected " << c.expected;
    }
    device_->SetRenderState(D3DRS_STENCILENABLE, FALSE);
}

// The alpha test runs only where a fragment could fail it: vertex colours,
// texture factor and buffer contents all count, and a rewritten buffer is
// looked at again.
TEST_F(DeviceTest, AlphaTestsOnlyDrawsThatCanFailIt)
{
    StartBands();
    device_->SetRenderState(D3DRS_ALPHATESTENABLE, TRUE);
    device_->SetRenderState(D3DRS_ALPHAFUNC, D3DCMP_GREATER);
    device_->SetRenderState(D3DRS_ALPHAREF, 0);
    device_->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    device_->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_DIFFUSE);
    device_->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
    struct Case {
        DWORD colour, alpha_argument, factor, func;
        bool tested;
    };
    const Case cases[] = {
        {0xFFFF0000, D3DTA_DIFFUSE, 0xFFFFFFFF, D3DCMP_GREATER, false},
        {0x0000FF00, D3DTA_DIFFUSE, 0xFFFFFFFF, D3DCMP_GREATER, true},    // discarded
        {0x010000FF, D3DTA_DIFFUSE, 0xFFFFFFFF, D3DCMP_GREATER, false},   // 1 > 0
        {0xFFFFFF00, D3DTA_TFACTOR, 0x00FFFFFF, D3DCMP_GREATER, true},    // discarded
        {0xFF00FFFF, D3DTA_TFACTOR, 0x80FFFFFF, D3DCMP_GREATER, false},
        {0xFFFFFFFF, D3DTA_DIFFUSE, 0xFFFFFFFF, D3DCMP_LESS, true},       // discarded
    };
    const float width = 2.0f / 8.0f;
    float x = -1.0f;
    for (const Case& c : cases) {
        device_->SetTextureStageState(0, D3DTSS_ALPHAARG1, c.alpha_argument);
        device_->SetRenderState(D3DRS_TEXTUREFACTOR, c.factor);
        device_->SetRenderState(D3DRS_ALPHAFUNC, c.func);
        Vertex band[6];
        Band(band, x, x + width, c.colour);
        uint64_t before = D3D8GetStatistics(device_).alpha_tested_draws;
        ASSERT_EQ(device_->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 2, band, sizeof(Vertex)), D3D_OK);
        EXPECT_EQ(D3D8GetStatistics(device_).alpha_tested_draws - before, c.tested ? 1u : 0u) << std::hex << c.colour;
        x += width;
    }
    // From a buffer: opaque, then rewritten with alpha 0.
    device_->SetRenderState(D3DRS_ALPHAFUNC, D3DCMP_GREATER);
    device_->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_DIFFUSE);
    IDirect3DVertexBuffer8* vb = nullptr;
    ASSERT_EQ(device_->CreateVertexBuffer(6 * sizeof(Vertex), 0, kBandFormat, D3DPOOL_MANAGED, &vb), D3D_OK);
    device_->SetStreamSource(0, vb, sizeof(Vertex));
    for (DWORD colour : {0xFFFFFFFFu, 0x00FF00FFu}) {
        BYTE* data = nullptr;
        ASSERT_EQ(vb->Lock(0, 0, &data, 0), D3D_OK);
        Band(reinterpret_cast<Vertex*>(data), x, x + width, colour);
        ASSERT_EQ(vb->Unlock(), D3D_OK);
        uint64_t before = D3D8GetStatistics(device_).alpha_tested_draws;
        ASSERT_EQ(device_->DrawPrimitive(D3DPT_TRIANGLELIST, 0, 2), D3D_OK);
        EXPECT_EQ(D3D8GetStatistics(device_).alpha_tested_draws - before, colour >> 24 ? 0u : 1u);
        // Drawn again unchanged: the same answer.
        before = D3D8GetStatistics(device_).alpha_tested_draws;
        ASSERT_EQ(device_->DrawPrimitive(D3DPT_TRIANGLELIST, 0, 2), D3D_OK);
        EXPECT_EQ(D3D8GetStatistics(device_).alpha_tested_draws - before, colour >> 24 ? 0u : 1u);
    }
    device_->SetStreamSource(0, nullptr, 0);
    EXPECT_EQ(vb->Release(), 0u);
    // Each band 12 pixels wide; the last one kept the white of its first draw.
    EXPECT_EQ(MiddleRow({6, 18, 30, 42, 54, 66, 78}),
              (std::vector<DWORD>{0xFF0000, 0x000000, 0x0000FF, 0x000000, 0x00FFFF, 0x000000, 0xFFFFFF}));
}


// The analysis that leaves out alpha tests every fragment passes must see a
// texture's own alpha and multiply under MODULATE: both draws below lose
// every fragment, so they must be tested.
TEST_F(DeviceTest, AlphaTestSeesTextureAlphaAndModulatedArguments)
{
    StartBands();
    IDirect3DTexture8* texture = ColumnTexture([](int) { return 0x00FFFFFFu; });
    ASSERT_NE(texture, nullptr);
    device_->SetRenderState(D3DRS_ALPHATESTENABLE, TRUE);
    device_->SetRenderState(D3DRS_ALPHAFUNC, D3DCMP_GREATER);
    device_->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    device_->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_MODULATE);
    device_->SetTextureStageState(0, D3DTSS_ALPHAARG2, D3DTA_DIFFUSE);

    // Texture alpha 0 times diffuse alpha 1 against a reference of 0.
    device_->SetRenderState(D3DRS_ALPHAREF, 0);
    device_->SetVertexShader(D3DFVF_XYZ | D3DFVF_DIFFUSE | D3DFVF_TEX1);
    device_->SetTexture(0, texture);
    device_->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_DIFFUSE);
    device_->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_TEXTURE);
    const TexturedVertex textured[6] = {
        {-1, -1, 0.5f, 0xFFFF0000, 0, 0}, {-1, 1, 0.5f, 0xFFFF0000, 0, 1}, {-0.5f, 1, 0.5f, 0xFFFF0000, 1, 1},
        {-1, -1, 0.5f, 0xFFFF0000, 0, 0}, {-0.5f, 1, 0.5f, 0xFFFF0000, 1, 1}, {-0.5f, -1, 0.5f, 0xFFFF0000, 1, 0}};
    uint64_t before = D3D8GetStatistics(device_).alpha_tested_draws;
    ASSERT_EQ(device_->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 2, textured, sizeof(TexturedVertex)), D3D_OK);
    EXPECT_EQ(D3D8GetStatistics(device_).alpha_tested_draws - before, 1u) << "texture alpha 0";
    device_->SetTexture(0, nullptr);

    // Diffuse 0x80 times factor 0x80 is 0x40, under a reference of 0x50;
    // factor 0xC0 with an opaque diffuse stays above it.
    device_->SetVertexShader(kBandFormat);
    device_->SetRenderState(D3DRS_ALPHAREF, 0x50);
    device_->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_TFACTOR);
    struct Case {
        DWORD colour, factor;
        bool tested;
    };
    const Case cases[] = {{0x8000FF00, 0x80FFFFFF, true}, {0xFF0000FF, 0xC0FFFFFF, false}};
    float x = -0.5f;
    for (const Case& c : cases) {
        device_->SetRenderState(D3DRS_TEXTUREFACTOR, c.factor);
        Vertex band[6];
        Band(band, x, x + 0.5f, c.colour);
        before = D3D8GetStatistics(device_).alpha_tested_draws;
        ASSERT_EQ(device_->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 2, band, sizeof(Vertex)), D3D_OK);
        EXPECT_EQ(D3D8GetStatistics(device_).alpha_tested_draws - before, c.tested ? 1u : 0u) << std::hex << c.colour;
        x += 0.5f;
    }
    // Bands 24 pixels wide: the first two lost every fragment.
    EXPECT_EQ(MiddleRow({12, 36, 60}), (std::vector<DWORD>{0x000000, 0x000000, 0x0000FF}));
    device_->SetRenderState(D3DRS_ALPHATESTENABLE, FALSE);
    EXPECT_EQ(texture->Release(), 0u);
}

}  // namespace
