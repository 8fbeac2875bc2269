#pragma once

#include "platform/win32/windows.h"

// Tells the user about a failure: the formatted text (at most 1023
// characters) in a message box titled "ERROR". Returns the box's result.
int ErrorBox(const char* format, ...) __attribute__((format(printf, 1, 2)));

// The window the boxes belong to; the shell sets it when its window is created.
void SetErrorBoxWindow(HWND window);
