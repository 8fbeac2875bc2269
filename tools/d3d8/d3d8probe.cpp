// Draws one frame per device feature into a small lockable back buffer and
// checks the pixels against values worked out here by hand. One line per
// probe; the exit status is 1 when any probe fails.

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "platform/d3d8/d3d8.h"
#include "platform/d3d8/window_handle.h"

namespace {

const int kSize = 64;
IDirect3DDevice8* g_device = nullptr;
IDirect3DSurface8* g_back_buffer = nullptr;
IDirect3DSurface8* g_depth_buffer = nullptr;
int g_failures = 0;

struct Rgb {
    int r, g, b;
};

Rgb Unpack(DWORD color)
{
    return {static_cast<int>((color >> 16) & 0xff), static_cast<int>((color >> 8) & 0xff),
            static_cast<int>(color & 0xff)};
}

int Clamp255(double v)
{
    return static_cast<int>(std::lround(std::clamp(v, 0.0, 255.0)));
}

// The back buffer read back whole.
struct Frame {
    std::vector<DWORD> pixels;
    DWORD At(int x, int y) const { return pixels[y * kSize + x] & 0xFFFFFF; }
};

Frame ReadFrame()
{
    Frame frame;
    frame.pixels.assign(kSize * kSize, 0);
    IDirect3DSurface8* back = nullptr;
    if (FAILED(g_device->GetBackBuffer(0, D3DBACKBUFFER_TYPE_MONO, &back)))
        return frame;
    D3DLOCKED_RECT locked;
    if (SUCCEEDED(back->LockRect(&locked, nullptr, D3DLOCK_READONLY))) {
        for (int y = 0; y < kSize; ++y)
            std::memcpy(&frame.pixels[y * kSize], static_cast<BYTE*>(locked.pBits) + y * locked.Pitch, kSize * 4);
        back->UnlockRect();
    }
    back->Release();
    return frame;
}

bool Near(DWORD got, Rgb want, int tolerance)
{
    Rgb g = Unpack(got);
    return std::abs(g.r - want.r) <= tolerance && std::abs(g.g - want.g) <= tolerance &&
           std::abs(g.b - want.b) <= tolerance;
}

std::string Describe(DWORD got, Rgb want)
{
    char text[96];
    std::snprintf(text, sizeof(text), "got %06X, want %02X%02X%02X", static_cast<unsigned>(got), want.r, want.g,
                  want.b);
    return text;
}

// One probe's result line.
class Probe {
public:
    explicit Probe(std::string name) : name_(std::move(name)) {}
    ~Probe()
    {
        if (problem_.empty()) {
            std::printf("PASS %s\n", name_.c_str());
        } else {
            std::printf("FAIL %s: %s\n", name_.c_str(), problem_.c_str());
            ++g_failures;
        }
    }
    void Check(bool ok, const std::string& what)
    {
        if (!ok && problem_.empty())
            problem_ = what;
    }
    void Pixel(const Frame& frame, int x, int y, Rgb want, int tolerance = 1)
    {
        DWORD got = frame.At(x, y);
        char where[48];
        std::snprintf(where, sizeof(where), "(%d, %d) ", x, y);
        Check(Near(got, want, tolerance), where + Describe(got, want));
    }

private:
    std::string name_;
    std::string problem_;
};

struct VertexRhw {   // 0x144
    float x, y, z, rhw;
    DWORD color;
    float u, v;
};

struct VertexRhw2 {   // 0x244
    float x, y, z, rhw;
    DWORD color;
    float u0, v0, u1, v1;
};

struct VertexColor {   // XYZ | DIFFUSE
    float x, y, z;
    DWORD color;
};

struct VertexFull {   // 0x152
    float x, y, z, nx, ny, nz;
    DWORD color;
    float u, v;
};

struct VertexNormalTex {   // 0x112
    float x, y, z, nx, ny, nz, u, v;
};

struct VertexNormal {   // 0x12
    float x, y, z, nx, ny, nz;
};

const DWORD kFvfRhw = D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_TEX1;
const DWORD kFvfColor = D3DFVF_XYZ | D3DFVF_DIFFUSE;

D3DMATRIX Identity()
{
    D3DMATRIX m = {};
    m._11 = m._22 = m._33 = m._44 = 1.0f;
    return m;
}

DWORD Bits(float value)
{
    DWORD bits;
    std::memcpy(&bits, &value, 4);
    return bits;
}

// Everything back to a known state before each probe.
void ResetStates()
{
    IDirect3DDevice8* d = g_device;
    d->SetRenderTarget(g_back_buffer, g_depth_buffer);
    D3DMATRIX identity = Identity();
    d->SetTransform(D3DTS_WORLD, &identity);
    d->SetTransform(D3DTS_VIEW, &identity);
    d->SetTransform(D3DTS_PROJECTION, &identity);
    d->SetRenderState(D3DRS_ZENABLE, FALSE);
    d->SetRenderState(D3DRS_ZWRITEENABLE, TRUE);
    d->SetRenderState(D3DRS_ZFUNC, D3DCMP_LESSEQUAL);
    d->SetRenderState(D3DRS_LIGHTING, FALSE);
    d->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    d->SetRenderState(D3DRS_ALPHABLENDENABLE, FALSE);
    d->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_ONE);
    d->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_ZERO);
    d->SetRenderState(D3DRS_ALPHATESTENABLE, FALSE);
    d->SetRenderState(D3DRS_FOGENABLE, FALSE);
    d->SetRenderState(D3DRS_STENCILENABLE, FALSE);
    d->SetRenderState(D3DRS_SPECULARENABLE, FALSE);
    d->SetRenderState(D3DRS_COLORWRITEENABLE, 15);
    d->SetRenderState(D3DRS_TEXTUREFACTOR, 0xFFFFFFFF);
    d->SetRenderState(D3DRS_FILLMODE, D3DFILL_SOLID);
    for (DWORD stage = 0; stage < 8; ++stage) {
        d->SetTexture(stage, nullptr);
        d->SetTextureStageState(stage, D3DTSS_COLOROP, stage == 0 ? D3DTOP_SELECTARG1 : D3DTOP_DISABLE);
        d->SetTextureStageState(stage, D3DTSS_COLORARG1, stage == 0 ? D3DTA_DIFFUSE : D3DTA_TEXTURE);
        d->SetTextureStageState(stage, D3DTSS_COLORARG2, D3DTA_CURRENT);
        d->SetTextureStageState(stage, D3DTSS_ALPHAOP, stage == 0 ? D3DTOP_SELECTARG1 : D3DTOP_DISABLE);
        d->SetTextureStageState(stage, D3DTSS_ALPHAARG1, D3DTA_DIFFUSE);
        d->SetTextureStageState(stage, D3DTSS_ALPHAARG2, D3DTA_CURRENT);
        d->SetTextureStageState(stage, D3DTSS_TEXCOORDINDEX, stage);
        d->SetTextureStageState(stage, D3DTSS_TEXTURETRANSFORMFLAGS, D3DTTFF_DISABLE);
        d->SetTextureStageState(stage, D3DTSS_MAGFILTER, D3DTEXF_POINT);
        d->SetTextureStageState(stage, D3DTSS_MINFILTER, D3DTEXF_POINT);
        d->SetTextureStageState(stage, D3DTSS_MIPFILTER, D3DTEXF_NONE);
        d->SetTextureStageState(stage, D3DTSS_ADDRESSU, D3DTADDRESS_CLAMP);
        d->SetTextureStageState(stage, D3DTSS_ADDRESSV, D3DTADDRESS_CLAMP);
        d->SetTextureStageState(stage, D3DTSS_RESULTARG, D3DTA_CURRENT);
    }
    d->SetVertexShader(kFvfRhw);
}

void Clear(DWORD color)
{
    g_device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER | D3DCLEAR_STENCIL, color, 1.0f, 0);
}

// A pre-transformed quad covering pixels [x0, x1) x [y0, y1), texture 0..1.
void Quad(float x0, float y0, float x1, float y1, DWORD color, float z = 0.0f)
{
    VertexRhw v[4] = {
        {x0 - 0.5f, y0 - 0.5f, z, 1.0f, color, 0.0f, 0.0f},
        {x1 - 0.5f, y0 - 0.5f, z, 1.0f, color, 1.0f, 0.0f},
        {x1 - 0.5f, y1 - 0.5f, z, 1.0f, color, 1.0f, 1.0f},
        {x0 - 0.5f, y1 - 0.5f, z, 1.0f, color, 0.0f, 1.0f},
    };
    const WORD indices[6] = {0, 2, 1, 0, 3, 2};
    g_device->SetVertexShader(kFvfRhw);
    g_device->DrawIndexedPrimitiveUP(D3DPT_TRIANGLELIST, 0, 4, 2, indices, D3DFMT_INDEX16, v, sizeof(VertexRhw));
}

IDirect3DTexture8* SolidTexture(UINT width, UINT height, const std::function<DWORD(int, int)>& texel,
                                D3DFORMAT format = D3DFMT_A8R8G8B8)
{
    IDirect3DTexture8* texture = nullptr;
    if (FAILED(g_device->CreateTexture(width, height, 1, 0, format, D3DPOOL_MANAGED, &texture)))
        return nullptr;
    D3DLOCKED_RECT locked;
    texture->LockRect(0, &locked, nullptr, 0);
    for (UINT y = 0; y < height; ++y)
        for (UINT x = 0; x < width; ++x)
            reinterpret_cast<DWORD*>(static_cast<BYTE*>(locked.pBits) + y * locked.Pitch)[x] = texel(x, y);
    texture->UnlockRect(0);
    return texture;
}

void ProbeClear()
{
    Probe probe("clear colour");
    ResetStates();
    Clear(0xFF336699);
    Frame frame = ReadFrame();
    probe.Pixel(frame, 0, 0, {0x33, 0x66, 0x99}, 0);
    probe.Pixel(frame, kSize - 1, kSize - 1, {0x33, 0x66, 0x99}, 0);
}

void ProbeClearViewport()
{
    Probe probe("clear limited to the viewport");
    ResetStates();
    Clear(0xFF000000);
    D3DVIEWPORT8 viewport = {8, 4, 16, 20, 0.0f, 1.0f};
    probe.Check(SUCCEEDED(g_device->SetViewport(&viewport)), "SetViewport failed");
    g_device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFFFF0000, 1.0f, 0);
    Frame frame = ReadFrame();
    probe.Pixel(frame, 8, 4, {255, 0, 0}, 0);
    probe.Pixel(frame, 23, 23, {255, 0, 0}, 0);
    probe.Pixel(frame, 7, 4, {0, 0, 0}, 0);
    probe.Pixel(frame, 24, 10, {0, 0, 0}, 0);
    probe.Pixel(frame, 10, 24, {0, 0, 0}, 0);
    probe.Pixel(frame, 10, 3, {0, 0, 0}, 0);
}

void ProbeTexelExact()
{
    Probe probe("texel-exact quad with linear filtering");
    ResetStates();
    Clear(0xFF000000);
    auto texel = [](int x, int y) -> DWORD { return 0xFF000000 | (x * 60) << 16 | (y * 60) << 8 | (0x20 + x * y); };
    IDirect3DTexture8* texture = SolidTexture(4, 4, texel);
    probe.Check(texture != nullptr, "no texture");
    if (!texture)
        return;
    g_device->SetTexture(0, texture);
    g_device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_MODULATE);
    g_device->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
    g_device->SetTextureStageState(0, D3DTSS_COLORARG2, D3DTA_DIFFUSE);
    g_device->SetTextureStageState(0, D3DTSS_MAGFILTER, D3DTEXF_LINEAR);
    g_device->SetTextureStageState(0, D3DTSS_MINFILTER, D3DTEXF_LINEAR);
    Quad(10, 20, 14, 24, 0xFFFFFFFF);
    Frame frame = ReadFrame();
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x)
            probe.Pixel(frame, 10 + x, 20 + y, Unpack(texel(x, y)), 0);
    probe.Pixel(frame, 9, 20, {0, 0, 0}, 0);
    probe.Pixel(frame, 14, 23, {0, 0, 0}, 0);
    probe.Pixel(frame, 10, 19, {0, 0, 0}, 0);
    probe.Pixel(frame, 13, 24, {0, 0, 0}, 0);
    texture->Release();
}

void ProbeTexelExactTransformed()
{
    Probe probe("texel-exact quad through a pixel-space projection");
    ResetStates();
    Clear(0xFF000000);
    auto texel = [](int x, int y) -> DWORD { return 0xFF000000 | (x * 60) << 16 | (y * 60) << 8 | (0x20 + x * y); };
    IDirect3DTexture8* texture = SolidTexture(4, 4, texel);
    probe.Check(texture != nullptr, "no texture");
    if (!texture)
        return;
    // x from 0 to 64 and y from 0 to 64 (downwards) onto the whole target,
    // so a vertex at x lies on the pixel centre x.
    D3DMATRIX projection = {};
    projection._11 = 2.0f / kSize;
    projection._22 = -2.0f / kSize;
    projection._33 = 1.0f;
    projection._41 = -1.0f;
    projection._42 = 1.0f;
    projection._44 = 1.0f;
    g_device->SetTransform(D3DTS_PROJECTION, &projection);
    g_device->SetTexture(0, texture);
    g_device->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
    g_device->SetTextureStageState(0, D3DTSS_MAGFILTER, D3DTEXF_LINEAR);
    g_device->SetTextureStageState(0, D3DTSS_MINFILTER, D3DTEXF_LINEAR);
    const float x0 = 9.5f, y0 = 19.5f, x1 = 13.5f, y1 = 23.5f;
    VertexFull v[4] = {{x0, y0, 0.5f, 0, 0, -1, 0xFFFFFFFF, 0, 0}, {x1, y0, 0.5f, 0, 0, -1, 0xFFFFFFFF, 1, 0},
                       {x0, y1, 0.5f, 0, 0, -1, 0xFFFFFFFF, 0, 1}, {x1, y1, 0.5f, 0, 0, -1, 0xFFFFFFFF, 1, 1}};
    g_device->SetVertexShader(D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_DIFFUSE | D3DFVF_TEX1);
    g_device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, v, sizeof(VertexFull));
    Frame frame = ReadFrame();
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x)
            probe.Pixel(frame, 10 + x, 20 + y, Unpack(texel(x, y)), 0);
    probe.Pixel(frame, 9, 20, {0, 0, 0}, 0);
    probe.Pixel(frame, 14, 23, {0, 0, 0}, 0);
    probe.Pixel(frame, 10, 19, {0, 0, 0}, 0);
    probe.Pixel(frame, 13, 24, {0, 0, 0}, 0);
    g_device->SetTexture(0, nullptr);
    texture->Release();
}

double Factor(DWORD factor, int channel, const double s[4], const double d[4])
{
    switch (factor) {
    case D3DBLEND_ZERO: return 0.0;
    case D3DBLEND_ONE: return 1.0;
    case D3DBLEND_SRCCOLOR: return s[channel];
    case D3DBLEND_INVSRCCOLOR: return 1.0 - s[channel];
    case D3DBLEND_SRCALPHA: return s[3];
    case D3DBLEND_INVSRCALPHA: return 1.0 - s[3];
    case D3DBLEND_DESTALPHA: return d[3];
    case D3DBLEND_INVDESTALPHA: return 1.0 - d[3];
    case D3DBLEND_DESTCOLOR: return d[channel];
    case D3DBLEND_INVDESTCOLOR: return 1.0 - d[channel];
    case D3DBLEND_SRCALPHASAT: return std::min(s[3], 1.0 - d[3]);
    default: return 0.0;
    }
}

