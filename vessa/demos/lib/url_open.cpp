#include "vessa/demos/lib/url_open.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "logger/logger.h"
#include "vessa/demos/lib/rar_reader.h"
#include "vessa/demos/lib/resource_loaders.h"
#include "vessa/demos/lib/url.h"

stream *file_opener(const char *rest, const char *mode)
{
    return reinterpret_cast<stream *>(file_stream_open(nullptr, rest, mode));
}

namespace {
// Set when an opener that gave null has logged why.
thread_local int url_open_said;
// Damage is said once, not again for each time a member is opened nor for each member it
// puts out of reach: the lines said last, a few kept.
constexpr int url_open_said_kept = 8;
constexpr size_t url_open_line_size = 1400;
thread_local char url_open_said_lines[url_open_said_kept][url_open_line_size];
thread_local int url_open_said_next;

void url_open_say(const char *line)
{
    url_open_said = 1;
    for (const char *said : url_open_said_lines)
        if (strcmp(said, line) == 0)
            return;
    snprintf(url_open_said_lines[url_open_said_next], url_open_line_size, "%s", line);
    url_open_said_next = (url_open_said_next + 1) % url_open_said_kept;
    LOG(VESSA_DEMOS_LIB_URL_OPEN, LOG_PRIORITY_ERROR, "%s", line);
}

// A member that is neither read nor listed lies after a header the walk cannot go past, or
// the file is no archive that is read.
void rar_say_damage(const char *archive)
{
    char member[260];
    int damage = rar_archive_damage(archive, member, sizeof member);
    char line[url_open_line_size];
    if (damage == rar_damage_at_member)
        snprintf(line, sizeof line, "%s is damaged at %s: that member and the ones after it cannot be read", archive,
                 member);
    else if (damage == rar_damage_after_member)
        snprintf(line, sizeof line, "%s is damaged after %s: the members after it cannot be read", archive, member);
    else if (damage == rar_damage_at_start)
        snprintf(line, sizeof line, "%s is damaged at its start: none of its members can be read", archive);
    else if (damage == rar_damage_not_archive)
        snprintf(line, sizeof line, "%s is not a RAR archive: none of its members can be read", archive);
    else if (damage == rar_damage_old_format)
        snprintf(line, sizeof line, "%s is a RAR archive of the format before 1.5, which is not read", archive);
    else
        return;
    url_open_say(line);
}
}  // namespace

int url_open_said_why()
{
    return url_open_said;
}

stream *rar_opener(const char *rest, const char *mode)
{
    if (!rest)
        return nullptr;
    char *copy = strdup(rest);
    if (!copy)
        return nullptr;
    char *hash = strchr(copy, '#');
    stream *s = nullptr;
    if (hash) {
        *hash = 0;
        void *block = nullptr;
        int64_t size = 0;
        if (rar_member_get(&block, &size, hash + 1, copy, nullptr)) {
            mem_stream *m = mem_stream_open(nullptr, block, size, mode);
            if (m) {
                m->owned = 1;
                s = &m->base;
            } else {
                free(block);
            }
        } else if (rar_member_listed(hash + 1, copy)) {
            char line[url_open_line_size];
            rar_refusal why;
            if (!rar_member_refused(hash + 1, copy, &why))
                snprintf(line, sizeof line, "%s in %s is damaged", hash + 1, copy);
            else if (why.solid)
                // The same line for every member from there on: said once.
                snprintf(line, sizeof line,
                         "%s is refused from %s on: with the members before it in the solid archive it would unpack "
                         "to %llu bytes from %llu, more than %llu times what they pack to",
                         copy, why.first, static_cast<unsigned long long>(why.unpacked),
                         static_cast<unsigned long long>(why.packed), static_cast<unsigned long long>(why.ratio));
            else
                snprintf(line, sizeof line,
                         "%s in %s is refused: it would unpack to %llu bytes from %llu, more than %llu times its "
                         "packed size",
                         hash + 1, copy, static_cast<unsigned long long>(why.unpacked),
                         static_cast<unsigned long long>(why.packed), static_cast<unsigned long long>(why.ratio));
            url_open_say(line);
        } else if (rar_member_header_damaged(hash + 1, copy)) {
            char line[url_open_line_size];
            snprintf(line, sizeof line, "%s is damaged at %s: that member cannot be read", copy, hash + 1);
            url_open_say(line);
        } else {
            rar_say_damage(copy);
        }
    }
    free(copy);
    return s;
}

void register_rar_scheme()
{
    res_set_fopen(fopen_table_new(nullptr), "rar", rar_opener);
}

namespace {
// The openers are in the table before main runs, "http" first (registering twice only
// replaces the row).
struct url_open_registration {
    url_open_registration()
    {
        register_http_scheme();
        register_rar_scheme();
    }
} registration;
}  // namespace

stream *url_open(const char *text, const char *mode)
{
    url_open_said = 0;
    if (!text)
        return nullptr;
    char *copy = strdup(text);
    if (!copy)
        return nullptr;
    // Only a run of the form of a scheme before the first ":" is one; anything else is a path.
    const char *scheme = "file";
    const char *rest = copy;
    char *colon = strchr(copy, ':');
    if (colon && url_is_scheme(copy, static_cast<unsigned long>(colon - copy))) {
        *colon = 0;
        scheme = copy;
        rest = strncmp(colon + 1, "//", 2) == 0 ? colon + 3 : colon + 1;
    }
    fopen_table *table = fopen_table_new(nullptr);
    fopen_opener opener = table->lookup(table, scheme);
    stream *s = nullptr;
    if (opener)
        s = opener(rest, mode);
    else
        LOG(VESSA_DEMOS_LIB_URL_OPEN, LOG_PRIORITY_ERROR, "protocol '%s' not supported.\n", scheme);
    free(copy);
    return s;
}

int url_opens(const char *text)
{
    stream *s = url_open(text, "rb");
    if (!s)
        return 0;
    s->stream_close(s);
    free(s);
    return 1;
}
