// The spectrum the beat detector reads: 1024 magnitudes of a 2048-sample
// FFT, a full-scale sine reading about 1 in its bin.
#include "platform/bass/spectrum.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

std::vector<float> Sine(double hz, double amplitude)
{
    std::vector<float> s(Spectrum::kSize);
    for (int i = 0; i < Spectrum::kSize; ++i)
        s[i] = static_cast<float>(amplitude * std::sin(2 * M_PI * hz * i / 44100.0));
    return s;
}

TEST(Spectrum, SinesPeakInTheirBinAtTheirAmplitude)
{
    Spectrum spectrum;
    ASSERT_TRUE(spectrum.Valid());
    struct Case { double hz, amplitude; int bin; float low, high; };
    const double binHz = 44100.0 / Spectrum::kSize;
    const Case cases[] = {
        {64 * binHz, 1.0, 64, 0.99f, 1.01f},    // on a bin: exactly the amplitude
        {64 * binHz, 0.25, 64, 0.247f, 0.253f},
        {1000.0, 1.0, 46, 0.85f, 0.92f},        // 46.44 bins: the Hann window's loss off centre
        {5000.0, 0.5, 232, 0.45f, 0.5f},        // 232.2 bins
    };
    for (const Case& c : cases) {
        std::vector<float> samples = Sine(c.hz, c.amplitude);
        float magnitudes[Spectrum::kBins];
        spectrum.Compute(samples.data(), magnitudes);
        int peak = static_cast<int>(std::max_element(magnitudes, magnitudes + Spectrum::kBins) - magnitudes);
        EXPECT_EQ(peak, c.bin) << c.hz;
        EXPECT_GE(magnitudes[peak], c.low) << c.hz;
        EXPECT_LE(magnitudes[peak], c.high) << c.hz;
        // far from the tone the window leaves next to nothing
        EXPECT_LT(magnitudes[std::min(c.bin + 40, Spectrum::kBins - 1)], 1e-3f) << c.hz;
    }
    std::vector<float> silence(Spectrum::kSize, 0.0f);
    float magnitudes[Spectrum::kBins];
    spectrum.Compute(silence.data(), magnitudes);
    EXPECT_EQ(*std::max_element(magnitudes, magnitudes + Spectrum::kBins), 0.0f);
}

} // namespace