void ProbeBlendFactors()
{
    static const char* names[] = {"", "ZERO", "ONE", "SRCCOLOR", "INVSRCCOLOR", "SRCALPHA", "INVSRCALPHA",
                                  "DESTALPHA", "INVDESTALPHA", "DESTCOLOR", "INVDESTCOLOR", "SRCALPHASAT",
                                  "BOTHSRCALPHA", "BOTHINVSRCALPHA"};
    const DWORD source_color = 0x80C06020, dest_color = 0xFF4080C0;
    // The back buffer is X8R8G8B8: its alpha reads as one.
    const double s[4] = {0xC0 / 255.0, 0x60 / 255.0, 0x20 / 255.0, 0x80 / 255.0};
    const double d[4] = {0x40 / 255.0, 0x80 / 255.0, 0xC0 / 255.0, 1.0};
    for (int side = 0; side < 2; ++side) {
        for (DWORD factor = D3DBLEND_ZERO; factor <= D3DBLEND_BOTHINVSRCALPHA; ++factor) {
            if (side == 1 && factor >= D3DBLEND_SRCALPHASAT)
                continue;   // source-only factors
            DWORD src = side == 0 ? factor : D3DBLEND_ONE;
            DWORD dst = side == 0 ? D3DBLEND_ZERO : factor;
            Probe probe(std::string("blend ") + (side == 0 ? "source " : "destination ") + names[factor]);
            ResetStates();
            Clear(dest_color);
            g_device->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
            g_device->SetRenderState(D3DRS_SRCBLEND, src);
            g_device->SetRenderState(D3DRS_DESTBLEND, dst);
            Quad(0, 0, 8, 8, source_color);
            Frame frame = ReadFrame();
            int out[3];
            for (int c = 0; c < 3; ++c) {
                double fs, fd;
                if (src == D3DBLEND_BOTHSRCALPHA) {
                    fs = s[3];
                    fd = 1.0 - s[3];
                } else if (src == D3DBLEND_BOTHINVSRCALPHA) {
                    fs = 1.0 - s[3];
                    fd = s[3];
                } else {
                    fs = Factor(src, c, s, d);
                    fd = Factor(dst, c, s, d);
                }
                out[c] = Clamp255(255.0 * (s[c] * fs + d[c] * fd));
            }
            probe.Pixel(frame, 4, 4, {out[0], out[1], out[2]}, 2);
            probe.Pixel(frame, 20, 20, Unpack(dest_color), 0);
        }
    }
}

void ProbeDestinationAlpha()
{
    Probe probe("blending with the destination alpha of an A8R8G8B8 render texture");
    ResetStates();
    IDirect3DTexture8* texture = nullptr;
    g_device->CreateTexture(16, 8, 1, D3DUSAGE_RENDERTARGET, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, &texture);
    probe.Check(texture != nullptr, "no render texture");
    if (!texture)
        return;
    IDirect3DSurface8* level = nullptr;
    texture->GetSurfaceLevel(0, &level);
    g_device->SetRenderTarget(level, nullptr);
    const DWORD dest = 0x40204080, source = 0x80C06020;
    g_device->Clear(0, nullptr, D3DCLEAR_TARGET, dest, 1.0f, 0);
    g_device->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
    g_device->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_DESTALPHA);
    g_device->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVDESTALPHA);
    Quad(0, 0, 8, 8, source);
    g_device->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHASAT);
    g_device->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_ONE);
    Quad(8, 0, 16, 8, source);
    g_device->SetRenderState(D3DRS_ALPHABLENDENABLE, FALSE);
    g_device->SetRenderTarget(g_back_buffer, g_depth_buffer);
    IDirect3DSurface8* copy = nullptr;
    g_device->CreateImageSurface(16, 8, D3DFMT_A8R8G8B8, &copy);
    probe.Check(SUCCEEDED(g_device->CopyRects(level, nullptr, 0, copy, nullptr)), "CopyRects failed");
    D3DLOCKED_RECT locked;
    copy->LockRect(&locked, nullptr, D3DLOCK_READONLY);
    DWORD first = static_cast<DWORD*>(locked.pBits)[4 + 4 * locked.Pitch / 4];
    DWORD second = static_cast<DWORD*>(locked.pBits)[12 + 4 * locked.Pitch / 4];
    copy->UnlockRect();
    auto channel = [](DWORD c, int i) { return ((c >> (24 - 8 * i)) & 0xff) / 255.0; };   // a, r, g, b
    const double da = channel(dest, 0), sa = channel(source, 0);
    const double saturate = std::min(sa, 1.0 - da);
    for (int i = 0; i < 4; ++i) {
        double s = channel(source, i), d = channel(dest, i);
        int want_first = Clamp255(255 * (s * da + d * (1 - da)));
        // The saturated factor is (f, f, f, 1).
        int want_second = Clamp255(255 * (s * (i == 0 ? 1.0 : saturate) + d));
        int got_first = static_cast<int>((first >> (24 - 8 * i)) & 0xff);
        int got_second = static_cast<int>((second >> (24 - 8 * i)) & 0xff);
        char text[96];
        std::snprintf(text, sizeof(text), "channel %d: got %02X and %02X, want %02X and %02X", i, got_first,
                      got_second, want_first, want_second);
        probe.Check(std::abs(got_first - want_first) <= 2 && std::abs(got_second - want_second) <= 2, text);
    }
    copy->Release();
    level->Release();
    texture->Release();
}

void ProbeStageOperations()
{
    struct Case {
        const char* name;
        DWORD op;
        DWORD texel = 0x40C08020, diffuse = 0xC0406080;
    };
    // DOTPRODUCT3 gets inputs whose dot product is positive (a grey of 131, unlike
    // any input); with the common ones it would be negative and read black.
    const Case cases[] = {
        {"SELECTARG1", D3DTOP_SELECTARG1}, {"SELECTARG2", D3DTOP_SELECTARG2}, {"MODULATE", D3DTOP_MODULATE},
        {"MODULATE2X", D3DTOP_MODULATE2X}, {"MODULATE4X", D3DTOP_MODULATE4X}, {"ADD", D3DTOP_ADD},
        {"ADDSIGNED", D3DTOP_ADDSIGNED}, {"ADDSIGNED2X", D3DTOP_ADDSIGNED2X}, {"SUBTRACT", D3DTOP_SUBTRACT},
        {"ADDSMOOTH", D3DTOP_ADDSMOOTH}, {"BLENDDIFFUSEALPHA", D3DTOP_BLENDDIFFUSEALPHA},
        {"BLENDTEXTUREALPHA", D3DTOP_BLENDTEXTUREALPHA}, {"BLENDFACTORALPHA", D3DTOP_BLENDFACTORALPHA},
        {"BLENDCURRENTALPHA", D3DTOP_BLENDCURRENTALPHA}, {"DOTPRODUCT3", D3DTOP_DOTPRODUCT3, 0xFFE0C0A0, 0xFFC0A080},
        {"MULTIPLYADD", D3DTOP_MULTIPLYADD}, {"LERP", D3DTOP_LERP},
    };
    const DWORD factor = 0x60204060;
    auto channel = [](DWORD c, int i) { return ((c >> (16 - 8 * i)) & 0xff) / 255.0; };
    auto alpha = [](DWORD c) { return ((c >> 24) & 0xff) / 255.0; };
    for (const Case& test : cases) {
        const DWORD texel = test.texel, diffuse = test.diffuse;
        Probe probe(std::string("stage operation ") + test.name);
        ResetStates();
        Clear(0xFF000000);
        IDirect3DTexture8* texture = SolidTexture(1, 1, [&](int, int) { return texel; });
        g_device->SetTexture(0, texture);
        g_device->SetRenderState(D3DRS_TEXTUREFACTOR, factor);
        g_device->SetTextureStageState(0, D3DTSS_COLOROP, test.op);
        g_device->SetTextureStageState(0, D3DTSS_COLORARG0, D3DTA_TFACTOR);
        g_device->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
        g_device->SetTextureStageState(0, D3DTSS_COLORARG2, D3DTA_DIFFUSE);
        Quad(0, 0, 8, 8, diffuse);
        Frame frame = ReadFrame();
        int out[3];
        double dot = 0.0;
        for (int i = 0; i < 3; ++i)
            dot += (channel(texel, i) - 0.5) * (channel(diffuse, i) - 0.5);
        for (int i = 0; i < 3; ++i) {
            double a1 = channel(texel, i), a2 = channel(diffuse, i), a0 = channel(factor, i), r = 0.0;
            switch (test.op) {
            case D3DTOP_SELECTARG1: r = a1; break;
            case D3DTOP_SELECTARG2: r = a2; break;
            case D3DTOP_MODULATE: r = a1 * a2; break;
            case D3DTOP_MODULATE2X: r = 2 * a1 * a2; break;
            case D3DTOP_MODULATE4X: r = 4 * a1 * a2; break;
            case D3DTOP_ADD: r = a1 + a2; break;
            case D3DTOP_ADDSIGNED: r = a1 + a2 - 0.5; break;
            case D3DTOP_ADDSIGNED2X: r = 2 * (a1 + a2 - 0.5); break;
            case D3DTOP_SUBTRACT: r = a1 - a2; break;
            case D3DTOP_ADDSMOOTH: r = a1 + a2 - a1 * a2; break;
            case D3DTOP_BLENDDIFFUSEALPHA: r = a1 * alpha(diffuse) + a2 * (1 - alpha(diffuse)); break;
            case D3DTOP_BLENDTEXTUREALPHA: r = a1 * alpha(texel) + a2 * (1 - alpha(texel)); break;
            case D3DTOP_BLENDFACTORALPHA: r = a1 * alpha(factor) + a2 * (1 - alpha(factor)); break;
            // On stage 0 the current colour is the diffuse colour.
            case D3DTOP_BLENDCURRENTALPHA: r = a1 * alpha(diffuse) + a2 * (1 - alpha(diffuse)); break;
            case D3DTOP_DOTPRODUCT3: r = 4 * dot; break;
            case D3DTOP_MULTIPLYADD: r = a0 + a1 * a2; break;
            case D3DTOP_LERP: r = a0 * a1 + (1 - a0) * a2; break;
            }
            out[i] = Clamp255(255.0 * r);
        }
        probe.Pixel(frame, 3, 3, {out[0], out[1], out[2]}, 2);
        texture->Release();
    }
    {
        // On a later stage the current alpha is the previous stage's, here the
        // texel's 0x40, unlike the diffuse alpha 0xC0.
        Probe probe("stage operation BLENDCURRENTALPHA on stage 1 takes stage 0's alpha");
        ResetStates();
        Clear(0xFF000000);
        const DWORD texel = 0x40C08020, diffuse = 0xC0406080;
        IDirect3DTexture8* texture = SolidTexture(1, 1, [&](int, int) { return texel; });
        g_device->SetTexture(0, texture);
        g_device->SetRenderState(D3DRS_TEXTUREFACTOR, factor);
        g_device->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_TEXTURE);
        g_device->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_BLENDCURRENTALPHA);
        g_device->SetTextureStageState(1, D3DTSS_COLORARG1, D3DTA_TFACTOR);
        g_device->SetTextureStageState(1, D3DTSS_COLORARG2, D3DTA_DIFFUSE);
        g_device->SetTextureStageState(1, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
        g_device->SetTextureStageState(1, D3DTSS_ALPHAARG1, D3DTA_CURRENT);
        Quad(0, 0, 8, 8, diffuse);
        Frame frame = ReadFrame();
        int out[3];
        for (int i = 0; i < 3; ++i)
            out[i] = Clamp255(255.0 * (channel(factor, i) * alpha(texel) + channel(diffuse, i) * (1 - alpha(texel))));
        probe.Pixel(frame, 3, 3, {out[0], out[1], out[2]}, 2);
        texture->Release();
    }
}

// Texture coordinates from -1 to 2 over a 24-pixel quad on a 4x4 texture: each
// pixel centre falls inside a texel (a quarter or three quarters across it),
// so the texel each addressing mode picks is known exactly.
void ProbeTextureAddressing()
{
    struct Case {
        const char* name;
        DWORD u, v;
    };
    const Case cases[] = {
        {"WRAP", D3DTADDRESS_WRAP, D3DTADDRESS_WRAP}, {"MIRROR", D3DTADDRESS_MIRROR, D3DTADDRESS_MIRROR},
        {"CLAMP", D3DTADDRESS_CLAMP, D3DTADDRESS_CLAMP}, {"BORDER", D3DTADDRESS_BORDER, D3DTADDRESS_BORDER},
        {"WRAP across, CLAMP down", D3DTADDRESS_WRAP, D3DTADDRESS_CLAMP},
        {"CLAMP across, MIRROR down", D3DTADDRESS_CLAMP, D3DTADDRESS_MIRROR},
    };
    const DWORD border = 0xFFFF00FF;
    auto texel = [](int x, int y) { return 0xFF000080u | static_cast<DWORD>(0x20 + 0x40 * x) << 16 | static_cast<DWORD>(0x20 + 0x40 * y) << 8; };
    // The texel index along one axis, or -1 for the border.
    auto pick = [](DWORD mode, double t) {
        int i = static_cast<int>(std::floor(t));
        switch (mode) {
        case D3DTADDRESS_WRAP: return ((i % 4) + 4) % 4;
        case D3DTADDRESS_MIRROR: {
            int m = ((i % 8) + 8) % 8;
            return m < 4 ? m : 7 - m;
        }
        case D3DTADDRESS_CLAMP: return std::clamp(i, 0, 3);
        default: return i < 0 || i > 3 ? -1 : i;
        }
    };
    for (const Case& test : cases) {
        Probe probe(std::string("texture addressing ") + test.name + " outside 0..1");
        ResetStates();
        Clear(0xFF000000);
        IDirect3DTexture8* texture = SolidTexture(4, 4, texel);
        g_device->SetTexture(0, texture);
        g_device->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
        g_device->SetTextureStageState(0, D3DTSS_ADDRESSU, test.u);
        g_device->SetTextureStageState(0, D3DTSS_ADDRESSV, test.v);
        g_device->SetTextureStageState(0, D3DTSS_BORDERCOLOR, border);
        const float n = 24.0f;
        VertexRhw v[4] = {
            {-0.5f, -0.5f, 0.0f, 1.0f, 0xFFFFFFFF, -1.0f, -1.0f},
            {n - 0.5f, -0.5f, 0.0f, 1.0f, 0xFFFFFFFF, 2.0f, -1.0f},
            {n - 0.5f, n - 0.5f, 0.0f, 1.0f, 0xFFFFFFFF, 2.0f, 2.0f},
            {-0.5f, n - 0.5f, 0.0f, 1.0f, 0xFFFFFFFF, -1.0f, 2.0f},
        };
        const WORD indices[6] = {0, 2, 1, 0, 3, 2};
        g_device->DrawIndexedPrimitiveUP(D3DPT_TRIANGLELIST, 0, 4, 2, indices, D3DFMT_INDEX16, v, sizeof(VertexRhw));
        Frame frame = ReadFrame();
        for (int y = 0; y < 24; ++y)
            for (int x = 0; x < 24; ++x) {
                int i = pick(test.u, -4.0 + (x + 0.5) / 2.0), j = pick(test.v, -4.0 + (y + 0.5) / 2.0);
                probe.Pixel(frame, x, y, Unpack(i < 0 || j < 0 ? border : texel(i, j)), 1);
            }
        texture->Release();
    }
}

