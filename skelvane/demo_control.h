#pragma once

#include "platform/win32/windows.h"

class Image;
class IDirect3DSurface8;

// The conductor: opens the display and the music, loads the script with the
// rendering infrastructure and the effects it names, and runs the frames.
namespace DemoControl {

int Init(HWND window, int width, int height, int bitsPerPixel, bool stencil, bool fullScreen, bool antialias,
         bool waitForRetrace, bool reshapeWindow, bool lockableBackBuffer, bool discardSwap);
bool CheckMode(int mode);
int Shutdown();
int Load(const char* scriptName);
int InitInfrastructure();
int FreeInfrastructure();
int ReadScript(const char* path);
int PreloadEffects(bool loadingBar);
// Plays the script's pictures once out of sight, at coarse steps and on the
// first frames of each section, so that the frames of the show find every
// program, texture, render target and buffer they draw with made and used
// once; every effect is reset afterwards. 0.
int Rehearse();
int DrawLoadingBar(int done, int total);
// 1 = go on, 0 = the show is over, -1 = a script run-time error.
int RunFrame(float t, Image* image);
int RunToTime(float t, Image* image);
int Reset();
int GrabBackBuffer(Image* image, IDirect3DSurface8* surface);

// The statistics overlay switched by F1.
bool IsOverlayOn();
float GetFramesPerSecond();
// The millisecond clock the frames-per-second figure is measured on
// (timeGetTime unless set; the render harness gives its synthetic time).
void SetRateClock(DWORD (*clock)());

} // namespace DemoControl
