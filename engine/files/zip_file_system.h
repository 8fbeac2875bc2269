#pragma once

#include "engine/files/file_system.h"
#include "engine/files/handle_tree.h"
#include "engine/files/path.h"

// The entries of a zip archive, readable as if they lay in the archive's
// folder. Mounting indexes every entry by its lower-case name.
class ZipFileSystem : public FileSystem
{
public:
    struct Entry
    {
        char* name;
        unsigned long number;
        unsigned long position;
        int packed;  // the member's compressed size, at most INT_MAX
        // False for a folder known only from its members' paths.
        bool recorded;
    };

    ZipFileSystem() = default;
    ~ZipFileSystem() override;

    int Mount(const char* path) override;
    int Unmount() override;
    Stream* OpenFile(const char* path, const char* mode) override;
    bool Holds(const char* path) override;
    int PackedSize(const char* path) override;
    bool FindFirst(const char* folder, const char* pattern) override;
    bool FindNext(char* out) override;
    int FindClose() override;

    const HandleTree<Entry>& Index() const { return index_; }

private:
    static void NormalizeCase(char* name);
    // Indexes a copy of name; a folder found before its own record takes the record.
    void AddEntry(const char* name, const Entry& entry);
    // The folders above a member, for an archive that has no records of them.
    void AddFolders(const char* name);

    char archivePath_[kMaxPath] = {};
    char mountFolder_[kMaxPath] = {};
    void* archive_ = nullptr;
    int nextNode_ = -1;
    char listFolder_[kMaxPath] = {};
    char listPattern_[kMaxPath] = {};
    HandleTree<Entry> index_;
};