void ProbeStageChain()
{
    const DWORD texel = 0xFF80C040, diffuse = 0xFF804020;
    {
        Probe probe("chained stages end at the first DISABLE");
        ResetStates();
        Clear(0xFF000000);
        IDirect3DTexture8* texture = SolidTexture(1, 1, [&](int, int) { return texel; });
        g_device->SetTexture(0, texture);
        g_device->SetRenderState(D3DRS_TEXTUREFACTOR, 0xFF808080);
        g_device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_MODULATE);
        g_device->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
        g_device->SetTextureStageState(0, D3DTSS_COLORARG2, D3DTA_DIFFUSE);
        g_device->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_MODULATE);
        g_device->SetTextureStageState(1, D3DTSS_COLORARG1, D3DTA_CURRENT);
        g_device->SetTextureStageState(1, D3DTSS_COLORARG2, D3DTA_TFACTOR);
        // Stage 2 is disabled, so stage 3 must not act.
        g_device->SetTextureStageState(3, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
        g_device->SetTextureStageState(3, D3DTSS_COLORARG1, D3DTA_TFACTOR);
        Quad(0, 0, 8, 8, diffuse);
        Frame frame = ReadFrame();
        probe.Pixel(frame, 2, 2, {Clamp255(0x80 * 0x80 / 255.0 * 0x80 / 255.0), Clamp255(0xC0 * 0x40 / 255.0 * 0x80 / 255.0),
                                  Clamp255(0x40 * 0x20 / 255.0 * 0x80 / 255.0)}, 2);
        texture->Release();
    }
    {
        Probe probe("a stage whose first argument is a missing texture acts as disabled");
        ResetStates();
        Clear(0xFF000000);
        g_device->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_ADD);
        g_device->SetTextureStageState(1, D3DTSS_COLORARG1, D3DTA_TEXTURE);
        g_device->SetTextureStageState(1, D3DTSS_COLORARG2, D3DTA_TFACTOR);
        Quad(0, 0, 8, 8, diffuse);
        Frame frame = ReadFrame();
        probe.Pixel(frame, 2, 2, Unpack(diffuse), 1);
    }
    {
        // Black plus the factor gives the factor (a disabled stage would leave a
        // quarter of the diffuse colour, a white texel white); the texture's alpha
        // selected as opaque leaves the blend at the source colour.
        Probe probe("a missing texture as a later argument reads opaque black");
        ResetStates();
        Clear(0xFF000000);
        const DWORD translucent = 0x40804020, factor = 0xFF2060A0;
        g_device->SetRenderState(D3DRS_TEXTUREFACTOR, factor);
        g_device->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
        g_device->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
        g_device->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
        g_device->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_ADD);
        g_device->SetTextureStageState(1, D3DTSS_COLORARG1, D3DTA_TFACTOR);
        g_device->SetTextureStageState(1, D3DTSS_COLORARG2, D3DTA_TEXTURE);
        g_device->SetTextureStageState(1, D3DTSS_ALPHAOP, D3DTOP_SELECTARG2);
        g_device->SetTextureStageState(1, D3DTSS_ALPHAARG1, D3DTA_CURRENT);
        g_device->SetTextureStageState(1, D3DTSS_ALPHAARG2, D3DTA_TEXTURE);
        Quad(0, 0, 8, 8, translucent);
        Frame frame = ReadFrame();
        probe.Pixel(frame, 2, 2, Unpack(factor), 1);
    }
}

// A triangle that runs clockwise on the screen: top left, top right, bottom.
void ClockwiseTriangle(bool transformed)
{
    if (transformed) {
        VertexColor v[3] = {{-0.5f, 0.5f, 0.5f, 0xFFFFFFFF}, {0.5f, 0.5f, 0.5f, 0xFFFFFFFF},
                            {0.0f, -0.5f, 0.5f, 0xFFFFFFFF}};
        g_device->SetVertexShader(kFvfColor);
        g_device->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 1, v, sizeof(VertexColor));
    } else {
        float w = kSize;
        VertexRhw v[3] = {{w * 0.25f, w * 0.25f, 0.5f, 1.0f, 0xFFFFFFFF, 0, 0},
                          {w * 0.75f, w * 0.25f, 0.5f, 1.0f, 0xFFFFFFFF, 0, 0},
                          {w * 0.5f, w * 0.75f, 0.5f, 1.0f, 0xFFFFFFFF, 0, 0}};
        g_device->SetVertexShader(kFvfRhw);
        g_device->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 1, v, sizeof(VertexRhw));
    }
}

void ProbeCulling()
{
    const char* names[] = {"", "NONE", "CW", "CCW"};
    for (int target = 0; target < 2; ++target) {
        for (int transformed = 0; transformed < 2; ++transformed) {
            for (DWORD mode = D3DCULL_NONE; mode <= D3DCULL_CCW; ++mode) {
                Probe probe(std::string("culling ") + names[mode] + (transformed ? " transformed" : " pre-transformed") +
                            (target ? " on a render texture" : " on the back buffer"));
                ResetStates();
                IDirect3DTexture8* texture = nullptr;
                if (target) {
                    g_device->CreateTexture(kSize, kSize, 1, D3DUSAGE_RENDERTARGET, D3DFMT_X8R8G8B8,
                                            D3DPOOL_DEFAULT, &texture);
                    IDirect3DSurface8* level = nullptr;
                    texture->GetSurfaceLevel(0, &level);
                    g_device->SetRenderTarget(level, nullptr);
                    level->Release();
                    g_device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1.0f, 0);
                } else {
                    Clear(0xFF000000);
                }
                g_device->SetRenderState(D3DRS_CULLMODE, mode);
                ClockwiseTriangle(transformed != 0);
                bool drawn;
                if (target) {
                    IDirect3DSurface8* level = nullptr;
                    texture->GetSurfaceLevel(0, &level);
                    D3DLOCKED_RECT locked = {};
                    IDirect3DSurface8* copy = nullptr;
                    g_device->CreateImageSurface(kSize, kSize, D3DFMT_X8R8G8B8, &copy);
                    g_device->CopyRects(level, nullptr, 0, copy, nullptr);
                    copy->LockRect(&locked, nullptr, D3DLOCK_READONLY);
                    DWORD centre = *reinterpret_cast<DWORD*>(static_cast<BYTE*>(locked.pBits) +
                                                             (kSize / 2 - 4) * locked.Pitch + (kSize / 2) * 4);
                    copy->UnlockRect();
                    copy->Release();
                    level->Release();
                    drawn = (centre & 0xFFFFFF) == 0xFFFFFF;
                    texture->Release();
                } else {
                    drawn = ReadFrame().At(kSize / 2, kSize / 2 - 4) == 0xFFFFFF;
                }
                probe.Check(drawn == (mode != D3DCULL_CW), drawn ? "drawn, should be culled" : "culled, should be drawn");
            }
        }
    }
}

void ProbeAlphaTest()
{
    struct Case {
        DWORD func, reference;
        bool drawn;
    };
    const Case cases[] = {{D3DCMP_GREATER, 0x7F, true}, {D3DCMP_GREATER, 0x80, false},
                          {D3DCMP_GREATEREQUAL, 0x80, true}, {D3DCMP_GREATEREQUAL, 0x81, false},
                          {D3DCMP_LESSEQUAL, 0x80, true}, {D3DCMP_LESSEQUAL, 0x7F, false},
                          {D3DCMP_EQUAL, 0x81, false}, {D3DCMP_NOTEQUAL, 0x7F, true},
                          {D3DCMP_LESS, 0x80, false},
                          {D3DCMP_LESS, 0x81, true}, {D3DCMP_EQUAL, 0x80, true}, {D3DCMP_NOTEQUAL, 0x80, false},
                          {D3DCMP_NEVER, 0x00, false}, {D3DCMP_ALWAYS, 0xFF, true}};
    for (const Case& test : cases) {
        char name[64];
        std::snprintf(name, sizeof(name), "alpha test func %u reference 0x%02X", static_cast<unsigned>(test.func),
                      static_cast<unsigned>(test.reference));
        Probe probe(name);
        ResetStates();
        Clear(0xFF000000);
        g_device->SetRenderState(D3DRS_ALPHATESTENABLE, TRUE);
        g_device->SetRenderState(D3DRS_ALPHAFUNC, test.func);
        g_device->SetRenderState(D3DRS_ALPHAREF, test.reference);
        Quad(0, 0, 8, 8, 0x80FFFFFF);
        bool drawn = ReadFrame().At(4, 4) == 0xFFFFFF;
        probe.Check(drawn == test.drawn, drawn ? "drawn, should be rejected" : "rejected, should be drawn");
    }
}

void ProbeRenderTarget()
{
    Probe probe("render target: set, viewport reset, clear, sample");
    ResetStates();
    Clear(0xFF000000);
    IDirect3DTexture8* texture = nullptr;
    probe.Check(SUCCEEDED(g_device->CreateTexture(32, 32, 1, D3DUSAGE_RENDERTARGET, D3DFMT_X8R8G8B8,
                                                  D3DPOOL_DEFAULT, &texture)),
                "no render texture");
    if (!texture)
        return;
    IDirect3DSurface8* back = nullptr;
    IDirect3DSurface8* depth = nullptr;
    g_device->GetRenderTarget(&back);
    g_device->GetDepthStencilSurface(&depth);
    IDirect3DSurface8* level = nullptr;
    texture->GetSurfaceLevel(0, &level);
    D3DVIEWPORT8 small = {4, 4, 8, 8, 0.0f, 1.0f};
    g_device->SetViewport(&small);
    probe.Check(SUCCEEDED(g_device->SetRenderTarget(level, nullptr)), "SetRenderTarget failed");
    D3DVIEWPORT8 viewport = {};
    g_device->GetViewport(&viewport);
    probe.Check(viewport.X == 0 && viewport.Y == 0 && viewport.Width == 32 && viewport.Height == 32,
                "viewport not reset to the whole target");
    g_device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF00FF00, 1.0f, 0);
    // The blue quad lands in the render texture's top-left corner.
    Quad(0, 0, 16, 16, 0xFF0000FF);
    g_device->SetRenderTarget(back, depth);
    g_device->GetViewport(&viewport);
    probe.Check(viewport.Width == kSize && viewport.Height == kSize, "viewport not reset to the back buffer");
    g_device->SetTexture(0, texture);
    g_device->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
    Quad(0, 0, 32, 32, 0xFFFFFFFF);
    Frame frame = ReadFrame();
    probe.Pixel(frame, 2, 2, {0, 0, 255}, 0);
    probe.Pixel(frame, 15, 15, {0, 0, 255}, 0);
    probe.Pixel(frame, 16, 16, {0, 255, 0}, 0);
    probe.Pixel(frame, 31, 2, {0, 255, 0}, 0);
    probe.Pixel(frame, 40, 40, {0, 0, 0}, 0);
    g_device->SetTexture(0, nullptr);
    level->Release();
    texture->Release();
    back->Release();
    if (depth)
        depth->Release();
}

void ProbeCubeFaces()
{
    Probe probe("cube faces addressed by the camera-space normal");
    ResetStates();
    Clear(0xFF000000);
    const DWORD colors[6] = {0xFFFF0000, 0xFF00FF00, 0xFF0000FF, 0xFFFFFF00, 0xFF00FFFF, 0xFFFF00FF};
    IDirect3DCubeTexture8* cube = nullptr;
    probe.Check(SUCCEEDED(g_device->CreateCubeTexture(2, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &cube)),
                "no cube texture");
    if (!cube)
        return;
    for (int face = 0; face < 6; ++face) {
        D3DLOCKED_RECT locked;
        cube->LockRect(static_cast<D3DCUBEMAP_FACES>(face), 0, &locked, nullptr, 0);
        for (int y = 0; y < 2; ++y)
            for (int x = 0; x < 2; ++x)
                reinterpret_cast<DWORD*>(static_cast<BYTE*>(locked.pBits) + y * locked.Pitch)[x] = colors[face];
        cube->UnlockRect(static_cast<D3DCUBEMAP_FACES>(face), 0);
    }
    g_device->SetTexture(0, cube);
    g_device->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
    g_device->SetTextureStageState(0, D3DTSS_TEXCOORDINDEX, D3DTSS_TCI_CAMERASPACENORMAL);
    g_device->SetTextureStageState(0, D3DTSS_TEXTURETRANSFORMFLAGS, D3DTTFF_COUNT3);
    D3DMATRIX identity = Identity();
    g_device->SetTransform(D3DTS_TEXTURE0, &identity);
    const float normals[6][3] = {{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}};
    g_device->SetVertexShader(D3DFVF_XYZ | D3DFVF_NORMAL);
    for (int face = 0; face < 6; ++face) {
        // Face f fills the column of pixels [8f, 8f + 8).
        float x0 = -1.0f + face * 0.25f, x1 = x0 + 0.25f;
        const float* n = normals[face];
        VertexNormal v[4] = {{x0, 1.0f, 0.5f, n[0], n[1], n[2]}, {x1, 1.0f, 0.5f, n[0], n[1], n[2]},
                             {x0, 0.0f, 0.5f, n[0], n[1], n[2]}, {x1, 0.0f, 0.5f, n[0], n[1], n[2]}};
        g_device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, v, sizeof(VertexNormal));
    }
    Frame frame = ReadFrame();
    for (int face = 0; face < 6; ++face)
        probe.Pixel(frame, face * 8 + 4, 8, Unpack(colors[face]), 0);
    g_device->SetTexture(0, nullptr);
    cube->Release();
}

