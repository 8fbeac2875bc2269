/*
 * Tests how the show gets its pictures, from parsing one source line to a full run of
 * start_grabbing_images. Collectors work through the source list and light progress bands;
 * detached fetch threads then pass pictures to the projector through the locked slots, while
 * restoring reads stored pictures instead. The fixture supplies a local web server, a temporary
 * working directory and a tiny screen whose frames are kept. Freeze, restore and the prefix are
 * global to the process and outlive a test, so each grabbing test sets what it needs before it
 * starts.
 */
#include "vessa/demos/quill/traffic.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/log_recorder.h"
#include "tests/vessa/demos/quill/picture_files.h"
#include "tests/vessa/network/test_http_server.h"
#include "vessa/demos/quill/picture_slots.h"
#include "vessa/demos/quill/projector.h"
#include "vessa/demos/system/system_object.h"

namespace {

// A silent server holds each request of this program 3 s instead of 30 (read at the first).
[[maybe_unused]] const int short_deadline = setenv("VESSA_HTTP_DEADLINE_MS", "3000", 1);

TEST(PictureSources, LinesGiveAKindAndTheLastArgumentWord)
{
    struct {
        const char *line;
        int complete;
        const char *kind;
        const char *argument;
    } cases[] = {
        {"# a comment line", 0, "", ""},
        {"", 0, "", ""},
        {"directory 127.0.0.1:8000/web/", 1, "directory", "127.0.0.1:8000/web/"},
        {"search red car", 1, "search", "car"},
        {"search\tnight+city", 1, "search", "night+city"},
        {"search car\r", 1, "search", "car\r"},
        {"lonely", 1, "lonely", ""},
        {"kind 0123456789012345678901234567890123456789", 1, "kind", "012345678901234567890123456789"},
    };
    for (const auto &c : cases) {
        // Both buffers start unset, so a line that returns 0 must still get empty strings written.
        // The extra byte is for the terminator: the 40 digits above are cut to 30 characters.
        char kind[TRAFFIC_WORD_LENGTH + 1], argument[TRAFFIC_WORD_LENGTH + 1];
        EXPECT_EQ(traffic_parse_source_line(c.line, kind, argument), c.complete) << c.line;
        EXPECT_STREQ(kind, c.kind) << c.line;
        EXPECT_STREQ(argument, c.argument) << c.line;
    }
}

TEST(PictureSources, CutWordsAreReported)
{
    recording log(&log_category_VESSA_DEMOS_QUILL_TRAFFIC);
    log_category_set_threshold(&log_category_VESSA_DEMOS_QUILL_TRAFFIC, LOG_PRIORITY_INFO);
    char kind[TRAFFIC_WORD_LENGTH + 1], argument[TRAFFIC_WORD_LENGTH + 1];
    traffic_parse_source_line("directory 0123456789", kind, argument);
    EXPECT_TRUE(log_records.empty());
    traffic_parse_source_line("directory 0123456789012345678901234567890123456789", kind, argument);
    ASSERT_EQ(log_records.size(), 1u);
    EXPECT_EQ(log_records[0].priority, LOG_PRIORITY_WARNING);
}

TEST(PictureSettings, TheLaterOfFreezeAndRestoreWins)
{
    // Turning either setting on turns the other off. A null prefix keeps the earlier one, and
    // turning freeze off leaves restore as it was.
    traffic_set_freeze(1);
    EXPECT_EQ(traffic_freeze(), 1);
    EXPECT_EQ(traffic_restore(), 0);
    traffic_set_restore(1, "rar://elsewhere.dat#");
    EXPECT_EQ(traffic_freeze(), 0);
    EXPECT_EQ(traffic_restore(), 1);
    EXPECT_STREQ(traffic_restore_prefix(), "rar://elsewhere.dat#");
    traffic_set_restore(1, nullptr);
    EXPECT_STREQ(traffic_restore_prefix(), "rar://elsewhere.dat#");
    traffic_set_freeze(0);
    EXPECT_EQ(traffic_restore(), 1);
}

// Every frame the progress screen presents, as the rows' first pixels.
std::vector<std::vector<uint32_t>> presented;

// The progress bands are checked by row, so the first pixel of each row is enough. The colours go
// into a global because a plain function pointer cannot carry the fixture.
void record_present(system_object *s, const uint32_t *pixels)
{
    std::vector<uint32_t> column;
    for (int y = 0; y < s->height; y++)
        column.push_back(pixels[y * s->width]);
    presented.push_back(column);
}

std::string read_file(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Gives each test its own server, folder, screen and projector. The working directory moves into
// the folder because frozen pictures are stored under relative names such as 0.jpg.
class grabbing_test : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(server_.start(240, 20000, "tests/vessa/demos/quill/picture_web.py"));
        host_ = "127.0.0.1:" + std::to_string(server_.port());
        char folder[] = "/tmp/traffic_test_XXXXXX";
        ASSERT_NE(mkdtemp(folder), nullptr);
        folder_ = folder;
        ASSERT_EQ(getcwd(old_cwd_, sizeof old_cwd_), old_cwd_);
        ASSERT_EQ(chdir(folder_.c_str()), 0);
        setenv("QUILL_IMAGE_SEARCH_HOST", host_.c_str(), 1);

        system_ = system_object_instantiate();
        system_->width = 8;
        system_->height = 6;
        system_->present = record_present;
        system_object_set_current(system_);
        projector_ = projector_new(nullptr);
        // Sized before the pictures come, as the video root does.
        projector_->resize(projector_, 320, 240);
        picture_slots_reset();
        picture_slots_set_projector(projector_);
        presented.clear();
    }

