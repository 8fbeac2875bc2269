// Test helper: colours the picture tests draw and compare with.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "engine/render/image_manager.h"

namespace picture_check {

inline constexpr uint32_t kBackground = 0xFF204060;

inline int Channel(uint32_t v, int shift)
{
    return static_cast<int>((v >> shift) & 0xFF);
}

// Red, green and blue each within the tolerance; alpha is not compared.
inline bool Near(uint32_t got, uint32_t want, int tolerance)
{
    for (int shift = 0; shift < 24; shift += 8)
        if (std::abs(Channel(got, shift) - Channel(want, shift)) > tolerance)
            return false;
    return true;
}

inline std::string Hex(uint32_t v)
{
    char text[16];
    std::snprintf(text, sizeof text, "%06X", v & 0xFFFFFF);
    return text;
}

// The "checker" texture: 8x8 squares of near white and near black.
inline uint32_t CheckerTexel(uint32_t x, uint32_t y)
{
    return ((x / 8 + y / 8) % 2) ? 0xFFF0F0F0 : 0xFF101010;
}

// Colours of the cube map's six faces, in face order.
inline constexpr uint32_t kFaceColours[6] = {0xFFFF0000, 0xFF00FFFF, 0xFF00FF00,
                                             0xFFFF00FF, 0xFF0000FF, 0xFFFFFF00};

// The image manager's picture: 320 x 200, two tiles across.
inline constexpr int kPictureWidth = 320, kPictureHeight = 200;

inline uint32_t PictureTexel(int x, int y)
{
    return 0xFF000000u | static_cast<uint32_t>(x * 255 / (kPictureWidth - 1)) << 16
        | static_cast<uint32_t>(y * 255 / (kPictureHeight - 1)) << 8 | 0x80;
}

// The shader passes both picture sheets draw.
inline constexpr const char* kSheetShaders = R"(
<SHADER> <NAME> "add_one_one" </NAME> <PASS>
  <COLOR> <OP> "PO_SELECTARG1" </OP> <ARG1> "PA_TFACTOR" </ARG1> </COLOR>
  <TFACTORCOLOR> <RGB> 0.5 0.25 0.0 </RGB> </TFACTORCOLOR>
  <BLEND> <SRC> "BL_ONE" </SRC> <DST> "BL_ONE" </DST> </BLEND> <CULL> "CULL_NONE" </CULL> </PASS> </SHADER>
<SHADER> <NAME> "multiply" </NAME> <PASS>
  <COLOR> <OP> "PO_SELECTARG1" </OP> <ARG1> "PA_TFACTOR" </ARG1> </COLOR>
  <TFACTORCOLOR> <RGB> 0.5 1.0 0.25 </RGB> </TFACTORCOLOR>
  <BLEND> <SRC> "BL_DESTCOLOR" </SRC> <DST> "BL_ZERO" </DST> </BLEND> <CULL> "CULL_NONE" </CULL> </PASS> </SHADER>
<SHADER> <NAME> "alpha_half" </NAME> <PASS>
  <COLOR> <OP> "PO_SELECTARG1" </OP> <ARG1> "PA_DIFFUSE" </ARG1> </COLOR>
  <ALPHA> <OP> "PO_SELECTARG1" </OP> <ARG1> "PA_DIFFUSE" </ARG1> </ALPHA>
  <BLEND> <SRC> "BL_SRCALPHA" </SRC> <DST> "BL_INVSRCALPHA" </DST> </BLEND> <CULL> "CULL_NONE" </CULL> </PASS> </SHADER>
<SHADER> <NAME> "tex_add_factor" </NAME> <PASS> <TEXTURE> "checker" </TEXTURE>
  <COLOR> <OP> "PO_ADD" </OP> <ARG1> "PA_TEXTURE" </ARG1> <ARG2> "PA_TFACTOR" </ARG2> </COLOR>
  <TFACTORCOLOR> <RGB> 0.25 0.0 0.5 </RGB> </TFACTORCOLOR> <CULL> "CULL_NONE" </CULL> <MIP> "MIP_NONE" </MIP> </PASS> </SHADER>
<SHADER> <NAME> "tex_mod_diffuse" </NAME> <PASS> <TEXTURE> "checker" </TEXTURE> <CULL> "CULL_NONE" </CULL> <MIP> "MIP_NONE" </MIP> </PASS> </SHADER>
<SHADER> <NAME> "diffuse_only" </NAME> <PASS>
  <COLOR> <OP> "PO_SELECTARG2" </OP> <ARG1> "PA_TEXTURE" </ARG1> <ARG2> "PA_DIFFUSE" </ARG2> </COLOR> <CULL> "CULL_NONE" </CULL> </PASS> </SHADER>
<SHADER> <NAME> "wave" </NAME> <PASS>
  <COLOR> <OP> "PO_SELECTARG1" </OP> <ARG1> "PA_TFACTOR" </ARG1> </COLOR>
  <TFACTORCOLOR> <WAVE> <TYPE> "WF_SAWTOOTH" </TYPE> <BASE> 0.0 </BASE> <AMPLITUDE> 1.0 </AMPLITUDE> <FREQUENCY> 1.0 </FREQUENCY> </WAVE> </TFACTORCOLOR>
  <CULL> "CULL_NONE" </CULL> </PASS> </SHADER>
<SHADER> <NAME> "bump" </NAME> <PASS> <TEXTURE> "BUMP_flat" </TEXTURE>
  <COLOR> <OP> "PO_SELECTARG1" </OP> <ARG1> "PA_TEXTURE" </ARG1> </COLOR> <CULL> "CULL_NONE" </CULL> <MIP> "MIP_NONE" </MIP> </PASS> </SHADER>
<SHADER> <NAME> "dot3" </NAME> <PASS> <TEXTURE> "BUMP_flat" </TEXTURE>
  <COLOR> <OP> "PO_DOT3" </OP> <ARG1> "PA_TEXTURE" </ARG1> <ARG2> "PA_TFACTOR" </ARG2> </COLOR>
  <TFACTORCOLOR> <RGB> 0.5 0.5 0.75 </RGB> </TFACTORCOLOR> <CULL> "CULL_NONE" </CULL> <MIP> "MIP_NONE" </MIP> </PASS> </SHADER>
<SHADER> <NAME> "cube" </NAME> <PASS> <TEXTURE> "CMAP_sky" </TEXTURE> <TEXGEN> <TYPE> "TG_CUBEREFLECTION" </TYPE> </TEXGEN>
  <COLOR> <OP> "PO_SELECTARG1" </OP> <ARG1> "PA_TEXTURE" </ARG1> </COLOR> <CULL> "CULL_NONE" </CULL> <MIP> "MIP_NONE" </MIP> </PASS> </SHADER>
<SHADER> <NAME> "sphere" </NAME> <PASS> <TEXTURE> "spheremap" </TEXTURE> <TEXGEN> <TYPE> "TG_SPHEREREFLECTION" </TYPE> </TEXGEN>
  <COLOR> <OP> "PO_SELECTARG1" </OP> <ARG1> "PA_TEXTURE" </ARG1> </COLOR> <CULL> "CULL_NONE" </CULL> <MIP> "MIP_NONE" </MIP> </PASS> </SHADER>
<SHADER> <NAME> "mirror" </NAME> <PASS> <TEXTURE> "spheremap" </TEXTURE> <TEXGEN> <TYPE> "TG_CAMERAREFLECTION" </TYPE> </TEXGEN>
  <COLOR> <OP> "PO_SELECTARG1" </OP> <ARG1> "PA_TEXTURE" </ARG1> </COLOR> <CULL> "CULL_NONE" </CULL> <MIP> "MIP_NONE" </MIP> </PASS> </SHADER>
<SHADER> <NAME> "wire" </NAME> <PASS>
  <COLOR> <OP> "PO_SELECTARG2" </OP> <ARG2> "PA_DIFFUSE" </ARG2> </COLOR> <FILLMODE> "WIREFRAME" </FILLMODE> <CULL> "CULL_NONE" </CULL> </PASS> </SHADER>
<SHADER> <NAME> "culled" </NAME> <PASS> <COLOR> <OP> "PO_SELECTARG2" </OP> <ARG2> "PA_DIFFUSE" </ARG2> </COLOR> <CULL> "CULL_CW" </CULL> </PASS> </SHADER>
<SHADER> <NAME> "fade" </NAME> <PASS> <COLOR> <OP> "PO_SELECTARG1" </OP> <ARG1> "PA_TFACTOR" </ARG1> </COLOR>
  <CULL> "CULL_NONE" </CULL> </PASS> </SHADER>
)";

