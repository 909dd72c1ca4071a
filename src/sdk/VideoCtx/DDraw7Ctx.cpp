/*
 * Works out where a converted picture belongs on screen and draws it there. CDDraw7Ctx owns the
 * DirectDraw object, the primary surface and its clipper, while CDDS7Ctx holds one further surface
 * made through it. Blit takes the pane's rectangle, lets PlanBlit turn it into a source and a
 * destination, clears the primary if the plan asks for it, and then copies. PlanBlit touches no
 * surface; its only memory is the BlitState, which tells it when the layout has changed.
 * CDDraw7Ctx::Create has to succeed before surfaces can be made or anything is drawn.
 */
#include "sdk/VideoCtx/DDraw7Ctx.h"

#include <algorithm>

#include "platform/trace.h"

using namespace platform;

// Only an exact size matches: 1920 x 1088 gives DM_OTHER, which the fitting functions leave on the
// whole client area.
uint8_t DisplayModeCode(int32_t w, int32_t h) {
    struct M {
        int32_t w, h;
        uint8_t code;
    };
    static const M table[] = {{640, 480, DM_640x480},   {1280, 720, DM_1280x720}, {1280, 480, DM_1280x480},
                              {720, 480, DM_720x480},   {720, 576, DM_720x576},   {640, 390, DM_640x390},
                              {640, 360, DM_640x360},   {1440, 240, DM_1440x240}, {720, 240, DM_720x240},
                              {720, 288, DM_720x288},   {1920, 1080, DM_1920x1080}};
    for (const M& m : table)
        if (m.w == w && m.h == h) return m.code;
    return DM_OTHER;
}

namespace {

// e is taken off both sides, so the width changes by 2 x e and the centre stays. A negative e
// widens the rectangle.
void Narrow(DDRect& r, int32_t e) {
    r.left += e;
    r.right -= e;
}
void Lower(DDRect& r, int32_t v) {
    r.top += v;
    r.bottom -= v;
}
// A box of the given width (height) around the rectangle's centre, from
// left + W / 2 - half as the fitting computes it, and exactly 2 x half wide:
// right - W / 2 + half would make it a pixel wider for an odd W, and the
// picture would be stretched by that pixel.
void CentreWidth(DDRect& r, int32_t half) {
    int32_t W = r.Width();
    r.left = r.left + W / 2 - half;
    r.right = r.left + 2 * half;
}
void CentreHeight(DDRect& r, int32_t half) {
    int32_t H = r.Height();
    r.top = r.top + H / 2 - half;
    r.bottom = r.top + 2 * half;
}

// Outside full screen: the destination fitted to the format.
void FitWindowed(DDRect& d, uint8_t mode) {
    const int32_t W = d.Width(), H = d.Height();
    switch (mode) {
    case DM_640x480: {
        // Margin per side for 4:3. Dividing first rounds the height down to a multiple of 3. With
        // W = 640 and H = 360 the picture is 480 wide and e is 80.
        int32_t e = (W - (H / 3) * 4) / 2;
        if (W <= 640 && H <= 480) {
            Narrow(d, e);
        } else {
            // Beyond 640 x 480 each axis is limited on its own: 800 x 600 becomes 630 x 480, with
            // its corner 85 right of and 60 below the client's.
            if (W > 640) {
                if (H >= 480)
                    CentreWidth(d, 315);
                else
                    Narrow(d, e);
            }
            if (H > 480) CentreHeight(d, 240);
        }
        break;
    }
    case DM_1280x720:
    case DM_1920x1080: {
        // At most one of the margins is applied. For 1280 x 1024, e is -264 and v is 152, so the
        // full width stays and the height shrinks to 720.
        int32_t e = (W - (H / 9) * 16) / 2;
        int32_t v = (H - (W / 16) * 9) / 2;
        if (e > 0)
            Narrow(d, e);
        else if (v > 0)
            Lower(d, v);
        break;
    }
    case DM_720x480:
    case DM_720x240: {
        // 3:2 margins, the shape of 720 x 480; the 240-line mode shares them, so its picture is
        // shown at full height.
        int32_t e = (W - (H / 2) * 3) / 2;
        int32_t v = (H - (W / 3) * 2) / 2;
        if (W <= 720 && H <= 480) {
            if (e > 0)
                Narrow(d, e);
            else if (v > 0)
                Lower(d, v);
            d.left += 5;
            d.right += 5;
        } else {
            if (W > 720) {
                if (H >= 480)
                    CentreWidth(d, 360);
                else
                    Narrow(d, e);
            }
            if (H > 480) CentreHeight(d, 240);
        }
        break;
    }
    case DM_720x576:
    case DM_720x288: {
        // 5:4 margins, the shape of 720 x 576; at exactly that size both are 0 and the rectangle
        // stays as it is.
        int32_t e = (W - (H / 4) * 5) / 2;
        int32_t v = (H - (W / 5) * 4) / 2;
        if (W <= 720 && H <= 576) {
            if (e > 0)
                Narrow(d, e);
            else if (v > 0)
                Lower(d, v);
        } else {
            if (W > 720) {
                if (H >= 576)
                    CentreWidth(d, 360);
                else
                    Narrow(d, e);
            }
            if (H > 576) CentreHeight(d, 288);
        }
        break;
    }
    case DM_640x390:
    case DM_640x360: {
        // Both modes use 16:9 margins and differ only in the height cap, 390 or 360.
        const int32_t limit = mode == DM_640x390 ? 390 : 360;
        int32_t e = (W - (H / 9) * 16) / 2;
        if (W <= 640 && H <= limit) {
            Narrow(d, e);
        } else {
            if (W > 640) {
                if (H >= limit)
                    CentreWidth(d, 320);
                else
                    Narrow(d, e);
            }
            if (H > limit) CentreHeight(d, limit / 2);
        }
        break;
    }
    default:
        break;  // 0, 3, 8: the whole client area
    }
}

// Full screen without stretch: the format's aspect on the client area.
void FitFullScreen(DDRect& d, uint8_t mode, int32_t half, int32_t sW, int32_t sH) {
    // The margins come from the screen size but are applied to d, which is 4 pixels smaller each
    // way. For 4:3 on 1280 x 1024, e is -42 and v is 32, so a 1276 x 1020 client ends up 956 high.
    auto aspect = [&](int32_t aw, int32_t ah) {
        int32_t e = (sW - (sH / ah) * aw) / 2;
        int32_t v = (sH - (sW / aw) * ah) / 2;
        if (e > 0)
            Narrow(d, e);
        else if (v > 0)
            Lower(d, v);
    };
    switch (mode) {
    case DM_640x480:
        aspect(4, 3);
        break;
    case DM_1280x720:
    case DM_640x360:
    case DM_1920x1080:
        aspect(16, 9);
        break;
    case DM_1280x480:
    case DM_1440x240:
        // One camera of a side-by-side frame is shown as 4:3, starting again from the whole screen
        // instead of the client area. On 1920 x 1080, e is 240 and the picture runs from 240 to
        // 1680.
        if (half == 1 || half == 2) {
            d = DDRect{0, 0, sW, sH};
            int32_t e = (sW - (sH / 3) * 4) / 2;
            int32_t v = (sH - (sW / 4) * 3) / 2;
            if (e > 0) Narrow(d, e);
            if (v > 0) Lower(d, v);
        } else if (sW == 1024 && sH == 768) {
            // Exactly 8:3 across the whole screen width: 1024 x 384, centred in 768 lines.
            d = DDRect{0, 192, 1024, 576};
        } else {
            aspect(8, 3);
        }
        break;
    default:
        break;
    }
}

}  // namespace

