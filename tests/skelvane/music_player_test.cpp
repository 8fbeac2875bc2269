/*
 * Checks that a time in seconds becomes a byte position in sample data that lands on a frame
 * boundary, for frames of 4, 2 and 1 bytes.
 */
#include "skelvane/music_player.h"

#include <gtest/gtest.h>

namespace {

TEST(MusicPlayer, StreamPositionsFallOnWholeSampleFrames)
{
    const unsigned stereo16 = 0, mono = 2, eightBit = 1;
    // 44100 frames a second x 2.5 s x 4 bytes = 441000.
    EXPECT_EQ(MusicPlayer::StreamBytePosition(44100, stereo16, 2.5f), 441000u);
    EXPECT_EQ(MusicPlayer::StreamBytePosition(44100, stereo16, 0.0f), 0u);
    EXPECT_EQ(MusicPlayer::StreamBytePosition(44100, stereo16, -1.0f), 0u);
    // 1.5 frames in: back to the start of the frame.
    EXPECT_EQ(MusicPlayer::StreamBytePosition(44100, stereo16, 1.5f / 44100), 4u);
    EXPECT_EQ(MusicPlayer::StreamBytePosition(44100, mono, 1.5f / 44100), 2u);
    EXPECT_EQ(MusicPlayer::StreamBytePosition(44100, mono | eightBit, 1.5f / 44100), 1u);
    EXPECT_EQ(MusicPlayer::StreamBytePosition(22050, stereo16, 2.75f / 22050) % 4, 0u);
    // 0.0137 s is 657.6 frames, so steps can land inside a frame.
    for (float t = 0.0f; t < 3.0f; t += 0.0137f)
        EXPECT_EQ(MusicPlayer::StreamBytePosition(48000, stereo16, t) % 4, 0u) << t;
}

} // namespace
