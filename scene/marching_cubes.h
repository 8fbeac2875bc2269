#pragma once

#include <cstdint>

// The case tables of marching cubes. Corners of a cell at (i, j, k):
// 0 (i,j,k), 1 (i+1,j,k), 2 (i+1,j+1,k), 3 (i,j+1,k), then 4..7 the same at k+1.
// Edges: 0 0-1, 1 1-2, 2 2-3, 3 3-0, 4 4-5, 5 5-6, 6 6-7, 7 7-4, 8 0-4, 9 1-5,
// 10 2-6, 11 3-7. Case bit c is set for a corner on the outer side of the surface.
namespace MarchingCubes {

constexpr int kCorners = 8;
constexpr int kEdges = 12;
constexpr int kRowLength = 16;

extern const int kCornerOffset[kCorners][3];
extern const int kEdgeCorners[kEdges][2];

// 12-bit masks of the edges each case cuts.
const uint16_t* EdgeTable();
// Per case up to five triangles as edge numbers, ended by -1; a triangle's
// (p1 - p0) x (p2 - p0) points to the outer side.
const int8_t (*TriangleTable())[kRowLength];

// Checks the tables: each edge mask by its rule, each triangle edge cut, and on
// every face of every case the cut edges joined in pairs. 0, or the first
// failing case number plus one.
int SelfTest();

} // namespace MarchingCubes
