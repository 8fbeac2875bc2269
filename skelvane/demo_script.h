#pragma once

#include "engine/files/memory_file.h"

class Effect;

// A piece of music of the script's own music commands, found by exact name.
// Instances register themselves when constructed, like effects.
class Tune
{
public:
    enum Kind
    {
        kStream = 1,
        kModule = 2,
    };

    explicit Tune(const char* name);
    Tune(const Tune&) = delete;
    Tune& operator=(const Tune&) = delete;

    const char* GetName() const { return name_; }
    Tune* GetNext() const { return next_; }
    MemoryFile& Bytes() { return bytes_; }
    int GetKind() const { return kind_; }
    void SetKind(int kind) { kind_ = kind; }

    static Tune* Find(const char* name);

private:
    const char* name_;
    Tune* next_;
    MemoryFile bytes_;
    int kind_ = 0;
};

// Command type codes.
enum ScriptCommandType
{
    SCRIPT_FXSTART = 1,
    SCRIPT_FXSTOP,
    SCRIPT_FXLOAD,
    SCRIPT_FXSHUT,
    SCRIPT_FXCOMMAND,
    SCRIPT_FXLAYER,
    SCRIPT_SYNC,
    SCRIPT_VIDEOSTART,
    SCRIPT_VIDEOEND,
    SCRIPT_LOADMP3,
    SCRIPT_LOADTRACK,
    SCRIPT_FREEMUSIC,
    SCRIPT_PLAYMUSIC,
    SCRIPT_STOPMUSIC,
    SCRIPT_SKIPTO,
    SCRIPT_SKIPTOTIME,
    SCRIPT_SYNCTIME,
    SCRIPT_CLEARON,
    SCRIPT_CLEAROFF,
    SCRIPT_MEMBACKBUFFER,
    SCRIPT_VIDEOBACKBUFFER,
    SCRIPT_DUMP,
    SCRIPT_WAIT,
};

struct ScriptCommand
{
    int type = 0;
    Effect* effect = nullptr;
    Tune* tune = nullptr;
    char* text = nullptr;
    int row = -1;
    int order = -1;
    unsigned video[3] = {0, 0, 0};
    bool videoFlag = false;
    unsigned char loop = 0;
    float value = 0.0f;
    ScriptCommand* next = nullptr;

    int GetType() const { return type; }
    Effect* GetEffect() const { return effect; }
    const char* GetText() const { return text; }
    ScriptCommand* GetNext() const { return next; }
};

// text must be terminated; the tokenizer writes into it and nothing keeps a
// pointer into it afterwards. 0 or -1.
int ScriptStart(char* text, bool loop, bool preloaded);
int ScriptParse(char* text);
char* ScriptNextToken(bool lineMode);
// 1 = go on drawing, 0 = the script is over, -1 = an unknown command.
int ScriptRun();
void ScriptSetTime(float t);
void ScriptSetSeek(bool seek);
// The clock time at which the command the script holds at lets go; false when
// it holds for no clock time (a music position, a WAIT 0) or holds at nothing.
bool ScriptHeldUntil(float* t);
// Runs the script at each clock time it holds for up to t, that time first
// given to setTime, so that the commands after a hold run at their own time
// rather than at the next frame's. 1, or ScriptRun's result when it is not 1.
int ScriptRunTo(float t, void (*setTime)(float));
// While set the script plays its pictures only: effects that are not visual
// are neither started nor stopped, no music command runs, nothing is loaded
// or unloaded, and a failed command is left for the show to report.
void ScriptSetRehearsal(bool rehearsal);
// Back to the first command with nothing running and no seek.
void ScriptRewind();
int ScriptBeginFrame(int firstLayer, int endLayer);
int ScriptEndFrame(int firstLayer, int endLayer);
int ScriptUpdateLayers(int firstLayer, int endLayer);
void ScriptDrawLayers(int firstLayer, int endLayer, float t);
Effect* FirstRunningEffect();
Effect* NextRunningEffect();
ScriptCommand* GetScriptCommands();
int ScriptFree();
