// Renders frames of a skelvane show at chosen times into PNG files, through
// the program's own start-up and frame code on a synthetic clock:
//   skelvane-render --data DIR [--script FILE] --times T1,T2,... --out DIR [--step S] [--overlay] [--wireframe] [--stencil] [--rehearse]
// DIR is the show's folder (holding data/ or data.dat); FILE is the script's
// name as the program gives it ("script.txt" is read as data/script.txt);
// --stencil asks the device for a stencil buffer (scene shadows need one);
// --rehearse plays the show once out of sight before the first frame, as the
// program does.
// Every command takes effect at its own clock time, also between frames (a
// time earlier than the one before is reached as the program jumps, from the
// start); --step S also runs (and does not write) a frame every S seconds
// between the times, as a show that plays at that frame rate would.
// The music plays on the same clock, without a device: each frame hears (and
// its beat tests and spectra see) what the show plays at the frame's time.
#include <png.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "effects/effect_instances.h"
#include "engine/display/display.h"
#include "engine/files/virtual_file_system.h"
#include "engine/image/image.h"
#include "platform/bass/offline_output.h"
#include "platform/win32/windows.h"
#include "skelvane/app_shell.h"
#include "skelvane/demo_control.h"
#include "skelvane/demo_script.h"
#include "skelvane/win_main.h"

namespace {

struct Options {
    std::string data = ".";
    std::string script = "script.txt";
    std::string out = ".";
    std::vector<float> times;
    float step = 0.0f;
    bool overlay = false;
    bool wireframe = false;
    bool stencil = false;
    bool rehearse = false;
};

Options options;

const char kUsage[] = "usage: skelvane-render --data DIR [--script FILE] --times T1,T2,... --out DIR [--step S] "
                      "[--overlay] [--wireframe] [--stencil] [--rehearse]\n";

// Show times run from 0 to a day, whose milliseconds the synthetic clock
// holds; the clock steps in milliseconds, and a run draws a bounded number
// of frames between its times.
constexpr double kLongestTime = 86400.0;
constexpr double kShortestStep = 0.001;
constexpr double kMostFrames = 1000000.0;

// What was wrong with an argument, printed before the usage line.
std::string s_problem;

bool Problem(const std::string& text)
{
    s_problem = text;
    return false;
}

std::string Text(double v)
{
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%g", v);
    return buffer;
}

std::string Count(double n)
{
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%.0f", n);
    return buffer;
}

// A finite decimal number from low to high; false with the problem named
// after the option.
bool ParseNumber(const char* option, const std::string& text, double low, bool lowIncluded, double high, double& out)
{
    char* end = nullptr;
    double v = std::strtod(text.c_str(), &end);
    if (text.empty() || std::isspace(static_cast<unsigned char>(text[0])) || *end != '\0' || !std::isfinite(v))
        return Problem(std::string(option) + ": " + (text.empty() ? "an empty value" : text) + " is not a number");
    if (lowIncluded ? !(v >= low) : !(v > low))
        return Problem(std::string(option) + ": " + text + (lowIncluded ? " is below " : " is not above ") + Text(low));
    if (!(v <= high))
        return Problem(std::string(option) + ": " + text + " is above " + Text(high));
    out = v;
    return true;
}

// The step as given is kept for counting the frames it draws.
double s_step = 0.0;

bool ParseStep(const char* text, float& out)
{
    if (!ParseNumber("--step", text, 0.0, false, kLongestTime, s_step))
        return false;
    if (s_step < kShortestStep)
        return Problem(std::string("--step: ") + text + " is below " + Text(kShortestStep));
    out = static_cast<float>(s_step);
    return true;
}

bool ParseTimes(const char* text, std::vector<float>& out)
{
    std::string list = text;
    size_t start = 0;
    while (start <= list.size()) {
        size_t comma = list.find(',', start);
        std::string item = list.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        double t = 0.0;
        if (!ParseNumber("--times", item, 0.0, true, kLongestTime, t))
            return false;
        out.push_back(static_cast<float>(t));
        if (comma == std::string::npos)
            break;
        start = comma + 1;
    }
    return true;
}

// The frames a run draws with --step, the ones at the times included, at
// most kMostFrames.
bool CheckFrameCount()
{
    if (s_step <= 0.0)
        return true;
    double frames = 0.0, last = 0.0;
    for (float t : options.times) {
        if (t > last)
            frames += std::ceil((t - last) / s_step);
        last = t;
    }
    if (frames > kMostFrames)
        return Problem("--step: " + Text(s_step) + " draws " + Count(frames) + " frames, more than " +
            Count(kMostFrames));
    return true;
}

bool WritePng(const std::string& path, const Image& frame)
{
    const ImageDesc& d = frame.GetDesc();
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f)
        return false;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    bool ok = false;
    std::vector<uint32_t> argb(d.width);
    std::vector<uint8_t> row(static_cast<size_t>(d.width) * 3);
    if (png && info && setjmp(png_jmpbuf(png)) == 0) {
        png_init_io(png, f);
        png_set_IHDR(png, info, d.width, d.height, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
            PNG_FILTER_TYPE_DEFAULT);
        png_write_info(png, info);
        for (uint32_t y = 0; y < d.height; y++) {
            d.format.UnpackRow(argb.data(), frame.PixelAddress(0, y), static_cast<int>(d.width));
            for (uint32_t x = 0; x < d.width; x++) {
                row[3 * x] = static_cast<uint8_t>(argb[x] >> 16);
                row[3 * x + 1] = static_cast<uint8_t>(argb[x] >> 8);
                row[3 * x + 2] = static_cast<uint8_t>(argb[x]);
            }
            png_write_row(png, row.data());
        }
        png_write_end(png, nullptr);
        ok = true;
    }
    png_destroy_write_struct(&png, &info);
    return std::fclose(f) == 0 && ok;
}

