// The music effects, the sound syncer and the beat detector on the real BASS
// stand-in (its silent clock), with the generated beat module and tone MP3.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <limits>
#include <memory>
#include <vector>
#include <string>
#include <thread>

#include "effects/beat_detector.h"
#include "effects/effect_instances.h"
#include "effects/filter_effect.h"
#include "effects/music_effect.h"
#include "effects/sound_syncer_effect.h"
#include "engine/base/engine_time.h"
#include "engine/files/virtual_file_system.h"
#include "platform/bass/bass.h"
#include "platform/bass/module_channel.h"
#include "platform/bass/spectrum.h"
#include "platform/win32/windows.h"
#include "scene/scene.h"
#include "tests/engine/files/zip_writer.h"

namespace {

std::string Env(const char* name)
{
    const char* v = std::getenv(name);
    return v ? v : "";
}

void Copy(const std::string& from, const std::string& to)
{
    std::ifstream in(from, std::ios::binary);
    std::ofstream out(to, std::ios::binary);
    out << in.rdbuf();
}

MusicEffect* Music(const char* name)
{
    return MusicEffect::From(FindEffect(name));
}

// The stream's position in seconds of its 44.1 kHz 16-bit stereo frames.
double Seconds(QWORD bytes)
{
    return static_cast<double>(bytes) / (44100.0 * 4);
}

// Waits (bounded) until the channel has played at least frames more.
bool PlayFor(DWORD stream, QWORD bytes)
{
    QWORD start = BASS_ChannelGetPosition(stream);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (BASS_ChannelGetPosition(stream) < start + bytes)
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
    return true;
}

class MusicTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        ASSERT_GT(ShowEffectCount(), 0);
        std::string tmp = Env("TEST_TMPDIR");
        ASSERT_FALSE(tmp.empty());
        ASSERT_EQ(chdir(tmp.c_str()), 0);
        ASSERT_EQ(std::system("mkdir -p data/music"), 0);
        Copy(Env("BUILD_DIR") + "/data/music/beat.mod", "data/music/beat.mod");
        Copy(Env("BUILD_DIR") + "/data/music/tone.mp3", "data/music/tone.mp3");
        std::ofstream("data/music/junk.mp3") << "this is no music at all";
        VirtualFileSystem::Init("");
    }

    void SetUp() override
    {
        ASSERT_EQ(BASS_Init(0, 44100, 0, nullptr), TRUE);
        BeatDetector::Clear();
        SetEngineTime(0.0f);
    }

    void TearDown() override
    {
        for (const char* name : {"TRACK01", "TRACK02", "MP301", "MP302"})
            Music(name)->Unload();
        FindEffect("SOUNDSYNCER")->Reset();
        BASS_Free();
    }
};

struct StartCase
{
    float engineTime;
    float startTime;
    double seconds;  // where the stream starts; < 0: at its end
};

TEST_F(MusicTest, StreamStartsWhereTheShowIsPlusALittle)
{
    MusicEffect* mp3 = Music("MP301");
    ASSERT_EQ(mp3->Load("MP3 TONE.MP3"), 0);
    ASSERT_NE(mp3->GetStream(), 0u);
    QWORD length = BASS_StreamGetLength(mp3->GetStream());
    ASSERT_NEAR(Seconds(length), 12.0, 0.01);
    const StartCase cases[] = {
        {12.0f, 12.0f, 0.3},   // started now: 0.3 s into the file
        {12.0f, 2.0f, 10.3},   // started 10 s ago
        {1.0f, 5.0f, 0.0},     // a start in the future begins at 0
        {40.0f, 0.0f, -1.0},   // beyond the end: at the end
    };
    for (const StartCase& c : cases) {
        SetEngineTime(c.engineTime);
        auto before = std::chrono::steady_clock::now();
        ASSERT_EQ(mp3->Start(c.startTime), 0);
        BASS_Pause();  // hold the clock where the start put it
        double ran = std::chrono::duration<double>(std::chrono::steady_clock::now() - before).count();
        EXPECT_TRUE(mp3->IsPlaying());
        double at = Seconds(BASS_ChannelGetPosition(mp3->GetStream()));
        if (c.seconds < 0) {
            EXPECT_NEAR(at, Seconds(length), 0.001) << c.engineTime;
        } else {
            QWORD want = static_cast<QWORD>(c.seconds * 44100 * 4) / 4 * 4;
            EXPECT_GE(BASS_ChannelGetPosition(mp3->GetStream()), want) << c.engineTime;
            EXPECT_LT(at, c.seconds + ran + 0.05) << c.engineTime;  // what the clock ran meanwhile
        }
        mp3->Stop();
    }
}

