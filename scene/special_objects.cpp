#include "scene/special_objects.h"

#include "scene/mesh_node.h"

// The carriers place nothing until the special objects are built.
SceneObject* CreateSpecialObject(SpecialKind, MeshNode*, int)
{
    return nullptr;
}

void DrawSpecialObject(SpecialKind, SceneObject*, View&, float) {}

void ResetSpecialObject(SpecialKind, SceneObject*) {}

void SetSpecialObjectParams(SpecialKind, SceneObject*, const char*) {}

void DrawMetaballs(HandlePool<MeshNode*>&, View&, float) {}
