// State changes per frame that reach the device and OpenGL, with and without
// Display's render-state cache, for a frame of shader passes the way the
// render queue issues them: 64 passes of four kinds in runs, each pass
// setting its whole state set and drawing one quad.
#include <benchmark/benchmark.h>

#include <cstdlib>

#include "engine/display/display.h"
#include "platform/win32/windows.h"

namespace {

// Issues a fixed frame of 64 passes either through Display's cache or straight to the device, and
// counts what arrives below. Setter is the switch between the two routes, SetPass sends one pass's
// states through it, and Frame runs the loop and turns the device's running totals into figures
// per frame. Both benchmarks share one device, which Open creates for whichever runs first. The
// direct route changes states without the cache knowing, so its benchmark has to restore the
// defaults afterwards.
LRESULT Proc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    return DefWindowProcA(window, message, wParam, lParam);
}

// What differs between kinds of pass; states that are the same for all of them are written out in
// SetPass.
struct PassStates {
    DWORD src, dst, cull, zfunc, colorop, arg1, arg2, alphaop, factor;
    BOOL blend, zwrite;
};

// In order: opaque, additive without depth writes, alpha blended with a constant colour, and
// opaque with a depth test that passes everywhere. In the first and last, blend is FALSE, so their
// src and dst are not sent.
const PassStates kPasses[4] = {
    {D3DBLEND_ONE, D3DBLEND_ZERO, D3DCULL_CW, D3DCMP_LESSEQUAL, D3DTOP_MODULATE, D3DTA_TEXTURE, D3DTA_DIFFUSE,
     D3DTOP_SELECTARG1, 0xFF000000, FALSE, TRUE},
    {D3DBLEND_ONE, D3DBLEND_ONE, D3DCULL_NONE, D3DCMP_LESSEQUAL, D3DTOP_MODULATE, D3DTA_TEXTURE, D3DTA_DIFFUSE,
     D3DTOP_SELECTARG1, 0xFF000000, TRUE, FALSE},
    {D3DBLEND_SRCALPHA, D3DBLEND_INVSRCALPHA, D3DCULL_CW, D3DCMP_LESSEQUAL, D3DTOP_SELECTARG1, D3DTA_TFACTOR,
     D3DTA_DIFFUSE, D3DTOP_SELECTARG1, 0xFF808080, TRUE, FALSE},
    {D3DBLEND_ONE, D3DBLEND_ZERO, D3DCULL_CCW, D3DCMP_ALWAYS, D3DTOP_ADD, D3DTA_TEXTURE, D3DTA_DIFFUSE,
     D3DTOP_SELECTARG1, 0xFF000000, FALSE, TRUE},
};

// Sends a state by the route chosen at construction, so both benchmarks run the same SetPass and
// make the same requests.
struct Setter {
    bool cached;
    IDirect3DDevice8* device;
    void Render(D3DRENDERSTATETYPE state, DWORD value)
    {
        if (cached)
            Display::SetRenderState(state, value);
        else
            device->SetRenderState(state, value);
    }
    void Stage(DWORD stage, D3DTEXTURESTAGESTATETYPE type, DWORD value)
    {
        if (cached)
            Display::SetTextureStageState(stage, type, value);
        else
            device->SetTextureStageState(stage, type, value);
    }
};

// Sends its states without checking whether they changed; leaving out repeats is the cache's job
// and the thing measured. A pass makes 24 calls, or 26 with blending, so a frame requests 32 * 24
// + 32 * 26 = 1600.
void SetPass(Setter& s, const PassStates& p)
{
    s.Render(D3DRS_SPECULARENABLE, FALSE);
    s.Render(D3DRS_LOCALVIEWER, FALSE);
    s.Render(D3DRS_ALPHABLENDENABLE, p.blend);
    // The blend factors have no effect while blending is off, so they are left as the last blended
    // pass set them.
    if (p.blend) {
        s.Render(D3DRS_SRCBLEND, p.src);
        s.Render(D3DRS_DESTBLEND, p.dst);
    }
    s.Render(D3DRS_ZWRITEENABLE, p.zwrite);
    s.Render(D3DRS_SHADEMODE, D3DSHADE_GOURAUD);
    s.Render(D3DRS_ZFUNC, p.zfunc);
    s.Render(D3DRS_CULLMODE, p.cull);
    s.Render(D3DRS_FILLMODE, D3DFILL_SOLID);
    s.Render(D3DRS_ZENABLE, TRUE);
    s.Stage(0, D3DTSS_COLOROP, p.colorop);
    s.Render(D3DRS_ALPHATESTENABLE, TRUE);
    s.Stage(0, D3DTSS_COLORARG1, p.arg1);
    s.Stage(0, D3DTSS_COLORARG2, p.arg2);
    s.Stage(0, D3DTSS_ALPHAOP, p.alphaop);
    s.Stage(0, D3DTSS_ALPHAARG1, D3DTA_DIFFUSE);
    s.Stage(0, D3DTSS_ALPHAARG2, D3DTA_DIFFUSE);
    s.Stage(0, D3DTSS_MIPFILTER, D3DTEXF_LINEAR);
    s.Stage(0, D3DTSS_TEXCOORDINDEX, 0);
    s.Stage(0, D3DTSS_TEXTURETRANSFORMFLAGS, D3DTTFF_DISABLE);
    s.Render(D3DRS_TEXTUREFACTOR, p.factor);
    // A disabled colour operation ends the chain of texture stages here, so stage 0 alone decides
    // the colour.
    s.Stage(1, D3DTSS_COLOROP, D3DTOP_DISABLE);
    s.Stage(1, D3DTSS_ALPHAOP, D3DTOP_DISABLE);
    s.Stage(0, D3DTSS_ADDRESSU, D3DTADDRESS_WRAP);
    s.Stage(0, D3DTSS_ADDRESSV, D3DTADDRESS_WRAP);
}

