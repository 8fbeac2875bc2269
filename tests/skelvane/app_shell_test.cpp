/*
 * Drives the window procedure directly with a null window and checks what reaches the listeners,
 * the running and active flags, and the default settings. Recorder serves as both listeners and
 * writes each call as a line of text, so a test can compare the whole log. The listeners and flags
 * outlive a single test, so each test sets what it depends on and takes its listeners away again.
 */
#include "skelvane/app_shell.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/win32/windows.h"

namespace {

// Key entries read as event, key code, system flag: Escape pressed as a system key is logged as
// "down 27 1".
struct Recorder : KeyboardListener, AppEventListener
{
    void KeyDown(unsigned key, int system) override { Note("down", key, system); }
    void KeyUp(unsigned key, int system) override { Note("up", key, system); }
    void OnActivate(bool active) override { log.push_back(std::string("activate ") + (active ? "1" : "0")); }
    void OnDisplayChange() override { log.push_back("display"); }
    void Note(const char* what, unsigned key, int system)
    {
        log.push_back(std::string(what) + " " + std::to_string(key) + " " + std::to_string(system));
    }
    std::vector<std::string> log;
};

TEST(WndProc, RoutesMessagesToTheListeners)
{
    struct Case
    {
        // For WM_ACTIVATEAPP only the low 16 bits count, so 0x10000 means inactive.
        UINT message;
        WPARAM wParam;
        LPARAM lParam;
        const char* heard; // nullptr: nothing
    } cases[] = {
        {WM_KEYDOWN, 'A', 0, "down 65 0"},
        {WM_KEYUP, VK_F1, 0, "up 112 0"},
        {WM_SYSKEYDOWN, VK_ESCAPE, 0, "down 27 1"},
        {WM_SYSKEYUP, VK_F2, 0, "up 113 1"},
        {WM_ACTIVATEAPP, 0x10000, 0, "activate 0"},
        {WM_ACTIVATEAPP, 1, 0, "activate 1"},
        {WM_DISPLAYCHANGE, 32, 0, "display"},
        {WM_MOUSEMOVE, 0, 0x00200010, nullptr},
        {WM_LBUTTONDOWN, 0, 0, nullptr},
        {WM_RBUTTONUP, 0, 0, nullptr},
        {WM_PAINT, 0, 0, nullptr},
    };
    Recorder recorder;
    SetKeyboardListener(&recorder);
    SetAppEventListener(&recorder);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        recorder.log.clear();
        WndProc(nullptr, c.message, c.wParam, c.lParam);
        // Comparing the whole log also catches extra calls; a null heard expects an empty one.
        EXPECT_EQ(recorder.log, c.heard ? std::vector<std::string>{c.heard} : std::vector<std::string>{});
        if (c.message == WM_ACTIVATEAPP) {
            EXPECT_EQ(IsAppActive(), (c.wParam & 0xffff) != 0);
        }
    }
    // The recorder is a local, so it must be unregistered before it goes out of scope. The
    // messages after this also show that WndProc copes with having no listeners.
    SetKeyboardListener(nullptr);
    SetAppEventListener(nullptr);
    recorder.log.clear();
    WndProc(nullptr, WM_KEYDOWN, 'A', 0);
    WndProc(nullptr, WM_ACTIVATEAPP, 1, 0);
    EXPECT_TRUE(recorder.log.empty());
}

TEST(WndProc, RefusesTheScreenSaverAndMonitorPowerOff)
{
    EXPECT_EQ(WndProc(nullptr, WM_SYSCOMMAND, SC_SCREENSAVE, 0), 0);
    EXPECT_EQ(WndProc(nullptr, WM_SYSCOMMAND, SC_MONITORPOWER, 0), 0);
    // What the shell does not answer goes on to the default processing.
    EXPECT_EQ(WndProc(nullptr, WM_SYSCOMMAND, SC_SCREENSAVE + 1, 0),
              DefWindowProcA(nullptr, WM_SYSCOMMAND, SC_SCREENSAVE + 1, 0));
}

TEST(WndProc, DestroyEndsTheLoop)
{
    // Set first, so that the false below can only come from WM_DESTROY.
    SetAppRunning(true);
    WndProc(nullptr, WM_DESTROY, 0, 0);
    EXPECT_FALSE(IsAppRunning());
    MSG msg;
    // Empties the thread's message queue, so that a quit message left there cannot end a later
    // test's loop. PeekMessageA returns nonzero for WM_QUIT as well, so the loop removes it too.
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
    }
}

TEST(AppShell, DefaultSettings)
{
    EXPECT_EQ(SetDefaultSettings(), 0);
    const AppSettings& s = GetAppSettings();
    EXPECT_EQ(s.fullScreen, 1);
    EXPECT_EQ(s.colour16, 0);
    EXPECT_EQ(s.antialias, 0);
    EXPECT_EQ(s.waitForRetrace, 0);
    EXPECT_EQ(s.width, 640);
    EXPECT_EQ(s.height, 480);
}

} // namespace
