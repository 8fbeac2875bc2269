// A frame of geometry streamed the way the engine's render queue does it: 64
// batches of 192 triangles through one dynamic vertex buffer of the engine's
// size (2.3 MB), discarded at the frame's first batch and appended to behind
// it, against the same batches drawn from memory (DrawPrimitiveUP).
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/d3d8/d3d8.h"
#include "platform/d3d8/window_handle.h"

namespace {

// Draws the same 64 prepared batches each frame by one of two routes, so that the difference
// between the timings is the cost of the route. The vertices are computed once before the loop.
// The streaming route locks a slice of the buffer, copies a batch in, unlocks it and draws from
// that slice, while the other hands the batch's memory straight to the draw call. Device owns the
// window and the interfaces and outlives the vertex buffer made from it.
struct Vertex {
    float x, y, z;
    DWORD colour;
};

// Has to describe Vertex exactly: three position floats, then the colour, 16 bytes in all.
constexpr DWORD kFvf = D3DFVF_XYZ | D3DFVF_DIFFUSE;
constexpr int kBatches = 64;
constexpr int kTriangles = 192;
// 192 * 3 * 16 = 9216 bytes. A frame's 64 batches take 589824 of the buffer's 2340000, so
// appending never runs past its end.
constexpr UINT kBatchBytes = kTriangles * 3 * sizeof(Vertex);
constexpr UINT kBufferBytes = 65000 * 36;

struct Device {
    HWND window = nullptr;
    IDirect3D8* d3d = nullptr;
    IDirect3DDevice8* device = nullptr;

    // Stops at the first failure and leaves whatever was opened in the fields, for the destructor
    // to release.
    bool Open()
    {
        // The last argument, 0, leaves a video driver already chosen in the environment as it is.
        if (!std::getenv("DISPLAY"))
            setenv("SDL_VIDEODRIVER", "offscreen", 0);
        window = CreateDeviceWindow("dynamic buffer bench", 640, 480);
        d3d = window ? Direct3DCreate8(D3D_SDK_VERSION) : nullptr;
        if (!d3d)
            return false;
        D3DPRESENT_PARAMETERS p = {};
        p.BackBufferWidth = 640;
        p.BackBufferHeight = 480;
        p.BackBufferFormat = D3DFMT_X8R8G8B8;
        p.BackBufferCount = 1;
        p.SwapEffect = D3DSWAPEFFECT_DISCARD;
        p.hDeviceWindow = window;
        p.Windowed = TRUE;
        p.EnableAutoDepthStencil = TRUE;
        p.AutoDepthStencilFormat = D3DFMT_D24S8;
        return d3d->CreateDevice(0, D3DDEVTYPE_HAL, window, D3DCREATE_SOFTWARE_VERTEXPROCESSING, &p, &device) ==
               D3D_OK;
    }

    // Goes in the reverse order of creation and skips what is still null, so it also fits an Open
    // that failed halfway.
    ~Device()
    {
        if (device)
            device->Release();
        if (d3d)
            d3d->Release();
        if (window)
            DestroyDeviceWindow(window);
    }
};

// One batch: a fan of small triangles round a point, like a glyph or a sprite run.
void WriteBatch(Vertex* out, int batch)
{
    // Eight batches to a row: batch 0 is centred on (-0.9, -0.8) and batch 63 on (0.675, 0.775).
    // With a radius of 0.1 all stay inside the -1 to 1 range of the screen.
    float cx = -0.9f + 0.225f * static_cast<float>(batch % 8), cy = -0.8f + 0.225f * static_cast<float>(batch / 8);
    // The largest product, 63 * 0x030507, still fits in 24 bits, so it cannot disturb the alpha
    // byte.
    DWORD colour = 0xFF000000u | static_cast<DWORD>(batch * 0x030507);
    for (int t = 0; t < kTriangles; ++t) {
        // b is the angle at which the next triangle starts, so neighbours share an edge and the
        // last one closes the circle.
        float a = 6.2831853f * static_cast<float>(t) / kTriangles, b = a + 6.2831853f / kTriangles;
        out[3 * t] = {cx, cy, 0.5f, colour};
        out[3 * t + 1] = {cx + 0.1f * std::cos(a), cy + 0.1f * std::sin(a), 0.5f, colour};
        out[3 * t + 2] = {cx + 0.1f * std::cos(b), cy + 0.1f * std::sin(b), 0.5f, colour};
    }
}

void StreamedFrame(benchmark::State& state, bool fromMemory)
{
    Device d;
    if (!d.Open()) {
        state.SkipWithError("no device");
        return;
    }
    IDirect3DDevice8* device = d.device;
    IDirect3DVertexBuffer8* vb = nullptr;
    if (device->CreateVertexBuffer(kBufferBytes, D3DUSAGE_DYNAMIC | D3DUSAGE_WRITEONLY, kFvf,
                                   D3DPOOL_DEFAULT, &vb) != D3D_OK) {
        state.SkipWithError("no vertex buffer");
        return;
    }
    std::vector<Vertex> batches(static_cast<size_t>(kBatches) * kTriangles * 3);
    for (int b = 0; b < kBatches; ++b)
        WriteBatch(batches.data() + static_cast<size_t>(b) * kTriangles * 3, b);
    // The vertices have no normals and bring their own colour, so lighting has to be off for that
    // colour to show.
    device->SetRenderState(D3DRS_LIGHTING, FALSE);
    device->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    device->SetVertexShader(kFvf);
    device->SetStreamSource(0, vb, sizeof(Vertex));
    for (auto _ : state) {
        device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000, 1.0f, 0);
        device->BeginScene();
        for (int b = 0; b < kBatches; ++b) {
            const Vertex* batch = batches.data() + static_cast<size_t>(b) * kTriangles * 3;
            if (fromMemory) {
                device->DrawPrimitiveUP(D3DPT_TRIANGLELIST, kTriangles, batch, sizeof(Vertex));
                continue;
            }
            BYTE* data = nullptr;
            // Discarding gives the frame fresh storage, so the lock need not wait for draws still
            // reading the last frame's data. The later locks promise to leave bytes already handed
            // out alone, which holds because each batch has its own slice.
            DWORD flags = b == 0 ? D3DLOCK_DISCARD : D3DLOCK_NOOVERWRITE;
            // A failed lock leaves only the batch loop, so EndScene still matches BeginScene.
            if (vb->Lock(b * kBatchBytes, kBatchBytes, &data, flags) != D3D_OK)
                break;
            std::memcpy(data, batch, kBatchBytes);
            vb->Unlock();
            // The start is counted in vertices, the lock offset in bytes: batch 2 starts at vertex
            // 1152, which is byte 18432, or 2 * kBatchBytes.
            device->DrawPrimitive(D3DPT_TRIANGLELIST, static_cast<UINT>(b * kTriangles * 3), kTriangles);
        }
        device->EndScene();
        device->Present(nullptr, nullptr, nullptr, nullptr);
    }
    // Unbound first, so the device no longer refers to the buffer when it is released.
    device->SetStreamSource(0, nullptr, 0);
    vb->Release();
}

} // namespace

BENCHMARK_CAPTURE(StreamedFrame, dynamic_buffer, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(StreamedFrame, from_memory, true)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
