#pragma once

#include <cstdint>

#include "engine/math/quaternion.h"
#include "engine/math/vector3.h"

class ByteReader;
class Stream;

// One sample of a position-and-rotation track (28 bytes in the files).
struct PosRot {
    Vector3 position;
    Quaternion rotation;
};

// Sampled animation of a position and a rotation, looping from sample 0 to
// the last one. A track of one sample is constant.
class PosRotTrack {
public:
    PosRotTrack() = default;
    ~PosRotTrack();
    PosRotTrack(const PosRotTrack&) = delete;
    PosRotTrack& operator=(const PosRotTrack&) = delete;

    // Either output may be null.
    void Sample(float time, float start, Vector3* position, Quaternion* rotation) const;
    PosRot& SampleAt(float time, float start, PosRot& out) const;

    int Load(ByteReader& in);
    int Save(Stream* out) const;
    // Takes ownership of samples (allocated with new[]).
    void SetSamples(PosRot* samples, unsigned count, float rate);

    unsigned count = 0;
    PosRot* samples = nullptr;
    float rate = 0.0f;
};

// Sampled animation of one number, looping with its last interval blending
// back into the first sample.
class FloatTrack {
public:
    FloatTrack() = default;
    ~FloatTrack();
    FloatTrack(const FloatTrack&) = delete;
    FloatTrack& operator=(const FloatTrack&) = delete;

    void Sample(float time, float start, float* out) const;

    int Load(ByteReader& in);
    int Save(Stream* out) const;
    void SetSamples(float* samples, unsigned count, unsigned rate);

    unsigned count = 0;
    float* samples = nullptr;
    unsigned rate = 0;
};

// The animation part of every animated scene entry: its track (not owned)
// and the time the track started.
class Animatable {
public:
    virtual ~Animatable() = default;
    // A track without samples counts as none.
    virtual void SetTrack(PosRotTrack* t);
    virtual void SetStartTime(float t) { startTime = t; }

    PosRotTrack* track = nullptr;
    float startTime = 0.0f;
};

// The sample position k of a track time: floor(f) as a 32-bit word, so that
// times before the start wrap as the files expect; 0 for times out of range.
uint32_t TrackIndex(float f);
