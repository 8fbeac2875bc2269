#pragma once

// An MP3 stream through libmpg123, decoded from memory as 16-bit samples at
// the file's own rate. Positions are bytes of that decoded data; seeking is
// exact to the sample frame.

#include "platform/bass/channel.h"

struct mpg123_handle_struct;

class StreamChannel : public Channel
{
public:
    // Null when libmpg123 finds no stream in the bytes. They are read while
    // the stream plays.
    static StreamChannel* Open(DWORD handle, const void* bytes, size_t size, DWORD flags);
    ~StreamChannel() override;

    int Render(float* out, int frames, int rate) override;
    bool IsModule() const override { return false; }
    DWORD Flags() const override;
    DWORD Frequency() const override;
    bool SetPosition(QWORD pos) override;  // rounded down to a whole frame
    QWORD Position() const override;
    QWORD Length() const;                  // bytes

    int Channels() const { return channels_; }
    // Decodes up to frames frames of 16-bit samples at the stream's rate.
    int Decode(int16_t* samples, int frames);

    struct Source
    {
        const unsigned char* bytes;
        size_t size;
        size_t offset;
    };

protected:
    QWORD PositionBetween(QWORD from, QWORD to, int part, int whole) const override;

private:
    StreamChannel(DWORD handle, mpg123_handle_struct* decoder, Source* source, long rate,
                  int channels, DWORD flags);

    mpg123_handle_struct* decoder_;
    Source* source_;
    long rate_;
    int channels_;
    DWORD flags_;
    int64_t frames_ = 0;    // length in frames
    int64_t position_ = 0;  // frames handed out
    // resampling to the output rate: the frame pair around the read point
    double phase_ = 0.0;
    float previous_[2] = {};
    float next_[2] = {};
    bool primed_ = false;
    bool ended_ = false;
};
