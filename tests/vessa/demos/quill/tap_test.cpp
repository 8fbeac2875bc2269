/*
 * Checks two effects that share one ring of stereo frames: the input records into the ring and
 * leaves its buffer unchanged, the output fills its own buffer from the ring. The output is given
 * its input first and its delay second, because the delay wraps at the input's length.
 */
#include "vessa/demos/quill/tap.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

namespace {

struct taps : testing::Test {
    tap_in* in = tap_in_new(nullptr);
    tap_out* out = tap_out_new(nullptr);
    void SetUp() override
    {
        in->set_area_parameters(in, 44100, 16, 2);
        out->set_area_parameters(out, 44100, 16, 2);
    }
    void TearDown() override
    {
        in->set_length(in, 0);  // the records stay registered as effects
    }
    // Frames (k, -k) for k = first .. first + count - 1.
    static std::vector<float> frames(int first, int count)
    {
        std::vector<float> v;
        for (int k = first; k < first + count; k++)
            v.insert(v.end(), {float(k), float(-k)});
        return v;
    }
    void render(audio_effect* e, std::vector<float>& v)
    {
        audio_buffer b = {v.data(), 0, int(v.size() / 2)};
        e->render(e, &b, 0.0);
    }
};

TEST_F(taps, TheRingWrapsOverItsOldestFrames)
{
    in->set_length(in, 4);
    std::vector<float> v = frames(1, 5);
    render(in, v);
    EXPECT_EQ(v, frames(1, 5));  // recording leaves the buffer alone
    std::vector<float> ring;
    // The fifth frame lands on index 0 over the first, so index 1 now holds the oldest.
    for (int i = 0; i < 4; i++)
        ring.insert(ring.end(), {in->ring[i].left, in->ring[i].right});
    EXPECT_EQ(ring, (std::vector<float>{5, -5, 2, -2, 3, -3, 4, -4}));
    EXPECT_EQ(in->write_position, 1);
}

TEST_F(taps, GrowingKeepsTheFramesAndAddsSilence)
{
    in->set_length(in, 3);
    std::vector<float> v = frames(1, 3);
    render(in, v);
    // Three frames fill the ring of 3 and bring the position back to 0. Growing must keep it there
    // and put the silence after the old frames.
    in->set_length(in, 6);
    EXPECT_EQ(in->write_position, 0);
    for (int i = 0; i < 3; i++)
        EXPECT_EQ(in->ring[i].left, float(i + 1));
    for (int i = 3; i < 6; i++) {
        EXPECT_EQ(in->ring[i].left, 0.0f);
        EXPECT_EQ(in->ring[i].right, 0.0f);
    }
}

TEST_F(taps, TheOutputReturnsTheInputLengthMinusDelayFramesLater)
{
    const int length = 10, delay = 3;
    in->set_length(in, length);
    out->set_tap_in(out, in);
    // Reading starts at index 7 while writing starts at 0, so the reader trails by 10 - 7 = 3
    // frames. Recording up to 7 frames ahead overwrites nothing still to be read; a block here has
    // 4.
    out->set_delay(out, length - delay);
    // The show's order: record a block, then read one.
    std::vector<float> heard;
    for (int block = 0; block < 6; block++) {
        std::vector<float> v = frames(1 + 4 * block, 4);
        render(in, v);
        // 99 is not among the input values, so a sample left unwritten would show.
        std::vector<float> echo(8, 99.0f);
        render(out, echo);
        heard.insert(heard.end(), echo.begin(), echo.end());
    }
    // Frame k comes back at frame k + delay... once the ring has filled.
    for (int k = 8; k < 24 - delay; k++)
        EXPECT_EQ(heard[2 * (k + delay)], float(k + 1)) << k;
}

TEST_F(taps, ADelayBeyondTheLengthWraps)
{
    in->set_length(in, 10);
    out->set_tap_in(out, in);
    out->set_delay(out, 23);
    EXPECT_EQ(out->read_position, 3);
}

TEST_F(taps, WithoutATapInOrItsRingTheBufferStays)
{
    std::vector<float> v = frames(1, 4);
    render(out, v);
    EXPECT_EQ(v, frames(1, 4));
    out->set_tap_in(out, in);  // length 0: no ring
    // The length is 0 here, so the delay cannot be wrapped by a remainder.
    out->set_delay(out, 5);
    render(out, v);
    EXPECT_EQ(v, frames(1, 4));
    render(in, v);
    EXPECT_EQ(v, frames(1, 4));
}

} // namespace
