/*
 * Drives the script interpreter with short script texts and checks its work through a log that
 * four recording effects share. The fixture parses a text with Start; RunFrame then sets the
 * clock, runs the commands that are due and makes the drawing passes while the script is still
 * running. Tests compare the log, return values, captured stderr or the parsed command list with
 * literal expectations. Effects, log and script outlive a single test, so the fixture resets them
 * before and frees the script after.
 */
#include "skelvane/demo_script.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/win32/windows.h"
#include "skelvane/app_shell.h"
#include "tests/skelvane/recording_effect.h"

namespace {

// The unload test expects FILTER, GAMMA, BETA, ALPHA, the reverse of this construction order, so
// reordering these declarations breaks it.
RecordingEffect s_alpha("ALPHA");
RecordingEffect s_beta("BETA");
RecordingEffect s_gamma("GAMMA", false);
RecordingEffect s_filter("FILTER");

using Log = std::vector<std::string>;

struct Frame
{
    float t;
    // Expected return of ScriptRun: 1 while the script goes on, 0 once it has ended, in which case
    // the frame draws nothing.
    int result;
    bool seek = false;
};

struct RunCase
{
    const char* name;
    const char* script;
    std::vector<Frame> frames;
    Log log;
    bool loop = false;
    // With true, FXLOAD commands do nothing when the script reaches them; with false they load at
    // run time. One row covers each.
    bool preloaded = true;
};

class ScriptTest : public ::testing::Test
{
protected:
    // Also called by hand for each row of the big table, so it has to restore everything a row can
    // change.
    void SetUp() override
    {
        for (RecordingEffect* e : {&s_alpha, &s_beta, &s_gamma, &s_filter}) {
            // The effects are static, so a layer set by one script would otherwise change the
            // drawing order in the next.
            e->SetLayer(0);
            e->SetHidden(0);
            e->loadResult = 0;
            e->commandResult = 0;
            // -1 sets no limit; 1 makes the effect finish with its first Render.
            e->rendersLeft = -1;
        }
        RecordingEffect::LogHooks() = false;
        Win32ForgetShownMessages();
        RecordingEffect::Log().clear();
    }

    void TearDown() override
    {
        // Freeing logs an Unload for the effects, so the log is cleared after it, not before.
        ScriptFree();
        RecordingEffect::Log().clear();
    }

    int Start(const char* text, bool loop = false, bool preloaded = true)
    {
        // Copies the terminating null too. The member buffer gives ScriptStart writable memory
        // that stays in place until the next Start.
        text_.assign(text, text + std::strlen(text) + 1);
        return ScriptStart(text_.data(), loop, preloaded);
    }

    // One frame as the frame loop runs it.
    static int RunFrame(float t, bool seek = false)
    {
        // Time and seek mode have to be set before ScriptRun, because the commands run against
        // them.
        ScriptSetTime(t);
        ScriptSetSeek(seek);
        int result = ScriptRun();
        // Seek mode covers this one ScriptRun; the passes below and the next frame run without it.
        ScriptSetSeek(false);
        if (result == 1) {
            // The layer range is half open: 0, 16 covers layers 0 to 15, so an effect on layer 16
            // or -1 runs but is not drawn.
            ScriptBeginFrame(0, 16);
            ScriptUpdateLayers(0, 16);
            ScriptEndFrame(0, 16);
        }
        return result;
    }

