// Reads one member of a RAR archive of the 1.5 to 2.x format (stored or compressed by the
// 2.0 method, its multimedia mode included, plain or solid) into a new block.
#pragma once

#include <cstddef>
#include <cstdint>

// 1 on success: *block is a new allocation (freed by the caller) of *size bytes whose CRC-32
// matched. 0 on any failure, with *block null and *size 0. Member names match ignoring case
// and with "/" and "\" alike. A member that would unpack to far more than its packed size can
// honestly give is refused without being decoded (see rar_member_refused). A solid archive is
// decoded once, in order, for all calls: the members decoded on the way are kept for the calls
// that ask for them.
int rar_member_get(void **block, int64_t *size, const char *member, const char *archive,
                   const char *password);
// 1 when the archive's headers list the member, whether or not its data reads: a member
// that is listed but does not read is damaged, not missing.
int rar_member_listed(const char *member, const char *archive);

// Why a listed member is refused: it would unpack to unpacked bytes from packed, more than
// ratio times. In a solid archive the members before it are decoded first: there the figures
// are those of the member first (its name) where they, with the ones before it, pass the bound.
struct rar_refusal {
    int refused;
    int solid;
    uint64_t unpacked;
    uint64_t packed;
    uint64_t ratio;
    char first[260];
};
int rar_member_refused(const char *member, const char *archive, rar_refusal *why);

// What a walk over the archive's block headers from its start meets that ends it: a header
// whose sizes do not fit the archive, or in a solid archive one that fails its CRC. A header of
// a plain archive that fails its CRC but whose sizes lead on is gone past: only its member is
// lost (rar_member_header_damaged).
enum rar_damage {
    rar_damage_none,
    rar_damage_at_start,      // the main header, or the first block before any name
    rar_damage_at_member,     // the header that names the member, or the member's data cut short
    rar_damage_after_member,  // a block after the member, its name unreadable
    rar_damage_not_archive,   // the file does not begin with a RAR archive's mark
    rar_damage_old_format,    // the mark of the format before 1.5, which is not read
};
// One of rar_damage; member (member_size bytes, 260 are enough) receives the member's name.
int rar_archive_damage(const char *archive, char *member, size_t member_size);
// 1 when a header that names the member fails its CRC and the walk went past it.
int rar_member_header_damaged(const char *member, const char *archive);
