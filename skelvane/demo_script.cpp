/*
 * Turns a show script, a text of keywords and arguments, into a linked list of commands and plays
 * it against the engine clock. ScriptStart clears the old state and parses; ScriptRun then carries
 * out commands from s_current until one holds, and is called again while it returns 1. Start and
 * stop commands edit the list of running effects, which the frame functions walk layer by layer.
 * Music commands drive MusicPlayer, whose position callback feeds SYNC through one atomic word.
 * The rest of the state is file-wide and has no locking, so one script plays at a time.
 */
#include "skelvane/demo_script.h"

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "effects/effect.h"
#include "engine/base/engine_time.h"
#include "engine/base/error_box.h"
#include "engine/files/path.h"
#include "scene/scene.h"
#include "skelvane/app_shell.h"
#include "skelvane/music_player.h"

namespace {

// Real shows run a few hundred commands; millions would only cost memory.
constexpr int kMaxCommands = 100000;

// The list owns the node but not the effect. New nodes go to the end, so start order decides the
// drawing order inside a layer.
struct RunningNode
{
    Effect* effect;
    RunningNode* next;
};

class PauseListener : public AppEventListener
{
public:
    void OnActivate(bool active) override;
    void OnDisplayChange() override {}
};

// The audio thread hands over order and row as one word, order in the low
// half: a SYNC never sees a new order with an old row.
class SyncListener : public MusicSyncListener
{
public:
    void OnPosition(int order, int row) override
    {
        position.store((static_cast<uint32_t>(order) & 0xffff) | (static_cast<uint32_t>(row) << 16),
                       std::memory_order_release);
    }
    void Reset() { position.store(0xffffffffu, std::memory_order_release); }
    void Read(int* order, int* row) const
    {
        // 0x00100002 reads as order 2, row 16. The casts to int16_t make the reset value read as
        // -1, -1, below order 0, so even SYNC 0 0 holds until the first callback.
        uint32_t v = position.load(std::memory_order_acquire);
        *order = static_cast<int16_t>(v & 0xffff);
        *row = static_cast<int16_t>(v >> 16);
    }

