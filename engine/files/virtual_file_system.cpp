#include "engine/files/virtual_file_system.h"

#include <sys/stat.h>

#include <climits>
#include <cstdio>
#include <cstring>

#include "engine/base/error_box.h"
#include "engine/files/disk_listing.h"
#include "engine/files/disk_stream.h"
#include "engine/files/file_system.h"
#include "engine/files/handle_pool.h"
#include "engine/files/path.h"
#include "engine/files/zip_file_system.h"
#include "platform/win32/windows.h"

namespace {

constexpr int kNoSource = -2;
constexpr int kDiskSource = -1;

char s_root[kMaxPath];
HandlePool<FileSystem*> s_mounts;
int s_listingSource = kNoSource;
char s_firstDamaged[kMaxPath];
char s_lastRefused[kMaxPath];

} // namespace

namespace VirtualFileSystem {

int Init(const char* root)
{
    std::snprintf(s_root, sizeof s_root, "%s", root ? root : "");
    s_mounts.Create(1);
    s_listingSource = kNoSource;
    return 0;
}

int Mount(int kind, const char* path)
{
    if (kind != kZipArchive)
        return -1;
    FileSystem* fs = new ZipFileSystem;
    if (fs->Mount(path) != 0) {
        delete fs;
        return -1;
    }
    int handle = s_mounts.AddFront(fs);
    if (handle == -1)
        delete fs;
    return handle;
}

int Unmount(int handle)
{
    FileSystem** mount = s_mounts.Get(handle);
    if (!mount)
        return 0;
    if (s_listingSource == handle)
        s_listingSource = kNoSource;
    delete *mount;
    s_mounts.Remove(handle);
    return 0;
}

int UnmountAll()
{
    for (int h = s_mounts.Head(); h != -1; h = s_mounts.Next(h))
        delete (*s_mounts.Get(h));
    s_mounts.Destroy();
    if (s_listingSource >= 0)
        s_listingSource = kNoSource;
    return 0;
}

Stream* Open(const char* path, const char* mode)
{
    char normal[kMaxPath];
    if (!mode || !NormalizePath(normal, path))
        return nullptr;
    DiskStream* disk = new DiskStream;
    if (disk->Open(normal, mode) == 0)
        return disk;
    delete disk;
    for (int h = s_mounts.Head(); h != -1; h = s_mounts.Next(h))
        if (Stream* stream = (*s_mounts.Get(h))->OpenFile(normal, mode))
            return stream;
    return nullptr;
}

int Close(Stream* stream)
{
    if (!stream)
        return 0;
    stream->Close();
    delete stream;
    return 0;
}

int Read(void* buffer, int itemSize, int itemCount, Stream* stream)
{
    return stream ? stream->Read(buffer, itemSize, itemCount) : 0;
}

int Write(const void* buffer, int itemSize, int itemCount, Stream* stream)
{
    return stream ? stream->Write(buffer, itemSize, itemCount) : 0;
}

int Tell(Stream* stream)
{
    return stream ? stream->Tell() : -1;
}

int Seek(Stream* stream, int offset, int origin)
{
    return stream ? stream->Seek(offset, origin) : -1;
}

int Size(Stream* stream)
{
    return stream ? stream->Size() : -1;
}

bool Damaged(Stream* stream)
{
    return stream && stream->Damaged();
}

bool CheckRest(Stream* stream)
{
    return stream && stream->CheckRest();
}

int WholeSize(Stream* stream)
{
    int size = Size(stream);
    if (size < 0 && Seek(stream, 0, 2) == 0)
        size = Tell(stream);
    return size >= 0 && Seek(stream, 0, 0) == 0 ? size : -1;
}

int StoredSize(const char* path)
{
    char normal[kMaxPath];
    if (!NormalizePath(normal, path))
        return -1;
    // The same order as Open: a plain file wins over an archived one.
    struct stat info;
    if (stat(normal, &info) == 0 && S_ISREG(info.st_mode))
        return info.st_size > INT_MAX ? INT_MAX : static_cast<int>(info.st_size);
    for (int h = s_mounts.Head(); h != -1; h = s_mounts.Next(h))
        if ((*s_mounts.Get(h))->Holds(normal))
            return (*s_mounts.Get(h))->PackedSize(normal);
    return -1;
}

namespace {

// The most bytes the bound lets a file stored in stored bytes unpack to.
long long Allowed(int stored, const SizeBound& bound)
{
    long long inflated = stored < 0 ? 0 : static_cast<long long>(stored) * bound.ratio;
    long long allowed = inflated > bound.free ? inflated : bound.free;
    return allowed < bound.largest ? allowed : bound.largest;
}

} // namespace

bool Exceeds(const char* path, int size, const SizeBound& bound)
{
    if (size <= bound.free)
        return false;
    return size > bound.largest || size > Allowed(StoredSize(path), bound);
}

bool RefuseOversized(const char* path, int size, const SizeBound& bound, const char* what)
{
    if (!Exceeds(path, size, bound))
        return false;
    char normal[kMaxPath];
    const char* name = NormalizePath(normal, path) ? normal : path;
    NoteRefused(name);
    if (size > bound.largest)
        ErrorBox("Error reading %s: refused, %d bytes is too large for %s (at most %d)", name, size, what, bound.largest);
    else
        ErrorBox("Error reading %s: refused, %d bytes unpacked from %d is too large for %s "
                 "(at most %d times its packed size)", name, size, StoredSize(path), what, bound.ratio);
    return true;
}

void NoteRefused(const char* path)
{
    if (!path || !NormalizePath(s_lastRefused, path))
        s_lastRefused[0] = 0;
}

bool Refused(const char* path)
{
    char normal[kMaxPath];
    return path && s_lastRefused[0] && NormalizePath(normal, path) && std::strcmp(normal, s_lastRefused) == 0;
}

bool Holds(const char* path)
{
    char normal[kMaxPath];
    if (!NormalizePath(normal, path))
        return false;
    struct stat info;
    if (stat(normal, &info) == 0 && !S_ISDIR(info.st_mode))
        return true;
    for (int h = s_mounts.Head(); h != -1; h = s_mounts.Next(h))
        if ((*s_mounts.Get(h))->Holds(normal))
            return true;
    return false;
}

void NoteDamaged(const char* path)
{
    if (!s_firstDamaged[0] && path)
        NormalizePath(s_firstDamaged, path);
}

const char* FirstDamaged()
{
    return s_firstDamaged[0] ? s_firstDamaged : nullptr;
}

int Remove(const char* path)
{
    char normal[kMaxPath];
    if (!NormalizePath(normal, path))
        return -1;
    return std::remove(normal);
}

int Rename(const char* from, const char* to)
{
    char a[kMaxPath], b[kMaxPath];
    if (!NormalizePath(a, from) || !NormalizePath(b, to))
        return -1;
    return std::rename(a, b) == 0 ? 0 : -1;
}

int MakeFolder(const char* path)
{
    char normal[kMaxPath];
    if (!NormalizePath(normal, path))
        return -1;
    return _mkdir(normal) == 0 ? 0 : -1;
}

bool FindFirst(const char* folder, const char* pattern)
{
    FindClose();
    char normal[kMaxPath];
    if (!pattern || !NormalizePath(normal, folder))
        return false;
    for (int h = s_mounts.Head(); h != -1; h = s_mounts.Next(h)) {
        if ((*s_mounts.Get(h))->FindFirst(normal, pattern)) {
            s_listingSource = h;
            return true;
        }
    }
    s_listingSource = kDiskSource;
    return DirFindFirst(normal, pattern);
}

bool FindNext(char* out)
{
    out[0] = 0;
    if (s_listingSource == kDiskSource)
        return DirFindNext(out);
    if (FileSystem** mount = s_mounts.Get(s_listingSource))
        return (*mount)->FindNext(out);
    return false;
}

int FindClose()
{
    if (s_listingSource == kDiskSource)
        DirFindClose();
    else if (FileSystem** mount = s_mounts.Get(s_listingSource))
        (*mount)->FindClose();
    s_listingSource = kNoSource;
    return 0;
}

} // namespace VirtualFileSystem
