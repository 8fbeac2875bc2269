#pragma once

#include <string>

// The words of an effect's load or command text, split at blanks and tabs.
// Numbers follow atof and atoi; a missing one reads as the given default.
class EffectWords
{
public:
    explicit EffectWords(const char* text);

    // The next word, or nullptr at the end.
    const char* Next();
    float NextFloat(float missing = 1.0f);
    int NextInt(int missing = 1);
    // What follows the word last read, after one separator ("" at the end).
    const char* Rest() const;

private:
    std::string copy_;
    size_t position_ = 0;
    size_t rest_ = 0;
};
