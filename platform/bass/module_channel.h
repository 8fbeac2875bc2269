#pragma once

// A tracker module through libopenmpt. It renders in pieces shorter than
// the shortest tick, so that every row is seen and reported to the syncs.

#include "platform/bass/channel.h"

struct openmpt_module;

class ModuleChannel : public Channel
{
public:
    // Null when libopenmpt does not take the bytes.
    static ModuleChannel* Load(DWORD handle, const void* bytes, size_t size);
    ~ModuleChannel() override;

    int Render(float* out, int frames, int rate) override;
    bool IsModule() const override { return true; }
    DWORD Flags() const override;
    DWORD Frequency() const override;
    // MAKELONG-style words: order in the low 16 bits, row in the high 16;
    // a high word of 0xFFFF makes the low word whole seconds.
    bool SetPosition(QWORD pos) override;
    QWORD Position() const override;

    void SetLoop(bool on);

private:
    ModuleChannel(DWORD handle, openmpt_module* module);
    void ReportRow(int frames);

    openmpt_module* module_;
    int32_t reported_order_ = -1;
    int32_t reported_row_ = -1;
    int32_t rate_ = 44100;
    bool ended_ = false;
    QWORD ended_at_ = 0;  // the last row's position, once the song ended
};
