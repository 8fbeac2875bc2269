#pragma once

class Stream;

// A mountable file system behind the VirtualFileSystem (an archive).
// Paths handed in are normalised (see NormalizePath).
class FileSystem
{
public:
    virtual ~FileSystem() = default;

    virtual int Mount(const char* path) = 0;
    virtual int Unmount() = 0;
    // A stream owned by the caller, or nullptr.
    virtual Stream* OpenFile(const char* path, const char* mode) = 0;
    // Whether the file is here, readable or not.
    virtual bool Holds(const char* path) = 0;
    // The bytes the file is stored in (packed, in an archive), or -1 when not here.
    virtual int PackedSize(const char* path) = 0;
    // True when this file system holds the folder and answers the listing.
    virtual bool FindFirst(const char* folder, const char* pattern) = 0;
    // out holds at least kMaxPath bytes.
    virtual bool FindNext(char* out) = 0;
    virtual int FindClose() = 0;
};
