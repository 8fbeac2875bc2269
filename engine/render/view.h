#pragma once

#include "engine/math/matrix4.h"
#include "engine/math/quaternion.h"
#include "engine/math/vector3.h"

// Every projection built here puts the far plane at this distance.
constexpr float kFarPlane = 1000000.0f;

// A placed perspective camera; field of view in degrees (horizontal),
// aspect = height / width.
class Camera {
public:
    void Init(const Vector3& position, const Quaternion& rotation, float fov, float aspect, float nearPlane, float farPlane);
    void LookAt(const Vector3& eye, const Vector3& target, const Vector3& up, float fov, float aspect, float nearPlane,
        float farPlane);
    void GetWorldMatrix(Matrix4& out) const;
    void GetViewMatrix(Matrix4& out) const;
    void GetProjection(Matrix4& out) const;

    Vector3 position = {0, 0, 0};
    Quaternion rotation = {1, 0, 0, 0};
    float fov = 90.0f;
    float aspect = 0.75f;
    float nearPlane = 1.0f;
    float farPlane = kFarPlane;
};

// The projection of a field of view, aspect and near plane, with the
// degenerate values (fov 0 or 180, aspect 0, near at the far plane) moved
// just inside their range so that no entry is infinite or NaN.
void BuildProjection(Matrix4& out, float fov, float aspect, float nearPlane);

// One camera as drawing needs it: axes, frustum and viewport rectangle
// (in the 640 x 480 units of Viewport).
class View {
public:
    View();
    void InitCamera(const Vector3& position, const Quaternion& rotation, float fov, float aspect, float nearPlane,
        float farPlane);
    void LookAt(const Vector3& eye, const Vector3& target, const Vector3& up, float fov, float aspect, float nearPlane,
        float farPlane);
    void SetRect(float x, float y, float w, float h);
    // Sets world (identity), view, projection and viewport on the device.
    void Apply();
    // The view matrix and axes without the device.
    void UpdateAxes();
    void UpdateFrustum();
    void UpdateFrustum(const Matrix4& projection);
    // -1 wholly outside a plane, else bit i set for each plane i touched.
    int SphereInFrustum(const Vector3& centre, float radius) const;

    Vector3 forward = {0, 0, 1};
    Vector3 right = {1, 0, 0};
    Vector3 up = {0, 1, 0};
    Camera camera;
    Plane planes[6];
    float x, y, w, h;
};
