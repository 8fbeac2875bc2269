#include "engine/display/display.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "engine/base/error_box.h"
#include "platform/win32/windows.h"

const D3DFORMAT kDisplayDepthFormats[DISPLAY_DEPTH_FORMAT_COUNT] = {
    D3DFMT_D16_LOCKABLE, D3DFMT_D32, D3DFMT_D15S1, D3DFMT_D24S8, D3DFMT_D16, D3DFMT_D24X8, D3DFMT_D24X4S4,
};

namespace {

const int kD24S8Bit = 1 << 3;

IDirect3D8* s_d3d = nullptr;
IDirect3DDevice8* s_device = nullptr;
DisplayMode* s_modes = nullptr;
int s_modeCount = 0;
int s_currentMode = -1;
HWND s_window = nullptr;
LONG s_windowStyle = 0;
D3DPRESENT_PARAMETERS s_parameters = {};
int s_width = 0;
int s_height = 0;
int s_refreshRate = 0;
DWORD s_renderStates[D3DRS_COUNT] = {};
DWORD s_stageStates[D3D_STAGE_COUNT][D3DTSS_COUNT] = {};
IDirect3DBaseTexture8* s_textures[D3D_STAGE_COUNT] = {};
std::vector<LostDeviceListener*> s_listeners;

float s_viewportWidth = 640.0f;
float s_viewportHeight = 480.0f;

int BitsPerPixel(D3DFORMAT format)
{
    switch (format) {
    case D3DFMT_A8R8G8B8:
    case D3DFMT_X8R8G8B8: return 32;
    case D3DFMT_R8G8B8: return 24;
    case D3DFMT_R5G6B5:
    case D3DFMT_X1R5G5B5:
    case D3DFMT_A1R5G5B5:
    case D3DFMT_A4R4G4B4:
    case D3DFMT_X4R4G4B4: return 16;
    default: return 0;
    }
}

void FreeModes()
{
    delete[] s_modes;
    s_modes = nullptr;
    s_modeCount = 0;
}

void ForgetTextures()
{
    for (IDirect3DBaseTexture8*& texture : s_textures)
        texture = nullptr;
}

struct RenderStateDefault {
    D3DRENDERSTATETYPE state;
    DWORD value;
};

}  // namespace

DWORD Display::FloatBits(float value)
{
    DWORD bits;
    std::memcpy(&bits, &value, sizeof(bits));
    return bits;
}

int Display::Create()
{
    s_d3d = Direct3DCreate8(D3D_SDK_VERSION);
    if (!s_d3d)
        return -1;
    // Without a mode table every later mode request fails.
    EnumerateModes();
    return 0;
}

int Display::Release()
{
    FreeModes();
    if (s_d3d) {
        s_d3d->Release();
        s_d3d = nullptr;
    }
    return 0;
}

