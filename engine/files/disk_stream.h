#pragma once

#include <cstdio>

#include "engine/files/stream.h"

// A plain file on disk through stdio.
class DiskStream : public Stream
{
public:
    ~DiskStream() override;

    int Open(const char* path, const char* mode) override;
    int Close() override;
    int Read(void* buffer, int itemSize, int itemCount) override;
    int Write(const void* buffer, int itemSize, int itemCount) override;
    int Tell() override;
    int Seek(int offset, int origin) override;
    int Printf(const char* text) override;
    int Flush() override;
    char* Gets(char* buffer, int length) override;
    int Size() override;
    bool Damaged() override;

private:
    FILE* file_ = nullptr;
};
