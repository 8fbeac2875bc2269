// Zip archives mounted into the virtual file system as the engine mounts its
// data archive; the listing is walked, every entry named is opened through the
// file system and read to its end (in pieces, with seeks and line reads as the
// readers use them, and whole as a text).
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <set>
#include <string>

#include "engine/files/path.h"
#include "engine/files/text_file.h"
#include "engine/files/virtual_file_system.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    if (chdir(fuzz::TempFolder().c_str()) != 0)
        return 1;
    VirtualFileSystem::Init(".");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::WriteTemp("data.dat", data, size);
    // The names the central directory's records hold (mounting a second time just to list
    // them would double the cost of every input). Names the disk would answer are left out.
    std::set<std::string> names;
    for (size_t at = 0; at + 46 <= size && names.size() < 64; at++) {
        if (std::memcmp(data + at, "PK\x01\x02", 4) != 0)
            continue;
        size_t length = data[at + 28] | data[at + 29] << 8;
        if (length == 0 || length >= kMaxPath || at + 46 + length > size)
            continue;
        std::string name(reinterpret_cast<const char*>(data + at + 46), length);
        if (name.find('\0') == std::string::npos && name[0] != '/' && name[0] != '\\' &&
            name.find("..") == std::string::npos)
            names.insert(name);
    }
    if (VirtualFileSystem::Mount(VirtualFileSystem::kZipArchive, "data.dat") == -1)
        return 0;
    char found[kMaxPath];
    if (VirtualFileSystem::FindFirst("", "*"))
        while (VirtualFileSystem::FindNext(found)) {
        }
    VirtualFileSystem::FindClose();
    for (const std::string& name : names) {
        Stream* stream = VirtualFileSystem::Open(name.c_str(), "rb");
        if (!stream)
            continue;
        char buffer[4096];
        int total = 0;
        while (total < (8 << 20)) {
            int n = VirtualFileSystem::Read(buffer, 1, sizeof buffer, stream);
            if (n <= 0)
                break;
            total += n;
        }
        if (VirtualFileSystem::Seek(stream, 0, 0) == 0)
            stream->Gets(buffer, sizeof buffer);
        VirtualFileSystem::Seek(stream, 0, 2);
        VirtualFileSystem::Tell(stream);
        VirtualFileSystem::Close(stream);
        // As the script, shader files and scene texts are read: whole, by the record's size.
        char* text;
        int length;
        if (TextFile::Load(name.c_str(), &text, &length) == TextFile::kRead)
            std::free(text);
    }
    VirtualFileSystem::UnmountAll();
    return 0;
}