void ProbeCubeFaceLayout()
{
    Probe probe("cube faces: texel rows and columns along each face's axes");
    ResetStates();
    Clear(0xFF000000);
    IDirect3DCubeTexture8* cube = nullptr;
    g_device->CreateCubeTexture(2, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &cube);
    probe.Check(cube != nullptr, "no cube texture");
    if (!cube)
        return;
    auto color = [](int face, int row, int column) -> DWORD {
        return 0xFF000000u | (40u * face + 20) << 16 | (100u * row + 60) << 8 | (100u * column + 60);
    };
    for (int face = 0; face < 6; ++face) {
        D3DLOCKED_RECT locked;
        cube->LockRect(static_cast<D3DCUBEMAP_FACES>(face), 0, &locked, nullptr, 0);
        for (int row = 0; row < 2; ++row)
            for (int column = 0; column < 2; ++column)
                reinterpret_cast<DWORD*>(static_cast<BYTE*>(locked.pBits) + row * locked.Pitch)[column] =
                    color(face, row, column);
        cube->UnlockRect(static_cast<D3DCUBEMAP_FACES>(face), 0);
    }
    g_device->SetTexture(0, cube);
    g_device->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
    g_device->SetTextureStageState(0, D3DTSS_TEXCOORDINDEX, D3DTSS_TCI_CAMERASPACENORMAL);
    g_device->SetTextureStageState(0, D3DTSS_TEXTURETRANSFORMFLAGS, D3DTTFF_COUNT3);
    D3DMATRIX identity = Identity();
    g_device->SetTransform(D3DTS_TEXTURE0, &identity);
    g_device->SetVertexShader(D3DFVF_XYZ | D3DFVF_NORMAL);
    // The direction that reads (row, column) of a face: on each face u runs
    // along sc and v along tc (downwards on the face as stored), with
    // +X: sc -z, tc -y; -X: +z, -y; +Y: +x, +z; -Y: +x, -z; +Z: +x, -y; -Z: -x, -y.
    for (int face = 0; face < 6; ++face) {
        for (int cell = 0; cell < 4; ++cell) {
            int row = cell / 2, column = cell % 2;
            float sc = column ? 0.5f : -0.5f, tc = row ? 0.5f : -0.5f;
            float n[3];
            switch (face) {
            case 0: n[0] = 1, n[1] = -tc, n[2] = -sc; break;
            case 1: n[0] = -1, n[1] = -tc, n[2] = sc; break;
            case 2: n[0] = sc, n[1] = 1, n[2] = tc; break;
            case 3: n[0] = sc, n[1] = -1, n[2] = -tc; break;
            case 4: n[0] = sc, n[1] = -tc, n[2] = 1; break;
            default: n[0] = -sc, n[1] = -tc, n[2] = -1; break;
            }
            int index = face * 4 + cell;   // cells of 8 x 8 pixels, 8 to a row
            float x0 = -1.0f + (index % 8) * 0.25f, y0 = 1.0f - (index / 8) * 0.25f;
            VertexNormal v[4] = {{x0, y0, 0.5f, n[0], n[1], n[2]}, {x0 + 0.25f, y0, 0.5f, n[0], n[1], n[2]},
                                 {x0, y0 - 0.25f, 0.5f, n[0], n[1], n[2]},
                                 {x0 + 0.25f, y0 - 0.25f, 0.5f, n[0], n[1], n[2]}};
            g_device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, v, sizeof(VertexNormal));
        }
    }
    Frame frame = ReadFrame();
    for (int index = 0; index < 24; ++index)
        probe.Pixel(frame, (index % 8) * 8 + 4, (index / 8) * 8 + 4,
                    Unpack(color(index / 4, (index % 4) / 2, index % 2)), 0);
    g_device->SetTexture(0, nullptr);
    cube->Release();
}

void ProbeTextureGeneration()
{
    {
        Probe probe("texture transform of two coordinates translates through the third row");
        ResetStates();
        Clear(0xFF000000);
        IDirect3DTexture8* texture = SolidTexture(2, 1, [](int x, int) { return x ? 0xFF0000FFu : 0xFFFF0000u; });
        g_device->SetTexture(0, texture);
        g_device->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
        g_device->SetTextureStageState(0, D3DTSS_TEXTURETRANSFORMFLAGS, D3DTTFF_COUNT2);
        D3DMATRIX shift = Identity();
        shift._31 = 0.5f;
        g_device->SetTransform(D3DTS_TEXTURE0, &shift);
        VertexNormalTex v[4] = {{-1.0f, 1.0f, 0.5f, 0, 0, -1, 0.25f, 0.5f}, {0.0f, 1.0f, 0.5f, 0, 0, -1, 0.25f, 0.5f},
                                {-1.0f, 0.0f, 0.5f, 0, 0, -1, 0.25f, 0.5f}, {0.0f, 0.0f, 0.5f, 0, 0, -1, 0.25f, 0.5f}};
        g_device->SetVertexShader(D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_TEX1);
        g_device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, v, sizeof(VertexNormalTex));
        probe.Pixel(ReadFrame(), 8, 8, {0, 0, 255}, 0);
        g_device->SetTexture(0, nullptr);
        texture->Release();
    }
    {
        Probe probe("reflection vector and sphere-map matrix address the texture");
        ResetStates();
        Clear(0xFF000000);
        // 2 x 2: the sphere map's centre lies on the corner of four texels;
        // a normal leaning to +x and -y (on screen: right and down) picks texel (1, 1).
        IDirect3DTexture8* texture = SolidTexture(2, 2, [](int x, int y) { return (x && y) ? 0xFF00FF00u : 0xFF400000u; });
        g_device->SetTexture(0, texture);
        g_device->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
        g_device->SetTextureStageState(0, D3DTSS_TEXCOORDINDEX, D3DTSS_TCI_CAMERASPACENORMAL);
        g_device->SetTextureStageState(0, D3DTSS_TEXTURETRANSFORMFLAGS, D3DTTFF_COUNT2);
        D3DMATRIX sphere = {};
        sphere._11 = 0.5f;
        sphere._22 = -0.5f;
        sphere._33 = 1.0f;
        sphere._41 = 0.5f;
        sphere._42 = 0.5f;
        sphere._44 = 1.0f;
        g_device->SetTransform(D3DTS_TEXTURE0, &sphere);
        const float n = 0.6f;
        VertexNormal v[4] = {{-1.0f, 1.0f, 0.5f, n, -n, -0.5f}, {0.0f, 1.0f, 0.5f, n, -n, -0.5f},
                             {-1.0f, 0.0f, 0.5f, n, -n, -0.5f}, {0.0f, 0.0f, 0.5f, n, -n, -0.5f}};
        g_device->SetVertexShader(D3DFVF_XYZ | D3DFVF_NORMAL);
        g_device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, v, sizeof(VertexNormal));
        // The reflection of the straight-on view off a normal facing the viewer is -z.
        const DWORD faces[6] = {0xFF100000, 0xFF200000, 0xFF300000, 0xFF400000, 0xFF500000, 0xFF00FFFF};
        IDirect3DCubeTexture8* cube = nullptr;
        g_device->CreateCubeTexture(1, 1, 0, D3DFMT_X8R8G8B8, D3DPOOL_MANAGED, &cube);
        for (int face = 0; face < 6; ++face) {
            D3DLOCKED_RECT locked;
            cube->LockRect(static_cast<D3DCUBEMAP_FACES>(face), 0, &locked, nullptr, 0);
            *static_cast<DWORD*>(locked.pBits) = faces[face];
            cube->UnlockRect(static_cast<D3DCUBEMAP_FACES>(face), 0);
        }
        g_device->SetTexture(0, cube);
        g_device->SetTextureStageState(0, D3DTSS_TEXCOORDINDEX, D3DTSS_TCI_CAMERASPACEREFLECTIONVECTOR);
        g_device->SetTextureStageState(0, D3DTSS_TEXTURETRANSFORMFLAGS, D3DTTFF_COUNT3);
        g_device->SetRenderState(D3DRS_LOCALVIEWER, FALSE);   // the eye looks straight down z
        D3DMATRIX identity = Identity();
        g_device->SetTransform(D3DTS_TEXTURE0, &identity);
        VertexNormal w[4] = {{0.0f, 1.0f, 0.5f, 0, 0, -1}, {1.0f, 1.0f, 0.5f, 0, 0, -1},
                             {0.0f, 0.0f, 0.5f, 0, 0, -1}, {1.0f, 0.0f, 0.5f, 0, 0, -1}};
        g_device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, w, sizeof(VertexNormal));
        Frame frame = ReadFrame();
        probe.Pixel(frame, 16, 16, {0, 255, 0}, 0);
        probe.Pixel(frame, 48, 16, {0, 255, 255}, 0);
        g_device->SetTexture(0, nullptr);
        cube->Release();
        texture->Release();
    }
}

void ProbeProjectedTextureCoordinates()
{
    Probe probe("projected texture coordinates are divided at every pixel");
    ResetStates();
    Clear(0xFF000000);
    IDirect3DTexture8* texture = SolidTexture(2, 1, [](int x, int) { return x ? 0xFF0000FFu : 0xFFFF0000u; });
    g_device->SetTexture(0, texture);
    g_device->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
    g_device->SetTextureStageState(0, D3DTSS_TEXCOORDINDEX, D3DTSS_TCI_CAMERASPACEPOSITION);
    g_device->SetTextureStageState(0, D3DTSS_TEXTURETRANSFORMFLAGS, D3DTTFF_COUNT3 | D3DTTFF_PROJECTED);
    // From the camera-space position: (x + 1, 2z, 4z), so u = (x + 1) / 4z and v = 0.5.
    D3DMATRIX m = {};
    m._11 = 1.0f;
    m._41 = 1.0f;
    m._32 = 2.0f;
    m._33 = 4.0f;
    m._44 = 1.0f;
    g_device->SetTransform(D3DTS_TEXTURE0, &m);
    // Depth runs from 0.2 on the left to 0.8 on the right.
    VertexNormal v[4] = {{-1.0f, 1.0f, 0.2f, 0, 0, -1}, {1.0f, 1.0f, 0.8f, 0, 0, -1},
                         {-1.0f, 0.0f, 0.2f, 0, 0, -1}, {1.0f, 0.0f, 0.8f, 0, 0, -1}};
    g_device->SetVertexShader(D3DFVF_XYZ | D3DFVF_NORMAL);
    g_device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, v, sizeof(VertexNormal));
    Frame frame = ReadFrame();
    const int columns[4] = {8, 24, 40, 56};
    for (int column : columns) {
        double x = column / 32.0 - 1.0, z = 0.2 + 0.3 * (x + 1.0);
        double u = (x + 1.0) / (4.0 * z);
        probe.Pixel(frame, column, 16, u < 0.5 ? Rgb{255, 0, 0} : Rgb{0, 0, 255}, 0);
    }
    g_device->SetTexture(0, nullptr);
    texture->Release();
}

void ProbeFog()
{
    Probe probe("linear table fog on the device depth");
    ResetStates();
    Clear(0xFF000000);
    g_device->SetRenderState(D3DRS_FOGENABLE, TRUE);
    g_device->SetRenderState(D3DRS_FOGTABLEMODE, D3DFOG_LINEAR);
    g_device->SetRenderState(D3DRS_FOGSTART, Bits(0.25f));
    g_device->SetRenderState(D3DRS_FOGEND, Bits(0.75f));
    g_device->SetRenderState(D3DRS_FOGCOLOR, 0xFF0000FF);
    const float depths[3] = {0.1f, 0.5f, 0.9f};
    g_device->SetVertexShader(kFvfColor);
    for (int i = 0; i < 3; ++i) {
        float x0 = -1.0f + i * 0.5f, x1 = x0 + 0.5f, z = depths[i];
        VertexColor v[4] = {{x0, 1.0f, z, 0xFFFF0000}, {x1, 1.0f, z, 0xFFFF0000}, {x0, 0.0f, z, 0xFFFF0000},
                            {x1, 0.0f, z, 0xFFFF0000}};
        g_device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, v, sizeof(VertexColor));
    }
    Frame frame = ReadFrame();
    for (int i = 0; i < 3; ++i) {
        double f = std::clamp((0.75 - depths[i]) / 0.5, 0.0, 1.0);
        probe.Pixel(frame, i * 16 + 8, 8, {Clamp255(255 * f), 0, Clamp255(255 * (1 - f))}, 2);
    }
}

void ProbeFogDepths()
{
    // A projection that moves depth: device z = 0.5 eye z + 0.25. Table fog
    // reads the device depth, vertex fog the camera-space depth.
    for (int table = 1; table >= 0; --table) {
        Probe probe(table ? "table fog reads the device depth, not the eye depth"
                          : "vertex fog reads the camera-space depth");
        ResetStates();
        Clear(0xFF000000);
        D3DMATRIX projection = Identity();
        projection._33 = 0.5f;
        projection._43 = 0.25f;
        g_device->SetTransform(D3DTS_PROJECTION, &projection);
        g_device->SetRenderState(D3DRS_FOGENABLE, TRUE);
        g_device->SetRenderState(D3DRS_FOGTABLEMODE, table ? D3DFOG_LINEAR : D3DFOG_NONE);
        g_device->SetRenderState(D3DRS_FOGVERTEXMODE, table ? D3DFOG_NONE : D3DFOG_LINEAR);
        g_device->SetRenderState(D3DRS_RANGEFOGENABLE, FALSE);
        g_device->SetRenderState(D3DRS_FOGSTART, Bits(0.25f));
        g_device->SetRenderState(D3DRS_FOGEND, Bits(0.75f));
        g_device->SetRenderState(D3DRS_FOGCOLOR, 0xFF0000FF);
        const float depths[3] = {0.1f, 0.5f, 0.9f};
        g_device->SetVertexShader(kFvfColor);
        for (int i = 0; i < 3; ++i) {
            float x0 = -1.0f + i * 0.5f, x1 = x0 + 0.5f, z = depths[i];
            VertexColor v[4] = {{x0, 1.0f, z, 0xFFFF0000}, {x1, 1.0f, z, 0xFFFF0000}, {x0, 0.0f, z, 0xFFFF0000},
                                {x1, 0.0f, z, 0xFFFF0000}};
            g_device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, v, sizeof(VertexColor));
        }
        g_device->SetRenderState(D3DRS_FOGENABLE, FALSE);
        g_device->SetRenderState(D3DRS_FOGVERTEXMODE, D3DFOG_NONE);
        Frame frame = ReadFrame();
        for (int i = 0; i < 3; ++i) {
            double depth = table ? 0.5 * depths[i] + 0.25 : depths[i];
            double f = std::clamp((0.75 - depth) / 0.5, 0.0, 1.0);
            probe.Pixel(frame, i * 16 + 8, 8, {Clamp255(255 * f), 0, Clamp255(255 * (1 - f))}, 2);
        }
    }
}

void ProbeFogPreTransformed()
{
    Probe probe("table fog on pre-transformed vertices, none from the vertex fog mode");
    ResetStates();
    Clear(0xFF000000);
    g_device->SetRenderState(D3DRS_FOGENABLE, TRUE);
    g_device->SetRenderState(D3DRS_FOGTABLEMODE, D3DFOG_LINEAR);
    g_device->SetRenderState(D3DRS_FOGVERTEXMODE, D3DFOG_NONE);
    g_device->SetRenderState(D3DRS_FOGSTART, Bits(0.25f));
    g_device->SetRenderState(D3DRS_FOGEND, Bits(0.75f));
    g_device->SetRenderState(D3DRS_FOGCOLOR, 0xFF0000FF);
    const float depths[3] = {0.1f, 0.5f, 0.9f};
    for (int i = 0; i < 3; ++i)
        Quad(i * 16.0f, 0, i * 16.0f + 16, 16, 0xFFFF0000, depths[i]);
    // Vertex fog is worked out in the transform that these vertices skip.
    g_device->SetRenderState(D3DRS_FOGTABLEMODE, D3DFOG_NONE);
    g_device->SetRenderState(D3DRS_FOGVERTEXMODE, D3DFOG_LINEAR);
    Quad(0, 32, 16, 48, 0xFFFF0000, 0.9f);
    g_device->SetRenderState(D3DRS_FOGVERTEXMODE, D3DFOG_NONE);
    g_device->SetRenderState(D3DRS_FOGENABLE, FALSE);
    Frame frame = ReadFrame();
    for (int i = 0; i < 3; ++i) {
        double f = std::clamp((0.75 - depths[i]) / 0.5, 0.0, 1.0);
        probe.Pixel(frame, i * 16 + 8, 8, {Clamp255(255 * f), 0, Clamp255(255 * (1 - f))}, 2);
    }
    probe.Pixel(frame, 8, 40, {255, 0, 0}, 0);
}