TEST_F(MusicTest, ModuleStartsAtTheWholeSecond)
{
    MusicEffect* track = Music("MP302");  // any instance takes either kind
    ASSERT_EQ(track->Load("TRACK BEAT.MOD"), 0);
    EXPECT_EQ(track->GetStream(), 0u);
    ASSERT_NE(track->GetModule(), 0u);
    EXPECT_EQ(track->GetKindBits(), MusicEffect::kModule);
    SetEngineTime(13.4f);
    auto before = std::chrono::steady_clock::now();
    ASSERT_EQ(track->Start(10.0f), 0);  // 3.7 s in: second 3
    BASS_Pause();
    double ran = std::chrono::duration<double>(std::chrono::steady_clock::now() - before).count();
    QWORD pos = BASS_ChannelGetPosition(track->GetModule());
    // 120 ms a row, 64 rows an order: second 3 is row 25 of order 0, and
    // the clock may have played a row or so more for each 120 ms it ran
    unsigned row = static_cast<unsigned>((pos & 0xFFFF) * 64 + (pos >> 16));
    EXPECT_GE(row, 25u);
    EXPECT_LE(row, 25u + 2 + static_cast<unsigned>(ran / 0.12)) << ran << " s";
}

TEST_F(MusicTest, StopSilencesOnlyItsOwnChannel)
{
    MusicEffect* mp3 = Music("MP301");
    MusicEffect* track = Music("TRACK01");
    ASSERT_EQ(mp3->Load("MP3 TONE.MP3"), 0);
    ASSERT_EQ(track->Load("TRACK BEAT.MOD"), 0);
    ASSERT_EQ(mp3->Start(0.0f), 0);
    ASSERT_EQ(track->Start(0.0f), 0);
    ASSERT_EQ(mp3->Stop(), 0);
    EXPECT_FALSE(mp3->IsPlaying());
    EXPECT_EQ(BASS_ChannelIsActive(mp3->GetStream()), FALSE);
    EXPECT_EQ(BASS_ChannelIsActive(track->GetModule()), TRUE);
    // the module still advances
    QWORD before = BASS_ChannelGetPosition(track->GetModule());
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (BASS_ChannelGetPosition(track->GetModule()) == before && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_NE(BASS_ChannelGetPosition(track->GetModule()), before);
    ASSERT_EQ(track->Reset(), 0);
    EXPECT_EQ(BASS_ChannelIsActive(track->GetModule()), FALSE);
}

TEST_F(MusicTest, UnloadFreesTheChannelAndTheDetectorRefusesIt)
{
    MusicEffect* mp3 = Music("MP301");
    ASSERT_EQ(mp3->Load("MP3 TONE.MP3"), 0);
    ASSERT_EQ(mp3->Start(0.0f), 0);
    DWORD stream = mp3->GetStream();
    ASSERT_EQ(FindEffect("SOUNDSYNCER")->Command(0.0f, "SETINPUT MP301"), 0);
    EXPECT_EQ(BeatDetector::GetInput(), stream);
    const float* spectrum = nullptr;
    EXPECT_TRUE(BeatDetector::GetSpectrum(&spectrum, 1.0f));
    ASSERT_EQ(mp3->Unload(), 0);
    EXPECT_EQ(mp3->GetStream(), 0u);
    EXPECT_EQ(mp3->GetDataSize(), 0u);
    EXPECT_EQ(BASS_ChannelGetPosition(stream), static_cast<QWORD>(-1));
    spectrum = nullptr;
    EXPECT_FALSE(BeatDetector::GetSpectrum(&spectrum, 2.0f));
    EXPECT_EQ(spectrum, nullptr);
    EXPECT_FALSE(BeatDetector::IsBeat(2.0f));
    // a second unload and a load that replaces the first are harmless
    EXPECT_EQ(mp3->Unload(), 0);
    ASSERT_EQ(mp3->Load("TRACK BEAT.MOD"), 0);
    ASSERT_EQ(mp3->Load("MP3 TONE.MP3"), 0);
    EXPECT_EQ(mp3->GetKindBits(), MusicEffect::kStream);
    EXPECT_EQ(mp3->GetModule(), 0u);
}

TEST_F(MusicTest, BadLoads)
{
    MusicEffect* mp3 = Music("MP301");
    Win32ForgetShownMessages();
    testing::internal::CaptureStderr();
    EXPECT_EQ(mp3->Load("MP3 MISSING.MP3"), -1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "ERROR: Error file not found data/Music/MISSING.MP3\n");
    // Read but refused by the audio library: damaged, named, and a failed load as a missing
    // file is; nothing is kept.
    struct {
        const char* load;
        const char* line;
    } damaged[] = {
        {"MP3 JUNK.MP3", "ERROR: Error loading data/Music/JUNK.MP3: damaged\n"},
        {"TRACK JUNK.MP3", "ERROR: Error loading data/Music/JUNK.MP3: damaged\n"},
    };
    for (const auto& c : damaged) {
        SCOPED_TRACE(c.load);
        Win32ForgetShownMessages();
        testing::internal::CaptureStderr();
        EXPECT_EQ(mp3->Load(c.load), -1);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.line);
        EXPECT_EQ(mp3->GetStream(), 0u);
        EXPECT_EQ(mp3->GetModule(), 0u);
        EXPECT_EQ(mp3->GetDataSize(), 0u);
        EXPECT_EQ(mp3->GetKindBits(), 0);
        EXPECT_EQ(mp3->Start(0.0f), 0);
        EXPECT_FALSE(mp3->IsPlaying());
    }
    ASSERT_NE(VirtualFileSystem::FirstDamaged(), nullptr);
    EXPECT_STREQ(VirtualFileSystem::FirstDamaged(), "data/music/junk.mp3");
    // another first word loads nothing
    EXPECT_EQ(mp3->Load("WAV TONE.MP3"), 0);
    EXPECT_EQ(mp3->GetKindBits(), 0);
    EXPECT_FALSE(mp3->IsVisual());
    const HelpEntry* rows = nullptr;
    ASSERT_EQ(mp3->GetLoadHelp(&rows), 2);
    EXPECT_STREQ(rows[1].syntax, "TRACK filename");
    ASSERT_EQ(mp3->GetCommandHelp(&rows), 1);
    EXPECT_STREQ(rows[0].help, "no commands available");
    EXPECT_EQ(mp3->Command(0.0f, "LAYER 5"), 0);
    EXPECT_EQ(mp3->GetLayer(), 5);
    mp3->SetLayer(0);
}

