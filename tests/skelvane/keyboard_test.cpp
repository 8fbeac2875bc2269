/*
 * Checks that a key-up sets a flag which the first WasReleased call consumes, and that Clear drops
 * both pending releases and held keys.
 */
#include "skelvane/keyboard.h"

#include <gtest/gtest.h>

#include "platform/win32/windows.h"

namespace {

TEST(Keyboard, AReleaseIsReportedOnce)
{
    Keyboard keys;
    keys.KeyDown(VK_F1, 0);
    EXPECT_FALSE(keys.WasReleased(VK_F1));
    EXPECT_TRUE(keys.IsDown(VK_F1));
    keys.KeyUp(VK_F1, 0);
    keys.KeyDown(VK_F1, 0);
    keys.KeyUp(VK_F1, 0);
    // Two presses between two polls count once: the release is a flag.
    EXPECT_TRUE(keys.WasReleased(VK_F1));
    EXPECT_FALSE(keys.WasReleased(VK_F1));
    keys.KeyDown(VK_F1, 1);
    keys.KeyUp(VK_F1, 1);
    EXPECT_TRUE(keys.WasReleased(VK_F1));
}

TEST(Keyboard, OutOfRangeKeysAndClear)
{
    Keyboard keys;
    // 300 lies above the range of virtual-key codes, so neither call may leave a release to
    // report.
    keys.KeyDown(300, 0);
    keys.KeyUp(300, 0);
    EXPECT_FALSE(keys.WasReleased(300));
    keys.KeyUp('A', 0);
    keys.KeyDown('B', 0);
    keys.Clear();
    EXPECT_FALSE(keys.WasReleased('A'));
    EXPECT_FALSE(keys.IsDown('B'));
}

} // namespace
