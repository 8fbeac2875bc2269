/*
 * Shows a run of pictures one after another in a loop, with motion, zoom, blend and brightness
 * that depend on time. Load fills two parallel heap arrays, pictures and x/y pairs, and Command
 * changes the parameters, noting the time from which each moving value counts. Compute then works
 * out the frame for any given time from those start times, and Render passes the result to
 * ImageManager. Because values are derived from a start time rather than stepped per frame, a
 * command that changes a speed has to bring the stored values up to date first.
 */
#include "effects/image_effect.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "effects/beat_detector.h"
#include "effects/effect_words.h"
#include "engine/base/error_box.h"
#include "engine/files/path.h"
#include "engine/render/image_manager.h"

namespace {

const HelpEntry kLoadHelp[] = {
    {"nimages framelength name1 name2 ... namen",
     "nimages: number of images\r\nframelength: how much time each frame will be displayed\r\nNote: Images will be "
     "loaded from data/images/"},
};

const HelpEntry kCommandHelp[] = {
    {"POSITION iFrame x y", "Updates position of iFrame(from 0 to nimages-1)"},
    {"POSITIONALL x y", "Updates positions of all frames"},
    {"VELOCITY x y", "velocity moving in pixels per second"},
    {"BLEND ADDITIVE", "sets image blend to additive"},
    {"BLEND SUBSTRACTIVE", "sets image blend to substractive"},
    {"BLEND MULTIPLY", "sets image blend to multiply"},
    {"BLEND NORMAL", "sets image blend to normal"},
    {"BLEND INVERT", "sets image blend to invert"},
    {"FADEIN time", "does a fade in"},
    {"FADEOUT time", "does a fade out"},
    {"FADESOUNDSYNC BEAT fadetime", ""},
    {"FADESOUNDSYNC RAW startamplitude endamplitude startfreq endfreq",
     "usa el soundsyncer para seleccionar el fade start/endamplitude: rango amplitud (0.0f-1.0f). startfreq y "
     "endfreq: frecuencias a  examinar (0.0f-1.0f)"},
    {"FADESOUNDSYNC OFF", "deshabilita soundsyncer para imagen"},
    {"ZOOM start speed", "makes zoom of image"},
    {"ZOOM 1.0  1.0", "Zoom out"},
    {"ZOOM 1.0 -1.0", "Zoom In"},
};

// NaN fails both comparisons and so comes out as 0, which keeps later conversions to integers
// defined.
float Clamp01(float v)
{
    return v > 1.0f ? 1.0f : (v > 0.0f ? v : 0.0f);
}

} // namespace

ImageEffect::ImageEffect(const char* name) : Effect(name, EffectKind::Image) {}

ImageEffect::~ImageEffect()
{
    std::free(pictures_);
    std::free(positions_);
}

