// RAR archives: every member the file headers name is extracted (the program
// reads one member per "rar://" URL; a solid archive's walk is kept between
// calls), and the walks that name damage and refusals run over the archive. Headers carry a CRC, which a mutation
// almost always breaks: each input is tried as it is and with the CRCs of its
// main and file headers made right, so that the decoder behind them is reached.
#include <zlib.h>

#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "vessa/demos/lib/rar_reader.h"

namespace {

unsigned Le16(const uint8_t* p)
{
    return p[0] | p[1] << 8;
}

// How much of a header its CRC covers, as the format has it: the main header's fixed
// fields, a file header's fields up to the name (the salt and extended times too, not a
// comment after them), all of a Unix owner or Macintosh sub-block; 0 for the others.
size_t Covered(const std::vector<uint8_t>& a, size_t at, size_t size, bool main_header)
{
    const uint8_t* h = &a[at];
    unsigned flags = Le16(h + 3);
    if (main_header)
        return (flags & 0x200) ? 14 : 13;
    if (h[2] == 0x77)
        return size >= 14 && (Le16(h + 11) == 0x101 || Le16(h + 11) == 0x102) ? size : 0;
    if (h[2] != 0x74 || size < 32)
        return 0;
    size_t covered = ((flags & 0x100) ? 40 : 32) + Le16(h + 26) + ((flags & 0x400) ? 8 : 0);
    if ((flags & 0x1000) && covered + 2 <= size) {
        unsigned times = Le16(h + covered);
        covered += 2;
        for (int i = 0; i < 4; i++) {
            unsigned mode = (times >> ((3 - i) * 4)) & 15;
            if (mode & 8)
                covered += (i ? 4 : 0) + (mode & 3);
        }
    }
    return covered;
}

// Follows the blocks from the main header on as the reader does, setting each header's CRC
// as the format has it; false when nothing changed.
bool MendHeaderCrcs(std::vector<uint8_t>& a)
{
    bool changed = false;
    size_t at = 7;
    bool main_header = true;
    while (at + 7 <= a.size()) {
        size_t size = Le16(&a[at + 5]);
        if (size < 7 || at + size > a.size())
            break;
        size_t covered = Covered(a, at, size, main_header);
        if (covered > size)
            covered = size;
        if (covered > 2) {
            unsigned crc = crc32_z(0L, &a[at + 2], covered - 2) & 0xFFFF;
            changed |= Le16(&a[at]) != crc;
            a[at] = static_cast<uint8_t>(crc);
            a[at + 1] = static_cast<uint8_t>(crc >> 8);
        }
        size_t next = at + size;
        if (!main_header && ((Le16(&a[at + 3]) & 0x8000) || a[at + 2] == 0x74)) {
            if (size < 11)
                break;
            next += a[at + 7] | a[at + 8] << 8 | a[at + 9] << 16 | static_cast<size_t>(a[at + 10]) << 24;
        }
        main_header = false;
        at = next;
    }
    return changed;
}

void Extract(const uint8_t* data, size_t size)
{
    // Candidate names: wherever a block of the file type (0x74) could start, the
    // name its header would hold. A few per archive are plenty.
    std::set<std::string> names;
    for (size_t at = 0; at + 32 <= size && names.size() < 3; at++) {
        if (data[at + 2] != 0x74)
            continue;
        size_t length = data[at + 26] | data[at + 27] << 8;
        if (length == 0 || at + 32 + length > size)
            continue;
        names.insert(std::string(reinterpret_cast<const char*>(data + at + 32), length).c_str());
    }
    names.insert("a");
    std::string path = fuzz::WriteTemp("input.rar", data, size);
    for (const std::string& name : names) {
        void* block = nullptr;
        int64_t length = 0;
        if (rar_member_get(&block, &length, name.c_str(), path.c_str(), nullptr)) {
            fuzz::Touch(block, static_cast<size_t>(length));
            free(block);
        } else if (block || length) {
            std::abort();  // a failure hands back nothing
        } else {
            // What the opener asks of a member that does not read.
            rar_refusal why;
            if (rar_member_refused(name.c_str(), path.c_str(), &why) && !memchr(why.first, 0, sizeof why.first))
                std::abort();
            rar_member_header_damaged(name.c_str(), path.c_str());
        }
    }
    char member[260];
    int damage = rar_archive_damage(path.c_str(), member, sizeof member);
    if (damage < rar_damage_none || damage > rar_damage_old_format || !memchr(member, 0, sizeof member))
        std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Extract(data, size);
    std::vector<uint8_t> mended(data, data + size);
    if (MendHeaderCrcs(mended))
        Extract(mended.data(), mended.size());
    return 0;
}
