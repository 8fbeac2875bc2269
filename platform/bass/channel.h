#pragma once

// A playable source of the BASS stand-in: a module or a stream. The mixer
// renders channels on the audio thread under the device lock; everything
// else reaches them from the main thread under the same lock.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/bass/bass.h"

struct ChannelSync
{
    HSYNC handle;
    DWORD type;
    DWORD param;
    SYNCPROC* proc;
    DWORD user;
};

// Where a channel's due syncs go instead of being called at once: the
// device holds each until the output plays the frame it is due at.
class SyncSink
{
public:
    // Due frames into the current Render call.
    virtual void Due(const ChannelSync& sync, DWORD channel, DWORD data, int frames) = 0;

protected:
    ~SyncSink() = default;
};

class Channel
{
public:
    static constexpr int kHistoryFrames = 2048;

    explicit Channel(DWORD handle);
    virtual ~Channel();

    DWORD Handle() const { return handle_; }
    void SetHandle(DWORD handle) { handle_ = handle; }

    // Adds up to frames stereo frames at rate to out (interleaved); returns
    // the frames produced, fewer when the channel ended.
    virtual int Render(float* out, int frames, int rate) = 0;
    virtual bool IsModule() const = 0;
    virtual DWORD Flags() const = 0;
    virtual DWORD Frequency() const = 0;
    virtual bool SetPosition(QWORD pos) = 0;
    virtual QWORD Position() const = 0;

    bool playing = false;
    bool loop = false;
    // Started or moved at started_at and not mixed since. A start is heard
    // from where it starts, from its first block on; a move of a playing
    // channel goes as far into its data as its first block is late.
    bool start_pending = false;
    bool moved = false;
    std::chrono::steady_clock::time_point started_at;
    // Where the channel stands on the output's clock: rendered frames
    // origin_rendered are heard at origin, and every later frame at its
    // place after it; the mixer puts a channel that fell behind (a late
    // or lost block) back where it is due.
    bool placed = false;
    std::chrono::steady_clock::time_point origin;
    int64_t origin_rendered = 0;
    // Renders and drops frames, as if they had been heard; rows passed on
    // the way are due at once.
    void Skip(int frames, int rate);
    std::vector<ChannelSync> syncs;
    SyncSink* sync_sink = nullptr;  // none: syncs are called as they come due

    // The latest output as mono, for the spectrum.
    void Remember(const float* stereo, int frames);
    void History(float* mono) const;
    // The kHistoryFrames frames that end once rendered frames were produced
    // in all (as far back as the history reaches).
    void HistoryTo(int64_t rendered, float* mono) const;
    int64_t Rendered() const { return rendered_; }
    // Keeps at least frames of output besides the spectrum's window; not
    // on the audio thread.
    void KeepHistory(int frames);

    // One block the mixer handed to the output: where it starts in the
    // output, its frames, the channel's frames rendered before it and its
    // position before and after it.
    struct Played
    {
        int64_t output_frame;
        int frames;
        int64_t rendered;
        QWORD from;
        QWORD to;
    };
    void LogPlayed(const Played& block);
    // After a seek the new position holds until its output is heard.
    void ForgetPlayed() { played_count_ = 0; }
    // The position, and the frames rendered, when the output plays frame.
    QWORD PositionAt(int64_t output_frame) const;
    int64_t RenderedAt(int64_t output_frame) const;

protected:
    void Report(const ChannelSync& sync, DWORD data, int frames);
    // The position part of frames into a block that moved from from to to.
    virtual QWORD PositionBetween(QWORD from, QWORD, int, int) const { return from; }

private:
    static constexpr int kPlayedBlocks = 256;
    // The newest logged block that starts at or before output_frame, or null
    // with oldest set to the oldest block when all start later.
    const Played* BlockAt(int64_t output_frame, const Played** oldest) const;

    DWORD handle_;
    bool skipping_ = false;
    std::vector<float> history_;
    int64_t rendered_ = 0;
    Played played_[kPlayedBlocks] = {};
    int played_next_ = 0;
    int played_count_ = 0;
};
