// Effects that exist only in the render harness, so that picture tests can
// draw shader passes, image-manager pictures and the zoom blur through the
// script, the frame loop and the same render calls the show's effects make.
// Their load texts are lists of blank-separated words:
//   TESTCLEAR   AARRGGBB                       clears target and depth
//   TESTSHEET   SHADER[:DIFFUSE[:FADE]] ...    64 x 64 quads, six to a row,
//                                              at (16 + 100 col, 16 + 100 row)
//   TESTIMAGE   PATH X Y BLENDTYPE AARRGGBB SCALE
//   TESTZOOM    STEP PASSES AARRGGBB           a white square in the middle half
//                                              of a black 128 x 128 texture, blurred
//   TESTAGE     STEPS                          clears to the time since its start in
//                                              steps of 1 / STEPS s, as 0xFFRRGGBB
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "effects/effect.h"
#include "engine/display/display.h"
#include "engine/render/image_manager.h"
#include "engine/render/render_item.h"
#include "engine/render/render_queue.h"
#include "engine/render/resource_manager.h"
#include "engine/render/shader_manager.h"
#include "engine/render/zoom_blur.h"

namespace {

// Each effect takes its settings from a text in Load and draws from them in Render, which is given
// the clock time. NextWord cuts the text into words and ParseColour reads the hexadecimal ones;
// Load answers 0 when the text was usable and -1 when not, and Render answers 1. The sheet and the
// zoom own shaders, cells or a texture, which Unload gives back and which Load drops first, so a
// second Load starts from nothing. The sheet goes through the render queue under a fixed screen
// camera, while the age effect alone depends on when it was started.
bool IsBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// Copies the next word of *text into word (at most size - 1 characters); false at the end.
bool NextWord(const char** text, char* word, size_t size)
{
    const char* p = *text;
    while (IsBlank(*p))
        ++p;
    // At the end neither *text nor word is changed, so further calls keep answering false.
    if (!*p)
        return false;
    size_t n = 0;
    while (*p && !IsBlank(*p)) {
        // A word that is too long is cut but still consumed whole: with size 4, "ABCDEF G" gives
        // "ABC" and the next call gives "G".
        if (n + 1 < size)
            word[n++] = *p;
        ++p;
    }
    word[n] = 0;
    *text = p;
    return true;
}

// Writes *colour only on success, so a caller's default survives a bad word. Short words are
// allowed and leave the high bytes zero: "FF8000" becomes 0x00FF8000, with alpha 0.
bool ParseColour(const char* word, uint32_t* colour)
{
    char* end = nullptr;
    unsigned long v = std::strtoul(word, &end, 16);
    // The empty word needs its own test, because strtoul then stops on the terminator just as it
    // does after a good number.
    if (!*word || *end || v > 0xFFFFFFFFul)
        return false;
    *colour = static_cast<uint32_t>(v);
    return true;
}

// Screen-space drawing in 640 x 480 units at depth 0.5; the camera sits far
// behind the screen so that eye vectors run almost straight along z.
void SetScreenCamera()
{
    IDirect3DDevice8* device = Display::GetDevice();
    Matrix4 view = Matrix4::Identity();
    view._43 = 100000.0f;
    // Rows times vectors: x 0 to 640 goes to -1 to 1, and y 0 to 480 goes to 1 to -1. The last row
    // takes back the view's shift, so depth 0.5 becomes 100000.5 and then 0.5 again; w stays 1, so
    // nothing shrinks with distance. The two 100000 values must change together.
    const Matrix4 projection = {1.0f / 320.0f, 0, 0, 0, 0, -1.0f / 240.0f, 0, 0, 0, 0, 1, 0, -1, 1, -100000.0f, 1};
    device->SetTransform(D3DTS_VIEW, reinterpret_cast<const D3DMATRIX*>(&view));
    device->SetTransform(D3DTS_PROJECTION, reinterpret_cast<const D3DMATRIX*>(&projection));
    Display::SetRenderState(D3DRS_LIGHTING, FALSE);
}

class TestClear : public Effect {
public:
    TestClear() : Effect("TESTCLEAR") {}
    int Load(const char* text) override
    {
        char word[32];
        return NextWord(&text, word, sizeof word) && ParseColour(word, &colour_) ? 0 : -1;
    }
    int Start(float) override { return 0; }
    int Stop() override { return 0; }
    int Reset() override { return 0; }
    int Render(float) override
    {
        Display::GetDevice()->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, colour_, 1.0f, 0);
        return 1;
    }

private:
    uint32_t colour_ = 0xFF000000;
};

class TestSheet : public Effect {
public:
    static constexpr int kMaxCells = 24;

