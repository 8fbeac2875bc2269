/*
 * Builds a FreeType outline segment by segment, turning float pixels into fixed-point numbers and
 * growing the arrays as needed. Each segment appends its points with their tags and then moves the
 * end of the last contour to the newest point. Transforms change the stored points at once, so
 * they do not affect points added later and their order matters. A record goes through new and
 * init before it is built, and done releases its arrays. The building calls return the same object
 * even when a segment could not be stored, so calls can be chained, but a failure does not show in
 * the result.
 */
#include "vessa/demos/freetype/vector_outline.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

enum { VECTOR_OUTLINE_MAX_ENTRIES = 32767 };  // FreeType counts in shorts

// trunc(value), limited to what a FreeType coordinate holds.
static FT_Pos vector_outline_fixed(double value) {
    // Only NaN differs from itself. It becomes 0, because converting it to an integer is
    // undefined.
    if (!(value == value))
        return 0;
    // FT_Pos is a long, which has only 32 bits on some platforms, so the limits are those of 32
    // bits everywhere.
    if (value > 2147483647.0)
        return 2147483647;
    if (value < -2147483647.0)
        return -2147483647;
    return static_cast<FT_Pos>(value);
}

vector_outline *vector_outline_new(vector_outline *record) {
    // A caller's record only gets its function pointers here. Its array pointers and capacities
    // must already be zero or valid, since growing and releasing pass them to realloc and free.
    vector_outline *o = record ? record : static_cast<vector_outline *>(calloc(1, sizeof(vector_outline)));
    if (!o)
        return nullptr;
    o->init = vector_outline_init;
    o->done = vector_outline_done;
    o->copy = vector_outline_copy;
    o->move_to = vector_outline_move_to;
    o->line_to = vector_outline_line_to;
    o->conic_to = vector_outline_conic_to;
    o->cubic_to = vector_outline_cubic_to;
    o->scale = vector_outline_scale;
    o->rotate = vector_outline_rotate;
    o->translate = vector_outline_translate;
    return o;
}

int vector_outline_init(vector_outline *self) {
    self->outline.n_points = 0;
    self->outline.n_contours = 0;
    self->outline.flags = FT_OUTLINE_HIGH_PRECISION;
    return 1;
}

int vector_outline_done(vector_outline *self) {
    free(self->outline.points);
    free(self->outline.tags);
    free(self->outline.contours);
    // Null pointers and zero capacities make a second call harmless and let building start again
    // from nothing. The record itself is not freed.
    self->outline.points = nullptr;
    self->outline.tags = nullptr;
    self->outline.contours = nullptr;
    self->outline.n_points = 0;
    self->outline.n_contours = 0;
    self->point_capacity = 0;
    self->contour_capacity = 0;
    return 1;
}

static bool vector_outline_reserve_points(vector_outline *self, int count) {
    if (count > VECTOR_OUTLINE_MAX_ENTRIES)
        return false;
    if (count <= self->point_capacity)
        return true;
    // Capacity doubles from 8, so a ninth point brings 16. After 16384 the next doubling gives
    // 32768, which is cut to 32767, the largest count a short holds.
    int capacity = self->point_capacity ? self->point_capacity : 8;
    while (capacity < count)
        capacity *= 2;
    if (capacity > VECTOR_OUTLINE_MAX_ENTRIES)
        capacity = VECTOR_OUTLINE_MAX_ENTRIES;
    FT_Vector *points = static_cast<FT_Vector *>(realloc(self->outline.points, capacity * sizeof(FT_Vector)));
    // Each pointer is stored as soon as its realloc succeeds, because the old block is then gone.
    // The capacity rises only when both arrays have grown, so after a half failure it is still
    // true of both.
    if (points)
        self->outline.points = points;
    char *tags = static_cast<char *>(realloc(self->outline.tags, capacity));
    if (tags)
        self->outline.tags = tags;
    if (!points || !tags)
        return false;
    self->point_capacity = capacity;
    return true;
}

static bool vector_outline_reserve_contours(vector_outline *self, int count) {
    if (count > VECTOR_OUTLINE_MAX_ENTRIES)
        return false;
    if (count <= self->contour_capacity)
        return true;
    int capacity = self->contour_capacity ? self->contour_capacity : 4;
    while (capacity < count)
        capacity *= 2;
    if (capacity > VECTOR_OUTLINE_MAX_ENTRIES)
        capacity = VECTOR_OUTLINE_MAX_ENTRIES;
    short *contours = static_cast<short *>(realloc(self->outline.contours, capacity * sizeof(short)));
    // On failure realloc leaves the old array intact, and pointer and capacity still describe it.
    if (!contours)
        return false;
    self->outline.contours = contours;
    self->contour_capacity = capacity;
    return true;
}

vector_outline *vector_outline_copy(vector_outline *self, const vector_outline *source) {
    const FT_Outline &from = source->outline;
    int points = from.n_points > self->outline.n_points ? from.n_points : self->outline.n_points;
    int contours = from.n_contours > self->outline.n_contours ? from.n_contours : self->outline.n_contours;
    // Both arrays are reserved before any count changes, so a failure leaves the outline's
    // contents as they were. If this outline has 10 points and the source 4, the count stays 10
    // and points 4 to 9 keep their old values.
    if (!vector_outline_reserve_points(self, points) || !vector_outline_reserve_contours(self, contours))
        return self;
    self->outline.n_points = static_cast<short>(points);
    self->outline.n_contours = static_cast<short>(contours);
    if (from.n_points > 0) {
        memcpy(self->outline.points, from.points, from.n_points * sizeof(FT_Vector));
        memcpy(self->outline.tags, from.tags, from.n_points);
    }
    if (from.n_contours > 0)
        memcpy(self->outline.contours, from.contours, from.n_contours * sizeof(short));
    return self;
}