int Display::EnumerateModes()
{
    FreeModes();
    if (!s_d3d)
        return -1;
    UINT count = s_d3d->GetAdapterModeCount(D3DADAPTER_DEFAULT);
    DisplayMode* modes = new (std::nothrow) DisplayMode[count ? count : 1];
    if (!modes)
        return -1;
    D3DADAPTER_IDENTIFIER8 identifier;
    if (FAILED(s_d3d->GetAdapterIdentifier(D3DADAPTER_DEFAULT, 0, &identifier))) {
        delete[] modes;
        return -1;
    }
    for (UINT i = 0; i < count; ++i) {
        D3DDISPLAYMODE mode;
        if (FAILED(s_d3d->EnumAdapterModes(D3DADAPTER_DEFAULT, i, &mode))) {
            delete[] modes;
            return -1;
        }
        DisplayMode& m = modes[i];
        std::memset(&m, 0, sizeof(m));
        m.adapter = 0;
        m.mode_index = static_cast<int>(i);
        m.width = static_cast<int>(mode.Width);
        m.height = static_cast<int>(mode.Height);
        m.format = mode.Format;
        m.refresh_rate = static_cast<int>(mode.RefreshRate);
        m.bits_per_pixel = BitsPerPixel(mode.Format);
        s_d3d->GetDeviceCaps(D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL, &m.caps);
        IDirect3D8* d = s_d3d;
        if (SUCCEEDED(d->CheckDeviceType(0, D3DDEVTYPE_HAL, mode.Format, mode.Format, FALSE)))
            m.flags |= DISPLAYMODE_FULLSCREEN;
        if (SUCCEEDED(d->CheckDeviceType(0, D3DDEVTYPE_HAL, mode.Format, mode.Format, TRUE)))
            m.flags |= DISPLAYMODE_WINDOWED;
        if (SUCCEEDED(d->CheckDeviceMultiSampleType(0, D3DDEVTYPE_HAL, mode.Format, FALSE, D3DMULTISAMPLE_4_SAMPLES)))
            m.flags |= DISPLAYMODE_MULTISAMPLE_FULLSCREEN;
        if (SUCCEEDED(d->CheckDeviceMultiSampleType(0, D3DDEVTYPE_HAL, mode.Format, TRUE, D3DMULTISAMPLE_4_SAMPLES)))
            m.flags |= DISPLAYMODE_MULTISAMPLE_WINDOWED;
        for (int k = 0; k < DISPLAY_DEPTH_FORMAT_COUNT; ++k) {
            D3DFORMAT depth = kDisplayDepthFormats[k];
            if (SUCCEEDED(d->CheckDeviceFormat(0, D3DDEVTYPE_HAL, mode.Format, D3DUSAGE_DEPTHSTENCIL,
                                               D3DRTYPE_SURFACE, depth)) &&
                SUCCEEDED(d->CheckDepthStencilMatch(0, D3DDEVTYPE_HAL, mode.Format, mode.Format, depth)))
                m.depth_formats |= 1 << k;
        }
    }
    s_modes = modes;
    s_modeCount = static_cast<int>(count);
    return 0;
}

int Display::SelectMode(HWND window, int width, int height, int bits, bool stencil, bool full_screen,
                        DisplayModeFilter filter, const char* requirement, bool antialias, bool wait_retrace,
                        bool reshape_window, bool lockable_back_buffer, bool discard_swap)
{
    s_window = window;
    int chosen = -1;
    for (int i = 0; i < s_modeCount; ++i) {
        const DisplayMode& m = s_modes[i];
        if (m.width != width || m.height != height || m.bits_per_pixel != bits)
            continue;
        if (!(m.flags & (full_screen ? DISPLAYMODE_FULLSCREEN : DISPLAYMODE_WINDOWED)))
            continue;
        if (stencil ? !(m.depth_formats & kD24S8Bit) : m.depth_formats == 0)
            continue;
        if (filter && !filter(i))
            continue;
        // The highest refresh rate; the first of equal ones.
        if (chosen < 0 || m.refresh_rate > s_modes[chosen].refresh_rate)
            chosen = i;
    }
    if (chosen < 0) {
        ErrorBox("Requested mode %ix%ix%i (Fullscreen=%s) (%s) not available", width, height, bits,
                 full_screen ? "TRUE" : "FALSE", requirement ? requirement : "");
        return -1;
    }
    return CreateDevice(chosen, stencil, full_screen, antialias, wait_retrace, reshape_window, lockable_back_buffer,
                        discard_swap);
}

