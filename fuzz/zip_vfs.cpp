// Zip archives mounted into the virtual file system as the engine mounts its
// data archive; every entry is listed, opened through the file system and read
// to its end (in pieces, with seeks and line reads as the readers use them).
#include <unistd.h>

#include <string>
#include <vector>

#include "engine/files/path.h"
#include "engine/files/virtual_file_system.h"
#include "engine/files/zip_file_system.h"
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
    // The names the archive holds, from an index of its own.
    std::vector<std::string> names;
    {
        ZipFileSystem index;
        if (index.Mount("data.dat") != 0)
            return 0;
        const auto& tree = index.Index();
        int node = tree.Root();
        while (node != -1 && tree.GetNode(node)->left != -1)
            node = tree.GetNode(node)->left;
        for (; node != -1 && names.size() < 64; node = tree.Successor(node))
            names.emplace_back(tree.GetNode(node)->key);
        index.Unmount();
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
    }
    VirtualFileSystem::UnmountAll();
    return 0;
}