BlitPlan PlanBlit(BlitState& st, const DDRect& client, int32_t sW, int32_t sH, bool stretch, const DDRect& callerRect,
                  uint8_t mode, int32_t half, int32_t picW, int32_t picH) {
    BlitPlan p;
    DDRect d = client;
    // Full screen is inferred from the size alone: a client area exactly 4 pixels smaller than the
    // screen each way, such as 1916 x 1076 on 1920 x 1080. Every other size is fitted as a window.
    p.fullScreen = client.Width() + 4 == sW && client.Height() + 4 == sH;

    // A new fit may cover less than the previous one, and the old picture would stay visible
    // around it without a clear.
    if (mode != st.lastMode || half != st.lastHalf) {
        st.lastMode = mode;
        st.lastHalf = half;
        p.clearWindow = true;
    }

    if (!p.fullScreen) FitWindowed(d, mode);

    // Half view narrows the fitted rectangle to 4:3 plus 3 pixels on each side: 1280 x 480 gives e
    // = 320 and a width of 646. In full screen this result is replaced further down.
    if (half == 1 || half == 2) {
        int32_t e = (d.Width() - (d.Height() / 3) * 4) / 2;
        d.left = d.left + e - 3;
        d.right = d.right - e + 3;
    }

    const int32_t sw = callerRect.Width(), sh = callerRect.Height();
    DDRect s;
    // Above 1280 x 720 the source is the caller's size, or half of it, and the blit enlarges it.
    // Below that, the full view takes a source as large as the destination, so pixels are copied
    // one to one unless a later limit trims it.
    if (d.Height() > 720 || d.Width() > 1280) {
        if (half == 1)
            s = DDRect{0, 0, sw / 2, sh};
        else if (half == 2)
            s = DDRect{sw / 2, 0, sw, sh};
        else
            s = DDRect{0, 0, sw, sh};
    } else if (half == 1 || half == 2) {
        // One column on each side of the seam is left out, so the neighbouring camera can't show
        // at the edge. With sw = 1280 the halves are 0 to 639 and 641 to 1280.
        s = half == 1 ? DDRect{0, 0, sw / 2 - 1, sh} : DDRect{sw / 2 + 1, 0, sw, sh};
        if (mode == DM_1440x240) s.bottom = 240;
    } else {
        s = DDRect{0, 0, d.Width(), d.Height()};
        // These modes carry only 240 or 288 lines; the blit stretches them to the destination's
        // height.
        if (mode == DM_1440x240 || mode == DM_720x240) s.bottom = 240;
        if (mode == DM_720x288) s.bottom = 288;
    }

    if (p.fullScreen) {
        if (s.Width() > sW || s.Height() > sH) s = DDRect{0, 0, sW, sH};
        // Compared in full screen only, so a switch made in a window takes effect on the next
        // full-screen plan. lastStretch starts at 1, so a first full-screen plan without stretch
        // clears.
        if ((stretch ? 1 : 0) != st.lastStretch) {
            st.lastStretch = stretch ? 1 : 0;
            p.clearWindow = true;
        }
        // Drops the half-view narrowing above; with stretch the picture fills the whole client
        // area.
        d = client;
        if (!stretch) FitFullScreen(d, mode, half, sW, sH);
    }

    // Never show what lies beyond the converted picture on the surface.
    if (picW > 0) s.right = std::min(s.right, picW);
    if (picH > 0) s.bottom = std::min(s.bottom, picH);
    p.dst = d;
    p.src = s;
    return p;
}

