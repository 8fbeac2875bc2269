/*
 * Turns key and mouse events into changes of the values that the stutter, the echo and the gauges
 * share. input_init registers the listeners; a button press then picks a vertical and a horizontal
 * mode, the first move after it sets the origin, and later moves pass their distance, as a
 * fraction of the system object's size, to the two setters. These apply the difference from the
 * previous move, so a drag adjusts the current value instead of replacing it. The space key works
 * apart from this, through text messages.
 */
#include "vessa/demos/quill/drag_control.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "vessa/demos/quill/quill.h"
#include "vessa/demos/system/effect.h"
#include "vessa/demos/system/event_source.h"
#include "vessa/demos/system/system_object.h"
#include "vessa/scripting/atom.h"

namespace {

// Both stay null until input_set_blurs is called, and the space key skips a null one.
effect *input_threshold_blur = nullptr;
effect *input_box_blur = nullptr;

double drag_clamp01(double v)
{
    return v < 0.0 ? 0.0 : v > 1.0 ? 1.0 : v;
}

// The atom name of a cell, or "" for other kinds of cells.
const char *drag_word(const event *e, int index)
{
    // The index is checked before the cell is read, and the type before the value is taken as a
    // pointer. A missing cell gives "" rather than null, so callers can pass the result straight
    // to strcmp.
    if (!e || index >= e->count || e->cells[index].type != atom_intern("atom"))
        return "";
    const atom *a = reinterpret_cast<const atom *>(e->cells[index].value);
    return a ? atom_name(a) : "";
}

int drag_integer(const event *e, int index)
{
    return e && index < e->count ? value_to_integer(e->cells[index].value) : 0;
}

} // namespace

drag_control *drag_control_new(drag_control *record)
{
    drag_control *c = record ? record : static_cast<drag_control *>(malloc(sizeof(drag_control)));
    if (!c)
        return nullptr;
    // Clears a caller's record too, so it must come before the callback and the gauges are set up.
    memset(c, 0, sizeof(drag_control));
    c->mouse_callback = mouse_callback;
    for (wipe &gauge : c->gauges)
        vertical_wipe_new(&gauge);
    return c;
}

void stutter_control_setY(drag_control *c, double v)
{
    // v is measured from the start of the drag, d from the previous call. Movement beyond a limit
    // is not stored up, so turning back takes effect at once.
    double d = v - c->last_vertical;
    switch (c->vertical_mode) {
    case 2: {
        // Minimum and range move in opposite directions; the scale gives way to the range, then
        // the minimum to the scale. With minimum 0.2, range 0.8, scale 0.75 and d 0.1, the range
        // becomes 0.7, the scale is cut to 0.7 and the minimum becomes 0.3, so gauge 2 shows 0.3 /
        // 0.7, about 0.43.
        double min_rows = block_min_rows.load() + d;
        double range = std::max(block_range_rows.load() - d, 0.0);
        double scale = block_scale_rows.load();
        block_range_rows.store(range);
        if (range < scale) {
            scale = range;
            block_scale_rows.store(scale);
            show_gauge(1, 1.0);
        }
        min_rows = std::max(std::min(min_rows, scale), 0.0);
        block_min_rows.store(min_rows);
        show_gauge(2, scale > 0.0 ? min_rows / scale : 0.0);
        break;
    }
    case 1: {
        double min_rows = block_min_rows.load(), range = block_range_rows.load();
        // The upper limit is applied last, so the range wins if it lies below the minimum.
        double scale = std::min(std::max(block_scale_rows.load() + d, min_rows), range);
        block_scale_rows.store(scale);
        // Before the first rub tick the range is 0: the gauges stay finite.
        show_gauge(1, range > 0.0 ? scale / range : 0.0);
        show_gauge(2, scale > 0.0 ? min_rows / scale : 0.0);
        break;
    }
    case 3: {
        float gain = static_cast<float>(drag_clamp01(echo_gain.load() + d));
        echo_gain.store(gain);
        show_gauge(4, gain);
        break;
    }
    default:
        break;
    }
    c->last_vertical = v;
}

void stutter_control_setX(drag_control *c, double v)
{
    double d = v - c->last_horizontal;
    if (c->horizontal_mode == 1) {
        double repeat = drag_clamp01(repeat_base.load() + d);
        repeat_base.store(repeat);
        show_gauge(3, repeat);
        // Raised after the new base is stored, so that whoever sees the flag finds the new value.
        repeat_rebase.store(1);
    } else if (c->horizontal_mode == 2) {
        double speed = speed_base.load();
        // Moving right speeds up either direction: with d 0.25, 1.0 becomes 1.25 and -1.0 becomes
        // -1.25.
        speed_base.store(speed < 0.0 ? speed - d : speed + d);
    }
    c->last_horizontal = v;
}

