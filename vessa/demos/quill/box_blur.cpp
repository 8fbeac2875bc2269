/*
 * Filters a frame in place with a running sum along each row, so the work per pixel doesn't grow
 * with the window. The walk is shared, and a small lanes type passed to it decides what is summed
 * and written back: an average or a threshold, on whole pixels or on the mask's bits. Setters
 * change the window, the mask and the render pointer between frames. The ring comes from init or a
 * later window change, and a window of 0 leaves the frame as it is.
 */
#include "vessa/demos/quill/box_blur.h"

#include <cstdlib>

namespace {

const int blur_block = 256;

// Sums are 64-bit: a window of 256 over full channels passes 32 bits.
struct box_lanes {
    int64_t red_blue = 0, alpha_green = 0;
    void add(uint32_t p) { red_blue += p & 0x00FF00FFu; alpha_green += p & 0xFF00FF00u; }
    void remove(uint32_t p) { red_blue -= p & 0x00FF00FFu; alpha_green -= p & 0xFF00FF00u; }
    // Each sum carries two channels 16 bits apart. Up to a window of 256 the lower one stays below
    // 65536 (256 x 255 = 65280), and the upper one's remainder lands in bits the mask drops.
    uint32_t output(uint32_t, int shift) const
    {
        return (uint32_t(red_blue >> shift) & 0x00FF00FFu) | (uint32_t(alpha_green >> shift) & 0xFF00FF00u);
    }
};

// Bits outside the mask come from the current pixel. With mask 0xFF and window 4, blues of 10, 20,
// 30 and 40 give blue 25.
struct box_masked_lanes {
    uint32_t mask;
    int64_t sum = 0;
    explicit box_masked_lanes(uint32_t m) : mask(m) {}
    void add(uint32_t p) { sum += p & mask; }
    void remove(uint32_t p) { sum -= p & mask; }
    uint32_t output(uint32_t p, int shift) const { return (mask & uint32_t(sum >> shift)) | (p & ~mask); }
};

// Compares value x window with the sum, which avoids a division and its rounding. With window 4, a
// blue of 30 against a sum of 90 gives 120 > 90, so it turns on. An equal value turns off, and
// alpha comes out 0.
struct threshold_lanes {
    int64_t red = 0, green = 0, blue = 0;
    void add(uint32_t p) { red += p & 0xFF0000u; green += p & 0xFF00u; blue += p & 0xFFu; }
    void remove(uint32_t p) { red -= p & 0xFF0000u; green -= p & 0xFF00u; blue -= p & 0xFFu; }
    uint32_t output(uint32_t p, int shift) const
    {
        uint32_t out = 0;
        if (int64_t(p & 0xFF0000u) << shift > red)
            out |= 0xFF0000u;
        if (int64_t(p & 0xFF00u) << shift > green)
            out |= 0xFF00u;
        if (int64_t(p & 0xFFu) << shift > blue)
            out |= 0xFFu;
        return out;
    }
};

struct threshold_masked_lanes {
    uint32_t mask;
    int64_t sum = 0;
    explicit threshold_masked_lanes(uint32_t m) : mask(m) {}
    void add(uint32_t p) { sum += p & mask; }
    void remove(uint32_t p) { sum -= p & mask; }
    uint32_t output(uint32_t p, int shift) const
    {
        return int64_t(p & mask) << shift > sum ? (mask | p) : (p & ~mask);
    }
};

// One row in the given direction: each pixel enters the ring, the one n steps back leaves.
template <typename Lanes>
inline void blur_row(uint32_t* row, int width, int step, uint32_t* ring, int n, int shift, Lanes lanes)
{
    // Works as a remainder because n is a power of two.
    const int wrap = n - 1;
    uint32_t* pixel = step > 0 ? row : row + width - 1;
    for (int k = 0; k < width; ++k, pixel += step) {
        int slot = k & wrap;
        // The old pixel must be taken out before its slot is reused; the ring keeps inputs because
        // the row itself is overwritten. Until n pixels are in, the sum is still divided by n, so
        // a flat row of 100 with window 4 starts 25, 50, 75, 100.
        if (k >= n)
            lanes.remove(ring[slot]);
        uint32_t p = *pixel;
        ring[slot] = p;
        lanes.add(p);
        *pixel = lanes.output(p, shift);
    }
}

// The lanes are copied for each row, so every row starts from a zero sum and old ring contents are
// never read.
template <typename Lanes>
void blur_frame(effect* self, void* target, Lanes fresh)
{
    box_blur* b = static_cast<box_blur*>(self);
    if (!target || b->window <= 0 || !b->ring || b->width <= 0 || b->height <= 0)
        return;
    uint32_t* frame = static_cast<uint32_t*>(target);
    const int w = b->width, h = b->height, n = b->window, shift = b->shift;
    for (int y = 0; y < h; ++y)
        blur_row(frame + size_t(y) * w, w, 1, b->ring, n, shift, fresh);
    // The window trails behind the walk, so this second pass over the first one's output, in the
    // other direction, balances the shift.
    for (int y = h - 1; y >= 0; --y)
        blur_row(frame + size_t(y) * w, w, -1, b->ring, n, shift, fresh);
}

// The render that set-mode restores when the effect is bypassed, or the live one.
void blur_use_render(box_blur* self, effect_render_function render)
{
    // During bypass the live pointer stays alone and the choice waits in saved_render. The release
    // store makes earlier writes visible to a thread that loads the pointer with acquire.
    if (self->bypass)
        self->saved_render = render;
    else
        __atomic_store_n(&self->render, render, __ATOMIC_RELEASE);
}

} // namespace