// Expects the image count, the frame length, then one name per image. On failure everything is
// unloaded and -1 returned, so the effect holds either a whole set or none.
int ImageEffect::Load(const char* text)
{
    Unload();
    EffectWords words(text);
    int n = words.NextInt();
    if (n < 0 || n > kMaxFrames) {
        ErrorBox("Error loading %s", text ? text : "");
        loaded_ = false;
        return -1;
    }
    // A count of 0 is accepted, yet room for one element is still requested: calloc may return
    // null for size 0, which would look like running out of memory below.
    pictures_ = static_cast<int*>(std::calloc(n > 0 ? n : 1, sizeof(int)));
    positions_ = static_cast<float*>(std::calloc(n > 0 ? 2 * n : 2, sizeof(float)));
    if (!pictures_ || !positions_) {
        Unload();
        loaded_ = false;
        return -1;
    }
    // Set only once both arrays exist, since other methods use the count as the bound for indexing
    // them.
    frameCount_ = n;
    const char* length = words.Next();
    // A missing frame length fails the load and also keeps the picture loop from running.
    int result = length ? 0 : -1;
    if (length)
        frameLength_ = static_cast<float>(std::atof(length));
    for (int i = 0; i < n && result == 0; ++i) {
        // -1 marks a frame without a picture. The name "_" leaves it so, giving a blank step that
        // still takes its share of time.
        pictures_[i] = -1;
        const char* name = words.Next();
        if (!name) {
            ErrorBox("Numero de ficheros es menor que el numero de imagenes que has puesto: %s", text);
            result = -1;
            break;
        }
        if (std::strcmp(name, "_") == 0)
            continue;
        char base[kMaxPath];
        // The 16 extra bytes hold the 12 characters of the "data/images/" prefix, so the longest
        // base name still fits.
        char path[kMaxPath + 16];
        if (!GetBaseName(base, name))
            base[0] = 0;
        std::snprintf(path, sizeof path, "data/images/%s", base);
        pictures_[i] = ImageManager::Load(path, nullptr);
        if (pictures_[i] == -1) {
            ErrorBox("Error loading %s", path);
            result = -1;
        }
    }
    if (result != 0) {
        // Nothing half-loaded stays: the frames drawn would be missing pictures.
        Unload();
        loaded_ = false;
        return -1;
    }
    loaded_ = true;
    return 0;
}

int ImageEffect::Unload()
{
    // With the count at 0, Compute returns early and the position loops do nothing, so the freed
    // arrays are not touched.
    frameCount_ = 0;
    std::free(pictures_);
    std::free(positions_);
    pictures_ = nullptr;
    positions_ = nullptr;
    return 0;
}

int ImageEffect::Start(float t)
{
    // Frame stepping, motion and zoom all count from the same moment after a start.
    startTime_ = positionBase_ = zoomBase_ = t;
    return 0;
}

int ImageEffect::Stop()
{
    return 0;
}

int ImageEffect::Reset()
{
    zoomStart_ = 1.0f;
    zoomSpeed_ = 0.0f;
    velocityX_ = velocityY_ = 0.0f;
    blend_ = 0;
    fadeIn_ = fadeOut_ = false;
    return 0;
}

// Adds the distance covered since positionBase_ to the stored positions: at 50 pixels per second,
// 2 seconds add 100. The caller must then set positionBase_ to the same time, or Compute would
// count that distance twice.
void ImageEffect::MovePositions(float now)
{
    for (int i = 0; i < frameCount_; ++i) {
        positions_[2 * i] += (now - positionBase_) * velocityX_;
        positions_[2 * i + 1] += (now - positionBase_) * velocityY_;
    }
}

