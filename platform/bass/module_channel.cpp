#include "platform/bass/module_channel.h"

#include <libopenmpt/libopenmpt.h>

#include <algorithm>

namespace {

// Shorter than a tick at any tempo a module can set (255 BPM: 432 frames at
// 44100 Hz), so that a row of one tick still ends one piece.
constexpr int kPieceFrames = 128;

}  // namespace

ModuleChannel* ModuleChannel::Load(DWORD handle, const void* bytes, size_t size)
{
    if (!bytes || size == 0)
        return nullptr;
    int error = 0;
    openmpt_module* module = openmpt_module_create_from_memory2(
        bytes, size, openmpt_log_func_silent, nullptr, openmpt_error_func_ignore, nullptr, &error,
        nullptr, nullptr);
    if (!module)
        return nullptr;
    openmpt_module_set_repeat_count(module, 0);
    // the song ends at its last row, without a fade-out played at row 0
    openmpt_module_ctl_set_text(module, "play.at_end", "continue");
    return new ModuleChannel(handle, module);
}

ModuleChannel::ModuleChannel(DWORD handle, openmpt_module* module) : Channel(handle), module_(module) {}

ModuleChannel::~ModuleChannel()
{
    openmpt_module_destroy(module_);
}

void ModuleChannel::SetLoop(bool on)
{
    loop = on;
    openmpt_module_set_repeat_count(module_, on ? -1 : 0);
}

bool ModuleChannel::SetPosition(QWORD pos)
{
    DWORD word = static_cast<DWORD>(pos);
    DWORD low = word & 0xFFFF;
    DWORD high = word >> 16;
    if (high == 0xFFFF) {
        openmpt_module_set_position_seconds(module_, low);
    } else {
        if (static_cast<int32_t>(low) >= openmpt_module_get_num_orders(module_))
            return false;
        openmpt_module_set_position_order_row(module_, static_cast<int32_t>(low),
                                              static_cast<int32_t>(high));
    }
    reported_order_ = reported_row_ = -1;
    ended_ = false;
    ended_at_ = Position();
    return true;
}

QWORD ModuleChannel::Position() const
{
    // at its end the library is back at the start; the song stays on its last row
    if (ended_)
        return ended_at_;
    DWORD order = static_cast<DWORD>(openmpt_module_get_current_order(module_)) & 0xFFFF;
    DWORD row = static_cast<DWORD>(openmpt_module_get_current_row(module_)) & 0xFFFF;
    return order | (row << 16);
}

DWORD ModuleChannel::Flags() const
{
    return loop ? BASS_MUSIC_LOOP : 0;
}

DWORD ModuleChannel::Frequency() const
{
    return static_cast<DWORD>(rate_);
}

void ModuleChannel::ReportRow(int frames)
{
    int32_t order = openmpt_module_get_current_order(module_);
    int32_t row = openmpt_module_get_current_row(module_);
    if (order == reported_order_ && row == reported_row_)
        return;
    reported_order_ = order;
    reported_row_ = row;
    DWORD o = static_cast<DWORD>(order) & 0xFFFF;
    DWORD r = static_cast<DWORD>(row) & 0xFFFF;
    for (const ChannelSync& sync : syncs) {
        if (sync.type != BASS_SYNC_MUSICPOS)
            continue;
        DWORD want_order = sync.param & 0xFFFF;
        DWORD want_row = sync.param >> 16;
        if ((want_order == 0xFFFF || want_order == o) && (want_row == 0xFFFF || want_row == r))
            Report(sync, o | (r << 16), frames);
    }
}

int ModuleChannel::Render(float* out, int frames, int rate)
{
    rate_ = rate;
    float piece[2 * kPieceFrames];
    int done = 0;
    while (done < frames && !ended_) {
        int want = std::min(kPieceFrames, frames - done);
        size_t got = openmpt_module_read_interleaved_float_stereo(module_, rate, want, piece);
        if (got < static_cast<size_t>(want))
            ended_ = true;
        else
            ended_at_ = Position();
        if (got == 0)
            break;
        for (size_t i = 0; i < 2 * got; ++i)
            out[2 * done + i] += piece[i];
        Remember(piece, static_cast<int>(got));
        done += static_cast<int>(got);
        // at the end of the song the position has gone back to the start
        if (got < static_cast<size_t>(want))
            break;
        ReportRow(done);
    }
    return done;
}
