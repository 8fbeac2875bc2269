#pragma once

// The stand-in's offline output, for programs that draw frames on a clock of
// their own: no device and no thread. The output's clock reads 0 at
// BASS_Init and moves only when the program moves it; the playing channels
// advance with it as they would on a device. Not a call of BASS itself.

// Chosen before BASS_Init: every later BASS_Init opens the offline output,
// whatever device it names, until it is switched off again.
void BassUseOfflineOutput(bool on);

// Mixes the output until its clock reads seconds (a time not past the clock
// leaves it where it is). Sync procedures run on the calling thread. Does
// nothing unless the offline output is open.
void BassRunOfflineOutputTo(double seconds);
