/*
 * Checks the language taken from the locale settings, the two palettes, and how drags change the
 * shared show values and the gauges drawn from them. Those values are global and are read and
 * written with load and store: a test stores a start value, calls a stutter_control function or
 * show_gauge, and loads the result. The drag tests call show_timeline_reset before and after their
 * work, so that no value carries over into another test. The gauge test goes on to pixels, drawing
 * into a plain buffer and counting white rows.
 */
#include "vessa/demos/quill/video_root.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <thread>
#include <vector>

#include "vessa/demos/quill/drag_control.h"
#include "vessa/demos/quill/quill.h"
#include "vessa/demos/system/event.h"

namespace {

TEST(VideoRoot, LanguageComesFromTheFirstLocaleSettingThatIsSet)
{
    // An empty LC_ALL counts as unset, so the second case falls through to LC_MESSAGES and gives
    // "de". The part from the '_' or '.' on is dropped: "C.UTF-8" gives "C".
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
        // A null value removes the variable; otherwise a setting left by the previous case could
        // still win in this one.
        for (auto [name, value] : {std::pair{"LC_ALL", c.all}, {"LC_MESSAGES", c.messages}, {"LANG", c.lang}})
            value ? setenv(name, value, 1) : unsetenv(name);
        EXPECT_STREQ(video_root_language(), c.want);
    }
}

TEST(VideoRoot, PalettesFadeInWithTheTimeAndStayStaticLater)
{
    auto colour = [](unsigned c) {
        double v = std::pow(c / 255.0, 0.45);
        // The red and green factors are above 255, so bright entries would pass 255 and spill into
        // the next channel without fmin.
        return unsigned(std::fmin(281.52 * v, 255)) << 16 | unsigned(std::fmin(273.87 * v, 255)) << 8 |
               unsigned(std::fmin(255 * v, 255));
    };
    video_root_set_palette_time(0.0);
    EXPECT_EQ(video_root_time_palette(0, 256), 0u);
    video_root_set_palette_time(8000.0);
    EXPECT_EQ(video_root_time_palette(0, 256), colour(255));  // fully lit at 8000 ms
    EXPECT_EQ(video_root_time_palette(128, 256), colour(127));
    video_root_set_palette_time(9000.0);
    // 9000 * 255 / 8000 is 286.875; its whole part 286 wraps at 8 bits to 30.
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
    // From 1.0 a drag of -5 would go far below the minimum, so the scale stops at 0.5. Upwards it
    // stops at block_range_rows itself, 2.0, not at minimum plus range.
    stutter_control_setY(&c, -5.0);
    EXPECT_EQ(block_scale_rows.load(), 0.5);
    // Set to 0 first, so that the 1.0 read below can only come from the drag.
    show_gauge(1, 0.0);
    stutter_control_setY(&c, 5.0);
    EXPECT_EQ(block_scale_rows.load(), 2.0);
    EXPECT_FLOAT_EQ(show_gauges[0].load(), 1.0f);

    // Before the first rub tick the range is 0: gauges stay finite.
    block_range_rows.store(0.0);
    block_min_rows.store(0.0);
    stutter_control_setY(&c, 6.0);
    EXPECT_TRUE(std::isfinite(show_gauges[0].load()));
    EXPECT_TRUE(std::isfinite(show_gauges[1].load()));
    show_timeline_reset();
}

TEST(DragControl, MiddleButtonSteersTheEchoGainWithinZeroAndOne)
{
    show_timeline_reset();
    drag_control c;
    drag_control_new(&c);
    c.vertical_mode = 3;
    stutter_control_setY(&c, 0.5);
    // The gain starts at 0.38 after the reset, and the drag of 0.5 is added to it.
    EXPECT_FLOAT_EQ(echo_gain.load(), 0.88f);
    stutter_control_setY(&c, 2.0);
    EXPECT_FLOAT_EQ(echo_gain.load(), 1.0f);
    c.horizontal_mode = 2;
    speed_base.store(-1.0);
    stutter_control_setX(&c, 0.25);
    // The drag adds to the magnitude and keeps the sign: -1.0 with 0.25 gives -1.25, not -0.75.
    EXPECT_DOUBLE_EQ(speed_base.load(), -1.25);
    show_timeline_reset();
}

// A value set on another thread (the audio timeline's) is what the gauge draws: 0.5 fills
// the lower 12 of its 24 rows white.
TEST(DragControl, GaugesDrawTheValuesSetOnTheAudioThread)
{
    show_timeline_reset();
    drag_control c;
    drag_control_new(&c);
    const int places[4][2] = {{24, 64}, {24, 96}, {32, 96}, {24, 128}};
    for (int i = 0; i < 4; i++) {
        c.gauges[i].x = float(places[i][0]);
        c.gauges[i].y = float(places[i][1]);
        c.gauges[i].width = 3;
        c.gauges[i].height = 24;
    }
    std::thread audio([] {
        show_gauge(4, 0.5);
        show_gauge(3, 7.0);  // limited to 1
    });
    // Joining before the drawing guarantees that both gauge values are already stored when they
    // are read.
    audio.join();
    std::vector<uint32_t> pixels(64 * 160, 0x12345678u);
    image view = {pixels.data(), 64, 160, 64};
    drag_control_draw_gauges(&c, &view);
    auto white_rows = [&](int x, int y) {
        int n = 0;
        for (int r = 0; r < 24; r++)
            n += pixels[size_t(y + r) * 64 + x] == 0xFFFFFFFFu;
        return n;
    };
    EXPECT_EQ(white_rows(24, 128), 12);
    EXPECT_EQ(pixels[size_t(128 + 11) * 64 + 24], 0u);
    EXPECT_EQ(pixels[size_t(128 + 12) * 64 + 26], 0xFFFFFFFFu);
    EXPECT_EQ(white_rows(32, 96), 24);
    EXPECT_EQ(white_rows(24, 64), 24);  // the start value: a block scale of 1.5, limited to 1
    // A new show: every gauge back at what the start values show.
    for (int n = 1; n <= 4; n++)
        show_gauge(n, 0.25);
    // None of the start values is 0.25, so a gauge that the reset missed would show up.
    show_timeline_reset();
    const float start[4] = {1.0f, float(1.0 / 60), 0.0f, 0.38f};
    for (int i = 0; i < 4; i++)
        EXPECT_EQ(show_gauges[i].load(), start[i]) << "gauge " << i + 1;
}

}  // namespace
