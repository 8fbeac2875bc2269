#include "platform/ddraw/ddraw.h"

#include <SDL.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "platform/ddraw/sdl_window.h"

namespace {

struct ddraw_format {
    const char* name;
    uint32_t sdl;
    DWORD flags;
    DWORD bits;
    DWORD red, green, blue;
};

// What a card of the time offered: the first format of each depth is the
// one taken when QUILL_DISPLAY_FORMAT does not name another.
const ddraw_format ddraw_formats[] = {
    {"XRGB8888", SDL_PIXELFORMAT_XRGB8888, DDPF_RGB, 32, 0xFF0000, 0xFF00, 0xFF},
    {"BGR24", SDL_PIXELFORMAT_BGR24, DDPF_RGB, 24, 0xFF0000, 0xFF00, 0xFF},
    {"RGB565", SDL_PIXELFORMAT_RGB565, DDPF_RGB, 16, 0xF800, 0x7E0, 0x1F},
    {"XBGR8888", SDL_PIXELFORMAT_XBGR8888, DDPF_RGB, 32, 0xFF, 0xFF00, 0xFF0000},
    {"RGB24", SDL_PIXELFORMAT_RGB24, DDPF_RGB, 24, 0xFF, 0xFF00, 0xFF0000},
    {"BGR565", SDL_PIXELFORMAT_BGR565, DDPF_RGB, 16, 0x1F, 0x7E0, 0xF800},
    {"XRGB1555", SDL_PIXELFORMAT_XRGB1555, DDPF_RGB, 16, 0x7C00, 0x3E0, 0x1F},
    {"XBGR1555", SDL_PIXELFORMAT_XBGR1555, DDPF_RGB, 16, 0x1F, 0x3E0, 0x7C00},
    {"INDEX8", SDL_PIXELFORMAT_INDEX8, DDPF_PALETTEINDEXED8, 8, 0, 0, 0},
};

const ddraw_format* ddraw_forced_format()
{
    const char* name = getenv("QUILL_DISPLAY_FORMAT");
    if (!name || !*name)
        return nullptr;
    for (const ddraw_format& f : ddraw_formats)
        if (strcmp(f.name, name) == 0)
            return &f;
    return nullptr;
}

const ddraw_format* ddraw_format_for_depth(DWORD bits)
{
    if (const ddraw_format* forced = ddraw_forced_format())
        return forced->bits == bits ? forced : nullptr;
    for (const ddraw_format& f : ddraw_formats)
        if (f.bits == bits && (f.flags & DDPF_RGB))
            return &f;
    return nullptr;
}

// Exclusive mode makes the window the active one. Without a window manager
// (Xvfb) nobody hands it the focus, so ask for it once the window is mapped;
// the focus event then arrives through the message pump as usual.
void ddraw_take_focus(win32_window* window)
{
    window->wants_focus = 1;
    for (int i = 0; i < 100 && window->wants_focus; ++i) {
        SDL_PumpEvents();
        sdl_window_request_focus(window);
        SDL_Delay(5);
    }
}

} // namespace

struct ddraw_display {
    uint64_t next_blank;  // performance counter ticks
    HWND window;
    DWORD level;
    SDL_Renderer* renderer;
    SDL_Texture* texture;
    SDL_Surface* back;
    const ddraw_format* format;
    int width, height;
};

// A flip waits for the display's vertical blank: the software renderer does
// not, so keep the desktop's refresh rate here (60 Hz when it has none).
static void ddraw_wait_for_vertical_blank(ddraw_display* d)
{
    SDL_DisplayMode desktop;
    int rate = 60;
    if (SDL_GetDesktopDisplayMode(0, &desktop) == 0 && desktop.refresh_rate > 0)
        rate = desktop.refresh_rate;
    uint64_t frequency = SDL_GetPerformanceFrequency();
    uint64_t period = frequency / uint64_t(rate);
    uint64_t now = SDL_GetPerformanceCounter();
    if (d->next_blank == 0 || now > d->next_blank + period)
        d->next_blank = now;
    if (now < d->next_blank) {
        uint64_t ns = (d->next_blank - now) * 1000000000ull / frequency;
        std::this_thread::sleep_for(std::chrono::nanoseconds(ns));
    }
    d->next_blank += period;
}

