#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "engine/base/error_box.h"
#include "engine/files/path.h"
#include "engine/files/virtual_file_system.h"
#include "engine/render/shader_manager.h"
#include "engine/render/tag_document.h"

namespace {

// Each pass draws every item again; real shaders have one to three.
constexpr int kMaxPasses = 16;

struct NamedValue {
    const char* name;
    int32_t value;
};

const NamedValue kPriorities[] = {{"PR_FIRST", 0}, {"PR_OPAQUE", 3}, {"PR_ADDITIVE", 6}, {"PR_ADDITIVE2", 7},
    {"PR_ADDITIVE3", 8}, {"PR_TRANSPARENT", 12}, {"PR_TRANSPARENT2", 13}, {"PR_TRANSPARENT3", 14}, {"PR_LAST", 15}};
const NamedValue kMipFilters[] = {{"MIP_NONE", D3DTEXF_NONE}, {"MIP_POINT", D3DTEXF_POINT}, {"MIP_LINEAR", D3DTEXF_LINEAR}};
const NamedValue kTexgens[] = {{"TG_PASSTHRU", TG_PASSTHRU}, {"TG_SPHEREREFLECTION", TG_SPHEREREFLECTION},
    {"TG_CAMERAREFLECTION", TG_CAMERAREFLECTION}, {"TG_CUBEREFLECTION", TG_CUBEREFLECTION}};
const NamedValue kBlends[] = {{"BL_ZERO", D3DBLEND_ZERO}, {"BL_ONE", D3DBLEND_ONE}, {"BL_INVSRCCOLOR", D3DBLEND_INVSRCCOLOR},
    {"BL_SRCALPHA", D3DBLEND_SRCALPHA}, {"BL_INVSRCALPHA", D3DBLEND_INVSRCALPHA}, {"BL_DESTALPHA", D3DBLEND_DESTALPHA},
    {"BL_INVDESTALPHA", D3DBLEND_INVDESTALPHA}, {"BL_DESTCOLOR", D3DBLEND_DESTCOLOR},
    {"BL_INVDESTCOLOR", D3DBLEND_INVDESTCOLOR}, {"BL_SRCALPHASAT", D3DBLEND_SRCALPHASAT},
    {"BL_BOTHSRCALPHA", D3DBLEND_BOTHSRCALPHA}, {"BL_BOTHINVSRCALPHA", D3DBLEND_BOTHINVSRCALPHA}};
const NamedValue kColourOps[] = {{"PO_SELECTARG1", D3DTOP_SELECTARG1}, {"PO_SELECTARG2", D3DTOP_SELECTARG2},
    {"PO_MODULATE", D3DTOP_MODULATE}, {"PO_DOT3", D3DTOP_DOTPRODUCT3}, {"PO_ADD", D3DTOP_ADD}};
const NamedValue kAlphaOps[] = {{"PO_SELECTARG1", D3DTOP_SELECTARG1}, {"PO_SELECTARG2", D3DTOP_SELECTARG2},
    {"PO_MODULATE", D3DTOP_MODULATE}, {"PO_ADD", D3DTOP_ADD}};
const NamedValue kArguments[] = {{"PA_DIFFUSE", D3DTA_DIFFUSE}, {"PA_TEXTURE", D3DTA_TEXTURE}, {"PA_TFACTOR", D3DTA_TFACTOR}};
const NamedValue kCulls[] = {{"CULL_NONE", D3DCULL_NONE}, {"CULL_CW", D3DCULL_CW}, {"CULL_CCW", D3DCULL_CCW}};
const NamedValue kFills[] = {{"SOLID", D3DFILL_SOLID}, {"WIREFRAME", D3DFILL_WIREFRAME}};
const NamedValue kCompares[] = {{"ALWAYS", D3DCMP_ALWAYS}, {"LESS", D3DCMP_LESS}, {"LESSEQUAL", D3DCMP_LESSEQUAL}};
const NamedValue kWaves[] = {{"WF_CONSTANT", WF_CONSTANT}, {"WF_SIN", WF_SIN}, {"WF_TRIANGLE", WF_TRIANGLE},
    {"WF_SQUARE", WF_SQUARE}, {"WF_SAWTOOTH", WF_SAWTOOTH}, {"WF_INVSAWTOOTH", WF_INVSAWTOOTH}};

// A keyword element with at least one child, or none.
TagNode* Keyword(const TagNode* parent, const char* name)
{
    TagNode* node = parent->FindChild(name);
    if (!node || node->type != TAG_ELEMENT || node->children.empty())
        return nullptr;
    return node;
}

bool Present(const TagNode* parent, const char* name)
{
    TagNode* node = parent->FindChild(name);
    return node && node->type == TAG_ELEMENT;
}

template <size_t N>
void ReadWord(const TagNode* parent, const char* name, const NamedValue (&table)[N], int32_t& field)
{
    TagNode* node = Keyword(parent, name);
    const char* word = node ? node->ChildString(0) : nullptr;
    if (!word)
        return;
    for (const NamedValue& entry : table)
        if (std::strcmp(entry.name, word) == 0) {
            field = entry.value;
            return;
        }
}

void ReadFloat(const TagNode* parent, const char* name, float& field)
{
    TagNode* node = Keyword(parent, name);
    float value;
    if (node && node->ChildFloat(0, value))
        field = value;
}

void ReadColour(const TagNode* parent, const char* name, D3DCOLORVALUE& colour)
{
    TagNode* node = Keyword(parent, name);
    if (!node)
        return;
    float rgb[3] = {colour.r, colour.g, colour.b};
    for (size_t i = 0; i < 3; i++)
        node->ChildFloat(i, rgb[i]);
    colour = {rgb[0], rgb[1], rgb[2], 1.0f};
}

uint32_t ColourByte(float v)
{
    // Clamped before packing: out-of-range components would spill into other bytes.
    if (!(v > 0.0f))
        return 0;
    if (v > 1.0f)
        v = 1.0f;
    return static_cast<uint32_t>(v * 255.0f);
}

void UpperCase(char* text)
{
    for (; *text; text++)
        *text = static_cast<char>(std::toupper(static_cast<unsigned char>(*text)));
}

} // namespace