int Display::FindDepthFormat(UINT adapter, D3DDEVTYPE type, D3DFORMAT display_format, bool stencil, D3DFORMAT* out)
{
    if (!s_d3d || !out)
        return -1;
    const D3DFORMAT with_stencil[] = {D3DFMT_D24S8};
    const D3DFORMAT without[] = {D3DFMT_D32, D3DFMT_D24X8, D3DFMT_D16};
    const D3DFORMAT* candidates = stencil ? with_stencil : without;
    int count = stencil ? 1 : 3;
    for (int i = 0; i < count; ++i) {
        if (SUCCEEDED(s_d3d->CheckDeviceFormat(adapter, type, display_format, D3DUSAGE_DEPTHSTENCIL,
                                               D3DRTYPE_SURFACE, candidates[i])) &&
            SUCCEEDED(s_d3d->CheckDepthStencilMatch(adapter, type, display_format, display_format, candidates[i]))) {
            *out = candidates[i];
            return 0;
        }
    }
    return -1;
}

int Display::CreateDevice(int mode_index, bool stencil, bool full_screen, bool antialias, bool wait_retrace,
                          bool reshape_window, bool lockable_back_buffer, bool discard_swap)
{
    if (!s_d3d || mode_index < 0 || mode_index >= s_modeCount)
        return -1;
    // One device at a time: a second creation replaces the first.
    ReleaseDevice();
    DisplayMode& mode = s_modes[mode_index];
    if (s_window)
        s_windowStyle = GetWindowLongA(s_window, GWL_STYLE);
    s_width = mode.width;
    s_height = mode.height;
    s_refreshRate = mode.refresh_rate;
    std::memset(&s_parameters, 0, sizeof(s_parameters));

    D3DFORMAT back_buffer_format;
    D3DFORMAT depth_format;
    if (!full_screen) {
        D3DDISPLAYMODE desktop;
        if (FAILED(s_d3d->GetAdapterDisplayMode(D3DADAPTER_DEFAULT, &desktop))) {
            ErrorBox("Failed to get adapter display/mode");
            return -1;
        }
        back_buffer_format = desktop.Format;
        if (FindDepthFormat(D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL, back_buffer_format, stencil, &depth_format) != 0) {
            ErrorBox("Failed to to find adequate depth stencil");
            return -1;
        }
    } else {
        back_buffer_format = mode.format;
        if (FindDepthFormat(mode.adapter, D3DDEVTYPE_HAL, back_buffer_format, stencil, &depth_format) != 0) {
            ErrorBox("Failed to to find adequate depth/stencil");
            return -1;
        }
    }
    D3DMULTISAMPLE_TYPE samples = D3DMULTISAMPLE_NONE;
    if (antialias && SUCCEEDED(s_d3d->CheckDeviceMultiSampleType(0, D3DDEVTYPE_HAL, back_buffer_format, FALSE,
                                                                 D3DMULTISAMPLE_4_SAMPLES)))
        samples = D3DMULTISAMPLE_4_SAMPLES;

    D3DPRESENT_PARAMETERS& p = s_parameters;
    p.BackBufferWidth = full_screen ? mode.width : 0;
    p.BackBufferHeight = full_screen ? mode.height : 0;
    p.BackBufferFormat = back_buffer_format;
    p.BackBufferCount = 1;
    p.MultiSampleType = samples;
    p.SwapEffect = discard_swap ? D3DSWAPEFFECT_DISCARD : full_screen ? D3DSWAPEFFECT_COPY : D3DSWAPEFFECT_FLIP;
    p.hDeviceWindow = s_window;
    p.Windowed = full_screen ? FALSE : TRUE;
    p.EnableAutoDepthStencil = TRUE;
    p.AutoDepthStencilFormat = depth_format;
    p.Flags = lockable_back_buffer ? D3DPRESENTFLAG_LOCKABLE_BACKBUFFER : 0;
    p.FullScreen_RefreshRateInHz = full_screen ? mode.refresh_rate : 0;
    p.FullScreen_PresentationInterval = wait_retrace ? D3DPRESENT_INTERVAL_ONE
                                        : full_screen ? D3DPRESENT_INTERVAL_IMMEDIATE
                                                      : 0;

    if (reshape_window)
        SetWindowStyle(full_screen);

    DWORD behaviour = (mode.caps.DevCaps & D3DDEVCAPS_HWTRANSFORMANDLIGHT) ? D3DCREATE_MIXED_VERTEXPROCESSING
                                                                          : D3DCREATE_SOFTWARE_VERTEXPROCESSING;
    if (FAILED(s_d3d->CreateDevice(mode.adapter, D3DDEVTYPE_HAL, s_window, behaviour, &s_parameters, &s_device))) {
        s_device = nullptr;
        return -1;
    }
    ForgetTextures();
    SetDefaultStates();
    if (stencil)
        mode.flags |= DISPLAYMODE_STENCIL;
    else
        mode.flags &= ~DISPLAYMODE_STENCIL;
    s_currentMode = mode_index;
    return 0;
}

