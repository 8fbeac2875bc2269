#include "platform/ddraw/win32.h"

#include <SDL.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>
#include <sched.h>
#include <unistd.h>
#include <vector>

#include "platform/ddraw/sdl_window.h"

struct win32_module {
    const char* name;
};

namespace {

struct registered_class {
    std::string name;
    WNDCLASSA window_class;
};

win32_module win32_program = {"program"};
win32_module win32_ddraw = {"ddraw.dll"};
std::vector<registered_class> win32_classes;
std::deque<MSG> win32_queue;
HWND win32_only_window = nullptr;
int win32_cursor_shown = 1;

// Stands for the icon resource; nothing draws it.
int win32_icon;

int win32_virtual_key(SDL_Keycode key)
{
    if (key >= SDLK_a && key <= SDLK_z)
        return 'A' + (key - SDLK_a);
    if (key >= SDLK_0 && key <= SDLK_9)
        return '0' + (key - SDLK_0);
    if (key >= SDLK_F1 && key <= SDLK_F12)
        return VK_F1 + (key - SDLK_F1);
    if (key >= SDLK_KP_1 && key <= SDLK_KP_9)
        return VK_NUMPAD0 + 1 + (key - SDLK_KP_1);
    switch (key) {
    case SDLK_ESCAPE: return VK_ESCAPE;
    case SDLK_SPACE: return VK_SPACE;
    case SDLK_RETURN: return VK_RETURN;
    case SDLK_KP_ENTER: return VK_RETURN;
    case SDLK_TAB: return VK_TAB;
    case SDLK_BACKSPACE: return VK_BACK;
    case SDLK_LSHIFT: case SDLK_RSHIFT: return VK_SHIFT;
    case SDLK_LCTRL: case SDLK_RCTRL: return VK_CONTROL;
    case SDLK_LALT: case SDLK_RALT: return VK_MENU;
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
    case SDLK_KP_0: return VK_NUMPAD0;
    default: return 0;
    }
}

LPARAM win32_point(int x, int y)
{
    uint32_t packed = (uint32_t(y) << 16) | (uint32_t(x) & 0xFFFFu);
    return LPARAM(int32_t(packed));
}

WPARAM win32_button_state(uint32_t sdl_state)
{
    WPARAM state = 0;
    if (sdl_state & SDL_BUTTON_LMASK)
        state |= MK_LBUTTON;
    if (sdl_state & SDL_BUTTON_RMASK)
        state |= MK_RBUTTON;
    if (sdl_state & SDL_BUTTON_MMASK)
        state |= MK_MBUTTON;
    return state;
}

void win32_post(HWND window, UINT message, WPARAM wparam, LPARAM lparam, uint32_t time)
{
    win32_queue.push_back(MSG{window, message, wparam, lparam, time});
}

void win32_translate_sdl_event(const SDL_Event& e)
{
    HWND w = win32_only_window;
    if (!w)
        return;
    switch (e.type) {
    case SDL_WINDOWEVENT:
        if (e.window.event == SDL_WINDOWEVENT_FOCUS_GAINED)
            win32_post(w, WM_ACTIVATEAPP, 1, 0, e.window.timestamp);
        else if (e.window.event == SDL_WINDOWEVENT_FOCUS_LOST)
            win32_post(w, WM_ACTIVATEAPP, 0, 0, e.window.timestamp);
        else if (e.window.event == SDL_WINDOWEVENT_CLOSE)
            win32_post(w, WM_CLOSE, 0, 0, e.window.timestamp);
        break;
    case SDL_QUIT:
        win32_post(w, WM_CLOSE, 0, 0, e.quit.timestamp);
        break;
    case SDL_KEYDOWN:
    case SDL_KEYUP: {
        int vk = win32_virtual_key(e.key.keysym.sym);
        if (!vk)
            break;
        // Repeat count 1, scan code in bits 16-23, previous state in bit 30.
        uint32_t bits = 1u | (uint32_t(e.key.keysym.scancode & 0xFF) << 16);
        if (e.type == SDL_KEYUP)
            bits |= (1u << 30) | (1u << 31);
        else if (e.key.repeat)
            bits |= 1u << 30;
        win32_post(w, e.type == SDL_KEYDOWN ? WM_KEYDOWN : WM_KEYUP, WPARAM(vk),
                   LPARAM(int32_t(bits)), e.key.timestamp);
        break;
    }
    case SDL_MOUSEMOTION:
        win32_post(w, WM_SETCURSOR, 0, 0, e.motion.timestamp);
        win32_post(w, WM_MOUSEMOVE, win32_button_state(e.motion.state),
                   win32_point(e.motion.x, e.motion.y), e.motion.timestamp);
        break;
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP: {
        bool down = e.type == SDL_MOUSEBUTTONDOWN;
        UINT base;
        if (e.button.button == SDL_BUTTON_LEFT)
            base = WM_LBUTTONDOWN;
        else if (e.button.button == SDL_BUTTON_RIGHT)
            base = WM_RBUTTONDOWN;
        else if (e.button.button == SDL_BUTTON_MIDDLE)
            base = WM_MBUTTONDOWN;
        else
            break;
        UINT message = down ? base : base + 1;
        // Windows reports a second press as a double click only to classes that ask.
        if (down && e.button.clicks == 2 && (w->class_style & CS_DBLCLKS))
            message = base + 2;
        win32_post(w, message, win32_button_state(SDL_GetMouseState(nullptr, nullptr)),
                   win32_point(e.button.x, e.button.y), e.button.timestamp);
        break;
    }
    default:
        break;
    }
}

} // namespace