// An MP3 of silent 320 kbit/s frames (44.1 kHz stereo, no side information)
// whose unused bytes are noise, so that it packs no smaller than real music.
std::string LongMp3(size_t bytes)
{
    std::string mp3;
    mp3.reserve(bytes);
    unsigned x = 4242;
    while (mp3.size() < bytes) {
        size_t frame = mp3.size();
        mp3.append("\xFF\xFB\xE0\x04", 4);
        mp3.append(32, '\0');
        while (mp3.size() < frame + 1044 && mp3.size() < bytes) {
            x = x * 1103515245u + 12345u;
            mp3 += static_cast<char>(x >> 24);
        }
    }
    mp3.resize(bytes);
    return mp3;
}

// Music of real sizes loads, archived or not; archived music that unpacks to far more
// than it packs to, or whose record claims far more than any music, is refused by the
// record before anything is inflated, naming the file and why.
TEST_F(MusicTest, RealMusicLoadsAndInflatedMusicIsRefusedByName)
{
    const int mp3Size = 40837723; // 17 minutes at 320 kbit/s
    std::string longMp3 = LongMp3(mp3Size);
    std::ofstream("data/music/plain.mp3", std::ios::binary) << longMp3;
    ASSERT_TRUE(WriteZip("data.dat", {{"data/music/long.mp3", longMp3},
                                      {"data/music/free.mp3", std::string(MusicEffect::kBound.free, '\0')},
                                      {"data/music/zeros.mp3", std::string(MusicEffect::kBound.free + 1, '\0')},
                                      {"data/music/claims.mod", "a short module"}}));
    std::ifstream in("data.dat", std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_TRUE(SetZipEntrySize(bytes, "data/music/claims.mod", 1200u << 20));
    std::ofstream("data.dat", std::ios::binary | std::ios::trunc) << bytes;
    ZipRecords zeros = FindZipRecords(bytes, "data/music/zeros.mp3");
    int zerosPacked = static_cast<int>(ZipField16(bytes, zeros.central + 20) | ZipField16(bytes, zeros.central + 22) << 16);
    int archive = VirtualFileSystem::Mount(VirtualFileSystem::kZipArchive, "data.dat");
    ASSERT_NE(archive, -1);
    const struct {
        const char* load;
        int result;
        uint32_t size;
        std::string message;
    } cases[] = {
        {"MP3 LONG.MP3", 0, uint32_t(mp3Size), ""},
        {"MP3 PLAIN.MP3", 0, uint32_t(mp3Size), ""},
        // Within what any file may unpack to: read, and then no module.
        {"TRACK FREE.MP3", -1, 0, "ERROR: Error loading data/Music/FREE.MP3: damaged\n"},
        {"MP3 ZEROS.MP3", -1, 0,
         "ERROR: Error reading data/music/zeros.mp3: refused, 16777217 bytes unpacked from " +
             std::to_string(zerosPacked) + " is too large for music (at most 64 times its packed size)\n"},
        {"TRACK claims.mod", -1, 0,
         "ERROR: Error reading data/music/claims.mod: refused, 1258291200 bytes is too large for music "
         "(at most 1073741824)\n"},
    };
    MusicEffect* music = Music("MP302");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.load);
        Win32ForgetShownMessages();
        testing::internal::CaptureStderr();
        int result = music->Load(c.load);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.message);
        EXPECT_EQ(result == 0 ? 0 : -1, c.result);
        EXPECT_EQ(music->GetDataSize(), c.size);
        if (c.size > 0) {
            EXPECT_NE(music->GetStream(), 0u);
        }
        music->Unload();
    }
    VirtualFileSystem::Unmount(archive);
    std::remove("data.dat");
    std::remove("data/music/plain.mp3");
}

