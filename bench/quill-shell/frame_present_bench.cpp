// The cost of one 320x240 frame on its way to the screen: each row converter
// over the whole frame, and the whole present through the display stand-in.
// "frame_%" is the share of the 20 ms frame period one frame takes.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "bench/support/frame_time.h"
#include "vessa/demos/system/display.h"
#include "vessa/demos/system/pixel_converter.h"

namespace {

const int frame_width = 320;
const int frame_height = 240;

void convert_frame(benchmark::State& state, int bits, uint32_t red, uint32_t green, uint32_t blue)
{
    pixel_converter convert = select_pixel_converter(bits, red, green, blue);
    std::vector<uint32_t> frame = test_frame(frame_width, frame_height);
    int pitch = (frame_width * bits / 8 + 15) & ~15;
    std::vector<uint8_t> surface(size_t(pitch) * frame_height);
    double start = thread_cpu_seconds();
    for (auto _ : state) {
        const uint32_t* source = frame.data();
        uint8_t* destination = surface.data();
        for (int y = 0; y < frame_height; ++y) {
            convert(source, destination, frame_width);
            source += frame_width;
            destination += pitch;
        }
        benchmark::DoNotOptimize(surface.data());
        benchmark::ClobberMemory();
    }
    report_share_of_frame_period(state, start);
}

BENCHMARK_CAPTURE(convert_frame, xrgb8888, 32, 0xFF0000, 0xFF00, 0xFF);
BENCHMARK_CAPTURE(convert_frame, xbgr8888, 32, 0xFF, 0xFF00, 0xFF0000);
BENCHMARK_CAPTURE(convert_frame, bgr24, 24, 0xFF0000, 0xFF00, 0xFF);
BENCHMARK_CAPTURE(convert_frame, rgb24, 24, 0xFF, 0xFF00, 0xFF0000);
BENCHMARK_CAPTURE(convert_frame, rgb565, 16, 0xF800, 0x7E0, 0x1F);
BENCHMARK_CAPTURE(convert_frame, bgr565, 16, 0x1F, 0x7E0, 0xF800);
BENCHMARK_CAPTURE(convert_frame, rgb555, 16, 0x7C00, 0x3E0, 0x1F);
BENCHMARK_CAPTURE(convert_frame, bgr555, 16, 0x1F, 0x3E0, 0x7C00);

// The whole present: message pump, conversion into the stand-in's back
// buffer and the flip, which scales the frame to the window.
void present_frame(benchmark::State& state)
{
    static int open = 0;
    if (!open) {
        // Benchmarks may run without an X server.
        if (!getenv("DISPLAY"))
            setenv("SDL_VIDEODRIVER", "offscreen", 0);
        setenv("QUILL_WINDOWED", "1", 0);
        open = display_open("quill", frame_width, frame_height) ? 1 : -1;
        display_set_active(1);
    }
    if (open < 0) {
        state.SkipWithError("the display does not open");
        return;
    }
    std::vector<uint32_t> frame = test_frame(frame_width, frame_height);
    double start = thread_cpu_seconds();
    for (auto _ : state)
        display_present(frame.data());
    report_share_of_frame_period(state, start);
}

BENCHMARK(present_frame)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
