// Every effect instance of the show is registered once under its name, with
// its kind and its help tables.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "effects/effect.h"
#include "effects/effect_instances.h"

namespace {

// Each row covers a family of names, numbered first to last inclusive; the test expands them and
// checks every name by walking the registered list and by lookup.
struct Group
{
    const char* format;  // printf pattern of the names
    int first, last;
    EffectKind kind;
    int loadRows, commandRows;  // -1: not checked here
};

TEST(EffectRegistry, EveryInstanceOnceWithItsKindAndHelp)
{
    ASSERT_GT(ShowEffectCount(), 0);
    const Group groups[] = {
        {"SOUNDSYNCER", 0, 0, EffectKind::SoundSyncer, 1, 4},
        {"TRACK%02d", 1, 4, EffectKind::Music, 2, 1},
        {"MP3%02d", 1, 4, EffectKind::Music, 2, 1},
        {"ESCENA_%02d", 0, 31, EffectKind::Scene, -1, -1},
        {"IMAGE_%02d", 0, 31, EffectKind::Image, 1, 16},
        {"FILTER", 0, 0, EffectKind::Filter, 2, 30},
        {"TEXT_%02d", 0, 6, EffectKind::Text, 11, 11},  // the base's tables
    };
    int total = 0;
    for (const Group& g : groups) {
        for (int i = g.first; i <= g.last; ++i) {
            char name[32];
            // Patterns without a conversion ignore i, so their 0 to 0 range yields the bare name
            // once.
            std::snprintf(name, sizeof name, g.format, i);
            int seen = 0;
            // Walks the whole list without stopping at a match, because a lookup alone would not
            // reveal a second instance under the same name.
            for (Effect* e = Effect::FirstRegistered(); e; e = e->GetNextRegistered())
                seen += std::string(e->GetName()) == name;
            EXPECT_EQ(seen, 1) << name;
            Effect* effect = FindEffect(name);
            // Must be fatal, since the checks below dereference the pointer.
            ASSERT_NE(effect, nullptr) << name;
            EXPECT_EQ(effect->GetKind(), g.kind) << name;
            const HelpEntry* rows = nullptr;
            if (g.loadRows >= 0) {
                EXPECT_EQ(effect->GetLoadHelp(&rows), g.loadRows) << name;
            }
            if (g.commandRows >= 0) {
                EXPECT_EQ(effect->GetCommandHelp(&rows), g.commandRows) << name;
            }
            ++total;
        }
    }
    // Counts names produced by the table, 81 in all, so a shortened range cannot silently reduce
    // coverage.
    EXPECT_EQ(total, 1 + 8 + 32 + 32 + 1 + 7);
    // Lookup is case-sensitive: only the upper-case spelling is registered.
    EXPECT_EQ(FindEffect("soundsyncer"), nullptr);
}

} // namespace
