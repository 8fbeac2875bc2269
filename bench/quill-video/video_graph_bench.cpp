// The whole show once, as quill plays it without the network: the audio graph renders its
// blocks of two frame periods as the clock reaches them and the video graph a 320x240 frame
// every 20 ms, from 0 to the end time. Each frame and each block is timed on the thread's CPU
// clock. Goals: the video graph's median frame under 2 ms on one core; the audio graph's
// block far below its 40 ms of sound.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "bench/support/frame_time.h"
#include "vessa/demos/quill/audio_root.h"
#include "vessa/demos/quill/options.h"
#include "vessa/demos/quill/quill.h"
#include "vessa/demos/quill/trigger.h"
#include "vessa/demos/quill/video_root.h"
#include "vessa/demos/system/system_object.h"

namespace {

double thread_cpu_ms()
{
    return thread_cpu_seconds() * 1e3;
}

double share(std::vector<double> v, double at)
{
    if (v.empty())
        return 0.0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, size_t(at * double(v.size())))];
}

void show_timeline(benchmark::State& state)
{
    // The show's data is opened as "rar://quill.dat#...", beside the program.
    if (chdir(QUILL_BUILD_DIR) != 0) {
        state.SkipWithError("no build folder");
        return;
    }
    system_object* s = system_object_instantiate();
    write_show_settings(s);
    s->no_sound = 1;
    show_options_instantiate()->net = 0;
    selectors_init();
    show_text_trigger = periodic_trigger_new(nullptr);
    periodic_trigger_start(show_text_trigger, 120000.0, 10000.0, 50.0);
    show_rub_trigger = periodic_trigger_new(nullptr);
    video_root* video = video_root_new(nullptr);
    s->video_root = video;
    audio_root* audio = audio_root_new(nullptr, show_options_instantiate()->module_url, show_rub_trigger);
    s->audio_root = audio;
    video->init(video);
    video->resize(video, s->width, s->height);
    const int rate = 44100, block_frames = int(rate * 2.0 * s->frame_period / 1000.0);
    audio->set_area_parameters(audio, rate, block_frames, 2);
    std::vector<float> block(size_t(block_frames) * 2);
    std::vector<uint32_t> frame(size_t(s->width) * s->height, 0);
    std::vector<double> frames, blocks;

    for (auto _ : state) {
        long long n = 0, b = 0;
        for (double t = 0.0; t < s->end_time; t = double(++n) * s->frame_period) {
            while (double(b) * block_frames * 1000.0 / rate <= t) {
                audio_buffer buffer = {block.data(), 0, block_frames};
                double start = thread_cpu_ms();
                audio->render(audio, &buffer, double(b++) * block_frames * 1000.0 / rate);
                blocks.push_back(thread_cpu_ms() - start);
            }
            double start = thread_cpu_ms();
            video->render(video, frame.data(), t);
            benchmark::DoNotOptimize(frame.data());
            frames.push_back(thread_cpu_ms() - start);
        }
    }
    state.counters["frame_median_ms"] = share(frames, 0.5);
    state.counters["frame_p90_ms"] = share(frames, 0.9);
    state.counters["frame_max_ms"] = share(frames, 1.0);
    state.counters["frame_goal_ms"] = 2.0;
    state.counters["block_median_ms"] = share(blocks, 0.5);
    state.counters["block_max_ms"] = share(blocks, 1.0);
    state.counters["block_sound_ms"] = block_frames * 1000.0 / rate;
    state.SetLabel("goal: frame_median_ms < 2 (one core)");
}
BENCHMARK(show_timeline)->Iterations(1)->Unit(benchmark::kSecond);

} // namespace

BENCHMARK_MAIN();
