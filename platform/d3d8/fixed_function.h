#pragma once

#include <epoxy/gl.h>

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/d3d8/d3d8.h"

// Everything of the device state that changes the generated program. Kept
// as a flat array of small numbers so that it compares and hashes quickly.
struct ProgramKey {
    enum Field {
        RHW, NORMAL, DIFFUSE, SPECULAR, TEXCOUNT,
        LIGHTING, LIGHT_COUNT, NORMALIZE, DIFFUSE_SOURCE, AMBIENT_SOURCE, SPECULAR_SOURCE, EMISSIVE_SOURCE,
        FOG, RANGE_FOG, ALPHA_FUNC, FLAT, SPECULAR_ADD, STAGE_COUNT,
        STAGES,
    };
    enum StageField {
        COLOROP, COLORARG0, COLORARG1, COLORARG2, ALPHAOP, ALPHAARG0, ALPHAARG1, ALPHAARG2, RESULTARG,
        TEXTURE_KIND, COORD_SET, COORD_GEN, TRANSFORM_FLAGS,
        STAGE_FIELDS,
    };
    // Fog kinds.
    enum { FOG_NONE, FOG_TABLE_LINEAR, FOG_TABLE_EXP, FOG_TABLE_EXP2, FOG_VERTEX_LINEAR, FOG_VERTEX_EXP,
           FOG_VERTEX_EXP2, FOG_SPECULAR_ALPHA };
    // Texture kinds.
    enum { TEXTURE_NONE, TEXTURE_2D, TEXTURE_CUBE };
    // Material sources after looking at the vertex format.
    enum { SOURCE_MATERIAL, SOURCE_DIFFUSE, SOURCE_SPECULAR };

    static constexpr int kSize = STAGES + D3D_STAGE_COUNT * STAGE_FIELDS;
    uint32_t values[kSize] = {};

    uint32_t& Stage(int stage, int field) { return values[STAGES + stage * STAGE_FIELDS + field]; }
    uint32_t Stage(int stage, int field) const { return values[STAGES + stage * STAGE_FIELDS + field]; }
    bool operator==(const ProgramKey& other) const;
};

struct ProgramKeyHash {
    size_t operator()(const ProgramKey& key) const;
};

// Uniform locations of one generated program.
struct FixedFunctionProgram {
    GLuint program = 0;
    GLint world_view = -1, projection = -1, normal_matrix = -1, pixel_offset = -1;
    GLint texture_matrix[D3D_STAGE_COUNT] = {};
    GLint sampler[D3D_STAGE_COUNT] = {};
    GLint material_diffuse = -1, material_ambient = -1, material_specular = -1, material_emissive = -1;
    GLint material_power = -1, global_ambient = -1, local_viewer = -1;
    GLint light_type = -1, light_diffuse = -1, light_specular = -1, light_ambient = -1, light_position = -1;
    GLint light_direction = -1, light_range = -1, light_attenuation = -1, light_spot = -1;
    GLint texture_factor = -1, fog_color = -1, fog_params = -1, alpha_reference = -1;
};

class ProgramCache {
public:
    ~ProgramCache();
    // The program for a key, made on first use; null when it does not compile.
    const FixedFunctionProgram* Get(const ProgramKey& key);
    void Clear();
    // Programs compiled and linked since the cache was made (keys whose
    // sources are alike share one).
    uint64_t Built() const { return built_; }
    static std::string VertexSource(const ProgramKey& key);
    static std::string FragmentSource(const ProgramKey& key);

private:
    std::unordered_map<ProgramKey, FixedFunctionProgram, ProgramKeyHash> programs_;
    // By their vertex and fragment sources: many keys differ only in states
    // that the sources leave out.
    std::unordered_map<std::string, FixedFunctionProgram> bySource_;
    uint64_t built_ = 0;
};
