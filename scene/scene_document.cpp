/*
 * Turns a scene's tag text into the binary scene layout. ConvertSceneFile parses the text,
 * ConvertSceneText runs the readers in a fixed order over one SceneDocument, and its Write then
 * puts the collected lists on the stream. The readers turn the text's IDs into list positions
 * through ID maps, so a list has to be filled before something that refers to it is resolved. Any
 * reader's failure ends the conversion before a byte is written. Shaders acquired on the way
 * belong to the document and are released with it.
 */
#include "scene/scene_document.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <new>

#include "engine/base/error_box.h"
#include "engine/files/path.h"
#include "engine/files/stream.h"
#include "engine/files/virtual_file_system.h"
#include "engine/render/shader_manager.h"
#include "engine/render/tag_document.h"
#include "scene/scene.h"
#include "scene/scene_file.h"

namespace {

// Looks at direct children only and keeps their order in the text, which becomes the order of the
// lists and so the indices in the binary file. The pointers are borrowed from the tag tree.
std::vector<const TagNode*> Children(const TagNode* scene, const char* tag)
{
    std::vector<const TagNode*> out;
    for (const TagNode* child : scene->children)
        if (child->Is(tag))
            out.push_back(child);
    return out;
}

// Leaves out untouched on failure, so a caller can treat a missing tag either as an error or as a
// cue to use its own default.
bool Integer(const TagNode* parent, const char* name, int32_t& out)
{
    const TagNode* node = parent->FindChild(name);
    uint32_t w;
    if (!node || !node->ChildWord(0, w))
        return false;
    out = static_cast<int32_t>(w);
    return true;
}

// Fails on the first number that is missing, infinite or NaN. Earlier elements of out have been
// overwritten by then, so a caller that wants to keep its defaults must read into a temporary
// array.
bool Floats(const TagNode* parent, const char* name, float* out, size_t n)
{
    const TagNode* node = parent->FindChild(name);
    if (!node)
        return false;
    for (size_t i = 0; i < n; i++)
        if (!node->ChildFloat(i, out[i]) || !std::isfinite(out[i]))
            return false;
    return true;
}

// Null when the tag is absent; callers test for it wherever the text is required.
const char* Text(const TagNode* parent, const char* name)
{
    const TagNode* node = parent->FindChild(name);
    return node ? node->ChildString(0) : nullptr;
}

bool Rotation(const TagNode* parent, const char* name, Quaternion& q)
{
    float v[4];
    if (!Floats(parent, name, v, 4))
        return false;
    // The text's fourth number goes first: 0 0 0 1 in the text becomes {1, 0, 0, 0} here.
    q = {v[3], v[0], v[1], v[2]};
    return true;
}

bool Position(const TagNode* parent, const char* name, Vector3& p)
{
    float v[3];
    if (!Floats(parent, name, v, 3))
        return false;
    p = {v[0], v[1], v[2]};
    return true;
}

// The list position an ID stands for: its own, or the first element's when
// it names nothing; -1 when the list is empty.
long Lookup(const std::map<int32_t, size_t>& ids, size_t count, int32_t id)
{
    // The count decides about -1, not the map, so a caller with a non-empty list always gets a
    // usable position, even for an unknown ID.
    if (count == 0)
        return -1;
    auto it = ids.find(id);
    return it == ids.end() ? 0 : static_cast<long>(it->second);
}

// The name the shader manager gives a shader it makes for a material.
std::string ShaderKey(const char* name)
{
    // A name that gives no base name yields an empty key. Otherwise the base name is cut to
    // kMaxName characters and put in upper case.
    char base[kMaxPath];
    if (!GetBaseName(base, name))
        base[0] = 0;
    std::string key = base;
    if (key.size() > static_cast<size_t>(ShaderManager::kMaxName))
        key.resize(ShaderManager::kMaxName);
    // The cast to unsigned char matters: toupper is undefined for the negative values a plain char
    // can hold.
    for (char& c : key)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return key;
}

// Maps 0..1 to 0..255, dropping the fraction: 0.5 gives 127.5 and so 127. The negated test also
// sends NaN to 0, and the upper clamp keeps the result within its eight bits when colours are
// packed.
uint32_t ColourComponent(float v)
{
    float c = v * 255.0f;
    if (!(c > 0.0f))
        return 0;
    if (c >= 255.0f)
        return 255;
    return static_cast<uint32_t>(c);
}

// Writes the block as one item, so a result of 1 means all of it went out. An empty block succeeds
// without a call.
bool WriteAll(Stream* out, const void* data, size_t size)
{
    return size == 0 || VirtualFileSystem::Write(data, static_cast<int>(size), 1, out) == 1;
}

// Writes the value's bytes as they lie in memory, so the argument's type fixes the width in the
// file; that is why callers cast sizes to uint32_t first.
template <typename T>
bool WriteValue(Stream* out, const T& v)
{
    return WriteAll(out, &v, sizeof v);
}

// Seven floats, 28 bytes: the position, then the rotation with w first, unlike the text, where x
// comes first.
bool WritePlacement(Stream* out, const Vector3& p, const Quaternion& q)
{
    const float v[7] = {p.x, p.y, p.z, q.w, q.x, q.y, q.z};
    return WriteAll(out, v, sizeof v);
}

} // namespace