int Display::ReleaseDevice()
{
    if (s_device) {
        s_device->Release();
        s_device = nullptr;
    }
    ForgetTextures();
    s_currentMode = -1;
    return 0;
}

int Display::CheckDevice()
{
    if (!s_device)
        return -1;
    HRESULT level = s_device->TestCooperativeLevel();
    if (level == D3DERR_DEVICELOST)
        return -1;
    if (level == D3DERR_DEVICENOTRESET) {
        for (LostDeviceListener* listener : s_listeners)
            if (listener->BeforeReset() != 0)
                return -1;
        if (FAILED(s_device->Reset(&s_parameters)))
            return -1;
        for (LostDeviceListener* listener : s_listeners)
            if (listener->AfterReset() != 0)
                return -1;
        ForgetTextures();
        SetDefaultStates();
    }
    return 0;
}

void Display::SetWindowStyle(bool full_screen)
{
    if (!s_window)
        return;
    LONG style = GetWindowLongA(s_window, GWL_STYLE);
    if (full_screen) {
        SetWindowLongA(s_window, GWL_STYLE, style & ~WS_CAPTION);
        SetWindowPos(s_window, HWND_TOPMOST, 0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN),
                     SWP_NOACTIVATE | SWP_NOZORDER);
    } else {
        RECT window_rect, client_rect;
        GetWindowRect(s_window, &window_rect);
        GetClientRect(s_window, &client_rect);
        int width = (window_rect.right - window_rect.left) - (client_rect.right - client_rect.left) + s_width;
        int height = (window_rect.bottom - window_rect.top) - (client_rect.bottom - client_rect.top) + s_height;
        SetWindowLongA(s_window, GWL_STYLE, style | WS_CAPTION | WS_SYSMENU);
        SetWindowPos(s_window, HWND_NOTOPMOST, window_rect.left, window_rect.top, width, height,
                     SWP_SHOWWINDOW | SWP_FRAMECHANGED);
    }
    RedrawWindow(s_window, nullptr, nullptr, RDW_FRAME | RDW_INVALIDATE);
}

