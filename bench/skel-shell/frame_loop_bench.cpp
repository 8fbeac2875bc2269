// Frames per second of the empty frame loop (messages, clear, script,
// present) at 640 x 480 on this machine's renderer.
#include <benchmark/benchmark.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "platform/win32/windows.h"
#include "skelvane/app_shell.h"
#include "skelvane/win_main.h"

namespace {

// Runs the application's real start-up once in a temporary folder, then times its idle call, one
// frame per iteration. This path stays empty until the folder exists, and main uses that to decide
// whether there is anything to remove after the application has exited.
std::string s_folder;

bool StartShow()
{
    // A writable array, because mkdtemp puts the final name in place of the X characters.
    char folder[] = "/tmp/skelvane-bench-XXXXXX";
    if (!mkdtemp(folder))
        return false;
    // Stored at once, so that main removes the folder even if a later step fails.
    s_folder = folder;
    std::string data = s_folder + "/data";
    mkdir(data.c_str(), 0755);
    // The temporary stream closes at the end of the statement, so the script is on disk before
    // start-up.
    std::ofstream(data + "/script.txt") << "WAIT 0\n";
    std::string archive = std::string(SKELVANE_BUILD_DIR) + "/data.dat";
    if (symlink(archive.c_str(), (s_folder + "/data.dat").c_str()) != 0 || chdir(s_folder.c_str()) != 0)
        return false;

    SetDefaultSettings();
    WNDCLASSA windowClass = {};
    windowClass.lpfnWndProc = WndProc;
    windowClass.lpszClassName = "Window";
    RegisterClassA(&windowClass);
    HWND window = CreateWindowA("Window", "", WS_CAPTION | WS_SYSMENU, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT,
                                CW_USEDEFAULT, nullptr, nullptr, nullptr, nullptr);
    if (!window)
        return false;
    ShowWindow(window, SW_SHOW);
    static char windowed[] = "w";
    SetAppCommandLine(windowed);
    if (SmAppInit() != 0)
        return false;
    // Gives the window up to 100 idle calls to become active; if it doesn't, the start counts as
    // failed.
    for (int i = 0; i < 100 && !IsAppActive(); ++i)
        SmAppIdle();
    return IsAppActive();
}

void EmptyFrameLoop(benchmark::State& state)
{
    // The library may call this function several times while it settles the iteration count; the
    // static keeps the start-up to one, and keeps its result.
    static bool started = StartShow();
    if (!started) {
        state.SkipWithError("the show did not start");
        return;
    }
    for (auto _ : state)
        benchmark::DoNotOptimize(SmAppIdle());
    state.counters["fps"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

BENCHMARK(EmptyFrameLoop)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    // Without an X server the same GL context comes from SDL's offscreen driver.
    if (!std::getenv("DISPLAY"))
        setenv("SDL_VIDEODRIVER", "offscreen", 0);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    SmAppExit();
    benchmark::Shutdown();
    if (!s_folder.empty())
        std::system(("rm -rf '" + s_folder + "'").c_str());
    return 0;
}