// Gives back one reference per material, matching the one ReadMaterials took for it, so two
// materials sharing a shader release it twice. A names-only document took none.
SceneDocument::~SceneDocument()
{
    if (namesOnly)
        return;
    for (const Material& m : materials)
        if (m.shader != -1)
            ShaderManager::ReleaseShader(m.shader);
}

int SceneDocument::ReadTextures(const TagNode* scene)
{
    for (const TagNode* t : Children(scene, "TEXTURE")) {
        const char* file = Text(t, "FILE");
        int32_t id;
        char base[kMaxPath];
        if (!file || !Integer(t, "ID", id) || !GetBaseName(base, file))
            return -1;
        // The size before the push is the new texture's position. When an ID occurs twice, emplace
        // keeps the first; the later texture is still stored, but the ID does not lead to it.
        textureIds.emplace(id, textures.size());
        textures.push_back(base);
    }
    return 0;
}

// Needs the texture list complete. The kind follows from which textures are named: 1 diffuse only,
// 2 reflection only, 3 both, 4 neither, where a plain colour is used.
int SceneDocument::ReadMaterials(const TagNode* scene)
{
    for (const TagNode* m : Children(scene, "MATERIAL")) {
        const char* name = Text(m, "NAME");
        int32_t diffuse, reflection, id;
        if (!name || !Integer(m, "DIFFUSETEXTUREID", diffuse) || !Integer(m, "REFLECTIONTEXTUREID", reflection)
            || !Integer(m, "ID", id))
            return -1;
        const char* first = nullptr;
        const char* second = nullptr;
        int kind;
        uint32_t colour = 0;
        if (diffuse == -1 && reflection == -1) {
            float c[3];
            if (!Floats(m, "DIFFUSECOLOR", c, 3))
                return -1;
            kind = 4;
            // Packed as red, green, blue from the high byte down: 1, 0.5, 0 gives 0xFF7F00.
            colour = ColourComponent(c[0]) << 16 | ColourComponent(c[1]) << 8 | ColourComponent(c[2]);
        } else {
            // -2 marks a texture the material does not ask for, keeping it apart from Lookup's -1,
            // which means one was asked for but the scene has no textures. Past the check below, a
            // negative value can only be -2.
            long d = diffuse != -1 ? Lookup(textureIds, textures.size(), diffuse) : -2;
            long r = reflection != -1 ? Lookup(textureIds, textures.size(), reflection) : -2;
            if (d == -1 || r == -1)
                return -1;
            if (d >= 0 && r >= 0) {
                kind = 3;
                // The pointer stays valid through the shader's creation because the texture list
                // does not change in this method.
                first = textures[static_cast<size_t>(d)].c_str();
                second = textures[static_cast<size_t>(r)].c_str();
            } else if (d >= 0) {
                kind = 1;
                first = textures[static_cast<size_t>(d)].c_str();
            } else {
                kind = 2;
                first = textures[static_cast<size_t>(r)].c_str();
            }
        }
        Material material = {-1, std::string()};
        // A shader already registered under this name is shared as it is; the kind, textures and
        // colour worked out above count only when a new one is created.
        int existing = ShaderManager::FindShaderId(name);
        // Names-only mode takes no reference and creates nothing. It uses the registered name if
        // there is one, else the name ShaderKey derives.
        if (namesOnly) {
            char found[ShaderManager::kMaxName + 1];
            if (existing != -1 && ShaderManager::GetShaderName(existing, found) == 0)
                material.name = found;
            else
                material.name = ShaderKey(name);
        } else {
            // A shader that cannot be had is no failure here: the material stays in the list with
            // an empty name, so the positions of the others still hold.
            material.shader = existing != -1 ? ShaderManager::AcquireShader(name)
                                             : ShaderManager::CreateShader(name, kind, first, second, colour);
            char found[ShaderManager::kMaxName + 1];
            if (material.shader != -1 && ShaderManager::GetShaderName(material.shader, found) == 0)
                material.name = found;
        }
        materialIds.emplace(id, materials.size());
        materials.push_back(material);
    }
    return 0;
}

