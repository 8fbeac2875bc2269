#pragma once

// The part of the BASS 1.x audio library that the engine calls: tracker
// modules (libopenmpt) and MP3 streams (libmpg123) played from memory, mixed
// to a stream on the sound server, else to the default PortAudio output.
// With no audio device the output is a silent clock that runs at the speed
// of the wall clock, so the show still runs; an output that dies hands over
// to it and is opened again now and then. offline_output.h gives programs
// with a clock of their own an output that follows it. A channel started is
// heard from where it starts, one output latency later; one moved while it
// plays goes as far into its data as the output lags the mix, so that it is
// heard on its place; after a late or lost block every channel is back where
// its start put it. A stop is heard after the output's latency; positions
// and spectra are those of what the output plays now.
//
// Sync procedures are called on a thread of the stand-in's own when the
// output plays their row (offline: on the caller's thread, as it is mixed),
// and must not call BASS.

#include <cstdint>

typedef int BOOL;
typedef uint32_t DWORD;
typedef uint64_t QWORD;

typedef DWORD HMUSIC;   // a module
typedef DWORD HSTREAM;  // an MP3 stream
typedef DWORD HSYNC;

#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif
#ifndef CALLBACK
#define CALLBACK
#endif

typedef void(CALLBACK SYNCPROC)(HSYNC handle, DWORD channel, DWORD data, DWORD user);

// Channel flags
#define BASS_SAMPLE_8BITS 1
#define BASS_SAMPLE_MONO 2
#define BASS_SAMPLE_LOOP 4
#define BASS_MUSIC_LOOP BASS_SAMPLE_LOOP
#define BASS_MP3_SETPOS 0x20000

// Sync types: a module reaching an order and row; the parameter holds the
// order in its low word and the row in its high word, 0xFFFF = any.
#define BASS_SYNC_MUSICPOS 0

// BASS_ChannelGetData: 1024 float magnitudes of a 2048-sample FFT
#define BASS_DATA_FFT2048 0x80000002

// Output. device -1 is the default output, 0 no sound (the silent clock).
BOOL BASS_Init(int device, DWORD freq, DWORD flags, void* win);
void BASS_Free();
BOOL BASS_Start();   // starts the output, resuming what a pause held
BOOL BASS_Stop();    // stops the output and every channel
BOOL BASS_Pause();   // holds the output; BASS_Start resumes it

// Modules. The bytes of a module loaded from memory are copied.
HMUSIC BASS_MusicLoad(BOOL mem, const void* file, DWORD offset, DWORD length, DWORD flags);
void BASS_MusicFree(HMUSIC handle);
// pos: the order in the low 16 bits and the row in the high 16 bits, or a
// time in whole seconds in the low 16 bits under a high word of 0xFFFF.
// flags: BASS_MUSIC_LOOP or 0; -1 keeps the current flags.
BOOL BASS_MusicPlayEx(HMUSIC handle, DWORD pos, int flags, BOOL reset);

// MP3 streams. The bytes of a stream from memory are read while it plays
// and must stay valid until it is freed.
HSTREAM BASS_StreamCreateFile(BOOL mem, const void* file, DWORD offset, DWORD length, DWORD flags);
void BASS_StreamFree(HSTREAM handle);
BOOL BASS_StreamPlay(HSTREAM handle, BOOL flush, DWORD flags);
QWORD BASS_StreamGetLength(HSTREAM handle);  // bytes of 16-bit samples

// Channels (modules and streams)
DWORD BASS_ChannelGetFlags(DWORD handle);
BOOL BASS_ChannelGetAttributes(DWORD handle, DWORD* freq, DWORD* volume, int* pan);
// Streams: bytes of 16-bit samples, rounded down to whole sample frames.
// Modules: the order in the low 16 bits, the row in the high 16 bits.
BOOL BASS_ChannelSetPosition(DWORD handle, QWORD pos);
// Stops one channel (the output and the other channels play on).
BOOL BASS_ChannelStop(DWORD handle);
BOOL BASS_ChannelIsActive(DWORD handle);  // playing
QWORD BASS_ChannelGetPosition(DWORD handle);
HSYNC BASS_ChannelSetSync(DWORD handle, DWORD type, DWORD param, SYNCPROC* proc, DWORD user);
BOOL BASS_ChannelRemoveSync(DWORD handle, HSYNC sync);
// With a BASS_DATA_FFT flag: the magnitudes of the channel's latest output
// (BASS_DATA_FFT2048: 1024 floats, a full-scale sine gives about 1); returns
// the bytes written, or -1 (0xFFFFFFFF) on failure.
DWORD BASS_ChannelGetData(DWORD handle, void* buffer, DWORD length);
