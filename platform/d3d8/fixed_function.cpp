#include "platform/d3d8/fixed_function.h"

#include <cstdio>
#include <cstring>

bool ProgramKey::operator==(const ProgramKey& other) const
{
    return std::memcmp(values, other.values, sizeof(values)) == 0;
}

size_t ProgramKeyHash::operator()(const ProgramKey& key) const
{
    uint64_t hash = 1469598103934665603ull;
    for (uint32_t value : key.values) {
        hash ^= value;
        hash *= 1099511628211ull;
    }
    return static_cast<size_t>(hash);
}

namespace {

std::string Format(const char* format, int a, int b = 0, int c = 0)
{
    char text[256];
    std::snprintf(text, sizeof(text), format, a, b, c);
    return text;
}

const char* kVaryings =
    "VARY vec4 v_diffuse;\n"
    "VARY vec4 v_specular;\n"
    "VARYF vec4 v_coord[8];\n"
    "VARYF float v_fog;\n";

std::string Varyings(const ProgramKey& key, bool vertex)
{
    std::string text = kVaryings;
    std::string vary = key.values[ProgramKey::FLAT] ? "flat " : "";
    vary += vertex ? "out" : "in";
    std::string varyf = vertex ? "out" : "in";
    for (size_t at; (at = text.find("VARYF")) != std::string::npos;)
        text.replace(at, 5, varyf);
    for (size_t at; (at = text.find("VARY")) != std::string::npos;)
        text.replace(at, 4, vary);
    return text;
}

// One source argument of a stage, with its modifiers.
std::string Argument(DWORD argument, int stage)
{
    std::string value;
    switch (argument & D3DTA_SELECTMASK) {
    case D3DTA_DIFFUSE: value = "v_diffuse"; break;
    case D3DTA_CURRENT: value = "current"; break;
    case D3DTA_TEXTURE: value = Format("texel%d", stage); break;
    case D3DTA_TFACTOR: value = "u_texture_factor"; break;
    case D3DTA_SPECULAR: value = "v_specular"; break;
    case D3DTA_TEMP: value = "temp"; break;
    default: value = "vec4(0.0)"; break;
    }
    if (argument & D3DTA_ALPHAREPLICATE)
        value = "vec4(" + value + ".a)";
    if (argument & D3DTA_COMPLEMENT)
        value = "(vec4(1.0) - " + value + ")";
    return value;
}

// The operation of a stage on its three arguments, as a vec4 expression.
std::string Operation(DWORD op, const std::string& a0, const std::string& a1, const std::string& a2,
                      int stage)
{
    std::string texel = Format("texel%d", stage);
    switch (op) {
    case D3DTOP_SELECTARG1: return a1;
    case D3DTOP_SELECTARG2: return a2;
    case D3DTOP_MODULATE: return a1 + " * " + a2;
    case D3DTOP_MODULATE2X: return "2.0 * " + a1 + " * " + a2;
    case D3DTOP_MODULATE4X: return "4.0 * " + a1 + " * " + a2;
    case D3DTOP_ADD: return a1 + " + " + a2;
    case D3DTOP_ADDSIGNED: return a1 + " + " + a2 + " - vec4(0.5)";
    case D3DTOP_ADDSIGNED2X: return "2.0 * (" + a1 + " + " + a2 + " - vec4(0.5))";
    case D3DTOP_SUBTRACT: return a1 + " - " + a2;
    case D3DTOP_ADDSMOOTH: return a1 + " + " + a2 + " - " + a1 + " * " + a2;
    case D3DTOP_BLENDDIFFUSEALPHA: return "mix(" + a2 + ", " + a1 + ", v_diffuse.a)";
    case D3DTOP_BLENDTEXTUREALPHA: return "mix(" + a2 + ", " + a1 + ", " + texel + ".a)";
    case D3DTOP_BLENDFACTORALPHA: return "mix(" + a2 + ", " + a1 + ", u_texture_factor.a)";
    case D3DTOP_BLENDCURRENTALPHA: return "mix(" + a2 + ", " + a1 + ", current.a)";
    case D3DTOP_BLENDTEXTUREALPHAPM: return a1 + " + " + a2 + " * (1.0 - " + texel + ".a)";
    case D3DTOP_DOTPRODUCT3:
        return "vec4(4.0 * dot((" + a1 + ").rgb - vec3(0.5), (" + a2 + ").rgb - vec3(0.5)))";
    case D3DTOP_MULTIPLYADD: return a0 + " + " + a1 + " * " + a2;
    case D3DTOP_LERP: return "mix(" + a2 + ", " + a1 + ", " + a0 + ")";
    default: return a1;
    }
}

bool UsesTexture(const ProgramKey& key, int stage)
{
    const int fields[] = {ProgramKey::COLORARG0, ProgramKey::COLORARG1, ProgramKey::COLORARG2,
                          ProgramKey::ALPHAARG0, ProgramKey::ALPHAARG1, ProgramKey::ALPHAARG2};
    for (int field : fields)
        if ((key.Stage(stage, field) & D3DTA_SELECTMASK) == D3DTA_TEXTURE)
            return true;
    DWORD color = key.Stage(stage, ProgramKey::COLOROP);
    DWORD alpha = key.Stage(stage, ProgramKey::ALPHAOP);
    return color == D3DTOP_BLENDTEXTUREALPHA || color == D3DTOP_BLENDTEXTUREALPHAPM ||
           alpha == D3DTOP_BLENDTEXTUREALPHA || alpha == D3DTOP_BLENDTEXTUREALPHAPM;
}

const char* kLightingFunctions = R"(
uniform vec4 u_material_diffuse, u_material_ambient, u_material_specular, u_material_emissive;
uniform float u_material_power;
uniform vec4 u_global_ambient;
uniform int u_local_viewer;
uniform int u_light_type[8];
uniform vec4 u_light_diffuse[8], u_light_specular[8], u_light_ambient[8];
uniform vec3 u_light_position[8], u_light_direction[8];
uniform float u_light_range[8];
uniform vec3 u_light_attenuation[8];
uniform vec3 u_light_spot[8];   // falloff, cos(theta / 2), cos(phi / 2)

void Light(int count, vec3 position, vec3 normal, vec4 md, vec4 ma, vec4 ms, vec4 me,
           out vec4 diffuse, out vec4 specular)
{
    vec3 ambient_sum = vec3(0.0), diffuse_sum = vec3(0.0), specular_sum = vec3(0.0);
    vec3 to_viewer = u_local_viewer != 0 ? -normalize(position) : vec3(0.0, 0.0, -1.0);
    for (int i = 0; i < count; ++i) {
        vec3 to_light;
        float attenuation = 1.0;
        if (u_light_type[i] == 3) {
            to_light = -normalize(u_light_direction[i]);
        } else {
            vec3 offset = u_light_position[i] - position;
            float distance = length(offset);
            if (distance > u_light_range[i])
                continue;
            to_light = distance > 0.0 ? offset / distance : vec3(0.0, 0.0, -1.0);
            vec3 a = u_light_attenuation[i];
            float divisor = a.x + a.y * distance + a.z * distance * distance;
            attenuation = divisor > 0.0 ? 1.0 / divisor : 1.0;
            if (u_light_type[i] == 2) {
                float rho = dot(normalize(-u_light_direction[i]), to_light);
                vec3 spot = u_light_spot[i];
                if (rho <= spot.z)
                    attenuation = 0.0;
                else if (rho < spot.y)
                    attenuation *= pow((rho - spot.z) / (spot.y - spot.z), spot.x);
            }
        }
        ambient_sum += attenuation * u_light_ambient[i].rgb;
        float n_dot_l = dot(normal, to_light);
        if (n_dot_l > 0.0) {
            diffuse_sum += attenuation * n_dot_l * u_light_diffuse[i].rgb;
            float n_dot_h = dot(normal, normalize(to_light + to_viewer));
            if (n_dot_h > 0.0 && u_material_power > 0.0)
                specular_sum += attenuation * pow(n_dot_h, u_material_power) * u_light_specular[i].rgb;
        }
    }
    diffuse.rgb = me.rgb + ma.rgb * (u_global_ambient.rgb + ambient_sum) + md.rgb * diffuse_sum;
    diffuse.a = md.a;
    specular.rgb = ms.rgb * specular_sum;
    specular.a = ms.a;
    diffuse = clamp(diffuse, 0.0, 1.0);
    specular = clamp(specular, 0.0, 1.0);
}
)";

