#include "engine/files/zip_stream.h"

#include <minizip/unzip.h>
#include <zlib.h>

#include <algorithm>
#include <climits>
#include <cstdio>

#include "engine/base/error_box.h"
#include "engine/files/virtual_file_system.h"

namespace {

// The rest of an entry is read to check it when it is small, or not much
// more than the entry's packed size.
constexpr long long kCheckedAlways = 1 << 20;
constexpr long long kCheckedRatio = 64;

unzFile Archive(void* archive)
{
    return static_cast<unzFile>(archive);
}

} // namespace

ZipStream::ZipStream(void* archive, const char* path, const char* archiveName) : archive_(archive)
{
    std::snprintf(path_, sizeof path_, "%s", path ? path : "");
    std::snprintf(archiveName_, sizeof archiveName_, "%s", archiveName ? archiveName : "");
}

ZipStream::~ZipStream()
{
    Close();
}

int ZipStream::Open(const char*, const char*)
{
    if (!archive_)
        return -1;
    unz_file_info info;
    if (unzGetCurrentFileInfo(Archive(archive_), &info, nullptr, 0, nullptr, 0, nullptr, 0) != UNZ_OK)
        return -1;
    if (info.uncompressed_size > static_cast<uLong>(INT_MAX))
        return -1;
    if (unzOpenCurrentFile(Archive(archive_)) != UNZ_OK)
        return -1;
    entryOpen_ = true;
    size_ = static_cast<int>(info.uncompressed_size);
    packedSize_ = static_cast<long long>(info.compressed_size);
    expectedCrc_ = info.crc;
    crc_ = crc32(0L, Z_NULL, 0);
    position_ = 0;
    return 0;
}

int ZipStream::ReadEntry(void* buffer, unsigned length)
{
    if (damaged_)
        return -1;
    int got = unzReadCurrentFile(Archive(archive_), buffer, length);
    // An inflate error, or an entry shorter than its record says: minizip
    // hands out less than was asked only where the data ends.
    if (got < 0 || (static_cast<unsigned>(got) < length && position_ + got < size_)) {
        damaged_ = true;
        ReportDamage();
        return -1;
    }
    crc_ = crc32(crc_, static_cast<const Bytef*>(buffer), static_cast<uInt>(got));
    position_ += got;
    if (position_ >= size_ && crc_ != expectedCrc_) {
        damaged_ = true;
        ReportDamage();
        return -1;
    }
    return got;
}

bool ZipStream::CheckRest()
{
    // Not a rest that unpacks to far more than the entry's packed size: that
    // is a refused bomb, not damage.
    long long left = static_cast<long long>(size_) - position_;
    if (entryOpen_ && !damaged_ && left > 0 && left <= std::max(kCheckedAlways, kCheckedRatio * packedSize_)) {
        char rest[4096];
        while (position_ < size_ && ReadEntry(rest, sizeof rest) > 0) {
        }
    }
    return damaged_;
}

int ZipStream::Size()
{
    return entryOpen_ ? size_ : -1;
}

bool ZipStream::Damaged()
{
    return damaged_;
}

void ZipStream::ReportDamage()
{
    if (reported_)
        return;
    reported_ = true;
    VirtualFileSystem::NoteDamaged(path_);
    ErrorBox("Error reading %s: damaged in %s", path_, archiveName_);
}

int ZipStream::Close()
{
    if (entryOpen_)
        unzCloseCurrentFile(Archive(archive_));
    entryOpen_ = false;
    if (archive_)
        unzClose(Archive(archive_));
    archive_ = nullptr;
    return 0;
}

int ZipStream::Read(void* buffer, int itemSize, int itemCount)
{
    if (!entryOpen_ || !buffer || itemSize <= 0 || itemCount <= 0)
        return 0;
    long long wanted = static_cast<long long>(itemSize) * itemCount;
    if (wanted > INT_MAX)
        wanted = static_cast<long long>(INT_MAX / itemSize) * itemSize;
    int got = ReadEntry(buffer, static_cast<unsigned>(wanted));
    if (got <= 0)
        return 0;
    return got / itemSize;
}

int ZipStream::Write(const void*, int, int)
{
    return -1;
}

int ZipStream::Tell()
{
    return position_;
}

int ZipStream::Seek(int offset, int origin)
{
    if (!entryOpen_)
        return -1;
    long long target;
    if (origin == 0)
        target = offset;
    else if (origin == 1)
        target = static_cast<long long>(position_) + offset;
    else if (origin == 2)
        target = static_cast<long long>(size_) + offset;
    else
        return -1;
    if (target < 0)
        target = 0;
    if (target > size_)
        target = size_;
    // Entries decompress forwards only: going back starts the entry again.
    if (target < position_) {
        unzCloseCurrentFile(Archive(archive_));
        entryOpen_ = false;
        if (unzOpenCurrentFile(Archive(archive_)) != UNZ_OK)
            return -1;
        entryOpen_ = true;
        crc_ = crc32(0L, Z_NULL, 0);
        position_ = 0;
    }
    char skip[4096];
    while (position_ < target) {
        long long left = target - position_;
        unsigned chunk = left < static_cast<long long>(sizeof skip) ? static_cast<unsigned>(left) : sizeof skip;
        if (ReadEntry(skip, chunk) <= 0)
            break;
    }
    return 0;
}

int ZipStream::Printf(const char*)
{
    return -1;
}

int ZipStream::Flush()
{
    return 0;
}

char* ZipStream::Gets(char* buffer, int length)
{
    if (!entryOpen_ || !buffer || length <= 0)
        return nullptr;
    int n = 0;
    while (n < length - 1) {
        char c;
        if (ReadEntry(&c, 1) != 1) {
            buffer[n] = 0;
            return nullptr;
        }
        if (c == '\r') {
            // The line feed after it.
            if (ReadEntry(&c, 1) < 0) {
                buffer[n] = 0;
                return nullptr;
            }
            break;
        }
        buffer[n++] = c;
    }
    buffer[n] = 0;
    return buffer;
}
