// The FILTER's frame at 640 x 480 with every post effect on: the radial
// blur, the motion blur, a crossfade of layers 2 to 5, both colour fades,
// and each of the exclusive passes in turn (goal: under 4 ms a frame).
#include <cstdio>
#include <cstdlib>
#include <string>

#include <benchmark/benchmark.h>

#include "effects/effect_instances.h"
#include "effects/filter_effect.h"
#include "engine/base/engine_time.h"
#include "engine/display/display.h"
#include "engine/render/resource_manager.h"
#include "engine/render/shader_manager.h"
#include "scene/scene.h"
#include "tests/engine/render/test_device.h"

namespace {

const char* const kPasses[] = {"NOISE 100000", "WOBBLE", "COMPONENT 0", "UNDERWATER FADEIN 100000 2 0.02",
                               "LENS FADEIN 100000 3 2", "BLUR FADEIN 0 0.5"};
const char* const kPassNames[] = {"noise", "wobble", "component", "underwater", "lens", "blur"};

struct Bench
{
    bool ready = false;
    FilterEffect* filter = nullptr;

    Bench()
    {
        // Without an X server the same GL context comes from SDL's offscreen driver.
        if (!std::getenv("DISPLAY"))
            setenv("SDL_VIDEODRIVER", "offscreen", 0);
        ShowEffectCount();
        filter = FilterEffect::Instance();
        ready = filter && OpenTestDevice() && ResourceManager::Init() == 0 && ShaderManager::Init() == 0 &&
                filter->Load("RENDERTARGET") == 0;
    }

    void Setup(int pass)
    {
        filter->Reset();
        for (const char* command :
             {"RADIALBLUR FADEIN 0 0.05", "MOTIONBLUR FADEIN 0 0.5 0 6", "CROSSFADE 100000 0 1 2 5",
              "FADEIN 100000 1 1 1 0.5", "FADEOUT2 100000 0 0 0 0.5", "COMPONENT RED 4 1 0"})
            filter->Command(0.0f, command);
        filter->Command(0.0f, kPasses[pass]);
    }

    void Frame(float t)
    {
        SetEngineTime(t);
        IDirect3DDevice8* device = Display::GetDevice();
        device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF204060, 1.0f, 0);
        device->BeginScene();
        filter->PreRender(t);
        for (int layer = 0; layer < 8; ++layer) {
            filter->BeginLayer(layer, t);
            filter->EndLayer(layer, t);
        }
        filter->Render(t);
        filter->PostRender(t);
        device->EndScene();
        device->Present(nullptr, nullptr, nullptr, nullptr);
    }
};

Bench& TheBench()
{
    static Bench bench;
    return bench;
}

void BM_FilterFrame(benchmark::State& state)
{
    Bench& bench = TheBench();
    if (!bench.ready) {
        state.SkipWithError("no device");
        return;
    }
    int pass = static_cast<int>(state.range(0));
    bench.Setup(pass);
    state.SetLabel(std::string(kPassNames[pass]) + " + radial, motion, crossfade, fades (goal < 4 ms)");
    float t = 1.0f;
    // The first frame builds the device's programs for these passes, far longer
    // than any other: timed, it would be the only one of the first case.
    bench.Frame(t);
    ReadBackBuffer();
    for (auto _ : state) {
        bench.Frame(t);
        t += 0.02f;
    }
    // what has been drawn is finished before the clock stops
    ReadBackBuffer();
}
BENCHMARK(BM_FilterFrame)->DenseRange(0, 5)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
