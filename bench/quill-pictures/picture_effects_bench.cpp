// One 320x240 frame of each picture effect. "frame_%" is the share of the 20 ms frame period
// one render takes (goal: the whole video graph under 2 ms, 10 %, on one core).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench/support/frame_time.h"
#include "tests/vessa/demos/quill/picture_files.h"
#include "tests/vessa/demos/quill/real_pictures.h"
#include "vessa/demos/quill/image_load_jpeg.h"
#include "vessa/demos/quill/box_blur.h"
#include "vessa/demos/quill/projector.h"
#include "vessa/demos/quill/wipe.h"

namespace {

const int W = 320, H = 240;

// A projector holding one picture with varied alpha, zoomed as asked (0: unscaled).
projector* projector_with(int width, int height, float zoom)
{
    projector* p = projector_new(nullptr);
    p->init(p);
    p->resize(p, W, H);
    p->slides = static_cast<projector_slide*>(calloc(1, sizeof(projector_slide)));
    p->count = p->capacity = 1;
    image_init(&p->slides[0].picture, width, height, width);
    uint32_t x = 7;
    for (int i = 0; i < width * height; ++i) {
        x = x * 1664525u + 1013904223u;
        p->slides[0].picture.pixels[i] = x;
    }
    if (zoom > 0)
        p->projector_zoom(p, 1, zoom);
    return p;
}

void render_projector(benchmark::State& state, int width, int height, float zoom)
{
    projector* p = projector_with(width, height, zoom);
    std::vector<uint32_t> frame = test_frame(W, H);
    double start = thread_cpu_seconds();
    for (auto _ : state) {
        effect_render_slot(p)(p, frame.data(), 0.0);
        benchmark::DoNotOptimize(frame.data());
        benchmark::ClobberMemory();
    }
    report_share_of_frame_period(state, start);
    p->destroy(p);
}

BENCHMARK_CAPTURE(render_projector, frame_picture_320x240, 320, 240, 1.0f);
BENCHMARK_CAPTURE(render_projector, photo_centred_200x150, 200, 150, 0.0f);
BENCHMARK_CAPTURE(render_projector, photo_640x480_zoom_1, 640, 480, 1.0f);
BENCHMARK_CAPTURE(render_projector, photo_640x480_zoom_1_55, 640, 480, 1.55f);

void render_blur(benchmark::State& state, bool threshold, bool masked, int window)
{
    box_blur* b = threshold ? threshold_blur_new(nullptr) : box_blur_new(nullptr);
    b->init(b);
    b->resize(b, W, H);
    b->blur_set_window(b, window);
    b->blur_set_mask(b, 0x00FF00FF);
    b->blur_set_masked(b, masked ? 1 : 0);
    std::vector<uint32_t> frame = test_frame(W, H);
    double start = thread_cpu_seconds();
    for (auto _ : state) {
        effect_render_slot(b)(b, frame.data(), 0.0);
        benchmark::DoNotOptimize(frame.data());
        benchmark::ClobberMemory();
    }
    report_share_of_frame_period(state, start);
    b->destroy(b);
}

BENCHMARK_CAPTURE(render_blur, box_32, false, false, 32);
BENCHMARK_CAPTURE(render_blur, box_256, false, false, 256);
BENCHMARK_CAPTURE(render_blur, box_masked_32, false, true, 32);
BENCHMARK_CAPTURE(render_blur, threshold_32, true, false, 32);
BENCHMARK_CAPTURE(render_blur, threshold_masked_32, true, true, 32);

// The four drag gauges, as the mouse controls draw them over the frame.
void render_gauges(benchmark::State& state)
{
    std::vector<uint32_t> frame = test_frame(W, H);
    image view{frame.data(), W, H, W};
    wipe gauges[4];
    const float places[4][2] = {{24, 64}, {24, 96}, {32, 96}, {24, 128}};
    for (int i = 0; i < 4; ++i) {
        vertical_wipe_new(&gauges[i]);
        gauges[i].x = places[i][0];
        gauges[i].y = places[i][1];
        gauges[i].width = 3;
        gauges[i].height = 24;
        gauges[i].wipe_set_progress(&gauges[i], 0.25f * i);
    }
    double start = thread_cpu_seconds();
    for (auto _ : state) {
        for (wipe& g : gauges)
            g.wipe_draw(&g, &view);
        benchmark::DoNotOptimize(frame.data());
        benchmark::ClobberMemory();
    }
    report_share_of_frame_period(state, start);
}

BENCHMARK(render_gauges);

// A fetched 4096 x 4096 JPEG of 20,000 whole-picture scans (about 600 KB): refused once its
// scans would walk more blocks than a file of its size may, instead of decoding for half a minute.
void refuse_many_scans_jpeg(benchmark::State& state, bool fitted)
{
    bytes data = many_scans_jpeg(4096, 4096, 20000);
    for (auto _ : state) {
        mem_stream in;
        mem_stream_open(&in, data.data(), int64_t(data.size()), "rb");
        image* picture = fitted ? image_load_jpg_fitted(nullptr, &in.base, 2 * W, 2 * H)
                                : image_load_jpg(nullptr, &in.base);
        if (picture) {
            state.SkipWithError("the picture decoded");
            image_destroy(picture);
            free(picture);
        }
        in.base.stream_close(&in.base);
    }
    state.counters["bytes"] = double(data.size());
}
BENCHMARK_CAPTURE(refuse_many_scans_jpeg, whole, false)->Unit(benchmark::kMillisecond);
// Kept at the projector's size, as a fetch thread decodes it.
BENCHMARK_CAPTURE(refuse_many_scans_jpeg, as_shown, true)->Unit(benchmark::kMillisecond);

const char* bench_program = nullptr;

// The peak resident kilobytes of this process so far (its own, not those before an exec).
long own_peak_kb()
{
    long peak = -1;
    FILE* status = fopen("/proc/self/status", "r");
    char line[256];
    while (status && fgets(line, sizeof line, status))
        if (sscanf(line, "VmHWM: %ld", &peak) == 1)
            break;
    if (status)
        fclose(status);
    return peak;
}

// The body of a fresh process: reads the picture at path and, when asked, decodes it as a
// fetch thread does for the projector; prints its peak resident kilobytes.
int picture_once(const char* path, bool decode)
{
    bytes data = read_whole_file(path);
    int failed = data.empty();
    if (decode && !failed) {
        mem_stream in;
        mem_stream_open(&in, data.data(), int64_t(data.size()), "rb");
        image picture{};
        failed = !projector_decode_fitted(&picture, &in.base, 2 * W, 2 * H);
        image_destroy(&picture);
        in.base.stream_close(&in.base);
    }
    printf("%ld\n", own_peak_kb());
    return failed;
}

// Kilobytes of peak resident memory of a fresh process decoding the picture, beyond one that
// only reads it.
long decode_peak_kb(const std::string& path)
{
    long peak[2] = {0, 0};
    for (int decode = 0; decode < 2; ++decode) {
        std::string command = std::string("'") + bench_program + "' " + (decode ? "--decode-once" : "--read-once") +
                              " '" + path + "' 2>/dev/null";
        FILE* out = popen(command.c_str(), "r");
        if (!out || fscanf(out, "%ld", &peak[decode]) != 1)
            peak[decode] = 0;
        if (out)
            pclose(out);
    }
    return peak[1] - peak[0];
}

// A picture as cameras, phones and screens make it, decoded as a fetch thread does for the
// projector: CPU time per picture beside its size, and the memory the decode takes at its peak.
void decode_real_picture(benchmark::State& state, int index)
{
    const real_picture& p = real_pictures()[size_t(index)];
    std::string path = real_picture_path(p);
    bytes data = read_whole_file(path);
    if (data.empty()) {
        state.SkipWithError("ImageMagick could not paint the picture");
        return;
    }
    for (auto _ : state) {
        mem_stream in;
        mem_stream_open(&in, data.data(), int64_t(data.size()), "rb");
        image picture{};
        if (!projector_decode_fitted(&picture, &in.base, 2 * W, 2 * H))
            state.SkipWithError("the picture was not shown");
        image_destroy(&picture);
        in.base.stream_close(&in.base);
    }
    state.SetLabel(p.name);
    state.counters["file_KB"] = double(data.size()) / 1024;
    state.counters["megapixels"] = double(p.width) * p.height / 1e6;
    state.counters["peak_MB"] = double(decode_peak_kb(path)) / 1024;
}

BENCHMARK_CAPTURE(decode_real_picture, png_1920x1200, 0)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();
BENCHMARK_CAPTURE(decode_real_picture, png_2560x1440, 1)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();
BENCHMARK_CAPTURE(decode_real_picture, png_3000x2000, 2)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();
BENCHMARK_CAPTURE(decode_real_picture, png_interlaced_4000x3000, 3)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();
BENCHMARK_CAPTURE(decode_real_picture, jpeg_6000x4000, 4)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();
BENCHMARK_CAPTURE(decode_real_picture, jpeg_panorama_8000x2000, 5)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();
BENCHMARK_CAPTURE(decode_real_picture, jpeg_progressive_4000x3000, 6)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();
BENCHMARK_CAPTURE(decode_real_picture, jpeg_1600x1200, 7)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

} // namespace

int main(int argc, char** argv)
{
    bench_program = argv[0];
    if (argc == 3 && (strcmp(argv[1], "--decode-once") == 0 || strcmp(argv[1], "--read-once") == 0))
        return picture_once(argv[2], strcmp(argv[1], "--decode-once") == 0);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