// The cells of the shader sheet both tests draw, in their layout order: six to
// a row, 100 pixels apart, 64 x 64 quads over kBackground.
struct SheetCell {
    const char* shader;
    uint32_t diffuse;
    uint32_t (*expected)(int x, int y); // within the quad, in quad pixels
    int tolerance;
};

// DOT3 of the flat normal map and the light (0.5, 0.5, 0.75): the map's texel
// is (132, 130, 255) once stored in R5G6B5 (bits replicated), so the sum is
// 4 x ((132/255 - 0.5)(0.5 - 0.5) + (130/255 - 0.5)(0.5 - 0.5) + 0.5 x (191/255 - 0.5)),
// about 0.50: a grey that neither saturates nor matches an input.
inline uint32_t Dot3FlatGrey(int, int)
{
    double light[3] = {127.5 / 255, 127.5 / 255, 191.0 / 255}, normal[3] = {132 / 255.0, 130 / 255.0, 1.0};
    double dot = 0;
    for (int i = 0; i < 3; i++)
        dot += (normal[i] - 0.5) * (light[i] - 0.5);
    uint32_t v = static_cast<uint32_t>(std::clamp(4 * dot, 0.0, 1.0) * 255 + 0.5);
    return 0xFF000000u | v << 16 | v << 8 | v;
}