void ProbeStencil()
{
    for (int with_stencil = 1; with_stencil >= 0; --with_stencil) {
        Probe probe(with_stencil ? "stencil: mark then draw where equal"
                                 : "stencil test off without stencil bits");
        ResetStates();
        IDirect3DSurface8* depth = nullptr;
        IDirect3DSurface8* back = nullptr;
        g_device->GetRenderTarget(&back);
        if (!with_stencil) {
            g_device->CreateDepthStencilSurface(kSize, kSize, D3DFMT_D24X8, D3DMULTISAMPLE_NONE, &depth);
            g_device->SetRenderTarget(back, depth);
            g_device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000, 1.0f, 0);
        } else {
            Clear(0xFF000000);
        }
        g_device->SetRenderState(D3DRS_STENCILENABLE, TRUE);
        g_device->SetRenderState(D3DRS_STENCILFUNC, D3DCMP_ALWAYS);
        g_device->SetRenderState(D3DRS_STENCILREF, 1);
        g_device->SetRenderState(D3DRS_STENCILPASS, D3DSTENCILOP_REPLACE);
        g_device->SetRenderState(D3DRS_COLORWRITEENABLE, 0);
        Quad(0, 0, 16, 16, 0xFFFFFFFF);
        g_device->SetRenderState(D3DRS_COLORWRITEENABLE, 15);
        g_device->SetRenderState(D3DRS_STENCILFUNC, D3DCMP_EQUAL);
        g_device->SetRenderState(D3DRS_STENCILPASS, D3DSTENCILOP_KEEP);
        Quad(0, 0, 32, 32, 0xFF00FF00);
        Frame frame = ReadFrame();
        probe.Pixel(frame, 8, 8, {0, 255, 0}, 0);
        probe.Pixel(frame, 24, 24, with_stencil ? Rgb{0, 0, 0} : Rgb{0, 255, 0}, 0);
        g_device->SetRenderState(D3DRS_STENCILENABLE, FALSE);
        if (depth)
            depth->Release();
        back->Release();
    }
}

void ProbeDepth()
{
    Probe probe("depth test and writes, depth 0 to 1");
    ResetStates();
    Clear(0xFF000000);
    g_device->SetRenderState(D3DRS_ZENABLE, TRUE);
    Quad(0, 0, 16, 16, 0xFFFF0000, 0.25f);
    Quad(8, 8, 24, 24, 0xFF00FF00, 0.75f);   // behind: hidden where they overlap
    Quad(12, 12, 28, 28, 0xFF0000FF, 0.1f);   // in front of both
    Frame frame = ReadFrame();
    probe.Pixel(frame, 10, 10, {255, 0, 0}, 0);
    probe.Pixel(frame, 20, 9, {0, 255, 0}, 0);
    probe.Pixel(frame, 14, 14, {0, 0, 255}, 0);
}

void ProbeMatrices()
{
    Probe probe("row-vector world, view and projection");
    ResetStates();
    Clear(0xFF000000);
    D3DMATRIX world = Identity(), view = Identity(), projection = Identity();
    world._41 = 0.5f;    // translation in the fourth row
    view._42 = -0.25f;
    projection._11 = 0.5f;
    g_device->SetTransform(D3DTS_WORLD, &world);
    g_device->SetTransform(D3DTS_VIEW, &view);
    g_device->SetTransform(D3DTS_PROJECTION, &projection);
    // A small square about the origin: ends at x = 0.25, y = -0.25 in clip space.
    VertexColor v[4] = {{-0.1f, 0.1f, 0.5f, 0xFFFFFFFF}, {0.1f, 0.1f, 0.5f, 0xFFFFFFFF},
                        {-0.1f, -0.1f, 0.5f, 0xFFFFFFFF}, {0.1f, -0.1f, 0.5f, 0xFFFFFFFF}};
    g_device->SetVertexShader(kFvfColor);
    g_device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, v, sizeof(VertexColor));
    Frame frame = ReadFrame();
    // Clip (0.25, -0.25) is pixel (40, 40); y grows downwards.
    probe.Pixel(frame, 40, 40, {255, 255, 255}, 0);
    probe.Pixel(frame, 24, 40, {0, 0, 0}, 0);
    probe.Pixel(frame, 40, 24, {0, 0, 0}, 0);
}

void ProbeLighting()
{
    Probe probe("directional and point lights, global ambient");
    ResetStates();
    Clear(0xFF000000);
    g_device->SetRenderState(D3DRS_LIGHTING, TRUE);
    g_device->SetRenderState(D3DRS_COLORVERTEX, FALSE);
    g_device->SetRenderState(D3DRS_AMBIENT, 0xFF202020);
    D3DMATERIAL8 material = {};
    material.Diffuse = {1.0f, 1.0f, 1.0f, 1.0f};
    material.Ambient = {1.0f, 0.5f, 0.0f, 1.0f};
    g_device->SetMaterial(&material);
    D3DLIGHT8 light = {};
    light.Type = D3DLIGHT_DIRECTIONAL;
    light.Diffuse = {1.0f, 0.5f, 0.25f, 0.0f};
    light.Direction = {0.0f, 0.0f, 2.0f};   // not unit: it is normalised
    g_device->SetLight(0, &light);
    g_device->LightEnable(0, TRUE);
    D3DLIGHT8 point = {};
    point.Type = D3DLIGHT_POINT;
    point.Diffuse = {0.0f, 0.0f, 0.5f, 0.0f};
    point.Ambient = {0.25f, 0.25f, 0.25f, 0.0f};
    point.Position = {0.0f, 0.0f, -1.5f};
    point.Range = 100.0f;
    point.Attenuation0 = 0.0f;
    point.Attenuation1 = 0.5f;
    g_device->SetLight(1, &point);
    g_device->LightEnable(1, TRUE);
    // A quad facing the viewer: normal -z, at z 0.5, lit head-on by both.
    VertexNormal v[4] = {{-0.1f, 0.1f, 0.5f, 0, 0, -1}, {0.1f, 0.1f, 0.5f, 0, 0, -1},
                         {-0.1f, -0.1f, 0.5f, 0, 0, -1}, {0.1f, -0.1f, 0.5f, 0, 0, -1}};
    g_device->SetVertexShader(D3DFVF_XYZ | D3DFVF_NORMAL);
    g_device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, v, sizeof(VertexNormal));
    Frame frame = ReadFrame();
    // Centre pixel: distance to the point light 2, attenuation 1 / (0.5 * 2) = 1.
    double ambient = 0x20 / 255.0 + 0.25;
    double r = 1.0 * ambient + 1.0, g = 0.5 * ambient + 0.5, b = 0.0 * ambient + 0.25 + 0.5;
    probe.Pixel(frame, 32, 32, {Clamp255(255 * r), Clamp255(255 * g), Clamp255(255 * b)}, 2);
    g_device->LightEnable(0, FALSE);
    g_device->LightEnable(1, FALSE);
}

void ProbeMaterialSourcesAndSpecular()
{
    Probe probe("vertex colour as diffuse material source, specular highlight added");
    ResetStates();
    Clear(0xFF000000);
    g_device->SetRenderState(D3DRS_LIGHTING, TRUE);
    g_device->SetRenderState(D3DRS_AMBIENT, 0);
    g_device->SetRenderState(D3DRS_COLORVERTEX, TRUE);
    g_device->SetRenderState(D3DRS_DIFFUSEMATERIALSOURCE, D3DMCS_COLOR1);
    g_device->SetRenderState(D3DRS_AMBIENTMATERIALSOURCE, D3DMCS_MATERIAL);
    g_device->SetRenderState(D3DRS_SPECULARMATERIALSOURCE, D3DMCS_MATERIAL);
    g_device->SetRenderState(D3DRS_EMISSIVEMATERIALSOURCE, D3DMCS_MATERIAL);
    g_device->SetRenderState(D3DRS_SPECULARENABLE, TRUE);
    D3DMATERIAL8 material = {};
    material.Diffuse = {0.0f, 0.0f, 0.0f, 1.0f};   // replaced by the vertex colour
    material.Specular = {0.0f, 0.0f, 0.5f, 1.0f};
    material.Power = 8.0f;
    g_device->SetMaterial(&material);
    D3DLIGHT8 light = {};
    light.Type = D3DLIGHT_DIRECTIONAL;
    light.Diffuse = {0.5f, 0.5f, 0.5f, 0.0f};
    light.Specular = {1.0f, 1.0f, 1.0f, 0.0f};
    light.Direction = {0.0f, 0.0f, 1.0f};
    g_device->SetLight(0, &light);
    g_device->LightEnable(0, TRUE);
    g_device->SetRenderState(D3DRS_LOCALVIEWER, FALSE);
    VertexFull v[4] = {{-0.5f, 0.5f, 0.5f, 0, 0, -1, 0xFFFF8000, 0, 0}, {0.5f, 0.5f, 0.5f, 0, 0, -1, 0xFFFF8000, 0, 0},
                       {-0.5f, -0.5f, 0.5f, 0, 0, -1, 0xFFFF8000, 0, 0}, {0.5f, -0.5f, 0.5f, 0, 0, -1, 0xFFFF8000, 0, 0}};
    g_device->SetVertexShader(D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_DIFFUSE | D3DFVF_TEX1);
    g_device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, v, sizeof(VertexFull));
    Frame frame = ReadFrame();
    // Diffuse: vertex colour x light 0.5; the head-on half vector gives N.H = 1.
    probe.Pixel(frame, 32, 32, {Clamp255(255 * 0.5), Clamp255(0x80 * 0.5), Clamp255(255 * 0.5)}, 2);
    g_device->LightEnable(0, FALSE);
}

void ProbeDepthBiasAndFill()
{
    {
        Probe probe("depth bias lifts coplanar geometry");
        ResetStates();
        Clear(0xFF000000);
        g_device->SetRenderState(D3DRS_ZENABLE, TRUE);
        g_device->SetRenderState(D3DRS_ZFUNC, D3DCMP_LESS);
        VertexColor a[4] = {{-1.0f, 1.0f, 0.5f, 0xFFFF0000}, {0.0f, 1.0f, 0.5f, 0xFFFF0000},
                            {-1.0f, 0.0f, 0.5f, 0xFFFF0000}, {0.0f, 0.0f, 0.5f, 0xFFFF0000}};
        g_device->SetVertexShader(kFvfColor);
        g_device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, a, sizeof(VertexColor));
        for (VertexColor& q : a)
            q.color = 0xFF00FF00;
        g_device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, a, sizeof(VertexColor));   // equal depth: rejected
        probe.Pixel(ReadFrame(), 16, 16, {255, 0, 0}, 0);
        g_device->SetRenderState(D3DRS_ZBIAS, 2);
        g_device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, a, sizeof(VertexColor));
        g_device->SetRenderState(D3DRS_ZBIAS, 0);
        probe.Pixel(ReadFrame(), 16, 16, {0, 255, 0}, 0);
    }
    {
        Probe probe("wireframe fill draws the edges only");
        ResetStates();
        Clear(0xFF000000);
        g_device->SetRenderState(D3DRS_FILLMODE, D3DFILL_WIREFRAME);
        Quad(8, 8, 40, 40, 0xFFFFFFFF);
        g_device->SetRenderState(D3DRS_FILLMODE, D3DFILL_SOLID);
        Frame frame = ReadFrame();
        probe.Pixel(frame, 24, 30, {0, 0, 0}, 0);
        int lit = 0;
        for (int y = 9; y < 39; ++y)
            lit += frame.At(8, y) == 0xFFFFFF || frame.At(7, y) == 0xFFFFFF;
        probe.Check(lit >= 28, "the left edge is not drawn");
    }
}

void ProbeVertexFormats()
{
    Probe probe("vertex formats 0x152 0x144 0x244 0x112 0x12");
    ResetStates();
    Clear(0xFF000000);
    IDirect3DTexture8* texture = SolidTexture(2, 1, [](int x, int) { return x ? 0xFF0000FFu : 0xFFFF0000u; });
    g_device->SetTexture(0, texture);
    g_device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_MODULATE);
    g_device->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
    g_device->SetTextureStageState(0, D3DTSS_COLORARG2, D3DTA_DIFFUSE);
    // 0x152: texture u 0.75 (blue) times a green-white colour.
    VertexFull full[3] = {{-1.0f, 1.0f, 0.5f, 0, 0, -1, 0xFF00FFFF, 0.75f, 0.5f},
                          {-0.5f, 1.0f, 0.5f, 0, 0, -1, 0xFF00FFFF, 0.75f, 0.5f},
                          {-1.0f, 0.5f, 0.5f, 0, 0, -1, 0xFF00FFFF, 0.75f, 0.5f}};
    g_device->SetVertexShader(D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_DIFFUSE | D3DFVF_TEX1);
    g_device->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 1, full, sizeof(VertexFull));
    // 0x244: the second set is ignored by stage 0; the first picks red.
    VertexRhw2 two[3] = {{32, 0, 0, 1, 0xFFFFFFFF, 0.25f, 0.5f, 0.75f, 0.5f},
                         {48, 0, 0, 1, 0xFFFFFFFF, 0.25f, 0.5f, 0.75f, 0.5f},
                         {32, 16, 0, 1, 0xFFFFFFFF, 0.25f, 0.5f, 0.75f, 0.5f}};
    g_device->SetVertexShader(D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_TEX2);
    g_device->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 1, two, sizeof(VertexRhw2));
    // 0x244 with stage 0 reading the second set.
    g_device->SetTextureStageState(0, D3DTSS_TEXCOORDINDEX, 1);
    for (VertexRhw2& v : two)
        v.y += 32;
    g_device->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 1, two, sizeof(VertexRhw2));
    g_device->SetTextureStageState(0, D3DTSS_TEXCOORDINDEX, 0);
    // 0x112: no colour, so white times the texture (red at u 0.25).
    VertexNormalTex nt[3] = {{-1.0f, -0.5f, 0.5f, 0, 0, -1, 0.25f, 0.5f}, {-0.5f, -0.5f, 0.5f, 0, 0, -1, 0.25f, 0.5f},
                             {-1.0f, -1.0f, 0.5f, 0, 0, -1, 0.25f, 0.5f}};
    g_device->SetVertexShader(D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_TEX1);
    g_device->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 1, nt, sizeof(VertexNormalTex));
    // 0x12 with no texture coordinates and no texture: the diffuse default, white.
    g_device->SetTexture(0, nullptr);
    g_device->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_DIFFUSE);
    VertexNormal n[3] = {{0.5f, -0.5f, 0.5f, 0, 0, -1}, {1.0f, -0.5f, 0.5f, 0, 0, -1}, {0.5f, -1.0f, 0.5f, 0, 0, -1}};
    g_device->SetVertexShader(D3DFVF_XYZ | D3DFVF_NORMAL);
    g_device->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 1, n, sizeof(VertexNormal));
    Frame frame = ReadFrame();
    probe.Pixel(frame, 2, 2, {0, 0, 255}, 0);
    probe.Pixel(frame, 34, 2, {255, 0, 0}, 0);
    probe.Pixel(frame, 34, 34, {0, 0, 255}, 0);
    probe.Pixel(frame, 2, 50, {255, 0, 0}, 0);
    probe.Pixel(frame, 50, 50, {255, 255, 255}, 0);
    texture->Release();
}

