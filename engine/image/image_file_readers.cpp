#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "engine/base/error_box.h"
#include "engine/files/path.h"
#include "engine/files/stream.h"
#include "engine/files/virtual_file_system.h"
#include "engine/image/image.h"

namespace {

uint32_t Read16(const uint8_t* p)
{
    return static_cast<uint32_t>(p[0] | (p[1] << 8));
}

uint32_t Read32(const uint8_t* p)
{
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16
        | static_cast<uint32_t>(p[3]) << 24;
}

bool ReadExactly(Stream* stream, void* buffer, uint64_t bytes)
{
    if (bytes == 0)
        return true;
    if (bytes > 0x7FFFFFFF)
        return false;
    return VirtualFileSystem::Read(buffer, static_cast<int>(bytes), 1, stream) == 1;
}

// Whether the stream holds at least bytes more from where it stands, so that a
// header claiming a large picture in a short file fails before anything is allocated.
// An archive's record tells the size: seeking to the end would inflate the whole entry.
bool HoldsAtLeast(Stream* stream, uint64_t bytes)
{
    int position = VirtualFileSystem::Tell(stream);
    if (position < 0)
        return false;
    int size = VirtualFileSystem::Size(stream);
    if (size < 0) {
        if (VirtualFileSystem::Seek(stream, 0, 2) != 0)
            return false;
        size = VirtualFileSystem::Tell(stream);
        if (VirtualFileSystem::Seek(stream, position, 0) != 0)
            return false;
    }
    if (size < position)
        return false;
    return static_cast<uint64_t>(size - position) >= bytes;
}

// Stores file row i as image row i (top-down) or height - 1 - i.
void StoreRows(Image& image, const uint8_t* rows, uint64_t rowBytes, bool topDown)
{
    const ImageDesc& d = image.GetDesc();
    uint64_t bytes = static_cast<uint64_t>(d.width) * d.format.BytesPerPixel();
    for (uint32_t i = 0; i < d.height; i++) {
        uint32_t y = topDown ? i : d.height - 1 - i;
        std::memcpy(image.PixelAddress(0, y), rows + i * rowBytes, bytes);
    }
}

} // namespace

bool Image::Affords(uint64_t width, uint64_t height, uint32_t bytesPerPixel) const
{
    if (width > kMaxSide || height > kMaxSide || width * height > kMaxFilePixels) {
        if (reading_) {
            char normal[kMaxPath];
            const char* name = NormalizePath(normal, reading_) ? normal : reading_;
            VirtualFileSystem::NoteRefused(name);
            ErrorBox("Error reading %s: refused, %llu x %llu pixels is too large for a picture (at most %llu)", name,
                static_cast<unsigned long long>(width), static_cast<unsigned long long>(height),
                static_cast<unsigned long long>(kMaxFilePixels));
        }
        return false;
    }
    if (!reading_)
        return true;
    return !VirtualFileSystem::RefuseOversized(reading_, static_cast<int>(width * height * bytesPerPixel), kFileBound,
        "a picture");
}

int Image::ReadNamed(const char* name, int (Image::*reader)(Stream*))
{
    Stream* stream = VirtualFileSystem::Open(name, "rb");
    if (!stream)
        return -1;
    reading_ = name;
    int result = (this->*reader)(stream);
    reading_ = nullptr;
    if (result != 0)
        VirtualFileSystem::CheckRest(stream);
    VirtualFileSystem::Close(stream);
    return result;
}

