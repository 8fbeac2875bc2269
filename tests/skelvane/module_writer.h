#pragma once

// A small four-channel module (the "M.K." format) for the tests: one looped
// square-wave sample, one note at the start of every pattern.
#include <cstdint>
#include <string>

inline std::string MakeModule(int patterns)
{
    std::string m(20, '\0');
    m.replace(0, 4, "test");
    for (int s = 0; s < 31; ++s) {
        std::string sample(30, '\0');
        if (s == 0) {
            sample[22] = 0;
            sample[23] = 32; // length in words
            sample[25] = 64; // volume
            sample[29] = 32; // loop length in words
        }
        m += sample;
    }
    m += static_cast<char>(patterns);
    m += static_cast<char>(127);
    for (int i = 0; i < 128; ++i)
        m += static_cast<char>(i < patterns ? i : 0);
    m += "M.K.";
    for (int p = 0; p < patterns; ++p) {
        std::string pattern(1024, '\0');
        const int period = 428;
        pattern[0] = static_cast<char>(period >> 8);
        pattern[1] = static_cast<char>(period & 0xff);
        pattern[2] = static_cast<char>(1 << 4);
        m += pattern;
    }
    for (int i = 0; i < 64; ++i)
        m += static_cast<char>(i < 32 ? 100 : -100);
    return m;
}
