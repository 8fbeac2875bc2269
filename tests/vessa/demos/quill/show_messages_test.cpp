// The show's notes and messages: pattern cells become "ice" and "alpha" messages due when
// their sound leaves the stutter, the video graph's brightness setter clamps, and "rub"
// records its tick.
#include <gtest/gtest.h>

#include <vector>

#include "vessa/demos/quill/stutter.h"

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

}  // namespace