void ProbeBuffers()
{
    Probe probe("buffers: lock offsets, DISCARD and NOOVERWRITE, base vertex index, start index");
    ResetStates();
    Clear(0xFF000000);
    IDirect3DVertexBuffer8* vb = nullptr;
    IDirect3DIndexBuffer8* ib = nullptr;
    g_device->CreateVertexBuffer(16 * sizeof(VertexRhw), D3DUSAGE_WRITEONLY | D3DUSAGE_DYNAMIC, kFvfRhw,
                                 D3DPOOL_DEFAULT, &vb);
    g_device->CreateIndexBuffer(12 * 2, D3DUSAGE_WRITEONLY | D3DUSAGE_DYNAMIC, D3DFMT_INDEX16, D3DPOOL_DEFAULT, &ib);
    probe.Check(vb && ib, "no buffers");
    if (!vb || !ib)
        return;
    BYTE* data = nullptr;
    // First quad at vertices 0..3 with a discard, second at 8..11 appended.
    vb->Lock(0, 4 * sizeof(VertexRhw), &data, D3DLOCK_DISCARD);
    VertexRhw* v = reinterpret_cast<VertexRhw*>(data);
    VertexRhw a[4] = {{-0.5f, -0.5f, 0, 1, 0xFFFF0000, 0, 0}, {15.5f, -0.5f, 0, 1, 0xFFFF0000, 0, 0},
                      {15.5f, 15.5f, 0, 1, 0xFFFF0000, 0, 0}, {-0.5f, 15.5f, 0, 1, 0xFFFF0000, 0, 0}};
    std::memcpy(v, a, sizeof(a));
    vb->Unlock();
    vb->Lock(8 * sizeof(VertexRhw), 4 * sizeof(VertexRhw), &data, D3DLOCK_NOOVERWRITE);
    for (VertexRhw& q : a) {
        q.x += 32;
        q.color = 0xFF00FF00;
    }
    std::memcpy(data, a, sizeof(a));
    vb->Unlock();
    ib->Lock(6 * 2, 6 * 2, &data, D3DLOCK_NOOVERWRITE);
    const WORD quad[6] = {0, 2, 1, 0, 3, 2};
    std::memcpy(data, quad, sizeof(quad));
    ib->Unlock();
    g_device->SetVertexShader(kFvfRhw);
    g_device->SetStreamSource(0, vb, sizeof(VertexRhw));
    g_device->SetIndices(ib, 8);
    g_device->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 4, 6, 2);
    // Non-indexed from a start vertex: a fan of the first quad.
    g_device->DrawPrimitive(D3DPT_TRIANGLEFAN, 0, 2);
    g_device->SetStreamSource(0, nullptr, 0);
    g_device->SetIndices(nullptr, 0);
    Frame frame = ReadFrame();
    probe.Pixel(frame, 8, 8, {255, 0, 0}, 0);
    probe.Pixel(frame, 40, 8, {0, 255, 0}, 0);
    probe.Pixel(frame, 24, 8, {0, 0, 0}, 0);
    vb->Release();
    ib->Release();
}

void ProbePrimitiveTypes()
{
    Probe probe("point list, line list, line strip, triangle strip, triangle fan");
    ResetStates();
    Clear(0xFF000000);
    g_device->SetVertexShader(kFvfRhw);
    VertexRhw points[2] = {{5, 5, 0, 1, 0xFFFF0000, 0, 0}, {7, 5, 0, 1, 0xFFFF0000, 0, 0}};
    g_device->DrawPrimitiveUP(D3DPT_POINTLIST, 2, points, sizeof(VertexRhw));
    VertexRhw lines[2] = {{10, 20, 0, 1, 0xFF00FF00, 0, 0}, {30, 20, 0, 1, 0xFF00FF00, 0, 0}};
    g_device->DrawPrimitiveUP(D3DPT_LINELIST, 1, lines, sizeof(VertexRhw));
    VertexRhw strip[3] = {{40, 10, 0, 1, 0xFF0000FF, 0, 0}, {40, 30, 0, 1, 0xFF0000FF, 0, 0},
                          {60, 30, 0, 1, 0xFF0000FF, 0, 0}};
    g_device->DrawPrimitiveUP(D3DPT_LINESTRIP, 2, strip, sizeof(VertexRhw));
    VertexRhw tristrip[4] = {{-0.5f, 39.5f, 0, 1, 0xFFFFFF00, 0, 0}, {9.5f, 39.5f, 0, 1, 0xFFFFFF00, 0, 0},
                             {-0.5f, 49.5f, 0, 1, 0xFFFFFF00, 0, 0}, {9.5f, 49.5f, 0, 1, 0xFFFFFF00, 0, 0}};
    g_device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, tristrip, sizeof(VertexRhw));
    VertexRhw fan[4] = {{19.5f, 39.5f, 0, 1, 0xFF00FFFF, 0, 0}, {29.5f, 39.5f, 0, 1, 0xFF00FFFF, 0, 0},
                        {29.5f, 49.5f, 0, 1, 0xFF00FFFF, 0, 0}, {19.5f, 49.5f, 0, 1, 0xFF00FFFF, 0, 0}};
    g_device->DrawPrimitiveUP(D3DPT_TRIANGLEFAN, 2, fan, sizeof(VertexRhw));
    Frame frame = ReadFrame();
    probe.Pixel(frame, 5, 5, {255, 0, 0}, 0);
    probe.Pixel(frame, 7, 5, {255, 0, 0}, 0);
    probe.Pixel(frame, 6, 5, {0, 0, 0}, 0);
    probe.Pixel(frame, 20, 20, {0, 255, 0}, 0);
    probe.Pixel(frame, 40, 20, {0, 0, 255}, 0);
    probe.Pixel(frame, 50, 30, {0, 0, 255}, 0);
    probe.Pixel(frame, 5, 45, {255, 255, 0}, 0);
    probe.Pixel(frame, 25, 45, {0, 255, 255}, 0);
    probe.Pixel(frame, 15, 45, {0, 0, 0}, 0);
}

void ProbeTwentyFourBitTexture()
{
    Probe probe("R8G8B8 texture whose rows are padded");
    ResetStates();
    Clear(0xFF000000);
    IDirect3DTexture8* texture = nullptr;
    g_device->CreateTexture(5, 2, 1, 0, D3DFMT_R8G8B8, D3DPOOL_MANAGED, &texture);
    probe.Check(texture != nullptr, "no texture");
    if (!texture)
        return;
    auto texel = [](int x, int y) -> DWORD { return 0xFF000000u | (0x30u + 0x20 * x) << 16 | (0x50u + 0x60 * y) << 8 | (0x10u * (x + 5 * y)); };
    D3DLOCKED_RECT locked;
    texture->LockRect(0, &locked, nullptr, 0);
    probe.Check(locked.Pitch >= 15, "pitch shorter than a row");
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 5; ++x) {
            BYTE* p = static_cast<BYTE*>(locked.pBits) + y * locked.Pitch + 3 * x;   // blue, green, red
            DWORD c = texel(x, y);
            p[0] = c & 0xff;
            p[1] = (c >> 8) & 0xff;
            p[2] = (c >> 16) & 0xff;
        }
    texture->UnlockRect(0);
    g_device->SetTexture(0, texture);
    g_device->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
    Quad(0, 0, 5, 2, 0xFFFFFFFF);
    Frame frame = ReadFrame();
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 5; ++x)
            probe.Pixel(frame, x, y, Unpack(texel(x, y)), 0);
    g_device->SetTexture(0, nullptr);
    texture->Release();
}

void ProbeCopyRects()
{
    Probe probe("CopyRects from a memory surface into texture levels");
    ResetStates();
    Clear(0xFF000000);
    IDirect3DTexture8* texture = nullptr;
    g_device->CreateTexture(4, 4, 0, 0, D3DFMT_R5G6B5, D3DPOOL_MANAGED, &texture);
    probe.Check(texture && texture->GetLevelCount() == 3, "a full chain of 4 x 4 has three levels");
    if (!texture)
        return;
    for (UINT level = 0; level < 3; ++level) {
        UINT edge = 4 >> level;
        IDirect3DSurface8* image = nullptr;
        g_device->CreateImageSurface(edge, edge, D3DFMT_R5G6B5, &image);
        D3DLOCKED_RECT locked;
        image->LockRect(&locked, nullptr, 0);
        WORD color = level == 0 ? 0xF800 : level == 1 ? 0x07E0 : 0x001F;
        for (UINT y = 0; y < edge; ++y)
            for (UINT x = 0; x < edge; ++x)
                reinterpret_cast<WORD*>(static_cast<BYTE*>(locked.pBits) + y * locked.Pitch)[x] = color;
        image->UnlockRect();
        IDirect3DSurface8* surface = nullptr;
        texture->GetSurfaceLevel(level, &surface);
        probe.Check(SUCCEEDED(g_device->CopyRects(image, nullptr, 0, surface, nullptr)), "CopyRects failed");
        surface->Release();
        image->Release();
    }
    g_device->SetTexture(0, texture);
    g_device->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
    g_device->SetTextureStageState(0, D3DTSS_MIPFILTER, D3DTEXF_POINT);
    Quad(0, 0, 4, 4, 0xFFFFFFFF);   // one texel per pixel: level 0
    Quad(8, 0, 10, 2, 0xFFFFFFFF);  // two texels per pixel: level 1
    Quad(16, 0, 17, 1, 0xFFFFFFFF); // four per pixel: level 2
    Frame frame = ReadFrame();
    probe.Pixel(frame, 1, 1, {255, 0, 0}, 0);
    probe.Pixel(frame, 8, 0, {0, 255, 0}, 0);
    probe.Pixel(frame, 16, 0, {0, 0, 255}, 0);
    g_device->SetTexture(0, nullptr);
    texture->Release();
}


void ProbeArgumentModifiers()
{
    Probe probe("argument modifiers COMPLEMENT and ALPHAREPLICATE, on colour and alpha");
    ResetStates();
    Clear(0xFF000000);
    const DWORD texel = 0x40C08020, diffuse = 0xC0406080;
    IDirect3DTexture8* texture = SolidTexture(1, 1, [&](int, int) { return texel; });
    g_device->SetTexture(0, texture);
    struct Case {
        DWORD op, arg1, arg2, alpha_arg;
        bool alpha_to_colour;   // stage 1 shows the stage-0 alpha as grey
    };
    const Case cases[] = {
        {D3DTOP_SELECTARG1, D3DTA_TEXTURE | D3DTA_COMPLEMENT, D3DTA_DIFFUSE, D3DTA_DIFFUSE, false},
        {D3DTOP_SELECTARG1, D3DTA_TEXTURE | D3DTA_ALPHAREPLICATE, D3DTA_DIFFUSE, D3DTA_DIFFUSE, false},
        {D3DTOP_SELECTARG1, D3DTA_TEXTURE | D3DTA_ALPHAREPLICATE | D3DTA_COMPLEMENT, D3DTA_DIFFUSE, D3DTA_DIFFUSE,
         false},
        {D3DTOP_SELECTARG1, D3DTA_DIFFUSE | D3DTA_COMPLEMENT, D3DTA_DIFFUSE, D3DTA_DIFFUSE, false},
        {D3DTOP_MODULATE, D3DTA_TEXTURE | D3DTA_COMPLEMENT, D3DTA_DIFFUSE | D3DTA_ALPHAREPLICATE, D3DTA_DIFFUSE,
         false},
        {D3DTOP_SELECTARG1, D3DTA_TEXTURE, D3DTA_DIFFUSE, D3DTA_TEXTURE | D3DTA_COMPLEMENT, true},
        {D3DTOP_SELECTARG1, D3DTA_TEXTURE, D3DTA_DIFFUSE, D3DTA_DIFFUSE | D3DTA_COMPLEMENT, true},
        {D3DTOP_SELECTARG1, D3DTA_TEXTURE, D3DTA_DIFFUSE, D3DTA_TFACTOR | D3DTA_ALPHAREPLICATE, true},
    };
    const DWORD factor = 0x5A000000;
    g_device->SetRenderState(D3DRS_TEXTUREFACTOR, factor);
    // Channel i of a colour (0 red, 1 green, 2 blue, 3 alpha) after the modifiers.
    auto value = [&](DWORD argument, int i) {
        DWORD color = (argument & D3DTA_SELECTMASK) == D3DTA_TEXTURE ? texel
                      : (argument & D3DTA_SELECTMASK) == D3DTA_TFACTOR ? factor
                                                                        : diffuse;
        int shift = i == 3 ? 24 : 16 - 8 * i;
        if (argument & D3DTA_ALPHAREPLICATE)
            shift = 24;
        double v = ((color >> shift) & 0xff) / 255.0;
        return (argument & D3DTA_COMPLEMENT) ? 1.0 - v : v;
    };
    for (size_t n = 0; n < sizeof(cases) / sizeof(cases[0]); ++n) {
        const Case& c = cases[n];
        g_device->SetTextureStageState(0, D3DTSS_COLOROP, c.op);
        g_device->SetTextureStageState(0, D3DTSS_COLORARG1, c.arg1);
        g_device->SetTextureStageState(0, D3DTSS_COLORARG2, c.arg2);
        g_device->SetTextureStageState(0, D3DTSS_ALPHAARG1, c.alpha_arg);
        g_device->SetTextureStageState(1, D3DTSS_COLOROP, c.alpha_to_colour ? D3DTOP_SELECTARG1 : D3DTOP_DISABLE);
        g_device->SetTextureStageState(1, D3DTSS_COLORARG1, D3DTA_CURRENT | D3DTA_ALPHAREPLICATE);
        g_device->SetTextureStageState(1, D3DTSS_ALPHAOP, c.alpha_to_colour ? D3DTOP_SELECTARG1 : D3DTOP_DISABLE);
        g_device->SetTextureStageState(1, D3DTSS_ALPHAARG1, D3DTA_CURRENT);
        Quad(8.0f * n, 0, 8.0f * n + 8, 8, diffuse);
    }
    Frame frame = ReadFrame();
    for (size_t n = 0; n < sizeof(cases) / sizeof(cases[0]); ++n) {
        const Case& c = cases[n];
        int out[3];
        for (int i = 0; i < 3; ++i) {
            double r = c.alpha_to_colour ? value(c.alpha_arg, 3)
                       : c.op == D3DTOP_MODULATE ? value(c.arg1, i) * value(c.arg2, i)
                                                 : value(c.arg1, i);
            out[i] = Clamp255(255.0 * r);
        }
        probe.Pixel(frame, static_cast<int>(8 * n + 4), 4, {out[0], out[1], out[2]}, 1);
    }
    g_device->SetTexture(0, nullptr);
    texture->Release();
}