int Display::SetDefaultStates()
{
    const DWORD one = FloatBits(1.0f);
    const RenderStateDefault defaults[] = {
        {D3DRS_ZENABLE, TRUE},
        {D3DRS_FILLMODE, D3DFILL_SOLID},
        {D3DRS_SHADEMODE, D3DSHADE_GOURAUD},
        {D3DRS_LINEPATTERN, 0},
        {D3DRS_ZWRITEENABLE, TRUE},
        {D3DRS_ALPHATESTENABLE, FALSE},
        {D3DRS_LASTPIXEL, TRUE},
        {D3DRS_SRCBLEND, D3DBLEND_ONE},
        {D3DRS_DESTBLEND, D3DBLEND_ZERO},
        {D3DRS_CULLMODE, D3DCULL_CCW},
        {D3DRS_ZFUNC, D3DCMP_LESSEQUAL},
        {D3DRS_ALPHAREF, 0},
        {D3DRS_ALPHAFUNC, D3DCMP_ALWAYS},
        {D3DRS_DITHERENABLE, FALSE},
        {D3DRS_ALPHABLENDENABLE, FALSE},
        {D3DRS_FOGENABLE, FALSE},
        {D3DRS_SPECULARENABLE, FALSE},
        {D3DRS_ZVISIBLE, FALSE},
        {D3DRS_FOGCOLOR, 0},
        {D3DRS_FOGTABLEMODE, 0},
        {D3DRS_FOGSTART, 0},
        {D3DRS_FOGEND, one},
        {D3DRS_FOGDENSITY, 0},
        {D3DRS_EDGEANTIALIAS, 0},
        {D3DRS_ZBIAS, 0},
        {D3DRS_RANGEFOGENABLE, 0},
        {D3DRS_STENCILENABLE, 0},
        {D3DRS_STENCILFAIL, D3DSTENCILOP_KEEP},
        {D3DRS_STENCILZFAIL, D3DSTENCILOP_KEEP},
        {D3DRS_STENCILPASS, D3DSTENCILOP_KEEP},
        {D3DRS_STENCILFUNC, D3DCMP_ALWAYS},
        {D3DRS_STENCILREF, 0},
        {D3DRS_STENCILMASK, 0xFFFFFFFF},
        {D3DRS_STENCILWRITEMASK, 0xFFFFFFFF},
        {D3DRS_TEXTUREFACTOR, 0xFFFFFFFF},
        {D3DRS_WRAP0, 0},
        {D3DRS_WRAP1, 0},
        {D3DRS_WRAP2, 0},
        {D3DRS_WRAP3, 0},
        {D3DRS_WRAP4, 0},
        {D3DRS_WRAP5, 0},
        {D3DRS_WRAP6, 0},
        {D3DRS_WRAP7, 0},
        {D3DRS_CLIPPING, TRUE},
        {D3DRS_LIGHTING, 0},
        {D3DRS_AMBIENT, 0},
        {D3DRS_FOGVERTEXMODE, 0},
        {D3DRS_COLORVERTEX, 0},
        {D3DRS_LOCALVIEWER, 0},
        {D3DRS_NORMALIZENORMALS, 0},
        {D3DRS_DIFFUSEMATERIALSOURCE, D3DMCS_COLOR1},
        {D3DRS_SPECULARMATERIALSOURCE, D3DMCS_COLOR2},
        {D3DRS_AMBIENTMATERIALSOURCE, D3DMCS_COLOR2},
        {D3DRS_EMISSIVEMATERIALSOURCE, D3DMCS_MATERIAL},
        {D3DRS_VERTEXBLEND, 0},
        {D3DRS_CLIPPLANEENABLE, 0},
        {D3DRS_SOFTWAREVERTEXPROCESSING, 0},
        {D3DRS_POINTSIZE, one},
        {D3DRS_POINTSIZE_MIN, one},
        {D3DRS_POINTSPRITEENABLE, FALSE},
        {D3DRS_POINTSCALEENABLE, FALSE},
        {D3DRS_POINTSCALE_A, one},
        {D3DRS_POINTSCALE_B, one},
        {D3DRS_POINTSCALE_C, one},
        {D3DRS_MULTISAMPLEANTIALIAS, FALSE},
        {D3DRS_MULTISAMPLEMASK, 0xFFFFFFFF},
        {D3DRS_PATCHEDGESTYLE, 0},
        {D3DRS_PATCHSEGMENTS, one},
        {D3DRS_DEBUGMONITORTOKEN, 1},
        {D3DRS_POINTSIZE_MAX, one},
        {D3DRS_INDEXEDVERTEXBLENDENABLE, FALSE},
        {D3DRS_COLORWRITEENABLE, 15},
        {D3DRS_TWEENFACTOR, 0},
        {D3DRS_BLENDOP, D3DBLENDOP_ADD},
    };
    for (const RenderStateDefault& entry : defaults)
        ForceRenderState(entry.state, entry.value);
    for (DWORD stage = 0; stage < D3D_STAGE_COUNT; ++stage) {
        ForceTextureStageState(stage, D3DTSS_COLOROP, D3DTOP_DISABLE);
        ForceTextureStageState(stage, D3DTSS_COLORARG1, D3DTA_TEXTURE);
        ForceTextureStageState(stage, D3DTSS_COLORARG2, D3DTA_TEXTURE);
        ForceTextureStageState(stage, D3DTSS_ALPHAOP, D3DTOP_DISABLE);
        ForceTextureStageState(stage, D3DTSS_ALPHAARG1, D3DTA_TEXTURE);
        ForceTextureStageState(stage, D3DTSS_ALPHAARG2, D3DTA_CURRENT);
        ForceTextureStageState(stage, D3DTSS_BUMPENVMAT00, 0);
        ForceTextureStageState(stage, D3DTSS_BUMPENVMAT01, 0);
        ForceTextureStageState(stage, D3DTSS_BUMPENVMAT10, 0);
        ForceTextureStageState(stage, D3DTSS_BUMPENVMAT11, 0);
        ForceTextureStageState(stage, D3DTSS_TEXCOORDINDEX, 0);
        ForceTextureStageState(stage, D3DTSS_ADDRESSU, D3DTADDRESS_WRAP);
        ForceTextureStageState(stage, D3DTSS_ADDRESSV, D3DTADDRESS_WRAP);
        ForceTextureStageState(stage, D3DTSS_BORDERCOLOR, 0);
        ForceTextureStageState(stage, D3DTSS_MAGFILTER, D3DTEXF_LINEAR);
        ForceTextureStageState(stage, D3DTSS_MINFILTER, D3DTEXF_LINEAR);
        ForceTextureStageState(stage, D3DTSS_MIPFILTER, D3DTEXF_NONE);
        ForceTextureStageState(stage, D3DTSS_MIPMAPLODBIAS, 0);
        ForceTextureStageState(stage, D3DTSS_MAXMIPLEVEL, 0);
        ForceTextureStageState(stage, D3DTSS_MAXANISOTROPY, 1);
        ForceTextureStageState(stage, D3DTSS_BUMPENVLSCALE, 0);
        ForceTextureStageState(stage, D3DTSS_BUMPENVLOFFSET, 0);
        ForceTextureStageState(stage, D3DTSS_TEXTURETRANSFORMFLAGS, 0);
        ForceTextureStageState(stage, D3DTSS_ADDRESSW, D3DTADDRESS_WRAP);
        ForceTextureStageState(stage, D3DTSS_COLORARG0, D3DTA_TEMP);
        ForceTextureStageState(stage, D3DTSS_ALPHAARG0, D3DTA_TEMP);
        ForceTextureStageState(stage, D3DTSS_RESULTARG, D3DTA_CURRENT);
    }
    ForceTextureStageState(0, D3DTSS_COLOROP, D3DTOP_MODULATE);
    ForceTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
    return 0;
}