// Reads meshes in two passes: the first builds them and puts shader names in their elements, the
// second resolves parents. Materials must have been read before.
int SceneDocument::ReadMeshes(const TagNode* scene)
{
    MeshArrays arrays;
    for (const TagNode* m : Children(scene, "MESH")) {
        if (Mesh::ReadArrays(m->FindChild("MAXMESH"), arrays) != 0)
            return -1;
        // A mesh without faces is dropped before its ID is registered, so a child naming it as
        // parent is attached to the first mesh in the list instead.
        if (arrays.faces.empty())
            continue;
        const char* name = Text(m, "NAME");
        int32_t id;
        MeshEntry entry;
        // Mesh names are bounded as the binary file's reader bounds them.
        if (!name || std::strlen(name) > kMaxMeshName || !Integer(m, "ID", id) || !Position(m, "POSITION", entry.position)
            || !Rotation(m, "ROTATION", entry.rotation) || !Position(m, "PIVOTPOSITION", entry.pivotPosition)
            || !Rotation(m, "PIVOTROTATION", entry.pivotRotation))
            return -1;
        // A missing parent counts as 0, the value that marks a root.
        if (!Integer(m, "PARENTID", entry.parentId))
            entry.parentId = 0;
        entry.parent = -1;
        entry.mesh.reset(new (std::nothrow) Mesh);
        if (!entry.mesh || Mesh::BuildFromArrays(arrays, *entry.mesh, name) != 0)
            return -1;
        // At this point an element's shader field holds a material ID from the text. It is
        // resolved to the material's shader name; an element with -1 keeps an empty name.
        for (unsigned e = 0; e < entry.mesh->elementCount; e++) {
            MeshElement& el = entry.mesh->elements[e];
            // Clearing the whole field first guarantees a terminator, since the copy below stops
            // one byte short of the end.
            std::memset(el.name, 0, sizeof el.name);
            if (el.shader == -1)
                continue;
            long at = Lookup(materialIds, materials.size(), el.shader);
            // Happens only when the scene has no materials at all; an unknown ID falls back to the
            // first material.
            if (at < 0)
                return -1;
            const std::string& shaderName = materials[static_cast<size_t>(at)].name;
            std::strncpy(el.name, shaderName.c_str(), sizeof el.name - 1);
        }
        meshIds.emplace(id, meshes.size());
        meshes.push_back(std::move(entry));
    }
    // Done after all meshes are in, because a parent may come later in the text than its child.
    // With IDs 7 and 9 in that order, a parent ID of 9 becomes position 1 and 0 becomes -1.
    for (MeshEntry& entry : meshes)
        entry.parent = entry.parentId == 0 ? -1 : static_cast<int32_t>(Lookup(meshIds, meshes.size(), entry.parentId));
    return 0;
}

// Every number is required and must be finite; only the name is optional.
int SceneDocument::ReadCameras(const TagNode* scene)
{
    for (const TagNode* c : Children(scene, "CAMERA")) {
        SceneCamera camera;
        int32_t id;
        if (!Position(c, "POSITION", camera.position) || !Rotation(c, "ROTATION", camera.rotation)
            || !Floats(c, "FOV", &camera.fov, 1) || !Floats(c, "NEAR", &camera.nearPlane, 1)
            || !Floats(c, "FAR", &camera.farPlane, 1) || !Integer(c, "ID", id))
            return -1;
        if (const char* name = Text(c, "NAME"))
            std::strncpy(camera.name, name, sizeof camera.name - 1);
        cameraIds.emplace(id, cameras.size());
        cameras.push_back(camera);
    }
    return 0;
}