// The member order has to match the vertex format set in Frame: transformed position, colour, one
// pair of texture coordinates.
struct Quad {
    float x, y, z, rhw;
    DWORD color;
    float u, v;
};

bool Open()
{
    // The second benchmark finds the first one's device here and goes on with it, without
    // registering the window class again.
    if (Display::GetDevice())
        return true;
    if (!std::getenv("DISPLAY"))
        setenv("SDL_VIDEODRIVER", "offscreen", 0);
    WNDCLASSA windowClass = {};
    windowClass.lpfnWndProc = Proc;
    windowClass.lpszClassName = "StateCacheBench";
    RegisterClassA(&windowClass);
    HWND window = CreateWindowA("StateCacheBench", "", WS_CAPTION | WS_SYSMENU, CW_USEDEFAULT, CW_USEDEFAULT, 640,
                                480, nullptr, nullptr, nullptr, nullptr);
    return window && Display::Create() == 0 &&
           Display::SelectMode(window, 640, 480, 32, false, false, nullptr, "", false, false, true, false, true) == 0;
}

// Runs the timed loop for both benchmarks; cached picks the route for the states and the texture
// alike.
void Frame(benchmark::State& state, bool cached)
{
    if (!Open()) {
        state.SkipWithError("no device");
        return;
    }
    IDirect3DDevice8* device = Display::GetDevice();
    IDirect3DTexture8* texture = nullptr;
    // Zero levels asks for the full mip chain, seven levels from 64x64 down to 1x1, which suits
    // the linear mip filter in SetPass.
    device->CreateTexture(64, 64, 0, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &texture);
    Setter setter{cached, device};
    // Corners in strip order: top left, top right, bottom left, bottom right. The positions are in
    // pixels with rhw 1, so no matrices are involved.
    const Quad quad[4] = {{10, 10, 0.5f, 1, 0xFFFFFFFF, 0, 0}, {60, 10, 0.5f, 1, 0xFFFFFFFF, 1, 0},
                          {10, 60, 0.5f, 1, 0xFFFFFFFF, 0, 1}, {60, 60, 0.5f, 1, 0xFFFFFFFF, 1, 1}};
    auto frame = [&] {
        device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000, 1.0f, 0);
        device->BeginScene();
        device->SetVertexShader(D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_TEX1);
        for (int pass = 0; pass < 64; ++pass) {
            // Runs of 16 passes of one kind, as a sorted bucket gives them.
            SetPass(setter, kPasses[pass / 16]);
            // The texture takes the same route as the states, or the direct case would still go
            // through the cache once per pass.
            if (cached)
                Display::SetTexture(0, texture);
            else
                device->SetTexture(0, texture);
            device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, quad, sizeof(Quad));
        }
        device->EndScene();
        device->Present(nullptr, nullptr, nullptr, nullptr);
    };
    // The first frame builds the device's programs for these passes, far longer
    // than any other: timed, it would be the only one of the first case.
    frame();
    // The totals keep growing over the device's life, so they are read after the untimed frame and
    // again after the loop. Only the difference belongs to the timed frames.
    D3D8Statistics start = D3D8GetStatistics(device);
    for (auto _ : state)
        frame();
    D3D8Statistics end = D3D8GetStatistics(device);
    double frames = static_cast<double>(state.iterations());
    // Guards the divisions when no iteration was run.
    if (frames > 0) {
        state.counters["device_state_calls_per_frame"] =
            static_cast<double>(end.render_state_calls - start.render_state_calls) / frames;
        state.counters["gl_state_changes_per_frame"] =
            static_cast<double>(end.gl_state_changes - start.gl_state_changes) / frames;
        // Expected to be 64, one per pass, whichever route is taken; another value means the two
        // cases did not draw the same thing.
        state.counters["draws_per_frame"] = static_cast<double>(end.draw_calls - start.draw_calls) / frames;
    }
    Display::SetTexture(0, nullptr);
    texture->Release();
}

void BM_StatesThroughTheCache(benchmark::State& state)
{
    Frame(state, true);
}

void BM_StatesStraightToTheDevice(benchmark::State& state)
{
    Frame(state, false);
    // The device's states no longer match the cache.
    Display::SetDefaultStates();
}

// Registered first and so run first by default, before the other benchmark bypasses the cache.
BENCHMARK(BM_StatesThroughTheCache)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StatesStraightToTheDevice)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