inline constexpr SheetCell kSheetCells[] = {
    {"ADD_ONE_ONE", 0xFFFFFFFF, [](int, int) { return 0xFF204060u + 0x7F3F00u; }, 2},
    {"MULTIPLY", 0xFFFFFFFF, [](int, int) { return 0xFF000000u | (0x20 * 0x7F / 255) << 16 | 0x40 << 8 | (0x60 * 0x3F / 255); }, 2},
    {"ALPHA_HALF", 0x80FFFFFF,
        [](int, int) { return 0xFF000000u | ((0x20 + 0xFF) / 2) << 16 | ((0x40 + 0xFF) / 2) << 8 | ((0x60 + 0xFF) / 2); }, 2},
    // Checker cells: 10 for linear filtering near the squares' edges.
    {"TEX_ADD_FACTOR", 0xFFFFFFFF,
        [](int x, int y) {
            uint32_t t = CheckerTexel(static_cast<uint32_t>(x), static_cast<uint32_t>(y));
            auto sat = [](int v) { return static_cast<uint32_t>(std::min(v, 255)); };
            return 0xFF000000u | sat(Channel(t, 16) + 0x3F) << 16 | sat(Channel(t, 8)) << 8 | sat(Channel(t, 0) + 0x7F);
        },
        10},
    {"TEX_MOD_DIFFUSE", 0xFF80FF40,
        [](int x, int y) {
            uint32_t t = CheckerTexel(static_cast<uint32_t>(x), static_cast<uint32_t>(y));
            return 0xFF000000u | (Channel(t, 16) * 0x80 / 255) << 16 | Channel(t, 8) << 8 | (Channel(t, 0) * 0x40 / 255);
        },
        10},
    {"DIFFUSE_ONLY", 0xFF123456, [](int, int) { return 0xFF123456u; }, 1},
    {"WAVE", 0xFFFFFFFF, [](int, int) { return 0xFF3F3F3Fu; }, 1}, // sawtooth at phase 0.25
    {"BUMP", 0xFFFFFFFF, [](int, int) { return 0xFF8482FFu; }, 4},  // flat: (128, 128, 255) in R5G6B5, bits replicated
    // The factor's 0.5 may be stored as 127 or 128 and the device rounds each
    // product: a step or two either way.
    {"DOT3", 0xFFFFFFFF, Dot3FlatGrey, 3},
    {"CUBE", 0xFFFFFFFF, [](int, int) { return kFaceColours[5]; }, 4}, // reflected back at the camera: -z
    {"SPHERE", 0xFFFFFFFF, [](int, int) { return 0xFF00C000u; }, 4},  // camera-space normal (0, 0, -1)
    {"MIRROR", 0xFFFFFFFF, [](int, int) { return 0xFF00C000u; }, 4},  // reflection almost (0, 0, -1)
};
inline constexpr int kSheetCellCount = sizeof kSheetCells / sizeof kSheetCells[0];