// Fills a Direct3D light from each tag. The ambient colour is the scene's, so SCENEINFO must have
// been read before this runs.
int SceneDocument::ReadLights(const TagNode* scene)
{
    for (const TagNode* l : Children(scene, "LIGHT")) {
        SceneLight light;
        D3DLIGHT8& b = light.light;
        Vector3 p;
        const char* type = Text(l, "TYPE");
        int32_t id;
        if (!Position(l, "POSITION", p) || !type || !Integer(l, "ID", id))
            return -1;
        b.Position = {p.x, p.y, p.z};
        float colour[3] = {1, 1, 1};
        // A missing colour means white, but one that is present and malformed fails the load. The
        // multiplier and far attenuation below follow the same pattern.
        if (l->FindChild("COLOR") && !Floats(l, "COLOR", colour, 3))
            return -1;
        b.Diffuse = b.Specular = {colour[0], colour[1], colour[2], 0.0f};
        b.Ambient = {ambient[0], ambient[1], ambient[2], 0.0f};
        // Only the two directional types need a rotation; any other type text makes a point light.
        if (std::strcmp(type, "DIRECTIONAL") == 0 || std::strcmp(type, "TDIRECTIONAL") == 0) {
            Quaternion r;
            if (!Rotation(l, "ROTATION", r))
                return -1;
            Quaternion q;
            // The light's direction is taken from its rotation combined with a quarter turn about
            // X: the entries At(0, 0), At(1, 0) and At(2, 0) of the resulting matrix, negated.
            r.Multiply(q, QuarterTurnX());
            Matrix3 m;
            q.ToMatrix(m);
            b.Type = D3DLIGHT_DIRECTIONAL;
            b.Direction = {-m.At(0, 0), -m.At(1, 0), -m.At(2, 0)};
        } else {
            b.Type = D3DLIGHT_POINT;
        }
        b.Range = kFarPlane;
        float multiplier = 1.0f, far = 0.0f;
        if (l->FindChild("MULTIPLIER") && !Floats(l, "MULTIPLIER", &multiplier, 1))
            return -1;
        bool hasFar = l->FindChild("FARATTENUATION") != nullptr;
        if (hasFar && !Floats(l, "FARATTENUATION", &far, 1))
            return -1;
        // Handled first because both branches below divide by the multiplier.
        if (multiplier == 0.0f || !std::isfinite(multiplier)) {
            // An intensity of 0 is a light that gives nothing.
            b.Diffuse = b.Specular = {0, 0, 0, 0};
            b.Attenuation0 = 1.0f;
            b.Attenuation1 = 0.0f;
        } else if (hasFar && far != 0.0f) {
            // Direct3D divides brightness by Attenuation0 + Attenuation1 x distance, so here it
            // falls off with distance and equals the multiplier at 15% of far. Multiplier 2 and
            // far 100 give 0.5 / 15, about 0.033; at distance 15 the divisor is 0.5 and the light
            // is doubled.
            b.Attenuation0 = 0.0f;
            b.Attenuation1 = 1.0f / multiplier / (far * 0.15f);
        } else {
            // Without a far distance the brightness is the same everywhere: multiplier 2 gives a
            // divisor of 0.5.
            b.Attenuation0 = 1.0f / multiplier;
            b.Attenuation1 = 0.0f;
        }
        b.Attenuation2 = 0.0f;
        // Finite input can still overflow here, as the reciprocal of an extremely small multiplier
        // or far distance does.
        if (!std::isfinite(b.Attenuation0) || !std::isfinite(b.Attenuation1))
            return -1;
        lightIds.emplace(id, lights.size());
        lights.push_back(light);
    }
    return 0;
}

