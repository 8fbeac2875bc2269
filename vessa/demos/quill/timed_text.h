// The literary text, one line at a time in its time window: words set in one dark translucent
// colour, wrapped at the right margin, fading in and out over 320 ms; now and then one word
// jumps to up to three times the size and shrinks back within 100 ms.
#pragma once

#include "vessa/demos/freetype/ft_renderer.h"
#include "vessa/demos/system/video_effect.h"

struct piece_string;
struct string_tokenizer;

struct timed_text : video_effect {
    void (*set_text)(timed_text *self, piece_string *text);
    void (*show_next_line)(timed_text *self, double start, double end);
    ft_renderer renderer;  // the video graph loads the font into it
    string_tokenizer *lines;  // at newline, or null
    piece_string *current_line;
    double start, end;  // ms
    double left_margin;
    double first_baseline;
    int base_size;
};

// Shared by every instance.
struct timed_text_emphasis_state {
    int word;  // -1 = none
    double start;  // ms
    int size;
};
extern timed_text_emphasis_state timed_text_emphasis;

timed_text *timed_text_new(timed_text *record);
// The text must outlive the effect's use of it; null changes nothing.
void timed_text_set_text(timed_text *self, piece_string *text);
void timed_text_show_next_line(timed_text *self, double start, double end);
int timed_text_destroy(effect *self);
void timed_text_render(effect *self, void *pixels, double time);
