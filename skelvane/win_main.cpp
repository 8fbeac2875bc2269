#include "skelvane/win_main.h"

#include <signal.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "engine/base/error_box.h"
#include "engine/display/display.h"
#include "engine/files/virtual_file_system.h"
#include "platform/win32/windows.h"
#include "skelvane/app_shell.h"
#include "skelvane/demo_control.h"

namespace {

float s_clockStart = 0.0f;
int s_archive = -1;

long double CounterSeconds()
{
    LARGE_INTEGER count, frequency;
    QueryPerformanceCounter(&count);
    QueryPerformanceFrequency(&frequency);
    return static_cast<long double>(count.QuadPart) / static_cast<long double>(frequency.QuadPart);
}

// TERM and INT end the show between two frames; the line and the exit status
// tell a script that it was stopped, not that it ran to its end.
std::atomic<int> s_stopSignal{0};
std::atomic<int64_t> s_stopAtNs{0};
volatile sig_atomic_t s_stopSaid = 0;
const char kStoppedByTerm[] = "skelvane: the show was stopped (SIGTERM).\n";
const char kStoppedByInt[] = "skelvane: the show was stopped (SIGINT).\n";
// timeout sends its TERM to the show and then to the show's process group: a
// repeat this soon is the same stop, a later one ends the show at once.
constexpr int64_t kSameStopNs = 500000000;
static_assert(std::atomic<int>::is_always_lock_free && std::atomic<int64_t>::is_always_lock_free,
              "the signal handlers share these");

int64_t NowNs()
{
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

void SayStopped(int signal)
{
    // write() alone: the signal handlers say it too.
    if (signal == SIGINT)
        (void)!write(STDERR_FILENO, kStoppedByInt, sizeof kStoppedByInt - 1);
    else
        (void)!write(STDERR_FILENO, kStoppedByTerm, sizeof kStoppedByTerm - 1);
    s_stopSaid = 1;
}

[[noreturn]] void EndStopped(int signal)
{
    ::signal(signal, SIG_DFL);
    // The handler may run on a thread that blocks the signal.
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, signal);
    pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
    raise(signal);
    _exit(128 + signal);
}

[[noreturn]] void EndStoppedNow(int signal)
{
    if (!s_stopSaid)
        SayStopped(signal);
    EndStopped(signal);
}

void OnStopSignal(int signal)
{
    int64_t now = NowNs();
    // The time before the signal: a handler on another thread that sees the signal sees the time.
    int64_t unset = 0;
    s_stopAtNs.compare_exchange_strong(unset, now);
    int first = 0;
    if (s_stopSignal.compare_exchange_strong(first, signal)) {
        // A start or a frame that keeps the loop from the stop is not waited for.
        alarm(1);
        return;
    }
    // The other signal while the show stops changes nothing.
    if (first != signal || now - s_stopAtNs.load() < kSameStopNs)
        return;
    EndStoppedNow(signal);
}

void OnStopTimeout(int)
{
    if (int signal = s_stopSignal.load())
        EndStoppedNow(signal);
}

void CatchStopSignals()
{
    struct sigaction action = {};
    action.sa_handler = OnStopSignal;
    sigemptyset(&action.sa_mask);
    sigaddset(&action.sa_mask, SIGTERM);
    sigaddset(&action.sa_mask, SIGINT);
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
    action.sa_handler = OnStopTimeout;
    sigaction(SIGALRM, &action, nullptr);
}

} // namespace

