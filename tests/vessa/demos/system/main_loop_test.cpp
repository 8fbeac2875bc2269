// Each case runs in its own process (see CMakeLists.txt): the main loop's
// display and audio state belong to the process.

#include "vessa/demos/system/main_loop.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <regex>
#include <string>
#include <vector>

#include "logger/logger.h"
#include "tests/vessa/demos/system/shown_pixel.h"
#include "vessa/demos/system/display.h"
#include "vessa/demos/system/audio_effect.h"
#include "vessa/demos/system/system_object.h"
#include "vessa/demos/system/video_effect.h"

namespace {

struct frame_record {
    double time;
    double now;
    double frame_period;
};

const uint32_t first_colour = 0x00336699, later_colour = 0x00996633;

struct recording_video_root : video_effect {
    system_object* system;
    int init_result;
    int inits;
    std::vector<frame_record> frames;
    // What the window showed when the second frame began, once it was active.
    int active_at_second_frame;
    uint32_t shown_at_second_frame;
};

int recording_init(effect* self)
{
    auto* r = static_cast<recording_video_root*>(self);
    ++r->inits;
    return r->init_result;
}

void recording_render(effect* self, void* target, double time)
{
    auto* r = static_cast<recording_video_root*>(self);
    r->frames.push_back({time, r->system->now, r->system->frame_period});
    if (r->frames.size() == 2 && display_is_active()) {
        // The first present, which activated or found the window active, drew.
        r->active_at_second_frame = 1;
        r->shown_at_second_frame = shown_pixel(r->width, r->height);
    }
    uint32_t* pixels = static_cast<uint32_t*>(target);
    for (int i = 0; i < r->width * r->height; ++i)
        pixels[i] = r->frames.size() == 1 ? first_colour : later_colour;
}

// Sends the process a signal while it renders its third frame, and
// `repeat_signal` (when not 0) `repeat_after_ms` later, then takes
// `stall_seconds` more over that frame.
int stop_signal;
int repeat_signal;
unsigned repeat_after_ms;
unsigned stall_seconds;

void signalling_render(effect* self, void* target, double time)
{
    recording_render(self, target, time);
    if (static_cast<recording_video_root*>(self)->frames.size() == 3) {
        raise(stop_signal);
        if (repeat_signal) {
            usleep(repeat_after_ms * 1000);
            raise(repeat_signal);
        }
        sleep(stall_seconds);
    }
}

// Counts every call the audio output makes on it.
struct counting_audio_root : audio_effect {
    int calls;
};

void counting_render(effect* self, void*, double)
{
    ++static_cast<counting_audio_root*>(self)->calls;
}

void counting_configure(audio_effect* self, int, int, int)
{
    ++static_cast<counting_audio_root*>(self)->calls;
}

struct main_loop_fixture : testing::Test {
    system_object s = {};
    recording_video_root* root = nullptr;
    counting_audio_root* audio_root = nullptr;

    void SetUp() override
    {
        log_setControlString("VESSA_DEMOS_SYSTEM.thresh=0");
        setenv("QUILL_WINDOWED", "1", 1);
        system_object_new(&s);
        s.title = "quill";
        s.width = 320;
        s.height = 240;
        s.end_time = 200.0;
        s.frame_period = 20.0;
        s.sample_rate = 44100;
        s.audio_device_name = "default";
        s.no_sound = 1;
        s.running = 1;
        root = new recording_video_root();
        video_effect_new(root);
        root->init = recording_init;
        root->render = recording_render;
        root->system = &s;
        root->init_result = 1;
        s.video_root = root;
        audio_root = new counting_audio_root();
        audio_effect_new(audio_root);
        audio_root->render = counting_render;
        audio_root->set_area_parameters = counting_configure;
        s.audio_root = audio_root;
    }

