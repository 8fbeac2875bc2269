// The literary text the show displays, one line at a time: the same passage in English and in
// French, 24 lines each, eight words marked with "|" on each side.
#pragma once

extern const char display_text_english[];
extern const char display_text_french[];

// The French text when the short language name contains "fr" in either case, else the English.
const char *display_text_for_language(const char *language);
