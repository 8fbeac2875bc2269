/*
 * Turns the main window's messages into calls on registered listeners and keeps the shell's state
 * in file-level variables. WndProc records the window, the activation and the end of the run, then
 * hands key, mouse, activation and display changes on. The setters and getters let the rest of the
 * program plug in listeners and read that state without touching the message handling.
 */
#include "skelvane/app_shell.h"

#include "engine/base/error_box.h"

namespace {

AppSettings s_settings;
HINSTANCE s_instance = nullptr;
HWND s_mainWindow = nullptr;
unsigned char s_active = 0;
unsigned char s_running = 0;
char* s_commandLine = nullptr;
KeyboardListener* s_keyboard = nullptr;
AppEventListener* s_appEvents = nullptr;
// Nothing sets it: mouse input changes nothing.
MouseListener* s_mouse = nullptr;

} // namespace

int SetDefaultSettings()
{
    s_settings.fullScreen = 1;
    s_settings.colour16 = 0;
    s_settings.antialias = 0;
    s_settings.waitForRetrace = 0;
    s_settings.width = 640;
    s_settings.height = 480;
    return 0;
}

AppSettings& GetAppSettings()
{
    return s_settings;
}

LRESULT WndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_CREATE:
        // Stored here because the message arrives while the window is still being created, before
        // its creator has the handle.
        s_mainWindow = window;
        SetErrorBoxWindow(window);
        break;
    case WM_DESTROY:
        PostQuitMessage(0);
        // Cleared besides the posted quit message, so code that polls IsAppRunning also sees the
        // end.
        s_running = 0;
        break;
    case WM_ACTIVATEAPP:
        s_active = LOWORD(wParam) != 0;
        // The flag is updated first, so a listener that calls IsAppActive from OnActivate reads
        // the new state.
        if (s_appEvents)
            s_appEvents->OnActivate(s_active != 0);
        break;
    case WM_DISPLAYCHANGE:
        if (s_appEvents)
            s_appEvents->OnDisplayChange();
        break;
    case WM_KEYDOWN:
    case WM_SYSKEYDOWN:
        // Without a listener the key is dropped here, but it still reaches DefWindowProcA below.
        if (s_keyboard)
            s_keyboard->KeyDown(static_cast<unsigned>(wParam), message == WM_SYSKEYDOWN);
        break;
    case WM_KEYUP:
    case WM_SYSKEYUP:
        if (s_keyboard)
            s_keyboard->KeyUp(static_cast<unsigned>(wParam), message == WM_SYSKEYUP);
        break;
    case WM_SYSCOMMAND:
        // Returning 0 keeps the request from DefWindowProcA, which would start the screen saver or
        // switch the monitor off.
        if (wParam == SC_SCREENSAVE || wParam == SC_MONITORPOWER)
            return 0;
        break;
    case WM_MOUSEMOVE:
        if (s_mouse)
            s_mouse->Move(GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam));
        break;
    case WM_LBUTTONDOWN:
    case WM_MBUTTONDOWN:
    case WM_RBUTTONDOWN:
        if (s_mouse)
            s_mouse->ButtonDown(message == WM_LBUTTONDOWN ? 0 : message == WM_MBUTTONDOWN ? 1 : 2);
        break;
    case WM_LBUTTONUP:
    case WM_MBUTTONUP:
    case WM_RBUTTONUP:
        if (s_mouse)
            s_mouse->ButtonUp(message == WM_LBUTTONUP ? 0 : message == WM_MBUTTONUP ? 1 : 2);
        break;
    default:
        break;
    }
    return DefWindowProcA(window, message, wParam, lParam);
}

bool IsAppActive()
{
    return s_active != 0;
}

HWND GetMainWindow()
{
    return s_mainWindow;
}

const char* GetAppCommandLine()
{
    return s_commandLine;
}

void SetWindowCaption(const char* text)
{
    if (s_mainWindow)
        SetWindowTextA(s_mainWindow, text);
}

void SetKeyboardListener(KeyboardListener* listener)
{
    // Only the pointer is kept: the listener must outlive its registration, and null unregisters
    // it.
    s_keyboard = listener;
}

void SetAppEventListener(AppEventListener* listener)
{
    s_appEvents = listener;
}

void SetAppInstance(HINSTANCE instance)
{
    s_instance = instance;
}

void SetAppCommandLine(char* copy)
{
    // The text is not duplicated, so the buffer must stay valid as long as GetAppCommandLine is
    // used.
    s_commandLine = copy;
}

void SetAppRunning(bool running)
{
    s_running = running;
}

bool IsAppRunning()
{
    return s_running != 0;
}
