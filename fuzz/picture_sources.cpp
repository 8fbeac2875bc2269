// Picture sources: every line as the picture gathering reads it (kind and argument words).
#include <cstdint>
#include <cstring>
#include <string>

#include "logger/logger.h"
#include "vessa/demos/quill/traffic.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    log_category_set_threshold(&log_category_VESSA_DEMOS_QUILL_TRAFFIC, 7);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::string text(reinterpret_cast<const char *>(data), size);
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        // Lines are cut at 1023 bytes and end at a NUL, as the reader keeps them.
        std::string line = text.substr(start, end - start > 1023 ? 1023 : end - start);
        char kind[TRAFFIC_WORD_LENGTH + 1], argument[TRAFFIC_WORD_LENGTH + 1];
        if (traffic_parse_source_line(line.c_str(), kind, argument)) {
            if (strlen(kind) > TRAFFIC_WORD_LENGTH || strlen(argument) > TRAFFIC_WORD_LENGTH)
                __builtin_trap();
        }
        start = end + 1;
    }
    return 0;
}