    std::atomic<uint32_t> position{0xffffffffu};
};

struct Keyword
{
    const char* word;
    int type;
};

// Tokens are upper-cased before they are compared, so entries must be in upper case. No entry may
// have type 0, which the parser takes as not found.
const Keyword kKeywords[] = {
    {"FXSTART", SCRIPT_FXSTART},
    {"FXSTOP", SCRIPT_FXSTOP},
    {"FXLOAD", SCRIPT_FXLOAD},
    {"FXSHUT", SCRIPT_FXSHUT},
    {"FXCOMMAND", SCRIPT_FXCOMMAND},
    {"FXLAYER", SCRIPT_FXLAYER},
    {"SYNC", SCRIPT_SYNC},
    {"VIDEOSTART", SCRIPT_VIDEOSTART},
    {"VIDEOEND", SCRIPT_VIDEOEND},
    {"LOADMP3", SCRIPT_LOADMP3},
    {"LOADTRACK", SCRIPT_LOADTRACK},
    {"FREEMUSIC", SCRIPT_FREEMUSIC},
    {"PLAYMUSIC", SCRIPT_PLAYMUSIC},
    {"STOPMUSIC", SCRIPT_STOPMUSIC},
    {"SKIPTO", SCRIPT_SKIPTO},
    {"SKIPTOTIME", SCRIPT_SKIPTOTIME},
    {"SYNCTIME", SCRIPT_SYNCTIME},
    {"CLEARON", SCRIPT_CLEARON},
    {"CLEAROFF", SCRIPT_CLEAROFF},
    {"MEMBACKBUFFER", SCRIPT_MEMBACKBUFFER},
    {"VIDEOBACKBUFFER", SCRIPT_VIDEOBACKBUFFER},
    {"DUMP", SCRIPT_DUMP},
    {"WAIT", SCRIPT_WAIT},
};

// Initialised at compile time, so it is already null when the constructor of a global Tune in
// another source file links itself in.
Tune* s_tunes = nullptr;

ScriptCommand* s_commands = nullptr;
// Next command to carry out, null once the script is over. A command that holds stays here and is
// executed again by the next ScriptRun.
ScriptCommand* s_current = nullptr;
unsigned char s_preloaded = 0;
unsigned char s_loop = 0;
RunningNode* s_running = nullptr;
// The node NextRunningEffect hands out next. Whoever deletes a node must move this past it first,
// or the walk would read freed memory.
RunningNode* s_iterator = nullptr;
// While set, effects get s_seekTime instead of the clock, and LOADMP3, LOADTRACK, FREEMUSIC,
// PLAYMUSIC and SKIPTOTIME are passed over.
unsigned char s_seek = 0;
float s_seekTime = 0.0f;
// Tells a WAIT that is already counting from one just reached; s_waitStart has a meaning only in
// the first case. SYNC and SYNCTIME set it too, and clear it when they advance.
unsigned char s_waiting = 0;
float s_waitStart = 0.0f;
Tune* s_currentTune = nullptr;
// Says which half of MusicPlayer s_currentTune occupies: 1 the stream, 0 the module.
unsigned char s_streamPlaying = 0;
unsigned char s_active = 1;
unsigned char s_rehearsal = 0;

char* s_text = nullptr;
char* s_position = nullptr;
char* s_end = nullptr;
int s_depth = 0;

PauseListener s_pauseListener;
SyncListener s_syncListener;

void PauseListener::OnActivate(bool active)
{
    // Stored before the tune check, because ScriptUpdateLayers depends on it with or without
    // music.
    s_active = active;
    if (!s_currentTune)
        return;
    // Pausing leaves the player's own playing flag set, so PlayModule only restarts the output
    // here and its false does not end the looping of a module.
    if (!active)
        MusicPlayer::Pause();
    else if (s_streamPlaying)
        MusicPlayer::PlayStream();
    else
        MusicPlayer::PlayModule(false);
}

bool IsSpace(char c, bool lineMode)
{
    // In line mode a newline is not blank, since it ends the argument being read.
    return c == ' ' || c == '\t' || c == '\r' || (!lineMode && c == '\n');
}

bool EndsWord(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// Changes ASCII letters in place. Every token passes through here, so file names and effect
// arguments reach their users in upper case too.
void UpperCase(char* token)
{
    for (char* p = token; *p; ++p)
        if (*p >= 'a' && *p <= 'z')
            *p = static_cast<char>(*p - 'a' + 'A');
}

void FreeCommands()
{
    while (s_commands) {
        ScriptCommand* next = s_commands->next;
        // The text comes from strdup or malloc and the command from new, so each is released its
        // own way.
        std::free(s_commands->text);
        delete s_commands;
        s_commands = next;
    }
    s_current = nullptr;
}

// Drops the nodes only; Stop is not called on the effects.
void FreeRunning()
{
    while (s_running) {
        RunningNode* next = s_running->next;
        delete s_running;
        s_running = next;
    }
    s_iterator = nullptr;
}

void RemoveRunning(Effect* effect)
{
    // Walking the links instead of the nodes lets the head be removed like any other node. One
    // match is enough, as FXSTART removes an effect before appending it.
    for (RunningNode** link = &s_running; *link; link = &(*link)->next) {
        if ((*link)->effect == effect) {
            RunningNode* node = *link;
            *link = node->next;
            if (s_iterator == node)
                s_iterator = node->next;
            delete node;
            return;
        }
    }
}

void AppendRunning(Effect* effect)
{
    RunningNode* node = new (std::nothrow) RunningNode{effect, nullptr};
    if (!node)
        return;
    RunningNode** link = &s_running;
    while (*link)
        link = &(*link)->next;
    *link = node;
}

// FXSTART and FXSTOP pass over an effect of this name, so it never enters the running list.
bool IsFilter(const Effect* effect)
{
    return std::strcmp(effect->GetName(), "FILTER") == 0;
}

bool NeedsEffect(int type)
{
    // Relies on FXSTART to FXLAYER being adjacent in the enum; a type inserted between them would
    // be parsed with an effect name.
    return type >= SCRIPT_FXSTART && type <= SCRIPT_FXLAYER;
}

// These read the rest of the line as a single argument, which may therefore contain blanks.
bool NeedsLine(int type)
{
    return type == SCRIPT_FXLOAD || type == SCRIPT_FXCOMMAND || type == SCRIPT_FXLAYER ||
           type == SCRIPT_VIDEOSTART;
}

// Words a command reads after its keyword (effect names not counted).
int WordCount(int type)
{
    switch (type) {
    case SCRIPT_SYNC:
    case SCRIPT_LOADMP3:
    case SCRIPT_LOADTRACK:
    case SCRIPT_PLAYMUSIC:
    case SCRIPT_SKIPTO:
        return 2;
    case SCRIPT_FREEMUSIC:
    case SCRIPT_SKIPTOTIME:
    case SCRIPT_SYNCTIME:
    case SCRIPT_WAIT:
        return 1;
    default:
        return 0;
    }
}

// Must run before the bytes of the current tune are replaced or freed. Without a current tune it
// does nothing.
void StopMusic()
{
    if (!s_currentTune)
        return;
    if (s_streamPlaying) {
        MusicPlayer::StopStream();
        MusicPlayer::FreeStream();
        s_streamPlaying = 0;
    } else {
        MusicPlayer::StopModule();
        MusicPlayer::FreeModule();
    }
    s_currentTune = nullptr;
}

void LoadTune(ScriptCommand* c, int kind)
{
    if (!c->tune) {
        ErrorBox("%s : %s", c->text, "Tune instance not found");
        return;
    }
    // The audio library reads the bytes while the tune plays.
    if (c->tune == s_currentTune)
        StopMusic();
    char path[kMaxPath];
    // The text holds two strings back to back, so stepping over the first terminator gives the
    // file name.
    std::snprintf(path, sizeof path, "data/Music/%s", c->text + std::strlen(c->text) + 1);
    if (c->tune->Bytes().Load(path) != 0) {
        ErrorBox("%s : %s", path, "Error loading Music");
        return;
    }
    // Set only after a successful load; after a failed one the tune keeps its earlier kind.
    c->tune->SetKind(kind);
}

void PlayTune(ScriptCommand* c)
{
    if (!c->tune) {
        ErrorBox("%s : %s", c->text, "Tune instance not found");
        return;
    }
    // The old tune is stopped before the new one is tried, so a failed load leaves silence.
    StopMusic();
    Tune* tune = c->tune;
    if (tune->GetKind() & Tune::kModule) {
        if (MusicPlayer::LoadModule(tune->Bytes().GetData(), tune->Bytes().GetSize()) == -1) {
            ErrorBox("%s : %s", tune->GetName(), "Failed to play tune");
            return;
        }
        // The position is wiped before playing starts. Otherwise a SYNC could pass on the last row
        // of the previous module.
        MusicPlayer::SetSyncListener(&s_syncListener);
        s_syncListener.Reset();
        MusicPlayer::PlayModule(c->loop != 0);
        s_currentTune = tune;
    } else {
        // A stream starts without regard to c->loop, which only the module branch reads.
        if (MusicPlayer::LoadStream(tune->Bytes().GetData(), tune->Bytes().GetSize()) == -1) {
            ErrorBox("%s : %s", tune->GetName(), "Failed to play tune");
            return;
        }
        MusicPlayer::PlayStream();
        s_streamPlaying = 1;
        s_currentTune = tune;
    }
}

// What a rehearsal passes over: it plays the pictures only, so nothing is
// heard, unloaded or loaded.
bool Unrehearsed(const ScriptCommand* c)
{
    switch (c->type) {
    // The parser refuses these commands when the effect is unknown, so the pointer is not null
    // here.
    case SCRIPT_FXSTART:
    case SCRIPT_FXSTOP:
        return !c->effect->IsVisual();
    case SCRIPT_FXLOAD:
    case SCRIPT_FXSHUT:
    case SCRIPT_LOADMP3:
    case SCRIPT_LOADTRACK:
    case SCRIPT_FREEMUSIC:
    case SCRIPT_PLAYMUSIC:
    case SCRIPT_STOPMUSIC:
    case SCRIPT_SKIPTO:
    case SCRIPT_SKIPTOTIME:
        return true;
    default:
        return false;
    }
}

// Carries out c; true when it advances, false when it holds.
bool Execute(ScriptCommand* c, float now)
{
    // During a seek, effects are told the script's own time, built up by SYNCTIME and WAIT, not
    // the current clock.
    float when = s_seek ? s_seekTime : now;
    if (s_rehearsal && Unrehearsed(c))
        return true;
    switch (c->type) {
    case SCRIPT_FXSTART:
        if (!IsFilter(c->effect)) {
            // Removing first keeps one node per effect. An effect started twice restarts and moves
            // to the end of the list, so it is drawn last in its layer.
            RemoveRunning(c->effect);
            AppendRunning(c->effect);
            c->effect->Start(when);
        }
        return true;
    case SCRIPT_FXSTOP:
        if (!IsFilter(c->effect)) {
            RemoveRunning(c->effect);
            c->effect->Stop();
        }
        return true;
    case SCRIPT_FXLOAD:
        if (!s_preloaded && c->effect->Load(c->text) != 0)
            ErrorBox("%s : %s", c->effect->GetName(), "Error loading");
        return true;
    case SCRIPT_FXSHUT:
        c->effect->Unload();
        return true;
    case SCRIPT_FXCOMMAND:
        if (c->effect->Command(when, c->text) != 0 && !s_rehearsal)
            ErrorBox("%s : %s", c->effect->GetName(), "Error sending command to");
        return true;
    case SCRIPT_FXLAYER:
        c->effect->SetLayer(std::atoi(c->text));
        return true;
    case SCRIPT_WAIT:
        // First visit: any seek ends and the start time is noted. A seek switched on while the
        // WAIT is counting survives until its release.
        if (!s_waiting) {
            s_seek = 0;
            s_waiting = 1;
            s_waitStart = GetEngineTime();
            return false;
        }
        // WAIT 2.5 reached at 10.0 holds below 12.5 and lets go at exactly 12.5. WAIT 0 never lets
        // go by itself; ScriptRewind or a new start gets past it.
        if (c->value == 0.0f || s_waitStart + c->value > GetEngineTime())
            return false;
        s_waiting = 0;
        if (s_seek)
            s_seekTime += c->value;
        return true;
    case SCRIPT_SYNCTIME:
        // SYNCTIME 5 holds at 4.9 and advances at 5.0. If the clock is already past the value, the
        // command does not hold and a seek continues with s_seekTime set to it.
        if (GetEngineTime() < c->value) {
            s_seek = 0;
            s_waiting = 1;
            return false;
        }
        s_waiting = 0;
        if (s_seek)
            s_seekTime = c->value;
        return true;
    case SCRIPT_SYNC: {
        int order, row;
        s_syncListener.Read(&order, &row);
        // Compared as order first, then row: SYNC 3 16 holds at 3/15 and passes at 3/16, 3/20 or
        // 4/0. Testing for equality would miss a row that went by between two runs.
        if (order > c->order || (order == c->order && row >= c->row)) {
            s_waiting = 0;
            return true;
        }
        s_waiting = 1;
        return false;
    }
    case SCRIPT_LOADMP3:
    case SCRIPT_LOADTRACK:
        if (!s_seek)
            LoadTune(c, c->type == SCRIPT_LOADMP3 ? Tune::kStream : Tune::kModule);
        return true;
    case SCRIPT_FREEMUSIC:
        if (s_seek)
            return true;
        if (!c->tune) {
            ErrorBox("%s : %s", c->text, "Tune instance not found");
            return true;
        }
        // The player has to let go of the bytes before they are freed.
        if (c->tune == s_currentTune)
            StopMusic();
        c->tune->Bytes().Free();
        return true;
    case SCRIPT_PLAYMUSIC:
        if (!s_seek)
            PlayTune(c);
        return true;
    case SCRIPT_STOPMUSIC:
        StopMusic();
        return true;
    case SCRIPT_SKIPTO:
        // An order and row exist only in a module; SKIPTOTIME below is the counterpart for
        // streams.
        if (s_currentTune && !s_streamPlaying)
            MusicPlayer::PlayModuleFrom(c->order, c->row, false);
        return true;
    case SCRIPT_SKIPTOTIME:
        if (!s_seek && s_currentTune && s_streamPlaying)
            MusicPlayer::PlayStreamFrom(c->value);
        return true;
    default:
        // Commands without run-time effect.
        return true;
    }
}

} // namespace

// Links the tune in at the head of the list. The name is kept as a pointer, so the string must
// outlive the tune.
Tune::Tune(const char* name) : name_(name), next_(s_tunes)
{
    s_tunes = this;
}

// The comparison is case-sensitive and script words are upper-cased, so a tune needs an upper-case
// name to be found. With duplicate names the one constructed last wins.
Tune* Tune::Find(const char* name)
{
    for (Tune* t = s_tunes; t; t = t->next_)
        if (std::strcmp(t->name_, name) == 0)
            return t;
    return nullptr;
}

// Cuts the next token out of the text by writing a terminator after it, and returns null at the
// end. In word mode a token ends at a blank or newline, in line mode at the line end. Comments are
// recognised only where a token could begin: FOO//X is one word.
char* ScriptNextToken(bool lineMode)
{
    for (;;) {
        while (s_position < s_end && IsSpace(*s_position, lineMode))
            ++s_position;
        if (s_position >= s_end)
            return nullptr;
        // A newline met before any text gives an empty string, which callers can tell from the
        // null at the end of the script.
        if (lineMode && *s_position == '\n') {
            *s_position = 0;
            return s_position++;
        }
        if (s_position[0] == '/' && s_position + 1 < s_end && s_position[1] == '/') {
            while (s_position < s_end && *s_position != '\n')
                ++s_position;
            continue;
        }
        // Bracket comments nest: in [A [B] C] the depth goes 1, 2, 1, 0 and reading resumes after
        // the last bracket. An unclosed one swallows the rest of the script.
        if (*s_position == '[') {
            s_depth = 0;
            for (; s_position < s_end; ++s_position) {
                if (*s_position == '[')
                    ++s_depth;
                else if (*s_position == ']' && --s_depth == 0) {
                    ++s_position;
                    break;
                }
            }
            continue;
        }
        char* token = s_position;
        if (lineMode)
            while (s_position < s_end && *s_position != '\r' && *s_position != '\n')
                ++s_position;
        else
            while (s_position < s_end && !EndsWord(*s_position))
                ++s_position;
        // The last token may end at s_end, where the terminator of the whole text already stands.
        if (s_position < s_end)
            *s_position++ = 0;
        UpperCase(token);
        return token;
    }
}

// Appends to the list already there, which also counts towards the limit. On an error the commands
// read so far stay in the list; ScriptStart frees them.
int ScriptParse(char* text)
{
    s_text = text;
    s_position = text;
    s_end = text + std::strlen(text);
    s_depth = 0;
    ScriptCommand** tail = &s_commands;
    int count = 0;
    for (; *tail; ++count)
        tail = &(*tail)->next;
    for (;;) {
        char* keyword = ScriptNextToken(false);
        if (!keyword) {
            // Playback begins at the head of the whole list, even if this text was appended to
            // another.
            s_current = s_commands;
            return 0;
        }
        if (std::strcmp(keyword, "LOADMUSIC") == 0)
            continue;
        // Counted before the test, so command 100000 is accepted and the next one refused.
        if (++count > kMaxCommands) {
            char reason[64];
            std::snprintf(reason, sizeof reason, "Script refused: more than %d commands", kMaxCommands);
            ErrorBox("%s : %s", reason, "Script Parse Error");
            return -1;
        }
        int type = 0;
        for (const Keyword& k : kKeywords)
            if (std::strcmp(keyword, k.word) == 0)
                type = k.type;
        if (type == 0) {
            ErrorBox("%s : %s", keyword, "Unexpected script command");
            return -1;
        }
        Effect* effect = nullptr;
        if (NeedsEffect(type)) {
            char* name = ScriptNextToken(false);
            if (!name) {
                ErrorBox("%s : %s", keyword, "Script Parse Error");
                return -1;
            }
            effect = FindEffect(name);
            if (!effect) {
                ErrorBox("%s : %s", name, "Referenced effect doesn't exist");
                return -1;
            }
        }
        // Point into the script text, so whatever a command keeps of them must be copied or
        // converted below.
        char* words[2] = {nullptr, nullptr};
        for (int i = 0; i < WordCount(type); ++i) {
            words[i] = ScriptNextToken(false);
            if (!words[i]) {
                ErrorBox("%s : %s", keyword, "Script Parse Error");
                return -1;
            }
        }
        char* line = NeedsLine(type) ? ScriptNextToken(true) : nullptr;

        ScriptCommand* c = new (std::nothrow) ScriptCommand;
        if (!c) {
            ErrorBox("%s : %s", "Failed to allocate command", "Script Parse Error");
            return -1;
        }
        c->type = type;
        c->effect = effect;
        switch (type) {
        case SCRIPT_FXLOAD:
        case SCRIPT_FXCOMMAND:
        case SCRIPT_FXLAYER:
            c->text = strdup(line ? line : "");
            break;
        case SCRIPT_VIDEOSTART: {
            // Numbers missing from the line stay 0: "640 480 16 1" gives video 640, 480, 16 and a
            // true flag, while "640 480" gives 640, 480, 0 and false.
            unsigned v[4] = {0, 0, 0, 0};
            if (line)
                std::sscanf(line, "%u%u%u%u", &v[0], &v[1], &v[2], &v[3]);
            c->video[0] = v[0];
            c->video[1] = v[1];
            c->video[2] = v[2];
            c->videoFlag = v[3] != 0;
            break;
        }
        case SCRIPT_SYNC:
        case SCRIPT_SKIPTO:
            c->order = std::atoi(words[0]);
            c->row = std::atoi(words[1]);
            break;
        case SCRIPT_LOADMP3:
        case SCRIPT_LOADTRACK: {
            // The tune's name, then the file name after its terminator.
            size_t a = std::strlen(words[0]), b = std::strlen(words[1]);
            c->text = static_cast<char*>(std::malloc(a + b + 2));
            if (c->text) {
                std::memcpy(c->text, words[0], a + 1);
                std::memcpy(c->text + a + 1, words[1], b + 1);
            }
            // An unknown tune is no parse error: the pointer stays null and the command reports it
            // when it runs.
            c->tune = Tune::Find(words[0]);
            break;
        }
        case SCRIPT_FREEMUSIC:
            c->text = strdup(words[0]);
            c->tune = Tune::Find(words[0]);
            break;
        case SCRIPT_PLAYMUSIC:
            c->text = strdup(words[0]);
            c->tune = Tune::Find(words[0]);
            c->loop = std::strcmp(words[1], "LOOP") == 0;
            break;
        case SCRIPT_SKIPTOTIME:
        case SCRIPT_SYNCTIME:
        case SCRIPT_WAIT:
            c->value = static_cast<float>(std::atof(words[0]));
            break;
        default:
            break;
        }
        bool needsText = type == SCRIPT_FXLOAD || type == SCRIPT_FXCOMMAND || type == SCRIPT_FXLAYER ||
                         type == SCRIPT_LOADMP3 || type == SCRIPT_LOADTRACK || type == SCRIPT_FREEMUSIC ||
                         type == SCRIPT_PLAYMUSIC;
        // Checked before the command is linked in, so the list never holds one that lacks a text
        // it needs. No text was allocated here, so deleting the command is enough.
        if (needsText && !c->text) {
            delete c;
            ErrorBox("%s : %s", "Failed to allocate command", "Script Parse Error");
            return -1;
        }
        *tail = c;
        tail = &c->next;
    }
}

// Resets everything the last script left before parsing. A failed parse leaves an empty list, so a
// following ScriptRun returns 0.
int ScriptStart(char* text, bool loop, bool preloaded)
{
    s_loop = loop;
    s_preloaded = preloaded;
    FreeCommands();
    FreeRunning();
    s_seek = 0;
    s_seekTime = 0.0f;
    s_waiting = 0;
    SetAppEventListener(&s_pauseListener);
    int result = ScriptParse(text);
    // The buffer belongs to the caller and may go away after this call.
    s_text = s_position = s_end = nullptr;
    if (result != 0) {
        FreeCommands();
        ErrorBox("%s\n", "Error parsing script. Quitting");
        return -1;
    }
    return 0;
}

int ScriptRun()
{
    // Read once, so effects started in the same run share one start time.
    float now = GetEngineTime();
    if (!s_current)
        return 0;
    for (;;) {
        ScriptCommand* c = s_current;
        if (c->type < SCRIPT_FXSTART || c->type > SCRIPT_WAIT)
            return -1;
        if (!Execute(c, now))
            return 1;
        s_current = c->next;
        // Ends the run here; what follows a DUMP waits for the next call.
        if (c->type == SCRIPT_DUMP)
            return 1;
        if (!s_current) {
            // Returning at the wrap gives each pass its own call; a looping script in which
            // nothing holds would otherwise never leave this loop.
            if (s_loop) {
                s_current = s_commands;
                return 1;
            }
            return 0;
        }
    }
}

void ScriptSetTime(float t)
{
    SetEngineTime(t);
}

void ScriptSetSeek(bool seek)
{
    s_seek = seek;
}

bool ScriptHeldUntil(float* t)
{
    if (!s_current)
        return false;
    // Given even if the clock has already passed the value.
    if (s_current->type == SCRIPT_SYNCTIME) {
        *t = s_current->value;
        return true;
    }
    // A WAIT that has not been executed yet has no start time, so no release time can be given for
    // it.
    if (s_current->type == SCRIPT_WAIT && s_waiting && s_current->value != 0.0f) {
        *t = s_waitStart + s_current->value;
        return true;
    }
    return false;
}

int ScriptRunTo(float t, void (*setTime)(float))
{
    float at;
    while (ScriptHeldUntil(&at) && at <= t) {
        setTime(at);
        int result = ScriptRun();
        if (result != 1)
            return result;
        float next;
        // A next hold that is no later than this one means no progress, as when a looping script
        // wraps round to SYNCTIME 1 at time 1. Without the break this would spin.
        if (ScriptHeldUntil(&next) && next <= at)
            break;
    }
    return 1;
}

void ScriptSetRehearsal(bool rehearsal)
{
    s_rehearsal = rehearsal;
}

// Keeps the parsed commands, so the script can play again without its text.
void ScriptRewind()
{
    FreeRunning();
    s_current = s_commands;
    s_seek = 0;
    s_seekTime = 0.0f;
    s_waiting = 0;
}

// The range is half open: 0 and 3 cover layers 0, 1 and 2. Hidden effects are left out.
int ScriptBeginFrame(int firstLayer, int endLayer)
{
    float t = GetEngineTime();
    for (int layer = firstLayer; layer < endLayer; ++layer)
        for (RunningNode* n = s_running; n; n = n->next)
            if (!n->effect->GetHidden() && n->effect->GetLayer() == layer)
                n->effect->BeginFrame(t);
    return 0;
}

int ScriptEndFrame(int firstLayer, int endLayer)
{
    float t = GetEngineTime();
    for (int layer = firstLayer; layer < endLayer; ++layer)
        for (RunningNode* n = s_running; n; n = n->next)
            if (!n->effect->GetHidden() && n->effect->GetLayer() == layer)
                n->effect->EndFrame(t);
    return 0;
}

// While the application is inactive nothing is drawn, but the result is still 1. PreRender runs
// for the whole range before any layer is drawn, and PostRender after the last.
int ScriptUpdateLayers(int firstLayer, int endLayer)
{
    if (!s_active)
        return 1;
    float t = GetEngineTime();
    for (int layer = firstLayer; layer < endLayer; ++layer)
        for (RunningNode* n = s_running; n; n = n->next)
            if (!n->effect->GetHidden() && n->effect->GetLayer() == layer)
                n->effect->PreRender(t);
    ScriptDrawLayers(firstLayer, endLayer, t);
    // Effects that finished during drawing are off the list by now and get no PostRender.
    for (int layer = firstLayer; layer < endLayer; ++layer)
        for (RunningNode* n = s_running; n; n = n->next)
            if (!n->effect->GetHidden() && n->effect->GetLayer() == layer)
                n->effect->PostRender(t);
    return 1;
}

// Does not look at s_active and takes the time as a parameter, so a caller can draw for a time
// other than the clock's.
void ScriptDrawLayers(int firstLayer, int endLayer, float t)
{
    for (int layer = firstLayer; layer < endLayer; ++layer) {
        // Goes to every running effect, hidden ones and those of other layers included, unlike
        // Render.
        for (RunningNode* n = s_running; n; n = n->next)
            n->effect->BeginLayer(layer, t);
        for (RunningNode** link = &s_running; *link;) {
            RunningNode* n = *link;
            // A Render result other than 0 keeps the effect running; 0 means it is finished.
            if (n->effect->GetHidden() || n->effect->GetLayer() != layer || n->effect->Render(t) != 0) {
                link = &n->next;
                continue;
            }
            // Finished: stopped and off the list; the walk goes on with the node after it.
            n->effect->Stop();
            *link = n->next;
            if (s_iterator == n)
                s_iterator = n->next;
            delete n;
        }
        for (RunningNode* n = s_running; n; n = n->next)
            n->effect->EndLayer(layer, t);
    }
}

// The walk uses one shared position, so starting a second walk ends the first.
Effect* FirstRunningEffect()
{
    s_iterator = s_running;
    return NextRunningEffect();
}

Effect* NextRunningEffect()
{
    if (!s_iterator)
        return nullptr;
    Effect* e = s_iterator->effect;
    // Moved on before returning, so the caller may stop the returned effect without upsetting the
    // walk.
    s_iterator = s_iterator->next;
    return e;
}

ScriptCommand* GetScriptCommands()
{
    return s_commands;
}

// Unloads every registered effect, whether or not this script used it, and detaches the pause
// listener.
int ScriptFree()
{
    FreeCommands();
    FreeRunning();
    for (Effect* e = Effect::FirstRegistered(); e; e = e->GetNextRegistered())
        e->Unload();
    SetAppEventListener(nullptr);
    return 0;
}