TEST_F(MusicTest, SetInputTakesOnlyMusicEffects)
{
    Effect* syncer = FindEffect("SOUNDSYNCER");
    MusicEffect* mp3 = Music("MP301");
    MusicEffect* track = Music("TRACK01");
    ASSERT_EQ(mp3->Load("MP3 TONE.MP3"), 0);
    ASSERT_EQ(track->Load("TRACK BEAT.MOD"), 0);
    struct Case { const char* command; DWORD input; };
    const Case cases[] = {
        {"SETINPUT MP301", mp3->GetStream()},
        {"SETINPUT track01", track->GetModule()},  // the name is upper-cased
        {"SETINPUT FILTER", track->GetModule()},   // not music: unchanged
        {"SETINPUT NOSUCHFX", track->GetModule()},
        {"SETINPUT", track->GetModule()},
        {"SETINPUT MP301", mp3->GetStream()},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(syncer->Command(0.0f, c.command), 0);
        EXPECT_EQ(BeatDetector::GetInput(), c.input) << c.command;
    }
}

TEST_F(MusicTest, DrawSwitchesTheGraph)
{
    auto* syncer = static_cast<SoundSyncerEffect*>(FindEffect("SOUNDSYNCER"));
    ASSERT_EQ(syncer->GetKind(), EffectKind::SoundSyncer);
    struct Case { const char* command; bool drawing; };
    const Case cases[] = {{"DRAW ON", true}, {"DRAW OFF", false}, {"DRAW YES", true}, {"DRAW", false},
                          {"DRAW ON", true}, {"NOTACOMMAND", true}};
    for (const Case& c : cases) {
        EXPECT_EQ(syncer->Command(0.0f, c.command), 0);
        EXPECT_EQ(syncer->IsDrawing(), c.drawing) << c.command;
    }
    syncer->Reset();
    EXPECT_FALSE(syncer->IsDrawing());
    const HelpEntry* rows = nullptr;
    EXPECT_EQ(syncer->GetCommandHelp(&rows), 4);
    EXPECT_STREQ(rows[1].syntax, "BEATTHRESHOLD Peak Amplitude");
    EXPECT_EQ(syncer->GetLoadHelp(&rows), 1);
    EXPECT_STREQ(rows[0].help, "Load the sound syncer");
}

