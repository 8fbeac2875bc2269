#pragma once

#include <cstdint>

#include "effects/effect.h"

// The script's handle on the beat detector: which music is analysed, the
// two thresholds, and a graph of the spectrum for tuning them.
class SoundSyncerEffect : public Effect
{
public:
    SoundSyncerEffect();
    ~SoundSyncerEffect() override;

    int Load(const char* text) override;
    int Unload() override;
    int Start(float t) override;
    int Stop() override;
    int Reset() override;
    int Render(float t) override;
    int Command(float t, const char* text) override;
    int GetLoadHelp(const HelpEntry** table) override;
    int GetCommandHelp(const HelpEntry** table) override;
    // The graph switch, and the detector's input and thresholds, which its
    // commands set.
    void KeepState() override;
    void RestoreState() override;

    bool IsDrawing() const { return draw_ != 0; }

private:
    unsigned char draw_ = 0;
    unsigned char keptDraw_ = 0;
    uint32_t keptInput_ = 0;
    float keptPeak_ = 0.0f, keptAmplitude_ = 1.0f;
};