std::string MaterialColor(uint32_t source, const char* material)
{
    if (source == ProgramKey::SOURCE_DIFFUSE)
        return "a_diffuse";
    if (source == ProgramKey::SOURCE_SPECULAR)
        return "a_specular";
    return material;
}

}  // namespace

std::string ProgramCache::VertexSource(const ProgramKey& key)
{
    const uint32_t* v = key.values;
    std::string s = "#version 330 compatibility\n";
    s += "layout(location = 0) in vec4 a_position;\n"
         "layout(location = 1) in vec3 a_normal;\n"
         "layout(location = 2) in vec4 a_diffuse;\n"
         "layout(location = 3) in vec4 a_specular;\n";
    for (uint32_t i = 0; i < v[ProgramKey::TEXCOUNT]; ++i)
        s += Format("layout(location = %d) in vec2 a_texture%d;\n", 4 + i, i);
    s += "uniform mat4 u_world_view, u_projection;\n"
         "uniform mat3 u_normal_matrix;\n"
         "uniform vec2 u_pixel_offset;\n"
         "uniform mat4 u_texture_matrix[8];\n"
         "uniform vec4 u_fog_params;\n";   // start, end, density
    s += Varyings(key, true);
    if (v[ProgramKey::LIGHTING])
        s += kLightingFunctions;
    s += "void main()\n{\n";
    s += v[ProgramKey::DIFFUSE] ? "    vec4 diffuse = a_diffuse;\n" : "    vec4 diffuse = vec4(1.0);\n";
    s += v[ProgramKey::SPECULAR] ? "    vec4 specular = a_specular;\n" : "    vec4 specular = vec4(0.0);\n";
    s += "    vec3 normal = vec3(0.0);\n    vec3 position = vec3(0.0);\n";
    if (v[ProgramKey::RHW]) {
        s += "    gl_Position = a_position;\n";
    } else {
        s += "    vec4 eye = u_world_view * vec4(a_position.xyz, 1.0);\n"
             "    position = eye.xyz;\n"
             "    gl_Position = u_projection * eye;\n"
             "    gl_Position.xy += u_pixel_offset * gl_Position.w;\n";
        if (v[ProgramKey::NORMAL]) {
            s += "    normal = u_normal_matrix * a_normal;\n";
            if (v[ProgramKey::NORMALIZE])
                s += "    if (dot(normal, normal) > 0.0) normal = normalize(normal);\n";
        }
        if (v[ProgramKey::LIGHTING]) {
            s += "    Light(" + Format("%d", v[ProgramKey::LIGHT_COUNT]) + ", position, normal, " +
                 MaterialColor(v[ProgramKey::DIFFUSE_SOURCE], "u_material_diffuse") + ", " +
                 MaterialColor(v[ProgramKey::AMBIENT_SOURCE], "u_material_ambient") + ", " +
                 MaterialColor(v[ProgramKey::SPECULAR_SOURCE], "u_material_specular") + ", " +
                 MaterialColor(v[ProgramKey::EMISSIVE_SOURCE], "u_material_emissive") +
                 ", diffuse, specular);\n";
        }
    }
    s += "    v_diffuse = diffuse;\n    v_specular = specular;\n";
    // Fog computed per vertex on the eye distance.
    uint32_t fog = v[ProgramKey::FOG];
    s += "    v_fog = 1.0;\n";
    if (fog >= ProgramKey::FOG_VERTEX_LINEAR && fog <= ProgramKey::FOG_VERTEX_EXP2) {
        s += v[ProgramKey::RANGE_FOG] ? "    float fog_distance = length(position);\n"
                                      : "    float fog_distance = abs(position.z);\n";
        if (fog == ProgramKey::FOG_VERTEX_LINEAR)
            s += "    v_fog = (u_fog_params.y - fog_distance) / (u_fog_params.y - u_fog_params.x);\n";
        else if (fog == ProgramKey::FOG_VERTEX_EXP)
            s += "    v_fog = exp(-u_fog_params.z * fog_distance);\n";
        else
            s += "    v_fog = exp(-pow(u_fog_params.z * fog_distance, 2.0));\n";
    } else if (fog == ProgramKey::FOG_SPECULAR_ALPHA) {
        s += "    v_fog = specular.a;\n";
    }
    // Texture coordinates of each stage: a vertex set or a generated vector.
    uint32_t stages = v[ProgramKey::STAGE_COUNT];
    for (uint32_t stage = 0; stage < stages; ++stage) {
        uint32_t set = key.Stage(stage, ProgramKey::COORD_SET);
        uint32_t gen = key.Stage(stage, ProgramKey::COORD_GEN);
        uint32_t flags = key.Stage(stage, ProgramKey::TRANSFORM_FLAGS);
        std::string input;
        if (gen == D3DTSS_TCI_CAMERASPACENORMAL >> 16) {
            input = "vec4(dot(normal, normal) > 0.0 ? normalize(normal) : normal, 1.0)";
        } else if (gen == D3DTSS_TCI_CAMERASPACEPOSITION >> 16) {
            input = "vec4(position, 1.0)";
        } else if (gen == D3DTSS_TCI_CAMERASPACEREFLECTIONVECTOR >> 16) {
            s += Format("    vec3 incident%d = u_local_viewer_position != 0 ? normalize(position) : "
                        "vec3(0.0, 0.0, 1.0);\n", stage);
            s += Format("    vec3 unit_normal%d = dot(normal, normal) > 0.0 ? normalize(normal) : normal;\n",
                        stage);
            input = Format("vec4(reflect(incident%d, unit_normal%d), 1.0)", stage, stage);
        } else if (set < v[ProgramKey::TEXCOUNT]) {
            // Two coordinates take 1 in the third place, so that 2D transforms
            // translate through the third row.
            input = Format("vec4(a_texture%d, 1.0, 0.0)", set);
        } else {
            input = "vec4(0.0, 0.0, 1.0, 0.0)";
        }
        uint32_t count = flags & 0xff;
        if (count != 0) {
            // A projected set is divided per pixel, in the fragment program.
            s += Format("    v_coord[%d] = u_texture_matrix[%d] * ", stage, stage) + input + ";\n";
        } else {
            s += Format("    v_coord[%d] = ", stage) + input + ";\n";
        }
    }
    s += "}\n";
    if (s.find("u_local_viewer_position") != std::string::npos) {
        // Only the lighting block declares the viewer switch.
        if (!v[ProgramKey::LIGHTING])
            s.insert(s.find("void main()"), "uniform int u_local_viewer;\n");
        for (size_t at; (at = s.find("u_local_viewer_position")) != std::string::npos;)
            s.replace(at, 23, "u_local_viewer");
    }
    return s;
}