    std::vector<char> text_;
};

// The wait row shows the timing rule: WAIT 2 begins in the frame at 10.013 and so ends at 12.013.
// The frame at 12 still holds, the one at 12.013 stops ALPHA and begins WAIT 5, and that holds at
// 17 and ends the script at 17.013.
TEST_F(ScriptTest, RunsCommandsFrameByFrame)
{
    // In the first seek row the frame is at 45. SYNCTIME 30 has passed, so ALPHA's start and
    // command get time 30, not 45; SYNCTIME 50 still holds, so BETA waits for the next frame.
    // Rendering uses the frame's own time, 45. In the second seek row WAIT 1 begins at 45, so
    // ALPHA starts at 46.
    const RunCase cases[] = {
        {"comments and tokens",
         "// a comment FXSTART GAMMA\n[ FXSTART GAMMA [ nested ] FXSTART GAMMA ]\r\n\tfxstart alpha\n"
         "FXSTART BETA // trailing\nWAIT 1\n",
         {{0, 1}},
         {"ALPHA.Start(0)", "BETA.Start(0)", "ALPHA.Render(0)", "BETA.Render(0)"}},
        {"an unclosed bracket comments out the rest", "FXSTART ALPHA\nWAIT 1 [ FXSTART BETA\n",
         {{0, 1}, {1, 0}}, {"ALPHA.Start(0)", "ALPHA.Render(0)"}},
        {"an empty script ends at once", "", {{0, 0}}, {}},
        {"starts without a wait end before drawing", "FXSTART ALPHA\nFXSTART BETA", {{0, 0}},
         {"ALPHA.Start(0)", "BETA.Start(0)"}},
        {"a wait counts from the frame it began",
         "FXSTART ALPHA\nWAIT 2\nFXSTOP ALPHA\nWAIT 5",
         {{10.013f, 1}, {12.0f, 1}, {12.013f, 1}, {17.0f, 1}, {17.013f, 0}},
         {"ALPHA.Start(10.013)", "ALPHA.Render(10.013)", "ALPHA.Render(12)", "ALPHA.Stop"}},
        {"a wait of 0 holds for ever", "WAIT 0\nFXSTART ALPHA", {{0, 1}, {1000, 1}}, {}},
        {"synctime holds until the clock", "SYNCTIME 2\nFXSTART ALPHA\nWAIT 1", {{1, 1}, {2.5f, 1}},
         {"ALPHA.Start(2.5)", "ALPHA.Render(2.5)"}},
        {"sync against no music", "SYNC -1 -1\nFXSTART ALPHA\nSYNC 0 0\nFXSTART BETA", {{0, 1}, {1, 1}},
         {"ALPHA.Start(0)", "ALPHA.Render(0)", "ALPHA.Render(1)"}},
        {"dump ends the frame's commands", "FXSTART ALPHA\nDUMP\nFXSTART BETA\nWAIT 1", {{0, 1}, {0.5f, 1}},
         {"ALPHA.Start(0)", "ALPHA.Render(0)", "BETA.Start(0.5)", "ALPHA.Render(0.5)", "BETA.Render(0.5)"}},
        {"dump last ends the show next frame, loop or not", "FXSTART ALPHA\nDUMP", {{0, 1}, {1, 0}},
         {"ALPHA.Start(0)", "ALPHA.Render(0)"}, true},
        {"a looping script starts again", "FXSTART ALPHA\nWAIT 1", {{0, 1}, {1, 1}, {1.5f, 1}},
         {"ALPHA.Start(0)", "ALPHA.Render(0)", "ALPHA.Render(1)", "ALPHA.Start(1.5)", "ALPHA.Render(1.5)"}, true},
        {"restarting moves an effect to the end", "FXSTART ALPHA\nFXSTART BETA\nFXSTART ALPHA\nWAIT 1", {{0, 1}},
         {"ALPHA.Start(0)", "BETA.Start(0)", "ALPHA.Start(0)", "BETA.Render(0)", "ALPHA.Render(0)"}},
        {"layers draw in order; outside 0 to 15 never",
         "FXLAYER ALPHA 2\nFXCOMMAND BETA LAYER 1\nFXLAYER GAMMA 16\nFXSTART ALPHA\nFXSTART BETA\nFXSTART GAMMA\n"
         "WAIT 1",
         {{0, 1}},
         {"BETA.Command(0,LAYER 1)", "ALPHA.Start(0)", "BETA.Start(0)", "GAMMA.Start(0)", "BETA.Render(0)",
          "ALPHA.Render(0)"}},
        {"filter is never on the list", "FXSTART FILTER\nFXSTOP FILTER\nFXSTART ALPHA\nWAIT 1", {{0, 1}},
         {"ALPHA.Start(0)", "ALPHA.Render(0)"}},
        {"comment after the effect name gives an empty text",
         "FXCOMMAND ALPHA // gone\nFXCOMMAND BETA a // kept\nWAIT 1", {{3, 1}},
         {"ALPHA.Command(3,)", "BETA.Command(3,A // KEPT)"}},
        {"stop, shut and load at run time", "FXLOAD ALPHA Some Text\nFXSTOP BETA\nFXSHUT GAMMA\nWAIT 1", {{0, 1}},
         {"ALPHA.Load(SOME TEXT)", "BETA.Stop", "GAMMA.Unload"}, false, false},
        {"preloaded loads do nothing", "FXLOAD ALPHA text\nWAIT 1", {{0, 1}}, {}},
        {"commands without effect",
         "VIDEOSTART 1 2 3 1\nVIDEOEND\nCLEARON\nCLEAROFF\nMEMBACKBUFFER\nVIDEOBACKBUFFER\nLOADMUSIC FXSTART ALPHA\n"
         "WAIT 1",
         {{0, 1}}, {"ALPHA.Start(0)", "ALPHA.Render(0)"}},
        {"seek: synctimes passed give their time",
         "SYNCTIME 30\nFXSTART ALPHA\nFXCOMMAND ALPHA X\nSYNCTIME 50\nFXSTART BETA\nWAIT 1",
         {{45, 1, true}, {50, 1}},
         {"ALPHA.Start(30)", "ALPHA.Command(30,X)", "ALPHA.Render(45)", "BETA.Start(50)", "ALPHA.Render(50)",
          "BETA.Render(50)"}},
        {"seek: the first wait ends it", "SYNCTIME 5\nWAIT 1\nFXSTART ALPHA\nWAIT 1", {{45, 1, true}, {46, 1}},
         {"ALPHA.Start(46)", "ALPHA.Render(46)"}},
    };
    for (const RunCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The framework calls SetUp and TearDown once per test, not per row. The last row is
        // therefore followed by two TearDown calls, and ScriptFree has to accept having no script
        // left.
        SetUp();
        ASSERT_EQ(Start(c.script, c.loop, c.preloaded), 0);
        for (const Frame& f : c.frames)
            EXPECT_EQ(RunFrame(f.t, f.seek), f.result) << "at " << f.t;
        // Comparing the whole log also catches extra calls and calls in the wrong order.
        EXPECT_EQ(RecordingEffect::Log(), c.log);
        TearDown();
    }
}

TEST_F(ScriptTest, LayerCommandsSetTheLayer)
{
    ASSERT_EQ(Start("FXLAYER ALPHA 12\nFXCOMMAND BETA LAYER -1\nFXCOMMAND GAMMA LAYER x\nWAIT 1"), 0);
    // Set after parsing and before the frame, so the 0 expected below can only come from running
    // "LAYER x", whose text holds no number. The -1 for BETA is stored as it is, not clamped.
    s_gamma.SetLayer(5);
    RunFrame(0);
    EXPECT_EQ(s_alpha.GetLayer(), 12);
    EXPECT_EQ(s_beta.GetLayer(), -1);
    EXPECT_EQ(s_gamma.GetLayer(), 0);
}

TEST_F(ScriptTest, AFinishedEffectLeavesTheListAndTheOthersStillDraw)
{
    // BETA finishes in its first Render. It is stopped inside the same pass, before GAMMA draws,
    // and GAMMA must not be skipped when the list shrinks.
    s_beta.rendersLeft = 1;
    ASSERT_EQ(Start("FXSTART ALPHA\nFXSTART BETA\nFXSTART GAMMA\nWAIT 9"), 0);
    RunFrame(0);
    RunFrame(1);
    EXPECT_EQ(RecordingEffect::Log(),
              (Log{"ALPHA.Start(0)", "BETA.Start(0)", "GAMMA.Start(0)", "ALPHA.Render(0)", "BETA.Render(0)",
                   "BETA.Stop", "GAMMA.Render(0)", "ALPHA.Render(1)", "GAMMA.Render(1)"}));
    std::vector<std::string> running;
    // NextRunningEffect takes no argument, so the position is kept behind these calls and two such
    // walks cannot be nested.
    for (Effect* e = FirstRunningEffect(); e; e = NextRunningEffect())
        running.push_back(e->GetName());
    EXPECT_EQ(running, (std::vector<std::string>{"ALPHA", "GAMMA"}));
}

TEST_F(ScriptTest, PassesVisitLayersInOrder)
{
    ASSERT_EQ(Start("FXLAYER BETA 1\nFXSTART BETA\nFXSTART ALPHA\nWAIT 9"), 0);
    ScriptSetTime(2);
    ASSERT_EQ(ScriptRun(), 1);
    // The frame is taken apart here so that the log starts after the effects' starts and holds
    // only the passes.
    RecordingEffect::Log().clear();
    RecordingEffect::LogHooks() = true;
    ScriptBeginFrame(0, 16);
    // Layers 0 and 1 are enough to show the order and keep the expected log short.
    ScriptUpdateLayers(0, 2);
    ScriptEndFrame(0, 16);
    // Two orders meet here. BETA was started first, so BeginLayer and EndLayer reach BETA before
    // ALPHA on both layers, whichever of them draws there. The frame-wide hooks go by layer
    // instead: ALPHA on layer 0 comes before BETA on layer 1.
    EXPECT_EQ(RecordingEffect::Log(),
              (Log{"ALPHA.BeginFrame(2)", "BETA.BeginFrame(2)", "ALPHA.PreRender(2)", "BETA.PreRender(2)",
                   "BETA.BeginLayer(0)", "ALPHA.BeginLayer(0)", "ALPHA.Render(2)", "BETA.EndLayer(0)",
                   "ALPHA.EndLayer(0)", "BETA.BeginLayer(1)", "ALPHA.BeginLayer(1)", "BETA.Render(2)",
                   "BETA.EndLayer(1)", "ALPHA.EndLayer(1)", "ALPHA.PostRender(2)", "BETA.PostRender(2)",
                   "ALPHA.EndFrame(2)", "BETA.EndFrame(2)"}));
}

TEST_F(ScriptTest, AnInactiveApplicationRunsCommandsButDrawsNothing)
{
    ASSERT_EQ(Start("FXSTART ALPHA\nWAIT 1\nFXSTART BETA\nWAIT 1"), 0);
    WndProc(nullptr, WM_ACTIVATEAPP, 0, 0);
    RunFrame(0);
    RunFrame(1);
    EXPECT_EQ(RecordingEffect::Log(), (Log{"ALPHA.Start(0)", "BETA.Start(1)"}));
    // SetUp does not restore the active state, so without this message later tests would draw
    // nothing.
    WndProc(nullptr, WM_ACTIVATEAPP, 1, 0);
    RunFrame(1.5f);
    // The two starts plus one Render each for ALPHA and BETA; the second wait began at 1 and still
    // holds at 1.5.
    EXPECT_EQ(RecordingEffect::Log().size(), 4u);
}

TEST_F(ScriptTest, FreeingUnloadsEveryEffectInRegistryOrder)
{
    ASSERT_EQ(Start("FXSTART ALPHA\nWAIT 1"), 0);
    RunFrame(0);
    RecordingEffect::Log().clear();
    ScriptFree();
    // All four are unloaded although only ALPHA was started, and the running ALPHA gets no Stop
    // first.
    EXPECT_EQ(RecordingEffect::Log(), (Log{"FILTER.Unload", "GAMMA.Unload", "BETA.Unload", "ALPHA.Unload"}));
    // With the script gone, the queries give null and running gives 0, the same result as a script
    // that has ended.
    EXPECT_EQ(FirstRunningEffect(), nullptr);
    EXPECT_EQ(GetScriptCommands(), nullptr);
    EXPECT_EQ(ScriptRun(), 0);
}

TEST_F(ScriptTest, RewindGoesBackToTheFirstCommand)
{
    ASSERT_EQ(Start("FXSTART ALPHA\nWAIT 1\nFXSTART BETA\nWAIT 1"), 0);
    RunFrame(0);
    RunFrame(1);
    // Rewinding also empties the running list: BETA was running at 1 but does not render at 5.
    ScriptRewind();
    RecordingEffect::Log().clear();
    RunFrame(5);
    EXPECT_EQ(RecordingEffect::Log(), (Log{"ALPHA.Start(5)", "ALPHA.Render(5)"}));
}

TEST_F(ScriptTest, ParsedCommandsKeepTheirArguments)
{
    ASSERT_EQ(Start("FXLOAD ALPHA  scene x.scn  \nVIDEOSTART 4 5 6 7\nSYNC 3 16\nPLAYMUSIC T LOOP\nPLAYMUSIC T END\n"
                    "SKIPTOTIME 2.5\nFXLOAD BETA"),
              0);
    // No frame is run; the list is read as the parser left it, in script order.
    ScriptCommand* c = GetScriptCommands();
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->GetType(), SCRIPT_FXLOAD);
    EXPECT_EQ(c->GetEffect(), &s_alpha);
    // Text is upper-cased and loses its leading spaces, but the trailing ones stay.
    EXPECT_STREQ(c->GetText(), "SCENE X.SCN  ");
    c = c->GetNext();
    EXPECT_EQ(c->GetType(), SCRIPT_VIDEOSTART);
    EXPECT_EQ(c->video[0], 4u);
    EXPECT_EQ(c->video[2], 6u);
    // The fourth number is kept as a flag, so 7 reads as true.
    EXPECT_TRUE(c->videoFlag);
    c = c->GetNext();
    EXPECT_EQ(c->order, 3);
    EXPECT_EQ(c->row, 16);
    c = c->GetNext();
    EXPECT_EQ(c->GetType(), SCRIPT_PLAYMUSIC);
    EXPECT_EQ(c->loop, 1);
    c = c->GetNext();
    EXPECT_EQ(c->loop, 0);
    c = c->GetNext();
    EXPECT_FLOAT_EQ(c->value, 2.5f);
    c = c->GetNext();
    EXPECT_EQ(c->GetEffect(), &s_beta);
    // A command without text gives an empty string, not null.
    EXPECT_STREQ(c->GetText(), "");
    EXPECT_EQ(c->GetNext(), nullptr);
}

