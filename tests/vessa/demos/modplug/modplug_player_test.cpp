#include "vessa/demos/modplug/modplug_player.h"

#include <gtest/gtest.h>
#include <libmodplug/modplug.h>
#include <libopenmpt/libopenmpt.h>

#include <climits>
#include <cmath>
#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/support/log_recorder.h"
#include "vessa/library/stream.h"

namespace {

std::string module_path(const std::string& name)
{
    const char* build = getenv("BUILD_DIR");
    std::string dir = build ? build : "build";
    if (name == "loopset")
        return dir + "/data/quill/loopset.it";
    return dir + "/tests/modules/" + name + ".it";
}

std::vector<unsigned char> module_bytes(const std::string& name)
{
    std::ifstream f(module_path(name), std::ios::binary);
    return std::vector<unsigned char>((std::istreambuf_iterator<char>(f)), {});
}

struct cell_report {
    double time;
    int channel, note, instrument, volume_command, volume, effect_command, effect_parameter;
};

std::vector<cell_report> reports;

void record_cell(double time, int channel, int note, int instrument, int volume_command, int volume,
                 int effect_command, int effect_parameter)
{
    reports.push_back({time, channel, note, instrument, volume_command, volume, effect_command, effect_parameter});
}

void use_show_settings()
{
    modplug_settings s;
    modplug_get_settings(&s);
    s.channels = 2;
    s.bits = 16;
    s.frequency = 44100;
    s.resampling_mode = 1;
    s.flags = 1;
    modplug_set_settings(&s);
}

// Reads the module whole (or up to max_frames) in blocks, recording its rows.
struct played {
    std::vector<short> samples;
    std::vector<cell_report> cells;
};

played play(const std::string& name, int block_frames, long max_frames)
{
    use_show_settings();
    std::vector<unsigned char> bytes = module_bytes(name);
    modplug_module* m = modplug_load(bytes.data(), int(bytes.size()));
    EXPECT_NE(m, nullptr) << name;
    played out;
    if (!m)
        return out;
    EXPECT_TRUE(modplug_reports_rows(m));
    reports.clear();
    modplug_set_pattern_cell_callback(m, record_cell);
    std::vector<short> block(size_t(block_frames) * 2);
    long frames = 0;
    while (frames < max_frames) {
        int got = modplug_read(m, block.data(), block_frames * 4);
        if (got <= 0)
            break;
        out.samples.insert(out.samples.end(), block.begin(), block.begin() + got / 2);
        frames += got / 4;
    }
    out.cells = reports;
    modplug_unload(m);
    return out;
}

// The start time of each row: the reports of channel 0.
std::vector<double> row_times(const std::vector<cell_report>& cells)
{
    std::vector<double> times;
    for (const cell_report& c : cells)
        if (c.channel == 0)
            times.push_back(c.time);
    return times;
}

struct rows_case {
    const char* module;
    std::vector<double> times;
};

class ModuleRows : public testing::TestWithParam<rows_case> {};

TEST_P(ModuleRows, ReportsEachRowOnceAtItsTime)
{
    played p = play(GetParam().module, 1764, 44100L * 60);
    EXPECT_EQ(row_times(p.cells), GetParam().times);
    // Every channel of a row reports the row's time, channels in order.
    ASSERT_FALSE(p.cells.empty());
    int channels = 0;
    while (channels < int(p.cells.size()) && p.cells[channels].time == p.cells[0].time)
        channels++;
    for (size_t i = 0; i < p.cells.size(); i++) {
        EXPECT_EQ(p.cells[i].channel, int(i % channels));
        EXPECT_EQ(p.cells[i].time, p.cells[i - i % channels].time);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Modules, ModuleRows,
    testing::Values(rows_case{"rows", {0, 120, 240, 360}},
                    // Row 1 lasts three rows' ticks and is still reported once.
                    rows_case{"pattern-delay", {0, 120, 480, 600}},
                    // The Txx row is timed at the old tempo; later rows count the
                    // whole past at the new one (18 ticks x 2500/150 ms).
                    rows_case{"tempo-change", {0, 120, 240, 300, 400}},
                    rows_case{"pattern-break", {0, 120, 240, 360, 480, 600, 720}},
                    rows_case{"song-end", {0, 120, 240, 360}}),
    [](const testing::TestParamInfo<rows_case>& info) {
        std::string n = info.param.module;
        for (char& c : n)
            if (c == '-')
                c = '_';
        return n;
    });

TEST(ModulePlayer, EmptyVolumeColumnReportsTheSampleGlobalVolume)
{
    played p = play("empty-volume", 1764, 44100);
    auto at = [&](int row, int channel) {
        return p.cells.at(size_t(row) * 4 + channel);
    };
    EXPECT_EQ(at(0, 0).volume, 64);  // sample 1 at full global volume
    EXPECT_EQ(at(0, 1).volume, 40);  // sample 2's global volume
    EXPECT_EQ(at(1, 0).volume, 20);
    EXPECT_EQ(at(1, 1).volume, 33);
    EXPECT_EQ(at(2, 1).volume, 40);
    EXPECT_EQ(at(2, 1).instrument, 2);
    EXPECT_EQ(at(0, 0).note, 61);  // the library counts notes from 1
    EXPECT_EQ(at(1, 1).volume_command, 1);
    EXPECT_EQ(at(0, 1).volume_command, 0);
}

TEST(ModulePlayer, NothingIsReportedAfterTheSongEnds)
{
    played p = play("song-end", 512, 44100L * 10);
    EXPECT_EQ(row_times(p.cells).size(), 4u);
    EXPECT_LT(p.samples.size(), size_t(44100) * 2);  // the reads end with the song
}

// Row start times as libopenmpt computes them: the frame where the order and
// row it reports change, reading a few frames at a time.
std::vector<double> openmpt_row_times(const std::string& name, double seconds)
{
    std::vector<unsigned char> bytes = module_bytes(name);
    openmpt_module* mod = openmpt_module_create_from_memory2(bytes.data(), bytes.size(), nullptr, nullptr,
                                                             nullptr, nullptr, nullptr, nullptr, nullptr);
    EXPECT_NE(mod, nullptr);
    std::vector<double> times;
    if (!mod)
        return times;
    const int step = 4;
    int16_t buffer[step * 2];
    long frames = 0;
    int last_order = -1, last_row = -1;
    long limit = long(seconds * 44100);
    while (frames < limit) {
        size_t got = openmpt_module_read_interleaved_stereo(mod, 44100, step, buffer);
        if (got == 0)
            break;
        int order = openmpt_module_get_current_order(mod), row = openmpt_module_get_current_row(mod);
        if (order != last_order || row != last_row)
            times.push_back(frames * 1000.0 / 44100.0);
        last_order = order;
        last_row = row;
        frames += long(got);
    }
    openmpt_module_destroy(mod);
    return times;
}

class RowTimesAgainstLibopenmpt : public testing::TestWithParam<const char*> {};

TEST_P(RowTimesAgainstLibopenmpt, AgreeWithinOneMillisecond)
{
    const double seconds = 40.0;
    std::vector<double> ours = row_times(play(GetParam(), 1764, long(seconds * 44100)).cells);
    std::vector<double> theirs = openmpt_row_times(GetParam(), seconds);
    // The last row may start within the final read of either side.
    size_t n = std::min(ours.size(), theirs.size());
    ASSERT_GT(n, 3u);
    EXPECT_LE(std::max(ours.size(), theirs.size()) - n, 1u);
    for (size_t i = 0; i < n; i++)
        ASSERT_NEAR(ours[i], theirs[i], 1.0) << GetParam() << " row " << i;
}

INSTANTIATE_TEST_SUITE_P(ConstantTempo, RowTimesAgainstLibopenmpt,
                         testing::Values("rows", "pattern-delay", "pattern-break", "speed-changes", "loopset"),
                         [](const testing::TestParamInfo<const char*>& info) {
                             std::string n = info.param;
                             for (char& c : n)
                                 if (c == '-')
                                     c = '_';
                             return n;
                         });

// The library's own reads of the same module, through its file object.
std::vector<short> plain_reads(const std::string& name, int block_frames, long max_frames)
{
    ModPlug_Settings s;
    ModPlug_GetSettings(&s);
    s.mChannels = 2;
    s.mBits = 16;
    s.mFrequency = 44100;
    s.mResamplingMode = 1;
    s.mFlags = 1;
    ModPlug_SetSettings(&s);
    std::vector<unsigned char> bytes = module_bytes(name);
    ModPlugFile* f = ModPlug_Load(bytes.data(), int(bytes.size()));
    EXPECT_NE(f, nullptr);
    std::vector<short> out;
    if (!f)
        return out;
    std::vector<short> block(size_t(block_frames) * 2);
    long frames = 0;
    while (frames < max_frames) {
        int got = ModPlug_Read(f, block.data(), block_frames * 4);
        if (got <= 0)
            break;
        out.insert(out.end(), block.begin(), block.begin() + got / 2);
        frames += got / 4;
    }
    ModPlug_Unload(f);
    return out;
}

// Differing samples of the two reads, and the largest difference.
struct read_difference {
    size_t count = 0;
    int largest = 0;
};

read_difference tick_aligned_against_plain(const std::string& name, long frames)
{
    std::vector<short> plain = plain_reads(name, 1764, frames);
    played ours = play(name, 1764, frames);
    read_difference d;
    EXPECT_EQ(ours.samples.size(), plain.size()) << name;
    EXPECT_GT(ours.cells.size(), 0u) << name;
    for (size_t i = 0; i < plain.size() && i < ours.samples.size(); i++) {
        int step = std::abs(plain[i] - ours.samples[i]);
        d.count += step != 0;
        d.largest = std::max(d.largest, step);
    }
    return d;
}

TEST(ModulePlayer, TickAlignedReadsMatchPlainReadsSampleForSample)
{
    read_difference d = tick_aligned_against_plain("long", 44100L * 30);
    EXPECT_EQ(d.count, 0u);
    // The show's module changes volumes on rows of one 10-ms tick; where the tick-aligned
    // read takes a tick's first frame alone, the library rounds a few samples a unit apart.
    d = tick_aligned_against_plain("loopset", 44100L * 30);
    EXPECT_LE(d.largest, 1);
    EXPECT_LE(d.count, 20u);
}

// The player as an audio effect.
struct player_fixture : testing::Test {
    modplug_player* player = nullptr;
    std::vector<unsigned char> bytes;
    mem_stream* memory = nullptr;

    void SetUp() override
    {
        player = modplug_player_new(nullptr);
        player->init(player);
    }
    void TearDown() override
    {
        player->destroy(player);
        if (player->module)
            modplug_unload(player->module);
        // The record stays: the class registry keeps every effect.
        if (memory) {
            memory->base.stream_close(&memory->base);
            free(memory);
        }
    }
    int load(const std::string& name)
    {
        bytes = module_bytes(name);
        memory = mem_stream_open(nullptr, bytes.data(), int64_t(bytes.size()), "rb");
        return player->load(player, &memory->base);
    }
};

TEST_F(player_fixture, WithoutAModuleABlockIsAllZerosOverWhatWasThere)
{
    player->set_area_parameters(player, 44100, 64, 2);
    std::vector<float> samples(64 * 2, 0.75f);
    audio_buffer buffer = {samples.data(), 0, 64};
    player->render(player, &buffer, 0.0);
    for (float s : samples)
        EXPECT_EQ(s, 0.0f);
}

TEST_F(player_fixture, RefusedLoadsLeaveItSilent)
{
    EXPECT_EQ(player->load(player, nullptr), 0);
    mem_stream* empty = mem_stream_open(nullptr, nullptr, 0, "rb");
    EXPECT_EQ(player->load(player, &empty->base), 0);
    empty->base.stream_close(&empty->base);
    free(empty);
    unsigned char junk[300];
    for (int i = 0; i < 300; i++)
        junk[i] = (unsigned char)(i * 7);
    mem_stream* bad = mem_stream_open(nullptr, junk, sizeof junk, "rb");
    EXPECT_EQ(player->load(player, &bad->base), 0);
    bad->base.stream_close(&bad->base);
    free(bad);
    EXPECT_EQ(player->loaded, 0);
    player->set_volume(player, 10.0f);
    EXPECT_EQ(player->volume, 1.0f);
}

// A stream that claims an area larger than an int can count.
struct huge_area_stream {
    stream base;
    unsigned char bytes[16];
    int freed;
};

void* huge_area(stream* s, int64_t* size)
{
    *size = int64_t(INT_MAX) + 1;
    return reinterpret_cast<huge_area_stream*>(s)->bytes;
}

void huge_area_free(stream* s, void*, int64_t)
{
    reinterpret_cast<huge_area_stream*>(s)->freed++;
}

TEST_F(player_fixture, AnAreaAboveIntMaxIsRefusedAndGivenBack)
{
    huge_area_stream h = {};
    stream_new(&h.base);
    h.base.get_as_memory_area = huge_area;
    h.base.free_memory_area = huge_area_free;
    EXPECT_EQ(player->load(player, &h.base), 0);
    EXPECT_EQ(h.freed, 1);
    EXPECT_EQ(player->loaded, 0);
}

TEST_F(player_fixture, TickTimingOnlyOnceLoaded)
{
    double ms = -5.0;
    int ticks = -5;
    player->get_tick_timing(player, &ms, &ticks);
    EXPECT_EQ(ms, -5.0);
    EXPECT_EQ(ticks, -5);
    ASSERT_EQ(load("rows"), 1);
    player->get_tick_timing(player, &ms, &ticks);
    EXPECT_DOUBLE_EQ(ms, 20.0);
    EXPECT_EQ(ticks, 6);
}

TEST_F(player_fixture, AddsTheModuleScaledByVolumeOntoTheBuffer)
{
    const int frames = 1764;
    std::vector<short> direct = plain_reads("rows", frames, frames);
    ASSERT_EQ(load("rows"), 1);
    player->set_area_parameters(player, 44100, frames, 2);
    player->set_volume(player, 10.0f);
    std::vector<float> samples(frames * 2, 0.25f);
    audio_buffer buffer = {samples.data(), 0, frames};
    player->render(player, &buffer, 0.0);
    ASSERT_EQ(direct.size(), samples.size());
    for (size_t i = 0; i < samples.size(); i++)
        ASSERT_EQ(samples[i], 0.25f + 10.0f * float(direct[i] / 32767.0)) << i;
}

// The song moves one stereo frame per frame of the area, whatever its channel count:
// left on the even channels, right on the odd ones, their mean on a mono area.
TEST_F(player_fixture, AnAreaOfAnyChannelCountPlaysTheSongAtItsOwnSpeed)
{
    const int frames = 441;
    const int counts[] = {4, 1, 3, 2};
    std::vector<short> direct = plain_reads("rows", frames, frames * 4);
    ASSERT_EQ(direct.size(), size_t(2 * frames * 4));
    ASSERT_EQ(load("rows"), 1);
    // One block at each count in turn: the song goes on from where the last one stopped.
    for (int block = 0; block < 4; block++) {
        int channels = counts[block];
        player->set_area_parameters(player, 44100, frames, channels);
        std::vector<float> samples(size_t(frames) * channels, 0.5f);
        audio_buffer buffer = {samples.data(), 0, frames};
        player->render(player, &buffer, 0.0);
        for (int f = 0; f < frames; f++) {
            const short* stereo = &direct[2 * (size_t(block) * frames + f)];
            for (int c = 0; c < channels; c++) {
                double want = channels == 1 ? (stereo[0] + stereo[1]) / 65534.0 : stereo[c % 2] / 32767.0;
                ASSERT_NEAR(samples[size_t(f) * channels + c], 0.5 + want, 1e-6)
                    << channels << " channels, frame " << f << " channel " << c;
            }
        }
    }
}

// Root mean square of every step-th sample from first on.
double rms(const std::vector<float>& samples, size_t first, size_t step)
{
    double sum = 0.0;
    size_t n = 0;
    for (size_t i = first; i < samples.size(); i += step, n++)
        sum += double(samples[i]) * samples[i];
    return n ? std::sqrt(sum / double(n)) : 0.0;
}

// libopenmpt's mix of a module from its start: interleaved stereo, or mono.
std::vector<float> openmpt_mix(const std::string& name, size_t frames, bool mono)
{
    std::vector<unsigned char> bytes = module_bytes(name);
    openmpt_module* mod = openmpt_module_create_from_memory2(bytes.data(), bytes.size(), nullptr, nullptr, nullptr,
                                                             nullptr, nullptr, nullptr, nullptr);
    std::vector<float> out(frames * (mono ? 1 : 2));
    if (!mod)
        return {};
    size_t got = mono ? openmpt_module_read_float_mono(mod, 44100, frames, out.data())
                      : openmpt_module_read_interleaved_float_stereo(mod, 44100, frames, out.data());
    openmpt_module_destroy(mod);
    out.resize(got * (mono ? 1 : 2));
    return out;
}

// A channel panned hard left is heard on the left alone, on the area's even channels, and at
// half its level on a mono area (the mean of both sides), as libopenmpt mixes the same module.
TEST_F(player_fixture, AHardLeftChannelPlaysOnTheLeftSide)
{
    const size_t frames = 4410;  // 100 ms of the held tone
    std::vector<float> stereo = openmpt_mix("hard-left", frames, false), mono = openmpt_mix("hard-left", frames, true);
    ASSERT_EQ(stereo.size(), 2 * frames);
    ASSERT_EQ(mono.size(), frames);
    double their_left = rms(stereo, 0, 2), their_right = rms(stereo, 1, 2), their_mono = rms(mono, 0, 1);
    ASSERT_GT(their_left, 0.05);
    ASSERT_LT(their_right, 1e-4);
    ASSERT_EQ(load("hard-left"), 1);
    // One block at each channel count in turn, all within the held tone. The two libraries
    // mix at levels some 12 % apart; the sides and the mono share are what must agree.
    double left = 0.0;
    for (int channels : {2, 4, 1}) {
        SCOPED_TRACE(testing::Message() << channels << " channels");
        player->set_area_parameters(player, 44100, int(frames), channels);
        std::vector<float> samples(frames * size_t(channels), 0.0f);
        audio_buffer buffer = {samples.data(), 0, int(frames)};
        player->render(player, &buffer, 0.0);
        if (channels == 1) {
            EXPECT_NEAR(rms(samples, 0, 1) / left, their_mono / their_left, 0.03);
            continue;
        }
        for (int c = 0; c < channels; c++) {
            double level = rms(samples, size_t(c), size_t(channels));
            if (c % 2 == 0) {
                EXPECT_GT(level, their_left * 0.7) << "channel " << c;
                EXPECT_LT(level, their_left * 1.3) << "channel " << c;
            } else {
                EXPECT_LT(level, 1e-4) << "channel " << c;
            }
        }
        left = rms(samples, 0, size_t(channels));
    }
}

TEST_F(player_fixture, AfterTheSongEndsTheRestIsSilence)
{
    ASSERT_EQ(load("song-end"), 1);
    const int frames = 4410;
    player->set_area_parameters(player, 44100, frames, 2);
    std::vector<float> samples(frames * 2);
    audio_buffer buffer = {samples.data(), 0, frames};
    bool heard = false;
    for (int block = 0; block < 20; block++) {
        std::fill(samples.begin(), samples.end(), 0.0f);
        player->render(player, &buffer, 0.0);
        for (float s : samples)
            heard |= s != 0.0f;
        if (block >= 10) {  // 1 s on: the four rows ended long ago
            for (float s : samples)
                ASSERT_EQ(s, 0.0f) << "block " << block;
        }
    }
    EXPECT_TRUE(heard);
}

TEST_F(player_fixture, AnUnsupportedRateIsLoggedAndTheMixerKeepsItsOwn)
{
    recording r(&log_category_VESSA_DEMOS_MODPLUG_MODPLUG_PLAYER);
    player->set_area_parameters(player, 48000, 128, 2);
    ASSERT_EQ(log_records.size(), 1u);
    EXPECT_EQ(log_records[0].priority, LOG_PRIORITY_ERROR);
    EXPECT_EQ(log_records[0].format, "srate unsupported by modplug.");
    EXPECT_EQ(player->sample_rate, 48000);
    modplug_settings s;
    modplug_get_settings(&s);
    EXPECT_EQ(s.frequency, 44100);
    EXPECT_EQ(s.flags, 1);
}

TEST(ModulePlayer, TimingFormula)
{
    EXPECT_DOUBLE_EQ(modplug_ms_per_tick(125, 128), 20.0);
    EXPECT_DOUBLE_EQ(modplug_ms_per_tick(150, 128), 2500.0 / 150);
    EXPECT_EQ(modplug_ms_per_tick(0, 128), 0.0);
}

} // namespace
