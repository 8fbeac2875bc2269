/*
 * Computes the marching-cubes tables instead of listing them. For each of the 256 corner patterns,
 * FaceSegments finds the lines on the cube's faces, BuildRow links them into closed loops, and
 * each loop is oriented and cut into a fan of triangles. A set bit marks an outer corner. The
 * first request builds everything once; SelfTest checks the finished rows.
 */
#include "scene/marching_cubes.h"

#include <algorithm>

namespace MarchingCubes {

const int kCornerOffset[kCorners][3] = {
    {0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {0, 0, 1}, {1, 0, 1}, {1, 1, 1}, {0, 1, 1}};

// Edges 0 to 3 lie at z = 0, 4 to 7 at z = 1, and 8 to 11 run along z; the sort in BuildRow relies
// on this numbering.
const int kEdgeCorners[kEdges][2] = {
    {0, 1}, {1, 2}, {2, 3}, {3, 0}, {4, 5}, {5, 6}, {6, 7}, {7, 4}, {0, 4}, {1, 5}, {2, 6}, {3, 7}};

namespace {

// The six faces, corners in order around each.
const int kFaceCorners[6][4] = {{0, 1, 2, 3}, {4, 5, 6, 7}, {0, 1, 5, 4}, {3, 2, 6, 7}, {0, 3, 7, 4}, {1, 2, 6, 5}};

int EdgeBetween(int a, int b)
{
    for (int e = 0; e < kEdges; e++)
        if ((kEdgeCorners[e][0] == a && kEdgeCorners[e][1] == b) || (kEdgeCorners[e][0] == b && kEdgeCorners[e][1] == a))
            return e;
    return -1;
}

bool Bit(int c, int corner)
{
    return (c >> corner) & 1;
}

// The segments the surface draws across one face: two cut edges join; on a
// face with four, each outer corner is cut off on its own, so two cells that
// share the face always agree.
int FaceSegments(int c, int face, int out[2][2])
{
    // Going once round a face, the bit changes an even number of times, so n ends as 0, 2 or 4.
    int edges[4], cut[4], n = 0;
    for (int k = 0; k < 4; k++) {
        edges[k] = EdgeBetween(kFaceCorners[face][k], kFaceCorners[face][(k + 1) % 4]);
        if (Bit(c, kFaceCorners[face][k]) != Bit(c, kFaceCorners[face][(k + 1) % 4]))
            cut[n++] = edges[k];
    }
    if (n == 2) {
        out[0][0] = cut[0];
        out[0][1] = cut[1];
        return 1;
    }
    if (n == 4) {
        int s = 0;
        for (int k = 0; k < 4; k++)
            if (Bit(c, kFaceCorners[face][k])) {
                // The edge before corner k and the edge after it meet there. In case 5 on face 0,
                // corner 0 joins edges 3 and 0, corner 2 edges 1 and 2.
                out[s][0] = edges[(k + 3) % 4];
                out[s][1] = edges[k];
                s++;
            }
        return s;
    }
    return 0;
}

bool OnFace(int face, int e)
{
    bool a = false, b = false;
    for (int k = 0; k < 4; k++) {
        a = a || kFaceCorners[face][k] == kEdgeCorners[e][0];
        b = b || kFaceCorners[face][k] == kEdgeCorners[e][1];
    }
    return a && b;
}

void Midpoint(int e, float out[3])
{
    // Only directions matter here, so the middle of the edge serves as the crossing point: edge 0
    // gives (0.5, 0, 0).
    for (int k = 0; k < 3; k++)
        out[k] = 0.5f * static_cast<float>(kCornerOffset[kEdgeCorners[e][0]][k] + kCornerOffset[kEdgeCorners[e][1]][k]);
}

// Whether the triangle of three cut edges faces the outer corners of case c.
bool FacesOut(int c, const int edge[3])
{
    // outward sums the steps from the inner to the outer corner of each edge. The normal must have
    // a positive dot product with it, so a triangle without area fails.
    float p[3][3], outward[3] = {};
    for (int k = 0; k < 3; k++) {
        Midpoint(edge[k], p[k]);
        int outer = kEdgeCorners[edge[k]][0], inner = kEdgeCorners[edge[k]][1];
        if (!Bit(c, outer))
            std::swap(outer, inner);
        for (int d = 0; d < 3; d++)
            outward[d] += static_cast<float>(kCornerOffset[outer][d] - kCornerOffset[inner][d]);
    }
    float e1[3], e2[3];
    for (int d = 0; d < 3; d++) {
        e1[d] = p[1][d] - p[0][d];
        e2[d] = p[2][d] - p[0][d];
    }
    float n[3] = {e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2], e1[0] * e2[1] - e1[1] * e2[0]};
    return n[0] * outward[0] + n[1] * outward[1] + n[2] * outward[2] > 0.0f;
}

// A fan from cycle[at]: every triangle faces out and no inner diagonal lies in a face.
bool FanIsSound(int c, const int* cycle, int length, int at)
{
    int f = cycle[at];
    for (int i = 1; i + 1 < length; i++) {
        int a = cycle[(at + i) % length], b = cycle[(at + i + 1) % length];
        int triangle[3] = {b, f, a};
        if (!FacesOut(c, triangle))
            return false;
        // At i = 1 the side from f to a belongs to the loop and may lie in a face. Later ones are
        // diagonals; in a face they would draw a line that the neighbouring cell lacks.
        if (i >= 2)
            for (int face = 0; face < 6; face++)
                if (OnFace(face, f) && OnFace(face, a))
                    return false;
    }
    return true;
}

struct Tables {
    uint16_t edges[256];
    int8_t triangles[256][kRowLength];

    Tables()
    {
        for (int c = 0; c < 256; c++) {
            edges[c] = 0;
            for (int e = 0; e < kEdges; e++)
                if (Bit(c, kEdgeCorners[e][0]) != Bit(c, kEdgeCorners[e][1]))
                    edges[c] = static_cast<uint16_t>(edges[c] | 1u << e);
            BuildRow(c);
        }
    }

    void BuildRow(int c)
    {
        std::fill(triangles[c], triangles[c] + kRowLength, static_cast<int8_t>(-1));
        int neighbours[kEdges][2], degree[kEdges] = {};
        for (int f = 0; f < 6; f++) {
            int segments[2][2];
            int n = FaceSegments(c, f, segments);
            for (int s = 0; s < n; s++)
                for (int end = 0; end < 2; end++) {
                    int e = segments[s][end];
                    // A cut edge belongs to two faces and gets one neighbour from each, so its
                    // degree is 2 and the segments close into loops.
                    if (degree[e] < 2)
                        neighbours[e][degree[e]++] = segments[s][1 - end];
                }
        }
        bool used[kEdges] = {};
        int written = 0;
        // A case can hold several loops: case 5 has one through edges 0, 3, 8 and another through
        // 1, 2, 10.
        for (int start = 0; start < kEdges; start++) {
            if (used[start] || degree[start] != 2)
                continue;
            int cycle[kEdges], length = 0, previous = -1, current = start;
            do {
                cycle[length++] = current;
                used[current] = true;
                // Taking the neighbour that is not the previous edge keeps the walk from turning
                // back. Two cube edges share at most one face, so the neighbours differ.
                int next = neighbours[current][0] != previous ? neighbours[current][0] : neighbours[current][1];
                previous = current;
                current = next;
            } while (current != start && length < kEdges);
            Orient(c, cycle, length);
            // Fan from an edge along z first, as the tables are usually written, but
            // never with a triangle lying flat in a face or across one.
            int order[kEdges];
            std::copy(cycle, cycle + length, order);
            std::sort(order, order + length, [](int a, int b) { return (a >= 8) != (b >= 8) ? a >= 8 : a < b; });
            int fan = 0;
            for (int k = 0; k < length; k++) {
                int at = static_cast<int>(std::find(cycle, cycle + length, order[k]) - cycle);
                if (FanIsSound(c, cycle, length, at)) {
                    fan = at;
                    break;
                }
            }
            std::rotate(cycle, cycle + fan, cycle + length);
            // The limit leaves room for a closing -1. Case 1 gives the loop 0, 3, 8, which Orient
            // turns into 8, 3, 0 and which is written as 0, 8, 3.
            for (int i = 1; i + 1 < length && written + 3 < kRowLength; i++) {
                triangles[c][written++] = static_cast<int8_t>(cycle[i + 1]);
                triangles[c][written++] = static_cast<int8_t>(cycle[0]);
                triangles[c][written++] = static_cast<int8_t>(cycle[i]);
            }
        }
    }

    // Turns the loop so that its normal points to the outer corners.
    static void Orient(int c, int* cycle, int length)
    {
        // Newell's sum gives a normal even when the loop's points do not lie in one plane.
        float normal[3] = {}, outward[3] = {};
        for (int i = 0; i < length; i++) {
            float a[3], b[3];
            Midpoint(cycle[i], a);
            Midpoint(cycle[(i + 1) % length], b);
            normal[0] += (a[1] - b[1]) * (a[2] + b[2]);
            normal[1] += (a[2] - b[2]) * (a[0] + b[0]);
            normal[2] += (a[0] - b[0]) * (a[1] + b[1]);
            int outer = kEdgeCorners[cycle[i]][0], inner = kEdgeCorners[cycle[i]][1];
            if (!Bit(c, outer))
                std::swap(outer, inner);
            for (int k = 0; k < 3; k++)
                outward[k] += static_cast<float>(kCornerOffset[outer][k] - kCornerOffset[inner][k]);
        }
        if (normal[0] * outward[0] + normal[1] * outward[1] + normal[2] * outward[2] < 0.0f)
            std::reverse(cycle, cycle + length);
    }
};

const Tables& GetTables()
{
    // A local static is built on the first call only, even with several threads, so the pointers
    // handed out stay valid while the program runs.
    static const Tables tables;
    return tables;
}


bool CaseIsSound(int c)
{
    const Tables& t = GetTables();
    // Worked out again from the corners: case 1 cuts edges 0, 3 and 8, so the rule is 1 + 8 + 256
    // = 265.
    uint16_t rule = 0;
    for (int e = 0; e < kEdges; e++)
        if (Bit(c, kEdgeCorners[e][0]) != Bit(c, kEdgeCorners[e][1]))
            rule = static_cast<uint16_t>(rule | 1u << e);
    if (t.edges[c] != rule)
        return false;
    const int8_t* row = t.triangles[c];
    int n = 0;
    while (n < kRowLength && row[n] != -1)
        n++;
    if (n % 3 != 0 || n > 15)
        return false;
    for (int i = 0; i < n; i++)
        if (row[i] < 0 || row[i] >= kEdges || !(rule >> row[i] & 1))
            return false;
    // Every cut edge of a face meets exactly one triangle side lying in that face.
    for (int f = 0; f < 6; f++) {
        int touches[kEdges] = {};
        for (int i = 0; i < n; i += 3)
            for (int s = 0; s < 3; s++) {
                int a = row[i + s], b = row[i + (s + 1) % 3];
                if (OnFace(f, a) && OnFace(f, b)) {
                    touches[a]++;
                    touches[b]++;
                }
            }
        // A missing side would leave a gap towards the next cell, and a second one an extra line;
        // an uncut edge must have none.
        for (int e = 0; e < kEdges; e++)
            if (OnFace(f, e) && touches[e] != ((rule >> e & 1) ? 1 : 0))
                return false;
    }
    return true;
}

} // namespace

const uint16_t* EdgeTable()
{
    return GetTables().edges;
}

const int8_t (*TriangleTable())[kRowLength]
{
    return GetTables().triangles;
}

int SelfTest()
{
    // The failing case is returned plus one, so that 0 can mean success: a failure in case 0 gives
    // 1.
    for (int c = 0; c < 256; c++)
        if (!CaseIsSound(c))
            return c + 1;
    return 0;
}

} // namespace MarchingCubes
