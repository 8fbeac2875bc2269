#pragma once

// The common base of mesh nodes and the special objects that "@" meshes
// place in a scene. The two-argument operation is kept empty; nothing calls it.
class SceneObject {
public:
    virtual void Touch(int, int) {}
    virtual ~SceneObject() = default;
};