std::string ProgramCache::FragmentSource(const ProgramKey& key)
{
    const uint32_t* v = key.values;
    std::string s = "#version 330 compatibility\n";
    s += Varyings(key, false);
    s += "uniform vec4 u_texture_factor;\n"
         "uniform vec3 u_fog_color;\n"
         "uniform vec4 u_fog_params;\n"
         "uniform float u_alpha_reference;\n"
         "layout(location = 0) out vec4 o_color;\n";
    uint32_t stages = v[ProgramKey::STAGE_COUNT];
    for (uint32_t stage = 0; stage < stages; ++stage) {
        uint32_t kind = key.Stage(stage, ProgramKey::TEXTURE_KIND);
        if (kind == ProgramKey::TEXTURE_2D)
            s += Format("uniform sampler2D u_sampler%d;\n", stage);
        else if (kind == ProgramKey::TEXTURE_CUBE)
            s += Format("uniform samplerCube u_sampler%d;\n", stage);
    }
    s += "void main()\n{\n    vec4 current = v_diffuse;\n    vec4 temp = vec4(0.0);\n";
    for (uint32_t stage = 0; stage < stages; ++stage) {
        if (UsesTexture(key, stage)) {
            uint32_t kind = key.Stage(stage, ProgramKey::TEXTURE_KIND);
            uint32_t flags = key.Stage(stage, ProgramKey::TRANSFORM_FLAGS);
            std::string coord = Format("v_coord[%d]", stage);
            if ((flags & D3DTTFF_PROJECTED) && (flags & 0xff) >= 2) {
                // Divided by the last of the counted coordinates.
                uint32_t count = flags & 0xff;
                std::string last = coord + (count == 2 ? ".y" : count == 3 ? ".z" : ".w");
                s += Format("    vec4 coord%d = ", stage) + last + " != 0.0 ? " + coord + " / " + last + " : " +
                     coord + ";\n";
                coord = Format("coord%d", stage);
            }
            if (kind == ProgramKey::TEXTURE_2D)
                s += Format("    vec4 texel%d = texture(u_sampler%d, ", stage, stage) + coord + ".xy);\n";
            else if (kind == ProgramKey::TEXTURE_CUBE)
                s += Format("    vec4 texel%d = texture(u_sampler%d, ", stage, stage) + coord + ".xyz);\n";
            else
                s += Format("    vec4 texel%d = vec4(0.0, 0.0, 0.0, 1.0);\n", stage);
        }
        DWORD color_op = key.Stage(stage, ProgramKey::COLOROP);
        DWORD alpha_op = key.Stage(stage, ProgramKey::ALPHAOP);
        std::string color = Operation(color_op, Argument(key.Stage(stage, ProgramKey::COLORARG0), stage),
                                      Argument(key.Stage(stage, ProgramKey::COLORARG1), stage),
                                      Argument(key.Stage(stage, ProgramKey::COLORARG2), stage), stage);
        std::string alpha;
        if (alpha_op == D3DTOP_DISABLE)
            alpha = "current.a";
        else
            alpha = "(" + Operation(alpha_op, Argument(key.Stage(stage, ProgramKey::ALPHAARG0), stage),
                                    Argument(key.Stage(stage, ProgramKey::ALPHAARG1), stage),
                                    Argument(key.Stage(stage, ProgramKey::ALPHAARG2), stage), stage) +
                    ").a";
        s += Format("    vec4 result%d = clamp(vec4((", stage) + color + ").rgb, " + alpha + "), 0.0, 1.0);\n";
        // The dot product goes to all four channels.
        if (color_op == D3DTOP_DOTPRODUCT3)
            s += Format("    result%d.a = result%d.r;\n", stage, stage);
        if (key.Stage(stage, ProgramKey::RESULTARG) == D3DTA_TEMP)
            s += Format("    temp = result%d;\n", stage);
        else
            s += Format("    current = result%d;\n", stage);
    }
    s += "    vec4 color = current;\n";
    if (v[ProgramKey::SPECULAR_ADD])
        s += "    color.rgb = clamp(color.rgb + v_specular.rgb, 0.0, 1.0);\n";
    uint32_t fog = v[ProgramKey::FOG];
    if (fog == ProgramKey::FOG_TABLE_LINEAR)
        s += "    float fog = (u_fog_params.y - gl_FragCoord.z) / (u_fog_params.y - u_fog_params.x);\n";
    else if (fog == ProgramKey::FOG_TABLE_EXP)
        s += "    float fog = exp(-u_fog_params.z * gl_FragCoord.z);\n";
    else if (fog == ProgramKey::FOG_TABLE_EXP2)
        s += "    float fog = exp(-pow(u_fog_params.z * gl_FragCoord.z, 2.0));\n";
    else if (fog != ProgramKey::FOG_NONE)
        s += "    float fog = v_fog;\n";
    if (fog != ProgramKey::FOG_NONE)
        s += "    color.rgb = mix(u_fog_color, color.rgb, clamp(fog, 0.0, 1.0));\n";
    uint32_t func = v[ProgramKey::ALPHA_FUNC];
    if (func != 0 && func != D3DCMP_ALWAYS) {
        // The test compares 8-bit values, as the alpha reference is one.
        const char* compare = "false";
        switch (func) {
        case D3DCMP_NEVER: compare = "false"; break;
        case D3DCMP_LESS: compare = "a < u_alpha_reference"; break;
        case D3DCMP_EQUAL: compare = "a == u_alpha_reference"; break;
        case D3DCMP_LESSEQUAL: compare = "a <= u_alpha_reference"; break;
        case D3DCMP_GREATER: compare = "a > u_alpha_reference"; break;
        case D3DCMP_NOTEQUAL: compare = "a != u_alpha_reference"; break;
        case D3DCMP_GREATEREQUAL: compare = "a >= u_alpha_reference"; break;
        }
        s += "    float a = floor(color.a * 255.0 + 0.5);\n";
        s += std::string("    if (!(") + compare + ")) discard;\n";
    }
    s += "    o_color = color;\n}\n";
    return s;
}

