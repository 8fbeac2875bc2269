// What a rehearsal leaves behind: each effect's KeepState takes what its commands
// change, and RestoreState puts it all back.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "effects/beat_detector.h"
#include "effects/effect.h"
#include "effects/effect_instances.h"
#include "effects/filter_effect.h"
#include "effects/image_effect.h"
#include "effects/scene_effect.h"
#include "effects/sound_syncer_effect.h"
#include "effects/text_effect.h"
#include "platform/win32/windows.h"

namespace {

// Turns numbers into one text, so that a whole state compares with a single == and prints readably
// on failure. %g keeps six significant digits, so values that agree that far count as equal.
// Words({2, 0.5}) gives "2 0.5 "; the trailing space lets callers append more text directly.
std::string Words(std::initializer_list<double> values)
{
    std::string out;
    for (double v : values) {
        char buffer[32];
        std::snprintf(buffer, sizeof buffer, "%g ", v);
        out += buffer;
    }
    return out;
}

TEST(EffectState, RestoreStatePutsBackWhatChangedAfterKeepState)
{
    ASSERT_GT(ShowEffectCount(), 0);
    // Each effect is first set away from its start state, so that a state not kept
    // shows as well as one not put back.
    struct Row {
        const char* name;
        std::vector<const char*> before;    // given at 1 s, then kept
        std::vector<const char*> commands;  // given at 5 s
        // May be null. Runs after the commands, for a change made directly and not by a command.
        std::function<void(Effect*)> alsoChange;
        // Must be set in each row, since it is called without a test. An empty text, as TRACK01
        // gives, leaves just the layer and hidden flag to compare.
        std::function<std::string(Effect*)> state;  // besides the layer and the hidden flag
        const char* load = nullptr;                  // before everything, undone at the end
    };
    const Row rows[] = {
        {"TRACK01", {}, {}, nullptr, [](Effect*) { return std::string(); }},
        // Two empty frames, no pictures to load; the drift moves frame 0, POSITION frame 1.
        {"IMAGE_00", {"BLEND MULTIPLY", "POSITION 0 10 20", "POSITION 1 30 40", "VELOCITY 2 -1"},
         {"BLEND ADDITIVE", "VELOCITY 0 0", "POSITION 1 70 80"}, nullptr,
         [](Effect* e) {
             auto* image = static_cast<ImageEffect*>(e);
             float x0 = 0, y0 = 0, x1 = 0, y1 = 0;
             bool both = image->GetPosition(0, &x0, &y0) && image->GetPosition(1, &x1, &y1);
             // The casts are needed: a braced list of doubles refuses an enum, and an int or bool
             // variable would be a narrowing conversion. Floats widen without one.
             return Words({double(image->GetBlend()), double(both), x0, y0, x1, y1});
         },
         "2 1 _ _"},
        {"TEXT_00", {"SETSCALE 2", "FADEOUT 4", "SETTARGET ESCENA_03 HEAD", "SETFONT ESCENA_04"},
         {"SETSCALE 3", "FADEIN 2", "SETTARGET ESCENA_01 EYE", "SETFONT ESCENA_02"}, nullptr,
         [](Effect* e) {
             auto* text = static_cast<TextEffect*>(e);
             float first = 0.0f, step = 0.0f;
             // The fade is read at the same fixed time, 6 s, in each reading, so a difference
             // comes from what the effect holds and not from the clock.
             text->GetFade(6.0f, &first, &step);
             // A missing target or font reads "-", so a pointer that turns null, or stops being
             // null, changes the text too.
             return Words({text->GetScale(), first, step}) + text->GetObjectName() + " "
                 + (text->GetTarget() ? text->GetTarget()->GetName() : "-") + " "
                 + (text->GetFont() ? text->GetFont()->GetName() : "-");
         }},
        {"ESCENA_00", {"HIDE", "FOG ON 5 6 1 1 0", "FLIPY ON", "SETSPEED 0.5", "NOISE 4 3 2 1"},
         {"SHOW", "FOG ON 1 2 0.5 0.25 1", "FLIPX ON", "FLIPY OFF", "VERTEXCOLORS ON", "SHADOWS ON", "SETSPEED 2",
          "NOISE 1 2 3 4"},
         nullptr,
         [](Effect* e) {
             auto* scene = static_cast<SceneEffect*>(e);
             const Scene& s = scene->GetScene();
             return Words({double(scene->IsVisible()), scene->GetForwardCounter(), double(s.fog), s.fogStart, s.fogEnd,
                           double(s.fogColour), double(s.mirrorX), double(s.mirrorY), double(s.vertexColours),
                           double(s.shadows), s.speed, s.shake[0], s.shake[1], s.shake[2], s.shakeDuration});
         }},
        {"FILTER", {"BACKGROUND 0 0 1"}, {"BACKGROUND 1 0.5 0", "CLEAROFF"}, nullptr,
         [](Effect* e) {
             auto* filter = static_cast<FilterEffect*>(e);
             // BACKGROUND 0 0 1 is 0x0000FF, kept as "255 0 ". After BACKGROUND 1 0.5 0 and
             // CLEAROFF the text is "1.67442e+07 1 ", from 0xFF7F00.
             return Words({double(filter->GetBackground()), double(filter->IsClearOff())});
         }},
        {"SOUNDSYNCER", {"DRAW ON", "BEATTHRESHOLD 0.5 0.5"}, {"DRAW OFF", "BEATTHRESHOLD 0.25 0.75"},
         [](Effect*) { BeatDetector::SetInput(7); },
         [](Effect* e) {
             float peak = 0.0f, amplitude = 0.0f;
             // Thresholds and input live in the static BeatDetector, not in the effect, yet the
             // syncer's RestoreState has to put them back: input 3 is kept, then alsoChange makes
             // it 7.
             BeatDetector::GetThresholds(&peak, &amplitude);
             return Words({double(static_cast<SoundSyncerEffect*>(e)->IsDrawing()), peak, amplitude,
                           double(BeatDetector::GetInput())});
         }},
    };
    for (const Row& row : rows) {
        Effect* effect = FindEffect(row.name);
        ASSERT_NE(effect, nullptr) << row.name;
        // Reads the effect anew at each call. The same lambda gives the kept, changed and restored
        // texts, so they differ just where the state does.
        auto state = [&] {
            return Words({double(effect->GetLayer()), double(effect->GetHidden())}) + row.state(effect);
        };
        // The texts and fonts named are not there: what the commands say about it is not looked at.
        Win32ForgetShownMessages();
        testing::internal::CaptureStderr();
        if (row.load) {
            ASSERT_EQ(effect->Load(row.load), 0) << row.name;
        }
        effect->SetLayer(2);
        effect->SetHidden(1);
        for (const char* command : row.before)
            effect->Command(1.0f, command);
        // Has to come before KeepState, because the SOUNDSYNCER row expects this input back.
        BeatDetector::SetInput(3);
        effect->KeepState();
        const std::string kept = state();
        effect->SetLayer(6);
        effect->SetHidden(0);
        for (const char* command : row.commands)
            effect->Command(5.0f, command);
        testing::internal::GetCapturedStderr();
        if (row.alsoChange)
            row.alsoChange(effect);
        const std::string changed = state();
        // Guards the check after RestoreState: if the commands had changed nothing, that check
        // would pass even with a RestoreState that does nothing.
        EXPECT_NE(changed, kept) << row.name;
        effect->RestoreState();
        EXPECT_EQ(state(), kept) << row.name << ", changed to " << changed;
        // The effect and the detector outlive this row, so what was set by hand is cleared by
        // hand: layer, hidden flag and beat input would otherwise carry over into later tests.
        effect->Reset();
        if (row.load)
            effect->Unload();
        effect->SetLayer(0);
        effect->SetHidden(0);
        BeatDetector::Clear();
    }
}

} // namespace
