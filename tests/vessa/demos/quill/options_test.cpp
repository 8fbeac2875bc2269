/*
 * Feeds argument lists to read_options and compares the resulting settings, then checks the
 * defaults and the logging setup. The settings live in three places: sound in system_object,
 * module and network in show_options, and freeze, restore and prefix in process-wide traffic state
 * read through getters. The table test therefore puts all three back to a known state before
 * parsing each row. The remaining tests cover the shared options object, the values
 * write_show_settings fills in, and the thresholds that show_log_control produces.
 */
#include "vessa/demos/quill/options.h"
#include "vessa/demos/quill/traffic.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <vector>

#include "logger/log_categories.h"
#include "logger/logger.h"
#include "vessa/demos/system/system_object.h"

namespace {

// Expected state after parsing: the first two fields are read from system_object, module and net
// from show_options, the last three from the traffic getters.
struct outcome {
    int no_sound;
    const char* device;
    const char* module;
    int net;
    int freeze;
    int restore;
    const char* prefix;
};

struct option_case {
    // Holds only the words after the program name; the loop puts that in front as argv[0].
    std::initializer_list<const char*> args;
    outcome want;
};

const char* const dflt_module = "rar://quill.dat#loopset.it";
const char* const dflt_prefix = "rar://quill.dat#";

TEST(Options, Table)
{
    // Words match whole and case-sensitively, and unknown or empty ones are skipped. A repeated
    // option takes its last value, and "name=" with nothing after it gives an empty string, not
    // the default. Freeze and restore cancel each other, the later one winning, but a prefix
    // survives: "restore=p/" then "freeze" ends with freeze 1, restore 0 and prefix "p/".
    const option_case cases[] = {
        {{}, {0, "default", dflt_module, 1, 0, 0, dflt_prefix}},
        {{"nosound"}, {1, "default", dflt_module, 1, 0, 0, dflt_prefix}},
        {{"nosoundx"}, {0, "default", dflt_module, 1, 0, 0, dflt_prefix}},
        {{"nosoun"}, {0, "default", dflt_module, 1, 0, 0, dflt_prefix}},
        {{"NOSOUND"}, {0, "default", dflt_module, 1, 0, 0, dflt_prefix}},
        {{"nonet"}, {0, "default", dflt_module, 0, 0, 0, dflt_prefix}},
        {{"nonet2"}, {0, "default", dflt_module, 1, 0, 0, dflt_prefix}},
        {{"nonet", "nosound"}, {1, "default", dflt_module, 0, 0, 0, dflt_prefix}},
        {{"audiodevice=hw:1"}, {0, "hw:1", dflt_module, 1, 0, 0, dflt_prefix}},
        {{"audiodevice="}, {0, "", dflt_module, 1, 0, 0, dflt_prefix}},
        {{"audiodevice=a", "audiodevice=b"}, {0, "b", dflt_module, 1, 0, 0, dflt_prefix}},
        {{"audiodevice"}, {0, "default", dflt_module, 1, 0, 0, dflt_prefix}},
        {{"module=file://tune.it"}, {0, "default", "file://tune.it", 1, 0, 0, dflt_prefix}},
        {{"module="}, {0, "default", "", 1, 0, 0, dflt_prefix}},
        {{"module=a", "module=b"}, {0, "default", "b", 1, 0, 0, dflt_prefix}},
        {{"freeze"}, {0, "default", dflt_module, 1, 1, 0, dflt_prefix}},
        {{"freezer"}, {0, "default", dflt_module, 1, 0, 0, dflt_prefix}},
        {{"restore"}, {0, "default", dflt_module, 1, 0, 1, dflt_prefix}},
        {{"restore=saved/"}, {0, "default", dflt_module, 1, 0, 1, "saved/"}},
        {{"restore="}, {0, "default", dflt_module, 1, 0, 1, ""}},
        {{"restored"}, {0, "default", dflt_module, 1, 0, 0, dflt_prefix}},
        {{"freeze", "restore"}, {0, "default", dflt_module, 1, 0, 1, dflt_prefix}},
        {{"restore", "freeze"}, {0, "default", dflt_module, 1, 1, 0, dflt_prefix}},
        {{"restore=p/", "freeze"}, {0, "default", dflt_module, 1, 1, 0, "p/"}},
        {{"restore=p/", "restore"}, {0, "default", dflt_module, 1, 0, 1, "p/"}},
        {{"restore=p/", "restore=q/"}, {0, "default", dflt_module, 1, 0, 1, "q/"}},
        {{"nonet", "freeze"}, {0, "default", dflt_module, 0, 1, 0, dflt_prefix}},
        {{"", "whatever", "nosound"}, {1, "default", dflt_module, 1, 0, 0, dflt_prefix}},
    };
    for (const option_case& c : cases) {
        std::vector<char*> argv = {const_cast<char*>("quill")};
        std::string shown;
        for (const char* a : c.args) {
            argv.push_back(const_cast<char*>(a));
            // The quotes keep an empty argument visible in a failure message.
            shown += std::string(" \"") + a + "\"";
        }
        system_object s = {};
        // Rows without an audiodevice option expect this name to be left alone; the zeroed object
        // would hold a null pointer here.
        s.audio_device_name = "default";
        show_options o = {};
        show_options_new(&o);
        // Traffic settings outlive a row. Without this reset, the freeze set by one row would
        // still be on when "freezer" is expected to leave it off.
        traffic_reset_settings();
        read_options(&o, &s, int(argv.size()), argv.data());
        EXPECT_EQ(s.no_sound, c.want.no_sound) << shown;
        EXPECT_STREQ(s.audio_device_name, c.want.device) << shown;
        EXPECT_STREQ(o.module_url, c.want.module) << shown;
        EXPECT_EQ(o.net, c.want.net) << shown;
        EXPECT_EQ(traffic_freeze(), c.want.freeze) << shown;
        EXPECT_EQ(traffic_restore(), c.want.restore) << shown;
        EXPECT_STREQ(traffic_restore_prefix(), c.want.prefix) << shown;
        // Release comes last because the comparisons above still read module_url from the object.
        show_options_release(&o);
    }
}

TEST(Options, ProcessSettingsStartWithTheDefaults)
{
    show_options* o = show_options_instantiate();
    // A second call must hand back the same object, so all callers share one set of options.
    EXPECT_EQ(show_options_instantiate(), o);
    EXPECT_STREQ(o->module_url, dflt_module);
    EXPECT_EQ(o->net, 1);
    // Nothing is reset in this test; the table's last row sets no traffic option and so leaves
    // these three at their defaults.
    EXPECT_EQ(traffic_freeze(), 0);
    EXPECT_EQ(traffic_restore(), 0);
    EXPECT_STREQ(traffic_restore_prefix(), dflt_prefix);
}

TEST(Options, SettingsBeforeTheOptions)
{
    system_object s = {};
    // Starts at 1 so that the final check proves the call writes the field; a zeroed field would
    // pass untouched.
    s.no_sound = 1;
    write_show_settings(&s);
    EXPECT_STREQ(s.title, "quill");
    EXPECT_EQ(s.end_time, 380000.0);
    EXPECT_EQ(s.frame_period, 20.0);
    EXPECT_EQ(s.width, 320);
    EXPECT_EQ(s.height, 240);
    EXPECT_EQ(s.sample_rate, 44100);
    EXPECT_STREQ(s.audio_device_name, "default");
    EXPECT_EQ(s.no_sound, 0);
}

// The system logs everything; every category whose name begins with a token's
// name keeps only errors; the rest keeps the root's WARNING.
TEST(Options, LogControlString)
{
    EXPECT_STREQ(show_log_control,
                 "VESSA_DEMOS_SYSTEM.thresh=0 VESSA_DEMOS_QUILL.thresh=6 "
                 "VESSA_DEMOS_QUILL_IMAGE_LOAD_PNG.thresh=6 VESSA_NETWORK_SHARED_TRANSPORT.thresh=6 "
                 "VESSA_DEMOS_QUILL_TRAFFIC.thresh=6");
    // Must come before the checks below, which look at the thresholds it installs. The expected
    // result is an empty string.
    EXPECT_STREQ(log_setControlString(show_log_control), "");
    // The STUTTER category does not appear in the control string; it gets 6 because its name
    // begins with VESSA_DEMOS_QUILL.
    struct threshold_case {
        log_category* category;
        int lowest_logged;
    } cases[] = {
        {&log_category_VESSA_DEMOS_SYSTEM, 0},
        {&log_category_EVENT, 0},
        {&log_category_VESSA_DEMOS_QUILL, 6},
        {&log_category_VESSA_DEMOS_QUILL_IMAGE_LOAD_PNG, 6},
        {&log_category_VESSA_NETWORK_SHARED_TRANSPORT, 6},
        {&log_category_VESSA_DEMOS_QUILL_TRAFFIC, 6},
        {&log_category_VESSA_DEMOS_QUILL_STUTTER, 6},
        {&log_category_DISPLAY, 5},
        {&log_category_VESSA_MESSAGING_RECEIVER, 5},
    };
    for (const threshold_case& c : cases) {
        EXPECT_TRUE(log_should_log(c.lowest_logged, c.category)) << c.category->name;
        // Both sides of the threshold are tested, so at 6 a message of level 6 passes and one of 5
        // does not. A threshold of 0 has no lower level to try.
        if (c.lowest_logged > 0) {
            EXPECT_FALSE(log_should_log(c.lowest_logged - 1, c.category)) << c.category->name;
        }
    }
}

} // namespace
