/*
 * Splits a private copy of a text into words by writing a terminator over the separator after each
 * one. The returned pointers go into that copy, so they last only as long as the object.
 */
#include "effects/effect_words.h"

#include <cstdlib>

namespace {

bool IsBlank(char c)
{
    return c == ' ' || c == '\t';
}

} // namespace

EffectWords::EffectWords(const char* text) : copy_(text ? text : "")
{
    rest_ = copy_.size();
}

const char* EffectWords::Next()
{
    while (position_ < copy_.size() && IsBlank(copy_[position_]))
        ++position_;
    if (position_ >= copy_.size()) {
        rest_ = copy_.size();
        return nullptr;
    }
    size_t start = position_;
    while (position_ < copy_.size() && !IsBlank(copy_[position_]))
        ++position_;
    // The rest starts after the one separator that ends the word.
    rest_ = position_ < copy_.size() ? position_ + 1 : position_;
    if (position_ < copy_.size()) {
        // For "A  B" the first call returns "A" and leaves the rest at " B", with the second blank
        // kept.
        copy_[position_] = 0;
        ++position_;
    }
    return copy_.c_str() + start;
}

float EffectWords::NextFloat(float missing)
{
    const char* word = Next();
    return word ? static_cast<float>(std::atof(word)) : missing;
}

int EffectWords::NextInt(int missing)
{
    const char* word = Next();
    return word ? std::atoi(word) : missing;
}

const char* EffectWords::Rest() const
{
    return copy_.c_str() + rest_;
}
