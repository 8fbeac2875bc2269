/*
 * Checks a two-pass running-sum filter against a slow reference that adds up the whole window
 * again for each pixel. reference_blur sends the rows through reference_pass from left to right
 * and then from right to left, and reference_output yields one pixel of one pass. The filter under
 * test comes from make_blur and renders in place, so the expected frame is computed, or the
 * original copied, before the render. Other tests use values worked out by hand, window rounding
 * and settings that leave the frame alone.
 */
#include "vessa/demos/quill/box_blur.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

namespace {

enum class kind { box, box_masked, threshold, threshold_masked };

// The filter written out plainly: each output looks back over the window's inputs of its row.
uint32_t reference_output(kind k, const std::vector<uint32_t>& in, size_t k_index, int n, uint32_t mask)
{
    // Near the start of a row the window is cut short while the divisor stays n, so inputs before
    // the row count as zero. With n = 32, index 63 sums inputs 32 to 63, but index 10 sums just 0
    // to 10.
    size_t first = k_index + 1 >= size_t(n) ? k_index + 1 - n : 0;
    int shift = 0;
    while ((1 << shift) < n)
        shift++;
    uint32_t p = in[k_index];
    // Lanes are summed where they sit in the word, so the total needs 64 bits: 256 inputs of
    // 0xFF000000 go far beyond 32.
    auto lane_sum = [&](uint32_t m) {
        int64_t s = 0;
        for (size_t i = first; i <= k_index; ++i)
            s += in[i] & m;
        return s;
    };
    switch (k) {
    case kind::box: {
        uint32_t out = 0;
        // Dividing an unshifted lane leaves fraction bits below it; the second mask drops them
        // before they reach the next lower byte.
        for (int byte = 0; byte < 4; ++byte)
            out |= uint32_t(lane_sum(0xFFu << (8 * byte)) / n) & (0xFFu << (8 * byte));
        return out;
    }
    case kind::box_masked:
        // The masked bits are summed as one number, so the remainder of a higher byte carries down
        // into lower masked bits, unlike the per-byte case above.
        return (mask & uint32_t(lane_sum(mask) >> shift)) | (p & ~mask);
    case kind::threshold: {
        uint32_t out = 0;
        for (int byte = 0; byte < 3; ++byte) {
            uint32_t m = 0xFFu << (8 * byte);
            // Multiplying by n compares with the mean without rounding it. The top byte is not
            // visited and comes out as zero.
            if (int64_t(p & m) * n > lane_sum(m))
                out |= m;
        }
        return out;
    }
    case kind::threshold_masked:
        return int64_t(p & mask) * n > lane_sum(mask) ? (mask | p) : (p & ~mask);
    }
    return 0;
}

void reference_pass(kind k, std::vector<uint32_t>& row, int n, uint32_t mask)
{
    // The window must see unfiltered inputs; reading from row itself would feed earlier outputs
    // into later sums.
    std::vector<uint32_t> in = row;
    for (size_t i = 0; i < row.size(); ++i)
        row[i] = reference_output(k, in, i, n, mask);
}

std::vector<uint32_t> reference_blur(kind k, std::vector<uint32_t> frame, int w, int h, int n, uint32_t mask)
{
    for (int y = 0; y < h; ++y) {
        std::vector<uint32_t> row(frame.begin() + y * w, frame.begin() + (y + 1) * w);
        reference_pass(k, row, n, mask);
        std::copy(row.begin(), row.end(), frame.begin() + y * w);
    }
    for (int y = h - 1; y >= 0; --y) {
        // Reverse iterators give row y from right to left: with h = 3, row 2 starts 0 pixels from
        // the end of the frame and row 0 starts 2 * w from it. The copy below turns the result
        // round again.
        std::vector<uint32_t> row(frame.rbegin() + (h - 1 - y) * w, frame.rbegin() + (h - y) * w);
        reference_pass(k, row, n, mask);
        std::copy(row.rbegin(), row.rend(), frame.begin() + y * w);
    }
    return frame;
}

box_blur* make_blur(kind k, int w, int h, int window, uint32_t mask)
{
    bool threshold = k == kind::threshold || k == kind::threshold_masked;
    box_blur* b = threshold ? threshold_blur_new(nullptr) : box_blur_new(nullptr);
    b->init(b);
    b->resize(b, w, h);
    b->blur_set_window(b, window);
    b->blur_set_mask(b, mask);
    b->blur_set_masked(b, k == kind::box_masked || k == kind::threshold_masked ? 1 : 0);
    return b;
}

struct blur_case {
    const char* name;
    kind k;
    int width, height, window;
    uint32_t mask;
    int frame;  // 0 uniform grey, 1 random colours, 2 random with a top byte, 3 white
};

std::vector<uint32_t> make_frame(int which, int w, int h)
{
    std::vector<uint32_t> f(size_t(w) * h);
    // A fixed seed on each call makes the random frames repeatable.
    srand(11);
    for (uint32_t& p : f) {
        switch (which) {
        case 0: p = 0x00808080; break;
        case 1: p = uint32_t(rand() & 0xFFFFFF); break;
        case 2: p = uint32_t(rand()) << 8 ^ uint32_t(rand()); break;
        default: p = 0x00FFFFFF; break;
        }
    }
    return f;
}

TEST(RunningSumBlur, EveryRenderMatchesTheWindowWrittenOut)
{
    const blur_case cases[] = {
        {"box 32 grey", kind::box, 64, 3, 32, 0, 0},
        {"box 1", kind::box, 40, 3, 1, 0, 1},
        {"box 2", kind::box, 41, 4, 2, 0, 1},
        {"box 256 full lanes", kind::box, 320, 2, 256, 0, 3},
        {"box 256 with top byte", kind::box, 300, 2, 256, 0, 2},
        {"box window past the row", kind::box, 20, 3, 32, 0, 1},
        {"box masked", kind::box_masked, 50, 3, 8, 0x00FF00FF, 1},
        {"box masked whole word", kind::box_masked, 300, 2, 256, 0xFFFFFFFF, 2},
        {"threshold 32", kind::threshold, 64, 3, 32, 0, 1},
        {"threshold uniform", kind::threshold, 64, 2, 16, 0, 0},
        {"threshold 256 white", kind::threshold, 320, 2, 256, 0, 3},
        {"threshold past the row", kind::threshold, 20, 2, 64, 0, 1},
        {"threshold masked", kind::threshold_masked, 64, 3, 4, 0x0000FF00, 1},
        {"threshold masked whole word", kind::threshold_masked, 300, 2, 256, 0xFFFFFFFF, 2},
    };
    for (const blur_case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint32_t> frame = make_frame(c.frame, c.width, c.height);
        std::vector<uint32_t> want = reference_blur(c.k, frame, c.width, c.height, c.window, c.mask);
        box_blur* b = make_blur(c.k, c.width, c.height, c.window, c.mask);
        // The slot is fetched anew for each render, so a change of mode or mask between two
        // renders can select another function.
        effect_render_slot(b)(b, frame.data(), 0.0);
        for (size_t i = 0; i < frame.size(); ++i)
            ASSERT_EQ(frame[i], want[i]) << "pixel " << i % c.width << "," << i / c.width << std::hex
                                         << " got " << frame[i] << " want " << want[i];
        b->destroy(b);
    }
}

// Pass 2 walks the right half of a 64-pixel row over pass 1's uniform output there.
TEST(RunningSumBlur, UniformGreyRisesOverTheFirstWindowOfAPass)
{
    // Pass 1 leaves 0x80 in pixels 32 to 63. Pass 2 enters at pixel 63 with one input, 128 / 32 =
    // 4; pixel 33 has 31 inputs, 31 * 4 = 124 = 0x7C, and pixel 32 is the first with a full
    // window.
    std::vector<uint32_t> frame(64, 0x00808080);
    box_blur* b = make_blur(kind::box, 64, 1, 32, 0);
    effect_render_slot(b)(b, frame.data(), 0.0);
    EXPECT_EQ(frame[63], 0x00040404u);
    EXPECT_EQ(frame[62], 0x00080808u);
    EXPECT_EQ(frame[33], 0x007C7C7Cu);
    EXPECT_EQ(frame[32], 0x00808080u);
    b->destroy(b);
}

// Equal to the mean is not greater: pass 1 sets the first n - 1 pixels only, and pass 2,
// coming from the right over zeros, keeps exactly those.
TEST(RunningSumBlur, ThresholdOfAUniformFrameSetsOnlyWhereTheWindowIsNotFull)
{
    // At pixel 14 pass 1 compares 128 * 16 = 2048 with 128 * 15 = 1920 and sets it; at pixel 15
    // both sides are 2048, so it becomes zero.
    const int w = 64, n = 16;
    std::vector<uint32_t> frame(w, 0x00808080);
    box_blur* b = make_blur(kind::threshold, w, 1, n, 0);
    effect_render_slot(b)(b, frame.data(), 0.0);
    for (int k = 0; k < w; ++k)
        ASSERT_EQ(frame[k], k < n - 1 ? 0x00FFFFFFu : 0u) << k;
    b->destroy(b);
}

TEST(RunningSumBlur, WindowSizesArePowersOfTwo)
{
    const struct {
        int asked, window, shift;
    } cases[] = {{40, 32, 5}, {1, 1, 0}, {-3, 0, 0}, {0, 0, 0}, {8, 8, 3},
                 {255, 128, 7}, {256, 256, 8}, {257, 256, 8}, {1 << 20, 1 << 20, 20}};
    // One object takes the sizes in turn, so the ring must also suit a large window that follows
    // small ones. Sizes round down to a power of two, and negative ones become 0.
    box_blur* b = box_blur_new(nullptr);
    b->init(b);
    for (const auto& c : cases) {
        EXPECT_EQ(b->blur_set_window(b, c.asked), c.window) << c.asked;
        EXPECT_EQ(b->window, c.window);
        EXPECT_EQ(b->shift, c.shift);
        EXPECT_GE(int64_t(b->ring_blocks) * 256, c.window);
    }
    b->destroy(b);
}

TEST(RunningSumBlur, WindowZeroAndBypassLeaveTheFrame)
{
    std::vector<uint32_t> frame = make_frame(1, 30, 2);
    const std::vector<uint32_t> before = frame;
    box_blur* b = make_blur(kind::box, 30, 2, 0, 0);
    effect_render_slot(b)(b, frame.data(), 0.0);
    EXPECT_EQ(frame, before);
    b->blur_set_window(b, 8);
    b->set_mode(b, 1);
    effect_render_slot(b)(b, frame.data(), 0.0);
    EXPECT_EQ(frame, before);
    // Choosing the masked render while bypassed takes effect once the bypass ends.
    b->blur_set_mask(b, 0x000000FF);
    b->blur_set_masked(b, 1);
    effect_render_slot(b)(b, frame.data(), 0.0);
    EXPECT_EQ(frame, before);
    b->set_mode(b, 0);
    effect_render_slot(b)(b, frame.data(), 0.0);
    EXPECT_EQ(frame, reference_blur(kind::box_masked, before, 30, 2, 8, 0x000000FF));
    b->destroy(b);
}

} // namespace
