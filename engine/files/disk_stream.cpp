#include "engine/files/disk_stream.h"

#include <sys/stat.h>

#include <climits>

DiskStream::~DiskStream()
{
    Close();
}

int DiskStream::Open(const char* path, const char* mode)
{
    Close();
    file_ = std::fopen(path, mode);
    if (!file_)
        return -1;
    // A folder opens for reading here but is no file: let the archives answer.
    struct stat info;
    if (fstat(fileno(file_), &info) != 0 || S_ISDIR(info.st_mode)) {
        Close();
        return -1;
    }
    return 0;
}

int DiskStream::Close()
{
    if (!file_)
        return 0;
    int result = std::fclose(file_);
    file_ = nullptr;
    return result;
}

int DiskStream::Read(void* buffer, int itemSize, int itemCount)
{
    if (!file_ || itemSize <= 0 || itemCount <= 0)
        return 0;
    return static_cast<int>(std::fread(buffer, static_cast<size_t>(itemSize), static_cast<size_t>(itemCount), file_));
}

int DiskStream::Write(const void* buffer, int itemSize, int itemCount)
{
    if (!file_ || itemSize <= 0 || itemCount <= 0)
        return 0;
    return static_cast<int>(std::fwrite(buffer, static_cast<size_t>(itemSize), static_cast<size_t>(itemCount), file_));
}

int DiskStream::Tell()
{
    return file_ ? static_cast<int>(std::ftell(file_)) : -1;
}

int DiskStream::Seek(int offset, int origin)
{
    if (!file_)
        return -1;
    int whence = origin == 0 ? SEEK_SET : origin == 1 ? SEEK_CUR : origin == 2 ? SEEK_END : -1;
    if (whence == -1)
        return -1;
    return std::fseek(file_, offset, whence);
}

int DiskStream::Printf(const char* text)
{
    return file_ && text ? std::fputs(text, file_) : -1;
}

int DiskStream::Flush()
{
    return file_ ? std::fflush(file_) : -1;
}

char* DiskStream::Gets(char* buffer, int length)
{
    if (!file_ || !buffer || length <= 0)
        return nullptr;
    return std::fgets(buffer, length, file_);
}

int DiskStream::Size()
{
    struct stat info;
    if (!file_ || fstat(fileno(file_), &info) != 0 || info.st_size > INT_MAX)
        return -1;
    return static_cast<int>(info.st_size);
}

bool DiskStream::Damaged()
{
    return file_ && std::ferror(file_);
}