// Stencil contents after a case's draws, read back by drawing green where
// the stencil equals the expected value.
void StencilCase(const char* name, DWORD initial, DWORD expected, const std::function<void()>& draws)
{
    Probe probe(std::string("stencil ") + name);
    ResetStates();
    g_device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER | D3DCLEAR_STENCIL, 0xFF000000, 1.0f, initial);
    g_device->SetRenderState(D3DRS_STENCILENABLE, TRUE);
    g_device->SetRenderState(D3DRS_STENCILMASK, 0xFF);
    g_device->SetRenderState(D3DRS_STENCILWRITEMASK, 0xFF);
    g_device->SetRenderState(D3DRS_STENCILFUNC, D3DCMP_ALWAYS);
    g_device->SetRenderState(D3DRS_STENCILFAIL, D3DSTENCILOP_KEEP);
    g_device->SetRenderState(D3DRS_STENCILZFAIL, D3DSTENCILOP_KEEP);
    g_device->SetRenderState(D3DRS_STENCILPASS, D3DSTENCILOP_KEEP);
    g_device->SetRenderState(D3DRS_COLORWRITEENABLE, 0);
    draws();
    g_device->SetRenderState(D3DRS_ZENABLE, FALSE);
    g_device->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    g_device->SetRenderState(D3DRS_COLORWRITEENABLE, 15);
    g_device->SetRenderState(D3DRS_STENCILMASK, 0xFF);
    g_device->SetRenderState(D3DRS_STENCILWRITEMASK, 0);
    g_device->SetRenderState(D3DRS_STENCILFUNC, D3DCMP_EQUAL);
    g_device->SetRenderState(D3DRS_STENCILREF, expected);
    g_device->SetRenderState(D3DRS_STENCILFAIL, D3DSTENCILOP_KEEP);
    g_device->SetRenderState(D3DRS_STENCILZFAIL, D3DSTENCILOP_KEEP);
    g_device->SetRenderState(D3DRS_STENCILPASS, D3DSTENCILOP_KEEP);
    Quad(0, 0, 32, 32, 0xFF00FF00);
    g_device->SetRenderState(D3DRS_STENCILENABLE, FALSE);
    g_device->SetRenderState(D3DRS_STENCILWRITEMASK, 0xFFFFFFFF);
    g_device->SetRenderState(D3DRS_STENCILMASK, 0xFFFFFFFF);
    Frame frame = ReadFrame();
    probe.Pixel(frame, 8, 8, {0, 255, 0}, 0);
    // Outside the case's quad the stencil kept its initial value.
    probe.Pixel(frame, 24, 24, initial == expected ? Rgb{0, 255, 0} : Rgb{0, 0, 0}, 0);
}

void ProbeStencilOperations()
{
    auto pass = [](DWORD op, int times, DWORD ref = 0) {
        return [=]() {
            g_device->SetRenderState(D3DRS_STENCILPASS, op);
            g_device->SetRenderState(D3DRS_STENCILREF, ref);
            for (int i = 0; i < times; ++i)
                Quad(0, 0, 16, 16, 0xFFFFFFFF);
        };
    };
    StencilCase("INCRSAT stops at 255", 254, 255, pass(D3DSTENCILOP_INCRSAT, 2));
    StencilCase("INCR wraps to 0", 255, 0, pass(D3DSTENCILOP_INCR, 1));
    StencilCase("DECRSAT stops at 0", 1, 0, pass(D3DSTENCILOP_DECRSAT, 2));
    StencilCase("DECR wraps to 255", 0, 255, pass(D3DSTENCILOP_DECR, 1));
    StencilCase("INVERT", 0x0F, 0xF0, pass(D3DSTENCILOP_INVERT, 1));
    StencilCase("ZERO", 0x55, 0, pass(D3DSTENCILOP_ZERO, 1));
    StencilCase("REPLACE through the write mask", 0xA0, 0xAF, [] {
        g_device->SetRenderState(D3DRS_STENCILWRITEMASK, 0x0F);
        g_device->SetRenderState(D3DRS_STENCILPASS, D3DSTENCILOP_REPLACE);
        g_device->SetRenderState(D3DRS_STENCILREF, 0xFF);
        Quad(0, 0, 16, 16, 0xFFFFFFFF);
    });
    StencilCase("read mask: the test passes", 0x35, 0x36, [] {
        g_device->SetRenderState(D3DRS_STENCILFUNC, D3DCMP_EQUAL);
        g_device->SetRenderState(D3DRS_STENCILREF, 0x05);
        g_device->SetRenderState(D3DRS_STENCILMASK, 0x0F);
        g_device->SetRenderState(D3DRS_STENCILPASS, D3DSTENCILOP_INCR);
        g_device->SetRenderState(D3DRS_STENCILFAIL, D3DSTENCILOP_DECR);
        Quad(0, 0, 16, 16, 0xFFFFFFFF);
    });
    StencilCase("read mask: the test fails", 0x35, 0x34, [] {
        g_device->SetRenderState(D3DRS_STENCILFUNC, D3DCMP_EQUAL);
        g_device->SetRenderState(D3DRS_STENCILREF, 0x06);
        g_device->SetRenderState(D3DRS_STENCILMASK, 0x0F);
        g_device->SetRenderState(D3DRS_STENCILPASS, D3DSTENCILOP_INCR);
        g_device->SetRenderState(D3DRS_STENCILFAIL, D3DSTENCILOP_DECR);
        Quad(0, 0, 16, 16, 0xFFFFFFFF);
    });
    // Shadow volumes: counted where the depth test fails, one side of the
    // volume per culling mode. The quad runs counter-clockwise on the screen.
    StencilCase("z-fail counting with the culled side", 0, 1, [] {
        g_device->SetRenderState(D3DRS_STENCILENABLE, FALSE);
        g_device->SetRenderState(D3DRS_ZENABLE, TRUE);
        g_device->SetRenderState(D3DRS_ZWRITEENABLE, TRUE);
        Quad(0, 0, 16, 16, 0xFFFFFFFF, 0.25f);
        g_device->SetRenderState(D3DRS_STENCILENABLE, TRUE);
        g_device->SetRenderState(D3DRS_ZWRITEENABLE, FALSE);
        g_device->SetRenderState(D3DRS_ZFUNC, D3DCMP_LESS);
        g_device->SetRenderState(D3DRS_STENCILPASS, D3DSTENCILOP_DECR);
        g_device->SetRenderState(D3DRS_CULLMODE, D3DCULL_CW);
        g_device->SetRenderState(D3DRS_STENCILZFAIL, D3DSTENCILOP_INCR);
        Quad(0, 0, 32, 32, 0xFFFFFFFF, 0.75f);   // outside the near quad it passes: 0 - 1 = 255
        g_device->SetRenderState(D3DRS_CULLMODE, D3DCULL_CCW);
        g_device->SetRenderState(D3DRS_STENCILZFAIL, D3DSTENCILOP_DECR);
        Quad(0, 0, 16, 16, 0xFFFFFFFF, 0.75f);   // culled
        g_device->SetRenderState(D3DRS_ZWRITEENABLE, TRUE);
        g_device->SetRenderState(D3DRS_ZFUNC, D3DCMP_LESSEQUAL);
    });
}

// A quad about (cx, cy) at depth z facing the viewer; its four corners lie
// alike about the axis through its centre, so they are lit alike.
void LitQuad(float cx, float cy, float a, float z)
{
    VertexNormal v[4] = {{cx - a, cy + a, z, 0, 0, -1}, {cx + a, cy + a, z, 0, 0, -1},
                         {cx - a, cy - a, z, 0, 0, -1}, {cx + a, cy - a, z, 0, 0, -1}};
    g_device->SetVertexShader(D3DFVF_XYZ | D3DFVF_NORMAL);
    g_device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, v, sizeof(VertexNormal));
}

void LightingStates(const D3DMATERIAL8& material)
{
    g_device->SetRenderState(D3DRS_LIGHTING, TRUE);
    g_device->SetRenderState(D3DRS_COLORVERTEX, FALSE);
    g_device->SetRenderState(D3DRS_NORMALIZENORMALS, FALSE);
    g_device->SetRenderState(D3DRS_AMBIENT, 0);
    g_device->SetRenderState(D3DRS_DIFFUSEMATERIALSOURCE, D3DMCS_MATERIAL);
    g_device->SetRenderState(D3DRS_AMBIENTMATERIALSOURCE, D3DMCS_MATERIAL);
    g_device->SetRenderState(D3DRS_SPECULARMATERIALSOURCE, D3DMCS_MATERIAL);
    g_device->SetRenderState(D3DRS_EMISSIVEMATERIALSOURCE, D3DMCS_MATERIAL);
    g_device->SetMaterial(&material);
    for (DWORD i = 0; i < 8; ++i)
        g_device->LightEnable(i, FALSE);
}

void ProbeSpotAndAttenuation()
{
    Probe probe("spot cone and falloff, attenuation, range");
    ResetStates();
    Clear(0xFF000000);
    D3DMATERIAL8 material = {};
    material.Diffuse = {1.0f, 1.0f, 1.0f, 1.0f};
    material.Ambient = {1.0f, 1.0f, 1.0f, 1.0f};
    LightingStates(material);
    const double a = 0.1, h = 0.1, pi = 3.14159265358979;
    const double d = std::sqrt(2 * a * a + h * h);
    const double rho = h / d;   // cosine to the spot axis, and also N.L
    struct Case {
        D3DLIGHTTYPE type;
        double theta, phi, falloff, range, att0, att1, att2, ambient;
        float cx, cy;
    };
    const Case cases[] = {
        {D3DLIGHT_SPOT, 120, 140, 1, 100, 1, 0, 0, 0, -0.75f, 0.5f},    // inside the inner cone
        {D3DLIGHT_SPOT, 80, 140, 2, 100, 1, 0, 0, 0, -0.25f, 0.5f},     // between the cones
        {D3DLIGHT_SPOT, 60, 100, 1, 100, 1, 0, 0, 0.2, 0.25f, 0.5f},    // outside: nothing, not even ambient
        {D3DLIGHT_POINT, 0, 0, 0, 100, 0.5, 1, 2, 0.1, 0.75f, 0.5f},    // 1 / (a0 + a1 d + a2 d^2)
        {D3DLIGHT_POINT, 0, 0, 0, 0.15, 1, 0, 0, 0.25, -0.75f, -0.5f},  // beyond its range
    };
    for (const Case& c : cases) {
        D3DLIGHT8 light = {};
        light.Type = c.type;
        light.Diffuse = {1.0f, 1.0f, 1.0f, 0.0f};
        light.Ambient = {static_cast<float>(c.ambient), static_cast<float>(c.ambient), static_cast<float>(c.ambient),
                         0.0f};
        light.Position = {c.cx, c.cy, static_cast<float>(0.5 - h)};
        light.Direction = {0.0f, 0.0f, 1.0f};
        light.Range = static_cast<float>(c.range);
        light.Falloff = static_cast<float>(c.falloff);
        light.Attenuation0 = static_cast<float>(c.att0);
        light.Attenuation1 = static_cast<float>(c.att1);
        light.Attenuation2 = static_cast<float>(c.att2);
        light.Theta = static_cast<float>(c.theta * pi / 180);
        light.Phi = static_cast<float>(c.phi * pi / 180);
        g_device->SetLight(0, &light);
        g_device->LightEnable(0, TRUE);
        LitQuad(c.cx, c.cy, static_cast<float>(a), 0.5f);
    }
    Frame frame = ReadFrame();
    for (const Case& c : cases) {
        double value = 0.0;
        if (d <= c.range) {
            double attenuation = 1.0 / (c.att0 + c.att1 * d + c.att2 * d * d), spot = 1.0;
            if (c.type == D3DLIGHT_SPOT) {
                double inner = std::cos(c.theta * pi / 360), outer = std::cos(c.phi * pi / 360);
                spot = rho > inner ? 1.0 : rho <= outer ? 0.0 : std::pow((rho - outer) / (inner - outer), c.falloff);
            }
            value = attenuation * spot * (c.ambient + rho);
        }
        int v = Clamp255(255 * value);
        probe.Pixel(frame, static_cast<int>((c.cx + 1) * 32), static_cast<int>((1 - c.cy) * 32), {v, v, v}, 2);
    }
    g_device->LightEnable(0, FALSE);
}

void ProbeMaterialSourceFallbacks()
{
    Probe probe("ambient and emissive from vertex colours, the material where a colour is missing");
    ResetStates();
    Clear(0xFF000000);
    D3DMATERIAL8 material = {};
    material.Ambient = {0.2f, 0.4f, 0.6f, 1.0f};
    material.Emissive = {0.1f, 0.0f, 0.2f, 1.0f};
    LightingStates(material);
    g_device->SetRenderState(D3DRS_AMBIENT, 0xFF808080);
    g_device->SetRenderState(D3DRS_AMBIENTMATERIALSOURCE, D3DMCS_COLOR1);
    g_device->SetRenderState(D3DRS_EMISSIVEMATERIALSOURCE, D3DMCS_COLOR2);
    struct VertexColors {   // XYZ | NORMAL | DIFFUSE | SPECULAR
        float x, y, z, nx, ny, nz;
        DWORD diffuse, specular;
    };
    const DWORD diffuse = 0xFF40C080, specular = 0xFF201000;
    auto quad = [&](float x0, bool colour_vertex, bool colours) {
        g_device->SetRenderState(D3DRS_COLORVERTEX, colour_vertex ? TRUE : FALSE);
        VertexColors v[4] = {{x0, 1.0f, 0.5f, 0, 0, -1, diffuse, specular}, {x0 + 0.5f, 1.0f, 0.5f, 0, 0, -1, diffuse, specular},
                             {x0, 0.0f, 0.5f, 0, 0, -1, diffuse, specular}, {x0 + 0.5f, 0.0f, 0.5f, 0, 0, -1, diffuse, specular}};
        if (colours) {
            g_device->SetVertexShader(D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_DIFFUSE | D3DFVF_SPECULAR);
            g_device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, v, sizeof(VertexColors));
        } else {
            VertexNormal n[4];
            for (int i = 0; i < 4; ++i)
                n[i] = {v[i].x, v[i].y, v[i].z, 0, 0, -1};
            g_device->SetVertexShader(D3DFVF_XYZ | D3DFVF_NORMAL);
            g_device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, n, sizeof(VertexNormal));
        }
    };
    quad(-1.0f, true, true);    // vertex colours
    quad(-0.5f, true, false);   // none in the vertex: the material
    quad(0.0f, false, true);    // vertex colours switched off: the material
    g_device->SetRenderState(D3DRS_AMBIENT, 0);
    g_device->SetRenderState(D3DRS_AMBIENTMATERIALSOURCE, D3DMCS_MATERIAL);
    g_device->SetRenderState(D3DRS_EMISSIVEMATERIALSOURCE, D3DMCS_MATERIAL);
    Frame frame = ReadFrame();
    const double ambient = 0x80 / 255.0;
    auto channel = [](DWORD c, int i) { return ((c >> (16 - 8 * i)) & 0xff) / 255.0; };
    const double ma[3] = {0.2, 0.4, 0.6}, me[3] = {0.1, 0.0, 0.2};
    int from_vertex[3], from_material[3];
    for (int i = 0; i < 3; ++i) {
        from_vertex[i] = Clamp255(255 * (channel(specular, i) + channel(diffuse, i) * ambient));
        from_material[i] = Clamp255(255 * (me[i] + ma[i] * ambient));
    }
    probe.Pixel(frame, 8, 16, {from_vertex[0], from_vertex[1], from_vertex[2]}, 2);
    probe.Pixel(frame, 24, 16, {from_material[0], from_material[1], from_material[2]}, 2);
    probe.Pixel(frame, 40, 16, {from_material[0], from_material[1], from_material[2]}, 2);
}

