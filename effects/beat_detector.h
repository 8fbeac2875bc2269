#pragma once

#include <cstdint>

// The spectrum of the analysed music, fetched at most once per time value,
// and a threshold test on its lowest bins.
namespace BeatDetector {

constexpr int kBins = 1024;

// channel: a BASS stream or module handle, 0 for none.
void SetInput(uint32_t channel);
uint32_t GetInput();
// The music effect that owns channel is freeing it: the detector refuses
// the handle from now on instead of asking BASS about it.
void ChannelFreed(uint32_t channel);
// peak: the fraction of the spectrum examined (0 to 1); amplitude: what a
// bin must exceed.
void SetThresholds(float peak, float amplitude);
void GetThresholds(float* peak, float* amplitude);
// Points *out at kBins magnitudes for time t; false when there are none.
bool GetSpectrum(const float** out, float t);
bool IsBeat(float t);
// The beat test on a given spectrum of kBins magnitudes, with the thresholds set.
bool HasBeat(const float* spectrum);
// Back to the start-up state (no input, zero spectrum, thresholds 0 and 1).
void Clear();

} // namespace BeatDetector
