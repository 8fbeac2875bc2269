#include "platform/bass/stream_channel.h"

#include <mpg123.h>

#include <algorithm>
#include <cstring>
#include <mutex>

namespace {

mpg123_ssize_t StreamRead(void* handle, void* buffer, size_t count)
{
    auto* source = static_cast<StreamChannel::Source*>(handle);
    size_t left = source->size - source->offset;
    size_t n = std::min(count, left);
    std::memcpy(buffer, source->bytes + source->offset, n);
    source->offset += n;
    return static_cast<mpg123_ssize_t>(n);
}

off_t StreamSeek(void* handle, off_t offset, int whence)
{
    auto* source = static_cast<StreamChannel::Source*>(handle);
    off_t base = whence == SEEK_SET ? 0
                 : whence == SEEK_CUR ? static_cast<off_t>(source->offset)
                                      : static_cast<off_t>(source->size);
    off_t target = base + offset;
    if (target < 0 || target > static_cast<off_t>(source->size))
        return -1;
    source->offset = static_cast<size_t>(target);
    return target;
}

bool InitLibrary()
{
    static std::once_flag once;
    static bool ok = false;
    std::call_once(once, [] { ok = mpg123_init() == MPG123_OK; });
    return ok;
}

}  // namespace

StreamChannel* StreamChannel::Open(DWORD handle, const void* bytes, size_t size, DWORD flags)
{
    if (!bytes || size == 0 || !InitLibrary())
        return nullptr;
    mpg123_handle* decoder = mpg123_new(nullptr, nullptr);
    if (!decoder)
        return nullptr;
    auto* source = new Source{static_cast<const unsigned char*>(bytes), size, 0};
    long rate = 0;
    int channels = 0;
    int encoding = 0;
    bool ok = mpg123_param(decoder, MPG123_ADD_FLAGS, MPG123_QUIET | MPG123_GAPLESS, 0) == MPG123_OK
              && mpg123_replace_reader_handle(decoder, StreamRead, StreamSeek, nullptr) == MPG123_OK
              && mpg123_open_handle(decoder, source) == MPG123_OK
              && mpg123_getformat(decoder, &rate, &channels, &encoding) == MPG123_OK
              && (channels == 1 || channels == 2) && rate > 0;
    if (ok) {
        // fix the output format to 16-bit at the file's rate, then index the
        // whole file so that length and seeking are exact
        mpg123_format_none(decoder);
        ok = mpg123_format(decoder, rate, channels, MPG123_ENC_SIGNED_16) == MPG123_OK
             && mpg123_scan(decoder) == MPG123_OK;
    }
    off_t length = ok ? mpg123_length(decoder) : static_cast<off_t>(-1);
    if (!ok || length <= 0) {
        mpg123_delete(decoder);
        delete source;
        return nullptr;
    }
    auto* stream = new StreamChannel(handle, decoder, source, rate, channels, flags);
    stream->frames_ = length;
    return stream;
}

StreamChannel::StreamChannel(DWORD handle, mpg123_handle_struct* decoder, Source* source, long rate,
                             int channels, DWORD flags)
    : Channel(handle), decoder_(decoder), source_(source), rate_(rate), channels_(channels),
      flags_(flags)
{
    loop = (flags & BASS_SAMPLE_LOOP) != 0;
}

StreamChannel::~StreamChannel()
{
    mpg123_close(decoder_);
    mpg123_delete(decoder_);
    delete source_;
}

DWORD StreamChannel::Flags() const
{
    DWORD flags = flags_ & ~static_cast<DWORD>(BASS_SAMPLE_LOOP | BASS_SAMPLE_8BITS | BASS_SAMPLE_MONO);
    if (channels_ == 1)
        flags |= BASS_SAMPLE_MONO;
    if (loop)
        flags |= BASS_SAMPLE_LOOP;
    return flags;
}

DWORD StreamChannel::Frequency() const
{
    return static_cast<DWORD>(rate_);
}

QWORD StreamChannel::Length() const
{
    return static_cast<QWORD>(frames_) * static_cast<QWORD>(channels_) * 2;
}