void Display::SetRenderState(D3DRENDERSTATETYPE state, DWORD value)
{
    if (static_cast<DWORD>(state) >= D3DRS_COUNT || s_renderStates[state] == value)
        return;
    ForceRenderState(state, value);
}

void Display::ForceRenderState(D3DRENDERSTATETYPE state, DWORD value)
{
    if (static_cast<DWORD>(state) >= D3DRS_COUNT)
        return;
    if (s_device)
        s_device->SetRenderState(state, value);
    s_renderStates[state] = value;
}

void Display::SetTextureStageState(DWORD stage, D3DTEXTURESTAGESTATETYPE type, DWORD value)
{
    if (stage >= D3D_STAGE_COUNT || static_cast<DWORD>(type) >= D3DTSS_COUNT || s_stageStates[stage][type] == value)
        return;
    ForceTextureStageState(stage, type, value);
}

void Display::ForceTextureStageState(DWORD stage, D3DTEXTURESTAGESTATETYPE type, DWORD value)
{
    if (stage >= D3D_STAGE_COUNT || static_cast<DWORD>(type) >= D3DTSS_COUNT)
        return;
    if (s_device)
        s_device->SetTextureStageState(stage, type, value);
    s_stageStates[stage][type] = value;
}

void Display::SetTexture(DWORD stage, IDirect3DBaseTexture8* texture)
{
    // The device holds what is bound, so a cached pointer always names a live texture.
    if (stage >= D3D_STAGE_COUNT || s_textures[stage] == texture)
        return;
    if (s_device)
        s_device->SetTexture(stage, texture);
    s_textures[stage] = texture;
}

