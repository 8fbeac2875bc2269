#include "vessa/demos/lib/url_open.h"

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
            LOG(VESSA_DEMOS_LIB_URL_OPEN, LOG_PRIORITY_ERROR, "%s in %s is damaged", hash + 1, copy);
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
