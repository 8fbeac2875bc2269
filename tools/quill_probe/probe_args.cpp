/*
 * Parses bounded numbers from the command line and prints one-line usage errors, the parser
 * reporting its own failures through the same printer.
 */
#include "tools/quill_probe/probe_args.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>

int probe_usage_error(const char* format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    fputs("quill-probe: ", stderr);
    vfprintf(stderr, format, arguments);
    fputc('\n', stderr);
    va_end(arguments);
    return 2;
}

int probe_number(const char* name, const char* text, double low, double high, double* out)
{
    char* end = nullptr;
    double v = text && *text ? strtod(text, &end) : NAN;
    // Null or empty text leaves end null, and "12x" leaves it at the x. Infinity passes here and
    // meets the range check.
    if (!end || *end || std::isnan(v)) {
        probe_usage_error("%s: \"%s\" is not a number", name, text ? text : "");
        return 0;
    }
    if (v < low || v > high) {
        probe_usage_error("%s: %s is %s %g", name, text, v < low ? "below" : "above", v < low ? low : high);
        return 0;
    }
    *out = v;
    return 1;
}
