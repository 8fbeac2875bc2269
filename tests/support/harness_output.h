// Test helper: runs skelvane-render (or any command) and reads the 640x480 frames it writes.
#pragma once

#include <png.h>
#include <sys/wait.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace harness_output {

inline std::string Env(const char* name)
{
    const char* v = std::getenv(name);
    return v ? v : "";
}

// The command's exit status, -1 when it did not exit.
inline int RunCommand(const std::string& command)
{
    int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A 640x480 PNG as 0xAARRGGBB words; false for any other size or a broken file.
inline bool ReadPng(const std::string& path, std::vector<uint32_t>& argb)
{
    png_image image = {};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str()))
        return false;
    image.format = PNG_FORMAT_BGRA;
    if (image.width != 640 || image.height != 480) {
        png_image_free(&image);
        return false;
    }
    argb.assign(640 * 480, 0);
    return png_image_finish_read(&image, nullptr, argb.data(), 0, nullptr) != 0;
}

// The frames skelvane-render wrote into folder for times (frame_NNN_T.png, in order);
// "" when all read, else the path of the first that did not.
inline std::string ReadFrames(const std::string& folder, const std::vector<std::string>& times,
                              std::vector<std::vector<uint32_t>>& frames)
{
    frames.clear();
    for (size_t i = 0; i < times.size(); i++) {
        char png[64];
        std::snprintf(png, sizeof png, "/frame_%03zu_%.3f.png", i, std::atof(times[i].c_str()));
        frames.emplace_back();
        if (!ReadPng(folder + png, frames.back()))
            return folder + png;
    }
    return "";
}

} // namespace harness_output
