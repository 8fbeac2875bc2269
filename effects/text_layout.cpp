#include "effects/text_layout.h"

void TextLayout::Fade(bool fadeIn, bool fadeOut, float start, float duration, float t, float* first, float* step)
{
    if (fadeIn) {
        // A fade of no length is finished: every glyph fully shown.
        *first = duration > 0.0f ? (t - start) / duration : 1e9f;
        *step = -1.0f / 255.0f;
    } else if (fadeOut) {
        *first = duration > 0.0f ? 1.0f - (t - start) / duration : -1e9f;
        *step = 1.0f / 255.0f;
    } else {
        *first = 0.0f;
        *step = 0.0f;
    }
}
