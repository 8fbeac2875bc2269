#include "engine/render/view.h"

#include <cmath>
#include <cstring>

#include "engine/display/display.h"

void Camera::Init(const Vector3& p, const Quaternion& q, float f, float a, float n, float fa)
{
    position = p;
    rotation = q;
    fov = f;
    aspect = a;
    nearPlane = n;
    farPlane = fa;
}

void Camera::LookAt(const Vector3& eye, const Vector3& target, const Vector3& upAxis, float f, float a, float n, float fa)
{
    Vector3 fw = Vector3::Subtract(target, eye);
    fw.Normalize();
    Vector3 r = Vector3::Cross(upAxis, fw);
    r.Normalize();
    Vector3 u = Vector3::Cross(fw, r);
    // FromBasis takes its rows last first: these are the rows r, u, fw.
    Quaternion basis = Quaternion::FromBasis(fw, u, r);
    basis.Inverse(rotation);
    position = eye;
    fov = f;
    aspect = a;
    nearPlane = n;
    farPlane = fa;
}

void Camera::GetWorldMatrix(Matrix4& out) const
{
    Matrix4::FromQuaternion(out, position, rotation);
}

void Camera::GetViewMatrix(Matrix4& out) const
{
    Matrix4::ViewFromQuaternion(out, position, rotation);
}

void BuildProjection(Matrix4& out, float fov, float aspect, float nearPlane)
{
    if (!(fov >= 0.01f))
        fov = 0.01f;
    if (!(fov <= 179.99f))
        fov = 179.99f;
    if (!(std::fabs(aspect) > 1e-6f) || !std::isfinite(aspect))
        aspect = 0.75f;
    if (!std::isfinite(nearPlane))
        nearPlane = 1.0f;
    if (nearPlane > kFarPlane * 0.999f)
        nearPlane = kFarPlane * 0.999f;
    std::memset(&out, 0, sizeof out);
    out._11 = 1.0f / std::tan(fov * 0.008726646f);
    out._22 = out._11 / aspect;
    out._33 = kFarPlane / (kFarPlane - nearPlane);
    out._34 = 1.0f;
    out._43 = -nearPlane * out._33;
}

void Camera::GetProjection(Matrix4& out) const
{
    BuildProjection(out, fov, aspect, nearPlane);
}

View::View() : x(0.0f), y(0.0f), w(1.0f), h(0.75f)
{
    std::memset(planes, 0, sizeof planes);
}

void View::InitCamera(const Vector3& p, const Quaternion& q, float f, float a, float n, float fa)
{
    camera.Init(p, q, f, a, n, fa);
}

void View::LookAt(const Vector3& eye, const Vector3& target, const Vector3& upAxis, float f, float a, float n, float fa)
{
    camera.LookAt(eye, target, upAxis, f, a, n, fa);
}

void View::SetRect(float nx, float ny, float nw, float nh)
{
    x = nx;
    y = ny;
    w = nw;
    h = nh;
}

void View::UpdateAxes()
{
    Matrix4 v;
    camera.GetViewMatrix(v);
    right = {v._11, v._21, v._31};
    up = {v._12, v._22, v._32};
    forward = {v._13, v._23, v._33};
}

void View::Apply()
{
    UpdateAxes();
    IDirect3DDevice8* device = Display::GetDevice();
    if (!device)
        return;
    Matrix4 world = Matrix4::Identity(), v, p;
    camera.GetViewMatrix(v);
    camera.GetProjection(p);
    device->SetTransform(D3DTS_WORLD, reinterpret_cast<const D3DMATRIX*>(&world));
    device->SetTransform(D3DTS_VIEW, reinterpret_cast<const D3DMATRIX*>(&v));
    device->SetTransform(D3DTS_PROJECTION, reinterpret_cast<const D3DMATRIX*>(&p));
    Viewport::Set(x, y, w, h);
}

void View::UpdateFrustum()
{
    Matrix4 p;
    camera.GetProjection(p);
    UpdateFrustum(p);
}

void View::UpdateFrustum(const Matrix4& projection)
{
    Matrix4 v;
    camera.GetViewMatrix(v);
    Matrix4::FrustumPlanes(v, projection, planes);
}

int View::SphereInFrustum(const Vector3& c, float radius) const
{
    int mask = 0;
    for (int i = 0; i < 6; i++) {
        const Plane& p = planes[i];
        float d = p.a * c.x + p.b * c.y + p.c * c.z + p.d;
        if (d < -radius)
            return -1;
        if (d <= radius)
            mask |= 1 << i;
    }
    return mask;
}