DWORD Display::GetRenderState(D3DRENDERSTATETYPE state)
{
    return static_cast<DWORD>(state) < D3DRS_COUNT ? s_renderStates[state] : 0;
}

DWORD Display::GetTextureStageState(DWORD stage, D3DTEXTURESTAGESTATETYPE type)
{
    if (stage >= D3D_STAGE_COUNT || static_cast<DWORD>(type) >= D3DTSS_COUNT)
        return 0;
    return s_stageStates[stage][type];
}

IDirect3D8* Display::GetDirect3D()
{
    return s_d3d;
}

IDirect3DDevice8* Display::GetDevice()
{
    return s_device;
}

DisplayMode* Display::GetModes()
{
    return s_modes;
}

int Display::GetModeCount()
{
    return s_modeCount;
}

DisplayMode* Display::GetCurrentMode()
{
    if (s_currentMode < 0 || s_currentMode >= s_modeCount)
        return nullptr;
    return &s_modes[s_currentMode];
}

int Display::GetCurrentModeIndex()
{
    return s_currentMode;
}

void Display::AddLostDeviceListener(LostDeviceListener* listener)
{
    if (listener && std::find(s_listeners.begin(), s_listeners.end(), listener) == s_listeners.end())
        s_listeners.push_back(listener);
}

void Display::RemoveLostDeviceListener(LostDeviceListener* listener)
{
    s_listeners.erase(std::remove(s_listeners.begin(), s_listeners.end(), listener), s_listeners.end());
}

// ---- Viewport

namespace {

const float kInverse640 = 0.0015625f;
const float kInverse480 = 0.0020833334f;

DWORD ToPixels(float value)
{
    // Toward zero; nothing left of or above the target.
    return value > 0.0f ? static_cast<DWORD>(value) : 0;
}

}  // namespace

int Viewport::Refresh()
{
    IDirect3DDevice8* device = Display::GetDevice();
    if (!device)
        return 0;
    IDirect3DSurface8* target = nullptr;
    if (FAILED(device->GetRenderTarget(&target)) || !target)
        return 0;
    D3DSURFACE_DESC desc;
    if (SUCCEEDED(target->GetDesc(&desc))) {
        s_viewportWidth = static_cast<float>(desc.Width);
        s_viewportHeight = static_cast<float>(desc.Height);
    }
    target->Release();
    return 0;
}

float Viewport::GetWidth()
{
    return s_viewportWidth;
}

float Viewport::GetHeight()
{
    return s_viewportHeight;
}

float Viewport::ScaleX(float x)
{
    return s_viewportWidth * x * kInverse640;
}

float Viewport::ScaleY(float y)
{
    return s_viewportHeight * y * kInverse480;
}

HRESULT Viewport::Set(float x, float y, float w, float h)
{
    IDirect3DDevice8* device = Display::GetDevice();
    if (!device)
        return D3DERR_INVALIDCALL;
    D3DVIEWPORT8 viewport;
    viewport.X = ToPixels(s_viewportWidth * x * kInverse640);
    viewport.Y = ToPixels(s_viewportHeight * y * kInverse480);
    viewport.Width = ToPixels(s_viewportWidth * w * kInverse640);
    viewport.Height = ToPixels(s_viewportHeight * h * kInverse480);
    viewport.MinZ = 0.0f;
    viewport.MaxZ = 1.0f;
    return device->SetViewport(&viewport);
}
