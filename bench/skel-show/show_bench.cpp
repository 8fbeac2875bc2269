// Frames of the sample show at 640x480, the whole show once in 1/30 s steps
// of show time, through the program's own start-up and frame code (offscreen
// unless a display is asked for). Prints the frames per second and the worst
// 1 % of frame times, and per 8 s stretch the wall and CPU time of a frame.
#include <benchmark/benchmark.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "effects/effect_instances.h"
#include "engine/display/display.h"
#include "engine/files/virtual_file_system.h"
#include "platform/win32/windows.h"
#include "skelvane/app_shell.h"
#include "skelvane/demo_control.h"

namespace {

// The script's last SYNCTIME and its closing WAIT.
constexpr float kShowLength = 177.14f;
constexpr float kStep = 1.0f / 30.0f;
constexpr int kFrames = static_cast<int>(kShowLength / kStep);

DWORD s_milliseconds = 0;
// What loading and preloading the show took, wall and process CPU seconds.
double s_loadWall = 0.0, s_loadCpu = 0.0;
DWORD ShowClock()
{
    return s_milliseconds;
}

double CpuMilliseconds(clockid_t clock)
{
    timespec t;
    clock_gettime(clock, &t);
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) * 1e-6;
}

// What one stretch of show time cost: wall time of each frame, and the CPU
// time of the whole process (the rasterizer's threads included) and of the
// main thread, which load on the machine moves much less than the wall time.
struct Stretch {
    std::vector<double> wall;
    double process = 0.0;
    double thread = 0.0;
};

// One frame that stood out: when, what it cost, and how many programs the
// device had to build for it.
struct SlowFrame {
    float t;
    double wall, thread;
    uint64_t programs;
};

constexpr double kFramePeriod60 = 1000.0 / 60.0;
constexpr double kFramePeriod120 = 1000.0 / 120.0;

double WorstPercent(std::vector<double>& times)
{
    std::sort(times.begin(), times.end());
    return times[std::min(times.size() - 1, times.size() * 99 / 100)];
}

void PumpMessages()
{
    MSG msg;
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&msg);
        DispatchMessageA(&msg);
    }
}

void SampleShow(benchmark::State& state)
{
    std::vector<double> frames;
    frames.reserve(1 << 16);
    // Frame times of each 8 s of show time, to find the slow sections.
    constexpr int kStretch = 8;
    std::vector<Stretch> stretch(static_cast<size_t>(kShowLength / kStretch) + 1);
    std::vector<SlowFrame> slowest;
    uint64_t programs = 0;
    int framesBuilding = 0;
    uint64_t flushes = D3D8GetStatistics(Display::GetDevice()).early_flushes;
    IDirect3DDevice8* device = Display::GetDevice();
    float t = 0.0f;
    DemoControl::RunToTime(0.0f, nullptr);
    for (auto _ : state) {
        t += kStep;
        if (t >= kShowLength) {
            t = kStep;
            DemoControl::RunToTime(0.0f, nullptr);
        }
        PumpMessages();
        s_milliseconds = static_cast<DWORD>(t * 1000.0f);
        uint64_t built = D3D8GetStatistics(device).programs_built;
        double process = CpuMilliseconds(CLOCK_PROCESS_CPUTIME_ID);
        double thread = CpuMilliseconds(CLOCK_THREAD_CPUTIME_ID);
        auto start = std::chrono::steady_clock::now();
        DemoControl::RunFrame(t, nullptr);
        frames.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
        Stretch& k = stretch[static_cast<size_t>(t / kStretch)];
        k.wall.push_back(frames.back());
        k.process += CpuMilliseconds(CLOCK_PROCESS_CPUTIME_ID) - process;
        double main = CpuMilliseconds(CLOCK_THREAD_CPUTIME_ID) - thread;
        k.thread += main;
        built = D3D8GetStatistics(device).programs_built - built;
        programs += built;
        framesBuilding += built != 0;
        // The five frames of most main-thread time, which load moves least.
        slowest.push_back({t, frames.back(), main, built});
        std::sort(slowest.begin(), slowest.end(), [](const SlowFrame& a, const SlowFrame& b) { return a.thread > b.thread; });
        if (slowest.size() > 5)
            slowest.pop_back();
    }
    if (frames.empty())
        return;
    double total = 0.0;
    for (double f : frames)
        total += f;
    double worst = WorstPercent(frames);
    double fps = 1000.0 * static_cast<double>(frames.size()) / total;
    state.counters["fps"] = fps;
    state.counters["worst_1pct_ms"] = worst;
    std::printf("sample show: %.1f frames per second, worst 1 %% of frames %.2f ms (goal: at most %.1f ms quiet); "
                "loading %.2f s (%.2f s CPU)\n", fps, worst, kFramePeriod120, s_loadWall, s_loadCpu);
    // The mean says which stretch is slow, its own worst 1 % which stretch
    // sets the show's; the CPU columns are per frame, "over" the share of
    // frames that missed a 60 Hz period.
    std::printf("  stretch     mean  worst1%%  over16.7  cpu-all  cpu-main  (goal: worst 1 %% at most %.1f ms)\n",
                kFramePeriod60);
    int failing = 0;
    for (size_t k = 0; k < stretch.size(); ++k) {
        std::vector<double>& times = stretch[k].wall;
        if (times.empty())
            continue;
        double n = static_cast<double>(times.size());
        double sum = 0.0;
        int over = 0;
        for (double f : times) {
            sum += f;
            over += f > kFramePeriod60;
        }
        double slow = WorstPercent(times);
        failing += slow > kFramePeriod60;
        std::printf("  %3zu-%3zu s %6.2f %8.2f %8.1f%% %8.2f %9.2f%s\n", k * kStretch, (k + 1) * kStretch, sum / n,
                    slow, 100.0 * over / n, stretch[k].process / n, stretch[k].thread / n,
                    slow > kFramePeriod60 ? "  <" : "");
    }
    std::printf("  %d stretch(es) over %.1f ms; times in ms\n", failing, kFramePeriod60);
    std::printf("  early flushes: %.2f a frame\n",
                static_cast<double>(D3D8GetStatistics(device).early_flushes - flushes) / static_cast<double>(frames.size()));
    std::printf("  programs built during frames: %llu, in %d frames; most main-thread time:",
                static_cast<unsigned long long>(programs), framesBuilding);
    for (const SlowFrame& f : slowest)
        std::printf(" %.2f s %.1f ms (%.1f wall, %llu built);", static_cast<double>(f.t), f.thread, f.wall,
                    static_cast<unsigned long long>(f.programs));
    std::printf("\n");
}