    std::string run_loop(int expected_result)
    {
        testing::internal::CaptureStderr();
        int result = main_loop(&s);
        std::string log = testing::internal::GetCapturedStderr();
        EXPECT_EQ(result, expected_result) << log;
        return log;
    }
};

using MainLoop = main_loop_fixture;

TEST_F(MainLoop, FramesOnTheShowClockUntilPastTheEnd)
{
    std::string log = run_loop(0);
    EXPECT_NE(log.find("INFO    vessa/demos/system/main_loop.cpp:"), std::string::npos) << log;
    EXPECT_NE(log.find(": audio: no sound mode.\n"), std::string::npos) << log;
    EXPECT_NE(log.find(": the show ended at 0.2 s.\n"), std::string::npos) << log;
    EXPECT_EQ(root->inits, 1);
    EXPECT_EQ(root->width, 320);
    EXPECT_EQ(root->height, 240);
    EXPECT_EQ(s.running, 0);
    EXPECT_NE(s.events, nullptr);
    EXPECT_EQ(s.sample_rate, 44100);
    EXPECT_EQ(s.frames_per_audio_block, ~0u);
    // Without sound the audio root is never rendered nor configured.
    EXPECT_EQ(audio_root->calls, 0);

    const std::vector<frame_record>& f = root->frames;
    ASSERT_GE(f.size(), 3u);
    // Rendered once at 0 before the clock starts.
    EXPECT_EQ(f[0].time, 0.0);
    EXPECT_EQ(f[0].now, 0.0);
    EXPECT_EQ(f[0].frame_period, 20.0);
    double now = 0.0, period = 20.0;
    for (size_t i = 1; i < f.size(); ++i) {
        double t = f[i].time;
        period = (t - now + period) * 0.5;
        now = t;
        ASSERT_EQ(f[i].frame_period, period) << "frame " << i;
        ASSERT_EQ(f[i].now, t) << "frame " << i;
        ASSERT_GE(t, f[i - 1].time);
    }
    // The first smoothed period counts from 0.
    EXPECT_EQ(f[1].frame_period, (f[1].time + 20.0) * 0.5);
    // Exactly one frame lies past the end time, and it is the last.
    EXPECT_GT(f.back().time, s.end_time);
    for (size_t i = 0; i + 1 < f.size(); ++i)
        EXPECT_LE(f[i].time, s.end_time) << "frame " << i;
    EXPECT_EQ(s.now, f.back().time);
    EXPECT_EQ(s.frame_period, f.back().frame_period);
    // The first presented frame is the one rendered at 0.
    // (A window that got its focus late says nothing about that.)
    if (root->active_at_second_frame) {
        EXPECT_EQ(root->shown_at_second_frame, first_colour);
    }
}

TEST_F(MainLoop, VideoRootThatFailsItsInit)
{
    root->init_result = 0;
    std::string log = run_loop(1);
    EXPECT_NE(log.find("ERROR   vessa/demos/system/main_loop.cpp:"), std::string::npos) << log;
    EXPECT_NE(log.find(": couldn't create video effect.\n"), std::string::npos) << log;
    EXPECT_EQ(root->inits, 1);
    EXPECT_TRUE(root->frames.empty());
}

TEST_F(MainLoop, DisplayThatCannotOpen)
{
    // A palette display has no converter.
    setenv("QUILL_DISPLAY_FORMAT", "INDEX8", 1);
    std::string log = run_loop(1);
    EXPECT_NE(log.find(": video: cannot open.\n"), std::string::npos) << log;
    EXPECT_EQ(root->inits, 0);
    EXPECT_TRUE(root->frames.empty());
}

TEST_F(MainLoop, SignalsThatStopTheShow)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    s.end_time = 600000.0;
    root->render = signalling_render;
    const char* const at_the_frame =
        "INFO    vessa/demos/system/main_loop.cpp:[0-9]+: the show was stopped \\(SIGTERM\\) at [0-9]+\\.[0-9] s\\.\n";
    const char* const at_once = "\nthe show was stopped \\(SIGTERM\\)\\.\n$";
    const struct {
        int signal;
        unsigned stall_seconds;
        const char* line;
        int repeat_signal;
        unsigned repeat_after_ms;
    } cases[] = {
        // Ended at the next frame, with the show's time.
        {SIGTERM, 0, at_the_frame, 0, 0},
        {SIGINT, 0,
         "INFO    vessa/demos/system/main_loop.cpp:[0-9]+: the show was stopped \\(SIGINT\\) at [0-9]+\\.[0-9] s\\.\n", 0,
         0},
        // A frame that does not come back is not waited for.
        {SIGTERM, 30, at_once, 0, 0},
        // The same signal again within 0.5 s is the same stop; later, it ends the show at once.
        {SIGTERM, 0, at_the_frame, SIGTERM, 50},
        {SIGTERM, 0, at_once, SIGTERM, 600},
        // The other signal changes nothing.
        {SIGTERM, 0, at_the_frame, SIGINT, 600},
    };
    for (const auto& c : cases) {
        stop_signal = c.signal;
        stall_seconds = c.stall_seconds;
        repeat_signal = c.repeat_signal;
        repeat_after_ms = c.repeat_after_ms;
        EXPECT_EXIT(main_loop(&s), testing::KilledBySignal(c.signal), c.line)
            << c.signal << " " << c.stall_seconds << " " << c.repeat_signal << " " << c.repeat_after_ms;
    }
}