// Texels of one sheet cell off by more than its tolerance, with the first miss.
// pixel(x, y) reads the frame.
template <typename Pixel>
int CountBadSheetCell(Pixel pixel, int c, uint32_t* firstGot, uint32_t* firstWant)
{
    int x0 = 16 + (c % 6) * 100, y0 = 16 + (c / 6) * 100, bad = 0;
    for (int y = 2; y < 62; y += 3)
        for (int x = 2; x < 62; x += 3) {
            if ((x % 8 == 7 || x % 8 == 0 || y % 8 == 7 || y % 8 == 0) && kSheetCells[c].tolerance >= 10)
                continue; // checker edges blend under linear filtering
            uint32_t got = pixel(x0 + x, y0 + y), want = kSheetCells[c].expected(x, y);
            if (!Near(got, want, kSheetCells[c].tolerance) && bad++ == 0) {
                *firstGot = got;
                *firstWant = want;
            }
        }
    return bad;
}

// The image manager's blend types over kBackground, drawn with the colour
// kBlendColour: "picture" has an alpha channel (A8R8G8B8 tiles, exact texels),
// "opaque" none (R5G6B5 tiles made by dithering, so within a few 5- and 6-bit steps).
using BlendFactor = int (*)(int source, int destination);
struct BlendCase {
    const char* picture;
    int type;
    bool byFactor; // types 2 and 4 modulate the texture by the colour, the others by white
    BlendFactor source, destination;
    int tolerance;
};

inline constexpr uint32_t kBlendColour = 0xFFC08040;
inline constexpr BlendFactor kZero = [](int, int) { return 0; };
inline constexpr BlendFactor kOne = [](int, int) { return 255; };
inline constexpr BlendFactor kSourceColour = [](int s, int) { return s; };
inline constexpr BlendFactor kInverseSourceColour = [](int s, int) { return 255 - s; };
inline constexpr BlendFactor kInverseDestinationColour = [](int, int d) { return 255 - d; };

inline constexpr BlendCase kBlendCases[] = {
    {"picture", IMAGE_BLEND_NORMAL, false, kOne, kZero, 3},
    {"picture", IMAGE_BLEND_ADDITIVE, false, kOne, kOne, 3},
    {"picture", IMAGE_BLEND_SUBTRACTIVE, true, kZero, kInverseSourceColour, 3},
    {"picture", IMAGE_BLEND_MULTIPLY, false, kZero, kSourceColour, 3},
    {"picture", IMAGE_BLEND_INVERT, true, kInverseDestinationColour, kInverseSourceColour, 3}, // with alpha
    {"opaque", IMAGE_BLEND_NORMAL, false, kOne, kZero, 14},
    {"opaque", IMAGE_BLEND_INVERT, true, kInverseDestinationColour, kZero, 14},
    {"opaque", IMAGE_BLEND_ADDITIVE, false, kOne, kOne, 14},
    {"opaque", IMAGE_BLEND_MULTIPLY, false, kZero, kSourceColour, 14},
};

// The picture's texel as the blend case draws it (modulated by the colour where
// the type does so).
inline uint32_t BlendSource(const BlendCase& c, int x, int y)
{
    uint32_t src = PictureTexel(x, y);
    if (!c.byFactor)
        return src;
    uint32_t m = 0xFF000000;
    for (int sh = 0; sh < 24; sh += 8)
        m |= static_cast<uint32_t>(Channel(src, sh) * Channel(kBlendColour, sh) / 255) << sh;
    return m;
}

} // namespace picture_check