namespace ShaderManager {

int ParseWaveform(TagNode* element, Waveform& wave)
{
    std::memset(&wave, 0, sizeof wave);
    if (!element)
        return 0;
    ReadWord(element, "TYPE", kWaves, wave.type);
    ReadFloat(element, "BASE", wave.base);
    ReadFloat(element, "AMPLITUDE", wave.amplitude);
    ReadFloat(element, "FREQUENCY", wave.frequency);
    ReadFloat(element, "OFFSET", wave.offset);
    return 1;
}

int ParsePass(TagNode* element, ShaderPass& pass)
{
    if (TagNode* lighting = Keyword(element, "LIGHTING")) {
        ReadColour(lighting, "AMBIENT", pass.material.Ambient);
        ReadColour(lighting, "DIFFUSE", pass.material.Diffuse);
        ReadColour(lighting, "SPECULAR", pass.material.Specular);
        ReadFloat(lighting, "POWER", pass.material.Power);
    }
    if (TagNode* texture = Keyword(element, "TEXTURE")) {
        if (const char* name = texture->ChildString(0)) {
            std::free(pass.textureName);
            pass.textureName = static_cast<char*>(std::malloc(std::strlen(name) + 1));
            if (!pass.textureName)
                return -1;
            std::strcpy(pass.textureName, name);
        }
    }
    ReadWord(element, "MIP", kMipFilters, pass.mipFilter);
    if (TagNode* texgen = Keyword(element, "TEXGEN"))
        ReadWord(texgen, "TYPE", kTexgens, pass.texgenType);
    if (TagNode* blend = Keyword(element, "BLEND")) {
        ReadWord(blend, "SRC", kBlends, pass.blendSource);
        ReadWord(blend, "DST", kBlends, pass.blendDestination);
    }
    if (TagNode* colour = Keyword(element, "COLOR")) {
        ReadWord(colour, "OP", kColourOps, pass.colorOp);
        ReadWord(colour, "ARG1", kArguments, pass.colorArg1);
        ReadWord(colour, "ARG2", kArguments, pass.colorArg2);
    }
    if (TagNode* alpha = Keyword(element, "ALPHA")) {
        ReadWord(alpha, "OP", kAlphaOps, pass.alphaOp);
        ReadWord(alpha, "ARG1", kArguments, pass.alphaArg1);
        ReadWord(alpha, "ARG2", kArguments, pass.alphaArg2);
    }
    if (TagNode* factor = Keyword(element, "TFACTORCOLOR")) {
        if (ParseWaveform(Keyword(factor, "WAVE"), pass.tfactorColorWave)) {
            pass.flags |= PASS_TFACTORCOLOR_WAVE;
        } else if (TagNode* rgb = Keyword(factor, "RGB")) {
            float c[3] = {0, 0, 0};
            for (size_t i = 0; i < 3; i++)
                rgb->ChildFloat(i, c[i]);
            pass.textureFactor = ColourByte(c[0]) << 16 | ColourByte(c[1]) << 8 | ColourByte(c[2]);
        }
    }
    if (TagNode* factor = Keyword(element, "TFACTORALPHA"))
        if (ParseWaveform(Keyword(factor, "WAVE"), pass.tfactorAlphaWave))
            pass.flags |= PASS_TFACTORALPHA_WAVE;
    if (Present(element, "SPECULARHIGHLIGHT"))
        pass.flags |= PASS_SPECULARHIGHLIGHT;
    ReadWord(element, "CULL", kCulls, pass.cullMode);
    ReadWord(element, "FILLMODE", kFills, pass.fillMode);
    if (TagNode* shade = Keyword(element, "SHADEMODE")) {
        const char* word = shade->ChildString(0);
        if (word)
            pass.shadeMode = std::strcmp(word, "FLAT") == 0 ? D3DSHADE_FLAT : D3DSHADE_GOURAUD;
    }
    if (TagNode* scale = Keyword(element, "SCALE")) {
        if (ParseWaveform(Keyword(scale, "WAVE"), pass.scaleWave))
            pass.flags |= PASS_SCALE_WAVE | PASS_CPU_VERTICES;
    }
    if (TagNode* scale = Keyword(element, "MATRIXSCALE")) {
        if (ParseWaveform(Keyword(scale, "WAVE"), pass.scaleWave))
            pass.flags |= PASS_MATRIXSCALE_WAVE;
    }
    if (Present(element, "NOZWRITE"))
        pass.flags |= PASS_NOZWRITE;
    ReadWord(element, "ZCMP", kCompares, pass.depthCompare);
    return 0;
}

int ParseShader(TagNode* element)
{
    TagNode* nameNode = Keyword(element, "NAME");
    const char* written = nameNode ? nameNode->ChildString(0) : nullptr;
    if (!written) {
        ErrorBox("Error: Shader has no name");
        return -1;
    }
    char name[kMaxName + 1];
    std::snprintf(name, sizeof name, "%s", written);
    UpperCase(name);
    if (FindShaderId(name) != -1) {
        ErrorBox("Error: Shader %s has already been parsed", written);
        return -1;
    }
    int passes = 0;
    for (TagNode* child : element->children)
        if (child->Is("PASS"))
            passes++;
    if (passes > kMaxPasses) {
        ErrorBox("Error: Shader %s refused: %d passes (at most %d)", written, passes, kMaxPasses);
        return -1;
    }
    Shader* s = NewShader(name, passes);
    if (!s)
        return -1;
    int p = 0;
    for (TagNode* child : element->children) {
        if (!child->Is("PASS"))
            continue;
        if (ParsePass(child, s->passes[p++]) != 0) {
            FreeShader(s);
            return -1;
        }
    }
    if (TagNode* voxelize = element->FindChild("VOXELIZE"); voxelize && voxelize->type == TAG_ELEMENT) {
        s->flags |= SHADER_VOXELIZE;
        if (Present(voxelize, "NOCULL"))
            s->flags |= SHADER_NOCULL;
        if (Present(voxelize, "STATIC"))
            s->flags |= SHADER_STATIC;
    }
    if (Present(element, "AUTOSPRITE")) {
        s->autosprite = 1;
        s->flags |= SHADER_CPU_VERTICES;
    }
    if (Present(element, "DISTORTNORMAL")) {
        s->distortNormal = 1;
        s->flags |= SHADER_CPU_VERTICES;
    }
    ReadWord(element, "PRIORITY", kPriorities, s->priority);
    s->receiveShadows = Present(element, "RECEIVESHADOWS");
    s->projectShadows = Present(element, "PROJECTSHADOWS");
    s->projectBeams = Present(element, "PROJECTBEAMS");
    int id = AddShader(s);
    if (id == -1)
        FreeShader(s);
    return id;
}

int ParseFile(const char* path)
{
    TagDocument document;
    if (document.Load(path) != 0) {
        ErrorBox("Error: Error parsing %s", path);
        return -1;
    }
    for (TagNode* child : document.GetRoot()->children) {
        if (!child->Is("SHADER"))
            continue;
        if (ParseShader(child) == -1) {
            ErrorBox("Error parsing %s\n", path);
            return -1;
        }
    }
    return 0;
}

int ParseFolder(const char* folder)
{
    int result = 0;
    char path[kMaxPath];
    if (VirtualFileSystem::FindFirst(folder, "*.txt")) {
        while (VirtualFileSystem::FindNext(path))
            if (ParseFile(path) != 0) {
                result = -1;
                break;
            }
    }
    VirtualFileSystem::FindClose();
    return result;
}

} // namespace ShaderManager
