// The 8-bit CPU's costs: generating one block function (the vlogic picture generates about
// 2000 a frame; goal: 2000 under 1 ms), one synthesizer block of 1764 frames, and one vlogic
// frame at 320x240 as a share of the 20 ms frame period.
#include "bench/support/frame_time.h"
#include "vessa/demos/generators/8bit-cpu.h"
#include "vessa/demos/quill/cpu8_synth.h"
#include "vessa/demos/quill/vlogic.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

namespace {

byte_program show_program() {
    byte_program p;
    memset(&p, 0, sizeof(p));
    p.entries[0] = {byte_program_add, 1, {}};
    p.entries[1] = {byte_program_xor, 153, {}};
    p.entries[2] = {byte_program_and, 128, {}};
    p.accumulator = 127;
    return p;
}

void generate_block_function(benchmark::State &state) {
    code_buffer buffer;
    if (!code_buffer_init(&buffer, code_buffer_size)) {
        state.SkipWithError("no executable memory");
        return;
    }
    byte_program p = show_program();
    double start = thread_cpu_seconds();
    for (auto _ : state) {
        p.entries[0].operand++;
        benchmark::DoNotOptimize(_8pu_specialize_block(&p, &buffer));
        benchmark::ClobberMemory();
    }
    state.counters["ms_for_2000"] = cpu_seconds_per_iteration(state, start) * 2000.0 * 1e3;  // goal: under 1
    code_buffer_destroy(&buffer);
}
BENCHMARK(generate_block_function);

void synthesizer_block(benchmark::State &state) {
    cpu8_synth *s = cpu8_synth_new(nullptr);
    s->init(s);
    s->set_area_parameters(s, 44100, 1764, 2);
    std::vector<float> samples(2 * 1764);
    audio_buffer b{samples.data(), 0, 1764};
    double t = 0, start = thread_cpu_seconds();
    for (auto _ : state) {
        s->render(s, &b, t);
        t += 40.0;
        benchmark::ClobberMemory();
    }
    // 1764 frames are 40 ms of sound.
    state.counters["times_real_time"] = 0.040 / cpu_seconds_per_iteration(state, start);
}
BENCHMARK(synthesizer_block);

void vlogic_frame(benchmark::State &state) {
    vlogic *v = vlogic_new(nullptr);
    v->init(v);
    v->resize(v, 320, 240);
    std::vector<uint32_t> pixels(320 * 240);
    double t = 0, start = thread_cpu_seconds();
    for (auto _ : state) {
        v->render(v, pixels.data(), t);
        t += 20.0;
        benchmark::ClobberMemory();
    }
    report_share_of_frame_period(state, start);
}
BENCHMARK(vlogic_frame);

}  // namespace

BENCHMARK_MAIN();
