// The show's notes and messages: pattern cells become "ice" and "alpha" messages due when
// their sound leaves the stutter, the video graph's brightness setter clamps, and "rub"
// records its tick.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "vessa/demos/modplug/modplug_player.h"
#include "vessa/demos/quill/audio_root.h"
#include "vessa/demos/quill/stutter.h"
#include "vessa/demos/quill/trigger.h"
#include "vessa/demos/system/audio_output.h"
#include "vessa/demos/system/system_object.h"

#include "vessa/demos/quill/fireworks.h"
#include "vessa/demos/quill/picture_slots.h"
#include "vessa/demos/quill/quill.h"
#include "vessa/demos/quill/video_root.h"
#include "vessa/messaging/receiver.h"
#include "vessa/scripting/atom.h"
#include "vessa/scripting/message_envelope.h"

namespace {

std::vector<int> brightness;
void record_brightness(effect *, int value)
{
    brightness.push_back(value);
}

struct show_messages : testing::Test {
    effect *sparks = reinterpret_cast<effect *>(&brightness);  // any target: only compared
    static void SetUpTestSuite() { selectors_init(); }
    void SetUp() override
    {
        show_timeline_reset();
        show_stutter = nullptr;  // bypassed: messages are due at the song time itself
        show_fireworks = sparks;
        show_set_brightness = record_brightness;
        brightness.clear();
    }
    void TearDown() override
    {
        show_fireworks = nullptr;
        show_set_brightness = nullptr;
    }
    void evaluate(const char *selector, void *target, double t)
    {
        message_envelope probe;
        message_envelope_new(&probe);
        probe.target = target;
        probe.time = t;
        show_receiver->eval_pending(show_receiver, atom_intern(selector), &probe);
    }
};

TEST_F(show_messages, DrumNotesFileIceDueAtTheirSongTime)
{
    struct cell {
        int instrument;
        bool ice;
    } cells[] = {{1, true}, {3, true}, {4, true}, {0x104, true}, {5, false}, {0, false}, {11, false}};
    double t = 1000.0;
    for (const cell &c : cells) {
        t += 100.5;
        last_ice_time.store(-1000.0);
        music_cell_callback(t, 7, 60, c.instrument, 0, 64, 0, 0);
        evaluate("ice", nullptr, t - 0.5);
        EXPECT_EQ(last_ice_time.load(), -1000.0) << c.instrument << ": dispatched before its time";
        evaluate("ice", nullptr, t);
        EXPECT_EQ(last_ice_time.load(), c.ice ? t : -1000.0) << c.instrument;
    }
    evaluate("alpha", sparks, t);
    EXPECT_EQ(brightness, std::vector<int>({0})) << "instrument 11 at volume 64";
}

// A block of 441 frames with 41 played: 400 frames, 400 x 1000 / 44100 ms, remain.
TEST_F(show_messages, NotesAreDueWhenTheirSoundLeavesTheStutter)
{
    static stutter *playing = [] {
        stutter *s = stutter_new(nullptr);
        s->set_area_parameters(s, 44100, 64, 2);
        s->stutter_set_block_size(s, 441);
        s->set_speed(s, 1.0);
        std::vector<float> silence(2 * 41);
        audio_buffer b = {silence.data(), 0, 41};
        s->render(s, &b, 0.0);
        return s;
    }();
    ASSERT_EQ(playing->read_phase, 41u << 16);
    show_stutter = playing;
    const double remaining = 400 * 1000.0 / 44100;
    struct row {
        bool bypassed;
        double delay;
    } rows[] = {{false, remaining}, {true, 0.0}};
    for (const row &r : rows) {
        playing->set_mode(playing, r.bypassed ? 1 : 0);
        const double song = r.bypassed ? 7000.0 : 5000.0, due = song + r.delay;
        last_ice_time.store(-1000.0);
        brightness.clear();
        music_cell_callback(song, 3, 60, 3, 0, 64, 0, 0);
        music_cell_callback(song, 4, 60, 11, 0, 16, 0, 0);
        music_cell_callback(song + 100.0, 4, 0, 0, 0, 0, 0, 0);
        evaluate("ice", nullptr, due - 1e-6);
        evaluate("alpha", sparks, due - 1e-6);
        EXPECT_EQ(last_ice_time.load(), -1000.0) << "bypassed " << r.bypassed << ": ice before its sound";
        EXPECT_TRUE(brightness.empty()) << "bypassed " << r.bypassed << ": alpha before its sound";
        evaluate("ice", nullptr, due + 1e-9);
        evaluate("alpha", sparks, due + 1e-9);
        EXPECT_NEAR(last_ice_time.load(), due, 1e-9) << "bypassed " << r.bypassed;
        EXPECT_EQ(brightness, std::vector<int>({192})) << "bypassed " << r.bypassed;
        evaluate("alpha", sparks, due + 100.0 - 1e-6);
        EXPECT_EQ(brightness, std::vector<int>({192})) << "bypassed " << r.bypassed << ": the restore is early";
        evaluate("alpha", sparks, due + 100.0 + 1e-9);
        EXPECT_EQ(brightness, std::vector<int>({192, 256})) << "bypassed " << r.bypassed;
    }
    playing->set_mode(playing, 0);
    show_stutter = nullptr;
}

TEST_F(show_messages, InstrumentElevenSetsTheBrightnessAndTheNextCellRestoresIt)
{
    music_cell_callback(100.0, 2, 60, 11, 0, 64, 0, 0);
    music_cell_callback(200.0, 2, 0, 0, 0, 0, 0, 0);   // empty cell: back to 256 once
    music_cell_callback(300.0, 2, 0, 0, 0, 0, 0, 0);   // nothing more
    music_cell_callback(400.0, 5, 60, 11, 0, 0, 0, 0);  // volume 0: 256
    music_cell_callback(500.0, 5, 60, 11, 0, 16, 0, 0);
    music_cell_callback(600.0, 32, 60, 11, 0, 64, 0, 0);  // channels of 32 and more take no part
    music_cell_callback(700.0, 32, 0, 0, 0, 0, 0, 0);
    evaluate("alpha", nullptr, 1000.0);
    EXPECT_TRUE(brightness.empty()) << "another target's probe takes nothing";
    evaluate("alpha", sparks, 150.0);
    EXPECT_EQ(brightness, std::vector<int>({0}));
    evaluate("alpha", sparks, 1000.0);
    EXPECT_EQ(brightness, std::vector<int>({0, 256, 256, 192}));
}

// The video graph's setter keeps the fireworks' brightness within 0..256.
TEST_F(show_messages, TheVideoGraphClampsTheBrightness)
{
    video_root *root = video_root_new(nullptr);
    ASSERT_NE(root, nullptr);
    fireworks *f = root->sparks;
    ASSERT_EQ(show_fireworks, static_cast<effect *>(f));
    struct row {
        int value, fade;
    } rows[] = {{300, 256}, {256, 256}, {128, 128}, {0, 0}, {-4, 0}};
    for (const row &r : rows) {
        alpha_callback(f, r.value, nullptr);
        EXPECT_EQ(f->fade, r.fade) << r.value;
        EXPECT_EQ(show_last_alpha.load(), r.value);
    }
    // Effects stay registered in their class for the process: destroy, never free.
    root->destroy(root);
}

TEST_F(show_messages, RubRecordsItsTickAndSwitchesOnlyForZeroAndOne)
{
    picture_slots_reset();
    message_envelope e;
    message_envelope_new(&e);
    e.time = 95000.0;
    rub_callback(nullptr, 2, &e);
    EXPECT_EQ(rub_time.load(), 95000.0);
    EXPECT_EQ(rub_value.load(), 2u);
    EXPECT_EQ(rub_switch_time.load(), -10000.0);
    // No picture yet: nothing is chosen, the switch time still moves.
    int selected = picture_slots_selected();
    e.time = 95100.0;
    rub_callback(nullptr, 1, &e);
    EXPECT_EQ(rub_value.load(), 1u);
    EXPECT_EQ(rub_switch_time.load(), 95100.0);
    EXPECT_EQ(picture_slots_selected(), selected);
    // A null envelope keeps the times.
    rub_callback(nullptr, 0, nullptr);
    EXPECT_EQ(rub_time.load(), 95100.0);
    EXPECT_EQ(rub_value.load(), 0u);
}

// The show as it plays on a sound device: the audio graph rendered by the audio clock's
// callback for a device that asks for each block a latency ahead of its output time, the
// video graph's frames every 20 ms of the stream's time. Once the output time skips 600 ms
// (an underrun: nothing plays meanwhile) while the stream's time runs on, or falls 300 ms
// behind the samples rendered. Every note of instruments 1 to 4 must burst the fireworks
// within two frame periods of when it is heard, after the shift as before it.
struct heard_note {
    double heard;  // stream time ms
    double due;
};
std::vector<heard_note> heard_notes;
double block_output_ms, block_song_ms;  // of the block being rendered

void hear_cell(double song_time, int channel, int note, int instrument, int volume_command, int volume,
               int effect_command, int effect_parameter)
{
    if (unsigned(instrument & 0xFF) - 1 <= 3) {
        // Its sound leaves the stutter this long after the block's first sample.
        double due = song_time + (show_stutter ? stutter_remaining_ms(show_stutter) : 0.0);
        heard_notes.push_back({block_output_ms + due - block_song_ms, due});
    }
    music_cell_callback(song_time, channel, note, instrument, volume_command, volume, effect_command,
                        effect_parameter);
}

TEST(ShowOnTheAudioClock, NotesBurstOnTheirSoundAfterAnOutputShift)
{
    const char *build = getenv("BUILD_DIR");
    const std::string module = std::string(build ? build : "build") + "/data/quill/loopset.it";
    const unsigned long frames = 1764;
    const double block_ms = frames * 1000.0 / 44100.0, latency_ms = 8 * block_ms, frame_ms = 20.0;
    const double shift_at = 10000.0, end = 20000.0;
    struct shift_case {
        const char *name;
        double shift_ms;  // how much later the output time runs from shift_at on
    };
    const shift_case cases[] = {{"600 ms skipped", 600.0}, {"300 ms behind", -300.0}};
    for (const shift_case &k : cases) {
        if (!show_receiver)
            selectors_init();
        show_timeline_reset();
        system_object s = {};
        system_object_new(&s);
        s.width = 320;
        s.height = 240;
        s.frame_period = frame_ms;
        s.end_time = 380000.0;
        system_object_set_current(&s);
        periodic_trigger *rub_trigger = periodic_trigger_new(nullptr);
        audio_root *audio = audio_root_new(nullptr, module.c_str(), rub_trigger);
        ASSERT_NE(audio, nullptr);
        ASSERT_TRUE(audio->player->loaded) << module;
        audio->player->set_pattern_cell_callback(audio->player, hear_cell);
        s.audio_root = audio;
        video_root *video = video_root_new(nullptr);
        ASSERT_NE(video, nullptr);
        video->resize(video, s.width, s.height);
        heard_notes.clear();

        audio_clock clock;
        audio_clock_reset(&clock);
        std::vector<float> samples(frames * 2);
        double output_ms = 100.0;
        audio_clock_callback(&clock, samples.data(), frames, output_ms / 1000.0, audio);
        output_ms += block_ms;
        audio_clock_begin(&clock, audio);

        const double start = output_ms;  // the first block rendered plays at the clock's zero point
        long long blocks = 0;
        bool skipped = false;
        // Notes heard from shift_at until the sound queued on either side of the shift has
        // played (after a gap, until the sound resumes) may burst off their sound.
        double settled = 0.0;
        std::vector<double> bursts;
        for (double now = start; now < end; now += frame_ms) {
            if (!skipped && now >= shift_at) {
                skipped = true;
                output_ms += k.shift_ms;
                settled = std::max(output_ms, output_ms - k.shift_ms);
            }
            while (output_ms <= now + latency_ms) {
                block_output_ms = output_ms;
                block_song_ms = double(blocks) * block_ms;
                audio_clock_callback(&clock, samples.data(), frames, output_ms / 1000.0, audio);
                output_ms += block_ms;
                blocks++;
            }
            // As the main loop does: the frame's time, the smoothed period, the frame.
            double t = audio_clock_time_at(&clock, now);
            s.frame_period = (t - s.now + s.frame_period) * 0.5;
            s.now = t;
            if (last_ice_time.load() == -100.0)
                last_ice_time.store(-1000.0);
            video_root_advance(video, t);
            if (last_ice_time.load() == -100.0)
                bursts.push_back(now);
        }

        int before = 0, after = 0;
        for (const heard_note &n : heard_notes) {
            if (n.heard < start + 1000.0 || n.heard > end - 2 * frame_ms
                || (n.heard >= shift_at && n.heard < settled))
                continue;
            bool answered = false;
            for (double b : bursts)
                answered = answered || std::fabs(b - n.heard) <= 2 * frame_ms;
            EXPECT_TRUE(answered) << k.name << ": note due at " << n.due << " heard at " << n.heard << " ms";
            (n.heard < shift_at ? before : after)++;
        }
        EXPECT_GE(before, 8) << k.name;
        EXPECT_GE(after, 8) << k.name;

        audio->player->set_pattern_cell_callback(audio->player, music_cell_callback);
        video->destroy(video);
        audio->destroy(audio);
        system_object_set_current(nullptr);
    }
}

}  // namespace
