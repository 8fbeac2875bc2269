/*
 * Builds a tube along x as a row of slices, each a ring of wall vertices followed by eight sectors
 * that carry a spike. Update picks the visible stretch, appends all vertices in a fixed order,
 * renews the indices if the slice count changed, and then sums face normals into the vertices.
 * BuildIndices computes vertex numbers from that same order, so the Build methods and the index
 * arithmetic must be changed together. One breathing function, Radius, drives both the wall and
 * the spikes.
 */
#include "scene/spike_tube.h"

#include <cmath>
#include <initializer_list>

namespace {

const float kPi = 3.14159265f;

// The spike cross-section: cos and -sin of 3π/4 - 2πk/8.
struct CrossSection {
    float cosine[SpikeTubeGeometry::kSpikePoints];
    float minusSine[SpikeTubeGeometry::kSpikePoints];
    CrossSection()
    {
        for (int k = 0; k < SpikeTubeGeometry::kSpikePoints; k++) {
            // Starts at 135 degrees and steps back by 45, so the eight points run in the same
            // order as the corners of poly in BuildIndices. Point 0 faces the corner at the lower
            // x and angle a0.
            double a = 2.35619455575943 - 2.0 * 3.14159265358979 * k / SpikeTubeGeometry::kSpikePoints;
            cosine[k] = static_cast<float>(std::cos(a));
            minusSine[k] = static_cast<float>(-std::sin(a));
        }
    }
};

const CrossSection& Section()
{
    static const CrossSection section;
    return section;
}

// Six floats make the 24 bytes given to geometry.Init, and Update casts the vertex memory to this
// type.
struct TubeVertex {
    float x, y, z;
    float nx, ny, nz;
};

} // namespace

// The sines keep the result between 1.2 and 10.8, so the wall never closes onto the axis.
float SpikeTubeGeometry::Radius(float x, float t)
{
    return kRadiusScale
        * (0.2f * 0.75f * (0.8f * std::sin(0.4215f * kPi * t + 0.265f * x) + 1.4f * std::sin(kPi * t + 0.165f * x) + 2.0f + 1.0f)
            + 0.6f * 0.25f * (std::sin(0.13434f * x) + 1.0f));
}

int SpikeTubeGeometry::Init()
{
    if (geometry.Init(24, 0x12) != 0)
        return -1;
    geometry.primitiveType = 4;
    Update(0.0f, nullptr, nullptr, 0.0f);
    BuildIndices();
    return 0;
}

void SpikeTubeGeometry::AddPosition(float x, float y, float z)
{
    TubeVertex v = {x, y, z, 0, 0, 0};
    geometry.AddVertex(&v);
}

// The vertex memory stays locked throughout, because the normals are added to vertices written
// moments before. Animation time runs at 1.5 times s.
void SpikeTubeGeometry::Update(float camera, VisibleFunction visible, void* context, float s)
{
    geometry.Lock(true);
    // A camera far out (or not finite) still builds a tube of bounded size.
    cameraX = std::isfinite(camera) ? camera : 0.0f;
    int before = sliceCount;
    BuildSlices(visible, context, 1.5f * s);
    // The indices depend on the slice count alone; moving the camera or advancing time leaves them
    // valid.
    if (sliceCount != before || geometry.indexCount == 0)
        BuildIndices();
    TubeVertex* v = reinterpret_cast<TubeVertex*>(geometry.vertices);
    int n = geometry.vertexCount;
    for (int i = 0; i + 2 < geometry.indexCount; i += 3) {
        int a = geometry.indices[i], b = geometry.indices[i + 1], c = geometry.indices[i + 2];
        if (a >= n || b >= n || c >= n)
            continue;
        Vector3 p0 = {v[a].x, v[a].y, v[a].z}, p1 = {v[b].x, v[b].y, v[b].z}, p2 = {v[c].x, v[c].y, v[c].z};
        // The edges are crossed in reverse order, p2 before p1, which turns the normal against the
        // usual one for this winding. Its length grows with the triangle's area and acts as a
        // weight.
        Vector3 f = Vector3::Cross(Vector3::Subtract(p2, p0), Vector3::Subtract(p1, p0));
        for (int k : {a, b, c}) {
            v[k].nx += f.x;
            v[k].ny += f.y;
            v[k].nz += f.z;
        }
    }
    for (int i = 0; i < n; i++) {
        Vector3 normal = {v[i].nx, v[i].ny, v[i].nz};
        normal.Normalize();
        v[i].nx = normal.x;
        v[i].ny = normal.y;
        v[i].nz = normal.z;
    }
    geometry.Unlock();
}

