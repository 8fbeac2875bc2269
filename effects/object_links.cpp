/*
 * Registers named deformers, a noise setter and a spectrum source by pointer, so that the code
 * using them need not know where they come from.
 */
#include "effects/object_links.h"

#include "effects/beat_detector.h"
#include "effects/vertex_deformers.h"
#include "scene/bola_sync.h"
#include "scene/vertex_deformers.h"

namespace {

class BeatSpectrum : public SpectrumSource {
public:
    bool GetSpectrum(const float** out, float t) override { return BeatDetector::GetSpectrum(out, t); }
};

// Has static storage because its address is handed out below and must stay valid after
// LinkSceneObjects returns.
BeatSpectrum s_spectrum;

void SetNoise(const VertexDeformers::NoiseParameters& p)
{
    Deformers::Noise().SetParams(p.fadeIn, p.start, p.fadeTime, p.scaleX, p.scaleY, p.scaleZ, p.spaceFrequency, p.timeFrequency);
}

} // namespace

void LinkSceneObjects()
{
    VertexDeformers::Register("NOISENORMAL", &Deformers::NoiseNormal());
    VertexDeformers::Register("NOISE", &Deformers::Noise());
    VertexDeformers::Register("TWIST", &Deformers::Twist());
    VertexDeformers::RegisterNoiseSetter(SetNoise);
    BolaSyncShape::SetSpectrumSource(&s_spectrum);
}