int ImageEffect::Command(float t, const char* text)
{
    Effect::Command(t, text);
    EffectWords words(text);
    const char* first = words.Next();
    if (!first)
        return 0;
    auto is = [first](const char* keyword) { return std::strcmp(first, keyword) == 0; };
    if (is("POSITION")) {
        int frame = words.NextInt();
        float x = words.NextFloat(), y = words.NextFloat();
        // The range check also rejects every index when nothing is loaded, when positions_ is
        // null.
        if (frame < 0 || frame >= frameCount_) {
            ErrorBox("Estas pasando un frame fuera de rango: %s", text);
            return 0;
        }
        positions_[2 * frame] = x;
        positions_[2 * frame + 1] = y;
        positionBase_ = t;
    } else if (is("POSITIONALL")) {
        float x = words.NextFloat(), y = words.NextFloat();
        for (int i = 0; i < frameCount_; ++i) {
            positions_[2 * i] = x;
            positions_[2 * i + 1] = y;
        }
        positionBase_ = t;
    } else if (is("BLEND")) {
        const char* mode = words.Next();
        auto modeIs = [mode](const char* m) { return mode && std::strcmp(mode, m) == 0; };
        // A missing or unknown mode falls back to 0, normal blending.
        blend_ = modeIs("ADDITIVE") ? 1 : modeIs("SUBSTRACTIVE") ? 2 : modeIs("MULTIPLY") ? 3 : modeIs("INVERT") ? 4 : 0;
    } else if (is("FADEIN") || is("FADEOUT")) {
        fadeDuration_ = words.NextFloat();
        fadeStart_ = t;
        fadeIn_ = is("FADEIN");
        fadeOut_ = !fadeIn_;
        // Timed fades and the two sound modes exclude each other; each of these commands switches
        // the others off.
        beatSync_ = spectrumSync_ = false;
    } else if (is("FADESOUNDSYNC")) {
        const char* mode = words.Next();
        fadeIn_ = fadeOut_ = false;
        if (mode && std::strcmp(mode, "BEAT") == 0) {
            beatSync_ = true;
            spectrumSync_ = false;
            fadeDuration_ = words.NextFloat();
        } else if (mode && std::strcmp(mode, "RAW") == 0) {
            // Clamping the frequencies keeps the spectrum indices computed from them within 0 to
            // 1023.
            amplitudeLow_ = Clamp01(words.NextFloat());
            amplitudeHigh_ = Clamp01(words.NextFloat());
            frequencyLow_ = Clamp01(words.NextFloat());
            frequencyHigh_ = Clamp01(words.NextFloat());
            spectrumSync_ = true;
            beatSync_ = false;
        } else {
            beatSync_ = spectrumSync_ = false;
        }
    } else if (is("VELOCITY")) {
        float x = words.NextFloat(), y = words.NextFloat();
        // Must run before the new velocity is stored, so the time already passed is counted at the
        // old speed and the pictures don't jump.
        MovePositions(t);
        velocityX_ = x;
        velocityY_ = y;
        positionBase_ = t;
    } else if (is("ZOOM")) {
        zoomStart_ = words.NextFloat();
        zoomSpeed_ = words.NextFloat();
        zoomBase_ = t;
    }
    return 0;
}

