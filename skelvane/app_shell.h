/*
 * Declares the window procedure, the listener interfaces it calls and the access functions for the
 * shell's state. A listener is registered through its setter and is then called from within
 * WndProc, on the thread that handles the window's messages.
 */
#pragma once

#include "platform/win32/windows.h"

// Receives the window's key messages; system is 1 for WM_SYSKEYDOWN/UP.
class KeyboardListener
{
public:
    virtual ~KeyboardListener() = default;
    virtual void KeyDown(unsigned key, int system) = 0;
    virtual void KeyUp(unsigned key, int system) = 0;
};

// OnActivate gets true when the application comes to the front and false when it loses the
// activation.
class AppEventListener
{
public:
    virtual ~AppEventListener() = default;
    virtual void OnActivate(bool active) = 0;
    virtual void OnDisplayChange() = 0;
};

// Buttons: 0 left, 1 middle, 2 right.
class MouseListener
{
public:
    virtual ~MouseListener() = default;
    virtual void ButtonDown(int button) = 0;
    virtual void ButtonUp(int button) = 0;
    virtual void Move(int x, int y) = 0;
};

// The byte fields are switches, 0 for off; SetDefaultSettings gives 640 by 480, full screen.
struct AppSettings
{
    unsigned char fullScreen;
    unsigned char colour16;
    unsigned char antialias;
    unsigned char waitForRetrace;
    int width;
    int height;
};

int SetDefaultSettings();
// Returns the one shared instance, so writing through the reference changes the settings for every
// caller.
AppSettings& GetAppSettings();

LRESULT WndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

bool IsAppActive();
HWND GetMainWindow();
const char* GetAppCommandLine();
void SetWindowCaption(const char* text);
void SetKeyboardListener(KeyboardListener* listener);
void SetAppEventListener(AppEventListener* listener);

// The shell's own state, set by WinMain.
void SetAppInstance(HINSTANCE instance);
void SetAppCommandLine(char* copy);
void SetAppRunning(bool running);
bool IsAppRunning();
