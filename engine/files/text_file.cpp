#include "engine/files/text_file.h"

#include <cstdlib>


namespace TextFile {

Result Load(const char* path, char** text, int* size)
{
    *text = nullptr;
    *size = 0;
    Stream* stream = VirtualFileSystem::Open(path, "rb");
    if (!stream)
        return VirtualFileSystem::Holds(path) ? kUnreadable : kNotFound;
    int bytes = VirtualFileSystem::WholeSize(stream);
    if (VirtualFileSystem::RefuseOversized(path, bytes, kBound, "a text")) {
        VirtualFileSystem::Close(stream);
        return kRefused;
    }
    char* data = nullptr;
    bool ok = bytes >= 0;
    if (ok) {
        data = static_cast<char*>(std::malloc(static_cast<size_t>(bytes) + 1));
        ok = data && (bytes == 0 || VirtualFileSystem::Read(data, bytes, 1, stream) == 1);
    }
    VirtualFileSystem::Close(stream);
    if (!ok) {
        std::free(data);
        return kUnreadable;
    }
    data[bytes] = '\0';
    *text = data;
    *size = bytes;
    return kRead;
}

} // namespace TextFile
