#include "tools/quill_probe/probe_args.h"

#include <cmath>
#include <cstdlib>

int probe_number(const char* text, double low, double high, double* out)
{
    if (!text || !*text)
        return 0;
    char* end = nullptr;
    double v = strtod(text, &end);
    if (*end || !std::isfinite(v) || v < low || v > high)
        return 0;
    *out = v;
    return 1;
}