ImageEffect::Drawing ImageEffect::Compute(float t)
{
    Drawing d;
    if (!loaded_ || frameCount_ <= 0)
        return d;
    int k = 0;
    // With frames of 0.5 s started at 10, time 11.7 gives 3.4, cut to step 3; with three frames
    // that wraps to frame 0. A frame length of 0 stays on the first frame.
    double steps = frameLength_ != 0.0f ? std::trunc((static_cast<double>(t) - startTime_) / frameLength_) : 0.0;
    // Infinity or NaN can't be converted to int, so such steps keep frame 0. Wrapping before the
    // conversion keeps huge step counts in range.
    if (std::isfinite(steps)) {
        k = static_cast<int>(std::fmod(steps, static_cast<double>(frameCount_)));
        // fmod keeps the sign of its first operand, so a time before the start gives a negative
        // index: -2 of 3 frames becomes 1.
        if (k < 0)
            k += frameCount_;
    }
    if (pictures_[k] == -1)
        return d;
    float g = 1.0f;
    bool fading = false;
    if (fadeIn_ || fadeOut_) {
        // One second into a 4 s fade, g is 0.25 fading in and 0.75 fading out. A duration of 0
        // counts as finished at once.
        g = fadeDuration_ > 0.0f ? std::fmin(1.0f, (t - fadeStart_) / fadeDuration_) : 1.0f;
        if (fadeOut_)
            g = 1.0f - g;
        fading = true;
    }
    if (beatSync_) {
        // Each beat restarts the decay from full brightness, so computing a drawing changes state
        // here. With a fade time of 0.5, the picture is at 0.8 a tenth of a second after the beat.
        if (BeatDetector::IsBeat(t))
            fadeStart_ = t;
        // A fade time of 0 shows the picture on the beat only.
        float m = fadeDuration_ > 0.0f ? Clamp01((t - fadeStart_) / fadeDuration_) : (t == fadeStart_ ? 0.0f : 1.0f);
        g = Clamp01(1.0f - m);
        fading = true;
    }
    if (spectrumSync_) {
        const float* spectrum = nullptr;
        // Without a spectrum the picture stays at full brightness.
        g = 1.0f;
        if (BeatDetector::GetSpectrum(&spectrum, t)) {
            int lo = static_cast<int>(frequencyLow_ * 1023.0f);
            // The upper index is excluded: 0.0 to 0.5 scans entries 0 to 510. An empty or reversed
            // range finds no peak and ends at the low amplitude.
            int hi = static_cast<int>(frequencyHigh_ * 1023.0f);
            float p = 0.0f;
            for (int i = lo; i < hi; ++i)
                if (spectrum[i] > p)
                    p = spectrum[i];
            if (p < amplitudeLow_)
                p = amplitudeLow_;
            if (p > amplitudeHigh_)
                p = amplitudeHigh_;
            float range = amplitudeHigh_ - amplitudeLow_;
            // Maps the loudest entry onto the amplitude window: with limits 0.2 and 0.6, a peak of
            // 0.3 gives 0.25. A window without width gives 1 instead of dividing by zero.
            g = range > 0.0f ? (p - amplitudeLow_) / range : 1.0f;
        }
        fading = true;
    }
    // Written as a negation so that NaN is skipped as well as zero and negative brightness.
    if (!(g > 0.0f))
        return d;
    unsigned colour = 0xFFFFFFFFu;
    if (fading && g != 1.0f) {
        // The same level goes into all four bytes, so 0.5 becomes 0x7F7F7F7F. The clamp matters
        // for a fade-out seen before its start time, where g exceeds 1.
        unsigned w = static_cast<unsigned>(Clamp01(g) * 255.0f);
        colour = w << 24 | w << 16 | w << 8 | w;
    }
    d.frame = k;
    d.picture = pictures_[k];
    d.x = positions_[2 * k] + (t - positionBase_) * velocityX_;
    d.y = positions_[2 * k + 1] + (t - positionBase_) * velocityY_;
    d.blend = blend_;
    d.colour = colour;
    d.zoom = zoomStart_ + (t - zoomBase_) * zoomSpeed_;
    // A shrinking picture stops at nothing rather than turning negative: from 1.0 at speed -1.0 it
    // reaches 0 after one second.
    if (d.zoom < 0.0f)
        d.zoom = 0.0f;
    return d;
}

int ImageEffect::Render(float t)
{
    Drawing d = Compute(t);
    if (d.frame >= 0)
        ImageManager::Draw(d.picture, d.x, d.y, d.blend, d.colour, d.zoom);
    return 1;
}

void ImageEffect::KeepState()
{
    Effect::KeepState();
    // Copies just the ImageEffectState part. The positions live on the heap, so their values are
    // saved separately below.
    kept_ = *this;
    keptPositions_.assign(positions_, positions_ + (positions_ ? 2 * frameCount_ : 0));
}

void ImageEffect::RestoreState()
{
    Effect::RestoreState();
    static_cast<ImageEffectState&>(*this) = kept_;
    // Positions are put back only if the count still matches; after a load with a different number
    // of images the saved ones no longer fit the array.
    if (positions_ && keptPositions_.size() == static_cast<size_t>(2 * frameCount_))
        std::copy(keptPositions_.begin(), keptPositions_.end(), positions_);
}

// The caller receives a pointer to static data and must not free it. The count follows from the
// table's size, so rows can be added without touching this code.
int ImageEffect::GetLoadHelp(const HelpEntry** table)
{
    *table = kLoadHelp;
    return static_cast<int>(sizeof kLoadHelp / sizeof kLoadHelp[0]);
}

int ImageEffect::GetCommandHelp(const HelpEntry** table)
{
    *table = kCommandHelp;
    return static_cast<int>(sizeof kCommandHelp / sizeof kCommandHelp[0]);
}
