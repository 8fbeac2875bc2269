/*
 * Turns an output frame into what a channel was doing then, through two rings: recent mono
 * samples, and a log of blocks handed to the output. Frame numbers counted by rendered_ tie them
 * together: RenderedAt maps an output frame to a rendered count, which HistoryTo takes to pick its
 * window. Remember must see each rendered frame once, or the two drift apart.
 */
#include "platform/bass/channel.h"

#include <algorithm>
#include <cstring>

Channel::Channel(DWORD handle) : handle_(handle), history_(kHistoryFrames, 0.0f) {}

Channel::~Channel() = default;

void Channel::Report(const ChannelSync& sync, DWORD data, int frames)
{
    if (sync_sink)
        sync_sink->Due(sync, handle_, data, skipping_ ? 0 : frames);
    else
        sync.proc(sync.handle, handle_, data, sync.user);
}

void Channel::Skip(int frames, int rate)
{
    float dropped[2 * 256];
    // While set, Report passes 0 frames to the sink, since dropped frames take no time in the
    // output.
    skipping_ = true;
    while (frames > 0) {
        int n = std::min(frames, 256);
        std::memset(dropped, 0, sizeof(dropped));
        if (Render(dropped, n, rate) < n)
            break;
        frames -= n;
    }
    skipping_ = false;
}

void Channel::KeepHistory(int frames)
{
    size_t size = static_cast<size_t>(std::max(frames, 0)) + kHistoryFrames;
    if (size <= history_.size())
        return;
    std::vector<float> longer(size, 0.0f);
    int64_t kept = std::min<int64_t>(rendered_, static_cast<int64_t>(history_.size()));
    // A frame's slot is its number modulo the ring size, so growing moves it: frame 5000 goes from
    // slot 904 of 2048 to slot 1952 of 3048.
    for (int64_t f = rendered_ - kept; f < rendered_; ++f)
        longer[static_cast<size_t>(f % static_cast<int64_t>(size))] =
            history_[static_cast<size_t>(f % static_cast<int64_t>(history_.size()))];
    history_.swap(longer);
}

void Channel::Remember(const float* stereo, int frames)
{
    const int64_t size = static_cast<int64_t>(history_.size());
    for (int i = 0; i < frames; ++i) {
        history_[static_cast<size_t>(rendered_ % size)] = 0.5f * (stereo[2 * i] + stereo[2 * i + 1]);
        ++rendered_;
    }
}

void Channel::History(float* mono) const
{
    HistoryTo(rendered_, mono);
}

void Channel::HistoryTo(int64_t rendered, float* mono) const
{
    const int64_t size = static_cast<int64_t>(history_.size());
    // The slack is size - kHistoryFrames frames; an earlier end would read slots already
    // overwritten by newer frames.
    int64_t end = std::clamp<int64_t>(rendered, rendered_ - (size - kHistoryFrames), rendered_);
    for (int i = 0; i < kHistoryFrames; ++i) {
        int64_t f = end - kHistoryFrames + i;
        mono[i] = f < 0 ? 0.0f : history_[static_cast<size_t>(f % size)];
    }
}

void Channel::LogPlayed(const Played& block)
{
    played_[played_next_] = block;
    played_next_ = (played_next_ + 1) % kPlayedBlocks;
    played_count_ = std::min(played_count_ + 1, kPlayedBlocks);
}

const Channel::Played* Channel::BlockAt(int64_t output_frame, const Played** oldest) const
{
    *oldest = nullptr;
    for (int k = 1; k <= played_count_; ++k) {
        const Played& block = played_[(played_next_ - k + kPlayedBlocks) % kPlayedBlocks];
        if (block.output_frame <= output_frame)
            return &block;
        *oldest = &block;
    }
    return nullptr;
}

QWORD Channel::PositionAt(int64_t output_frame) const
{
    const Played* oldest = nullptr;
    const Played* block = BlockAt(output_frame, &oldest);
    // With an empty log, as after ForgetPlayed, the present position stands in; before the oldest
    // block, that block's start does.
    if (!block)
        return oldest ? oldest->from : Position();
    int64_t into = output_frame - block->output_frame;
    if (into >= block->frames)
        return block->to;
    return PositionBetween(block->from, block->to, static_cast<int>(into), block->frames);
}

int64_t Channel::RenderedAt(int64_t output_frame) const
{
    const Played* oldest = nullptr;
    const Played* block = BlockAt(output_frame, &oldest);
    if (!block)
        return oldest ? oldest->rendered : rendered_;
    // A block at 1000 with 256 frames and rendered 5000 gives 5100 at frame 1100, but stops at
    // 5256 for frame 1300.
    return block->rendered + std::min<int64_t>(output_frame - block->output_frame, block->frames);
}
