// Reads one member of a RAR archive of the 1.5 to 2.x format (stored or compressed by the
// 2.0 method, its multimedia mode included, plain or solid) into a new block.
#pragma once

#include <cstddef>
#include <cstdint>

// 1 on success: *block is a new allocation (freed by the caller) of *size bytes whose CRC-32
// matched. 0 on any failure, with *block null and *size 0. Member names match ignoring case
// and with "/" and "\" alike. Each call has its own working state.
int rar_member_get(void **block, int64_t *size, const char *member, const char *archive,
                   const char *password);
// 1 when the archive's headers list the member, whether or not its data reads: a member
// that is listed but does not read is damaged, not missing.
int rar_member_listed(const char *member, const char *archive);

// What a walk over the archive's block headers from its start meets first: a header that
// fails its CRC or whose sizes do not fit the archive. The sizes of a damaged header cannot
// be trusted, so no member after it is reached.
enum rar_damage {
    rar_damage_none,
    rar_damage_at_start,      // the main header, or the first block before any name
    rar_damage_at_member,     // the header that names the member, or the member's data cut short
    rar_damage_after_member,  // a block after the member, its name unreadable
};
// One of rar_damage; member (member_size bytes, 260 are enough) receives the member's name.
int rar_archive_damage(const char *archive, char *member, size_t member_size);