void PressKey(HWND window, WPARAM key)
{
    SendMessageA(window, WM_KEYDOWN, key, 0);
    SendMessageA(window, WM_KEYUP, key, 0);
}

void PumpMessages()
{
    MSG msg;
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&msg);
        DispatchMessageA(&msg);
    }
}

// TERM and INT end the run at once, except while a picture is written: that
// one is finished first, so that no file is left half written.
volatile sig_atomic_t s_writing = 0;
volatile sig_atomic_t s_pendingSignal = 0;

void EndBySignal(int number)
{
    std::signal(number, SIG_DFL);
    std::raise(number);
}

void OnEndSignal(int number)
{
    if (s_writing)
        s_pendingSignal = number;
    else
        EndBySignal(number);
}

void EndOnSignals()
{
    struct sigaction action = {};
    action.sa_handler = OnEndSignal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
}

bool WritePicture(const std::string& path, const Image& frame)
{
    s_writing = 1;
    bool ok = WritePng(path, frame);
    s_writing = 0;
    if (s_pendingSignal)
        EndBySignal(s_pendingSignal);
    return ok;
}

// The frames-per-second figure is measured on the synthetic clock too.
DWORD s_syntheticMilliseconds = 0;
DWORD SyntheticClock()
{
    return s_syntheticMilliseconds;
}

// Moves the clocks to t: the music plays up to it before the frame is drawn.
void SetSyntheticTime(float t)
{
    s_syntheticMilliseconds = static_cast<DWORD>(t * 1000.0f);
    BassRunOfflineOutputTo(t);
}

// Both clocks, and the script's, at a time the script lets go at.
void SetClocks(float t)
{
    SetSyntheticTime(t);
    ScriptSetTime(t);
}

// Runs the script through each clock time it holds for up to t, so that the
// commands after it (and the music they start) begin at that time, not at the
// next frame's.
void RunCommandsTo(float t)
{
    ScriptRunTo(t, SetClocks);
}