    void TearDown() override
    {
        // Detach first: a fetch thread may still be running and must not reach a destroyed
        // projector through the slots.
        picture_slots_set_projector(nullptr);
        // Effects stay registered in their class for the process: destroy, never free.
        for (projector *p : {projector_, second_})
            if (p)
                p->destroy(p);
        // Go back before the folder is removed; the next test also names its server script by a
        // relative path.
        ASSERT_EQ(chdir(old_cwd_), 0);
        std::string command = "rm -rf " + folder_;
        EXPECT_EQ(system(command.c_str()), 0);
    }

    void write_sources(const std::string &text)
    {
        // The temporary stream closes at the end of this statement, so the text is written out
        // before the grabbing reads it.
        std::ofstream(folder_ + "/sources.text", std::ios::binary) << text;
        setenv("QUILL_SOURCES", (folder_ + "/sources.text").c_str(), 1);
    }

    // The fetch threads are detached: wait until count pictures arrived (bounded).
    int wait_for_pictures(int count)
    {
        // 1200 waits of 50 ms make about 60 s. The sleep is outside the lock so that fetch threads
        // can add pictures meanwhile; after a timeout the last count is returned for the caller to
        // check.
        for (int i = 0; i < 1200; i++) {
            picture_slots_lock();
            int now = picture_slots_count();
            picture_slots_unlock();
            if (now >= count)
                return now;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        picture_slots_lock();
        int last = picture_slots_count();
        picture_slots_unlock();
        return last;
    }

    std::string served_picture(const std::string &name)
    {
        // Runs the server's own script, so the expected bytes come from the same source as the
        // served ones. Each call overwrites picture.bin, hence the read before returning.
        std::string command = std::string(getenv("PYTHON") ? getenv("PYTHON") : "python3") + " " +
                              std::string(getenv("SOURCE_DIR") ? getenv("SOURCE_DIR") : ".") +
                              "/tests/vessa/demos/quill/picture_web.py --write-picture " + name + " > picture.bin";
        EXPECT_EQ(system(command.c_str()), 0);
        return read_file("picture.bin");
    }

    test_http_server server_;
    std::string host_;
    std::string folder_;
    char old_cwd_[4096];
    system_object *system_ = nullptr;
    projector *projector_ = nullptr;
    projector *second_ = nullptr;
};

TEST_F(grabbing_test, CollectorsFillTheListAndFetchersFreezeWhatTheProjectorTook)
{
    // The kind in the second source line is the search host set in SetUp, and its argument is the
    // last word, car. The kind elsewhere is unknown and gets no collector, which leaves two.
    write_sources("# pictures of the test web\n"
                  "directory " + host_ + "/web/\n" +
                  host_ + " red car\n"
                  "elsewhere sky\n");
    traffic_set_freeze(1);
    start_grabbing_images(TRAFFIC_FETCH_THREADS);

    // Two collectors, two bands of three rows; both ended, so both bands are lit.
    ASSERT_FALSE(presented.empty());
    const std::vector<uint32_t> &last = presented.back();
    EXPECT_EQ(last[0], last[2]);
    EXPECT_EQ(last[3], last[5]);
    EXPECT_NE(last[0], 0u);
    EXPECT_NE(last[3], 0u);
    // The dim waiting colour 0x9B978C has a low byte of 140, so a value of at least 186 tells an
    // ended band from a waiting one.
    EXPECT_GE(last[0] & 0xFF, 186u);

    // Three search results and three folder pictures, each taken by one fetch thread and
    // written after the projector took it (the threads are detached: wait, bounded).
    EXPECT_EQ(wait_for_pictures(6), 6);
    // Which thread takes which picture is not fixed, so contents are compared without their names.
    // A multiset also notices a picture stored twice.
    std::multiset<std::string> expected;
    for (const char *name : {"car-1.jpg", "car-2.jpg", "car-6.jpg", "a.jpg", "b.png", "c.jpg"})
        expected.insert(served_picture(name));
    std::multiset<std::string> frozen;
    // A file may be seen half written, so each round reads the files afresh until the contents
    // match, for about 60 s at most.
    for (int wait = 0; wait < 600 && frozen != expected; wait++) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        frozen.clear();
        for (int i = 0; i < TRAFFIC_FETCH_THREADS; i++) {
            std::string name = std::to_string(i) + ".jpg";
            struct stat info;
            if (stat(name.c_str(), &info) == 0)
                frozen.insert(read_file(name));
        }
    }
    EXPECT_EQ(frozen, expected);
    picture_slots_lock();
    EXPECT_EQ(projector_->count, 6);
    picture_slots_unlock();

