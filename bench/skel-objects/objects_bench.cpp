// Per-frame CPU work of the metaballs, the special objects and the voxelizer.
// Goal: metaballs with 64 balls on the 64^3 grid under 8 ms a frame on one core.
#include <cmath>
#include <vector>

#include <benchmark/benchmark.h>

#include "engine/math/fast_sin.h"
#include "engine/render/render_item.h"
#include "scene/bola_sync.h"
#include "scene/distort_ball.h"
#include "scene/metaballs.h"
#include "scene/particle_system.h"
#include "scene/spherical.h"
#include "scene/spike_tube.h"
#include "scene/trauma.h"
#include "scene/voxelizer.h"

namespace {

// Times one simulated frame of each scene generator, using the CPU only. Every benchmark prepares
// its subject before the timed loop, then moves a time or frame counter on in most loops so that
// successive iterations work on different input; the voxelizer instead scans the same mesh each
// time. Results that arrive through callbacks are summed through an untyped context pointer, here
// a long, so the caller must pass the address of exactly that type. Such sums run over all
// iterations and are divided by their number afterwards.
void CountBatch(RenderItem* batch, void* context)
{
    *static_cast<long*>(context) += batch->triangleCount;
}

void MetaballsFrame(benchmark::State& state)
{
    Metaballs::Init();
    long triangles = 0;
    int frame = 0;
    for (auto _ : state) {
        Metaballs::ClearBalls();
        float t = 0.02f * static_cast<float>(frame++);
        // Each coordinate is 32 plus or minus at most 18, so the centres stay between 14 and 50,
        // well inside the 64-wide grid. The different factors of b and t give every ball its own
        // path.
        for (int b = 0; b < 64; b++) {
            float p[3] = {32.0f + 18.0f * std::sin(0.7f * b + t), 32.0f + 18.0f * std::cos(1.3f * b + 0.5f * t),
                32.0f + 18.0f * std::sin(2.1f * b + 0.25f * t)};
            Metaballs::AddBall(p);
        }
        Metaballs::BuildSurface(CountBatch, &triangles);
    }
    // CountBatch adds to the same total in every iteration, so the division gives the mean per
    // frame.
    state.counters["triangles_per_frame"] = static_cast<double>(triangles) / static_cast<double>(state.iterations());
    state.SetLabel("goal: under 8 ms");
    Metaballs::Shutdown();
}

void BolaSyncFrame(benchmark::State& state)
{
    // Only the first 39 values are rewritten per frame, each between 0 and 1; the rest keep the
    // zero the vector gave them.
    std::vector<float> spectrum(1024);
    int frame = 0;
    for (auto _ : state) {
        for (int i = 0; i < 39; i++)
            spectrum[i] = 0.5f + 0.5f * std::sin(0.3f * static_cast<float>(i + frame));
        frame++;
        BolaSyncShape::Update(spectrum.data());
        benchmark::DoNotOptimize(BolaSyncShape::Positions());
    }
}

void SphericalFrame(benchmark::State& state)
{
    SphericalShapes::Build();
    float t = 0.0f;
    for (auto _ : state) {
        SphericalShapes::Morph(t += 0.016f);
        benchmark::DoNotOptimize(SphericalShapes::Normals());
    }
}

void ParticleFrame(benchmark::State& state)
{
    ParticleEmitter e;
    e.SetParams("1 3 1000 1 10 5 0 -1 0 10");
    // Four vertices for each of up to 1000 quads, the limit passed to BuildQuads below.
    std::vector<Vertex> quads(4 * 1000);
    float t = 0.0f;
    for (auto _ : state) {
        t += 0.016f;
        e.Emit(t, t, nullptr, nullptr);
        // BuildQuads moves the cursor on through its pointer, and -1 ends the list. If one call
        // doesn't reach the end, the next goes on from the cursor and overwrites the same buffer.
        int cursor = e.Head();
        while (cursor != -1)
            e.BuildQuads(quads.data(), 1000, &cursor, Vector3{0.5f, 0, 0}, Vector3{0, 0.5f, 0}, t);
    }
    state.counters["live"] = e.LiveCount();
}

void TraumaFrame(benchmark::State& state)
{
    FastSin::Init();
    std::vector<uint32_t> map(32 * 64);
    // A repeatable pattern of byte values: entry 7 gives 259, which the mask cuts to 3.
    for (size_t i = 0; i < map.size(); i++)
        map[i] = static_cast<uint32_t>(i * 37) & 0xFF;
    float t = 0.0f;
    for (auto _ : state) {
        t += 0.016f;
        TraumaTunnel::BuildRings(t, map.data(), 32, 64);
        TraumaTunnel::Light(t, Vector3{0, 0, -30}, Vector3{0, 0, 1}, Vector3{1, 0, 0}, Vector3{0, 1, 0});
    }
}

// Visibility test for the tube: true when the sphere touches the slab of x from -100 to 100, with
// y and z ignored. With radius 5, a centre at x = 105 still counts, one at 106 doesn't.
bool Window(const Vector3& c, float radius, void*)
{
    return c.x + radius >= -100.0f && c.x - radius <= 100.0f;
}

void SpikeTubeFrame(benchmark::State& state)
{
    SpikeTubeGeometry tube;
    tube.Init();
    float t = 0.0f;
    for (auto _ : state) {
        t += 0.016f;
        tube.Update(10.0f * t, Window, nullptr, t);
    }
    state.counters["vertices"] = tube.geometry.vertexCount;
}

void DistortBallFrame(benchmark::State& state)
{
    DistortBallGeometry ball;
    ball.Init();
    float t = 0.0f;
    for (auto _ : state) {
        // Update comes first, so the controls set for one time are in place for the Update of the
        // next iteration.
        ball.Update();
        ball.SetControls(t += 0.016f);
    }
}

// Counts calls, not distinct cubes: a cube reported for two triangles counts twice.
void CountCube(int, int, int, void* context)
{
    ++*static_cast<long*>(context);
}

// A 4000-vertex sphere of radius 20 scan-converted triangle by triangle.
void VoxelizeSphere(benchmark::State& state)
{
    const int rings = 40, columns = 100;
    std::vector<float> p;
    for (int r = 0; r < rings; r++)
        for (int c = 0; c < columns; c++) {
            // The half step keeps the rings off the poles, where a ring would shrink to a point
            // and its triangles would have no area. The first ring lies 2.25 degrees from the
            // pole, so both ends stay open.
            float theta = 3.14159265f * (static_cast<float>(r) + 0.5f) / rings, phi = 6.2831853f * static_cast<float>(c) / columns;
            p.insert(p.end(), {20 * std::sin(theta) * std::cos(phi), 20 * std::cos(theta), 20 * std::sin(theta) * std::sin(phi)});
        }
    std::vector<int> indices;
    for (int r = 0; r + 1 < rings; r++)
        for (int c = 0; c < columns; c++) {
            // The modulo closes the ring: in column 99, b is the ring's column 0, so no seam
            // vertices are needed. 39 bands of 100 quads make 7800 triangles.
            int a = r * columns + c, b = r * columns + (c + 1) % columns;
            indices.insert(indices.end(), {a, a + columns, b, b, a + columns, b + columns});
        }
    long cubes = 0;
    for (auto _ : state)
        for (size_t i = 0; i < indices.size(); i += 3)
            Voxelizer::ScanTriangle(&p[3 * indices[i]], &p[3 * indices[i + 1]], &p[3 * indices[i + 2]], CountCube, &cubes);
    state.counters["cubes_per_mesh"] = static_cast<double>(cubes) / static_cast<double>(state.iterations());
    state.counters["vertices"] = static_cast<double>(p.size() / 3);
}

} // namespace

BENCHMARK(MetaballsFrame)->Unit(benchmark::kMillisecond);
BENCHMARK(BolaSyncFrame)->Unit(benchmark::kMillisecond);
BENCHMARK(SphericalFrame)->Unit(benchmark::kMillisecond);
BENCHMARK(ParticleFrame)->Unit(benchmark::kMillisecond);
BENCHMARK(TraumaFrame)->Unit(benchmark::kMillisecond);
BENCHMARK(SpikeTubeFrame)->Unit(benchmark::kMillisecond);
BENCHMARK(DistortBallFrame)->Unit(benchmark::kMillisecond);
BENCHMARK(VoxelizeSphere)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
