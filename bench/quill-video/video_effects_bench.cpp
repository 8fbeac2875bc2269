// One 320x240 frame of each of the show's drawn effects, as they run in the show.
// "frame_%" is the share of the 20 ms frame period one render takes; the goal for the whole
// video graph is under 2 ms a frame (10 %).

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "bench/support/frame_time.h"
#include "vessa/demos/quill/display_texts.h"
#include "vessa/demos/quill/fireworks.h"
#include "vessa/demos/quill/glyph_particles.h"
#include "vessa/demos/quill/particle_fountain.h"
#include "vessa/demos/quill/timed_text.h"
#include "vessa/demos/quill/vmix.h"
#include "vessa/demos/system/system_object.h"
#include "vessa/library/stream.h"
#include "vessa/library/strings.h"

namespace {

// Times one effect per benchmark, drawing into a 320x240 frame. Each benchmark function creates
// its effect, brings it into a state worth measuring and passes it with a start time to
// run_frames. That function sizes the effect, calls its render once per iteration with a clock
// that moves on by 20 ms, and reports the CPU share. Setup has to be finished before run_frames is
// entered, since the thread's CPU clock is read there just ahead of the loop.
const int frame_width = 320;
const int frame_height = 240;

// cpu_start is the thread's CPU reading from just before the loop; call this right after the loop
// so that no cleanup work falls into the share.
void report_frame_share_and_goal(benchmark::State &state, double cpu_start) {
    report_share_of_frame_period(state, cpu_start);
    state.counters["goal_%"] = 10.0;
}

// Renders frames 20 ms apart from a start time.
void run_frames(benchmark::State &state, video_effect *e, double start) {
    // One buffer serves all iterations and is not cleared between them, so an effect that blends
    // works on the pixels the frame before left behind.
    std::vector<uint32_t> frame(size_t(frame_width) * frame_height, 0x00203040u);
    e->resize(e, frame_width, frame_height);
    double t = start;
    // Read after the buffer is filled and the effect resized, which keeps both out of the reported
    // share.
    double cpu = thread_cpu_seconds();
    for (auto _ : state) {
        e->render(e, frame.data(), t);
        benchmark::DoNotOptimize(frame.data());
        t += 20;
    }
    report_frame_share_and_goal(state, cpu);
}

void fireworks_frame(benchmark::State &state) {
    system_object_instantiate()->end_time = 380000;
    fireworks *f = fireworks_new(nullptr);
    f->init(f);
    f->resize(f, frame_width, frame_height);
    f->burst(f, 30000);
    // The first timed frame lies one period after the burst at 30000, and the hundredth is at
    // 30020 + 99 * 20 = 32000, so a longer run measures later stages of the burst.
    run_frames(state, f, 30020);
    f->destroy(f);
}

void glyph_particles_frame(benchmark::State &state) {
    glyph_particles *g = glyph_particles_new(nullptr);
    g->init(g);
    run_frames(state, g, 80000);
    g->destroy(g);
}

void particle_fountain_frame(benchmark::State &state) {
    particle_fountain *f = particle_fountain_new(nullptr);
    f->init(f);
    // Warm up to the show's full cloud: every emitter started.
    std::vector<uint32_t> frame(size_t(frame_width) * frame_height);
    f->resize(f, frame_width, frame_height);
    // 450 untimed frames, from 0 to 8980; the timed run goes on at 9000, so the effect sees no
    // jump in its clock.
    for (double t = 0; t < 9000; t += 20)
        f->render(f, frame.data(), t);
    run_frames(state, f, 9000);
    f->destroy(f);
}

void timed_text_frame(benchmark::State &state) {
    timed_text *t = timed_text_new(nullptr);
    file_stream *font = file_stream_open(nullptr, SHOW_FONT, "rb");
    if (!font || !t->renderer.load_font_from_stream(&t->renderer, &font->base)) {
        state.SkipWithError("no font");
        return;
    }
    t->renderer.select_font(&t->renderer, 1);
    // Static, so the text outlives this call; piece_string_new prepares it again whenever the
    // benchmark library calls the function anew to settle its iteration count.
    static piece_string text;
    piece_string_new(&text);
    text.set(&text, display_text_english);
    t->set_text(t, &text);
    t->show_next_line(t, 0, 1e12);
    run_frames(state, t, 1000);
    t->destroy(t);
}

// A flat input, so that only the mixing itself is measured.
struct flat_input : video_effect {};
void flat_render(effect *, void *, double) {}

void vmix_frame(benchmark::State &state, int type) {
    vmix *v = vmix_new(nullptr);
    v->init(v);
    static flat_input a, b;
    video_effect_new(&a);
    video_effect_new(&b);
    // Replaced only after video_effect_new has set the objects up, so that the setup cannot
    // overwrite the empty render function.
    a.render = flat_render;
    b.render = flat_render;
    v->resize(v, frame_width, frame_height);
    v->set_input_a(v, &a);
    v->set_input_b(v, &b);
    v->set_mix_type(v, type);
    // Halfway between the inputs, so neither end of the mix is what gets timed.
    v->set_mix(v, 0.5f);
    run_frames(state, v, 92000);
    v->destroy(v);
}

} // namespace

BENCHMARK(fireworks_frame)->Unit(benchmark::kMicrosecond);
BENCHMARK(glyph_particles_frame)->Unit(benchmark::kMicrosecond);
BENCHMARK(particle_fountain_frame)->Unit(benchmark::kMicrosecond);
BENCHMARK(timed_text_frame)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(vmix_frame, blend, VMIX_BLEND)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(vmix_frame, row_dither, VMIX_ROW_DITHER)->Unit(benchmark::kMicrosecond);
BENCHMARK_MAIN();
