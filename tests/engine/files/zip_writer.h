#pragma once

// Writes small zip archives for the tests with minizip's own writer.
#include <minizip/zip.h>

#include <cstddef>
#include <cstdint>

#include <string>
#include <vector>

struct ZipItem
{
    std::string name; // a name ending in "/" is a folder entry
    std::string data;
};

inline bool WriteZip(const std::string& path, const std::vector<ZipItem>& items, bool compress = true)
{
    zipFile zip = zipOpen(path.c_str(), APPEND_STATUS_CREATE);
    if (!zip)
        return false;
    for (const ZipItem& item : items) {
        zip_fileinfo info = {};
        bool folder = !item.name.empty() && item.name.back() == '/';
        if (zipOpenNewFileInZip(zip, item.name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr,
                                folder || !compress ? 0 : Z_DEFLATED, Z_DEFAULT_COMPRESSION) != ZIP_OK)
            return false;
        if (!item.data.empty() &&
            zipWriteInFileInZip(zip, item.data.data(), static_cast<unsigned>(item.data.size())) != ZIP_OK)
            return false;
        zipCloseFileInZip(zip);
    }
    return zipClose(zip, nullptr) == ZIP_OK;
}

// Where an entry's records lie in an archive's bytes, found by their signatures and names.
struct ZipRecords
{
    size_t local = std::string::npos;   // "PK\3\4" record
    size_t central = std::string::npos; // "PK\1\2" record
    size_t data = std::string::npos;    // the entry's packed bytes
};

inline unsigned ZipField16(const std::string& bytes, size_t at)
{
    return static_cast<unsigned char>(bytes[at]) | static_cast<unsigned char>(bytes[at + 1]) << 8;
}

inline ZipRecords FindZipRecords(const std::string& bytes, const std::string& name)
{
    ZipRecords r;
    for (size_t at = bytes.find("PK\3\4"); at != std::string::npos; at = bytes.find("PK\3\4", at + 1))
        if (ZipField16(bytes, at + 26) == name.size() && bytes.compare(at + 30, name.size(), name) == 0) {
            r.local = at;
            r.data = at + 30 + name.size() + ZipField16(bytes, at + 28);
            break;
        }
    for (size_t at = bytes.find("PK\1\2"); at != std::string::npos; at = bytes.find("PK\1\2", at + 1))
        if (ZipField16(bytes, at + 28) == name.size() && bytes.compare(at + 46, name.size(), name) == 0) {
            r.central = at;
            break;
        }
    return r;
}

// Sets the unpacked size that both records of an entry give, its data left as it is.
inline bool SetZipEntrySize(std::string& bytes, const std::string& name, uint32_t size)
{
    ZipRecords r = FindZipRecords(bytes, name);
    if (r.local == std::string::npos || r.central == std::string::npos)
        return false;
    for (size_t at : {r.local + 22, r.central + 24})
        for (int i = 0; i < 4; i++)
            bytes[at + i] = static_cast<char>(size >> (8 * i));
    return true;
}

// Flips count bytes of an entry's packed data from offset on; the records stay intact.
inline bool FlipZipEntryData(std::string& bytes, const std::string& name, size_t offset, size_t count = 3)
{
    ZipRecords r = FindZipRecords(bytes, name);
    if (r.data == std::string::npos || r.data + offset + count > bytes.size())
        return false;
    for (size_t i = r.data + offset; i < r.data + offset + count; i++)
        bytes[i] = static_cast<char>(bytes[i] ^ 0x10);
    return true;
}
