// The main window and its messages over SDL2.
#include <SDL2/SDL.h>
#include <malloc.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "platform/win32/windows.h"

namespace {

// The handle's record with what only this layer needs.
struct Win32Window : HWND__
{
    WNDPROC proc;
    LONG style;
    bool destroyed;
    bool shown;
};

std::vector<std::unique_ptr<Win32Window>>& Windows();

// The record of one of this layer's windows, or nullptr for any other handle
// (the Direct3D layer makes bare handles for tools and tests).
Win32Window* W(HWND window)
{
    for (auto& w : Windows())
        if (w.get() == window)
            return w.get();
    return nullptr;
}

struct WindowClass
{
    std::string name;
    WNDPROC proc;
};

std::vector<WindowClass> s_classes;
// Records stay until the program ends: a GL context may still use a destroyed window.
std::vector<std::unique_ptr<Win32Window>> s_windows;

std::vector<std::unique_ptr<Win32Window>>& Windows()
{
    return s_windows;
}
std::deque<MSG> s_queue;
bool s_videoStarted = false;
int s_cursorCount = 0;
bool s_activeSent = false;

// Where no driver is asked for (SDL_VIDEODRIVER), only the displays the
// environment names are tried: SDL would otherwise end on its offscreen driver
// and play the show unseen. A failure says on standard error what is missing.
bool StartVideo()
{
    if (s_videoStarted)
        return true;
    const char* asked = std::getenv("SDL_VIDEODRIVER");
    if (asked && *asked) {
        if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
            std::fprintf(stderr, "display: cannot start the video driver %s: %s\n", asked, SDL_GetError());
            return false;
        }
        s_videoStarted = true;
        return true;
    }
    const char* x11 = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    std::string drivers, names;
    if (x11 && *x11) {
        drivers = "x11";
        names = std::string("the X display ") + x11;
    }
    if (wayland && *wayland) {
        drivers += drivers.empty() ? "wayland" : ",wayland";
        names += (names.empty() ? "the Wayland display " : " or the Wayland display ") + std::string(wayland);
    }
    if (drivers.empty()) {
        std::fprintf(stderr, "display: no display to show on: neither DISPLAY (X) nor WAYLAND_DISPLAY (Wayland) "
                             "is set (SDL_VIDEODRIVER=offscreen plays unseen)\n");
        return false;
    }
    SDL_SetHint(SDL_HINT_VIDEODRIVER, drivers.c_str());
    bool started = SDL_InitSubSystem(SDL_INIT_VIDEO) == 0;
    SDL_ResetHint(SDL_HINT_VIDEODRIVER);
    if (!started) {
        std::fprintf(stderr, "display: cannot reach %s: %s\n", names.c_str(), SDL_GetError());
        return false;
    }
    s_videoStarted = true;
    return true;
}

void Post(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    MSG msg = {};
    msg.hwnd = window;
    msg.message = message;
    msg.wParam = wParam;
    msg.lParam = lParam;
    msg.time = timeGetTime();
    s_queue.push_back(msg);
}

HWND FindWindowFor(Uint32 windowId)
{
    for (auto& w : s_windows)
        if (!w->destroyed && SDL_GetWindowID(w->sdl_window) == windowId)
            return w.get();
    return nullptr;
}

HWND AnyWindow()
{
    for (auto& w : s_windows)
        if (!w->destroyed)
            return w.get();
    return nullptr;
}

