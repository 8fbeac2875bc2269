/*
 * Decodes little-endian values from a memory block, whatever the host's byte order. Every read
 * passes through Bytes, which checks the bounds and moves the cursor. Since a failure sticks, a
 * caller may test once after several reads, but must not use their outputs before that.
 */
#include "scene/byte_reader.h"

#include <cmath>
#include <cstdio>
#include <cstring>

// Null data counts as an empty file. Both pointers are kept, not copied, so they must outlive the
// reader.
ByteReader::ByteReader(const void* data, size_t size, const char* file)
    : data_(static_cast<const uint8_t*>(data)), size_(data ? size : 0), file_(file ? file : "scene")
{
}

bool ByteReader::Fail(const char* field, const char* reason)
{
    if (!failed_) {
        failed_ = true;
        std::snprintf(error_, sizeof error_, "%s: %s at byte %zu: %s", file_, field, pos_, reason);
    }
    return false;
}

bool ByteReader::Bytes(void* out, size_t n, const char* field)
{
    if (failed_)
        return false;
    if (n > Left())
        return Fail(field, "the file ends early");
    // An empty read skips memcpy, since data_ may be null.
    if (n)
        std::memcpy(out, data_ + pos_, n);
    pos_ += n;
    return true;
}

bool ByteReader::U32(uint32_t& out, const char* field)
{
    uint8_t b[4];
    if (!Bytes(b, 4, field))
        return false;
    out = static_cast<uint32_t>(b[0]) | static_cast<uint32_t>(b[1]) << 8 | static_cast<uint32_t>(b[2]) << 16
        | static_cast<uint32_t>(b[3]) << 24;
    return true;
}

bool ByteReader::I32(int32_t& out, const char* field)
{
    uint32_t u;
    if (!U32(u, field))
        return false;
    std::memcpy(&out, &u, sizeof out);
    return true;
}

bool ByteReader::U16(uint16_t& out, const char* field)
{
    uint8_t b[2];
    if (!Bytes(b, 2, field))
        return false;
    out = static_cast<uint16_t>(b[0] | b[1] << 8);
    return true;
}

bool ByteReader::U8(uint8_t& out, const char* field)
{
    return Bytes(&out, 1, field);
}

bool ByteReader::F32(float& out, const char* field)
{
    size_t at = pos_;
    uint32_t u;
    if (!U32(u, field))
        return false;
    std::memcpy(&out, &u, sizeof out);
    if (!std::isfinite(out)) {
        // Back to the field's start, so that the message gives its offset.
        pos_ = at;
        return Fail(field, "not a finite number");
    }
    return true;
}

bool ByteReader::Count(uint32_t& out, size_t recordBytes, const char* field)
{
    size_t at = pos_;
    if (!U32(out, field))
        return false;
    // Dividing avoids an overflow in out * recordBytes: with 10 bytes left and 4-byte records, 10
    // / 4 = 2, so a count of 3 is refused.
    if (recordBytes && out > Left() / recordBytes) {
        pos_ = at;
        char reason[96];
        std::snprintf(reason, sizeof reason, "count %u is more than the %zu bytes left can hold", out, Left());
        return Fail(field, reason);
    }
    return true;
}
