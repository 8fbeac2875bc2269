/*
 * Plays one music file from memory through BASS, as a stream for MP3 or as a module for TRACK.
 * Load reads the whole file into a buffer and opens one of the two handles on it, Start works out
 * how far into the music the clock already is and plays from there, and Stop halts the channel.
 * Unload takes these apart in reverse, handle before buffer, because a stream plays straight from
 * those bytes. The kind bits and the playing flag tell Start and Stop which calls apply.
 */
#include "effects/music_effect.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "effects/beat_detector.h"
#include "effects/effect_words.h"
#include "engine/base/engine_time.h"
#include "engine/base/error_box.h"
#include "engine/files/path.h"
#include "engine/files/virtual_file_system.h"
#include "platform/bass/bass.h"
#include "scene/scene.h"

namespace {

const HelpEntry kLoadHelp[] = {
    {"MP3 filename", "loads music from data/music"},
    {"TRACK filename", "loads it,mod,etc from data/music. Note that studio wont be able to set pos on it"},
};

const HelpEntry kCommandHelp[] = {
    {"No commands available", "no commands available"},
};

constexpr DWORD kModuleFlags = 0x2000;

} // namespace

MusicEffect::MusicEffect(const char* name) : Effect(name, EffectKind::Music) {}

MusicEffect::~MusicEffect()
{
    Unload();
}

MusicEffect* MusicEffect::From(Effect* effect)
{
    // The kind tag is tested before the cast, so a null pointer or another kind of effect gives
    // nullptr and the result of a lookup can be passed straight in.
    return effect && effect->GetKind() == EffectKind::Music ? static_cast<MusicEffect*>(effect) : nullptr;
}

// Leaves a null pointer and a zero size behind, so it may be called twice. It must not run while a
// stream still plays from the bytes.
void MusicEffect::FreeData()
{
    std::free(data_);
    data_ = nullptr;
    data_size_ = 0;
}

int MusicEffect::ReadFile(const char* name)
{
    FreeData();
    char path[kMaxPath + 16];
    std::snprintf(path, sizeof path, "data/Music/%s", name ? name : "");
    Stream* stream = VirtualFileSystem::Open(path, "rb");
    if (!stream) {
        if (VirtualFileSystem::Holds(path))
            ErrorBox("Error reading %s", path);
        else
            ErrorBox("Error file not found %s", path);
        return -1;
    }
    int size = VirtualFileSystem::WholeSize(stream);
    if (VirtualFileSystem::RefuseOversized(path, size, kBound, "music")) {
        VirtualFileSystem::Close(stream);
        return -1;
    }
    unsigned char* bytes = nullptr;
    // An empty file still gets a one-byte block, so a null pointer below means a failed allocation
    // or a negative size, not an empty file.
    if (size >= 0)
        bytes = static_cast<unsigned char*>(std::malloc(size > 0 ? static_cast<size_t>(size) : 1));
    if (!bytes) {
        VirtualFileSystem::Close(stream);
        return -1;
    }
    // The file is requested as one item of its full size, so a short read gives something other
    // than 1 and counts as a failure.
    if (size > 0 && VirtualFileSystem::Read(bytes, size, 1, stream) != 1) {
        ErrorBox("Error reading %s", path);
        std::free(bytes);
        VirtualFileSystem::Close(stream);
        return -1;
    }
    VirtualFileSystem::Close(stream);
    // The members take ownership only after everything was read, so a failure above leaves the
    // effect without data.
    data_ = bytes;
    data_size_ = static_cast<uint32_t>(size);
    return 0;
}

// Whatever was loaded goes first, even when the new text turns out to be unusable. Empty text or a
// first word other than exactly MP3 or TRACK loads nothing and still returns 0.
int MusicEffect::Load(const char* text)
{
    Unload();
    EffectWords words(text);
    const char* first = words.Next();
    if (!first)
        return 0;
    bool mp3 = std::strcmp(first, "MP3") == 0;
    bool track = std::strcmp(first, "TRACK") == 0;
    if (!mp3 && !track)
        return 0;
    const char* name = words.Next();
    if (ReadFile(name) != 0)
        return -1;
    if (mp3) {
        kind_bits_ |= kStream;
        stream_ = BASS_StreamCreateFile(TRUE, data_, 0, data_size_, BASS_MP3_SETPOS);
    } else {
        kind_bits_ |= kModule;
        module_ = BASS_MusicLoad(TRUE, data_, 0, data_size_, kModuleFlags);
    }
    if (!stream_ && !module_) {
        // Read but not playable: damaged, which fails the start as a missing file does.
        char path[kMaxPath + 16];
        std::snprintf(path, sizeof path, "data/Music/%s", name ? name : "");
        VirtualFileSystem::NoteDamaged(path);
        ErrorBox("Error loading %s: damaged", path);
        Unload();
        return -1;
    }
    return 0;
}