    // The same pictures come back without the network.
    picture_slots_reset();
    second_ = projector_new(nullptr);
    projector *second = second_;
    picture_slots_set_projector(second);
    // This also turns freeze off. The prefix goes straight before the number, as in 0.jpg inside
    // the folder; numbers without a file add no picture, so six come back.
    traffic_set_restore(1, (folder_ + "/").c_str());
    start_grabbing_images(TRAFFIC_FETCH_THREADS);
    // There is no waiting here: restoring must be finished when start_grabbing_images returns.
    picture_slots_lock();
    EXPECT_EQ(second->count, 6);
    EXPECT_EQ(picture_slots_count(), 6);
    picture_slots_unlock();
    traffic_set_restore(0, nullptr);
}

TEST_F(grabbing_test, NoSourcesMeansNoProgressScreenAndNoFetchers)
{
    write_sources("# nothing but comments\nunknown kind\n");
    traffic_set_restore(0, nullptr);
    start_grabbing_images(TRAFFIC_FETCH_THREADS);
    EXPECT_TRUE(presented.empty());
    picture_slots_lock();
    EXPECT_EQ(picture_slots_count(), 0);
    picture_slots_unlock();

    setenv("QUILL_SOURCES", (folder_ + "/missing.text").c_str(), 1);
    start_grabbing_images(TRAFFIC_FETCH_THREADS);
    EXPECT_TRUE(presented.empty());
}

TEST_F(grabbing_test, ASilentServerStillLetsTheShowStart)
{
    write_sources("directory " + host_ + "/silent/\n");
    traffic_set_restore(0, nullptr);
    start_grabbing_images(TRAFFIC_FETCH_THREADS);
    // The band blinked between the dim colour and black while waiting; nothing was collected.
    bool dim = false, dark = false;
    // The only collector owns the whole height, so the first row shows its band. The request stays
    // open until the 3 s deadline, long enough to see both phases of the blink.
    for (const auto &frame : presented) {
        dim = dim || frame[0] == 0x9B978Cu;
        dark = dark || frame[0] == 0u;
    }
    EXPECT_TRUE(dim);
    EXPECT_TRUE(dark);
    picture_slots_lock();
    EXPECT_EQ(picture_slots_count(), 0);
    picture_slots_unlock();
}

}  // namespace

