#pragma once

#include <vector>

#include "effects/effect.h"

// What an image effect's commands and frames change: where the frames stand
// and move, the zoom, the blend mode and the fade or music sync.
struct ImageEffectState
{
    int blend_ = 0;
    float startTime_ = 0.0f;
    float velocityX_ = 0.0f, velocityY_ = 0.0f, positionBase_ = 0.0f;
    float zoomStart_ = 1.0f, zoomSpeed_ = 0.0f, zoomBase_ = 0.0f;
    bool fadeIn_ = false, fadeOut_ = false;
    float fadeStart_ = 0.0f, fadeDuration_ = 0.0f;
    bool beatSync_ = false, spectrumSync_ = false;
    float amplitudeLow_ = 0.0f, amplitudeHigh_ = 0.0f, frequencyLow_ = 0.0f, frequencyHigh_ = 0.0f;
};

// A flip-book of pictures from data/images/ played in a loop, drawn through
// the image manager with a drifting position, a linear zoom, a blend mode
// and an opacity that fades or follows the music's beats or spectrum.
class ImageEffect : public Effect, private ImageEffectState
{
public:
    static constexpr int kMaxFrames = 4096;

    explicit ImageEffect(const char* name);
    ~ImageEffect() override;

    int Load(const char* text) override;
    int Unload() override;
    int Start(float t) override;
    int Stop() override;
    int Reset() override;
    int Render(float t) override;
    int Command(float t, const char* text) override;
    int GetLoadHelp(const HelpEntry** table) override;
    int GetCommandHelp(const HelpEntry** table) override;
    void KeepState() override;
    void RestoreState() override;

    // What Render draws at t: the frame (-1 when nothing is drawn), its
    // picture, position, blend type, colour and zoom.
    struct Drawing
    {
        int frame = -1;
        int picture = -1;
        float x = 0, y = 0;
        int blend = 0;
        unsigned colour = 0;
        float zoom = 1;
    };
    Drawing Compute(float t);

    int GetFrameCount() const { return frameCount_; }
    int GetBlend() const { return blend_; }
    // Frame i's top-left corner as the commands left it, without the drift since.
    bool GetPosition(int frame, float* x, float* y) const
    {
        if (frame < 0 || frame >= frameCount_)
            return false;
        *x = positions_[2 * frame];
        *y = positions_[2 * frame + 1];
        return true;
    }
    bool IsLoaded() const { return loaded_; }

private:
    void MovePositions(float now);

    bool loaded_ = false;
    int frameCount_ = 0;
    int* pictures_ = nullptr;
    // Two per frame; set by commands, made by Load.
    float* positions_ = nullptr;
    float frameLength_ = 1.0f;
    ImageEffectState kept_;
    std::vector<float> keptPositions_;
};