void SpikeTubeGeometry::BuildSlices(VisibleFunction visible, void* context, float t)
{
    const float r = kRadiusScale + kSpikeLength;
    // Snaps to 16, the length of two slices, so that even and odd slices keep their places on the
    // x axis as the camera moves. A camera at 37 starts from 32.
    float x0 = cameraX - std::fmod(cameraX, 16.0f);
    if (visible) {
        // Walks back to the first spot out of view; the step limit ends the loop even if the test
        // never fails.
        for (int k = 0; k < 2 * kMaxSlices + 1 && visible(Vector3{x0, 0, 0}, r, context); k++)
            x0 -= 16.0f;
        bool seen = false, ended = false;
        // The tube ends where the view does after having been entered: seen at j = 1 to 6 and not
        // at 7 gives 7 slices.
        for (int j = 0; j <= kMaxSlices; j++) {
            bool in = visible(Vector3{x0 + kSliceLength * static_cast<float>(j), 0, 0}, r, context);
            if (in)
                seen = true;
            else if (seen) {
                sliceCount = j;
                ended = true;
                break;
            }
        }
        // The view did not end within 30 slices, or was never entered. The tube then takes its
        // full 240 units and ends at the first unseen spot ahead of the camera; 240 is a multiple
        // of 16, so the even and odd places hold.
        if (!ended) {
            float u = cameraX - std::fmod(cameraX, 16.0f);
            for (int k = 0; k < kMaxSlices + 1 && visible(Vector3{u, 0, 0}, r, context); k++)
                u += 16.0f;
            x0 = u - kMaxSlices * kSliceLength;
            sliceCount = kMaxSlices;
        }
    } else {
        x0 = 0.0f;
    }
    if (sliceCount < 1)
        sliceCount = 1;
    // Thirty slices need 30 * 408 + 16 = 12256 vertices, which fits 16-bit indices.
    if (sliceCount > kMaxSlices)
        sliceCount = kMaxSlices;
    firstX = x0;
    // One ring more than there are slices, to close the last one.
    for (int i = 0; i <= sliceCount; i++) {
        float x = x0 + kSliceLength * static_cast<float>(i);
        float radius = Radius(x, t);
        for (int m = 0; m < kRingVertices; m++) {
            float a = 2.0f * kPi * static_cast<float>(m) / kRingVertices;
            AddPosition(x, radius * std::cos(a), radius * std::sin(a));
        }
        if (i < sliceCount)
            BuildSector(i, x, t);
    }
}

void SpikeTubeGeometry::BuildSector(int slice, float x, float t)
{
    // Odd slices are turned by one ring vertex, 22.5 degrees, so their spikes sit between those of
    // the neighbouring slices.
    int c = slice % 2;
    float xm = x + 0.5f * kSliceLength;
    float radius = Radius(xm, t);
    for (int k = 0; k < kSectors; k++) {
        float a0 = 2.0f * kPi * static_cast<float>(c + 2 * k) / 16.0f;
        float a1 = 2.0f * kPi * static_cast<float>(c + 2 * (k + 1)) / 16.0f;
        AddPosition(xm, radius * std::cos(a0), radius * std::sin(a0));
        BuildSpike(a0, a1, xm, t);
    }
}

