/*
 * Draws a rectangle into an image in white and black, with the progress as the share of white. The
 * two constructors differ only in the draw function they install: one lets white grow from the
 * bottom row up, the other from the left column. Both clip the rectangle to the image first and
 * then work out how much of it is white.
 */
#include "vessa/demos/quill/wipe.h"

#include <cmath>
#include <cstdlib>
#include <algorithm>
#include <cstring>

namespace {

const uint32_t wipe_white = 0xFFFFFFFFu;
const uint32_t wipe_black = 0x00000000u;

struct wipe_area {
    int left, top, right, bottom;
};

// trunc toward zero, kept in a range where the sums below stay in int.
int wipe_truncate(double v)
{
    if (v > 1e9)
        return 1000000000;
    if (v < -1e9)
        return -1000000000;
    return int(std::trunc(v));
}

// Gives the visible part of the rectangle, right and bottom exclusive, or false if there is none.
// With x -10 and width 50 on an image 30 wide, left is 0 and right is 30.
bool wipe_clip(const wipe* self, const image* target, wipe_area* area)
{
    if (!target || !target->pixels || target->width <= 0 || target->height <= 0)
        return false;
    double x = self->x, y = self->y, w = self->width, h = self->height;
    // NaN would slip through the comparisons below, and converting it to int is undefined.
    if (!std::isfinite(x) || !std::isfinite(y) || !std::isfinite(w) || !std::isfinite(h))
        return false;
    if (x >= target->width || y >= target->height)
        return false;
    int x_end = wipe_truncate(x + w), y_end = wipe_truncate(y + h);
    if (x_end < 0 || y_end < 0)
        return false;
    area->left = std::max(wipe_truncate(x), 0);
    area->top = std::max(wipe_truncate(y), 0);
    area->right = std::min(x_end, target->width);
    area->bottom = std::min(y_end, target->height);
    return area->right > area->left && area->bottom > area->top;
}

// trunc(size x progress), limited to 0..limit.
int wipe_filled(float size, float progress, int limit)
{
    if (!(progress > 0.0f))
        return 0;
    // Scaled from the full size, then limited to what is visible: height 100 at progress 0.5 with
    // 40 rows in view makes all 40 white.
    int n = wipe_truncate(double(size) * (progress > 1.0f ? 1.0f : progress));
    return n < 0 ? 0 : (n > limit ? limit : n);
}

void wipe_fill(uint32_t* row, int count, uint32_t value)
{
    for (int i = 0; i < count; ++i)
        row[i] = value;
}

wipe* wipe_new(wipe* record, void (*draw)(wipe*, image*))
{
    wipe* w = record ? record : static_cast<wipe*>(malloc(sizeof(wipe)));
    if (!w)
        return nullptr;
    memset(w, 0, sizeof(wipe));
    w->wipe_draw = draw;
    w->wipe_set_progress = wipe_set_progress;
    return w;
}

} // namespace

wipe* vertical_wipe_new(wipe* record)
{
    return wipe_new(record, vertical_wipe_draw);
}

wipe* horizontal_wipe_new(wipe* record)
{
    return wipe_new(record, horizontal_wipe_draw);
}

wipe* wipe_set_progress(wipe* self, float p)
{
    // NaN fails both comparisons and ends up as 0.
    self->progress = p > 1.0f ? 1.0f : (p > 0.0f ? p : 0.0f);
    return self;
}

void vertical_wipe_draw(wipe* self, image* target)
{
    wipe_area a;
    if (!wipe_clip(self, target, &a))
        return;
    int rows = a.bottom - a.top;
    int white = wipe_filled(self->height, self->progress, rows);
    // The white rows are the last ones: 8 rows at progress 0.25 give 2 white, rows 6 and 7.
    for (int r = 0; r < rows; ++r)
        wipe_fill(target->pixels + size_t(a.top + r) * target->pitch + a.left, a.right - a.left,
                  r < rows - white ? wipe_black : wipe_white);
}

void horizontal_wipe_draw(wipe* self, image* target)
{
    wipe_area a;
    if (!wipe_clip(self, target, &a))
        return;
    int columns = a.right - a.left;
    int white = wipe_filled(self->width, self->progress, columns);
    for (int r = a.top; r < a.bottom; ++r) {
        // The pitch counts pixels here, not bytes, since it is added to a uint32_t pointer.
        uint32_t* row = target->pixels + size_t(r) * target->pitch + a.left;
        wipe_fill(row, white, wipe_white);
        wipe_fill(row + white, columns - white, wipe_black);
    }
}