    TestSheet() : Effect("TESTSHEET") {}
    int Load(const char* text) override
    {
        Unload();
        // The 40 extra characters hold the two colours with their colons, 18 characters at eight
        // digits each, and the terminator.
        char word[ShaderManager::kMaxName + 40];
        while (NextWord(&text, word, sizeof word)) {
            // A 25th word fails the load; the cells made before it stay in cells_ until the next
            // Unload frees them.
            if (count_ == kMaxCells)
                return -1;
            uint32_t diffuse = 0xFFFFFFFF, fade = 0;
            bool faded = false;
            // The word is split in place: each colon becomes a terminator, leaving the shader's
            // name in word and the colours behind it.
            char* colon = std::strchr(word, ':');
            if (colon) {
                *colon++ = 0;
                char* second = std::strchr(colon, ':');
                if (second) {
                    *second++ = 0;
                    if (!ParseColour(second, &fade))
                        return -1;
                    faded = true;
                }
                if (!ParseColour(colon, &diffuse))
                    return -1;
            }
            // Acquired only after the colours are parsed, so a bad colour leaves no shader to
            // release.
            int shader = ShaderManager::AcquireShader(word);
            if (shader == -1)
                return -1;
            if (faded)
                ShaderManager::SetFadeFactor(shader, fade);
            Cell* cell = new (std::nothrow) Cell;
            if (!cell) {
                // This shader is not in cells_ yet, so Unload could not release it.
                ShaderManager::ReleaseShader(shader);
                return -1;
            }
            cells_[count_++] = cell;
            // count_ has already moved on, hence the - 1. The eighth cell has index 7, column 1
            // and row 1, and lands at (116, 116); the last, index 23, lands at (516, 316) and
            // still fits the 640 x 480 screen.
            float x = static_cast<float>(16 + (count_ - 1) % 6 * 100), y = static_cast<float>(16 + (count_ - 1) / 6 * 100);
            cell->Build(x, y, diffuse, shader);
        }
        return count_ > 0 ? 0 : -1;
    }
    int Unload() override
    {
        for (int i = 0; i < count_; i++) {
            // The shader's number lives in the cell, so it is released before the cell is deleted.
            ShaderManager::ReleaseShader(cells_[i]->item.shader);
            delete cells_[i];
        }
        count_ = 0;
        return 0;
    }
    int Start(float) override { return 0; }
    int Stop() override { return 0; }
    int Reset() override { return 0; }
    int Render(float) override
    {
        SetScreenCamera();
        for (int i = 0; i < count_; i++)
            RenderQueue::Add(&cells_[i]->item);
        RenderQueue::Flush();
        return 1;
    }

private:
    // A quad whose normal faces the camera; its triangles run clockwise on screen.
    struct Cell {
        Vertex v[4];
        uint16_t i[6] = {0, 1, 2, 2, 1, 3};
        RenderItem item;

        void Build(float x, float y, uint32_t colour, int shader)
        {
            const float w = 64.0f;
            // Direct3D 8 puts pixel centres on whole coordinates, so the half pixel shift makes a
            // quad at 16 span 15.5 to 79.5 and cover pixels 16 to 79 exactly.
            v[0] = {x - 0.5f, y - 0.5f, 0.5f, 0, 0, -1, colour, 0, 0};
            v[1] = {x + w - 0.5f, y - 0.5f, 0.5f, 0, 0, -1, colour, 1, 0};
            v[2] = {x - 0.5f, y + w - 0.5f, 0.5f, 0, 0, -1, colour, 0, 1};
            v[3] = {x + w - 0.5f, y + w - 0.5f, 0.5f, 0, 0, -1, colour, 1, 1};
            // With no buffer handles, the item points at this cell's own arrays. A copied or moved
            // cell would still point at the old ones, which is why the cells are allocated singly
            // and held by pointer.
            item.vertexBuffer = item.indexBuffer = -1;
            item.vertices = v;
            item.indices = i;
            item.vertexCount = 4;
            item.triangleCount = 2;
            item.world = Matrix4::Identity();
            item.shader = shader;
        }
    };

    Cell* cells_[kMaxCells] = {};
    int count_ = 0;
};

