#include "engine/files/zip_file_system.h"

#include <minizip/unzip.h>

#include <cstdio>
#include <cstdlib>
#include <climits>
#include <cstring>
#include <vector>

#include "engine/files/memory_stream.h"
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

// Whether the archive's end record is there whole. minizip reads the fields of
// a record cut short as zeros, which makes a cut archive look empty.
bool EndRecordWhole(const char* path)
{
    constexpr long kRecord = 22;
    constexpr long kLongestComment = 0xffff;
    FILE* file = std::fopen(path, "rb");
    if (!file)
        return false;
    long size = std::fseek(file, 0, SEEK_END) == 0 ? std::ftell(file) : -1;
    long from = size > kRecord + kLongestComment ? size - kRecord - kLongestComment : 0;
    std::vector<unsigned char> tail(size >= kRecord ? static_cast<size_t>(size - from) : 0);
    bool read = !tail.empty() && std::fseek(file, from, SEEK_SET) == 0 &&
                std::fread(tail.data(), 1, tail.size(), file) == tail.size();
    std::fclose(file);
    if (!read)
        return false;
    // The last signature, as minizip finds it.
    for (size_t at = tail.size() - 4 + 1; at-- > 0;)
        if (std::memcmp(&tail[at], "PK\x05\x06", 4) == 0)
            return tail.size() - at >= static_cast<size_t>(kRecord);
    return false;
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
    if (!EndRecordWhole(path)) {
        Unmount();
        return -1;
    }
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
            name[info.size_filename] = 0;
            NormalizeCase(name);
            AddFolders(name);
            int packed = info.compressed_size > static_cast<uLong>(INT_MAX) ? INT_MAX
                                                                             : static_cast<int>(info.compressed_size);
            AddEntry(name, Entry{nullptr, where.num_of_file, where.pos_in_zip_directory, packed, true});
        }
        step = unzGoToNextFile(archive);
    }
    if (step != UNZ_END_OF_LIST_OF_FILE) {
        Unmount();
        return -1;
    }
    return 0;
}

void ZipFileSystem::AddEntry(const char* name, const Entry& entry)
{
    // A folder's own record, after its members made it: the same folder.
    int found = index_.Find(name);
    if (found != -1) {
        Entry* known = index_.Entries().Get(index_.GetNode(found)->entry);
        if (!known->recorded) {
            *known = Entry{known->name, entry.number, entry.position, entry.packed, entry.recorded};
            return;
        }
    }
    size_t length = std::strlen(name);
    char* copy = static_cast<char*>(std::malloc(length + 1));
    if (!copy)
        return;
    std::memcpy(copy, name, length + 1);
    int handle = index_.Entries().Add(Entry{copy, entry.number, entry.position, entry.packed, entry.recorded});
    if (handle == -1)
        std::free(copy);
    else if (index_.Insert(copy, handle) == -1) {
        index_.Entries().Remove(handle);
        std::free(copy);
    }
}

void ZipFileSystem::AddFolders(const char* name)
{
    // Archives from other tools often have no records for their folders.
    char folder[kMaxPath];
    for (const char* slash = std::strchr(name, '/'); slash && slash[1]; slash = std::strchr(slash + 1, '/')) {
        size_t length = static_cast<size_t>(slash - name) + 1;
        std::memcpy(folder, name, length);
        folder[length] = 0;
        if (index_.Find(folder) == -1)
            AddEntry(folder, Entry{nullptr, 0, 0, 0, false});
    }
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
    if (!entry->recorded)
        return new MemoryStream;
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

int ZipFileSystem::PackedSize(const char* path)
{
    const char* key = path ? After(path, mountFolder_) : nullptr;
    const HandleTree<Entry>::Node* node = key ? index_.GetNode(index_.Find(key)) : nullptr;
    const Entry* entry = node ? index_.Entries().Get(node->entry) : nullptr;
    return entry ? entry->packed : -1;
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