void SpikeTubeGeometry::BuildSpike(float a0, float a1, float xm, float t)
{
    const CrossSection& section = Section();
    Vector3 e0 = {0, kRadiusScale * std::cos(a0), kRadiusScale * std::sin(a0)};
    Vector3 e1 = {0, kRadiusScale * std::cos(a1), kRadiusScale * std::sin(a1)};
    float width = Vector3::Subtract(e1, e0).Length();
    Vector3 middle = {0, 0.5f * (e0.y + e1.y), 0.5f * (e0.z + e1.z)};
    float am = 0.5f * (a0 + a1);
    Vector3 tangent = {0, -std::sin(am), std::cos(am)};
    float grow = Radius(xm, t) / kRadiusScale;
    // The rings narrow to radius 0 at the tip while their centre moves outward with q and along x
    // with q cubed, which bends the spike. With grow at 1, halfway up it is 2.5 out and about 0.16
    // along; at the tip it is 10 and 10.
    for (int g = 1; g <= kSpikeRings; g++) {
        float u = static_cast<float>(g) / kSpikeRings;
        float r = (1.0f - u) * width / 2.0f;
        float q = u * u * grow * grow;
        Vector3 centre = {xm + kSpikeLength * q * q * q, kSpikeLength * q * std::cos(am), kSpikeLength * q * std::sin(am)};
        for (int k = 0; k < kSpikePoints; k++) {
            Vector3 p = {middle.x + r * section.cosine[k] * tangent.x, middle.y + r * section.cosine[k] * tangent.y,
                middle.z + r * section.cosine[k] * tangent.z};
            float along = r * section.minusSine[k];
            float length = p.Length();
            // Pushes the point from the flat chord onto the curved wall at its own x.
            float s = length > 0.0f ? Radius(xm + along, t) / length : 0.0f;
            AddPosition(p.x * s + along + centre.x, p.y * s + centre.y, p.z * s + centre.z);
        }
    }
}

void SpikeTubeGeometry::BuildIndices()
{
    geometry.ClearIndices();
    for (int i = 0; i < sliceCount; i++) {
        int ring = kSliceVertices * i, nextRing = kSliceVertices * (i + 1);
        for (int k = 0; k < kSectors; k++) {
            // Must use the same odd-slice shift as BuildSector, or the sectors would join the
            // wrong ring vertices.
            int s = (i % 2 + 2 * k) % kRingVertices;
            // Each sector holds 49 vertices, and sector 8 wraps to 0: in slice 0, sector 2 starts
            // at 16 + 98 = 114.
            auto middleOf = [&](int sector) { return ring + kRingVertices + (sector % kSectors) * (1 + kSpikePoints * kSpikeRings); };
            int poly[8] = {ring + s, ring + (s + 1) % kRingVertices, ring + (s + 2) % kRingVertices, middleOf(k + 1),
                nextRing + (s + 2) % kRingVertices, nextRing + (s + 1) % kRingVertices, nextRing + s, middleOf(k)};
            int b = middleOf(k) + 1;
            auto add = [&](int a, int c, int d) {
                geometry.AddIndex(static_cast<uint16_t>(a));
                geometry.AddIndex(static_cast<uint16_t>(c));
                geometry.AddIndex(static_cast<uint16_t>(d));
            };
            // Stitches the eight-cornered hole in the wall to the first spike ring, two triangles
            // per side.
            for (int l = 0; l < 8; l++) {
                int n = (l + 1) % 8;
                add(poly[l], b + n, poly[n]);
                add(poly[l], b + l, b + n);
            }
            for (int g = 0; g < kSpikeRings - 1; g++)
                for (int m = 0; m < kSpikePoints; m++) {
                    int u = b + 8 * g + m, w = b + 8 * (g + 1) + (m + 1) % 8;
                    add(u, w, b + 8 * g + (m + 1) % 8);
                    add(u, b + 8 * (g + 1) + m, w);
                }
        }
    }
}
