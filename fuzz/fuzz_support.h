// Helpers shared by the fuzz targets: a private temporary folder, whole-file
// writes into it, and a read-only Stream over the input bytes.
#pragma once

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "engine/files/stream.h"

namespace fuzz {

// A folder of this process's own, made on first use and left for the system to clean.
inline const std::string& TempFolder()
{
    static const std::string folder = [] {
        const char* base = std::getenv("TMPDIR");
        std::string pattern = std::string(base && *base ? base : "/tmp") + "/fuzz.XXXXXX";
        if (!mkdtemp(pattern.data()))
            std::abort();
        return pattern;
    }();
    return folder;
}

// Writes the bytes to TempFolder()/name; the full path.
inline std::string WriteTemp(const char* name, const uint8_t* data, size_t size)
{
    std::string path = TempFolder() + "/" + name;
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f || (size && std::fwrite(data, 1, size, f) != size) || std::fclose(f) != 0)
        std::abort();
    return path;
}

// The input as an open read-only file.
class MemoryStream : public Stream
{
public:
    MemoryStream(const uint8_t* data, size_t size) : data_(data), size_(static_cast<int>(size)) {}
    int Open(const char*, const char*) override { return 0; }
    int Close() override { return 0; }
    int Read(void* buffer, int itemSize, int itemCount) override
    {
        if (itemSize <= 0 || itemCount <= 0)
            return 0;
        int whole = (size_ - position_) / itemSize;
        int n = whole < itemCount ? whole : itemCount;
        std::memcpy(buffer, data_ + position_, static_cast<size_t>(n) * static_cast<size_t>(itemSize));
        position_ += n * itemSize;
        return n;
    }
    int Write(const void*, int, int) override { return 0; }
    int Tell() override { return position_; }
    int Seek(int offset, int origin) override
    {
        long long base = origin == 0 ? 0 : origin == 1 ? position_ : size_;
        long long target = base + offset;
        if (target < 0 || target > size_)
            return -1;
        position_ = static_cast<int>(target);
        return 0;
    }
    int Printf(const char*) override { return -1; }
    int Flush() override { return 0; }
    char* Gets(char* buffer, int length) override
    {
        if (length <= 0 || position_ >= size_)
            return nullptr;
        int i = 0;
        while (i < length - 1 && position_ < size_) {
            char c = static_cast<char>(data_[position_++]);
            buffer[i++] = c;
            if (c == '\n')
                break;
        }
        buffer[i] = '\0';
        return buffer;
    }

private:
    const uint8_t* data_;
    int size_;
    int position_ = 0;
};

// Every byte of a block, folded so that reading it cannot be optimised away.
inline unsigned Touch(const void* block, size_t size)
{
    const unsigned char* p = static_cast<const unsigned char*>(block);
    unsigned sum = 0;
    for (size_t i = 0; i < size; i++)
        sum = sum * 31 + p[i];
    return sum;
}

} // namespace fuzz
