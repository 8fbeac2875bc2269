#pragma once
// The user's controls: the space key bypasses the stutter and both blurs while held; drags
// with the left, right or middle button steer the stutter's block lengths, its repeat
// probability and speed, and the echo gain, shown on four gauges while dragging.

#include "vessa/demos/quill/wipe.h"
#include "vessa/demos/system/event_listener_list.h"

struct effect;

struct drag_control {
    void (*mouse_callback)(drag_control *self, const event *e);
    int dragging;
    int vertical_mode, horizontal_mode;
    int first_move;
    int start_x, start_y;
    double last_vertical, last_horizontal;
    wipe gauges[4];
};

struct space_key_handler {
    void (*space_key_callback)(space_key_handler *self, const event *e);
};

drag_control *drag_control_new(drag_control *record);
void mouse_callback(drag_control *control, const event *e);
void stutter_control_setX(drag_control *control, double x);
void stutter_control_setY(drag_control *control, double y);
void space_key_callback(space_key_handler *handler, const event *e);
// Draws the four gauges with the values they show now (show_gauges).
void drag_control_draw_gauges(drag_control *control, image *target);

// The effects that the space key bypasses besides every stutter: the two blurs.
void input_set_blurs(effect *threshold_blur, effect *box_blur);
// Builds the three listeners and adds them to the system object's event source; the drag
// control they feed, or null when there is no event source yet.
drag_control *input_init();