unsigned VirtualKey(SDL_Keycode key)
{
    if (key >= SDLK_a && key <= SDLK_z)
        return 'A' + static_cast<unsigned>(key - SDLK_a);
    if (key >= SDLK_0 && key <= SDLK_9)
        return '0' + static_cast<unsigned>(key - SDLK_0);
    if (key >= SDLK_F1 && key <= SDLK_F12)
        return VK_F1 + static_cast<unsigned>(key - SDLK_F1);
    if (key >= SDLK_KP_1 && key <= SDLK_KP_9)
        return 0x61 + static_cast<unsigned>(key - SDLK_KP_1);
    switch (key) {
    case SDLK_KP_0: return 0x60;
    case SDLK_ESCAPE: return VK_ESCAPE;
    case SDLK_SPACE: return VK_SPACE;
    case SDLK_RETURN: case SDLK_KP_ENTER: return VK_RETURN;
    case SDLK_BACKSPACE: return VK_BACK;
    case SDLK_TAB: return VK_TAB;
    case SDLK_LSHIFT: case SDLK_RSHIFT: return VK_SHIFT;
    case SDLK_LCTRL: case SDLK_RCTRL: return VK_CONTROL;
    case SDLK_LALT: case SDLK_RALT: return VK_MENU;
    case SDLK_PAUSE: return VK_PAUSE;
    case SDLK_PAGEUP: return VK_PRIOR;
    case SDLK_PAGEDOWN: return VK_NEXT;
    case SDLK_END: return VK_END;
    case SDLK_HOME: return VK_HOME;
    case SDLK_LEFT: return VK_LEFT;
    case SDLK_UP: return VK_UP;
    case SDLK_RIGHT: return VK_RIGHT;
    case SDLK_DOWN: return VK_DOWN;
    case SDLK_INSERT: return VK_INSERT;
    case SDLK_DELETE: return VK_DELETE;
    default: return 0;
    }
}

void SetActive(HWND window, bool active)
{
    if (!window || s_activeSent == active)
        return;
    s_activeSent = active;
    Post(window, WM_ACTIVATEAPP, active ? 1 : 0, 0);
}

void TranslateEvent(const SDL_Event& e)
{
    switch (e.type) {
    case SDL_QUIT:
        if (HWND w = AnyWindow())
            Post(w, WM_CLOSE, 0, 0);
        break;
    case SDL_WINDOWEVENT: {
        HWND w = FindWindowFor(e.window.windowID);
        if (!w)
            break;
        switch (e.window.event) {
        case SDL_WINDOWEVENT_FOCUS_GAINED: SetActive(w, true); break;
        case SDL_WINDOWEVENT_FOCUS_LOST: SetActive(w, false); break;
        case SDL_WINDOWEVENT_EXPOSED: Post(w, WM_PAINT, 0, 0); break;
        case SDL_WINDOWEVENT_CLOSE: Post(w, WM_CLOSE, 0, 0); break;
        default: break;
        }
        break;
    }
    case SDL_DISPLAYEVENT:
        if (HWND w = AnyWindow())
            Post(w, WM_DISPLAYCHANGE, 32, 0);
        break;
    case SDL_KEYDOWN:
    case SDL_KEYUP: {
        HWND w = FindWindowFor(e.key.windowID);
        if (!w)
            w = AnyWindow();
        unsigned vk = VirtualKey(e.key.keysym.sym);
        if (!w || vk == 0)
            break;
        bool down = e.type == SDL_KEYDOWN;
        // As on Windows: with Alt held, and for F10 and Alt themselves, the system variant.
        bool system = (e.key.keysym.mod & KMOD_ALT) != 0 || vk == VK_F10 || vk == VK_MENU;
        UINT message = down ? (system ? WM_SYSKEYDOWN : WM_KEYDOWN) : (system ? WM_SYSKEYUP : WM_KEYUP);
        LPARAM flags = 1 | (static_cast<LPARAM>(e.key.keysym.scancode & 0xff) << 16);
        if (!down)
            flags |= static_cast<LPARAM>(3) << 30;
        else if (e.key.repeat)
            flags |= static_cast<LPARAM>(1) << 30;
        Post(w, message, vk, flags);
        break;
    }
    case SDL_MOUSEMOTION:
        if (HWND w = FindWindowFor(e.motion.windowID))
            Post(w, WM_MOUSEMOVE, 0, MAKELPARAM(e.motion.x, e.motion.y));
        break;
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP: {
        HWND w = FindWindowFor(e.button.windowID);
        if (!w)
            break;
        bool down = e.type == SDL_MOUSEBUTTONDOWN;
        UINT message;
        if (e.button.button == SDL_BUTTON_LEFT)
            message = down ? WM_LBUTTONDOWN : WM_LBUTTONUP;
        else if (e.button.button == SDL_BUTTON_MIDDLE)
            message = down ? WM_MBUTTONDOWN : WM_MBUTTONUP;
        else if (e.button.button == SDL_BUTTON_RIGHT)
            message = down ? WM_RBUTTONDOWN : WM_RBUTTONUP;
        else
            break;
        Post(w, message, 0, MAKELPARAM(e.button.x, e.button.y));
        break;
    }
    default:
        break;
    }
}