TEST_F(MusicTest, NoInputMeansZerosAndNoBeat)
{
    const float* spectrum = nullptr;
    ASSERT_TRUE(BeatDetector::GetSpectrum(&spectrum, 3.0f));
    for (int i = 0; i < BeatDetector::kBins; ++i)
        ASSERT_EQ(spectrum[i], 0.0f);
    EXPECT_FALSE(BeatDetector::IsBeat(3.0f));  // peak 0 at start
    BeatDetector::SetThresholds(1.0f, 0.0f);
    EXPECT_FALSE(BeatDetector::IsBeat(4.0f));  // zeros never exceed 0
}

// The tone MP3: a 1 kHz sine at half scale peaks in bin 46 at about 0.44
// (the Hann window's loss half a bin off centre).
TEST_F(MusicTest, ThresholdsSelectBinsAndAmplitude)
{
    MusicEffect* mp3 = Music("MP301");
    Effect* syncer = FindEffect("SOUNDSYNCER");
    ASSERT_EQ(mp3->Load("MP3 TONE.MP3"), 0);
    ASSERT_EQ(mp3->Start(0.0f), 0);
    ASSERT_TRUE(PlayFor(mp3->GetStream(), 4 * 8192));
    BASS_Pause();  // the latest output stays as it is
    ASSERT_EQ(syncer->Command(0.0f, "SETINPUT MP301"), 0);
    const float* spectrum = nullptr;
    ASSERT_TRUE(BeatDetector::GetSpectrum(&spectrum, 1.0f));
    ASSERT_GT(spectrum[46], 0.35f);
    ASSERT_LT(spectrum[46], 0.55f);
    struct Case { const char* command; bool beat; };
    const Case cases[] = {
        {"BEATTHRESHOLD 0.05 0.3", true},   // 51 bins hold bin 46
        {"BEATTHRESHOLD 0.045 0.3", false}, // 46 bins: 0 to 45
        {"BEATTHRESHOLD 0.05 0.6", false},
        {"BEATTHRESHOLD 1.5 0.3", true},    // clamped to all bins
        {"BEATTHRESHOLD 0.05", true},       // one number: unchanged
        {"BEATTHRESHOLD NAN 0.0", false},   // NaN peak: no bins
        {"BEATTHRESHOLD -1 0.0", false},
    };
    float t = 2.0f;
    for (const Case& c : cases) {
        ASSERT_EQ(syncer->Command(t, c.command), 0);
        EXPECT_EQ(BeatDetector::IsBeat(t), c.beat) << c.command;
        t += 1.0f;
    }
    // one fetch per time value: with the channel gone, the same time still
    // answers from the fetch, a new time fails
    float peak = 0.0f, amplitude = 0.0f;
    syncer->Command(t, "BEATTHRESHOLD 0.05 0.3");
    BeatDetector::GetThresholds(&peak, &amplitude);
    EXPECT_FLOAT_EQ(peak, 0.05f);
    EXPECT_FLOAT_EQ(amplitude, 0.3f);
    EXPECT_TRUE(BeatDetector::IsBeat(t));
    BASS_StreamFree(mp3->GetStream());
    EXPECT_TRUE(BeatDetector::IsBeat(t));
    EXPECT_FALSE(BeatDetector::IsBeat(t + 1.0f));
}

