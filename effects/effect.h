#pragma once

// One row of an effect's help table: the syntax of a load form or command,
// and what it does.
struct HelpEntry
{
    const char* syntax;
    const char* help;
};

// What an instance is, so that effects that hand each other work can check
// what they were given (there is no RTTI).
enum class EffectKind {
    Other,
    SoundSyncer,
    Music,
    Scene,
    Image,
    Filter,
    Text,
};

// Everything the script can load, start, stop and command. Instances are
// static objects that register themselves under a fixed upper-case name when
// they are constructed; they are never removed. t is the show time in seconds.
class Effect
{
public:
    explicit Effect(const char* name, EffectKind kind = EffectKind::Other);
    virtual ~Effect();

    virtual int Load(const char* text) = 0;
    virtual int Unload();
    virtual int Reload(const char* text);
    virtual int Start(float t) = 0;
    virtual int Stop() = 0;
    virtual int Reset() = 0;
    virtual int SetHidden(int value);
    virtual bool IsVisual();
    virtual int BeginFrame(float t);
    virtual int PreRender(float t);
    // 0 when the effect has finished.
    virtual int Render(float t);
    virtual int PostRender(float t);
    virtual int EndFrame(float t);
    virtual int BeginLayer(int layer, float t);
    virtual int EndLayer(int layer, float t);
    // Non-zero only for a text the effect cannot carry out. The base knows "LAYER n".
    virtual int Command(float t, const char* text);
    virtual int ChooseCommand(char* buffer, int size);
    virtual int ChooseLoad(char* buffer, int size);
    // The row count; *table points at a static array.
    virtual int GetLoadHelp(const HelpEntry** table);
    virtual int GetCommandHelp(const HelpEntry** table);
    // What the script's commands and the frames change, copied aside and put
    // back, so that a rehearsal leaves the instance as it found it. The base
    // keeps the layer and the hidden flag; a class that keeps more calls it.
    virtual void KeepState();
    virtual void RestoreState();

    const char* GetName() const { return name_; }
    int GetLayer() const { return layer_; }
    void SetLayer(int layer) { layer_ = layer; }
    int GetHidden() const { return hidden_; }
    EffectKind GetKind() const { return kind_; }
    // The registry, newest instance first.
    Effect* GetNextRegistered() const { return next_; }
    static Effect* FirstRegistered();

    Effect(const Effect&) = delete;
    Effect& operator=(const Effect&) = delete;

protected:
    Effect* next_;
    const char* name_;
    int layer_;
    int hidden_;
    EffectKind kind_;

private:
    int keptLayer_ = 0;
    int keptHidden_ = 0;
};

// The first registered instance whose name equals name exactly, or nullptr.
Effect* FindEffect(const char* name);