void ReportDataSource(const char* program, bool archiveRead, const char* useBuild)
{
    char folder[1024];
    if (!getcwd(folder, sizeof folder))
        std::snprintf(folder, sizeof folder, ".");
    struct stat info;
    bool archiveThere = stat("data.dat", &info) == 0;
    bool looseThere = stat("data", &info) == 0 && S_ISDIR(info.st_mode);
    const char* archive = archiveRead    ? "data.dat read"
                          : archiveThere ? "data.dat is not a readable zip archive (cut or damaged)"
                                         : "no data.dat";
    const char* loose = looseThere ? "a data/ folder" : "no data/ folder";
    if (const char* damaged = VirtualFileSystem::FirstDamaged())
        std::fprintf(stderr, "%s: looked for its data in the working folder %s: %s, %s; "
                     "%s is damaged, `make build` makes it anew in build/\n",
                     program, folder, archive, loose, damaged);
    else if (archiveRead || looseThere)
        // The data is there: what failed is on the lines before.
        std::fprintf(stderr, "%s: looked for its data in the working folder %s: %s, %s; "
                     "the start failed on the error above\n",
                     program, folder, archive, loose);
    else
        std::fprintf(stderr, "%s: looked for its data in the working folder %s: %s, %s; "
                     "`make build` makes data.dat and data/ in build/, %s\n",
                     program, folder, archive, loose, useBuild);
}

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR commandLine, int)
{
    SetAppInstance(instance);
    // Before the window: the video driver leaves signals that are caught alone.
    CatchStopSignals();
    if (SetDefaultSettings() != 0)
        return -1;
    WNDCLASSA windowClass = {};
    windowClass.style = CS_HREDRAW | CS_VREDRAW;
    windowClass.lpfnWndProc = WndProc;
    windowClass.hInstance = instance;
    windowClass.hIcon = LoadIconA(nullptr, IDI_APPLICATION);
    windowClass.hCursor = LoadCursorA(nullptr, IDC_ARROW);
    windowClass.hbrBackground = static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH));
    windowClass.lpszMenuName = "";
    windowClass.lpszClassName = "Window";
    RegisterClassA(&windowClass);
    HWND window = CreateWindowA("Window", "", WS_CAPTION | WS_SYSMENU, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT,
                                CW_USEDEFAULT, nullptr, nullptr, instance, nullptr);
    if (!window) {
        // The reason (no display, one that cannot be reached) is on the line before.
        MessageBoxA(nullptr, "Cannot open the main window", "Error", MB_OK);
        return 1;
    }
    ShowCursor(FALSE);
    ShowWindow(window, SW_SHOW);

    const char* line = commandLine ? commandLine : "";
    size_t length = std::strlen(line);
    char* copy = static_cast<char*>(std::malloc(length + 1));
    if (!copy)
        return -1;
    std::memcpy(copy, line, length + 1);
    SetAppCommandLine(copy);

    int status = 0;
    if (SmAppInit() != 0) {
        MessageBoxA(GetMainWindow(), "SmAppInit() Failed", "Error", MB_OK);
        ReportDataSource("skelvane", s_archive != -1, "run it there");
        // A failed start is not a normal run: the caller sees it in the exit status.
        status = 1;
    } else {
        SetAppRunning(true);
        while (IsAppRunning() && !s_stopSignal.load() && SmAppIdle() != 0) {
        }
    }
    int stop = s_stopSignal.load();
    if (stop && status == 0) {
        std::fprintf(stderr, "skelvane: the show was stopped (%s) at %.1f s.\n", stop == SIGINT ? "SIGINT" : "SIGTERM",
                     static_cast<double>(CounterSeconds() - s_clockStart));
        s_stopSaid = 1;
    } else if (stop) {
        SayStopped(stop);
    }
    SmAppExit();
    SetAppCommandLine(nullptr);
    std::free(copy);
    if (stop)
        EndStopped(stop);
    if (status == 0)
        std::fprintf(stderr, "skelvane: the show ended.\n");
    return status;
}

int SmAppInit()
{
    VirtualFileSystem::Init("");
    s_archive = VirtualFileSystem::Mount(VirtualFileSystem::kZipArchive, "data.dat");
    if (Display::Create() != 0) {
        ErrorBox("Error initializing d3d ");
        return -1;
    }
    SetWindowCaption("Tarnwick / bramblet");
    AppSettings& settings = GetAppSettings();
    const char* commandLine = GetAppCommandLine();
    if (commandLine && commandLine[0])
        settings.fullScreen = 0;
    if (DemoControl::Init(GetMainWindow(), settings.width, settings.height, settings.colour16 ? 16 : 32, false,
                          settings.fullScreen != 0, settings.antialias != 0, settings.waitForRetrace != 0, true, false,
                          true) != 0) {
        ErrorBox("Failed to initialize demo control");
        return -1;
    }
    if (DemoControl::Load("script.txt") != 0) {
        ErrorBox("Failed to load script");
        return -1;
    }
    if (DemoControl::PreloadEffects(false) != 0) {
        ErrorBox("Failed to preload fx");
        return -1;
    }
    // The whole show drawn once out of sight: no section starts with a hitch.
    DemoControl::Rehearse();
    s_clockStart = static_cast<float>(CounterSeconds());
    DemoControl::RunToTime(0.0f, nullptr);
    return 0;
}

int SmAppIdle()
{
    MSG msg;
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&msg);
        DispatchMessageA(&msg);
    }
    if (IsAppActive()) {
        float t = static_cast<float>(CounterSeconds() - s_clockStart);
        return DemoControl::RunFrame(t, nullptr);
    }
    Sleep(20);
    return 1;
}

int SmAppExit()
{
    if (s_archive != -1)
        VirtualFileSystem::Unmount(s_archive);
    s_archive = -1;
    DemoControl::Shutdown();
    VirtualFileSystem::UnmountAll();
    Display::Release();
    return 0;
}
