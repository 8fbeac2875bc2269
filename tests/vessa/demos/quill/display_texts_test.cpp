/*
 * Checks the form of two display texts and the choice between them by language name. Both texts
 * are cut into lines by lines_of and into marked words by marked_words, and must have the same
 * number of each. The remaining tests look at the bytes of the texts and at which text a language
 * name selects.
 */
#include "vessa/demos/quill/display_texts.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>
#include "tests/vessa/demos/quill/text_lines.h"

namespace {

// The words enclosed in "|" on each side.
std::vector<std::string> marked_words(const char *text) {
    std::vector<std::string> words;
    // Points at the opening bar while a word is being read and is null between words, so bars pair
    // up in order: "a |b| c" gives "b".
    const char *open = nullptr;
    for (const char *c = text; *c; c++) {
        if (*c != '|')
            continue;
        if (open) {
            words.emplace_back(open + 1, c);
            open = nullptr;
        } else {
            open = c;
        }
    }
    EXPECT_EQ(open, nullptr) << "an unclosed mark";
    return words;
}

TEST(display_texts, have_the_lines_and_marks_of_the_show) {
    for (const char *text : {display_text_english, display_text_french}) {
        std::vector<std::string> lines = lines_of(text);
        EXPECT_EQ(lines.size(), 24u);
        for (const std::string &line : lines)
            EXPECT_FALSE(line.empty()) << "an empty line leaves a window of the text without a line";
        std::vector<std::string> words = marked_words(text);
        ASSERT_EQ(words.size(), 8u);
        for (const std::string &w : words) {
            EXPECT_FALSE(w.empty());
            EXPECT_EQ(w.find(' '), std::string::npos) << w;
        }
    }
    EXPECT_EQ(lines_of(display_text_english)[0], "I say that one must be a |seer|, make oneself a |seer|.");
}

TEST(display_texts, french_is_latin_1) {
    bool accented = false;
    for (const unsigned char *c = reinterpret_cast<const unsigned char *>(display_text_french); *c; c++) {
        // Bytes 0x7F to 0xBF are refused. This also catches text saved as UTF-8, where e acute is
        // 0xC3 0xA9 and the second byte falls in that range.
        EXPECT_TRUE(*c == '\n' || (*c >= 0x20 && *c < 0x7F) || *c >= 0xC0) << int(*c);
        accented |= *c == 0xE9;  // e acute, one byte
    }
    EXPECT_TRUE(accented);
    for (const unsigned char *c = reinterpret_cast<const unsigned char *>(display_text_english); *c; c++)
        EXPECT_LT(*c, 0x80);
}

TEST(display_texts, the_language_name_chooses_french_by_fr_in_either_case) {
    struct row {
        const char *language;
        const char *text;
    } rows[] = {
        {"FRA", display_text_french}, {"fra", display_text_french}, {"fR", display_text_french},
        {"xFr", display_text_french}, {"ENU", display_text_english}, {"DEU", display_text_english},
        {"F", display_text_english},  {"", display_text_english},    {nullptr, display_text_english},
    };
    for (const row &r : rows)
        EXPECT_EQ(display_text_for_language(r.language), r.text) << (r.language ? r.language : "(null)");
}

} // namespace
