#pragma once

// An open file: the nine operations of buffered C file input and output.
// Sizes and positions are 32-bit. Destroyed by VirtualFileSystem::Close.
class Stream
{
public:
    virtual ~Stream() = default;

    // mode is a fopen mode text ("rb", "wb"); 0 ok, -1 failure.
    virtual int Open(const char* path, const char* mode) = 0;
    virtual int Close() = 0;
    // Whole items read or written.
    virtual int Read(void* buffer, int itemSize, int itemCount) = 0;
    virtual int Write(const void* buffer, int itemSize, int itemCount) = 0;
    virtual int Tell() = 0;
    // origin 0 = from the start, 1 = from the current position, 2 = from the end; 0 ok.
    virtual int Seek(int offset, int origin) = 0;
    virtual int Printf(const char* text) = 0;
    virtual int Flush() = 0;
    // One line into buffer, or nullptr.
    virtual char* Gets(char* buffer, int length) = 0;

    // The size in bytes without reading the stream, or -1 when it cannot be told.
    virtual int Size() { return -1; }
    // Whether a read stopped on bad data rather than at the end of the file.
    virtual bool Damaged() { return false; }
    // For a reader that gave up before the end: reads what is left when that
    // costs little, so that damage only the end tells (a CRC) is found and
    // named; whether the stream is damaged.
    virtual bool CheckRest() { return Damaged(); }
};
