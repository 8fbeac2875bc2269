// Drawing costs of the render path at 640 x 480: state changes that reach
// OpenGL with and without the state cache, and a 100000-triangle item list
// through the render queue and the shader manager.
#include <cstdlib>
#include <cstring>
#include <vector>

#include <benchmark/benchmark.h>

#include "engine/display/display.h"
#include "engine/render/render_item.h"
#include "engine/render/render_queue.h"
#include "engine/render/resource_manager.h"
#include "engine/render/shader_manager.h"
#include "engine/render/tag_document.h"
#include "tests/engine/render/test_device.h"

namespace {

// Measures two costs on one shared test device: setting render states, and drawing a fixed list of
// 100 items. Setup builds the device, shaders, buffers and items on its first call, and both
// benchmarks give up with an error unless that finished. StateChanges replays a table in which
// each state has two values, the first for even passes and the second for odd ones. ItemList sends
// the items through the queue inside a complete frame. The counts come from running totals, so
// each is read before and after and subtracted.
struct StateValue {
    D3DRENDERSTATETYPE state;
    DWORD values[2];
};

// What two alternating shader passes set, state for state.
const StateValue kPassStates[] = {
    {D3DRS_SPECULARENABLE, {0, 0}}, {D3DRS_LOCALVIEWER, {0, 1}}, {D3DRS_ALPHABLENDENABLE, {0, 1}},
    {D3DRS_SRCBLEND, {D3DBLEND_ONE, D3DBLEND_SRCALPHA}}, {D3DRS_DESTBLEND, {D3DBLEND_ZERO, D3DBLEND_INVSRCALPHA}},
    {D3DRS_ZWRITEENABLE, {1, 1}}, {D3DRS_SHADEMODE, {D3DSHADE_GOURAUD, D3DSHADE_GOURAUD}},
    {D3DRS_ZFUNC, {D3DCMP_LESSEQUAL, D3DCMP_LESSEQUAL}}, {D3DRS_CULLMODE, {D3DCULL_CW, D3DCULL_NONE}},
    {D3DRS_FILLMODE, {D3DFILL_SOLID, D3DFILL_SOLID}}, {D3DRS_ZENABLE, {1, 1}}, {D3DRS_ALPHATESTENABLE, {1, 1}},
    {D3DRS_TEXTUREFACTOR, {0xFF000000, 0xFF808080}},
};

// The items point into the vertices and indices vectors, so neither may grow or be reassigned once
// the items are filled in. Ready turns true only at the constructor's last step; every early
// return leaves it false.
struct Bench {
    bool ready = false;
    int opaque = -1, wobble = -1;
    int vb = -1, ib = -1;
    std::vector<Vertex> vertices;
    std::vector<uint16_t> indices;
    std::vector<RenderItem> items;

