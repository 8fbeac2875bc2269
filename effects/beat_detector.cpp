/*
 * Keeps one spectrum of the input channel and tests its lowest bins against a threshold. A fetched
 * spectrum is stamped with its time value, so callers that pass the same time share one BASS read.
 * The state is file-wide, and the pointers handed out refer to one buffer, which the next fetch
 * overwrites.
 */
#include "effects/beat_detector.h"

#include "platform/bass/bass.h"

namespace {

uint32_t s_input = 0;
bool s_inputFreed = false;
float s_peak = 0.0f;
float s_amplitude = 1.0f;
float s_spectrum[BeatDetector::kBins] = {};
float s_spectrumTime = -1.0f;

} // namespace

namespace BeatDetector {

void SetInput(uint32_t channel)
{
    s_input = channel;
    s_inputFreed = false;
}

uint32_t GetInput()
{
    return s_input;
}

void ChannelFreed(uint32_t channel)
{
    if (channel != 0 && channel == s_input)
        s_inputFreed = true;
}

void SetThresholds(float peak, float amplitude)
{
    s_peak = peak;
    s_amplitude = amplitude;
}

void GetThresholds(float* peak, float* amplitude)
{
    if (peak)
        *peak = s_peak;
    if (amplitude)
        *amplitude = s_amplitude;
}

bool GetSpectrum(const float** out, float t)
{
    // The cache is tested first, so a repeat of the last time value succeeds even after SetInput
    // or ChannelFreed.
    if (t == s_spectrumTime) {
        *out = s_spectrum;
        return true;
    }
    if (s_input == 0) {
        *out = s_spectrum;
        return true;
    }
    // A freed handle may already name another channel.
    if (s_inputFreed)
        return false;
    if (BASS_ChannelGetData(s_input, s_spectrum, BASS_DATA_FFT2048) == 0xFFFFFFFFu)
        return false;
    // Stamped only after a successful read, so a failed one is tried again at the same time value.
    s_spectrumTime = t;
    *out = s_spectrum;
    return true;
}

bool IsBeat(float t)
{
    const float* spectrum = nullptr;
    return GetSpectrum(&spectrum, t) && HasBeat(spectrum);
}

bool HasBeat(const float* spectrum)
{
    // NaN and out-of-range fractions are clamped before the conversion.
    float bins = s_peak * static_cast<float>(kBins);
    // With a peak of 0.25, bins is 256 and indices 0 to 255 are tested; a NaN fails both
    // comparisons and leaves n at 0.
    int n = 0;
    if (bins >= static_cast<float>(kBins))
        n = kBins;
    else if (bins > 0.0f)
        n = static_cast<int>(bins);
    for (int i = 0; i < n; ++i)
        if (spectrum[i] > s_amplitude)
            return true;
    return false;
}

void Clear()
{
    s_input = 0;
    s_inputFreed = false;
    s_peak = 0.0f;
    s_amplitude = 1.0f;
    for (float& v : s_spectrum)
        v = 0.0f;
    s_spectrumTime = -1.0f;
}

} // namespace BeatDetector