namespace {

GLuint Compile(GLenum type, const std::string& source)
{
    GLuint shader = glCreateShader(type);
    const char* text = source.c_str();
    glShaderSource(shader, 1, &text, nullptr);
    glCompileShader(shader);
    GLint ok = 0;
    glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
    if (!ok) {
        char log[2048];
        glGetShaderInfoLog(shader, sizeof(log), nullptr, log);
        std::fprintf(stderr, "d3d8: shader does not compile: %s\n%s\n", log, text);
        glDeleteShader(shader);
        return 0;
    }
    return shader;
}

}  // namespace

const FixedFunctionProgram* ProgramCache::Get(const ProgramKey& key)
{
    auto found = programs_.find(key);
    if (found != programs_.end())
        return found->second.program ? &found->second : nullptr;
    std::string vertexSource = VertexSource(key), fragmentSource = FragmentSource(key);
    std::string sources = vertexSource + '\0' + fragmentSource;
    auto alike = bySource_.find(sources);
    if (alike != bySource_.end()) {
        programs_[key] = alike->second;
        return alike->second.program ? &programs_[key] : nullptr;
    }
    FixedFunctionProgram& p = bySource_[sources];
    programs_[key] = p;
    ++built_;
    GLuint vertex = Compile(GL_VERTEX_SHADER, vertexSource);
    GLuint fragment = vertex ? Compile(GL_FRAGMENT_SHADER, fragmentSource) : 0;
    if (!vertex || !fragment) {
        if (vertex)
            glDeleteShader(vertex);
        return nullptr;
    }
    GLuint program = glCreateProgram();
    glAttachShader(program, vertex);
    glAttachShader(program, fragment);
    glLinkProgram(program);
    glDeleteShader(vertex);
    glDeleteShader(fragment);
    GLint ok = 0;
    glGetProgramiv(program, GL_LINK_STATUS, &ok);
    if (!ok) {
        char log[2048];
        glGetProgramInfoLog(program, sizeof(log), nullptr, log);
        std::fprintf(stderr, "d3d8: program does not link: %s\n", log);
        glDeleteProgram(program);
        return nullptr;
    }
    p.program = program;
    auto at = [program](const char* name) { return glGetUniformLocation(program, name); };
    p.world_view = at("u_world_view");
    p.projection = at("u_projection");
    p.normal_matrix = at("u_normal_matrix");
    p.pixel_offset = at("u_pixel_offset");
    for (int i = 0; i < D3D_STAGE_COUNT; ++i) {
        char name[32];
        std::snprintf(name, sizeof(name), "u_texture_matrix[%d]", i);
        p.texture_matrix[i] = at(name);
        std::snprintf(name, sizeof(name), "u_sampler%d", i);
        p.sampler[i] = at(name);
    }
    p.material_diffuse = at("u_material_diffuse");
    p.material_ambient = at("u_material_ambient");
    p.material_specular = at("u_material_specular");
    p.material_emissive = at("u_material_emissive");
    p.material_power = at("u_material_power");
    p.global_ambient = at("u_global_ambient");
    p.local_viewer = at("u_local_viewer");
    p.light_type = at("u_light_type");
    p.light_diffuse = at("u_light_diffuse");
    p.light_specular = at("u_light_specular");
    p.light_ambient = at("u_light_ambient");
    p.light_position = at("u_light_position");
    p.light_direction = at("u_light_direction");
    p.light_range = at("u_light_range");
    p.light_attenuation = at("u_light_attenuation");
    p.light_spot = at("u_light_spot");
    p.texture_factor = at("u_texture_factor");
    p.fog_color = at("u_fog_color");
    p.fog_params = at("u_fog_params");
    p.alpha_reference = at("u_alpha_reference");
    glUseProgram(program);
    for (int i = 0; i < D3D_STAGE_COUNT; ++i)
        if (p.sampler[i] >= 0)
            glUniform1i(p.sampler[i], i);
    FixedFunctionProgram& made = programs_[key];
    made = p;
    return &made;
}

void ProgramCache::Clear()
{
    for (auto& entry : bySource_)
        if (entry.second.program)
            glDeleteProgram(entry.second.program);
    bySource_.clear();
    programs_.clear();
}

ProgramCache::~ProgramCache()
{
    Clear();
}
