#pragma once

#include "effects/effect.h"
#include "scene/scene.h"

// The test the beat-forward command asks each frame: a beat at the time.
// Installed by the beat detector's owner; without one there are no beats.
using SceneBeatTest = bool (*)(float time);
void SetSceneBeatTest(SceneBeatTest test);

// What a scene effect's commands and frames change besides its scene's
// switches: visibility, forward steps, beat jumps and the viewport morph.
struct SceneEffectState {
    float forwardCounter_ = 0.0f;
    float forwardStart_ = 0.0f;
    float forward_ = 0.0f;
    bool visible_ = true;
    bool beatForward_ = false;
    float beatAmount_ = 0.0f;
    bool inBeat_ = false;
    float lastBeat_ = -1.0f;
    float from_[4] = {0, 0, 640, 480};
    float to_[4] = {0, 0, 640, 480};
    bool morphDirection_ = true;
    float morphStart_ = 0.0f;
    float morphDuration_ = 0.0f;
    bool morphing_ = false;
};

// Shows one 3D scene, loaded through its binary cache in data/scenesbin/.
class SceneEffect : public Effect, private SceneEffectState {
public:
    explicit SceneEffect(const char* name);
    ~SceneEffect() override;

    int Load(const char* text) override;
    int Unload() override;
    int Reload(const char* text) override;
    int Start(float t) override;
    int Stop() override;
    int Reset() override;
    int Render(float t) override;
    int Command(float t, const char* text) override;
    int GetLoadHelp(const HelpEntry** table) override;
    int GetCommandHelp(const HelpEntry** table) override;
    void KeepState() override;
    void RestoreState() override;

    Scene& GetScene() { return scene_; }
    bool IsLoaded() const { return loaded_; }
    bool IsVisible() const { return visible_; }
    float GetForwardCounter() const { return forwardCounter_; }

    // The cache and text paths of a scene file name, into buffers of kPathSize.
    static constexpr int kPathSize = 320;
    static void CachePath(char* out, const char* name);
    static void TextPath(char* out, const char* name);

private:
    Scene scene_;
    bool loaded_ = false;
    SceneEffectState kept_;
    SceneSwitches keptSwitches_;
};

// The 32 instances "ESCENA_00" to "ESCENA_31".
SceneEffect* GetSceneEffect(int index);