void sdl_window_request_focus(win32_window* window)
{
    if (!window->wants_focus)
        return;
    if (SDL_GetWindowFlags(window->sdl) & SDL_WINDOW_INPUT_FOCUS) {
        window->wants_focus = 0;
        return;
    }
    // A busy X server may take a while to map the window: ask again now and then.
    uint32_t now = SDL_GetTicks();
    if (window->last_focus_request && now - window->last_focus_request < 100)
        return;
    window->last_focus_request = now;
    SDL_SetWindowInputFocus(window->sdl);
}

bool sdl_video_start()
{
    const char* asked = getenv("SDL_VIDEODRIVER");
    if (SDL_WasInit(SDL_INIT_VIDEO) || (asked && *asked)) {
        if (SDL_InitSubSystem(SDL_INIT_VIDEO) == 0)
            return true;
        fprintf(stderr, "display: cannot start the video driver %s: %s\n", asked ? asked : "", SDL_GetError());
        return false;
    }
    const char* x11 = getenv("DISPLAY");
    const char* wayland = getenv("WAYLAND_DISPLAY");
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
        fprintf(stderr, "display: no display to show on: neither DISPLAY (X) nor WAYLAND_DISPLAY (Wayland) is set "
                        "(SDL_VIDEODRIVER=offscreen plays unseen)\n");
        return false;
    }
    SDL_SetHint(SDL_HINT_VIDEODRIVER, drivers.c_str());
    bool started = SDL_InitSubSystem(SDL_INIT_VIDEO) == 0;
    SDL_ResetHint(SDL_HINT_VIDEODRIVER);
    if (!started)
        fprintf(stderr, "display: cannot reach %s: %s\n", names.c_str(), SDL_GetError());
    return started;
}

bool sdl_window_windowed()
{
    const char* v = getenv("QUILL_WINDOWED");
    return v && *v && strcmp(v, "0") != 0;
}

HMODULE GetModuleHandleA(const char* name)
{
    return name ? nullptr : &win32_program;
}

HICON LoadIconA(HINSTANCE, const char* name)
{
    return name ? &win32_icon : nullptr;
}

BOOL RegisterClassA(const WNDCLASSA* window_class)
{
    if (!window_class || !window_class->lpszClassName || !window_class->lpfnWndProc)
        return 0;
    for (const registered_class& c : win32_classes)
        if (c.name == window_class->lpszClassName)
            return 0;
    registered_class c{window_class->lpszClassName, *window_class};
    c.window_class.lpszClassName = nullptr;
    win32_classes.push_back(c);
    return 1;
}

