#pragma once

#include <cstddef>
#include <vector>

#include "engine/files/stream.h"

// A stream over bytes in memory: reads what it was given, writes grow it.
class MemoryStream : public Stream
{
public:
    MemoryStream() = default;
    MemoryStream(const void* data, int size);

    int Open(const char* path, const char* mode) override;
    int Close() override;
    int Read(void* buffer, int itemSize, int itemCount) override;
    int Write(const void* buffer, int itemSize, int itemCount) override;
    int Tell() override;
    int Seek(int offset, int origin) override;
    int Printf(const char* text) override;
    int Flush() override;
    char* Gets(char* buffer, int length) override;
    int Size() override { return static_cast<int>(bytes_.size()); }

    const std::vector<unsigned char>& Bytes() const { return bytes_; }

private:
    std::vector<unsigned char> bytes_;
    std::size_t position_ = 0;
};