int Image::LoadTGA(Stream* stream)
{
    uint8_t header[18];
    if (!ReadExactly(stream, header, sizeof header))
        return -1;
    if (header[0] && VirtualFileSystem::Seek(stream, header[0], 1) != 0)
        return -1;
    if (header[1] != 0)
        return -1;
    uint8_t type = header[2];
    if (type != 2 && type != 10)
        return -1;
    uint32_t width = Read16(header + 12), height = Read16(header + 14);
    uint8_t depth = header[16];
    // Only 24 and 32 bits are true-colour layouts we can read byte for byte.
    if (depth != 24 && depth != 32)
        return -1;
    if (width == 0 || height == 0)
        return -1;
    // TGA stores little-endian pixels; our 24-bit layout is byte order B, G, R.
    const PixelFormat& format = depth == 24 ? PixelFormatTable::B8G8R8 : PixelFormatTable::A8R8G8B8;
    uint32_t bpp = depth / 8;
    uint64_t total = static_cast<uint64_t>(width) * height;
    // A run-length file a thousandth of the picture's size may declare it.
    if (!Affords(width, height, bpp))
        return -1;
    // A run-length packet holds at most 128 pixels.
    if (!HoldsAtLeast(stream, type == 2 ? total * bpp : (total + 127) / 128 * (1 + bpp)))
        return -1;
    if (Create(width, height, format) != 0)
        return -1;
    // The file's rows unpack straight into the picture, whose rows are as long; a
    // bottom-up file is turned over afterwards.
    uint8_t* buffer = pixels_;
    bool ok = true;
    if (type == 2) {
        ok = ReadExactly(stream, buffer, total * bpp);
    } else {
        uint64_t filled = 0;
        while (ok && filled < total) {
            uint8_t h;
            if (!ReadExactly(stream, &h, 1)) {
                ok = false;
                break;
            }
            uint64_t count = (h & 0x7F) + 1u;
            if (count > total - filled)
                count = total - filled;
            uint8_t* at = buffer + filled * bpp;
            if (h & 0x80) {
                uint8_t pixel[4];
                if (!ReadExactly(stream, pixel, bpp)) {
                    ok = false;
                    break;
                }
                for (uint64_t i = 0; i < count; i++)
                    std::memcpy(at + i * bpp, pixel, bpp);
            } else {
                ok = ReadExactly(stream, at, count * bpp);
            }
            filled += count;
        }
    }
    if (ok && (header[17] & 0x20) == 0) {
        uint64_t rowBytes = static_cast<uint64_t>(width) * bpp;
        uint8_t* spare = static_cast<uint8_t*>(std::malloc(rowBytes));
        if (!spare)
            return -1;
        for (uint32_t top = 0, bottom = height - 1; top < bottom; top++, bottom--) {
            std::memcpy(spare, PixelAddress(0, top), rowBytes);
            std::memcpy(PixelAddress(0, top), PixelAddress(0, bottom), rowBytes);
            std::memcpy(PixelAddress(0, bottom), spare, rowBytes);
        }
        std::free(spare);
    }
    return ok ? 0 : -1;
}

