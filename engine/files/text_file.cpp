#include "engine/files/text_file.h"

#include <cstdlib>

#include "engine/base/error_box.h"
#include "engine/files/path.h"
#include "engine/files/virtual_file_system.h"

namespace TextFile {

Result Load(const char* path, char** text, int* size)
{
    *text = nullptr;
    *size = 0;
    Stream* stream = VirtualFileSystem::Open(path, "rb");
    if (!stream)
        return VirtualFileSystem::Holds(path) ? kUnreadable : kNotFound;
    // An archive's record tells the size; seeking to the end would inflate it all.
    int bytes = VirtualFileSystem::Size(stream);
    if (bytes < 0 && VirtualFileSystem::Seek(stream, 0, 2) == 0)
        bytes = VirtualFileSystem::Tell(stream);
    if (bytes > kMaxSize) {
        char normal[kMaxPath];
        const char* name = NormalizePath(normal, path) ? normal : path;
        VirtualFileSystem::NoteDamaged(name);
        ErrorBox("Error reading %s: %d bytes is too large for a text (at most %d)", name, bytes, kMaxSize);
        VirtualFileSystem::Close(stream);
        return kUnreadable;
    }
    char* data = nullptr;
    bool ok = bytes >= 0 && VirtualFileSystem::Seek(stream, 0, 0) == 0;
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
