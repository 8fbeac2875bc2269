#pragma once

#include <cstdint>

#include "effects/effect.h"
#include "engine/files/virtual_file_system.h"

// One music file from data/Music/, played through BASS as an MP3 stream or a
// tracker module when the script starts the effect. It draws nothing.
class MusicEffect : public Effect
{
public:
    enum { kStream = 1, kModule = 2 };

    explicit MusicEffect(const char* name);
    ~MusicEffect() override;

    int Load(const char* text) override;
    int Unload() override;
    int Start(float t) override;
    int Stop() override;
    int Reset() override;
    bool IsVisual() override;
    int Command(float t, const char* text) override;
    int GetLoadHelp(const HelpEntry** table) override;
    int GetCommandHelp(const HelpEntry** table) override;

    // Real music packs about as small as it is: an hour of MP3 at 320 kbit/s
    // takes 144 MB, a module packs a few times smaller.
    static constexpr VirtualFileSystem::SizeBound kBound = {1 << 30, 16 << 20, 64};

    // Reads "data/Music/" + name whole; 0 or -1 after a message.
    int ReadFile(const char* name);

    uint32_t GetStream() const { return stream_; }
    uint32_t GetModule() const { return module_; }
    int GetKindBits() const { return kind_bits_; }
    bool IsPlaying() const { return playing_ != 0; }
    uint32_t GetDataSize() const { return data_size_; }

    // The effect as a music effect, or nullptr when it is another kind.
    static MusicEffect* From(Effect* effect);

private:
    void FreeData();

    uint32_t data_size_ = 0;
    unsigned char* data_ = nullptr;
    int kind_bits_ = 0;
    uint32_t stream_ = 0;
    uint32_t module_ = 0;
    unsigned char playing_ = 0;
};
