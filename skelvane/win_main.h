#pragma once

// The application callbacks around the frame loop.
int SmAppInit();
// 0 asks WinMain to stop.
int SmAppIdle();
int SmAppExit();