int MusicEffect::Unload()
{
    // The audio thread reads a stream's bytes while it plays: the channel goes first.
    Stop();
    if (stream_) {
        // The detector is told before the handle is freed, while it still names a live channel.
        BeatDetector::ChannelFreed(stream_);
        BASS_StreamFree(stream_);
    }
    if (module_) {
        BeatDetector::ChannelFreed(module_);
        BASS_MusicFree(module_);
    }
    stream_ = 0;
    module_ = 0;
    FreeData();
    kind_bits_ = 0;
    playing_ = 0;
    return 0;
}

int MusicEffect::Start(float t)
{
    // Seconds into the music: how late the start is, plus 0.3. With t = 10 and an engine time of
    // 12 this gives 2.3. A start more than 0.3 s ahead of the clock would be negative and begins
    // at 0.
    float offset = (GetEngineTime() - t) + 0.3f;
    if (offset < 0.0f)
        offset = 0.0f;
    if ((kind_bits_ & kStream) && stream_) {
        BASS_Start();
        QWORD length = BASS_StreamGetLength(stream_);
        DWORD flags = BASS_ChannelGetFlags(stream_);
        DWORD frequency = 0;
        BASS_ChannelGetAttributes(stream_, &frequency, nullptr, nullptr);
        DWORD channels = (flags & BASS_SAMPLE_MONO) ? 1 : 2;
        DWORD bytes = (flags & BASS_SAMPLE_8BITS) ? 1 : 2;
        // BASS wants a byte position in the decoded sound. At 44100 Hz, stereo and 16 bits, 2.3 s
        // is 2.3 * 44100 * 2 * 2 = 405720 bytes. The product stays a double until it is known to
        // be below the length, so an overlong offset ends at the length instead of overflowing the
        // cast.
        double wanted = static_cast<double>(offset) * frequency * channels * bytes;
        QWORD position = length;
        if (wanted < static_cast<double>(length))
            position = static_cast<QWORD>(wanted);
        BASS_ChannelSetPosition(stream_, position);
        BASS_StreamPlay(stream_, FALSE, 0);
        playing_ = 1;
    } else if ((kind_bits_ & kModule) && module_) {
        BASS_Start();
        // A high word of 0xFFFF marks the low word as seconds, so a module starts on a whole
        // second: 2.3 becomes 0xFFFF0002. The cap keeps the seconds within 16 bits.
        DWORD seconds = offset < 65535.0f ? static_cast<DWORD>(offset) : 65535u;
        BASS_MusicPlayEx(module_, 0xFFFF0000u | (seconds & 0xFFFF), 0, FALSE);
        playing_ = 1;
    }
    return 0;
}

int MusicEffect::Stop()
{
    // Only this effect's channel: other music plays on.
    if ((stream_ || module_) && playing_) {
        if (stream_)
            BASS_ChannelStop(stream_);
        if (module_)
            BASS_ChannelStop(module_);
        playing_ = 0;
    }
    return 0;
}

int MusicEffect::Reset()
{
    Stop();
    return 0;
}

bool MusicEffect::IsVisual()
{
    return false;
}

int MusicEffect::Command(float t, const char* text)
{
    Effect::Command(t, text);
    return 0;
}

int MusicEffect::GetLoadHelp(const HelpEntry** table)
{
    *table = kLoadHelp;
    return static_cast<int>(sizeof kLoadHelp / sizeof kLoadHelp[0]);
}

int MusicEffect::GetCommandHelp(const HelpEntry** table)
{
    *table = kCommandHelp;
    return static_cast<int>(sizeof kCommandHelp / sizeof kCommandHelp[0]);
}
