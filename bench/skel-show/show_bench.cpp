// Frames of the sample show at 640x480, the whole show once in 1/30 s steps
// of show time, through the program's own start-up and frame code (offscreen
// unless a display is asked for). Prints the frames per second and the worst
// 1 % of frame times.
#include <benchmark/benchmark.h>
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
DWORD ShowClock()
{
    return s_milliseconds;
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
    // Mean frame time of each 8 s of show time, to find the slow sections.
    constexpr int kStretch = 8;
    std::vector<double> stretch(static_cast<size_t>(kShowLength / kStretch) + 1, 0.0);
    std::vector<int> stretchFrames(stretch.size(), 0);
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
        auto start = std::chrono::steady_clock::now();
        DemoControl::RunFrame(t, nullptr);
        frames.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
        size_t k = static_cast<size_t>(t / kStretch);
        stretch[k] += frames.back();
        ++stretchFrames[k];
    }
    if (frames.empty())
        return;
    std::sort(frames.begin(), frames.end());
    double total = 0.0;
    for (double f : frames)
        total += f;
    double worst = frames[std::min(frames.size() - 1, frames.size() * 99 / 100)];
    double fps = 1000.0 * static_cast<double>(frames.size()) / total;
    state.counters["fps"] = fps;
    state.counters["worst_1pct_ms"] = worst;
    // every stretch at 120 frames a second when quiet, none slower than 60 under load
    std::printf("sample show: %.1f frames per second, worst 1 %% of frames %.2f ms (goal: under 8.3 ms on a quiet "
                "machine, under 16.7 ms on a loaded one)\n", fps, worst);
    for (size_t k = 0; k < stretch.size(); ++k)
        if (stretchFrames[k])
            std::printf("  %3zu s to %3zu s: %.2f ms a frame\n", k * kStretch, (k + 1) * kStretch,
                        stretch[k] / stretchFrames[k]);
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
    if (Display::Create() != 0) {
        std::fprintf(stderr, "skel_show_bench: no Direct3D\n");
    } else if (DemoControl::Init(window, 640, 480, 32, false, false, false, false, true, true, true) != 0
               || DemoControl::Load("script.txt") != 0 || DemoControl::PreloadEffects(false) != 0) {
        std::fprintf(stderr, "skel_show_bench: the show did not start\n");
    } else {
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
