#pragma once
// The effects that `quill-probe still --effect NAME` can render. Each lives in its own file
// and registers one entry with a static still_effect_registration:
//
//   still_effect_registration fountain_still({"fountain", "particle fountain", build, step});
//
// The probe builds the entry for a 320x240 frame, then for every 20 ms frame from 0 on
// calls step (the effect's timeline inputs at that time) and the effect's render slot.

#include <cstdint>

#include "vessa/demos/system/video_effect.h"

struct still_effect {
    const char* name;
    const char* description;
    // The effect, constructed, initialised and sized; null when it cannot be built.
    video_effect* (*build)(int width, int height);
    // Before each render at t ms; the frame holds what the previous frame left. May be null.
    void (*step)(video_effect* effect, uint32_t* frame, double t);
};

struct still_effect_registration {
    explicit still_effect_registration(const still_effect& entry);
};

// The registered entry of that name, or null.
const still_effect* still_effect_find(const char* name);
// Every registered entry, sorted by name.
int still_effect_count();
const still_effect* still_effect_at(int index);

// Fills the frame with the show's test picture at t, for effects that filter or draw over
// whatever lies beneath.
void still_fill_test_picture(uint32_t* frame, int width, int height, double t);
