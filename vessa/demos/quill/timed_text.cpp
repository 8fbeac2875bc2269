/*
 * Draws one line of a text word by word, with an opacity that follows the line's time window.
 * timed_text_set_text splits the text into lines, timed_text_show_next_line takes the next one and
 * gives it a start and end, and timed_text_render lays it out afresh on each call. The effect owns
 * the line tokenizer and the current line and releases both when replaced or destroyed. The word
 * being enlarged is held in a global, so instances share it and their renders must not overlap.
 */
#include "vessa/demos/quill/timed_text.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "vessa/demos/quill/image.h"
#include "vessa/library/random.h"
#include "vessa/library/strings.h"

timed_text_emphasis_state timed_text_emphasis = {-1, 0.0, 0};

static double timed_text_random() {
    static std::once_flag seeded;
    std::call_once(seeded, [] { mt_seed(mt_clock_seed()); });
    return mt_next() / 4294967295.0;
}

timed_text *timed_text_new(timed_text *record) {
    timed_text *t = record ? record : static_cast<timed_text *>(malloc(sizeof(timed_text)));
    if (!t)
        return nullptr;
    // Comes before the base and renderer are set up, since it clears them as well.
    memset(static_cast<void *>(t), 0, sizeof(timed_text));
    video_effect_new(t);
    ft_renderer_init(&t->renderer);
    ft_renderer_start(&t->renderer);
    t->left_margin = 24.0;
    t->first_baseline = 24.0;
    t->base_size = 24;
    t->destroy = timed_text_destroy;
    t->render = timed_text_render;
    t->set_text = timed_text_set_text;
    t->show_next_line = timed_text_show_next_line;
    return t;
}

static void timed_text_drop_line(timed_text *self) {
    piece_string_delete(self->current_line);
    self->current_line = nullptr;
}

void timed_text_set_text(timed_text *self, piece_string *text) {
    if (!text)
        return;
    free(self->lines);
    self->lines = text->tokenizer(text, '\n', nullptr);
    // The old line goes with the old text, so nothing is drawn until timed_text_show_next_line is
    // called.
    timed_text_drop_line(self);
}

void timed_text_show_next_line(timed_text *self, double start, double end) {
    if (!self->lines)
        return;
    timed_text_drop_line(self);
    // Null once the lines have run out; render then draws nothing.
    self->current_line = self->lines->next(self->lines);
    self->start = start;
    self->end = end;
}

int timed_text_destroy(effect *e) {
    timed_text *self = static_cast<timed_text *>(e);
    timed_text_drop_line(self);
    free(self->lines);
    self->lines = nullptr;
    if (self->renderer.release)
        self->renderer.release(&self->renderer);
    return 1;
}

// The factor 0.003125 is 1/320: 160 ms after the start gives 61, half of 122. Render has already
// rejected times outside the window, which keeps the result within 0 to 122. In a window under 640
// ms the fade-in test wins where the two fades overlap.
static int timed_text_alpha(const timed_text *self, double t) {
    if (t <= self->start + 320.0)
        return static_cast<int>((t - self->start) * 122 * 0.003125);
    if (t < self->end - 320.0)
        return 122;
    return static_cast<int>((self->end - t) * 122 * 0.003125);
}

static uint32_t timed_text_colour(int alpha) {
    // With p near 0.243 the colour comes to red 68, green 66, blue 61, packed below the alpha
    // byte.
    const double p = std::pow(0.043137254901960784, 0.45);
    const int red = static_cast<int>(std::fmin(281.52 * p, 255.0));
    const int green = static_cast<int>(std::fmin(273.87 * p, 255.0));
    const int blue = static_cast<int>(std::fmin(255.0 * p, 255.0));
    return static_cast<uint32_t>(alpha) << 24 | static_cast<uint32_t>(red) << 16 | static_cast<uint32_t>(green) << 8 |
           static_cast<uint32_t>(blue);
}

void timed_text_render(effect *e, void *pixels, double t) {
    timed_text *self = static_cast<timed_text *>(e);
    if (!pixels || !self->current_line || t < self->start || t > self->end || !self->renderer.draw_string_direct)
        return;
    string_tokenizer words;
    if (!self->current_line->tokenizer(self->current_line, ' ', &words))
        return;
    image target = {static_cast<uint32_t *>(pixels), self->width, self->height, self->width};
    ft_renderer *r = &self->renderer;
    r->colour = timed_text_colour(timed_text_alpha(self, t));
    r->pen_y = static_cast<int>(self->first_baseline);
    // Starting at the right edge makes the first word wrap, which puts it at the left margin one
    // row below first_baseline: with the default sizes at 24 + 13.2, cut to 37.
    r->pen_x = self->width;
    const int base = self->base_size;
    timed_text_emphasis_state &emphasis = timed_text_emphasis;
    int index = 0;
    for (piece_string *word = words.next(&words); word; word = words.next(&words), index++) {
        int size = base;
        // A word's width is estimated at half the base size per character, so 6 letters at 24
        // count as 72. An enlarged word is measured at base size too, so its growth does not move
        // the line breaks.
        if (self->width - self->left_margin < r->pen_x + (word->length(word) * base) / 2) {
            r->pen_x = static_cast<int>(self->left_margin);
            r->pen_y = static_cast<int>(r->pen_y + 0.55 * size);
        }
        // While no word is enlarged, each word drawn has about one chance in twenty per frame. k
        // runs from 0 to 1, so the size lies between the base and three times the base.
        if (emphasis.word == -1) {
            double chance = timed_text_random();
            if (chance > 0.95) {
                emphasis.word = index;
                emphasis.start = t;
                double k = -std::log10(0.9 * timed_text_random() + 0.1);
                emphasis.size = static_cast<int>(base + base * 2 * k);
            }
        }
        if (emphasis.word == index && !(emphasis.start > t)) {
            // Shrinks linearly: from 72 to a base of 24, the size halfway at 50 ms is 48.
            if (t < emphasis.start + 100.0) {
                size = static_cast<int>(base + (emphasis.size - base) * (1.0 - (t - emphasis.start) * 0.01));
            } else {
                emphasis.word = -1;
                emphasis.start = -100.0;
            }
        }
        r->pixel_size = size;
        const int x0 = r->pen_x;
        r->draw_string_direct(r, &target, word);
        // The second drawing, 3 pixels to the right, thickens the strokes; the pen is set from x0
        // because drawing moves it.
        r->pen_x = x0 + 3;
        r->draw_string_direct(r, &target, word);
        r->pen_x += size / 3;
        // Each word from the tokenizer belongs to this loop.
        piece_string_delete(word);
    }
    // An index beyond this line's last word would never be reached, and so would keep a new word
    // from being chosen.
    if (emphasis.word >= index)
        emphasis.word = -1;
}
