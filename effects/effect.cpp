/*
 * Implements the default hooks of the effect base class, the linked list of instances and the
 * lookup by name. Each constructor links its object in at the head through next_, so registering
 * allocates nothing. The frame and layer hooks just return a fixed value, so a derived class
 * overrides only the stages it needs.
 */
#include "effects/effect.h"

#include <cstdlib>
#include <cstring>

namespace {

// Constant-initialised, so instances built during static start-up find it ready.
Effect* s_registryHead = nullptr;

const HelpEntry kDefaultLoadHelp[] = {
    {"DEFAULT 1", "default load 1"},   {"DEFAULT 2", "default load 2"},
    {"DEFAULT 3", "default load 3"},   {"DEFAULT 4", "default load 4"},
    {"DEFAULT 5", "default load 5"},   {"DEFAULT 6", "default load 6"},
    {"DEFAULT 7", "default load 7"},   {"DEFAULT 8", "default load 8"},
    {"DEFAULT 9", "default load 9"},   {"DEFAULT 10", "default load 10"},
    {"DEFAULT 11", "default load 11"},
};

const HelpEntry kDefaultCommandHelp[] = {
    {"DEFAULT 1", "default command 1"},   {"DEFAULT 2", "default command 2"},
    {"DEFAULT 3", "default command 3"},   {"DEFAULT 4", "default command 4"},
    {"DEFAULT 5", "default command 5"},   {"DEFAULT 6", "default command 6"},
    {"DEFAULT 7", "default command 7"},   {"DEFAULT 8", "default command 8"},
    {"DEFAULT 9", "default command 9"},   {"DEFAULT 10", "default command 10"},
    {"DEFAULT 11", "default command 11"},
};

bool IsBlank(char c)
{
    return c == ' ' || c == '\t';
}

// The next blank-separated word of *text: its start and length, or false.
bool NextWord(const char** text, const char** word, size_t* length)
{
    // Works on a local pointer and writes *text only on success, so a failed call leaves the
    // caller's position alone. The word is not terminated: it points into the caller's text and
    // ends by its length.
    const char* p = *text;
    while (IsBlank(*p))
        ++p;
    if (!*p)
        return false;
    const char* start = p;
    while (*p && !IsBlank(*p))
        ++p;
    *word = start;
    *length = static_cast<size_t>(p - start);
    *text = p;
    return true;
}

} // namespace

Effect::Effect(const char* name, EffectKind kind)
    : next_(s_registryHead), name_(name), layer_(0), hidden_(0), kind_(kind)
{
    // The base constructor runs before the derived one, so an object is listed before it is fully
    // built. name_ keeps the pointer, so the string must outlive the instance.
    s_registryHead = this;
}

Effect::~Effect() = default;

int Effect::Unload()
{
    return 0;
}

int Effect::Reload(const char* text)
{
    // Both calls are virtual, so the derived class's own versions run; the result of Unload is
    // dropped.
    Unload();
    return Load(text);
}

int Effect::SetHidden(int value)
{
    hidden_ = value;
    return 0;
}

void Effect::KeepState()
{
    keptLayer_ = layer_;
    keptHidden_ = hidden_;
}

void Effect::RestoreState()
{
    layer_ = keptLayer_;
    hidden_ = keptHidden_;
}

bool Effect::IsVisual()
{
    return true;
}

int Effect::BeginFrame(float)
{
    return 0;
}

int Effect::PreRender(float)
{
    return 0;
}

int Effect::Render(float)
{
    // Non-zero means still running, so an effect that does not override Render never reports an
    // end.
    return 1;
}

int Effect::PostRender(float)
{
    return 0;
}

int Effect::EndFrame(float)
{
    return 0;
}

int Effect::BeginLayer(int, float)
{
    return 0;
}

int Effect::EndLayer(int, float)
{
    return 0;
}

int Effect::Command(float, const char* text)
{
    if (!text)
        return 0;
    const char* word;
    size_t length;
    if (!NextWord(&text, &word, &length))
        return 0;
    // "LAYER 3" sets layer_ to 3, while a bare "LAYER" changes nothing. atoi stops at the blank
    // after the digits, so the word needs no terminator.
    if (length == 5 && std::memcmp(word, "LAYER", 5) == 0 && NextWord(&text, &word, &length))
        layer_ = std::atoi(word);
    return 0;
}

// There are no dialogs on this platform: a chooser acts as if cancelled.
int Effect::ChooseCommand(char*, int)
{
    return -1;
}

int Effect::ChooseLoad(char*, int)
{
    return -1;
}

int Effect::GetLoadHelp(const HelpEntry** table)
{
    *table = kDefaultLoadHelp;
    return static_cast<int>(sizeof kDefaultLoadHelp / sizeof kDefaultLoadHelp[0]);
}

int Effect::GetCommandHelp(const HelpEntry** table)
{
    *table = kDefaultCommandHelp;
    return static_cast<int>(sizeof kDefaultCommandHelp / sizeof kDefaultCommandHelp[0]);
}

Effect* Effect::FirstRegistered()
{
    return s_registryHead;
}

Effect* FindEffect(const char* name)
{
    if (!name)
        return nullptr;
    // If two instances share a name, the one registered later is found.
    for (Effect* e = s_registryHead; e; e = e->GetNextRegistered())
        if (std::strcmp(e->GetName(), name) == 0)
            return e;
    return nullptr;
}
