// URLs: parse, resolve links against the parsed address, print and compare.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "vessa/demos/lib/url.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::string text(reinterpret_cast<const char *>(data), size);
    std::string link;
    if (size_t cut = text.find('\n'); cut != std::string::npos) {
        link = text.substr(cut + 1);
        text.resize(cut);
    }
    url base, resolved;
    url_new(&base);
    url_new(&resolved);
    if (base.url_parse(&base, text.c_str())) {
        free(base.url_to_string(&base));
        if (resolved.url_resolve(&resolved, &base, link.c_str())) {
            free(resolved.url_to_string(&resolved));
            resolved.url_equal(&resolved, &base);
            resolved.url_is_below(&resolved, &base);
        }
    }
    base.url_clear(&base);
    resolved.url_clear(&resolved);
    return 0;
}
