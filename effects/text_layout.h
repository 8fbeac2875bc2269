#pragma once

#include <cstdint>

#include "engine/math/vector3.h"

struct TextEntry;

// Where the glyphs of a text go: along the advance direction A from the
// origin P, lines along L; each glyph's colour carries the alpha of the
// fade, one step of 1/255 later per character.
struct TextLayout
{
    struct Glyph
    {
        unsigned char code;
        bool drawn;         // false for blanks
        Vector3 position;
        uint32_t colour;    // 0xAARRGGBB
    };

    Vector3 origin{0, 0, 0};
    Vector3 advance{1, 0, 0};
    Vector3 line{0, 0, 1};
    float scale = 1.0f;
    float lineHeight = 1.0f;
    // Advance widths of the font by character code.
    const float* widths = nullptr;

    // The first character's fade value and the step per character.
    static void Fade(bool fadeIn, bool fadeOut, float start, float duration, float t, float* first, float* step);

    // Calls place for every character of the text in order; returns the count.
    template <typename Place>
    int Run(const TextEntry& text, float first, float step, Place place) const;

    static constexpr float kBlankAdvance = 6.5f;
    static constexpr float kGlyphGap = 0.5f;
};

#include "effects/texts_file.h"

template <typename Place>
int TextLayout::Run(const TextEntry& text, float f, float step, Place place) const
{
    float x = 0.0f, y = 0.0f;
    uint32_t colour = 0x00FFFFFF;
    int count = 0;
    for (const TextPart& part : text.parts) {
        if (part.kind == TextPart::kColour) {
            colour = part.colour & 0x00FFFFFF;
        } else if (part.kind == TextPart::kLineBreak) {
            x = 0.0f;
            y += lineHeight * scale;
        } else {
            for (char c : part.word) {
                unsigned char code = static_cast<unsigned char>(c);
                float clamped = f > 1.0f ? 1.0f : (f > 0.0f ? f : 0.0f);
                Glyph glyph;
                glyph.code = code;
                glyph.colour = colour | static_cast<uint32_t>(clamped * 255.0f) << 24;
                float width;
                if (code == ' ') {
                    glyph.drawn = false;
                    width = kBlankAdvance * scale;
                } else {
                    glyph.drawn = true;
                    width = ((widths ? widths[code] : 0.0f) + kGlyphGap) * scale;
                }
                glyph.position = {origin.x + x * advance.x + y * line.x, origin.y + x * advance.y + y * line.y,
                                  origin.z + x * advance.z + y * line.z};
                place(glyph);
                ++count;
                x += width;
                f += step;
            }
        }
    }
    return count;
}