// beat.mod played through the stand-in's module channel in pieces of 64
// frames (1.5 ms), its latest output put through the stand-in's FFT and the
// detector's test with the syncer's thresholds: each kick (every 4th row,
// 120 ms rows) is found within 50 ms, and nothing in the rows between.
TEST_F(MusicTest, BeatsComeWithinFiftyMillisecondsOfEachKickRowOnly)
{
    std::ifstream in("data/music/beat.mod", std::ios::binary);
    std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)), {});
    std::unique_ptr<ModuleChannel> module(ModuleChannel::Load(1, bytes.data(), bytes.size()));
    ASSERT_TRUE(module);
    ASSERT_EQ(FindEffect("SOUNDSYNCER")->Command(0.0f, "BEATTHRESHOLD 0.01 0.1"), 0);
    Spectrum fft;
    const int piece = 64, rowFrames = 5292;  // 120 ms at 44.1 kHz
    const int kicks = 16;
    std::vector<int> firstBeat(kicks, -1);
    float stereo[2 * piece];
    float mono[Channel::kHistoryFrames];
    float magnitudes[Spectrum::kBins];
    int strayBeats = 0;
    for (int frame = 0; frame < kicks * 4 * rowFrames; frame += piece) {
        std::fill(stereo, stereo + 2 * piece, 0.0f);
        ASSERT_EQ(module->Render(stereo, piece, 44100), piece);
        module->History(mono);
        fft.Compute(mono, magnitudes);
        if (!BeatDetector::HasBeat(magnitudes))
            continue;
        int end = frame + piece;  // the output heard so far
        int kick = end / (4 * rowFrames), into = end % (4 * rowFrames);
        if (into < rowFrames) {
            if (firstBeat[kick] < 0)
                firstBeat[kick] = into;
        } else {
            ++strayBeats;
        }
    }
    for (int k = 0; k < kicks; ++k) {
        EXPECT_GE(firstBeat[k], 0) << "kick " << k;
        EXPECT_LT(firstBeat[k], 2205) << "kick " << k;  // 50 ms
    }
    EXPECT_EQ(strayBeats, 0);
}

// The same through the syncer and BASS while the module plays on the silent
// clock: beats come only while a kick row is the current row.
TEST_F(MusicTest, LiveBeatsComeOnlyInKickRows)
{
    MusicEffect* track = Music("TRACK01");
    Effect* syncer = FindEffect("SOUNDSYNCER");
    ASSERT_EQ(track->Load("TRACK BEAT.MOD"), 0);
    ASSERT_EQ(syncer->Command(0.0f, "SETINPUT TRACK01"), 0);
    ASSERT_EQ(syncer->Command(0.0f, "BEATTHRESHOLD 0.01 0.1"), 0);
    ASSERT_EQ(track->Start(GetEngineTime() + 0.3f), 0);  // from the start
    DWORD module = track->GetModule();
    int beatsIn[64] = {};
    float t = 0.0f;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (;;) {
        QWORD before = BASS_ChannelGetPosition(module);
        t += 1.0f;
        bool beat = BeatDetector::IsBeat(t);
        QWORD after = BASS_ChannelGetPosition(module);
        int row = static_cast<int>(before >> 16);
        if ((before & 0xFFFF) != 0 || row >= 24 || std::chrono::steady_clock::now() > deadline)
            break;
        if (before == after && beat)
            ++beatsIn[row];
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    int kicksHeard = 0;
    for (int row = 0; row < 24; ++row) {
        if (row % 4 == 0)
            kicksHeard += beatsIn[row] > 0;
        else
            EXPECT_EQ(beatsIn[row], 0) << "row " << row;
    }
    EXPECT_GE(kicksHeard, 1);
}

} // namespace
