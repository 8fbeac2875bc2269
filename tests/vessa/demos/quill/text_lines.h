#ifndef TESTS_VESSA_DEMOS_QUILL_TEXT_LINES_H
#define TESTS_VESSA_DEMOS_QUILL_TEXT_LINES_H

#include <string>
#include <vector>

// A display text cut at its line feeds (a last line without one included).
inline std::vector<std::string> lines_of(const char *text)
{
    std::vector<std::string> lines(1);
    for (const char *c = text; *c; c++) {
        if (*c == '\n')
            lines.emplace_back();
        else
            lines.back() += *c;
    }
    return lines;
}

#endif
