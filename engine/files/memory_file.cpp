#include "engine/files/memory_file.h"

#include <cstdlib>

#include "engine/base/error_box.h"
#include "engine/files/stream.h"
#include "engine/files/virtual_file_system.h"

int MemoryFile::Load(const char* path)
{
    Free();
    Stream* stream = VirtualFileSystem::Open(path, "rb");
    if (!stream) {
        if (VirtualFileSystem::Holds(path))
            ErrorBox("Error reading %s", path);
        else
            ErrorBox("Error file not found %s", path);
        return -1;
    }
    int result = -1;
    int size = -1;
    if (VirtualFileSystem::Seek(stream, 0, 2) == 0)
        size = VirtualFileSystem::Tell(stream);
    if (size >= 0 && VirtualFileSystem::Seek(stream, 0, 0) == 0) {
        unsigned char* data = static_cast<unsigned char*>(std::malloc(size > 0 ? static_cast<size_t>(size) : 1));
        if (data) {
            if (VirtualFileSystem::Read(data, size, 1, stream) == 1) {
                data_ = data;
                size_ = size;
                result = 0;
            } else {
                ErrorBox("Error reading %s", path);
                std::free(data);
            }
        }
    }
    VirtualFileSystem::Close(stream);
    return result;
}

int MemoryFile::Free()
{
    std::free(data_);
    data_ = nullptr;
    size_ = 0;
    return 0;
}
