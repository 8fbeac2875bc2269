#pragma once

#include <cstddef>
#include <cstdint>

// A bounds-checked cursor over a file read whole into memory. The first
// failure is kept as a message naming the file, the field and the byte
// offset; every later read fails at once.
class ByteReader {
public:
    ByteReader(const void* data, size_t size, const char* file);

    bool U32(uint32_t& out, const char* field);
    bool I32(int32_t& out, const char* field);
    bool U16(uint16_t& out, const char* field);
    bool U8(uint8_t& out, const char* field);
    // Refuses NaN and infinities.
    bool F32(float& out, const char* field);
    bool Bytes(void* out, size_t n, const char* field);
    // A count whose records take at least recordBytes each must fit in what is left.
    bool Count(uint32_t& out, size_t recordBytes, const char* field);
    // Records a failure at the current offset; always false.
    bool Fail(const char* field, const char* reason);

    size_t Offset() const { return pos_; }
    size_t Left() const { return size_ - pos_; }
    bool Failed() const { return failed_; }
    const char* Error() const { return error_; }
    const char* File() const { return file_; }

private:
    const uint8_t* data_;
    size_t size_;
    size_t pos_ = 0;
    const char* file_;
    bool failed_ = false;
    char error_[320] = {0};
};