HRESULT IDirectDraw::SetCooperativeLevel(HWND window, DWORD flags)
{
    ddraw_display* d = display;
    if (!window || !window->sdl)
        return DDERR_INVALIDPARAMS;
    if ((flags & DDSCL_EXCLUSIVE) && !(flags & DDSCL_FULLSCREEN))
        return DDERR_INVALIDPARAMS;
    d->window = window;
    d->level = flags;
    if (flags & DDSCL_NORMAL)
        SDL_SetWindowFullscreen(window->sdl, 0);
    return DD_OK;
}

HRESULT IDirectDraw::SetDisplayMode(DWORD width, DWORD height, DWORD bits)
{
    ddraw_display* d = display;
    if (!d->window || !(d->level & DDSCL_EXCLUSIVE))
        return DDERR_NOEXCLUSIVEMODE;
    if (width == 0 || height == 0 || width > 4096 || height > 4096)
        return DDERR_INVALIDMODE;
    const ddraw_format* f = ddraw_format_for_depth(bits);
    if (!f)
        return DDERR_UNSUPPORTEDMODE;
    SDL_Window* w = d->window->sdl;
    if (sdl_window_windowed()) {
        SDL_SetWindowSize(w, int(width) * 2, int(height) * 2);
    } else {
        // Without a window manager the full-screen state alone leaves the window
        // as it was: give it the desktop's size as well.
        SDL_DisplayMode desktop;
        if (SDL_GetDesktopDisplayMode(0, &desktop) == 0) {
            SDL_SetWindowPosition(w, 0, 0);
            SDL_SetWindowSize(w, desktop.w, desktop.h);
        }
        if (SDL_SetWindowFullscreen(w, SDL_WINDOW_FULLSCREEN_DESKTOP) != 0)
            return DDERR_UNSUPPORTEDMODE;
    }
    SDL_ShowWindow(w);
    SDL_RaiseWindow(w);
    ddraw_take_focus(d->window);
    if (!d->renderer) {
        SDL_SetHint(SDL_HINT_RENDER_SCALE_QUALITY, "nearest");
        // The scaled frame goes to X as it is: no GL driver behind the window.
        SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
        d->renderer = SDL_CreateRenderer(w, -1, SDL_RENDERER_SOFTWARE);
        if (!d->renderer)
            return DDERR_GENERIC;
    }
    SDL_RenderSetLogicalSize(d->renderer, int(width), int(height));
    d->format = f;
    d->width = int(width);
    d->height = int(height);
    return DD_OK;
}

HRESULT IDirectDraw::RestoreDisplayMode()
{
    ddraw_display* d = display;
    if (d->window && d->window->sdl)
        SDL_SetWindowFullscreen(d->window->sdl, 0);
    d->format = nullptr;
    return DD_OK;
}

HRESULT IDirectDraw::CreateSurface(DDSURFACEDESC* desc, IDirectDrawSurface** out, void*)
{
    ddraw_display* d = display;
    if (!desc || !out || !(desc->dwFlags & DDSD_CAPS))
        return DDERR_INVALIDPARAMS;
    *out = nullptr;
    DWORD caps = desc->ddsCaps.dwCaps;
    if (!(caps & DDSCAPS_PRIMARYSURFACE) || !d->format || !d->renderer)
        return DDERR_INVALIDPARAMS;
    int backs = 0;
    if (caps & DDSCAPS_FLIP) {
        if (!(caps & DDSCAPS_COMPLEX) || !(desc->dwFlags & DDSD_BACKBUFFERCOUNT)
            || desc->dwBackBufferCount < 1)
            return DDERR_INVALIDPARAMS;
        backs = int(desc->dwBackBufferCount);
    }
    IDirectDrawSurface* primary = new IDirectDrawSurface{d, caps, backs, nullptr, 0};
    if (backs > 0) {
        d->back = SDL_CreateRGBSurfaceWithFormat(0, d->width, d->height,
                                                 SDL_BITSPERPIXEL(d->format->sdl), d->format->sdl);
        if (d->format->sdl != SDL_PIXELFORMAT_INDEX8)
            d->texture = SDL_CreateTexture(d->renderer, d->format->sdl,
                                           SDL_TEXTUREACCESS_STREAMING, d->width, d->height);
        if (!d->back || (!d->texture && d->format->sdl != SDL_PIXELFORMAT_INDEX8)) {
            primary->Release();
            return DDERR_GENERIC;
        }
        primary->back = new IDirectDrawSurface{d, DDSCAPS_BACKBUFFER, 0, nullptr, 0};
    }
    *out = primary;
    return DD_OK;
}

