#include "engine/files/memory_stream.h"

#include <cstring>

MemoryStream::MemoryStream(const void* data, int size)
{
    if (data && size > 0)
        bytes_.assign(static_cast<const unsigned char*>(data), static_cast<const unsigned char*>(data) + size);
}

int MemoryStream::Open(const char*, const char*)
{
    position_ = 0;
    return 0;
}

int MemoryStream::Close()
{
    return 0;
}

int MemoryStream::Read(void* buffer, int itemSize, int itemCount)
{
    if (itemSize <= 0 || itemCount <= 0 || position_ >= bytes_.size())
        return 0;
    size_t items = (bytes_.size() - position_) / static_cast<size_t>(itemSize);
    if (items > static_cast<size_t>(itemCount))
        items = static_cast<size_t>(itemCount);
    size_t n = items * static_cast<size_t>(itemSize);
    std::memcpy(buffer, bytes_.data() + position_, n);
    position_ += n;
    return static_cast<int>(items);
}

int MemoryStream::Write(const void* buffer, int itemSize, int itemCount)
{
    if (itemSize <= 0 || itemCount <= 0)
        return 0;
    size_t n = static_cast<size_t>(itemSize) * static_cast<size_t>(itemCount);
    if (position_ + n > bytes_.size())
        bytes_.resize(position_ + n);
    std::memcpy(bytes_.data() + position_, buffer, n);
    position_ += n;
    return itemCount;
}

int MemoryStream::Tell()
{
    return static_cast<int>(position_);
}

int MemoryStream::Seek(int offset, int origin)
{
    long base = origin == 0 ? 0 : origin == 1 ? static_cast<long>(position_) : static_cast<long>(bytes_.size());
    long to = base + offset;
    if (origin < 0 || origin > 2 || to < 0 || static_cast<size_t>(to) > bytes_.size())
        return -1;
    position_ = static_cast<size_t>(to);
    return 0;
}

int MemoryStream::Printf(const char* text)
{
    int n = static_cast<int>(std::strlen(text));
    return Write(text, 1, n) == n ? n : -1;
}

int MemoryStream::Flush()
{
    return 0;
}

char* MemoryStream::Gets(char* buffer, int length)
{
    if (length <= 0 || position_ >= bytes_.size())
        return nullptr;
    int n = 0;
    while (n < length - 1 && position_ < bytes_.size()) {
        char c = static_cast<char>(bytes_[position_++]);
        buffer[n++] = c;
        if (c == '\n')
            break;
    }
    buffer[n] = 0;
    return buffer;
}
