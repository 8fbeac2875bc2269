// The pictures the grabbing threads gave the second projector, and the lock that guards
// them and that projector: adds come from the grabbing threads, the choice of a picture,
// the switch, zoom and rendering from the main thread.
#pragma once

#include "vessa/demos/quill/image.h"
#include "vessa/library/stream.h"

struct projector;

enum { PICTURE_SLOTS = 36 };

// The projector that adds go to (projector 2 of the video root); null refuses every add.
void picture_slots_set_projector(projector *p);
void picture_slots_lock();
void picture_slots_unlock();
// Under the lock: the filled entries, the selected index and the value at an index.
int picture_slots_count();
int picture_slots_selected();
void picture_slots_select(int index);
int picture_slots_value(int index);
// Empties the table (a new show, or a test).
void picture_slots_reset();

// Decodes the stream (four callers at a time), then hands the picture to the projector
// under the lock; the projector's value, 0 when it refused the picture. A value is kept only
// while free slots remain. refused, when given, tells a picture refused for its size or cost.
int add_projector_image(stream *s, image_refusal *refused = nullptr);