unsigned long IDirectDraw::Release()
{
    ddraw_display* d = display;
    if (d->renderer)
        SDL_DestroyRenderer(d->renderer);
    delete d;
    delete this;
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
    return 0;
}

HRESULT IDirectDrawSurface::GetAttachedSurface(DDSCAPS* want, IDirectDrawSurface** out)
{
    if (!want || !out)
        return DDERR_INVALIDPARAMS;
    *out = nullptr;
    if (!(want->dwCaps & DDSCAPS_BACKBUFFER) || !back)
        return DDERR_NOTFOUND;
    *out = back;
    return DD_OK;
}

HRESULT IDirectDrawSurface::GetPixelFormat(DDPIXELFORMAT* out)
{
    if (!out || !display->format)
        return DDERR_INVALIDPARAMS;
    const ddraw_format* f = display->format;
    *out = DDPIXELFORMAT{sizeof(DDPIXELFORMAT), f->flags, 0, f->bits, f->red, f->green, f->blue, 0};
    return DD_OK;
}

HRESULT IDirectDrawSurface::Restore()
{
    return DD_OK;
}

HRESULT IDirectDrawSurface::Lock(RECT*, DDSURFACEDESC* desc, DWORD, void*)
{
    SDL_Surface* s = display->back;
    if (!desc || !s || !(caps & DDSCAPS_BACKBUFFER))
        return DDERR_INVALIDPARAMS;
    if (locked)
        return DDERR_SURFACEBUSY;
    locked = 1;
    desc->dwFlags = DDSD_HEIGHT | DDSD_WIDTH | DDSD_PITCH | DDSD_PIXELFORMAT;
    desc->dwWidth = DWORD(s->w);
    desc->dwHeight = DWORD(s->h);
    desc->lPitch = s->pitch;
    desc->lpSurface = s->pixels;
    GetPixelFormat(&desc->ddpfPixelFormat);
    return DD_OK;
}

HRESULT IDirectDrawSurface::Unlock(void*)
{
    if (!locked)
        return DDERR_NOTLOCKED;
    locked = 0;
    return DD_OK;
}

HRESULT IDirectDrawSurface::Flip(IDirectDrawSurface*, DWORD)
{
    ddraw_display* d = display;
    if (!(caps & DDSCAPS_FLIP) || !back)
        return DDERR_INVALIDPARAMS;
    if (back->locked)
        return DDERR_SURFACEBUSY;
    if (d->texture) {
        SDL_UpdateTexture(d->texture, nullptr, d->back->pixels, d->back->pitch);
        SDL_SetRenderDrawColor(d->renderer, 0, 0, 0, 255);
        SDL_RenderClear(d->renderer);
        SDL_RenderCopy(d->renderer, d->texture, nullptr, nullptr);
        SDL_RenderPresent(d->renderer);
    }
    ddraw_wait_for_vertical_blank(d);
    return DD_OK;
}

unsigned long IDirectDrawSurface::Release()
{
    ddraw_display* d = display;
    if (caps & DDSCAPS_PRIMARYSURFACE) {
        if (back) {
            delete back;
            if (d->texture)
                SDL_DestroyTexture(d->texture);
            if (d->back)
                SDL_FreeSurface(d->back);
            d->texture = nullptr;
            d->back = nullptr;
        }
        delete this;
    }
    // A back buffer belongs to its flip chain and goes with the primary.
    return 0;
}

static HRESULT ddraw_create(GUID* device, IDirectDraw** out, void*)
{
    if (!out || device)
        return DDERR_INVALIDPARAMS;
    *out = nullptr;
    SDL_SetHint(SDL_HINT_VIDEO_ALLOW_SCREENSAVER, "1");
    if (!sdl_video_start())
        return DDERR_GENERIC;
    *out = new IDirectDraw{new ddraw_display{}};
    return DD_OK;
}

void* ddraw_export(const char* name)
{
    if (strcmp(name, "DirectDrawCreate") == 0)
        return reinterpret_cast<void*>(&ddraw_create);
    return nullptr;
}