int Image::LoadBMP(Stream* stream)
{
    uint8_t fileHeader[14], info[40];
    if (!ReadExactly(stream, fileHeader, sizeof fileHeader) || !ReadExactly(stream, info, sizeof info))
        return -1;
    uint32_t infoSize = Read32(info);
    int32_t width = static_cast<int32_t>(Read32(info + 4));
    int32_t height = static_cast<int32_t>(Read32(info + 8));
    uint32_t bits = Read16(info + 14);
    uint32_t compression = Read32(info + 16);
    uint32_t coloursUsed = Read32(info + 32);
    uint32_t dataOffset = Read32(fileHeader + 10);
    if (infoSize < 40 || infoSize > 0x10000)
        return -1;
    if ((bits != 8 && bits != 24) || compression != 0)
        return -1;
    if (width <= 0 || height <= 0)
        return -1;
    // Uncompressed, yet held to the same size as the other kinds.
    if (!Affords(static_cast<uint64_t>(width), static_cast<uint64_t>(height), bits / 8))
        return -1;
    uint64_t rowBytes = (static_cast<uint64_t>(width) * (bits / 8) + 3) & ~static_cast<uint64_t>(3);
    uint64_t bytes = rowBytes * static_cast<uint64_t>(height);
    if (dataOffset > 0x7FFFFFFF || VirtualFileSystem::Seek(stream, 0, 0) != 0
        || !HoldsAtLeast(stream, static_cast<uint64_t>(dataOffset) + bytes))
        return -1;
    if (bits == 8) {
        if (Create(static_cast<uint32_t>(width), static_cast<uint32_t>(height), PixelFormatTable::P8) != 0)
            return -1;
        // The palette follows the header as long as the file says it is.
        if (VirtualFileSystem::Seek(stream, static_cast<int>(14 + infoSize), 0) != 0)
            return -1;
        uint32_t entries = coloursUsed >= 1 && coloursUsed < 256 ? coloursUsed : 256;
        std::memset(palette_->entries, 0, sizeof palette_->entries);
        uint8_t raw[1024];
        if (!ReadExactly(stream, raw, entries * 4))
            return -1;
        for (uint32_t i = 0; i < entries; i++)
            palette_->entries[i] = Read32(raw + 4 * i);
        palette_->format = PixelFormatTable::X8R8G8B8;
    } else if (Create(static_cast<uint32_t>(width), static_cast<uint32_t>(height), PixelFormatTable::B8G8R8) != 0) {
        return -1;
    }
    if (VirtualFileSystem::Seek(stream, static_cast<int>(dataOffset), 0) != 0)
        return -1;
    if (bytes > kMaxBytes + static_cast<uint64_t>(height) * 3)
        return -1;
    uint8_t* rows = static_cast<uint8_t*>(std::malloc(bytes));
    if (!rows)
        return -1;
    bool ok = ReadExactly(stream, rows, bytes);
    if (ok)
        StoreRows(*this, rows, rowBytes, false);
    std::free(rows);
    return ok ? 0 : -1;
}

int Image::LoadJPG(const char* name)
{
    return ReadNamed(name, &Image::LoadJPGFromStream);
}

int Image::Load(const char* name, bool pair)
{
    char extension[kMaxPath];
    if (GetExtension(extension, name) == 0)
        extension[0] = '\0';
    for (char* c = extension; *c; c++)
        *c = static_cast<char>(std::toupper(static_cast<unsigned char>(*c)));
    if (pair) {
        char base[kMaxPath], rgbName[kMaxPath + 16], alphaName[kMaxPath + 16];
        if (StripExtension(base, name)) {
            std::snprintf(rgbName, sizeof rgbName, "%s@RGB.JPG", base);
            std::snprintf(alphaName, sizeof alphaName, "%s@ALPHA.JPG", base);
            Image colour, alpha;
            if (colour.Load(rgbName, false) == 0 && alpha.Load(alphaName, false) == 0
                && colour.desc_.width == alpha.desc_.width && colour.desc_.height == alpha.desc_.height) {
                if (Create(colour.desc_.width, colour.desc_.height, PixelFormatTable::A8R8G8B8) != 0 || Scale(colour) != 0)
                    return -1;
                for (uint32_t y = 0; y < desc_.height; y++)
                    for (uint32_t x = 0; x < desc_.width; x++)
                        PixelAddress(x, y)[3] = alpha.PixelAddress(x, y)[0];
                return 0;
            }
        }
    }
    if (std::strcmp(extension, "TGA") == 0)
        return ReadNamed(name, &Image::LoadTGA);
    if (std::strcmp(extension, "BMP") == 0)
        return ReadNamed(name, &Image::LoadBMP);
    if (std::strcmp(extension, "JPG") == 0)
        return LoadJPG(name);
    char candidate[kMaxPath + 8];
    std::snprintf(candidate, sizeof candidate, "%s.TGA", name);
    if (ReadNamed(candidate, &Image::LoadTGA) == 0)
        return 0;
    std::snprintf(candidate, sizeof candidate, "%s.BMP", name);
    if (ReadNamed(candidate, &Image::LoadBMP) == 0)
        return 0;
    std::snprintf(candidate, sizeof candidate, "%s.JPG", name);
    return LoadJPG(candidate) == 0 ? 0 : -1;
}