box_blur* box_blur_new(box_blur* record)
{
    box_blur* b = record ? record : static_cast<box_blur*>(calloc(1, sizeof(box_blur)));
    if (!b)
        return nullptr;
    video_effect_new(b);
    b->init = box_blur_init;
    b->destroy = box_blur_destroy;
    b->render = box_blur_render;
    b->blur_set_window = blur_set_window;
    b->blur_set_masked = box_blur_set_masked;
    b->blur_set_mask = blur_set_mask;
    b->window = 0;
    b->shift = 0;
    b->mask = 0;
    // Must be null before the first init, which frees whatever it finds here.
    b->ring = nullptr;
    b->ring_blocks = 0;
    return b;
}

threshold_blur* threshold_blur_new(threshold_blur* record)
{
    threshold_blur* b = box_blur_new(record);
    if (!b)
        return nullptr;
    b->render = threshold_blur_render;
    b->blur_set_masked = threshold_blur_set_masked;
    return b;
}

int box_blur_init(effect* self)
{
    box_blur* b = static_cast<box_blur*>(self);
    free(b->ring);
    b->window = 0;
    b->shift = 0;
    b->mask = 0;
    b->ring = static_cast<uint32_t*>(calloc(blur_block, sizeof(uint32_t)));
    // A failed allocation still counts as success: with 0 blocks recorded, the next window change
    // tries to allocate again.
    b->ring_blocks = b->ring ? 1 : 0;
    return 1;
}

int box_blur_destroy(effect* self)
{
    box_blur* b = static_cast<box_blur*>(self);
    free(b->ring);
    b->ring = nullptr;
    b->ring_blocks = 0;
    return 1;
}

// Rounds down to a power of two, so 300 gives shift 8 and window 256. The ring grows when needed
// but never shrinks; a window of 512 takes two blocks.
int blur_set_window(box_blur* self, int n)
{
    if (n <= 0) {
        self->window = 0;
        self->shift = 0;
        return 0;
    }
    int shift = 0;
    while ((n >> shift) > 1)
        shift++;
    int window = 1 << shift;
    if (window != self->window) {
        int blocks = int((int64_t(window) + blur_block - 1) / blur_block);
        if (blocks > self->ring_blocks) {
            uint32_t* grown =
                static_cast<uint32_t*>(realloc(self->ring, size_t(blocks) * blur_block * sizeof(uint32_t)));
            // The old ring and window remain valid, and returning the old window tells the caller
            // so.
            if (!grown)
                return self->window;
            self->ring = grown;
            self->ring_blocks = blocks;
        }
    }
    self->window = window;
    self->shift = shift;
    return window;
}

void blur_set_mask(box_blur* self, uint32_t mask)
{
    self->mask = mask;
}

void box_blur_set_masked(box_blur* self, int on)
{
    blur_use_render(self, on == 1 ? box_blur_render_masked : box_blur_render);
}

void threshold_blur_set_masked(box_blur* self, int on)
{
    blur_use_render(self, on == 1 ? threshold_blur_render_masked : threshold_blur_render);
}

void box_blur_render(effect* self, void* target, double)
{
    blur_frame(self, target, box_lanes{});
}

void box_blur_render_masked(effect* self, void* target, double)
{
    blur_frame(self, target, box_masked_lanes(static_cast<box_blur*>(self)->mask));
}

void threshold_blur_render(effect* self, void* target, double)
{
    blur_frame(self, target, threshold_lanes{});
}

void threshold_blur_render_masked(effect* self, void* target, double)
{
    blur_frame(self, target, threshold_masked_lanes(static_cast<box_blur*>(self)->mask));
}
