#pragma once

#include "engine/files/handle_pool.h"

class MeshNode;
class SceneObject;
class View;

// The special objects that meshes named "@" + a kind word place in a scene,
// in the order of the scene's pools (also the order they are drawn in).
enum SpecialKind {
    SPECIAL_PARTICLE,
    SPECIAL_SPHERICAL,
    SPECIAL_METABALL,
    SPECIAL_DISTORTBALL,
    SPECIAL_SPIKETUBE,
    SPECIAL_BOLASYNC,
    SPECIAL_TRAUMA,
    SPECIAL_KIND_COUNT,
};

// One object of a scene's pools and the node whose mesh placed it.
struct SpecialEntry {
    SceneObject* object;
    MeshNode* carrier;
};

// The kind word after the "@" of a carrier's name (compared as a prefix of
// its own length), in the order the loader tries them; -1 for none.
int MatchSpecialKind(const char* nameAfterAt);

// The hook through which the special objects plug into a scene. The scene
// calls these and nothing else of the objects:
// - CreateSpecialObject for every "@" carrier but METABALL, in node order,
//   with the shader id of the carrier's first batch (-1 without batches);
//   null means the carrier places nothing. The scene owns what comes back
//   and deletes it through SceneObject's virtual destructor.
// - DrawSpecialObject once per object and frame at its place in the scene's
//   drawing order, with the frame's view and the scene time.
// - ResetSpecialObject from Scene::ResetState (PARTICLE back to its defaults).
// - SetSpecialObjectParams from Scene::SetParticleParams (PARTICLE only).
// - DrawMetaballs once per frame with the METABALL carriers in pool order,
//   also when there are none.
SceneObject* CreateSpecialObject(SpecialKind kind, MeshNode* carrier, int shaderId);
void DrawSpecialObject(SpecialKind kind, SceneObject* object, View& view, float time);
void ResetSpecialObject(SpecialKind kind, SceneObject* object);
void SetSpecialObjectParams(SpecialKind kind, SceneObject* object, const char* text);
void DrawMetaballs(HandlePool<MeshNode*>& balls, View& view, float time);
