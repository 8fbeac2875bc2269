#pragma once

#include <unistd.h>

#include <cstdlib>
#include <string>

#include "platform/win32/windows.h"
#include "skelvane/app_shell.h"

// The show's script folder with the two textures the frame code needs, copied
// into the test's temporary folder, which becomes the current one.
inline bool EnterShowFolder()
{
    auto env = [](const char* name) {
        const char* v = std::getenv(name);
        return std::string(v ? v : "");
    };
    std::string folder = env("TEST_TMPDIR") + "/show";
    std::string textures = env("BUILD_DIR") + "/data/textures/";
    std::string copy = "mkdir -p '" + folder + "/data/textures' && cp -r '" + env("SOURCE_DIR") +
                       "/data/skelvane/data' '" + folder + "/' && cp '" + textures + "debug_00.tga' '" + textures +
                       "flare.tga' '" + folder + "/data/textures/'";
    return std::system(copy.c_str()) == 0 && chdir(folder.c_str()) == 0;
}

// Default settings and a window of the show's class, as the program makes them.
inline HWND CreateShowWindow()
{
    SetDefaultSettings();
    WNDCLASSA windowClass = {};
    windowClass.lpfnWndProc = WndProc;
    windowClass.lpszClassName = "Window";
    RegisterClassA(&windowClass);
    return CreateWindowA("Window", "", WS_CAPTION | WS_SYSMENU, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT,
                         CW_USEDEFAULT, nullptr, nullptr, nullptr, nullptr);
}
