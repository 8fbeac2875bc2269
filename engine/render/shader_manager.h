#pragma once

#include <cstdint>

#include "engine/render/shader.h"

class View;
struct TagNode;
struct RenderItem;
struct Vertex;

// Every shader and shader texture of the engine, and the one place where
// queued geometry reaches the device.
namespace ShaderManager {

constexpr int kMaxName = 255;

int Init();
int Shutdown();

Shader* GetShader(int id);
Shader* FindShader(const char* name);
int FindShaderId(const char* name);
int GetShaderName(int id, char* out);
int GetNullShaderId();
int AcquireShader(const char* name);
int CreateShader(const char* name, int kind, const char* first, const char* second, uint32_t colour);
int ReleaseShader(int id);
int LoadTexture(const char* name);
void ReleaseTexture(int id);
IDirect3DBaseTexture8* GetTexture(int id);

void DrawItems(Shader* shader, RenderItem** items, int count, bool split);
int SetupPass(Shader* shader, int pass);
// The current view; its camera's camera-to-world matrix drives texture
// generation and autosprites.
void SetCamera(const View* view);
void SetBlendOverride(bool on);
int SetFadeFactor(int id, uint32_t colour);
uint32_t GetPolygonCount();
int AddPolygons(int n);

void TransformVertices(const Matrix4& world, Vertex* out, const Vertex* in, int count);
void TransformVerticesDistorted(const Matrix4& world, Vertex* out, const Vertex* in, int count);

// Voxelizer hooks, installed by the voxelizer when it starts.
using VoxelizeFunction = void (*)(RenderItem* item, const View* view);
using BuildCacheFunction = void (*)(RenderItem* item);
void SetVoxelizer(VoxelizeFunction voxelize, BuildCacheFunction buildCache);

int ParseFolder(const char* folder);
int ParseFile(const char* path);
int ParseShader(TagNode* element);
int ParsePass(TagNode* element, ShaderPass& pass);
int ParseWaveform(TagNode* element, Waveform& wave);

// Shader-pool internals shared by the parser.
int AddShader(Shader* shader);
Shader* NewShader(const char* name, int passCount);
void FreeShader(Shader* shader);

} // namespace ShaderManager
