/*
 * Plays one module and one MP3 stream from memory through BASS. Each is loaded, played, stopped
 * and freed by its own functions, but both share s_playing, and BASS_Stop halts the whole output,
 * so they are meant to be used in turn. While a module plays, a sync callback passes each new
 * position to the listener.
 */
#include "skelvane/music_player.h"

#include "platform/bass/bass.h"

namespace {

HMUSIC s_module = 0;
HSYNC s_sync = 0;
HSTREAM s_stream = 0;
bool s_playing = false;
MusicSyncListener* s_listener = nullptr;

void CALLBACK OnSync(HSYNC handle, DWORD channel, DWORD data, DWORD user);

bool SetPositionSync()
{
    // The all-ones position asks BASS for a callback at every order and row.
    s_sync = BASS_ChannelSetSync(s_module, BASS_SYNC_MUSICPOS, 0xFFFFFFFFu, OnSync, 0);
    return s_sync != 0;
}

// Bytes per second of a stream: frequency x channels x bytes per sample.
unsigned BytesPerFrame(unsigned flags)
{
    unsigned channels = (flags & BASS_SAMPLE_MONO) ? 1 : 2;
    unsigned bytes = (flags & BASS_SAMPLE_8BITS) ? 1 : 2;
    return channels * bytes;
}

void CALLBACK OnSync(HSYNC, DWORD, DWORD data, DWORD)
{
    if (s_listener)
        s_listener->OnPosition(static_cast<int>(data & 0xffff), static_cast<int>(data >> 16));
}

} // namespace

namespace MusicPlayer {

int Init(HWND window)
{
    return BASS_Init(-1, 44100, 0, window) == TRUE ? 0 : -1;
}

int Free()
{
    // BASS_Free releases the handles itself, so they are only zeroed here.
    BASS_Free();
    s_module = 0;
    s_stream = 0;
    s_sync = 0;
    s_playing = false;
    return 0;
}

int LoadModule(const void* bytes, int size)
{
    if (!bytes || size <= 0)
        return -1;
    s_module = BASS_MusicLoad(TRUE, const_cast<void*>(bytes), 0, static_cast<DWORD>(size), 0);
    return s_module ? 0 : -1;
}

int FreeModule()
{
    // Freeing a playing module stops it first.
    StopModule();
    if (s_module)
        BASS_MusicFree(s_module);
    s_module = 0;
    return 0;
}

int PlayModule(bool loop)
{
    // Comes before the flag test because it also resumes after Pause, which leaves s_playing set.
    // A second play would add a second sync.
    BASS_Start();
    if (s_playing)
        return 0;
    if (!BASS_MusicPlayEx(s_module, 0, loop ? BASS_MUSIC_LOOP : 0, FALSE))
        return -1;
    SetPositionSync();
    s_playing = true;
    return 0;
}

int PlayModuleFrom(int order, int row, bool loop)
{
    if (s_playing) {
        BASS_Stop();
        s_playing = false;
        // Removed because a new sync is set below; otherwise each row would be reported twice.
        BASS_ChannelRemoveSync(s_module, s_sync);
    }
    BASS_Start();
    // Same packing as in OnSync: order 2, row 16 becomes 0x00100002.
    DWORD position = (static_cast<DWORD>(order) & 0xffff) | (static_cast<DWORD>(row) << 16);
    if (!BASS_MusicPlayEx(s_module, position, loop ? BASS_MUSIC_LOOP : 0, FALSE))
        return -1;
    SetPositionSync();
    s_playing = true;
    return 0;
}

int StopModule()
{
    if (s_playing) {
        BASS_Stop();
        s_playing = false;
        BASS_ChannelRemoveSync(s_module, s_sync);
    }
    return 0;
}

int Pause()
{
    BASS_Pause();
    return 0;
}

int SetSyncListener(MusicSyncListener* listener)
{
    s_listener = listener;
    return 0;
}

int LoadStream(const void* bytes, int size)
{
    if (!bytes || size <= 0)
        return -1;
    s_stream = BASS_StreamCreateFile(TRUE, const_cast<void*>(bytes), 0, static_cast<DWORD>(size), BASS_MP3_SETPOS);
    return s_stream ? 0 : -1;
}

int PlayStream()
{
    BASS_Start();
    // FALSE keeps the current position, so this call serves both a first start and a resume after
    // Pause.
    if (BASS_StreamPlay(s_stream, FALSE, 0) != TRUE)
        return -1;
    s_playing = true;
    return 0;
}

// At 11025 Hz, 16-bit stereo, 0.25 seconds is byte 11025; a frame has 4 bytes, so the result is
// 11024.
unsigned StreamBytePosition(unsigned frequency, unsigned flags, float seconds)
{
    if (seconds <= 0.0f)
        return 0;
    unsigned frame = BytesPerFrame(flags);
    double bytes = static_cast<double>(frequency) * frame * seconds;
    // Limited first, because converting a double too large for unsigned is undefined.
    if (bytes >= 4294967295.0)
        bytes = 4294967295.0;
    unsigned position = static_cast<unsigned>(bytes);
    // A position inside a sample frame would swap the channels or split a sample.
    return position - position % frame;
}

namespace {

unsigned StreamFrequency()
{
    // Starts at 0, so a failed query yields 0 and GetStreamPosition can avoid dividing by it.
    DWORD frequency = 0, volume = 0;
    int pan = 0;
    BASS_ChannelGetAttributes(s_stream, &frequency, &volume, &pan);
    return frequency;
}

} // namespace

int PlayStreamFrom(float seconds)
{
    if (s_playing) {
        BASS_Stop();
        s_playing = false;
    }
    BASS_Start();
    // The position is set before playing starts, so nothing is heard from the old place.
    BASS_ChannelSetPosition(s_stream, StreamBytePosition(StreamFrequency(), BASS_ChannelGetFlags(s_stream), seconds));
    s_playing = true;
    BASS_StreamPlay(s_stream, FALSE, 0);
    return 0;
}

float GetStreamPosition()
{
    unsigned perSecond = StreamFrequency() * BytesPerFrame(BASS_ChannelGetFlags(s_stream));
    if (perSecond == 0)
        return 0.0f;
    // Divided as double, since a float cannot hold large byte counts exactly.
    return static_cast<float>(static_cast<double>(BASS_ChannelGetPosition(s_stream)) / perSecond);
}

int StopStream()
{
    if (s_playing) {
        BASS_Stop();
        s_playing = false;
    }
    return 0;
}

int FreeStream()
{
    // Freeing a playing stream stops it first.
    StopStream();
    if (s_stream)
        BASS_StreamFree(s_stream);
    s_stream = 0;
    return 0;
}

} // namespace MusicPlayer