// Appends a point; false when it cannot be stored.
static bool vector_outline_append(vector_outline *self, vector_point p, char tag) {
    int n = self->outline.n_points;
    if (!vector_outline_reserve_points(self, n + 1))
        return false;
    // Coordinates are stored in 64ths of a pixel, cut towards zero: 10.25 becomes 656.
    self->outline.points[n].x = vector_outline_fixed(static_cast<double>(p.x) * 64.0);
    self->outline.points[n].y = vector_outline_fixed(static_cast<double>(p.y) * 64.0);
    self->outline.tags[n] = tag;
    self->outline.n_points = static_cast<short>(n + 1);
    return true;
}

// The last point ends the current contour; a segment with no contour open starts one.
static void vector_outline_end_contour(vector_outline *self) {
    if (self->outline.n_contours == 0) {
        if (!vector_outline_reserve_contours(self, 1)) {
            self->outline.n_points--;
            return;
        }
        self->outline.n_contours = 1;
    }
    // FreeType wants the index of a contour's last point, not a count: with three points in all,
    // the entry is 2.
    self->outline.contours[self->outline.n_contours - 1] = static_cast<short>(self->outline.n_points - 1);
}

vector_outline *vector_outline_move_to(vector_outline *self, vector_point point) {
    int c = self->outline.n_contours;
    // The contour entry is reserved before the point is added, so a failure cannot leave a point
    // that belongs to no contour.
    if (!vector_outline_reserve_contours(self, c + 1) || !vector_outline_append(self, point, FT_CURVE_TAG_ON))
        return self;
    // The new contour ends at its own first point until a segment extends it: after four points,
    // the move stores point 4 and the end 4, and a following line makes the end 5.
    self->outline.contours[c] = static_cast<short>(self->outline.n_points - 1);
    self->outline.n_contours = static_cast<short>(c + 1);
    return self;
}

vector_outline *vector_outline_line_to(vector_outline *self, vector_point point) {
    if (vector_outline_append(self, point, FT_CURVE_TAG_ON))
        vector_outline_end_contour(self);
    return self;
}

vector_outline *vector_outline_conic_to(vector_outline *self, vector_point control, vector_point point) {
    // Room for both points is reserved first, so the appends cannot stop halfway and leave a
    // control point without its end point.
    if (!vector_outline_reserve_points(self, self->outline.n_points + 2))
        return self;
    vector_outline_append(self, control, FT_CURVE_TAG_CONIC);
    vector_outline_append(self, point, FT_CURVE_TAG_ON);
    vector_outline_end_contour(self);
    return self;
}

vector_outline *vector_outline_cubic_to(vector_outline *self, vector_point control1, vector_point control2,
                                        vector_point point) {
    // All three points are reserved together for the same reason as in the conic case: the curve
    // is stored whole or not at all.
    if (!vector_outline_reserve_points(self, self->outline.n_points + 3))
        return self;
    vector_outline_append(self, control1, FT_CURVE_TAG_CUBIC);
    vector_outline_append(self, control2, FT_CURVE_TAG_CUBIC);
    vector_outline_append(self, point, FT_CURVE_TAG_ON);
    vector_outline_end_contour(self);
    return self;
}

static vector_outline *vector_outline_transform(vector_outline *self, FT_Fixed xx, FT_Fixed xy, FT_Fixed yx,
                                                FT_Fixed yy) {
    // Factors are 16.16 fixed point, where 65536 is 1. The matrix is overwritten on each call, not
    // multiplied with the previous one.
    self->matrix.xx = xx;
    self->matrix.xy = xy;
    self->matrix.yx = yx;
    self->matrix.yy = yy;
    if (self->outline.n_points > 0)
        FT_Outline_Transform(&self->outline, &self->matrix);
    return self;
}

vector_outline *vector_outline_scale(vector_outline *self, vector_point factors) {
    // Scaling is about the origin, not the shape's centre, so an outline away from the origin also
    // moves. A factor of 1.5 becomes 98304.
    return vector_outline_transform(self, vector_outline_fixed(factors.x * 65536.0), 0, 0,
                                    vector_outline_fixed(factors.y * 65536.0));
}

vector_outline *vector_outline_rotate(vector_outline *self, double angle) {
    // The angle is in radians and turns x towards y, anticlockwise with y upwards. At a quarter
    // turn c is cut to 0 and s is 65536, so (1, 0) goes to (0, 1).
    FT_Fixed c = vector_outline_fixed(std::cos(angle) * 65536.0);
    FT_Fixed s = vector_outline_fixed(std::sin(angle) * 65536.0);
    return vector_outline_transform(self, c, -s, s, c);
}

vector_outline *vector_outline_translate(vector_outline *self, vector_point offset) {
    // Offsets use the points' own 64ths, so 0.5 pixel is 32. The stored matrix is not touched by a
    // move.
    if (self->outline.n_points > 0)
        FT_Outline_Translate(&self->outline, vector_outline_fixed(offset.x * 64.0),
                             vector_outline_fixed(offset.y * 64.0));
    return self;
}