void PumpSdl()
{
    if (!s_videoStarted)
        return;
    SDL_Event e;
    while (SDL_PollEvent(&e))
        TranslateEvent(e);
}

void Borders(HWND window, int* left, int* top, int* right, int* bottom)
{
    *left = *top = *right = *bottom = 0;
    if (SDL_GetWindowBordersSize(window->sdl_window, top, left, bottom, right) != 0)
        *left = *top = *right = *bottom = 0;
}

// Windows asks the active window before it starts the screen saver or turns
// the monitor off; here it is asked once, when the window is first shown.
void AskScreenSaver(HWND window)
{
    LRESULT saver = W(window)->proc(window, WM_SYSCOMMAND, SC_SCREENSAVE, 0);
    LRESULT power = W(window)->proc(window, WM_SYSCOMMAND, SC_MONITORPOWER, 2);
    if (saver == 0 || power == 0)
        SDL_DisableScreenSaver();
    else
        SDL_EnableScreenSaver();
}

} // namespace

unsigned short RegisterClassA(const WNDCLASSA* windowClass)
{
    if (!windowClass || !windowClass->lpszClassName || !windowClass->lpfnWndProc)
        return 0;
    s_classes.push_back({windowClass->lpszClassName, windowClass->lpfnWndProc});
    return static_cast<unsigned short>(s_classes.size());
}

