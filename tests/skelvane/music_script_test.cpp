// The script's music commands over the real audio library (silent when
// there is no audio device).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "engine/files/virtual_file_system.h"
#include "platform/win32/windows.h"
#include "skelvane/demo_script.h"
#include "skelvane/music_player.h"
#include "tests/skelvane/module_writer.h"
#include "tests/skelvane/recording_effect.h"

namespace {

// The scripts below name these objects. The marker's first log entry is how a test knows the
// script got past the commands before FXSTART.
RecordingEffect s_marker("MARKER");
Tune s_song("SONG");
Tune s_stream("VOICE");

class MusicScriptTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        const char* tmp = std::getenv("TEST_TMPDIR");
        std::string folder = std::string(tmp ? tmp : "/tmp") + "/music";
        mkdir(folder.c_str(), 0755);
        ASSERT_EQ(chdir(folder.c_str()), 0);
        mkdir("data", 0755);
        mkdir("data/music", 0755);
        // The temporary stream closes at the end of the statement, so the file is complete before
        // anything loads it.
        std::ofstream("data/music/song.mod", std::ios::binary) << MakeModule(4);
        // Four seconds of a tone as an MP3.
        s_haveMp3 = std::system("sox -n -r 44100 -c 2 -b 16 tone.wav synth 4 sine 440 >/dev/null 2>&1 && "
                                "lame --quiet tone.wav data/music/voice.mp3") == 0;
        VirtualFileSystem::Init("");
        ASSERT_EQ(MusicPlayer::Init(nullptr), 0);
    }

    static void TearDownTestSuite()
    {
        ScriptFree();
        MusicPlayer::Free();
        VirtualFileSystem::UnmountAll();
    }

    void Start(const char* text)
    {
        // The + 1 copies the terminating zero too. ScriptStart gets a writable buffer, held in the
        // fixture so that it outlives this call.
        text_.assign(text, text + std::strlen(text) + 1);
        ASSERT_EQ(ScriptStart(text_.data(), false, true), 0);
        // Anything logged while the script was being started is dropped, so FramesUntilMarker sees
        // only what its own frames cause.
        RecordingEffect::Log().clear();
    }

    // Frames until the marker starts, at most limit of them; or, waiting on
    // the music, as many as come in the given seconds of wall clock.
    int FramesUntilMarker(int limit, double seconds = 0.0)
    {
        auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        // Either condition keeps the loop going: (50) runs 50 frames, while (1, 60.0) goes on for
        // up to 60 s.
        for (int frame = 0; frame < limit || std::chrono::steady_clock::now() < end; ++frame) {
            ScriptSetTime(frame * 0.01f);
            ScriptRun();
            if (!RecordingEffect::Log().empty())
                return frame;
            // Each frame adds 0.01 s of script time, and sleeping 10 ms lets the music play on
            // about as far.
            Sleep(10);
        }
        return -1;
    }

    std::vector<char> text_;
    static bool s_haveMp3;
};

bool MusicScriptTest::s_haveMp3 = false;

TEST_F(MusicScriptTest, SyncWaitsForThePlayingModule)
{
    // The lower-case song must reach the tune named SONG. SKIPTO jumps close to the awaited
    // position to keep the wait short; a result of at least 1 shows that frame 0 did not get past
    // SYNC.
    Start("LOADTRACK song SONG.MOD\nPLAYMUSIC SONG END\nSKIPTO 2 10\nSYNC 2 12\nFXSTART MARKER\nWAIT 0");
    EXPECT_GE(FramesUntilMarker(1, 60.0), 1);
    EXPECT_EQ(s_song.GetKind(), Tune::kModule);
    ASSERT_EQ(RecordingEffect::Log().size(), 1u);
    EXPECT_EQ(RecordingEffect::Log()[0].rfind("MARKER.Start(", 0), 0u);
    ScriptFree();
}

TEST_F(MusicScriptTest, SyncHoldsBeforeThePosition)
{
    Start("LOADTRACK SONG SONG.MOD\nPLAYMUSIC SONG END\nSYNC 3 60\nFXSTART MARKER\nWAIT 0");
    // 50 frames are about half a second, too short to reach position 3 60, so -1 is the pass.
    EXPECT_EQ(FramesUntilMarker(50), -1);
    ScriptFree();
}

TEST_F(MusicScriptTest, FreeingThePlayingTuneStopsItFirst)
{
    // STOPMUSIC after FREEMUSIC has no tune left to stop and must still let the script go on to
    // the marker.
    Start("LOADTRACK SONG SONG.MOD\nPLAYMUSIC SONG LOOP\nWAIT 0.05\nFREEMUSIC SONG\nWAIT 0.05\nSTOPMUSIC\n"
          "FXSTART MARKER\nWAIT 0");
    EXPECT_GE(FramesUntilMarker(600), 0);
    EXPECT_EQ(s_song.Bytes().GetData(), nullptr);
    ScriptFree();
}

TEST_F(MusicScriptTest, LoadingIntoThePlayingTuneStopsItFirst)
{
    ASSERT_TRUE(s_haveMp3) << "sox and lame make the test's MP3";
    // The stream reads the tune's bytes while it plays; a new load frees them.
    Start("LOADMP3 VOICE VOICE.MP3\nPLAYMUSIC VOICE ONCE\nWAIT 0.05\nLOADMP3 VOICE VOICE.MP3\nWAIT 0.1\n"
          "FXSTART MARKER\nWAIT 0");
    EXPECT_GE(FramesUntilMarker(600), 0);
    EXPECT_NE(s_stream.Bytes().GetData(), nullptr);
    EXPECT_EQ(MusicPlayer::GetStreamPosition(), 0.0f);
    ScriptFree();
}

TEST_F(MusicScriptTest, StreamsPlayFromATime)
{
    ASSERT_TRUE(s_haveMp3) << "sox and lame make the test's MP3";
    // Taken before the script starts, so ran is at least the playing time: with ran at 0.2 s the
    // position must lie from 2.5 up to 2.75.
    auto before = std::chrono::steady_clock::now();
    Start("LOADMP3 VOICE VOICE.MP3\nPLAYMUSIC VOICE ONCE\nSKIPTOTIME 2.5\nDUMP\nFXSTART MARKER\nWAIT 0");
    testing::internal::CaptureStderr();
    EXPECT_GE(FramesUntilMarker(10), 1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(s_stream.GetKind(), Tune::kStream);
    float position = MusicPlayer::GetStreamPosition();
    // the stream played on from 2.5 s no faster than the wall clock
    double ran = std::chrono::duration<double>(std::chrono::steady_clock::now() - before).count();
    EXPECT_GE(position, 2.5f);
    EXPECT_LT(position, 2.5 + ran + 0.05) << ran << " s";
    Start("STOPMUSIC\nFREEMUSIC VOICE\nFXSTART MARKER");
    // None of these commands waits, so the marker starts in the first frame.
    EXPECT_EQ(FramesUntilMarker(2), 0);
    EXPECT_EQ(s_stream.Bytes().GetData(), nullptr);
    ScriptFree();
}

} // namespace