int WINAPI BenchMain(HINSTANCE instance, HINSTANCE, LPSTR, int)
{
    SetAppInstance(instance);
    SetDefaultSettings();
    WNDCLASSA windowClass = {};
    windowClass.lpfnWndProc = WndProc;
    windowClass.hInstance = instance;
    windowClass.lpszClassName = "Window";
    RegisterClassA(&windowClass);
    HWND window = CreateWindowA("Window", "skel-show-bench", WS_CAPTION | WS_SYSMENU, CW_USEDEFAULT, CW_USEDEFAULT, 640,
        480, nullptr, nullptr, instance, nullptr);
    if (!window || chdir(SHOW_FOLDER) != 0) {
        std::fprintf(stderr, "skel_show_bench: no window or no %s\n", SHOW_FOLDER);
        return 1;
    }
    ShowWindow(window, SW_SHOW);
    VirtualFileSystem::Init("");
    int archive = VirtualFileSystem::Mount(VirtualFileSystem::kZipArchive, "data.dat");
    int status = 1;
    auto loadStart = std::chrono::steady_clock::now();
    double loadCpu = CpuMilliseconds(CLOCK_PROCESS_CPUTIME_ID);
    if (Display::Create() != 0) {
        std::fprintf(stderr, "skel_show_bench: no Direct3D\n");
    } else if (DemoControl::Init(window, 640, 480, 32, false, false, false, false, true, true, true) != 0
               || DemoControl::Load("script.txt") != 0 || DemoControl::PreloadEffects(false) != 0
               || DemoControl::Rehearse() != 0) {
        std::fprintf(stderr, "skel_show_bench: the show did not start\n");
    } else {
        s_loadWall = std::chrono::duration<double>(std::chrono::steady_clock::now() - loadStart).count();
        s_loadCpu = (CpuMilliseconds(CLOCK_PROCESS_CPUTIME_ID) - loadCpu) / 1000.0;
        PumpMessages();
        DemoControl::SetRateClock(ShowClock);
        benchmark::RegisterBenchmark("SampleShow/640x480", SampleShow)->Unit(benchmark::kMillisecond)->Iterations(kFrames);
        benchmark::RunSpecifiedBenchmarks();
        status = 0;
    }
    if (archive != -1)
        VirtualFileSystem::Unmount(archive);
    DemoControl::Shutdown();
    VirtualFileSystem::UnmountAll();
    Display::Release();
    return status;
}

} // namespace

int main(int argc, char** argv)
{
    ShowEffectCount();
    benchmark::Initialize(&argc, argv);
    setenv("SDL_VIDEODRIVER", "offscreen", 0);
    setenv("SDL_AUDIODRIVER", "dummy", 0);
    char* none[] = {argv[0], nullptr};
    return Win32Start(1, none, BenchMain);
}
