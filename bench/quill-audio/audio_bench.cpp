// The show's audio graph per block against real time, and the module
// player's tick-aligned reads against the library's plain reads.
#include <benchmark/benchmark.h>
#include <libmodplug/modplug.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "vessa/demos/modplug/sound_file.h"
#include "vessa/demos/quill/audio_root.h"
#include "vessa/demos/quill/quill.h"
#include "vessa/demos/quill/trigger.h"

namespace {

const int block_frames = 1764;
const std::string loopset = std::string(QUILL_BUILD_DIR) + "/data/quill/loopset.it";

std::vector<unsigned char> module_bytes()
{
    std::ifstream f(loopset, std::ios::binary);
    return std::vector<unsigned char>((std::istreambuf_iterator<char>(f)), {});
}

// Goal: at least 50 times faster than real time on one core.
void BM_AudioGraphBlock(benchmark::State& state)
{
    selectors_init();
    periodic_trigger* trigger = periodic_trigger_new(nullptr);
    audio_root* root = audio_root_new(nullptr, loopset.c_str(), trigger);
    root->set_area_parameters(root, 44100, block_frames, 2);
    std::vector<float> block(block_frames * 2);
    double t = 0.0;
    for (auto _ : state) {
        audio_buffer b = {block.data(), 0, block_frames};
        root->render(root, &b, t);
        benchmark::DoNotOptimize(block.data());
        t += 40.0;
        if (t > 370000.0)
            t = 0.0;
    }
    state.counters["x_real_time"] = benchmark::Counter(block_frames / 44100.0 * state.iterations(),
                                                       benchmark::Counter::kIsRate);
    state.SetLabel("goal: x_real_time >= 50");
}
BENCHMARK(BM_AudioGraphBlock)->Unit(benchmark::kMicrosecond);

void BM_TickAlignedRead(benchmark::State& state)
{
    std::vector<unsigned char> bytes = module_bytes();
    modplug_module* m = modplug_load(bytes.data(), int(bytes.size()));
    std::vector<short> block(block_frames * 2);
    for (auto _ : state) {
        if (modplug_read(m, block.data(), block_frames * 4) <= 0) {
            state.PauseTiming();
            modplug_unload(m);
            m = modplug_load(bytes.data(), int(bytes.size()));
            state.ResumeTiming();
        }
        benchmark::DoNotOptimize(block.data());
    }
    modplug_unload(m);
    state.counters["x_real_time"] = benchmark::Counter(block_frames / 44100.0 * state.iterations(),
                                                       benchmark::Counter::kIsRate);
}
BENCHMARK(BM_TickAlignedRead)->Unit(benchmark::kMicrosecond);

void BM_PlainModPlugRead(benchmark::State& state)
{
    std::vector<unsigned char> bytes = module_bytes();
    ModPlugFile* f = ModPlug_Load(bytes.data(), int(bytes.size()));
    std::vector<short> block(block_frames * 2);
    for (auto _ : state) {
        if (ModPlug_Read(f, block.data(), block_frames * 4) <= 0) {
            state.PauseTiming();
            ModPlug_Unload(f);
            f = ModPlug_Load(bytes.data(), int(bytes.size()));
            state.ResumeTiming();
        }
        benchmark::DoNotOptimize(block.data());
    }
    ModPlug_Unload(f);
    state.counters["x_real_time"] = benchmark::Counter(block_frames / 44100.0 * state.iterations(),
                                                       benchmark::Counter::kIsRate);
}
BENCHMARK(BM_PlainModPlugRead)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