HWND CreateWindowExA(DWORD, const char* class_name, const char* title, DWORD style, int x, int y,
                     int width, int height, HWND, HMENU, HINSTANCE, void*)
{
    const registered_class* found = nullptr;
    for (const registered_class& c : win32_classes)
        if (class_name && c.name == class_name)
            found = &c;
    if (!found || win32_only_window)
        return nullptr;
    // The window shows itself when the display takes it over.
    SDL_SetHint(SDL_HINT_VIDEO_ALLOW_SCREENSAVER, "1");
    if (!sdl_video_start())
        return nullptr;
    Uint32 flags = SDL_WINDOW_HIDDEN | ((style & WS_POPUP) ? SDL_WINDOW_BORDERLESS : 0);
    SDL_Window* sdl = SDL_CreateWindow(title ? title : "", x, y, width > 0 ? width : 1,
                                       height > 0 ? height : 1, flags);
    if (!sdl) {
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
        return nullptr;
    }
    if (!found->window_class.hCursor) {
        SDL_ShowCursor(SDL_DISABLE);
        win32_cursor_shown = 0;
    }
    win32_only_window = new win32_window{sdl, found->window_class.lpfnWndProc,
                                         found->window_class.style, 0, 0};
    return win32_only_window;
}

BOOL DestroyWindow(HWND window)
{
    if (!window || window != win32_only_window)
        return 0;
    SDL_DestroyWindow(window->sdl);
    delete window;
    win32_only_window = nullptr;
    win32_queue.clear();
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
    return 1;
}

BOOL PeekMessageA(MSG* msg, HWND window, UINT, UINT, UINT remove)
{
    if (!msg || (window && window != win32_only_window))
        return 0;
    if (win32_queue.empty() && SDL_WasInit(SDL_INIT_VIDEO)) {
        SDL_Event e;
        while (SDL_PollEvent(&e))
            win32_translate_sdl_event(e);
        if (win32_only_window)
            sdl_window_request_focus(win32_only_window);
    }
    if (win32_queue.empty())
        return 0;
    *msg = win32_queue.front();
    if (remove & PM_REMOVE)
        win32_queue.pop_front();
    return 1;
}

BOOL TranslateMessage(const MSG*)
{
    // Character messages are not produced: nothing here reads them.
    return 0;
}

LRESULT DispatchMessageA(const MSG* msg)
{
    if (!msg || !msg->hwnd || msg->hwnd != win32_only_window)
        return 0;
    return msg->hwnd->proc(msg->hwnd, msg->message, msg->wParam, msg->lParam);
}

LRESULT DefWindowProcA(HWND window, UINT message, WPARAM, LPARAM)
{
    if (message == WM_CLOSE)
        DestroyWindow(window);
    return 0;
}

HCURSOR SetCursor(HCURSOR cursor)
{
    HCURSOR previous = win32_cursor_shown ? &win32_icon : nullptr;
    win32_cursor_shown = cursor != nullptr;
    if (SDL_WasInit(SDL_INIT_VIDEO))
        SDL_ShowCursor(cursor ? SDL_ENABLE : SDL_DISABLE);
    return previous;
}

BOOL SystemParametersInfoA(UINT action, UINT param, void*, UINT)
{
    if (action != SPI_SETSCREENSAVEACTIVE)
        return 0;
    if (SDL_WasInit(SDL_INIT_VIDEO)) {
        if (param)
            SDL_EnableScreenSaver();
        else
            SDL_DisableScreenSaver();
    }
    return 1;
}

HMODULE LoadLibraryA(const char* name)
{
    if (!name)
        return nullptr;
    const char* want = win32_ddraw.name;
    size_t n = strlen(want);
    if (strlen(name) != n)
        return nullptr;
    for (size_t i = 0; i < n; ++i)
        if (tolower((unsigned char)name[i]) != want[i])
            return nullptr;
    return &win32_ddraw;
}

FARPROC GetProcAddress(HMODULE module, const char* name)
{
    if (module != &win32_ddraw || !name)
        return nullptr;
    return reinterpret_cast<FARPROC>(ddraw_export(name));
}

BOOL FreeLibrary(HMODULE module)
{
    return module == &win32_ddraw;
}

void Sleep(DWORD ms)
{
    if (ms == 0)
        sched_yield();
    else
        usleep(useconds_t(ms) * 1000);
}

void ExitProcess(UINT code)
{
    fflush(nullptr);
    _exit(int(code));
}
