#pragma once
// Shared between the window and the DirectDraw halves of the stand-in only.

#include "platform/ddraw/win32.h"

struct SDL_Window;

struct win32_window {
    SDL_Window* sdl;
    WNDPROC proc;
    UINT class_style;
    // Set when the display takes the window over, until it first has the focus.
    int wants_focus;
    uint32_t last_focus_request;  // SDL ticks
};

// Asks for the input focus (again) while the window wants it and has not got it.
void sdl_window_request_focus(win32_window* window);

// Windowed mode for tests and desktops without full screen: QUILL_WINDOWED=1
// gives a window of twice the frame's size instead of the desktop full screen.
bool sdl_window_windowed();

// Starts SDL's video (again, counted). Where no driver is asked for
// (SDL_VIDEODRIVER), only the displays the environment names are tried, so a
// show never ends up drawing into SDL's offscreen driver unseen; when none can
// be reached it says on standard error what is missing and returns false.
bool sdl_video_start();

// What the DirectDraw half exports by name through GetProcAddress.
void* ddraw_export(const char* name);
