#pragma once

#include "engine/files/path.h"
#include "engine/files/stream.h"

// One entry of a zip archive, decompressed as it is read. The stream owns an
// archive handle of its own, already positioned on the entry.
class ZipStream : public Stream
{
public:
    // path and archive name the entry in damage reports.
    ZipStream(void* archive, const char* path, const char* archiveName);
    ~ZipStream() override;

    int Open(const char* path, const char* mode) override;
    int Close() override;
    int Read(void* buffer, int itemSize, int itemCount) override;
    int Write(const void* buffer, int itemSize, int itemCount) override;
    int Tell() override;
    int Seek(int offset, int origin) override;
    int Printf(const char* text) override;
    int Flush() override;
    char* Gets(char* buffer, int length) override;
    // The size its record gives, known without inflating anything.
    int Size() override;
    bool Damaged() override;
    bool CheckRest() override;

    // Says once which entry of which archive cannot be read.
    void ReportDamage();

private:
    // Bytes read into buffer, or -1 once the entry proved damaged (an inflate
    // error, an early end, or a CRC that differs when its last byte is read).
    int ReadEntry(void* buffer, unsigned length);

    void* archive_;
    bool entryOpen_ = false;
    int position_ = 0;
    int size_ = 0;
    long long packedSize_ = 0;
    unsigned long crc_ = 0;
    unsigned long expectedCrc_ = 0;
    // Damage stays: the same bytes decompress the same way after a restart.
    bool damaged_ = false;
    bool reported_ = false;
    char path_[kMaxPath] = {};
    char archiveName_[kMaxPath] = {};
};