HWND CreateWindowA(LPCSTR className, LPCSTR caption, DWORD style, int x, int y, int width, int height,
                   HWND, HMENU, HINSTANCE, void*)
{
    WNDPROC proc = nullptr;
    for (const WindowClass& c : s_classes)
        if (className && c.name == className)
            proc = c.proc;
    if (!proc || !StartVideo())
        return nullptr;
    if (width == CW_USEDEFAULT || width <= 0)
        width = 640;
    if (height == CW_USEDEFAULT || height <= 0)
        height = 480;
    int px = x == CW_USEDEFAULT ? static_cast<int>(SDL_WINDOWPOS_UNDEFINED) : x;
    int py = y == CW_USEDEFAULT ? static_cast<int>(SDL_WINDOWPOS_UNDEFINED) : y;
    SDL_Window* sdl = SDL_CreateWindow(caption ? caption : "", px, py, width, height,
                                       SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
    if (!sdl)
        return nullptr;
    SDL_SetWindowBordered(sdl, (style & WS_CAPTION) ? SDL_TRUE : SDL_FALSE);
    Win32Window* window = new Win32Window;
    window->sdl_window = sdl;
    window->proc = proc;
    window->style = static_cast<LONG>(style);
    window->destroyed = false;
    window->shown = false;
    s_windows.emplace_back(window);
    proc(window, WM_CREATE, 0, 0);
    return window;
}

BOOL DestroyWindow(HWND window)
{
    Win32Window* record = W(window);
    if (!record || record->destroyed)
        return FALSE;
    record->proc(window, WM_DESTROY, 0, 0);
    record->destroyed = true;
    // The SDL window stays until the program ends: a GL context may still use it.
    SDL_HideWindow(window->sdl_window);
    return TRUE;
}

BOOL ShowWindow(HWND window, int command)
{
    if (!window)
        return FALSE;
    Win32Window* record = W(window);
    if (!record) {
        if (command == SW_HIDE)
            SDL_HideWindow(window->sdl_window);
        else
            SDL_ShowWindow(window->sdl_window);
        return FALSE;
    }
    if (record->destroyed)
        return FALSE;
    BOOL wasVisible = record->shown;
    if (command == SW_HIDE) {
        SDL_HideWindow(window->sdl_window);
        record->shown = false;
        return wasVisible;
    }
    SDL_ShowWindow(window->sdl_window);
    SDL_RaiseWindow(window->sdl_window);
    if (!record->shown) {
        record->shown = true;
        AskScreenSaver(window);
        // Without a window manager no one hands out the focus; a shown
        // window is the active one until it is told otherwise.
        SetActive(window, true);
    }
    return wasVisible;
}

int ShowCursor(BOOL show)
{
    s_cursorCount += show ? 1 : -1;
    if (s_videoStarted)
        SDL_ShowCursor(s_cursorCount >= 0 ? SDL_ENABLE : SDL_DISABLE);
    return s_cursorCount;
}

BOOL SetWindowTextA(HWND window, LPCSTR text)
{
    if (!window)
        return FALSE;
    SDL_SetWindowTitle(window->sdl_window, text ? text : "");
    return TRUE;
}

int GetWindowTextA(HWND window, LPSTR text, int size)
{
    if (!window || !text || size <= 0)
        return 0;
    const char* title = SDL_GetWindowTitle(window->sdl_window);
    std::strncpy(text, title, static_cast<size_t>(size) - 1);
    text[size - 1] = 0;
    return static_cast<int>(std::strlen(text));
}

LONG GetWindowLongA(HWND window, int index)
{
    if (!window || index != GWL_STYLE)
        return 0;
    if (Win32Window* record = W(window))
        return record->style;
    bool bordered = !(SDL_GetWindowFlags(window->sdl_window) & SDL_WINDOW_BORDERLESS);
    return bordered ? static_cast<LONG>(WS_CAPTION | WS_SYSMENU) : 0;
}

LONG SetWindowLongA(HWND window, int index, LONG value)
{
    if (!window || index != GWL_STYLE)
        return 0;
    LONG old = GetWindowLongA(window, index);
    if (Win32Window* record = W(window))
        record->style = value;
    SDL_SetWindowBordered(window->sdl_window, (value & WS_CAPTION) ? SDL_TRUE : SDL_FALSE);
    return old;
}

BOOL GetWindowRect(HWND window, RECT* rect)
{
    if (!window || !rect)
        return FALSE;
    int x, y, w, h, left, top, right, bottom;
    SDL_GetWindowPosition(window->sdl_window, &x, &y);
    SDL_GetWindowSize(window->sdl_window, &w, &h);
    Borders(window, &left, &top, &right, &bottom);
    rect->left = x - left;
    rect->top = y - top;
    rect->right = x + w + right;
    rect->bottom = y + h + bottom;
    return TRUE;
}

BOOL GetClientRect(HWND window, RECT* rect)
{
    if (!window || !rect)
        return FALSE;
    int w, h;
    SDL_GetWindowSize(window->sdl_window, &w, &h);
    rect->left = 0;
    rect->top = 0;
    rect->right = w;
    rect->bottom = h;
    return TRUE;
}

BOOL SetWindowPos(HWND window, HWND insertAfter, int x, int y, int width, int height, UINT flags)
{
    if (!window)
        return FALSE;
    int left, top, right, bottom;
    Borders(window, &left, &top, &right, &bottom);
    if (!(flags & SWP_NOSIZE)) {
        int w = width - left - right;
        int h = height - top - bottom;
        SDL_SetWindowSize(window->sdl_window, w > 0 ? w : 1, h > 0 ? h : 1);
    }
    if (!(flags & SWP_NOMOVE))
        SDL_SetWindowPosition(window->sdl_window, x + left, y + top);
    if (!(flags & SWP_NOZORDER)) {
        if (insertAfter == HWND_TOPMOST)
            SDL_SetWindowAlwaysOnTop(window->sdl_window, SDL_TRUE);
        else if (insertAfter == HWND_NOTOPMOST)
            SDL_SetWindowAlwaysOnTop(window->sdl_window, SDL_FALSE);
    }
    if (flags & SWP_SHOWWINDOW)
        ShowWindow(window, SW_SHOW);
    return TRUE;
}

BOOL RedrawWindow(HWND window, const RECT*, HRGN, UINT)
{
    return window ? TRUE : FALSE;
}

int GetSystemMetrics(int index)
{
    if (!StartVideo())
        return 0;
    SDL_DisplayMode mode;
    if (SDL_GetDesktopDisplayMode(0, &mode) != 0)
        return 0;
    if (index == SM_CXSCREEN)
        return mode.w;
    if (index == SM_CYSCREEN)
        return mode.h;
    return 0;
}

HWND GetActiveWindow()
{
    return s_activeSent ? AnyWindow() : nullptr;
}

BOOL PeekMessageA(MSG* msg, HWND window, UINT, UINT, UINT remove)
{
    if (s_queue.empty())
        PumpSdl();
    for (auto it = s_queue.begin(); it != s_queue.end(); ++it) {
        if (window && it->hwnd != window)
            continue;
        *msg = *it;
        if (remove & PM_REMOVE)
            s_queue.erase(it);
        return TRUE;
    }
    return FALSE;
}

BOOL TranslateMessage(const MSG*)
{
    return FALSE;
}

LRESULT DispatchMessageA(const MSG* msg)
{
    Win32Window* record = msg ? W(msg->hwnd) : nullptr;
    if (!record || record->destroyed)
        return 0;
    return record->proc(msg->hwnd, msg->message, msg->wParam, msg->lParam);
}

LRESULT SendMessageA(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    Win32Window* record = W(window);
    if (!record || record->destroyed)
        return 0;
    return record->proc(window, message, wParam, lParam);
}

BOOL PostMessageA(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    Post(window, message, wParam, lParam);
    return TRUE;
}

void PostQuitMessage(int exitCode)
{
    Post(nullptr, WM_QUIT, static_cast<WPARAM>(exitCode), 0);
}

LRESULT DefWindowProcA(HWND window, UINT message, WPARAM wParam, LPARAM)
{
    switch (message) {
    case WM_CLOSE:
        DestroyWindow(window);
        return 0;
    case WM_SYSCOMMAND:
        // Not refused: the screen saver and monitor power-off may go ahead.
        return (wParam == SC_SCREENSAVE || wParam == SC_MONITORPOWER) ? 1 : 0;
    default:
        return 0;
    }
}

HICON LoadIconA(HINSTANCE, LPCSTR)
{
    return nullptr;
}

HCURSOR LoadCursorA(HINSTANCE, LPCSTR)
{
    return nullptr;
}

HGDIOBJ GetStockObject(int)
{
    return nullptr;
}

int Win32Start(int argc, char** argv, int (*winMain)(HINSTANCE, HINSTANCE, LPSTR, int))
{
    // Keep freed blocks for reuse, as a Windows process heap does: with glibc's
    // defaults the GL driver's per-draw buffers may be mapped and unmapped
    // again on every draw, page faults included.
    mallopt(M_MMAP_THRESHOLD, 32 << 20);
    mallopt(M_TRIM_THRESHOLD, 128 << 20);
    std::string commandLine;
    for (int i = 1; i < argc; ++i) {
        if (i > 1)
            commandLine += ' ';
        commandLine += argv[i];
    }
    std::vector<char> text(commandLine.begin(), commandLine.end());
    text.push_back(0);
    static Win32Instance* const kInstance = nullptr;
    int result = winMain(kInstance, nullptr, text.data(), SW_SHOW);
    for (auto& w : s_windows)
        SDL_DestroyWindow(w->sdl_window);
    s_windows.clear();
    s_queue.clear();
    s_classes.clear();
    if (s_videoStarted) {
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
        s_videoStarted = false;
    }
    SDL_Quit();
    return result;
}