// ---- CDDS7Ctx ------------------------------------------------------------------

CDDS7Ctx::~CDDS7Ctx() = default;

// The old surface goes first, so after a failure the holder is empty and doesn't keep a surface of
// the wrong size.
bool CDDS7Ctx::Create(CDDraw7Ctx* dd, int32_t width, int32_t height, const DDPixelFormat* format, uint32_t caps) {
    m_pSurface.reset();
    if (!dd) return false;
    m_pSurface = dd->CreateSurface(width, height, format, caps);
    return m_pSurface != nullptr;
}

int32_t CDDS7Ctx::Lock(uint8_t** mem, int32_t* pitch, bool discard) {
    if (mem) *mem = nullptr;
    if (pitch) *pitch = 0;
    if (!m_pSurface) return -1;
    int32_t bpp = 0;
    uint8_t* m = nullptr;
    int32_t p = 0;
    // Locals receive the results so that the caller's outputs stay null and 0 if the lock fails.
    // After a success the caller must call Unlock.
    if (m_pSurface->Lock(&m, &p, &bpp, discard ? uint32_t{platform::DDLOCK_DISCARDCONTENTS} : 0u) != DD_OK) return -1;
    if (mem) *mem = m;
    if (pitch) *pitch = p;
    return bpp;
}

void CDDS7Ctx::Unlock() {
    if (m_pSurface) m_pSurface->Unlock();
}

void CDDS7Ctx::Clear(uint32_t colour) {
    if (!m_pSurface) return;
    uint32_t v = colour;
    // Keeps the top 5, 6 and 5 bits of red, green and blue: 0x00FF8040 becomes 0xFC08. Other
    // depths get the colour unchanged.
    if (m_pSurface->BitsPerPixel() == 16)
        v = ((colour >> 8) & 0xF800) | ((colour >> 5) & 0x07E0) | ((colour >> 3) & 0x001F);
    m_pSurface->ColorFill(v);
}

// ---- CDDraw7Ctx ------------------------------------------------------------------

CDDraw7Ctx::~CDDraw7Ctx() { Reset(); }

// Clipper and primary are released before the DirectDraw object that created them. The blit state
// and the rotation flag survive, and surfaces returned by CreateSurface belong to their holders.
void CDDraw7Ctx::Reset() {
    m_pClipper.reset();
    m_pPrimary.reset();
    m_pDD.reset();
    m_hWnd = nullptr;
}

// Can be called again, as it starts from Reset. Each failing step also ends in Reset, so
// HasDirectDraw never reports a half-built set.
bool CDDraw7Ctx::Create(Window* window, const uint8_t* guid, bool emulationOnly) {
    Reset();
    m_hWnd = window;
    m_rcDest = DDRect{};
    auto fail = [this] {
        Reset();
        return false;
    };
    if (DirectDraw::Create(guid, emulationOnly, &m_pDD) != DD_OK) return fail();
    // DirectDraw wants the cooperative level set before any surface is created.
    if (m_pDD->SetCooperativeLevel(window) != DD_OK) return fail();
    DDSurfaceDesc desc;
    desc.caps = DDSCAPS_PRIMARYSURFACE;
    if (m_pDD->CreateSurface(desc, &m_pPrimary) != DD_OK) return fail();
    if (m_pDD->CreateClipper(&m_pClipper) != DD_OK) return fail();
    // The primary is the whole screen; the clipper keeps blits within the visible part of this
    // window.
    m_pClipper->SetWindow(window);
    m_pPrimary->SetClipper(m_pClipper);
    return true;
}