TEST_F(ScriptTest, ParseErrorsNameTheirCause)
{
    struct Case
    {
        // "SKIPTO 1 // 2" fails because the comment takes the second number away, leaving one
        // argument where two are needed.
        const char* script;
        const char* first;
    } cases[] = {
        {"] FXSTART ALPHA", "ERROR: ] : Unexpected script command\n"},
        {"FXSTART alpha\nbogus", "ERROR: BOGUS : Unexpected script command\n"},
        {"FXSTART NOPE", "ERROR: NOPE : Referenced effect doesn't exist\n"},
        {"FXSTART ALPHA\nFXSTART", "ERROR: FXSTART : Script Parse Error\n"},
        {"WAIT", "ERROR: WAIT : Script Parse Error\n"},
        {"SYNC 1", "ERROR: SYNC : Script Parse Error\n"},
        {"PLAYMUSIC T", "ERROR: PLAYMUSIC : Script Parse Error\n"},
        {"SKIPTO 1 // 2", "ERROR: SKIPTO : Script Parse Error\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.script);
        Win32ForgetShownMessages();
        testing::internal::CaptureStderr();
        EXPECT_EQ(Start(c.script), -1);
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(err, std::string(c.first) + "ERROR: Error parsing script. Quitting\n");
        // One bad line drops the whole script: the valid FXSTART before "bogus" leaves no command
        // behind, and nothing has reached an effect.
        EXPECT_EQ(GetScriptCommands(), nullptr);
        EXPECT_TRUE(RecordingEffect::Log().empty());
    }
}

// A script of as many commands as any real show has and more parses; one of millions
// of lines is refused at the bound, named.
TEST_F(ScriptTest, ScriptsOfMillionsOfCommandsAreRefused)
{
    struct Case
    {
        int lines;
        // 100000 and 100001 stand on either side of the bound, which is itself still allowed.
        int result;
    } cases[] = {{100000, 0}, {100001, -1}, {3300000, -1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lines);
        std::string script;
        for (int i = 0; i < c.lines; i++)
            script += "DUMP\n";
        Win32ForgetShownMessages();
        testing::internal::CaptureStderr();
        EXPECT_EQ(Start(script.c_str()), c.result);
        std::string err = testing::internal::GetCapturedStderr();
        if (c.result == 0) {
            EXPECT_EQ(err, "");
            int count = 0;
            for (ScriptCommand* command = GetScriptCommands(); command; command = command->GetNext())
                count++;
            EXPECT_EQ(count, c.lines);
        } else {
            EXPECT_EQ(err, "ERROR: Script refused: more than 100000 commands : Script Parse Error\n"
                           "ERROR: Error parsing script. Quitting\n");
            EXPECT_EQ(GetScriptCommands(), nullptr);
        }
        ScriptFree();
    }
}

TEST_F(ScriptTest, RunTimeErrorsAreShownAndTheScriptGoesOn)
{
    // Both -1 from a load and 1 from a command count as failure.
    s_alpha.loadResult = -1;
    s_beta.commandResult = 1;
    // Preloading is off so that FXLOAD really runs and can fail.
    ASSERT_EQ(Start("FXLOAD ALPHA x\nFXCOMMAND BETA y\nLOADMP3 NOTUNE A.MP3\nPLAYMUSIC NOTUNE LOOP\nFREEMUSIC NOTUNE\n"
                    "STOPMUSIC\nSKIPTO 1 2\nSKIPTOTIME 3\nFXSTART GAMMA\nWAIT 1",
                    false, false),
              0);
    testing::internal::CaptureStderr();
    EXPECT_EQ(RunFrame(0), 1);
    std::string err = testing::internal::GetCapturedStderr();
    // Several commands name NOTUNE, but its message is expected once.
    EXPECT_EQ(err, "ERROR: ALPHA : Error loading\nERROR: BETA : Error sending command to\n"
                   "ERROR: NOTUNE : Tune instance not found\n");
    EXPECT_EQ(RecordingEffect::Log(), (Log{"ALPHA.Load(X)", "BETA.Command(0,Y)", "GAMMA.Start(0)", "GAMMA.Render(0)"}));
}

TEST_F(ScriptTest, SeekingSkipsTheMusicLoadsAndPlays)
{
    ASSERT_EQ(Start("LOADMP3 NOTUNE A.MP3\nLOADTRACK NOTUNE B.MOD\nPLAYMUSIC NOTUNE END\nFREEMUSIC NOTUNE\n"
                    "SKIPTOTIME 2\nSYNCTIME 1\nFXSTART ALPHA\nWAIT 1"),
              0);
    testing::internal::CaptureStderr();
    EXPECT_EQ(RunFrame(5, true), 1);
    // The unknown tune that causes an error in a normal frame causes none here, which shows that
    // the music commands were passed over.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(RecordingEffect::Log(), (Log{"ALPHA.Start(1)", "ALPHA.Render(5)"}));
}

TEST(Effect, FindEffectComparesNamesExactly)
{
    EXPECT_EQ(FindEffect("ALPHA"), &s_alpha);
    // Scripts may still write "fxstart alpha", because the parser upper-cases words before names
    // are compared.
    EXPECT_EQ(FindEffect("alpha"), nullptr);
    EXPECT_EQ(FindEffect("ALPH"), nullptr);
    EXPECT_EQ(FindEffect(nullptr), nullptr);
    // The registry holds every static instance, in an order the linker decides.
    bool found = false;
    for (Effect* e = Effect::FirstRegistered(); e && !found; e = e->GetNextRegistered())
        found = e == &s_filter;
    EXPECT_TRUE(found);
}

TEST(Effect, BaseCommandAndHelpTables)
{
    RecordingEffect e("LOCAL");
    e.SetLayer(7);
    // The qualified call bypasses the recording override and runs the base version. LAYER without
    // a number keeps the 7, blanks around the word and text after the number are ignored, and
    // LAYERS is a different word.
    e.Effect::Command(0, "LAYER");
    EXPECT_EQ(e.GetLayer(), 7);
    e.Effect::Command(0, "  LAYER\t12 more");
    EXPECT_EQ(e.GetLayer(), 12);
    e.Effect::Command(0, "LAYERS 3");
    EXPECT_EQ(e.GetLayer(), 12);
    EXPECT_EQ(e.Effect::Command(0, "ANYTHING"), 0);
    const HelpEntry* table = nullptr;
    // The count is returned and the table comes back through the pointer; asserting 11 first keeps
    // the index 10 below in range.
    ASSERT_EQ(e.GetLoadHelp(&table), 11);
    EXPECT_STREQ(table[10].syntax, "DEFAULT 11");
    EXPECT_STREQ(table[10].help, "default load 11");
    ASSERT_EQ(e.GetCommandHelp(&table), 11);
    EXPECT_STREQ(table[0].help, "default command 1");
    EXPECT_TRUE(e.Effect::IsVisual());
    EXPECT_EQ(e.Effect::Render(0), 1);
}

} // namespace