// Builds the animation tracks. Owner IDs are kept raw in lists parallel to the tracks and resolved
// only in Write, so an unknown owner does not fail the load.
int SceneDocument::ReadControllers(const TagNode* scene)
{
    for (const TagNode* c : Children(scene, "CONTROLLER")) {
        const char* type = Text(c, "TYPE");
        if (!type)
            return -1;
        // A kind this reader does not know is passed over unread.
        if (std::strcmp(type, "POSROT") != 0 && std::strcmp(type, "FLOAT") != 0)
            continue;
        const TagNode* data = c->FindChild("DATA");
        const TagNode* samples = data ? data->FindChild("SAMPLES") : nullptr;
        int32_t owner;
        if (!samples || !Integer(c, "OWNERID", owner))
            return -1;
        std::vector<float> values(samples->children.size());
        for (size_t i = 0; i < values.size(); i++)
            if (!samples->ChildFloat(i, values[i]) || !std::isfinite(values[i]))
                return -1;
        if (std::strcmp(type, "POSROT") == 0) {
            // Seven values make one key, position then rotation; an incomplete group at the end is
            // ignored, so 16 values give 2 keys.
            size_t n = values.size() / 7;
            std::unique_ptr<PosRotTrack> track(new (std::nothrow) PosRotTrack);
            PosRot* s = n ? new (std::nothrow) PosRot[n] : nullptr;
            if (!track || (n && !s)) {
                // On this path the samples have not been handed to a track, so they must be freed
                // here. The same holds for the float samples below.
                delete[] s;
                return -1;
            }
            for (size_t k = 0; k < n; k++) {
                const float* v = &values[7 * k];
                s[k].position = {v[0], v[1], v[2]};
                s[k].rotation = {v[6], v[3], v[4], v[5]};
                // A quaternion and its negative are the same rotation. Flipping a key whose dot
                // product with the previous one is negative keeps neighbours on the same side, so
                // blending between them takes the short way round. The comparison uses the
                // previous key as already flipped, so the choice carries along the track.
                if (k > 0 && s[k - 1].rotation.Dot(s[k].rotation) < 0.0f)
                    s[k].rotation.Negate(s[k].rotation);
            }
            track->SetSamples(s, static_cast<unsigned>(n), static_cast<float>(frameRate));
            posRotTracks.push_back(std::move(track));
            posRotOwners.push_back(owner);
        } else {
            std::unique_ptr<FloatTrack> track(new (std::nothrow) FloatTrack);
            float* s = values.empty() ? nullptr : new (std::nothrow) float[values.size()];
            if (!track || (!values.empty() && !s)) {
                delete[] s;
                return -1;
            }
            std::copy(values.begin(), values.end(), s);
            track->SetSamples(s, static_cast<unsigned>(values.size()), static_cast<unsigned>(frameRate));
            floatTracks.push_back(std::move(track));
            floatOwners.push_back(owner);
        }
    }
    return 0;
}

// Each list is preceded by its count, in the order meshes, lights, cameras, position tracks with
// their owners, float tracks with their owners. A reader must follow the same order. Textures and
// materials have no list of their own here. A failure midway leaves a partial file on out.
int SceneDocument::Write(Stream* out) const
{
    if (!WriteValue(out, kSceneFileVersion) || !WriteValue(out, static_cast<uint32_t>(meshes.size())))
        return -1;
    for (const MeshEntry& m : meshes)
        if (m.mesh->Save(out) != 0 || !WritePlacement(out, m.position, m.rotation)
            || !WritePlacement(out, m.pivotPosition, m.pivotRotation) || !WriteValue(out, m.parent))
            return -1;
    if (!WriteValue(out, static_cast<uint32_t>(lights.size())))
        return -1;
    for (const SceneLight& l : lights)
        if (l.Save(out) != 0)
            return -1;
    if (!WriteValue(out, static_cast<uint32_t>(cameras.size())))
        return -1;
    for (const SceneCamera& c : cameras) {
        const float v[3] = {c.fov, c.nearPlane, c.farPlane};
        if (!WritePlacement(out, c.position, c.rotation) || !WriteAll(out, v, sizeof v) || !WriteAll(out, c.name, 256))
            return -1;
    }
    if (!WriteValue(out, static_cast<uint32_t>(posRotTracks.size())))
        return -1;
    for (const auto& t : posRotTracks)
        if (t->Save(out) != 0)
            return -1;
    // Owners follow after all the tracks, one kind and index pair per track in the same order.
    // Kind is 0 for a mesh, 1 for a light, 2 for a camera. The lookups overwrite each other, so
    // for an ID used by several, a light wins over a camera and a camera over a mesh. No match
    // leaves kind 0 with index -1.
    for (int32_t id : posRotOwners) {
        uint32_t kind = 0;
        int32_t index = -1;
        if (auto it = meshIds.find(id); it != meshIds.end())
            index = static_cast<int32_t>(it->second);
        if (auto it = cameraIds.find(id); it != cameraIds.end()) {
            kind = 2;
            index = static_cast<int32_t>(it->second);
        }
        if (auto it = lightIds.find(id); it != lightIds.end()) {
            kind = 1;
            index = static_cast<int32_t>(it->second);
        }
        if (!WriteValue(out, kind) || !WriteValue(out, index))
            return -1;
    }
    if (!WriteValue(out, static_cast<uint32_t>(floatTracks.size())))
        return -1;
    for (const auto& t : floatTracks)
        if (t->Save(out) != 0)
            return -1;
    // Float tracks are matched against cameras only; any other owner is written as kind 0 with
    // index -1.
    for (int32_t id : floatOwners) {
        uint32_t kind = 0;
        int32_t index = -1;
        if (auto it = cameraIds.find(id); it != cameraIds.end()) {
            kind = 2;
            index = static_cast<int32_t>(it->second);
        }
        if (!WriteValue(out, kind) || !WriteValue(out, index))
            return -1;
    }
    return 0;
}