// A size that isn't positive, or a null format, is left out of the description instead of being
// passed on. The caller owns the result.
std::unique_ptr<DDSurface> CDDraw7Ctx::CreateSurface(int32_t width, int32_t height, const DDPixelFormat* format,
                                                     uint32_t caps) {
    if (!m_pDD) {
        Trace("DirectDraw: invalid object\n");
        return nullptr;
    }
    DDSurfaceDesc desc;
    desc.caps = caps;
    if (width > 0 && height > 0) {
        desc.hasSize = true;
        desc.width = width;
        desc.height = height;
    }
    if (format) {
        desc.hasPixelFormat = true;
        desc.format = *format;
    }
    std::unique_ptr<DDSurface> s;
    DDResult r = m_pDD->CreateSurface(desc, &s);
    switch (r) {
    case DD_OK: Trace("DirectDraw: create surface ok\n"); break;
    case DDERR_OUTOFMEMORY: Trace("DirectDraw: not enough system memory\n"); break;
    case DDERR_INVALIDPARAMS: Trace("DirectDraw: invalid parameters\n"); break;
    case DDERR_INCOMPATIBLEPRIMARY: Trace("DirectDraw: incompatible primary surface\n"); break;
    case DDERR_INVALIDCAPS: Trace("DirectDraw: invalid caps\n"); break;
    case DDERR_INVALIDOBJECT: Trace("DirectDraw: invalid object\n"); break;
    case DDERR_NOFLIPHW: Trace("DirectDraw: hardware can't do flip\n"); break;
    case DDERR_NOOVERLAYHW: Trace("DirectDraw: hardware can't do overlay\n"); break;
    case DDERR_OUTOFVIDEOMEMORY: Trace("DirectDraw: not enough video memory\n"); break;
    case DDERR_NODIRECTDRAWHW: Trace("DirectDraw: no directdraw hardware\n"); break;
    case DDERR_PRIMARYSURFACEALREADYEXISTS: Trace("DirectDraw: primary surface already exists\n"); break;
    case DDERR_NOEMULATION: Trace("DirectDraw: can't emulate\n"); break;
    case DDERR_UNSUPPORTEDMODE: Trace("DirectDraw: unsupported mode\n"); break;
    default: Trace("DirectDraw: create surface failed with 0x%08x\n", static_cast<unsigned>(r)); break;
    }
    // Callers only see null; the reason for a failure appears in the trace alone.
    return r == DD_OK ? std::move(s) : nullptr;
}

// On false, *out is left untouched. Right and bottom are exclusive: a 640 x 480 pane at (100, 50)
// ends at (740, 530).
bool CDDraw7Ctx::GetClientRectScreen(DDRect* out) const {
    auto pane = FindVideoPane(m_hWnd);
    if (!pane) return false;
    PaneGeometry g = pane->Geometry();
    *out = DDRect{g.left, g.top, g.left + g.width, g.top + g.height};
    return true;
}

void CDDraw7Ctx::ClearWindow() {
    if (m_pPrimary) m_pPrimary->ColorFill(0);
}

void CDDraw7Ctx::Blit(CDDS7Ctx* src, uint8_t stretch, DDRect& srcRect, uint8_t mode, int32_t half, int32_t picW,
                      int32_t picH) {
    DDRect client;
    if (!GetClientRectScreen(&client)) return;
    BlitPlan p = PlanBlit(m_blit, client, ScreenWidth(), ScreenHeight(), stretch != 0, srcRect, mode, half, picW, picH);
    // The fill goes to the same surface as the picture, so it must come before the blit.
    if (p.clearWindow) ClearWindow();
    // Handed back before the surface checks, so the caller's rectangle and GetDestRect are updated
    // even if nothing is drawn.
    srcRect = p.src;
    m_rcDest = p.dst;
    if (!m_pPrimary || !src || !src->Get()) return;
    // DirectDraw rejects a source rectangle that reaches past its surface. Only the source is
    // trimmed; the destination keeps its size.
    p.src.right = std::min(p.src.right, src->Get()->Width());
    p.src.bottom = std::min(p.src.bottom, src->Get()->Height());
    if (p.src.Empty() || p.dst.Empty()) return;
    // Mirroring both axes equals a half turn, so no rotated copy of the picture is needed.
    uint32_t flags = m_bRotate180 ? (DDBLTFX_MIRRORLEFTRIGHT | DDBLTFX_MIRRORUPDOWN) : 0;
    m_pPrimary->Blt(&p.dst, src->Get(), &p.src, flags);
}
