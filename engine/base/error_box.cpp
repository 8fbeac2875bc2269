#include "engine/base/error_box.h"

#include <cstdarg>
#include <cstdio>

namespace {

HWND s_window = nullptr;

} // namespace

int ErrorBox(const char* format, ...)
{
    char text[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    return MessageBoxA(s_window, text, "ERROR", MB_ICONERROR);
}

void SetErrorBoxWindow(HWND window)
{
    s_window = window;
}