void ProbeLocalViewerSpecular()
{
    for (int local = 1; local >= 0; --local) {
        Probe probe(local ? "specular with a local viewer" : "specular with an orthogonal viewer");
        ResetStates();
        Clear(0xFF000000);
        D3DMATERIAL8 material = {};
        material.Specular = {1.0f, 1.0f, 1.0f, 1.0f};
        material.Power = 8.0f;
        LightingStates(material);
        g_device->SetRenderState(D3DRS_SPECULARENABLE, TRUE);
        g_device->SetRenderState(D3DRS_LOCALVIEWER, local ? TRUE : FALSE);
        D3DLIGHT8 light = {};
        light.Type = D3DLIGHT_DIRECTIONAL;
        light.Specular = {1.0f, 1.0f, 1.0f, 0.0f};
        light.Direction = {0.0f, 0.0f, 1.0f};
        g_device->SetLight(0, &light);
        g_device->LightEnable(0, TRUE);
        const double a = 0.5, z = 0.5;
        LitQuad(0.0f, 0.0f, static_cast<float>(a), static_cast<float>(z));
        // Half vector of the direction to the light (0, 0, -1) and to the viewer:
        // from the vertex to the eye, or (0, 0, -1) when the viewer is far.
        double length = std::sqrt(2 * a * a + z * z);
        double e[3] = {-a / length, -a / length, -z / length};
        if (!local)
            e[0] = e[1] = 0.0, e[2] = -1.0;
        double hx = e[0], hy = e[1], hz = e[2] - 1.0;
        double n_dot_h = -hz / std::sqrt(hx * hx + hy * hy + hz * hz);
        int v = Clamp255(255 * std::pow(n_dot_h, 8.0));
        probe.Pixel(ReadFrame(), 32, 32, {v, v, v}, 2);
        g_device->LightEnable(0, FALSE);
        g_device->SetRenderState(D3DRS_SPECULARENABLE, FALSE);
    }
}

void ProbeLocalViewerReflection()
{
    Probe probe("reflection vector from the eye through each vertex with a local viewer");
    ResetStates();
    Clear(0xFF000000);
    const DWORD faces[6] = {0xFFFF0000, 0xFF00FF00, 0xFF0000FF, 0xFFFFFF00, 0xFF00FFFF, 0xFFFF00FF};
    IDirect3DCubeTexture8* cube = nullptr;
    g_device->CreateCubeTexture(1, 1, 0, D3DFMT_X8R8G8B8, D3DPOOL_MANAGED, &cube);
    probe.Check(cube != nullptr, "no cube texture");
    if (!cube)
        return;
    for (int face = 0; face < 6; ++face) {
        D3DLOCKED_RECT locked;
        cube->LockRect(static_cast<D3DCUBEMAP_FACES>(face), 0, &locked, nullptr, 0);
        *static_cast<DWORD*>(locked.pBits) = faces[face];
        cube->UnlockRect(static_cast<D3DCUBEMAP_FACES>(face), 0);
    }
    g_device->SetTexture(0, cube);
    g_device->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
    g_device->SetTextureStageState(0, D3DTSS_TEXCOORDINDEX, D3DTSS_TCI_CAMERASPACEREFLECTIONVECTOR);
    g_device->SetTextureStageState(0, D3DTSS_TEXTURETRANSFORMFLAGS, D3DTTFF_COUNT3);
    D3DMATRIX identity = Identity();
    g_device->SetTransform(D3DTS_TEXTURE0, &identity);
    g_device->SetRenderState(D3DRS_LOCALVIEWER, TRUE);
    // Normal (0, 0, -1): the reflection of the eye ray p is (px, py, -pz),
    // so quads off to the side at a small depth reflect sideways.
    const float centres[2] = {0.75f, -0.75f};
    for (float cx : centres) {
        VertexNormal v[4] = {{cx - 0.15f, 0.2f, 0.1f, 0, 0, -1}, {cx + 0.15f, 0.2f, 0.1f, 0, 0, -1},
                             {cx - 0.15f, -0.2f, 0.1f, 0, 0, -1}, {cx + 0.15f, -0.2f, 0.1f, 0, 0, -1}};
        g_device->SetVertexShader(D3DFVF_XYZ | D3DFVF_NORMAL);
        g_device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, v, sizeof(VertexNormal));
    }
    Frame frame = ReadFrame();
    probe.Pixel(frame, 56, 32, Unpack(faces[D3DCUBEMAP_FACE_POSITIVE_X]), 0);
    probe.Pixel(frame, 8, 32, Unpack(faces[D3DCUBEMAP_FACE_NEGATIVE_X]), 0);
    g_device->SetRenderState(D3DRS_LOCALVIEWER, FALSE);
    g_device->SetTexture(0, nullptr);
    cube->Release();
}

void ProbeTargetDepthPairing()
{
    Probe probe("render target and depth surface pairing");
    ResetStates();
    IDirect3DTexture8* texture = nullptr;
    IDirect3DSurface8* small_depth = nullptr;
    g_device->CreateTexture(32, 32, 1, D3DUSAGE_RENDERTARGET, D3DFMT_X8R8G8B8, D3DPOOL_DEFAULT, &texture);
    g_device->CreateDepthStencilSurface(16, 16, D3DFMT_D24S8, D3DMULTISAMPLE_NONE, &small_depth);
    probe.Check(texture && small_depth, "no target or depth surface");
    if (!texture || !small_depth)
        return;
    IDirect3DSurface8* level = nullptr;
    texture->GetSurfaceLevel(0, &level);
    // A depth surface smaller than the target is refused; nothing changes.
    probe.Check(FAILED(g_device->SetRenderTarget(level, small_depth)), "a smaller depth surface was accepted");
    IDirect3DSurface8* current = nullptr;
    g_device->GetRenderTarget(&current);
    probe.Check(current == g_back_buffer, "a refused pair changed the target");
    current->Release();
    D3DVIEWPORT8 viewport = {};
    g_device->GetViewport(&viewport);
    probe.Check(viewport.Width == kSize, "a refused pair changed the viewport");
    // No depth surface: depth and stencil cannot be cleared.
    probe.Check(SUCCEEDED(g_device->SetRenderTarget(level, nullptr)), "target without depth refused");
    probe.Check(FAILED(g_device->Clear(0, nullptr, D3DCLEAR_ZBUFFER, 0, 1.0f, 0)), "depth cleared without a surface");
    // No target keeps the current one; a larger depth surface is fine.
    probe.Check(SUCCEEDED(g_device->SetRenderTarget(nullptr, g_depth_buffer)), "a larger depth surface refused");
    g_device->GetRenderTarget(&current);
    probe.Check(current == level, "no target did not keep the current one");
    current->Release();
    g_device->GetViewport(&viewport);
    probe.Check(viewport.Width == 32 && viewport.Height == 32, "viewport not the target's");
    probe.Check(SUCCEEDED(g_device->Clear(0, nullptr, D3DCLEAR_ZBUFFER | D3DCLEAR_STENCIL, 0, 1.0f, 0)),
                "depth not cleared");
    g_device->SetRenderTarget(g_back_buffer, g_depth_buffer);
    level->Release();
    small_depth->Release();
    texture->Release();
}

void ProbeLodBiasAndMaxLevel()
{
    Probe probe("mip LOD bias and the largest level allowed");
    ResetStates();
    Clear(0xFF000000);
    IDirect3DTexture8* texture = nullptr;
    g_device->CreateTexture(4, 4, 3, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &texture);
    probe.Check(texture != nullptr, "no texture");
    if (!texture)
        return;
    const DWORD colors[3] = {0xFFFF0000, 0xFF00FF00, 0xFF0000FF};
    for (UINT level = 0; level < 3; ++level) {
        D3DLOCKED_RECT locked;
        texture->LockRect(level, &locked, nullptr, 0);
        for (UINT y = 0; y < (4u >> level); ++y)
            for (UINT x = 0; x < (4u >> level); ++x)
                reinterpret_cast<DWORD*>(static_cast<BYTE*>(locked.pBits) + y * locked.Pitch)[x] = colors[level];
        texture->UnlockRect(level);
    }
    g_device->SetTexture(0, texture);
    g_device->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
    g_device->SetTextureStageState(0, D3DTSS_MIPFILTER, D3DTEXF_POINT);
    // Four texels over two pixels: level 1, moved by the bias.
    const float biases[3] = {0.0f, -1.0f, 1.0f};
    for (int i = 0; i < 3; ++i) {
        g_device->SetTextureStageState(0, D3DTSS_MIPMAPLODBIAS, Bits(biases[i]));
        Quad(8.0f * i, 0, 8.0f * i + 2, 2, 0xFFFFFFFF);
    }
    g_device->SetTextureStageState(0, D3DTSS_MIPMAPLODBIAS, 0);
    // One texel per pixel would be level 0, which the limit forbids.
    g_device->SetTextureStageState(0, D3DTSS_MAXMIPLEVEL, 1);
    Quad(32, 0, 36, 4, 0xFFFFFFFF);
    g_device->SetTextureStageState(0, D3DTSS_MAXMIPLEVEL, 0);
    Frame frame = ReadFrame();
    probe.Pixel(frame, 0, 0, {0, 255, 0}, 0);
    probe.Pixel(frame, 8, 0, {255, 0, 0}, 0);
    probe.Pixel(frame, 16, 0, {0, 0, 255}, 0);
    probe.Pixel(frame, 33, 1, {0, 255, 0}, 0);
    g_device->SetTexture(0, nullptr);
    texture->Release();
}

void ProbePerspectivePreTransformed()
{
    Probe probe("pre-transformed vertices are textured in perspective by their rhw");
    ResetStates();
    Clear(0xFF000000);
    IDirect3DTexture8* texture = SolidTexture(2, 1, [](int x, int) { return x ? 0xFF0000FFu : 0xFFFF0000u; });
    g_device->SetTexture(0, texture);
    g_device->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
    const float left_rhw = 1.0f, right_rhw = 0.25f;
    VertexRhw v[4] = {{-0.5f, -0.5f, 0.5f, left_rhw, 0xFFFFFFFF, 0, 0}, {63.5f, -0.5f, 0.5f, right_rhw, 0xFFFFFFFF, 1, 0},
                      {63.5f, 7.5f, 0.5f, right_rhw, 0xFFFFFFFF, 1, 1}, {-0.5f, 7.5f, 0.5f, left_rhw, 0xFFFFFFFF, 0, 1}};
    const WORD indices[6] = {0, 2, 1, 0, 3, 2};
    g_device->SetVertexShader(kFvfRhw);
    g_device->DrawIndexedPrimitiveUP(D3DPT_TRIANGLELIST, 0, 4, 2, indices, D3DFMT_INDEX16, v, sizeof(VertexRhw));
    Frame frame = ReadFrame();
    // u at a pixel centre: the screen fraction s weighted by rhw.
    const int columns[5] = {10, 30, 44, 56, 62};
    for (int x : columns) {
        double s = (x + 0.5) / 64.0;
        double u = s * right_rhw / ((1 - s) * left_rhw + s * right_rhw);
        probe.Pixel(frame, x, 4, u < 0.5 ? Rgb{255, 0, 0} : Rgb{0, 0, 255}, 0);
    }
    g_device->SetTexture(0, nullptr);
    texture->Release();
}

void ProbeFlatShading()
{
    Probe probe("flat shading takes the first vertex of each triangle");
    ResetStates();
    Clear(0xFF000000);
    g_device->SetRenderState(D3DRS_SHADEMODE, D3DSHADE_FLAT);
    VertexRhw strip[4] = {{0, 0, 0, 1, 0xFFFF0000, 0, 0}, {32, 0, 0, 1, 0xFF00FF00, 0, 0},
                          {0, 32, 0, 1, 0xFF0000FF, 0, 0}, {32, 32, 0, 1, 0xFFFFFFFF, 0, 0}};
    g_device->SetVertexShader(kFvfRhw);
    g_device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, strip, sizeof(VertexRhw));
    g_device->SetRenderState(D3DRS_SHADEMODE, D3DSHADE_GOURAUD);
    Frame frame = ReadFrame();
    probe.Pixel(frame, 4, 4, {255, 0, 0}, 0);     // triangle 0, 1, 2
    probe.Pixel(frame, 28, 28, {0, 255, 0}, 0);   // triangle 1, 2, 3 begins at vertex 1
}

}  // namespace

int main(int argc, char** argv)
{
    const char usage[] = "usage: d3d8probe\n"
                         "Checks the Direct3D 8 device feature by feature: one PASS or FAIL line each,\n"
                         "exit 1 on a failure. Without an X display it draws offscreen.\n";
    if (argc > 1) {
        bool help = std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0;
        if (help && argc == 2) {
            std::fputs(usage, stdout);
            return 0;
        }
        std::fprintf(stderr, "d3d8probe: unexpected argument %s\nusage: d3d8probe\n", argv[help ? 2 : 1]);
        return 2;
    }
    // Without a display the windowing library would try Wayland first and say so.
    if (!std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY"))
        setenv("SDL_VIDEODRIVER", "offscreen", 0);
    HWND window = CreateDeviceWindow("d3d8probe", kSize, kSize);
    if (!window) {
        std::printf("FAIL window: no window can be made\n");
        return 1;
    }
    IDirect3D8* d3d = Direct3DCreate8(D3D_SDK_VERSION);
    if (!d3d) {
        std::printf("FAIL Direct3DCreate8\n");
        return 1;
    }
    D3DPRESENT_PARAMETERS parameters = {};
    parameters.BackBufferWidth = kSize;
    parameters.BackBufferHeight = kSize;
    parameters.BackBufferFormat = D3DFMT_X8R8G8B8;
    parameters.BackBufferCount = 1;
    parameters.SwapEffect = D3DSWAPEFFECT_DISCARD;
    parameters.hDeviceWindow = window;
    parameters.Windowed = TRUE;
    parameters.EnableAutoDepthStencil = TRUE;
    parameters.AutoDepthStencilFormat = D3DFMT_D24S8;
    parameters.Flags = D3DPRESENTFLAG_LOCKABLE_BACKBUFFER;
    if (FAILED(d3d->CreateDevice(0, D3DDEVTYPE_HAL, window, D3DCREATE_SOFTWARE_VERTEXPROCESSING, &parameters,
                                 &g_device))) {
        std::printf("FAIL CreateDevice\n");
        return 1;
    }
    g_device->GetBackBuffer(0, D3DBACKBUFFER_TYPE_MONO, &g_back_buffer);
    g_device->GetDepthStencilSurface(&g_depth_buffer);
    g_device->BeginScene();
    ProbeClear();
    ProbeClearViewport();
    ProbeTexelExact();
    ProbeTexelExactTransformed();
    ProbeBlendFactors();
    ProbeDestinationAlpha();
    ProbeStageOperations();
    ProbeTextureAddressing();
    ProbeStageChain();
    ProbeCulling();
    ProbeAlphaTest();
    ProbeRenderTarget();
    ProbeCubeFaces();
    ProbeCubeFaceLayout();
    ProbeTextureGeneration();
    ProbeProjectedTextureCoordinates();
    ProbeFog();
    ProbeFogDepths();
    ProbeFogPreTransformed();
    ProbeStencil();
    ProbeDepth();
    ProbeMatrices();
    ProbeLighting();
    ProbeMaterialSourcesAndSpecular();
    ProbeDepthBiasAndFill();
    ProbeVertexFormats();
    ProbeBuffers();
    ProbePrimitiveTypes();
    ProbeCopyRects();
    ProbeTwentyFourBitTexture();
    ProbeArgumentModifiers();
    ProbeStencilOperations();
    ProbeSpotAndAttenuation();
    ProbeMaterialSourceFallbacks();
    ProbeLocalViewerSpecular();
    ProbeLocalViewerReflection();
    ProbeTargetDepthPairing();
    ProbeLodBiasAndMaxLevel();
    ProbePerspectivePreTransformed();
    ProbeFlatShading();
    g_device->EndScene();
    g_device->Present(nullptr, nullptr, nullptr, nullptr);
    g_back_buffer->Release();
    g_depth_buffer->Release();
    g_device->Release();
    d3d->Release();
    DestroyDeviceWindow(window);
    std::printf("%s: %d failed\n", g_failures ? "FAILED" : "PASSED", g_failures);
    return g_failures ? 1 : 0;
}
