// Pictures as cameras, phones and screens make them, painted by ImageMagick once per build
// tree (each takes seconds) and kept in REAL_PICTURES_DIR: a plasma at a tenth of the size,
// enlarged, so that they compress as photographs do, a few times.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

struct real_picture {
    const char* name;
    int width;
    int height;
    const char* options;  // how ImageMagick writes it
    bool grain = false;   // noise in every pixel in place of the plasma: every coefficient in use
};

inline const std::vector<real_picture>& real_pictures()
{
    static const std::vector<real_picture> pictures = {
        {"screen-1920x1200.png", 1920, 1200, "PNG24:"},
        {"screen-2560x1440.png", 2560, 1440, "PNG24:"},
        {"photo-3000x2000.png", 3000, 2000, "PNG24:"},
        {"interlaced-4000x3000.png", 4000, 3000, "-interlace PNG PNG24:"},
        {"camera-6000x4000.jpg", 6000, 4000, "-quality 90 JPEG:"},
        {"panorama-8000x2000.jpg", 8000, 2000, "-quality 90 JPEG:"},
        {"progressive-4000x3000.jpg", 4000, 3000, "-interlace JPEG -quality 90 JPEG:"},
        {"phone-1600x1200.jpg", 1600, 1200, "-quality 85 JPEG:"},
    };
    return pictures;
}

inline std::string real_pictures_folder()
{
    const char* folder = getenv("REAL_PICTURES_DIR");
#ifdef REAL_PICTURES_DIR
    if (!folder)
        folder = REAL_PICTURES_DIR;
#endif
    return folder ? folder : "real-pictures";
}

// The picture's path, painted first when it is not there yet; empty when ImageMagick fails.
inline std::string real_picture_path(const real_picture& p)
{
    std::string folder = real_pictures_folder();
    mkdir(folder.c_str(), 0755);
    // The pictures people have in a folder of their own, as a web server may show it.
    folder += p.grain ? "/grain" : "/people";
    std::string path = folder + "/" + p.name;
    struct stat seen;
    if (stat(path.c_str(), &seen) == 0 && seen.st_size > 0)
        return path;
    mkdir(folder.c_str(), 0755);
    std::string options = p.options;
    std::string format;
    size_t colon = options.rfind(' ');
    std::string last = colon == std::string::npos ? options : options.substr(colon + 1);
    if (!last.empty() && last.back() == ':') {
        format = last;
        options = colon == std::string::npos ? "" : options.substr(0, colon);
    }
    std::string partial = path + ".part" + std::to_string(getpid());
    char command[1024];
    char source[128];
    if (p.grain)
        snprintf(source, sizeof source, "-size %dx%d xc:gray50 +noise Random", p.width, p.height);
    else
        snprintf(source, sizeof source, "-size %dx%d plasma: -resize %dx%d!", p.width / 10, p.height / 10, p.width,
                 p.height);
    snprintf(command, sizeof command, "convert -seed %d %s %s %s'%s' && mv '%s' '%s'", p.width + p.height, source,
             options.c_str(), format.c_str(), partial.c_str(), partial.c_str(), path.c_str());
    if (system(command) != 0)
        return "";
    return path;
}

// Read into a block of exactly its size, so that reading it leaves no freed memory behind.
inline std::vector<unsigned char> read_whole_file(const std::string& path)
{
    std::vector<unsigned char> data;
    FILE* f = fopen(path.c_str(), "rb");
    if (!f)
        return data;
    long size = fseek(f, 0, SEEK_END) == 0 ? ftell(f) : -1;
    if (size > 0 && fseek(f, 0, SEEK_SET) == 0) {
        data.resize(size_t(size));
        if (fread(data.data(), 1, data.size(), f) != data.size())
            data.clear();
    }
    fclose(f);
    return data;
}

// ImageMagick's own decoding of a JPEG scaled by the library to cover width x height (the
// same eighth as quill's loader chooses); *got_width and *got_height receive its size.
inline std::vector<unsigned char> real_picture_scaled(const std::string& path, int width, int height, int* got_width,
                                                      int* got_height)
{
    std::vector<unsigned char> rgb;
    char command[1024];
    snprintf(command, sizeof command, "convert -define jpeg:size=%dx%d '%s' -format '%%w %%h' info:", width, height,
             path.c_str());
    FILE* in = popen(command, "r");
    if (!in || fscanf(in, "%d %d", got_width, got_height) != 2) {
        if (in)
            pclose(in);
        return rgb;
    }
    pclose(in);
    snprintf(command, sizeof command, "convert -define jpeg:size=%dx%d '%s' -depth 8 rgb:-", width, height,
             path.c_str());
    in = popen(command, "r");
    if (!in)
        return rgb;
    unsigned char buffer[65536];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, in)) > 0)
        rgb.insert(rgb.end(), buffer, buffer + n);
    pclose(in);
    return rgb;
}

// ImageMagick's own view of the picture at width x height: r, g, b bytes, row after row.
inline std::vector<unsigned char> real_picture_resized(const std::string& path, int width, int height)
{
    std::vector<unsigned char> rgb;
    char command[1024];
    snprintf(command, sizeof command, "convert '%s' -resize %dx%d! -depth 8 rgb:-", path.c_str(), width, height);
    FILE* in = popen(command, "r");
    if (!in)
        return rgb;
    unsigned char buffer[65536];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, in)) > 0)
        rgb.insert(rgb.end(), buffer, buffer + n);
    pclose(in);
    return rgb;
}
