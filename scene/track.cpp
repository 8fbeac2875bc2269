/*
 * Holds evenly spaced samples and blends the two around a given time, for position with rotation
 * and for single floats. The two tracks repeat differently: PosRotTrack jumps from its last sample
 * back to the first, while FloatTrack blends across that gap. Load and Save use the same field
 * order, and both tracks own their sample array.
 */
#include "scene/track.h"

#include <cmath>
#include <cstdint>
#include <new>

#include "engine/files/stream.h"
#include "engine/files/virtual_file_system.h"
#include "scene/byte_reader.h"

// The limit keeps the value inside int64_t, and going through that type gives negative input a
// defined result: -0.5 becomes 4294967295. Callers reduce it by modulo.
uint32_t TrackIndex(float f)
{
    if (!std::isfinite(f) || std::fabs(f) > 1e18f)
        return 0;
    return static_cast<uint32_t>(static_cast<int64_t>(std::floor(f)));
}

namespace {

float Fraction(float f)
{
    if (!std::isfinite(f))
        return 0.0f;
    return f - std::floor(f);
}

bool WriteAll(Stream* out, const void* data, int size)
{
    // An empty block succeeds without a write, which lets a FloatTrack without samples be saved.
    return size == 0 || VirtualFileSystem::Write(data, size, 1, out) == 1;
}

} // namespace

PosRotTrack::~PosRotTrack()
{
    delete[] samples;
}

// Takes ownership of s, which must come from new[] and must not be the array already held, since
// that is deleted first. A null s makes the track empty whatever n says.
void PosRotTrack::SetSamples(PosRot* s, unsigned n, float r)
{
    delete[] samples;
    samples = s;
    count = s ? n : 0;
    rate = r;
}

// An empty track leaves the outputs untouched. Five samples make four intervals: at rate 10 and
// 0.47 seconds, f is 4.7, so samples 0 and 1 are blended at 0.7. A single sample is returned as it
// is.
void PosRotTrack::Sample(float time, float start, Vector3* position, Quaternion* rotation) const
{
    if (count == 0)
        return;
    unsigned i = 0, j = 0;
    float a = 0.0f;
    if (count >= 2) {
        float f = (time - start) * rate;
        i = TrackIndex(f) % (count - 1);
        j = i + 1;
        a = Fraction(f);
    }
    const PosRot& p = samples[i];
    const PosRot& q = samples[j];
    if (position) {
        position->x = p.position.x + a * (q.position.x - p.position.x);
        position->y = p.position.y + a * (q.position.y - p.position.y);
        position->z = p.position.z + a * (q.position.z - p.position.z);
    }
    if (rotation)
        Quaternion::Slerp(*rotation, p.rotation, a, q.rotation);
}

PosRot& PosRotTrack::SampleAt(float time, float start, PosRot& out) const
{
    Sample(time, start, &out.position, &out.rotation);
    return out;
}

// The new array is handed over only once complete, so a failed load keeps the old samples.
int PosRotTrack::Load(ByteReader& in)
{
    uint32_t n;
    float r;
    if (!in.Count(n, 28, "POSROT track sample count") || !in.F32(r, "POSROT track rate"))
        return -1;
    PosRot* s = n ? new (std::nothrow) PosRot[n] : nullptr;
    if (n && !s)
        return in.Fail("POSROT track samples", "out of memory"), -1;
    for (uint32_t k = 0; k < n; k++) {
        float v[7];
        for (float& x : v)
            if (!in.F32(x, "POSROT track sample")) {
                delete[] s;
                return -1;
            }
        s[k].position = {v[0], v[1], v[2]};
        s[k].rotation = {v[3], v[4], v[5], v[6]};
    }
    SetSamples(s, n, r);
    return 0;
}

int PosRotTrack::Save(Stream* out) const
{
    uint32_t n = count;
    if (!WriteAll(out, &n, 4) || !WriteAll(out, &rate, 4))
        return -1;
    for (unsigned k = 0; k < count; k++) {
        const PosRot& p = samples[k];
        float v[7] = {p.position.x, p.position.y, p.position.z, p.rotation.w, p.rotation.x, p.rotation.y, p.rotation.z};
        if (!WriteAll(out, v, sizeof v))
            return -1;
    }
    return 0;
}

FloatTrack::~FloatTrack()
{
    delete[] samples;
}

void FloatTrack::SetSamples(float* s, unsigned n, unsigned r)
{
    delete[] samples;
    samples = s;
    count = s ? n : 0;
    rate = r;
}

// With four samples at rate 10, 0.35 seconds gives f = 3.5: halfway from sample 3 back to sample
// 0.
void FloatTrack::Sample(float time, float start, float* out) const
{
    if (count == 0 || !out)
        return;
    float f = (time - start) * static_cast<float>(rate);
    unsigned i = TrackIndex(f) % count;
    unsigned j = (i + 1) % count;
    float a = Fraction(f);
    *out = (1.0f - a) * samples[i] + a * samples[j];
}

int FloatTrack::Load(ByteReader& in)
{
    uint32_t n, r;
    if (!in.Count(n, 4, "FLOAT track sample count") || !in.U32(r, "FLOAT track rate"))
        return -1;
    float* s = n ? new (std::nothrow) float[n] : nullptr;
    if (n && !s)
        return in.Fail("FLOAT track samples", "out of memory"), -1;
    for (uint32_t k = 0; k < n; k++)
        if (!in.F32(s[k], "FLOAT track sample")) {
            delete[] s;
            return -1;
        }
    SetSamples(s, n, r);
    return 0;
}

int FloatTrack::Save(Stream* out) const
{
    uint32_t n = count, r = rate;
    if (!WriteAll(out, &n, 4) || !WriteAll(out, &r, 4))
        return -1;
    return WriteAll(out, samples, static_cast<int>(count * 4)) ? 0 : -1;
}

// An empty track is stored as null, so samples must be in place before this call.
void Animatable::SetTrack(PosRotTrack* t)
{
    track = t && t->count > 0 ? t : nullptr;
}