QWORD StreamChannel::Position() const
{
    // the decoder can hand out a few frames more than its index counted
    return static_cast<QWORD>(std::min(position_, frames_)) * static_cast<QWORD>(channels_) * 2;
}

QWORD StreamChannel::PositionBetween(QWORD from, QWORD to, int part, int whole) const
{
    // a loop back to the start inside the block: its start stands for it
    if (to < from || whole <= 0)
        return from;
    QWORD frame = static_cast<QWORD>(channels_) * 2;
    QWORD moved = (to - from) / frame * static_cast<QWORD>(part) / static_cast<QWORD>(whole);
    return from + moved * frame;
}

bool StreamChannel::SetPosition(QWORD pos)
{
    QWORD frame = pos / (static_cast<QWORD>(channels_) * 2);
    if (frame > static_cast<QWORD>(frames_))
        return false;
    if (mpg123_seek(decoder_, static_cast<off_t>(frame), SEEK_SET) < 0)
        return false;
    position_ = static_cast<int64_t>(frame);
    primed_ = false;
    ended_ = false;
    phase_ = 0.0;
    return true;
}

int StreamChannel::Decode(int16_t* samples, int frames)
{
    size_t want = static_cast<size_t>(frames) * static_cast<size_t>(channels_) * 2;
    size_t done = 0;
    auto* bytes = reinterpret_cast<unsigned char*>(samples);
    while (done < want) {
        size_t got = 0;
        int result = mpg123_read(decoder_, bytes + done, want - done, &got);
        done += got;
        if (result == MPG123_NEW_FORMAT)
            continue;
        if (result != MPG123_OK || got == 0)
            break;
    }
    int decoded = static_cast<int>(done / (static_cast<size_t>(channels_) * 2));
    position_ += decoded;
    return decoded;
}

int StreamChannel::Render(float* out, int frames, int rate)
{
    constexpr int kPiece = 256;
    int16_t samples[2 * kPiece];
    float mixed[2 * kPiece];
    int done = 0;
    if (rate == rate_) {
        while (done < frames && !ended_) {
            int want = std::min(kPiece, frames - done);
            int got = Decode(samples, want);
            for (int i = 0; i < got; ++i) {
                float left = samples[i * channels_] / 32768.0f;
                float right = channels_ == 2 ? samples[i * 2 + 1] / 32768.0f : left;
                mixed[2 * i] = left;
                mixed[2 * i + 1] = right;
                out[2 * (done + i)] += left;
                out[2 * (done + i) + 1] += right;
            }
            Remember(mixed, got);
            done += got;
            if (got < want) {
                if (loop && SetPosition(0))
                    continue;
                ended_ = true;
            }
        }
        return done;
    }
    // linear interpolation between the stream's frames
    double step = static_cast<double>(rate_) / rate;
    int produced = 0;
    while (done < frames && !ended_) {
        int count = 0;
        while (count < kPiece && done + count < frames) {
            while (!primed_ || phase_ >= 1.0) {
                int16_t frame[2];
                if (Decode(frame, 1) != 1) {
                    if (loop && SetPosition(0))
                        continue;
                    ended_ = true;
                    break;
                }
                previous_[0] = next_[0];
                previous_[1] = next_[1];
                next_[0] = frame[0] / 32768.0f;
                next_[1] = channels_ == 2 ? frame[1] / 32768.0f : next_[0];
                if (!primed_) {
                    previous_[0] = next_[0];
                    previous_[1] = next_[1];
                    primed_ = true;
                } else {
                    phase_ -= 1.0;
                }
            }
            if (ended_)
                break;
            float t = static_cast<float>(phase_);
            mixed[2 * count] = previous_[0] + (next_[0] - previous_[0]) * t;
            mixed[2 * count + 1] = previous_[1] + (next_[1] - previous_[1]) * t;
            phase_ += step;
            ++count;
        }
        for (int i = 0; i < 2 * count; ++i)
            out[2 * done + i] += mixed[i];
        Remember(mixed, count);
        done += count;
        produced += count;
    }
    return produced;
}
