#pragma once

#include "platform/win32/windows.h"

// Told the order and row of every new row of the playing module. Called on
// the audio library's thread.
class MusicSyncListener
{
public:
    virtual ~MusicSyncListener() = default;
    virtual void OnPosition(int order, int row) = 0;
};

// The script's own music: one tracker module and one MP3 stream played from
// memory through the audio library, which is started here for everyone.
namespace MusicPlayer {

int Init(HWND window);
int Free();

int LoadModule(const void* bytes, int size);
int FreeModule();
int PlayModule(bool loop);
int PlayModuleFrom(int order, int row, bool loop);
int StopModule();
int Pause();
int SetSyncListener(MusicSyncListener* listener);

int LoadStream(const void* bytes, int size);
int PlayStream();
int PlayStreamFrom(float seconds);
float GetStreamPosition();
int StopStream();
int FreeStream();

// The byte position of a time in a stream of the given format, on a whole sample frame.
unsigned StreamBytePosition(unsigned frequency, unsigned flags, float seconds);

} // namespace MusicPlayer
