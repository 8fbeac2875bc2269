#pragma once

#include <cstdint>

#include "engine/files/virtual_file_system.h"
#include "engine/image/pixel_format.h"

class Stream;

struct ImageDesc {
    uint32_t width;
    uint32_t height;
    uint32_t pitch;
    PixelFormat format;
};

struct Palette {
    uint32_t entries[256];
    PixelFormat format;
};

class Image {
public:
    // Bigger pictures are refused, so sizes computed from headers cannot overflow.
    static constexpr uint32_t kMaxSide = 16384;
    static constexpr uint64_t kMaxBytes = 256u << 20;
    // The most pixels a file may declare: the device's largest texture
    // (4096 x 4096) in any shape. Checked before anything is unpacked.
    static constexpr uint64_t kMaxFilePixels = 4096u * 4096u;
    // What a picture read by name may unpack to against the bytes its file
    // takes where it lies: deflate alone packs at most about a thousand times,
    // so only a file packed twice over (runs inside an archive, a progressive
    // JPEG's runs of empty blocks) goes past this.
    static constexpr VirtualFileSystem::SizeBound kFileBound = {static_cast<int>(kMaxBytes), 4 << 20, 2048};

    Image();
    Image(const Image&) = delete;
    Image& operator=(const Image&) = delete;
    ~Image();

    int Create(const ImageDesc& desc, void* pixels = nullptr, Palette* palette = nullptr);
    int Create(uint32_t width, uint32_t height, const PixelFormat& format);
    int Release();
    const ImageDesc& GetDesc() const { return desc_; }
    uint8_t* PixelAddress(uint32_t x, uint32_t y) const
    {
        return pixels_ + static_cast<uint64_t>(y) * desc_.pitch + static_cast<uint64_t>(x) * desc_.format.BytesPerPixel();
    }
    uint8_t* Pixels() const { return pixels_; }
    Palette* GetPalette() const { return palette_; }
    const char* Name() const { return name_; }
    void SetName(const char* name);

    int Convert(const Image& source);
    int Scale(const Image& source);
    int Blit(const Image& source, int sourceX, int sourceY, int width, int height, int destX, int destY);
    Image& Assign(const Image& other);
    int BuildMipChain(Image* levels, int count, bool normalise) const;

    int Load(const char* name, bool pair);
    int LoadTGA(Stream* stream);
    int LoadBMP(Stream* stream);
    int LoadJPG(const char* name);
    int LoadJPGFromStream(Stream* stream);

private:
    void FreeOwned();
    // Whether the file being read may declare a picture of that size: within
    // kMaxFilePixels and, read by name, within kFileBound of its file; a
    // refusal of a named file is said with its reason.
    bool Affords(uint64_t width, uint64_t height, uint32_t bytesPerPixel) const;
    int ReadNamed(const char* name, int (Image::*reader)(Stream*));

    const char* reading_ = nullptr;

    char name_[32];
    ImageDesc desc_;
    bool ownsPixels_ = false;
    bool ownsPalette_ = false;
    uint8_t* pixels_ = nullptr;
    Palette* palette_ = nullptr;
};
