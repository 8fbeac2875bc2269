#pragma once

#include "engine/files/virtual_file_system.h"

// A text file read whole and ended with a zero byte: the script, shader files,
// scene texts and texts. The largest real ones, detailed scenes, take about
// ten megabytes and pack a few times smaller; a file claiming far more, or an
// archived one that unpacks to far more than it packs to, is refused before
// a byte of it is read.
namespace TextFile {

constexpr VirtualFileSystem::SizeBound kBound = {64 << 20, 4 << 20, 32};

enum Result {
    kRead = 0,
    kNotFound = -1,
    // Held but not readable: damaged (already reported).
    kUnreadable = -2,
    // Held but refused as far too large for a text (already reported).
    kRefused = -3,
};

// On kRead *text holds *size bytes and a zero; give it back with std::free.
Result Load(const char* path, char** text, int* size);

} // namespace TextFile
