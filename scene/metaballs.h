#pragma once

class View;
struct RenderItem;

// One blob surface around up to 64 ball centres, rebuilt every frame by
// marching cubes on a 64 x 64 x 64 grid. Grid point (i, j, k) lies at world
// position (i, j, k).
namespace Metaballs {

constexpr int kMaxBalls = 64;
constexpr int kGridCells = 64;
constexpr float kIsoLevel = 0.08f;
constexpr int kBatchVertices = 60000;
constexpr int kBatchLimit = 59964;
constexpr int kInitialStack = 8192;

int Init();
int Shutdown();
void SetShader(int id);
void ClearBalls();
// A 65th ball and a centre that is not finite are ignored.
void AddBall(const float position[3]);
int BallCount();
// Builds and draws the surface through the render queue for the view, whose
// rectangle it leaves at the whole 640 x 480 screen; nothing without balls.
void Render(View& view);
// Where each finished batch goes; the arrays are refilled as soon as it returns.
using BatchFunction = void (*)(RenderItem* batch, void* context);
// Builds the surface, handing over every batch: the core of Render, without the view.
// Returns the number of batches; -1 before Init.
int BuildSurface(BatchFunction draw, void* context);

// The field at a grid point, as the surface sees it.
float FieldValue(int x, int y, int z);

} // namespace Metaballs
