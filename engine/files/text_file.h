#pragma once

// A text file read whole and ended with a zero byte: the script, shader files,
// scene texts and texts. The real ones are a few hundred kilobytes; a file
// claiming far more is refused before a byte of it is read.
namespace TextFile {

constexpr int kMaxSize = 16 * 1024 * 1024;

enum Result {
    kRead = 0,
    kNotFound = -1,
    // Held but not readable: damaged or far too large (both already reported).
    kUnreadable = -2,
};

// On kRead *text holds *size bytes and a zero; give it back with std::free.
Result Load(const char* path, char** text, int* size);

} // namespace TextFile