namespace {

TEST_F(grabbing_test, RestoreShowsThePicturesSavedInTheArchive)
{
    const char *build = getenv("BUILD_DIR");
    ASSERT_NE(build, nullptr);
    ASSERT_EQ(symlink((std::string(build) + "/quill.dat").c_str(), "quill.dat"), 0);
    // A null prefix keeps the last one set, so the reset has to come first to bring back the
    // default. The link above puts the archive in the working directory for it.
    traffic_reset_settings();
    traffic_set_restore(1, nullptr);
    start_grabbing_images(TRAFFIC_FETCH_THREADS);
    picture_slots_lock();
    EXPECT_EQ(projector_->count, TRAFFIC_FETCH_THREADS);
    EXPECT_EQ(picture_slots_count(), TRAFFIC_FETCH_THREADS);
    picture_slots_unlock();
    traffic_reset_settings();
}

// Each stored picture that cannot be shown is named, and the show says how many it goes
// on with; a prefix that names no picture at all says so in one line.
TEST_F(grabbing_test, RestoreNamesEveryStoredPictureItCannotShow)
{
    std::string good = served_picture("restored.jpg");
    std::string prefix = folder_ + "/p";
    // One pixel wider than any picture is decoded: refused before it is decoded, why told.
    png_picture large;
    // The limit is 16384 pixels a side. A height of 2 keeps the whole picture at 32770 pixels, so
    // the width alone is the reason for the refusal.
    large.width = 16385;
    large.height = 2;
    large.colour_type = PNG_COLOR_TYPE_GRAY;
    large.samples.assign(size_t(large.width) * large.height, 90);
    bytes too_large = encode_png(large);
    // Number 3 is missing, 7 is plain text and 11 is too wide, which leaves 36 - 3 = 33 good
    // pictures.
    for (int i = 0; i < TRAFFIC_FETCH_THREADS; i++)
        if (i == 11)
            std::ofstream(prefix + "11.jpg", std::ios::binary).write(reinterpret_cast<const char *>(too_large.data()),
                                                                     std::streamsize(too_large.size()));
        else if (i != 3)
            std::ofstream(prefix + std::to_string(i) + ".jpg", std::ios::binary) << (i == 7 ? "not a picture" : good);
    struct {
        std::string prefix;
        int shown;
        std::vector<std::string> log;
    } cases[] = {
        {prefix, TRAFFIC_FETCH_THREADS - 3,
         {"cannot open " + prefix + "3.jpg", "cannot read " + prefix + "7.jpg: damaged",
          "cannot read " + prefix + "11.jpg: 16385 x 2 pixels is refused: more than 16384 pixels on a side",
          "the show goes on with 33 of its 36 stored pictures"}},
        {folder_ + "/none", 0,
         {"no stored picture " + folder_ + "/none0.jpg to " + folder_ + "/none35.jpg opens: the show goes on without pictures"}},
    };
    // The log is compared in order, so the failures must be reported by rising picture number.
    // When no file opens at all, one line stands in place of 36.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.prefix);
        picture_slots_reset();
        recording log(&log_category_VESSA_DEMOS_QUILL_TRAFFIC);
        traffic_set_restore(1, c.prefix.c_str());
        start_grabbing_images(TRAFFIC_FETCH_THREADS);
        std::vector<std::string> logged;
        for (const log_record &record : log_records) {
            EXPECT_EQ(record.priority, LOG_PRIORITY_ERROR);
            logged.push_back(record.text);
        }
        picture_slots_lock();
        int shown = 0;
        // The count may include slots whose value is 0; these are not counted as shown.
        for (int i = 0; i < picture_slots_count(); i++)
            shown += picture_slots_value(i) != 0;
        picture_slots_unlock();
        EXPECT_EQ(shown, c.shown);
        EXPECT_EQ(logged, c.log);
    }
    traffic_set_restore(0, nullptr);
}

}  // namespace