int WINAPI RenderMain(HINSTANCE instance, HINSTANCE, LPSTR, int)
{
    SetAppInstance(instance);
    SetDefaultSettings();
    WNDCLASSA windowClass = {};
    windowClass.lpfnWndProc = WndProc;
    windowClass.hInstance = instance;
    windowClass.lpszClassName = "Window";
    RegisterClassA(&windowClass);
    HWND window = CreateWindowA("Window", "skelvane-render", WS_CAPTION | WS_SYSMENU, CW_USEDEFAULT, CW_USEDEFAULT, 640, 480,
        nullptr, nullptr, instance, nullptr);
    if (!window) {
        std::fprintf(stderr, "skelvane-render: no window\n");
        return 1;
    }
    ShowWindow(window, SW_SHOW);
    if (chdir(options.data.c_str()) != 0) {
        std::fprintf(stderr, "skelvane-render: cannot enter %s\n", options.data.c_str());
        return 1;
    }
    VirtualFileSystem::Init("");
    int archive = VirtualFileSystem::Mount(VirtualFileSystem::kZipArchive, "data.dat");
    int status = 1;
    if (Display::Create() != 0) {
        std::fprintf(stderr, "skelvane-render: no Direct3D\n");
    } else if (DemoControl::Init(window, 640, 480, 32, options.stencil, false, false, false, true, true, true) != 0
               || DemoControl::Load(options.script.c_str()) != 0 || DemoControl::PreloadEffects(false) != 0
               || (options.rehearse && DemoControl::Rehearse() != 0)) {
        std::fprintf(stderr, "skelvane-render: the show did not start\n");
        ReportDataSource("skelvane-render", archive != -1, "give that folder as --data");
    } else {
        status = 0;
        PumpMessages();
        DemoControl::SetRateClock(SyntheticClock);
        DemoControl::RunToTime(0.0f, nullptr);
        if (options.overlay)
            PressKey(window, VK_F1);
        if (options.wireframe)
            PressKey(window, VK_F2);
        float last = 0.0f;
        for (size_t i = 0; i < options.times.size() && status == 0; i++) {
            // The frames between, drawn and dropped.
            for (int k = 1; options.step > 0.0f && last + k * options.step < options.times[i]; k++) {
                float between = last + k * options.step;
                PumpMessages();
                RunCommandsTo(between);
                SetSyntheticTime(between);
                DemoControl::RunFrame(between, nullptr);
            }
            last = options.times[i];
            PumpMessages();
            Image frame;
            if (i > 0 && options.times[i] < options.times[i - 1]) {
                // Back in time: the program's own jump.
                SetSyntheticTime(options.times[i]);
                DemoControl::RunToTime(options.times[i], &frame);
            } else {
                RunCommandsTo(options.times[i]);
                SetSyntheticTime(options.times[i]);
                DemoControl::RunFrame(options.times[i], &frame);
            }
            char name[64];
            std::snprintf(name, sizeof name, "frame_%03zu_%.3f.png", i, static_cast<double>(options.times[i]));
            std::string path = options.out + "/" + name;
            if (!frame.Pixels()) {
                std::fprintf(stderr, "skelvane-render: no picture for time %g\n", static_cast<double>(options.times[i]));
                status = 1;
            } else if (!WritePicture(path, frame)) {
                std::fprintf(stderr, "skelvane-render: cannot write %s\n", path.c_str());
                status = 1;
            } else {
                std::printf("%s\n", path.c_str());
            }
        }
    }
    if (archive != -1)
        VirtualFileSystem::Unmount(archive);
    DemoControl::Shutdown();
    VirtualFileSystem::UnmountAll();
    Display::Release();
    return status;
}

int Usage()
{
    if (!s_problem.empty())
        std::fprintf(stderr, "skelvane-render: %s\n", s_problem.c_str());
    std::fputs(kUsage, stderr);
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    ShowEffectCount();
    for (int i = 1; i < argc; i++) {
        std::string a = argv[i];
        bool takesValue = a == "--data" || a == "--script" || a == "--out" || a == "--step" || a == "--times";
        if (takesValue && i + 1 >= argc) {
            Problem(a + ": no value given");
            return Usage();
        }
        if (a == "--data")
            options.data = argv[++i];
        else if (a == "--script")
            options.script = argv[++i];
        else if (a == "--out")
            options.out = argv[++i];
        else if (a == "--help") {
            std::fputs(kUsage, stdout);
            return 0;
        } else if (a == "--step") {
            if (!ParseStep(argv[++i], options.step))
                return Usage();
        } else if (a == "--times") {
            if (!ParseTimes(argv[++i], options.times))
                return Usage();
        } else if (a == "--overlay")
            options.overlay = true;
        else if (a == "--wireframe")
            options.wireframe = true;
        else if (a == "--rehearse")
            options.rehearse = true;
        else if (a == "--stencil")
            options.stencil = true;
        else {
            Problem(a + ": not an argument of this tool");
            return Usage();
        }
    }
    if (options.times.empty()) {
        Problem("--times: no times given");
        return Usage();
    }
    if (!CheckFrameCount())
        return Usage();
    // The output folder is named from where the tool was started.
    char cwd[4096];
    if (options.out[0] != '/' && getcwd(cwd, sizeof cwd))
        options.out = std::string(cwd) + "/" + options.out;
    struct stat out;
    if (stat(options.out.c_str(), &out) != 0 || !S_ISDIR(out.st_mode) || access(options.out.c_str(), W_OK) != 0) {
        std::fprintf(stderr, "skelvane-render: cannot write into %s (no such folder, or not writable)\n",
                     options.out.c_str());
        return 1;
    }
    // Installed before the display starts, which then leaves them in place.
    EndOnSignals();
    // Pictures are made offscreen unless a display is asked for.
    setenv("SDL_VIDEODRIVER", "offscreen", 0);
    BassUseOfflineOutput(true);
    char* none[] = {argv[0], nullptr};
    return Win32Start(1, none, RenderMain);
}
