#include "vessa/demos/quill/display_texts.h"

#include <cctype>

const char display_text_english[] =
    "I say that one must be a |seer|, make oneself a |seer|.\n"
    "Not by waiting for a vision to arrive,\n"
    "but by walking out into the noise of the day\n"
    "with the eyes open longer than is easy.\n"
    "\n"
    "The city hands us pictures by the thousand:\n"
    "faces in windows, torn signs, a |spark|\n"
    "of sun caught in a puddle at noon.\n"
    "Most pass through us like rain through a net.\n"
    "\n"
    "To see is to slow that rain down,\n"
    "to let one drop hang in the air\n"
    "until it shows the street upside down.\n"
    "\n"
    "It costs. The |patient| eye grows tired,\n"
    "the ear fills with a beat it cannot stop,\n"
    "the hand writes what it does not grasp.\n"
    "\n"
    "The work is plain: look, then look |again|,\n"
    "keep what |burns|, let the rest go dark.\n"
    "\n"
    "One day the lights will gather\n"
    "into a |shape| you did not draw,\n"
    "and you will know it as a |voice|.";

// Latin-1.
const char display_text_french[] =
    "Je dis qu'il faut \xeatre |voyant|, se faire |voyant|.\n"
    "Non pas en attendant qu'une vision arrive,\n"
    "mais en marchant dans le bruit du jour\n"
    "les yeux ouverts plus que de raison.\n"
    "\n"
    "La ville nous tend des images par milliers :\n"
    "visages aux fen\xeatres, affiches us\xe9""es, une |\xe9tincelle|\n"
    "de soleil dans une flaque \xe0 midi.\n"
    "Elles passent comme la pluie au filet.\n"
    "\n"
    "Voir, c'est ralentir cette pluie,\n"
    "tenir une goutte suspendue en l'air\n"
    "jusqu'\xe0 ce qu'elle montre la rue \xe0 l'envers.\n"
    "\n"
    "Cela co\xfbte. L'oeil |patient| se lasse,\n"
    "l'oreille s'emplit d'un rythme sans fin,\n"
    "la main \xe9""crit ce qu'elle ne saisit pas.\n"
    "\n"
    "Le travail est simple : regarder |encore|,\n"
    "garder ce qui |br\xfble|, laisser le reste.\n"
    "\n"
    "Un jour les lumi\xe8res se rassembleront\n"
    "en une |forme| que vous n'avez pas trac\xe9""e,\n"
    "et vous la reconna\xeetrez comme une |voix|.";

static_assert(sizeof display_text_english - 1 == 761);
static_assert(sizeof display_text_french - 1 == 789);

const char *display_text_for_language(const char *language) {
    for (const char *c = language; c && c[0] && c[1]; c++)
        if (std::tolower(static_cast<unsigned char>(c[0])) == 'f' && std::tolower(static_cast<unsigned char>(c[1])) == 'r')
            return display_text_french;
    return display_text_english;
}
