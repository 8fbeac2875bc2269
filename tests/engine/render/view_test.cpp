// A camera aimed with LookAt sees its target straight ahead, whatever the axis.
#include <gtest/gtest.h>

#include "engine/math/matrix4.h"
#include "engine/render/view.h"

namespace {

Vector3 ToCamera(const Camera& camera, const Vector3& p)
{
    Matrix4 view;
    camera.GetViewMatrix(view);
    Vector3 out;
    Matrix4::TransformPoints(view, &out, &p, 1);
    return out;
}

TEST(ViewTest, LookAtPutsTheTargetAheadAndTheUpAxisUpOnEveryAxis)
{
    // Left-handed camera space: +x right, +y up, +z ahead; right = up x ahead.
    struct Case {
        Vector3 eye, target, up, right;
    } cases[] = {
        {{1, 2, 3}, {6, 2, 3}, {0, 1, 0}, {0, 0, -1}},  // +x
        {{1, 2, 3}, {-4, 2, 3}, {0, 1, 0}, {0, 0, 1}},  // -x
        {{1, 2, 3}, {1, 7, 3}, {0, 0, 1}, {-1, 0, 0}},  // +y
        {{1, 2, 3}, {1, -3, 3}, {0, 0, 1}, {1, 0, 0}},  // -y
        {{1, 2, 3}, {1, 2, 8}, {0, 1, 0}, {1, 0, 0}},   // +z
        {{1, 2, 3}, {1, 2, -2}, {0, 1, 0}, {-1, 0, 0}}, // -z
    };
    for (const Case& c : cases) {
        Camera camera;
        camera.LookAt(c.eye, c.target, c.up, 90.0f, 0.75f, 1.0f, 1000.0f);
        Vector3 ahead = ToCamera(camera, c.target);
        EXPECT_NEAR(ahead.x, 0.0f, 1e-4f) << c.target.x << "," << c.target.y << "," << c.target.z;
        EXPECT_NEAR(ahead.y, 0.0f, 1e-4f) << c.target.x << "," << c.target.y << "," << c.target.z;
        EXPECT_NEAR(ahead.z, 5.0f, 1e-4f) << c.target.x << "," << c.target.y << "," << c.target.z;
        Vector3 above = {c.target.x + c.up.x, c.target.y + c.up.y, c.target.z + c.up.z};
        Vector3 seen = ToCamera(camera, above);
        EXPECT_NEAR(seen.x, 0.0f, 1e-4f);
        EXPECT_NEAR(seen.y, 1.0f, 1e-4f);
        EXPECT_NEAR(seen.z, 5.0f, 1e-4f);
        Vector3 beside = {c.target.x + c.right.x, c.target.y + c.right.y, c.target.z + c.right.z};
        seen = ToCamera(camera, beside);
        EXPECT_NEAR(seen.x, 1.0f, 1e-4f);
        EXPECT_NEAR(seen.y, 0.0f, 1e-4f);
    }
}

} // namespace
