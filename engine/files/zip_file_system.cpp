#include "engine/files/zip_file_system.h"

#include <minizip/unzip.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "engine/files/zip_stream.h"

namespace {

bool IsWriteMode(const char* mode)
{
    return !mode || std::strpbrk(mode, "wWaA") != nullptr;
}

// The rest of path after prefix, or nullptr when path does not begin with it.
const char* After(const char* path, const char* prefix)
{
    size_t n = std::strlen(prefix);
    return std::strncmp(path, prefix, n) == 0 ? path + n : nullptr;
}

bool Copy(char* out, const char* text)
{
    size_t n = std::strlen(text);
    if (n >= static_cast<size_t>(kMaxPath))
        return false;
    std::memcpy(out, text, n + 1);
    return true;
}

// An archive with no entries is only its end record, which minizip cannot
// find at offset 0; it is still a valid, empty archive.
bool IsEmptyArchive(const char* path)
{
    FILE* file = std::fopen(path, "rb");
    if (!file)
        return false;
    unsigned char record[22];
    bool empty = std::fread(record, 1, sizeof record, file) == sizeof record;
    if (empty) {
        unsigned entries = record[10] | record[11] << 8;
        unsigned comment = record[20] | record[21] << 8;
        long size = std::fseek(file, 0, SEEK_END) == 0 ? std::ftell(file) : -1;
        empty = std::memcmp(record, "PK\x05\x06", 4) == 0 && entries == 0 &&
                size == static_cast<long>(sizeof record + comment);
    }
    std::fclose(file);
    return empty;
}

} // namespace

ZipFileSystem::~ZipFileSystem()
{
    Unmount();
}

int ZipFileSystem::Mount(const char* path)
{
    Unmount();
    if (!path)
        return -1;
    if (!NormalizePath(archivePath_, path))
        return -1;
    GetDirectoryPart(mountFolder_, archivePath_);
    if (index_.Create() != 0) {
        Unmount();
        return -1;
    }
    unzFile archive = unzOpen(path);
    if (!archive)
        return IsEmptyArchive(path) ? 0 : (Unmount(), -1);
    archive_ = archive;
    unz_global_info global;
    if (unzGetGlobalInfo(archive, &global) != UNZ_OK) {
        Unmount();
        return -1;
    }
    if (global.number_entry == 0)
        return 0;
    int step = unzGoToFirstFile(archive);
    while (step == UNZ_OK) {
        char name[kMaxPath];
        unz_file_info info;
        unz_file_pos where;
        if (unzGetCurrentFileInfo(archive, &info, name, sizeof name, nullptr, 0, nullptr, 0) != UNZ_OK ||
            unzGetFilePos(archive, &where) != UNZ_OK) {
            Unmount();
            return -1;
        }
        // A name longer than a path cannot be looked up; minizip would have cut it.
        if (info.size_filename < static_cast<uLong>(kMaxPath)) {
            char* copy = static_cast<char*>(std::malloc(info.size_filename + 1));
            if (copy) {
                std::memcpy(copy, name, info.size_filename);
                copy[info.size_filename] = 0;
                NormalizeCase(copy);
                int entry = index_.Entries().Add(Entry{copy, where.num_of_file, where.pos_in_zip_directory});
                if (entry == -1)
                    std::free(copy);
                else if (index_.Insert(copy, entry) == -1) {
                    index_.Entries().Remove(entry);
                    std::free(copy);
                }
            }
        }
        step = unzGoToNextFile(archive);
    }
    if (step != UNZ_END_OF_LIST_OF_FILE) {
        Unmount();
        return -1;
    }
    return 0;
}

void ZipFileSystem::NormalizeCase(char* name)
{
    for (char* p = name; *p; ++p)
        if (*p >= 'A' && *p <= 'Z')
            *p = static_cast<char>(*p - 'A' + 'a');
}

int ZipFileSystem::Unmount()
{
    HandlePool<Entry>& entries = index_.Entries();
    for (int h = entries.Head(); h != -1; h = entries.Next(h))
        std::free(entries.Get(h)->name);
    index_.Destroy();
    if (archive_)
        unzClose(static_cast<unzFile>(archive_));
    archive_ = nullptr;
    nextNode_ = -1;
    listFolder_[0] = 0;
    listPattern_[0] = 0;
    return 0;
}

Stream* ZipFileSystem::OpenFile(const char* path, const char* mode)
{
    if (!path || IsWriteMode(mode))
        return nullptr;
    const char* key = After(path, mountFolder_);
    if (!key)
        return nullptr;
    const HandleTree<Entry>::Node* node = index_.GetNode(index_.Find(key));
    if (!node)
        return nullptr;
    const Entry* entry = index_.Entries().Get(node->entry);
    unzFile archive = unzOpen(archivePath_);
    if (!archive)
        return nullptr;
    unz_file_pos where;
    where.pos_in_zip_directory = entry->position;
    where.num_of_file = entry->number;
    ZipStream* stream = new ZipStream(archive, path, archivePath_);
    if (unzGoToFilePos(archive, &where) != UNZ_OK || stream->Open(path, mode) != 0) {
        // Listed but unreadable: not the same as a file that is not there.
        stream->ReportDamage();
        delete stream;
        return nullptr;
    }
    return stream;
}

bool ZipFileSystem::Holds(const char* path)
{
    const char* key = path ? After(path, mountFolder_) : nullptr;
    return key && index_.Find(key) != -1;
}

bool ZipFileSystem::FindFirst(const char* folder, const char* pattern)
{
    FindClose();
    if (!folder || !pattern)
        return false;
    const char* relative = After(folder, mountFolder_);
    if (!relative)
        return false;
    int node = index_.Find(relative);
    if (node == -1)
        return false;
    if (!Copy(listFolder_, relative) || !Copy(listPattern_, pattern)) {
        FindClose();
        return false;
    }
    nextNode_ = index_.Successor(node);
    return nextNode_ != -1;
}

bool ZipFileSystem::FindNext(char* out)
{
    size_t folderLength = std::strlen(listFolder_);
    while (nextNode_ != -1) {
        const HandleTree<Entry>::Node* node = index_.GetNode(nextNode_);
        const Entry* entry = index_.Entries().Get(node->entry);
        if (std::strncmp(entry->name, listFolder_, folderLength) != 0)
            break;
        nextNode_ = index_.Successor(nextNode_);
        if (WildcardMatch(entry->name, listPattern_)) {
            int length = std::snprintf(out, kMaxPath, "%s%s", mountFolder_, entry->name);
            if (length >= 0 && length < kMaxPath)
                return true;
        }
    }
    nextNode_ = -1;
    return false;
}

int ZipFileSystem::FindClose()
{
    listFolder_[0] = 0;
    listPattern_[0] = 0;
    nextNode_ = -1;
    return 0;
}