// Returns 0 or -1, having shown a message for a failure before the writing; a failed Write returns
// -1 without one.
int ConvertSceneText(const TagNode* root, const char* path, Stream* out, bool namesOnly)
{
    const TagNode* scene = root ? root->FindChild("SCENE") : nullptr;
    if (!scene || scene->type != TAG_ELEMENT) {
        VirtualFileSystem::NoteDamaged(path);
        ErrorBox("No <SCENE> node in %s ", path);
        return -1;
    }
    SceneDocument doc(namesOnly);
    // Only the first SCENEINFO counts. It is optional, and a value it lacks leaves the document's
    // default in place.
    for (const TagNode* child : scene->children) {
        if (!child->Is("SCENEINFO"))
            continue;
        int32_t rate;
        if (Integer(child, "FRAMERATE", rate))
            doc.frameRate = rate;
        // Read into a temporary because Floats may fail after storing some components, which would
        // leave the document's default half replaced.
        float ambient[3];
        if (Floats(child, "AMBIENT", ambient, 3))
            std::copy(ambient, ambient + 3, doc.ambient);
        break;
    }
    struct Step {
        int (SceneDocument::*read)(const TagNode*);
        const char* message;
    };
    // The order matters: materials look up textures, and meshes copy names from materials.
    // Returning at the first failure also destroys the document, which releases the shaders
    // acquired so far.
    static const Step kSteps[] = {
        {&SceneDocument::ReadTextures, "Error loading textures in %s "},
        {&SceneDocument::ReadMaterials, "Error loading materials in %s "},
        {&SceneDocument::ReadMeshes, "Error loading meshes in %s "},
        {&SceneDocument::ReadCameras, "Error loading cameras in %s "},
        {&SceneDocument::ReadLights, "Error loading lights in %s "},
        {&SceneDocument::ReadControllers, "Error loading controlers in %s "},
    };
    for (const Step& step : kSteps)
        if ((doc.*step.read)(scene) != 0) {
            ErrorBox(step.message, path);
            return -1;
        }
    if (doc.cameras.empty()) {
        ErrorBox("Scene doesnt have a camera!!!");
        return -1;
    }
    return doc.Write(out);
}

// Loads the text and converts it, sorting load failures into three cases: refused, where the
// message has already been given; present but unreadable, which is also noted as damaged; and not
// found.
int ConvertSceneFile(const char* path, Stream* out, bool namesOnly)
{
    TagDocument document;
    if (document.Load(path) != 0) {
        // A refused text has said why already.
        if (VirtualFileSystem::Refused(path))
            return -1;
        if (VirtualFileSystem::Holds(path)) {
            VirtualFileSystem::NoteDamaged(path);
            ErrorBox("Error loading %s (damaged)", path);
        } else {
            ErrorBox("Error loading %s (doesn't exist?)", path);
        }
        return -1;
    }
    return ConvertSceneText(document.GetRoot(), path, out, namesOnly);
}

// Changes no member of the scene: the result goes to out, ready for LoadBinary. Shaders are really
// acquired during the conversion, but those references end with the document before this returns,
// so the scene must take its own.
int Scene::LoadText(const char* path, Stream* out)
{
    return ConvertSceneFile(path, out, false);
}
