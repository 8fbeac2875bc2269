/*
 * Two parallel passages and the lookup that picks one of them by language name. The texts sit in
 * static arrays, so the returned pointer stays valid for the whole run and must not be freed. A
 * line added to one passage needs its counterpart at the same place in the other.
 */
#include "vessa/demos/quill/display_texts.h"

#include <cctype>

// One line a window of the timed text, 120 s to 350 s; the shortest fall on the
// dark picture of 240-260 s.
const char display_text_english[] =
    "I say that one must be a |seer|, make oneself a |seer|.\n"
    "Not by waiting\n"
    "for a vision:\n"
    "by staying awake\n"
    "while the city\n"
    "throws its pictures\n"
    "against the dark,\n"
    "a hundred a night,\n"
    "each one a |spark|\n"
    "that will not keep.\n"
    "Hold the eye open\n"
    "a beat too long.\n"
    "The |drum| beats,\n"
    "the |light| dies,\n"
    "the hall is still,\n"
    "the screen is bare,\n"
    "and one thing stays\n"
    "that is not a face\n"
    "nor a torn sign:\n"
    "it is the |pulse|\n"
    "between the two,\n"
    "the dark you |kept|\n"
    "|burning| all night\n"
    "till it looked back.";

// Latin-1.
const char display_text_french[] =
    "Je dis qu'il faut \xeatre |voyant|, se faire |voyant|.\n"
    "Non pas attendre\n"
    "une vision :\n"
    "rester \xe9veill\xe9\n"
    "quand la ville\n"
    "jette ses images\n"
    "contre le noir,\n"
    "cent chaque nuit,\n"
    "chaque |\xe9tincelle|\n"
    "qui ne dure pas.\n"
    "Tenir l'oeil ouvert\n"
    "un temps de trop.\n"
    "Le |tambour| bat,\n"
    "la |lumi\xe8re| fuit,\n"
    "la salle se tait,\n"
    "l'\xe9""cran blanchit,\n"
    "et reste une chose\n"
    "qui n'est ni visage\n"
    "ni affiche us\xe9""e :\n"
    "c'est le |pouls|\n"
    "entre les deux,\n"
    "le noir |gard\xe9|\n"
    "|br\xfblant| expr\xe8s\n"
    "qui te voit enfin.";

const char *display_text_for_language(const char *language) {
    // Looks at neighbouring pairs of characters, and the test of c[1] stops the scan before it can
    // read past the terminator. "de-FR" matches at its fourth character, while null, "" and "f"
    // hold no pair and fall through to English.
    for (const char *c = language; c && c[0] && c[1]; c++)
        if (std::tolower(static_cast<unsigned char>(c[0])) == 'f' && std::tolower(static_cast<unsigned char>(c[1])) == 'r')
            return display_text_french;
    return display_text_english;
}
