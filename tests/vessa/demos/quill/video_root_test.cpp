#include "vessa/demos/quill/video_root.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

#include "vessa/demos/quill/drag_control.h"
#include "vessa/demos/quill/quill.h"
#include "vessa/demos/system/event.h"

namespace {

TEST(VideoRoot, LanguageComesFromTheFirstLocaleSettingThatIsSet)
{
    struct {
        const char *all, *messages, *lang, *want;
    } cases[] = {
        {nullptr, nullptr, "fr_FR.UTF-8", "fr"},
        {"", "de_DE", "fr_FR", "de"},
        {"en_GB", "fr_FR", "fr_FR", "en"},
        {nullptr, nullptr, nullptr, ""},
        {nullptr, nullptr, "C.UTF-8", "C"},
        {nullptr, nullptr, "ff_SN", "ff"},
    };
    for (const auto &c : cases) {
        for (auto [name, value] : {std::pair{"LC_ALL", c.all}, {"LC_MESSAGES", c.messages}, {"LANG", c.lang}})
            value ? setenv(name, value, 1) : unsetenv(name);
        EXPECT_STREQ(video_root_language(), c.want);
    }
}

TEST(VideoRoot, PalettesFadeInWithTheTimeAndStayStaticLater)
{
    auto colour = [](unsigned c) {
        double v = std::pow(c / 255.0, 0.45);
        return unsigned(std::fmin(281.52 * v, 255)) << 16 | unsigned(std::fmin(273.87 * v, 255)) << 8 |
               unsigned(std::fmin(255 * v, 255));
    };
    video_root_set_palette_time(0.0);
    EXPECT_EQ(video_root_time_palette(0, 256), 0u);
    video_root_set_palette_time(8000.0);
    EXPECT_EQ(video_root_time_palette(0, 256), colour(255));  // fully lit at 8000 ms
    EXPECT_EQ(video_root_time_palette(128, 256), colour(127));
    video_root_set_palette_time(9000.0);
    EXPECT_EQ(video_root_time_palette(0, 256), colour(286 & 0xFF));  // cycling on
    EXPECT_EQ(video_root_static_palette(255, 256), colour(254));
    EXPECT_EQ(video_root_static_palette(0, 256), 0u);
}

TEST(DragControl, RightButtonKeepsTheBlockScaleBetweenItsLimits)
{
    show_timeline_reset();
    drag_control c;
    drag_control_new(&c);
    c.vertical_mode = 1;
    block_min_rows.store(0.5);
    block_range_rows.store(2.0);
    block_scale_rows.store(1.0);
    stutter_control_setY(&c, -5.0);
    EXPECT_EQ(block_scale_rows.load(), 0.5);
    stutter_control_setY(&c, 5.0);
    EXPECT_EQ(block_scale_rows.load(), 2.0);
    EXPECT_FLOAT_EQ(c.gauges[0].progress, 1.0f);

    // Before the first rub tick the range is 0: gauges stay finite.
    block_range_rows.store(0.0);
    block_min_rows.store(0.0);
    stutter_control_setY(&c, 6.0);
    EXPECT_TRUE(std::isfinite(c.gauges[0].progress));
    EXPECT_TRUE(std::isfinite(c.gauges[1].progress));
    show_timeline_reset();
}

TEST(DragControl, MiddleButtonSteersTheEchoGainWithinZeroAndOne)
{
    show_timeline_reset();
    drag_control c;
    drag_control_new(&c);
    c.vertical_mode = 3;
    stutter_control_setY(&c, 0.5);
    EXPECT_FLOAT_EQ(echo_gain.load(), 0.88f);
    stutter_control_setY(&c, 2.0);
    EXPECT_FLOAT_EQ(echo_gain.load(), 1.0f);
    c.horizontal_mode = 2;
    speed_base.store(-1.0);
    stutter_control_setX(&c, 0.25);
    EXPECT_DOUBLE_EQ(speed_base.load(), -1.25);
    show_timeline_reset();
}

}  // namespace
