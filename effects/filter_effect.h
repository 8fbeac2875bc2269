#pragma once

#include <cstdint>

#include "effects/effect.h"

// What the FILTER's commands and frames change: every post effect with its
// timing, the background, the clear switch, and how far the motion blur's
// two targets have taken turns.
struct FilterEffectState
{
    struct Fade
    {
        bool in = false, out = false;
        float start = 0, duration = 0, r = 0, g = 0, b = 0, limit = 1;
    };
    struct Timed
    {
        bool on = false, fadeIn = false;
        float start = 0, duration = 0;
    };

    bool renderThrough_ = false;
    uint32_t background_ = 0;
    bool clearOff_ = false;

    Timed noise_;
    float noiseStrength_ = 0;
    Timed lens_;
    float lensStrength_ = 0, lensFrequency_ = 0;
    Timed blur_;
    float blurStrength_ = 0;
    Timed radial_;
    float radialScale_ = 0;
    Timed underwater_;
    float underwaterFrequency_ = 0, underwaterAmplitude_ = 0;
    bool wobble_ = false, transition_ = false, qualityBlur_ = false;
    float channelAmplitude_[3] = {}, channelFrequency_[3] = {}, channelOffset_[3] = {};
    bool channelsOn_ = false;
    float channelStart_ = 0, channelFadeTime_ = 0;
    Fade fades_[2];
    Timed motion_;
    float motionFactor_ = 0;
    int motionEndLayer_ = 1;
    Timed crossfade_;
    float crossStartGrade_ = 0, crossEndGrade_ = 0;
    int crossStartLayer_ = 1, crossEndLayer_ = 1;
    int motionPasses_ = 0;
    // The first motion pass starts its trail from the background.
    bool firstMotionPass_ = true;
};

// The post effect "FILTER": when any post effect is on, layers 0 to 7 are
// drawn into a 512 x 512 render texture and composited onto the screen
// through one pass (radial blur, noise strips, wobble, channel offsets,
// underwater, lens, a blur chain, or a plain copy); colour fades go over
// everything. Between layers it crossfades a range of layers and
// accumulates a motion blur. The frame loop drives it directly.
class FilterEffect : public Effect, private FilterEffectState
{
public:
    FilterEffect();
    ~FilterEffect() override;

    int Load(const char* text) override;
    int Unload() override;
    int Start(float t) override;
    int Stop() override;
    int Reset() override;
    int PreRender(float t) override;
    int Render(float t) override;
    int PostRender(float t) override;
    int BeginLayer(int layer, float t) override;
    int EndLayer(int layer, float t) override;
    int Command(float t, const char* text) override;
    int GetLoadHelp(const HelpEntry** table) override;
    int GetCommandHelp(const HelpEntry** table) override;
    void KeepState() override;
    void RestoreState() override;

    // 0x00RRGGBB.
    uint32_t GetBackground() const { return background_; }
    bool IsClearOff() const { return clearOff_; }
    bool IsLoaded() const { return loaded_; }
    // Decided by each pre-render: the layers draw into the main target.
    bool IsRenderingThrough() const { return renderThrough_; }
    bool HasTargets() const { return mainTarget_ != -1; }

    // The instance, or nullptr.
    static FilterEffect* Instance();

private:
    void ResetState();
    void ReleaseTargets();
    bool AnyPostEffect() const;
    void ShaderCommand(float t, class EffectWords& words);
    void FadeCommand(Fade& fade, bool in, float t, class EffectWords& words);

    void DrawFade(Fade& fade, float t);
    void NoisePass(float strength);
    void GridPass(int kind, float amount, float phase, float T);
    void ChannelOffsetPass(float T);
    void BuildBlurChain();
    void Composite(float t);
    void CrossfadePass(float grade);
    void MotionBlurPass();

    bool loaded_ = false;

    int mainTarget_ = -1;
    int depthSurface_ = -1;
    int zoomTargets_[2] = {-1, -1};
    int motionTargets_[2] = {-1, -1};
    int crossfadeTarget_ = -1;

    bool crossfadePushed_ = false;
    bool mainPushed_ = false;
    FilterEffectState kept_;
};
