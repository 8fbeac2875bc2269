#pragma once

class Stream;

// Every file the engine reads or writes: a plain file on disk first, then
// the mounted archives, newest first. Paths are normalised before use.
// Main thread only.
namespace VirtualFileSystem {

constexpr int kZipArchive = 1;

int Init(const char* root);
// A mount handle, or -1.
int Mount(int kind, const char* path);
int Unmount(int handle);
int UnmountAll();

// A stream owned by the caller (give it back through Close), or nullptr.
Stream* Open(const char* path, const char* mode);
int Close(Stream* stream);
int Read(void* buffer, int itemSize, int itemCount, Stream* stream);
int Write(const void* buffer, int itemSize, int itemCount, Stream* stream);
int Tell(Stream* stream);
int Seek(Stream* stream, int offset, int origin);
// The size without reading (-1 when the stream cannot tell), and whether a read
// stopped on bad data rather than at the end.
int Size(Stream* stream);
bool Damaged(Stream* stream);
// A reader that failed asks whether the rest of its file shows damage (see Stream::CheckRest).
bool CheckRest(Stream* stream);
// The size of a file read whole: its record's where it has one (an archived
// file is not inflated to find its end), else its end by seeking. The stream
// is left at its start; -1 when neither tells.
int WholeSize(Stream* stream);
// The bytes a file takes where it lies: a plain file's size, an archived
// one's packed size from its record; -1 when it is nowhere.
int StoredSize(const char* path);

// What a file read whole may cost: at most largest bytes, more than any real
// file of its kind; and, archived, no more than ratio times its packed size
// once past free, the size below which no file costs anything worth bounding.
struct SizeBound {
    int largest;
    int free;
    int ratio;
};
// Whether unpacking size bytes of the file is more than the bound allows,
// against the file's own stored size.
bool Exceeds(const char* path, int size, const SizeBound& bound);
// A file that exceeds the bound is refused, named, with the reason, as too
// large for what; true when refused.
bool RefuseOversized(const char* path, int size, const SizeBound& bound, const char* what);
// Readers note a file they refused (not damaged: it may be whole); whether the
// latest refusal was of that path.
void NoteRefused(const char* path);
bool Refused(const char* path);
// Whether a file of that name lies on disk or in an archive, readable or not:
// a file that fails to open or read yet is held here is damaged, not missing.
bool Holds(const char* path);
// Readers note each file they found damaged; the first is kept (nullptr when none),
// so that a start that fails can say it.
void NoteDamaged(const char* path);
const char* FirstDamaged();
int Remove(const char* path);
// On disk only: rename a file (replacing the target) and make a folder; 0 ok.
int Rename(const char* from, const char* to);
int MakeFolder(const char* path);

// One listing at a time: archives answer first, then the disk.
bool FindFirst(const char* folder, const char* pattern);
// out holds at least kMaxPath bytes.
bool FindNext(char* out);
int FindClose();

} // namespace VirtualFileSystem