class TestImage : public Effect {
public:
    TestImage() : Effect("TESTIMAGE") {}
    int Load(const char* text) override
    {
        char path[256], x[32], y[32], type[32], colour[32], scale[32];
        if (!NextWord(&text, path, sizeof path) || !NextWord(&text, x, sizeof x) || !NextWord(&text, y, sizeof y)
            || !NextWord(&text, type, sizeof type) || !NextWord(&text, colour, sizeof colour)
            || !NextWord(&text, scale, sizeof scale) || !ParseColour(colour, &colour_))
            return -1;
        x_ = std::strtof(x, nullptr);
        y_ = std::strtof(y, nullptr);
        type_ = std::atoi(type);
        scale_ = std::strtof(scale, nullptr);
        // Loaded last, so a text with missing words or a bad colour loads no picture. The other
        // numbers are not checked: a word that is no number counts as 0.
        picture_ = ImageManager::Load(path);
        return picture_ == -1 ? -1 : 0;
    }
    int Start(float) override { return 0; }
    int Stop() override { return 0; }
    int Reset() override { return 0; }
    int Render(float) override
    {
        if (picture_ != -1)
            ImageManager::Draw(picture_, x_, y_, type_, colour_, scale_);
        return 1;
    }

private:
    int picture_ = -1;
    float x_ = 0, y_ = 0, scale_ = 1;
    int type_ = IMAGE_BLEND_NORMAL;
    uint32_t colour_ = 0xFFFFFFFF;
};

class TestZoom : public Effect {
public:
    TestZoom() : Effect("TESTZOOM") {}
    int Load(const char* text) override
    {
        Unload();
        char step[32], passes[32], colour[32];
        if (!NextWord(&text, step, sizeof step) || !NextWord(&text, passes, sizeof passes)
            || !NextWord(&text, colour, sizeof colour) || !ParseColour(colour, &colour_))
            return -1;
        step_ = std::strtof(step, nullptr);
        passes_ = std::atoi(passes);
        // Made after the text is accepted; a rejected text therefore leaves source_ at -1, and
        // Render then draws no blur.
        source_ = ResourceManager::CreateRenderTexture(128, 128, D3DFMT_X8R8G8B8, 1);
        return source_ == -1 ? -1 : 0;
    }
    int Unload() override
    {
        if (source_ != -1)
            ResourceManager::ReleaseTexture(source_);
        source_ = -1;
        return 0;
    }
    int Start(float) override { return 0; }
    int Stop() override { return 0; }
    int Reset() override { return 0; }
    int Render(float) override
    {
        if (source_ == -1 || ResourceManager::PushRenderTarget(source_, -1) != 0) {
            ResourceManager::PopRenderTarget();
            return 1;
        }
        IDirect3DDevice8* device = Display::GetDevice();
        device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1.0f, 0);
        // The right and bottom edges are exclusive: pixels 32 to 95, 64 of the 128 each way.
        D3DRECT square = {32, 32, 96, 96};
        device->Clear(1, &square, D3DCLEAR_TARGET, 0xFFFFFFFF, 1.0f, 0);
        // The texture must stop being the render target before the blur reads from it.
        ResourceManager::PopRenderTarget();
        const int buffers[2] = {ResourceManager::GetSharedRenderTexture(0), ResourceManager::GetSharedRenderTexture(1)};
        ZoomBlur(source_, buffers, step_, true, passes_, colour_);
        return 1;
    }

private:
    int source_ = -1;
    float step_ = 0.1f;
    int passes_ = 1;
    uint32_t colour_ = 0xFF808080;
};

class TestAge : public Effect {
public:
    TestAge() : Effect("TESTAGE") {}
    int Load(const char* text) override
    {
        char word[32];
        if (!NextWord(&text, word, sizeof word))
            return -1;
        steps_ = static_cast<float>(std::atof(word));
        // atof gives 0 for a word that is no number, so this test turns that away along with zero
        // and negative steps.
        return steps_ > 0.0f ? 0 : -1;
    }
    int Start(float t) override
    {
        start_ = t;
        return 0;
    }
    int Stop() override { return 0; }
    int Reset() override { return 0; }
    // The start time is the only state that changes while the show runs. Kept and put back with
    // the base's own state, it lets the age count on from the same start after a restore.
    void KeepState() override
    {
        Effect::KeepState();
        keptStart_ = start_;
    }
    void RestoreState() override
    {
        Effect::RestoreState();
        start_ = keptStart_;
    }
    int Render(float t) override
    {
        // Rounding to the nearest step keeps small float errors from showing a step too few.
        // Started at 2 s with 100 steps, a frame at 3.5 s has age 150 and clears to 0xFF000096.
        long age = std::lround((t - start_) * steps_);
        // A time before the start counts as 0, and the upper bound keeps the age within 24 bits,
        // clear of the alpha byte.
        age = age < 0 ? 0 : age > 0xFFFFFF ? 0xFFFFFF : age;
        Display::GetDevice()->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000u | static_cast<uint32_t>(age),
            1.0f, 0);
        return 1;
    }

private:
    float start_ = 0.0f;
    float keptStart_ = 0.0f;
    float steps_ = 100.0f;
};

// These are built during static initialisation, so their constructors only hand on a name;
// shaders, pictures and textures wait for Load.
TestClear s_testClear;
TestAge s_testAge;
TestSheet s_testSheet;
TestImage s_testImage;
TestZoom s_testZoom;

} // namespace
