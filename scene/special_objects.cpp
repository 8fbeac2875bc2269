/*
 * Turns a kind and a carrier node into a live object, and later forwards draw, reset and parameter
 * calls to the concrete class that the kind selects. The caller has to keep the kind beside the
 * pointer, because the object is not asked what it is. Metaballs have no object of their own:
 * their carriers are gathered and rendered together in each DrawMetaballs call.
 */
#include "scene/special_objects.h"

#include "engine/render/render_item.h"
#include "scene/camera.h"
#include "scene/mesh_node.h"
#include "scene/metaballs.h"
#include "scene/objects.h"

namespace {

// Takes the carrier's position and rotation once, before Init runs; the new object belongs to the
// caller.
template <typename T>
T* Placed(MeshNode* carrier)
{
    T* object = new T;
    object->position = carrier->position;
    object->rotation = carrier->rotation;
    return object;
}

} // namespace

SceneObject* CreateSpecialObject(SpecialKind kind, MeshNode* carrier, int shaderId)
{
    if (!carrier)
        return nullptr;
    switch (kind) {
    case SPECIAL_PARTICLE: {
        ParticleSystem* p = Placed<ParticleSystem>(carrier);
        // This Init gets the whole carrier, while the other kinds get only the address of its
        // animation.
        p->Init(shaderId, carrier);
        return p;
    }
    case SPECIAL_SPHERICAL: {
        Spherical* s = Placed<Spherical>(carrier);
        s->Init(shaderId, &carrier->animation);
        return s;
    }
    case SPECIAL_BOLASYNC: {
        BolaSync* b = Placed<BolaSync>(carrier);
        b->Init(shaderId, &carrier->animation);
        return b;
    }
    case SPECIAL_DISTORTBALL: {
        DistortBall* d = Placed<DistortBall>(carrier);
        d->Init(shaderId, &carrier->animation);
        return d;
    }
    case SPECIAL_SPIKETUBE: {
        SpikeTube* s = Placed<SpikeTube>(carrier);
        s->Init(shaderId, &carrier->animation);
        return s;
    }
    case SPECIAL_TRAUMA: {
        // Without its height map the tunnel stays in the scene and draws nothing.
        Trauma* t = Placed<Trauma>(carrier);
        t->Init(shaderId, &carrier->animation);
        return t;
    }
    // SPECIAL_METABALL ends here too, so its carriers yield null.
    default:
        return nullptr;
    }
}

// The casts are unchecked, so kind must be the one the object was created with; another kind would
// run a method of the wrong class on it.
void DrawSpecialObject(SpecialKind kind, SceneObject* object, View& view, float time)
{
    if (!object)
        return;
    switch (kind) {
    case SPECIAL_PARTICLE: static_cast<ParticleSystem*>(object)->Draw(view, -1, time); break;
    case SPECIAL_SPHERICAL: static_cast<Spherical*>(object)->Draw(view, -1, time); break;
    case SPECIAL_BOLASYNC: static_cast<BolaSync*>(object)->Draw(view, -1, time); break;
    case SPECIAL_DISTORTBALL: static_cast<DistortBall*>(object)->Draw(view, -1, time); break;
    case SPECIAL_SPIKETUBE: static_cast<SpikeTube*>(object)->Draw(view, -1, time); break;
    case SPECIAL_TRAUMA: static_cast<Trauma*>(object)->Draw(view, -1, time); break;
    default: break;
    }
}

void ResetSpecialObject(SpecialKind kind, SceneObject* object)
{
    if (kind == SPECIAL_PARTICLE && object)
        static_cast<ParticleSystem*>(object)->ResetParams();
}

void SetSpecialObjectParams(SpecialKind kind, SceneObject* object, const char* text)
{
    if (kind == SPECIAL_PARTICLE && object)
        static_cast<ParticleSystem*>(object)->SetParams(text);
}

void DrawMetaballs(HandlePool<MeshNode*>& balls, View& view, float time)
{
    // The ball list outlives the call, so it is emptied first; otherwise the balls of earlier
    // frames would pile up.
    Metaballs::ClearBalls();
    for (int h = balls.Head(); h != -1; h = balls.Next(h)) {
        Vector3 p;
        (*balls.Get(h))->GetTransform(time, &p, nullptr);
        const float position[3] = {p.x, p.y, p.z};
        Metaballs::AddBall(position);
    }
    // One shader serves the whole surface: that of the first carrier's first batch. If that
    // carrier has no batches, no shader is set in this call, even when later carriers have some.
    if (balls.Head() != -1) {
        const MeshNode* first = *balls.Get(balls.Head());
        if (first->renderMesh && first->renderMesh->batchCount > 0)
            Metaballs::SetShader(first->renderMesh->batches[0].shader);
    }
    Metaballs::Render(view);
}