void drag_control_draw_gauges(drag_control *c, image *target)
{
    for (int i = 0; i < 4; i++) {
        wipe &gauge = c->gauges[i];
        gauge.wipe_set_progress(&gauge, show_gauges[i].load());
        gauge.wipe_draw(&gauge, target);
    }
}

void mouse_callback(drag_control *c, const event *e)
{
    const char *kind = drag_word(e, 1);
    if (strcmp(kind, "button") == 0) {
        const char *action = drag_word(e, 2), *button = drag_word(e, 3);
        if (strcmp(action, "up") == 0) {
            // The button is not checked, so releasing a different one also ends the drag. Clearing
            // both modes here is what leaves the horizontal mode at 0 for a middle-button drag.
            c->dragging = 0;
            c->vertical_mode = c->horizontal_mode = 0;
        } else if (strcmp(action, "down") == 0 && !c->dragging) {
            // A second button pressed during a drag is ignored and the first keeps its modes.
            c->dragging = 1;
            c->first_move = 1;
            if (strcmp(button, "lmb") == 0)
                c->vertical_mode = 2, c->horizontal_mode = 1;
            else if (strcmp(button, "rmb") == 0)
                c->vertical_mode = 1, c->horizontal_mode = 2;
            else if (strcmp(button, "mmb") == 0)
                c->vertical_mode = 3;
        }
    } else if (strcmp(kind, "move") == 0 && c->dragging) {
        int x = drag_integer(e, 2), y = drag_integer(e, 3);
        // The press sets no position, so the first move supplies the origin and changes no value.
        if (c->first_move) {
            c->first_move = 0;
            c->start_x = x;
            c->start_y = y;
            c->last_vertical = c->last_horizontal = 0.0;
            return;
        }
        system_object *s = system_object_current();
        double height = s && s->height > 0 ? s->height : 1, width = s && s->width > 0 ? s->width : 1;
        // Negated so that a smaller y raises the value: going from 300 to 240 at height 600 gives
        // 0.1.
        stutter_control_setY(c, -((y - c->start_y) / height));
        stutter_control_setX(c, (x - c->start_x) / width);
    }
}

void input_set_blurs(effect *threshold_blur, effect *box_blur)
{
    input_threshold_blur = threshold_blur;
    input_box_blur = box_blur;
}

void space_key_callback(space_key_handler *, const event *e)
{
    const char *action = drag_word(e, 1);
    int down = strcmp(action, "down") == 0;
    if (!down && strcmp(action, "up") != 0)
        return;
    system_object *s = system_object_current();
    if (s && s->send_text)
        s->send_text(s, down ? "integer:1 set-mode * route stutter route" : "integer:0 set-mode * route stutter route");
    for (effect *blur : {input_threshold_blur, input_box_blur})
        if (blur)
            blur->send_text(blur, down ? "integer:1 set-mode" : "integer:0 set-mode");
}

namespace {

space_key_handler input_space_handler = {space_key_callback};

void input_signature(event_listener *listener, typed_value *cells, int count)
{
    // The match keeps a pointer to the caller's cells, not a copy, so they must live as long as
    // the listener.
    signature_new(&listener->match);
    listener->match.cells.cells = cells;
    listener->match.cells.count = count;
}

} // namespace

drag_control *input_init()
{
    event_source *source = event_source_existing();
    if (!source)
        return nullptr;
    // Static because the event source goes on using them after the return. A second call would
    // reset the same control and add the same listeners again.
    static typed_value space_cells[3], button_cells[4], move_cells[4];
    static event_listener space_listener, button_listener, move_listener;
    static drag_control control;
    drag_control_new(&control);
    space_cells[0] = typed_value_of_atom("key");
    space_cells[1] = typed_value_of_atom("?");
    space_cells[2] = typed_value_of_integer(32);
    button_cells[0] = typed_value_of_atom("mouse");
    button_cells[1] = typed_value_of_atom("button");
    button_cells[2] = button_cells[3] = typed_value_of_atom("?");
    move_cells[0] = typed_value_of_atom("mouse");
    move_cells[1] = typed_value_of_atom("move");
    move_cells[2] = move_cells[3] = typed_value_of_atom("?");
    input_signature(&space_listener, space_cells, 3);
    // The cast relies on the callback pointer being the first member of the record, here and in
    // drag_control.
    space_listener.handler = reinterpret_cast<event_handler *>(&input_space_handler);
    input_signature(&button_listener, button_cells, 4);
    button_listener.handler = reinterpret_cast<event_handler *>(&control);
    input_signature(&move_listener, move_cells, 4);
    move_listener.handler = reinterpret_cast<event_handler *>(&control);
    source->list.add(&source->list, &space_listener);
    source->list.add(&source->list, &button_listener);
    source->list.add(&source->list, &move_listener);
    return &control;
}