TEST_F(MainLoop, AudioThatCannotOpen)
{
    // ALSA's own configuration with a default device that does not exist.
    std::string conf = std::string(getenv("TEST_TMPDIR") ? getenv("TEST_TMPDIR") : "/tmp")
        + "/no-device.conf";
    FILE* f = fopen(conf.c_str(), "w");
    ASSERT_NE(f, nullptr);
    fputs("pcm.!default { type hw card 99 }\nctl.!default { type hw card 99 }\n", f);
    fclose(f);
    std::string path = "/usr/share/alsa/alsa.conf:" + conf;
    setenv("ALSA_CONFIG_PATH", path.c_str(), 1);
    s.no_sound = 0;
    const char way_out[] = "give \"nosound\" to play without sound, or start the show with `make run`, "
                           "which brings its own sound server.\n";
    struct device_case {
        const char* name;
        std::string advice;  // the line after "audio: cannot open."
    };
    const device_case cases[] = {
        {"default", std::string(": audio: no sound device plays here: ") + way_out},
        {"studio-42", std::string(": audio: the default sound device does not play, and audiodevice=studio-42 "
                                  "chooses no other (quill always plays on the default one): ") + way_out},
    };
    for (const device_case& c : cases) {
        s.audio_device_name = c.name;
        std::string log = run_loop(1);
        EXPECT_NE(log.find("ERROR   vessa/demos/system/main_loop.cpp:"), std::string::npos) << log;
        size_t failed = log.find(": audio: cannot open.\n");
        ASSERT_NE(failed, std::string::npos) << log;
        size_t next = log.find('\n', failed) + 1;
        std::string line = log.substr(next, log.find('\n', next) + 1 - next);
        EXPECT_EQ(line.rfind("ERROR   vessa/demos/system/audio_output.cpp:", 0), 0u) << line;
        EXPECT_NE(line.find(c.advice), std::string::npos) << line;
        EXPECT_EQ(log.find("video: cannot open."), std::string::npos) << log;
        // Only quill's own log: the sound libraries keep their probing to themselves.
        std::regex own_line("[A-Z]+ +[^ ]+:[0-9]+: .*");
        size_t at = 0;
        for (size_t end; (end = log.find('\n', at)) != std::string::npos; at = end + 1) {
            std::string l = log.substr(at, end - at);
            EXPECT_TRUE(std::regex_match(l, own_line)) << c.name << ": " << l;
        }
        EXPECT_EQ(root->inits, 0);
    }
}

} // namespace
