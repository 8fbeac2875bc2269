#pragma once

#include <cstdint>
#include <string>
#include <vector>

// One part of a text: a word (its blanks included), a line break or a
// colour change.
struct TextPart
{
    enum Kind { kWord = 0, kLineBreak = 1, kColour = 2 };
    int kind = kWord;
    std::string word;
    uint32_t colour = 0;  // 0x00RRGGBB
};

struct TextEntry
{
    std::string name;
    int totalCharacters = 0;
    std::vector<TextPart> parts;
};

// The show's captions, read from the texts file (a tag document of TEXT
// elements, each with an ID and a DATA of words, BR and COLOR elements).
namespace TextLibrary {

// 0, or -1 when the document cannot be read.
int Load(const char* path);
int Free();
// The first text with exactly this name, or nullptr.
const TextEntry* Find(const char* name);
int Count();
// The i-th text in the file's order, or nullptr.
const TextEntry* Get(int i);
// Changes with every load and free: pointers from an older generation are gone.
unsigned Generation();

} // namespace TextLibrary
