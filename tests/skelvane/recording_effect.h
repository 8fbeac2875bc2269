/*
 * Turns calls on an effect into lines of text, so that a test can compare what ran and in which
 * order. The overrides, IsVisual aside, pass their name and arguments to a Note helper, which
 * appends an entry such as NAME.Start(0.5) to one log shared by all instances. Fields that a test
 * sets beforehand decide what Load, Command and Render return. Nothing here empties the log, so a
 * test clears it before the part it checks.
 */
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "effects/effect.h"

// An effect that writes what is done to it into one shared log.
class RecordingEffect : public Effect
{
public:
    // Built on first use, so effects that are globals in other files can already log.
    static std::vector<std::string>& Log()
    {
        static std::vector<std::string> log;
        return log;
    }

    explicit RecordingEffect(const char* name, bool visual = true) : Effect(name), visual_(visual) {}

    // The comma operator logs the call first, then yields the result.
    int Load(const char* text) override { return Note("Load", text), loadResult; }
    int Unload() override { return Note("Unload"), 0; }
    int Start(float t) override { return Note("Start", t), 0; }
    int Stop() override { return Note("Stop"), 0; }
    int Reset() override { return Note("Reset"), 0; }
    bool IsVisual() override { return visual_; }
    int BeginFrame(float t) override { return NoteFrame("BeginFrame", t), 0; }
    int PreRender(float t) override { return NoteFrame("PreRender", t), 0; }
    int Render(float t) override
    {
        Note("Render", t);
        // Set to 3, this gives 1, 1, 0. From the default -1 it counts away from 0, so Render keeps
        // returning 1.
        return --rendersLeft == 0 ? 0 : 1;
    }
    int PostRender(float t) override { return NoteFrame("PostRender", t), 0; }
    int EndFrame(float t) override { return NoteFrame("EndFrame", t), 0; }
    int BeginLayer(int layer, float) override { return NoteLayer("BeginLayer", layer), 0; }
    int EndLayer(int layer, float) override { return NoteLayer("EndLayer", layer), 0; }
    int Command(float t, const char* text) override
    {
        Effect::Command(t, text);
        // The text is appended as it is, so unlike in Load it must not be null.
        Note("Command", t, text);
        return commandResult;
    }

    // Frame and layer hooks are logged only when asked for.
    static bool& LogHooks()
    {
        static bool on = false;
        return on;
    }

    int loadResult = 0;
    int commandResult = 0;
    int rendersLeft = -1; // Render returns 0 when this reaches 0
    bool visual_;

private:
    void Note(const char* what) { Log().push_back(std::string(GetName()) + "." + what); }
    void Note(const char* what, const char* text)
    {
        Log().push_back(std::string(GetName()) + "." + what + "(" + (text ? text : "<null>") + ")");
    }
    void Note(const char* what, float t)
    {
        char buffer[32];
        // %g drops trailing zeros: a start at 2.0 is logged as NAME.Start(2).
        std::snprintf(buffer, sizeof buffer, "(%g)", t);
        Log().push_back(std::string(GetName()) + "." + what + buffer);
    }
    void Note(const char* what, float t, const char* text)
    {
        char buffer[32];
        std::snprintf(buffer, sizeof buffer, "(%g,", t);
        Log().push_back(std::string(GetName()) + "." + what + buffer + text + ")");
    }
    void NoteFrame(const char* what, float t)
    {
        if (LogHooks())
            Note(what, t);
    }
    void NoteLayer(const char* what, int layer)
    {
        if (LogHooks())
            Log().push_back(std::string(GetName()) + "." + what + "(" + std::to_string(layer) + ")");
    }
};