    Bench() : items(100)
    {
        // Without an X server the same GL context comes from SDL's offscreen driver.
        if (!std::getenv("DISPLAY"))
            setenv("SDL_VIDEODRIVER", "offscreen", 0);
        // The checks stop at the first failure, so the managers are initialised only once a device
        // is open.
        if (!OpenTestDevice() || ResourceManager::Init() != 0 || ShaderManager::Init() != 0)
            return;
        TagDocument doc;
        // Two root elements, read back below as children 0 and 1. Apart from the name they differ
        // only in DISTORTNORMAL, so the two item list paths draw with the same colour operation.
        doc.Parse("<SHADER> <NAME> \"opaque\" </NAME> <PASS> <COLOR> <OP> \"PO_SELECTARG2\" </OP> </COLOR> </PASS> </SHADER>"
                  "<SHADER> <NAME> \"wobble\" </NAME> <DISTORTNORMAL> </DISTORTNORMAL> <PASS> <COLOR> <OP> \"PO_SELECTARG2\" </OP> </COLOR> </PASS> </SHADER>");
        opaque = ShaderManager::ParseShader(doc.GetRoot()->children[0]);
        wobble = ShaderManager::ParseShader(doc.GetRoot()->children[1]);
        ShaderManager::AcquireShader("OPAQUE");
        ShaderManager::AcquireShader("WOBBLE");
        // 100 items of a 26 x 21 grid: 1000 triangles each, spread over the screen.
        const int columns = 26, rows = 21;
        // The grid spans 60 by 46 units and so fits the 64 by 48 cell each item gets. Green
        // reaches 20 * 12 = 240 and blue 25 * 9 = 225, so neither spills into the next colour
        // byte.
        for (int r = 0; r < rows; r++)
            for (int c = 0; c < columns; c++)
                vertices.push_back({c * 2.4f, r * 2.3f, 0.5f, 0, 0, -1, 0xFF000000u | static_cast<uint32_t>(r * 12) << 8 | static_cast<uint32_t>(c * 9), 0, 0});
        // 25 by 20 quads of six indices give exactly 3000, so the resize below changes nothing. A
        // different grid size would break the 1000 triangles set in each item.
        for (int r = 0; r + 1 < rows; r++)
            for (int c = 0; c + 1 < columns && indices.size() < 3000; c++) {
                // Row 1, column 2 gives a = 28, b = 29, d = 54 and e = 55, hence triangles 28 29
                // 54 and 54 29 55. The highest index is 545, which fits 16 bits.
                uint16_t a = static_cast<uint16_t>(r * columns + c), b = static_cast<uint16_t>(a + 1);
                uint16_t d = static_cast<uint16_t>(a + columns), e = static_cast<uint16_t>(d + 1);
                uint16_t quad[6] = {a, b, d, d, b, e};
                indices.insert(indices.end(), quad, quad + 6);
            }
        indices.resize(3000);
        int vbytes = static_cast<int>(vertices.size() * sizeof(Vertex)), ibytes = static_cast<int>(indices.size() * 2);
        vb = ResourceManager::CreateVertexBuffer(vbytes, 0, kVertexFormat, D3DPOOL_MANAGED);
        ib = ResourceManager::CreateIndexBuffer(ibytes, 0, D3DFMT_INDEX16, D3DPOOL_MANAGED);
        BYTE* p = nullptr;
        // The ids are checked before the lock, since -1 names no buffer to fetch.
        if (vb == -1 || ib == -1 || FAILED(ResourceManager::GetVertexBuffer(vb)->Lock(0, vbytes, &p, 0)))
            return;
        std::memcpy(p, vertices.data(), static_cast<size_t>(vbytes));
        ResourceManager::UnlockVertexBuffer(vb);
        if (FAILED(ResourceManager::GetIndexBuffer(ib)->Lock(0, ibytes, &p, 0)))
            return;
        std::memcpy(p, indices.data(), static_cast<size_t>(ibytes));
        ResourceManager::UnlockIndexBuffer(ib);
        // Maps pixels to clip space with y pointing down: x from 0 to 640 becomes -1 to 1, y from
        // 0 to 480 becomes 1 to -1, and z passes through. The offsets stand in the last row
        // because Direct3D multiplies row vectors.
        const Matrix4 projection = {1.0f / 320.0f, 0, 0, 0, 0, -1.0f / 240.0f, 0, 0, 0, 0, 1, 0, -1, 1, 0, 1};
        Matrix4 id = Matrix4::Identity();
        Display::GetDevice()->SetTransform(D3DTS_VIEW, reinterpret_cast<const D3DMATRIX*>(&id));
        Display::GetDevice()->SetTransform(D3DTS_PROJECTION, reinterpret_cast<const D3DMATRIX*>(&projection));
        // With lighting off the vertex colours are used as they are, so the items need no lights.
        Display::SetRenderState(D3DRS_LIGHTING, FALSE);
        for (int i = 0; i < 100; i++) {
            RenderItem& item = items[static_cast<size_t>(i)];
            item.vertexBuffer = vb;
            item.indexBuffer = ib;
            // Every item carries both the buffer ids and the CPU copies of the same data, so one
            // list serves both the static and the CPU path.
            item.vertices = vertices.data();
            item.indices = indices.data();
            item.vertexCount = static_cast<int>(vertices.size());
            item.triangleCount = 1000;
            item.world = Matrix4::Identity();
            // Ten items to a row: item 37 goes to column 7, row 3, at (448, 144).
            item.world._41 = static_cast<float>((i % 10) * 64);
            item.world._42 = static_cast<float>((i / 10) * 48);
            // Depths run from 0 to 6 and start again, so the items are added out of depth order.
            item.depth = static_cast<float>(i % 7);
        }
        ready = true;
    }
};

Bench& Setup()
{
    // Built on the first call and kept for all later runs; a failed start isn't tried again.
    static Bench bench;
    return bench;
}

void StateChanges(benchmark::State& state, bool cached)
{
    Bench& b = Setup();
    if (!b.ready) {
        state.SkipWithError("no device");
        return;
    }
    IDirect3DDevice8* device = Display::GetDevice();
    // The count is the device's running total and includes the set-up and earlier runs, hence the
    // subtraction after the loop.
    uint64_t before = D3D8GetStatistics(device).gl_state_changes;
    int64_t frames = 0;
    for (auto _ : state) {
        // One frame: 200 passes alternating between two state sets.
        for (int pass = 0; pass < 200; pass++)
            for (const StateValue& s : kPassStates) {
                // Of the 13 states only six differ between the passes. The other seven repeat
                // their value, so these are the calls a cache can drop and the forced path can't.
                if (cached)
                    Display::SetRenderState(s.state, s.values[pass & 1]);
                else
                    Display::ForceRenderState(s.state, s.values[pass & 1]);
            }
        frames++;
    }
    uint64_t changes = D3D8GetStatistics(device).gl_state_changes - before;
    state.counters["gl_changes_per_frame"] = static_cast<double>(changes) / static_cast<double>(frames);
}

// With the frame loop's alpha test (alpha greater than 0) when asked: only
// draws whose alpha can be 0 should pay for it.
void ItemList(benchmark::State& state, bool cpuPath, bool alphaTest)
{
    Bench& b = Setup();
    if (!b.ready) {
        state.SkipWithError("no device");
        return;
    }
    IDirect3DDevice8* device = Display::GetDevice();
    // The items are shared by all the cases, so each run has to choose the shader again.
    for (RenderItem& item : b.items)
        item.shader = cpuPath ? b.wobble : b.opaque;
    // Set in both cases, because the device keeps the state left by the previous run.
    Display::SetRenderState(D3DRS_ALPHAFUNC, alphaTest ? D3DCMP_GREATER : D3DCMP_ALWAYS);
    Display::SetRenderState(D3DRS_ALPHAREF, 0);
    uint32_t polygons = 0;
    for (auto _ : state) {
        ResourceManager::NewFrame();
        device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000, 1.0f, 0);
        device->BeginScene();
        // Read before the queue is filled; the second reading must follow Flush to include this
        // frame's draws.
        uint32_t start = ShaderManager::GetPolygonCount();
        for (RenderItem& item : b.items)
            RenderQueue::Add(&item);
        RenderQueue::Flush();
        polygons = ShaderManager::GetPolygonCount() - start;
        device->EndScene();
        device->Present(nullptr, nullptr, nullptr, nullptr);
    }
    state.counters["triangles"] = polygons;
    // The variable holds the last frame's triangles alone, so it is multiplied by the iterations
    // before the library divides by the elapsed time.
    state.counters["triangles_per_second"] = benchmark::Counter(static_cast<double>(polygons) * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

BENCHMARK_CAPTURE(StateChanges, cached, true);
BENCHMARK_CAPTURE(StateChanges, forced, false);
// The two flags are cpuPath and alphaTest, in that order.
BENCHMARK_CAPTURE(ItemList, static_buffers, false, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(ItemList, cpu_vertices, true, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(ItemList, static_buffers_alpha_test, false, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(ItemList, cpu_vertices_alpha_test, true, true)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
