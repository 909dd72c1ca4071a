// The DirectDraw stand-in: heap surfaces, a primary surface that stands for
// the screen, a clipper that binds it to one video pane, blits with clip,
// nearest-neighbour stretch and both mirrors, colour fill, and a device
// context over a surface's memory.
//
// The screen is not drawn to: every video pane has a window image kept here
// (VideoPane). The presenting thread blits into that image; the GUI thread
// only copies it to the screen when it paints. A blit of a 32-bit surface at
// its own size and unmirrored copies nothing: the pane shows the surface's
// pixels where they lie, and the surface writes its next picture into
// pixels of its own (a second block). The pane's geometry is a snapshot that
// the GUI thread keeps current, so no thread but the GUI thread ever asks a
// widget anything.
//
// Only QtCore/QtGui are used (QImage, QPainter), which work on any thread.
#pragma once

#include <QImage>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/pages.h"
#include "platform/window.h"
#include "platform/xscreen.h"

class QPainter;

namespace platform {

struct DDRect {
    int32_t left = 0;
    int32_t top = 0;
    int32_t right = 0;
    int32_t bottom = 0;
    int32_t Width() const { return right - left; }
    int32_t Height() const { return bottom - top; }
    bool Empty() const { return right <= left || bottom <= top; }
    bool operator==(const DDRect&) const = default;
};

// Results, named after the ones the callers' traces tell apart.
enum DDResult : int32_t {
    DD_OK = 0,
    DDERR_GENERIC,
    DDERR_OUTOFMEMORY,
    DDERR_INVALIDPARAMS,
    DDERR_INVALIDRECT,
    DDERR_INVALIDOBJECT,
    DDERR_INCOMPATIBLEPRIMARY,
    DDERR_INVALIDCAPS,
    DDERR_NOFLIPHW,
    DDERR_NOOVERLAYHW,
    DDERR_OUTOFVIDEOMEMORY,
    DDERR_NODIRECTDRAWHW,
    DDERR_PRIMARYSURFACEALREADYEXISTS,
    DDERR_NOEMULATION,
    DDERR_UNSUPPORTEDMODE,
    DDERR_SURFACELOST,
    DDERR_SURFACEBUSY,
    DDERR_NOCLIPPERATTACHED,
};

// One block of a surface's pixels. A video pane that shows them in place
// holds them; while it does, the surface draws into another block.
struct SurfacePixels {
    // Shareable, so that the X server can show them where they lie.
    explicit SurfacePixels(size_t bytes) : pages(bytes, true) {}
    ~SurfacePixels();
    SurfacePixels(const SurfacePixels&) = delete;
    SurfacePixels& operator=(const SurfacePixels&) = delete;
    // The block as the X server knows it, mapped there at the first put;
    // 0 when it cannot be.
    uint32_t ScreenSegment();

    // Zero pages until drawn on: a surface larger than what is drawn into
    // it, or never drawn, costs only the part that was.
    ZeroedPages pages;
    bool zero = true;           // nothing drawn since made or cleared to black
    std::atomic<int> panes{0};  // video panes showing these pixels (or the X server reading them)

private:
    std::mutex m_segmentMutex;
    bool m_segmentTried = false;
    uint32_t m_segment = 0;
};

// ---- video panes ------------------------------------------------------------

// Client area of a pane in screen coordinates (the pane's 2-pixel border is
// not part of it).
struct PaneGeometry {
    int32_t left = 0;
    int32_t top = 0;
    int32_t width = 0;
    int32_t height = 0;
};

class VideoPane {
public:
    explicit VideoPane(Window* window);
    ~VideoPane();
    VideoPane(const VideoPane&) = delete;
    VideoPane& operator=(const VideoPane&) = delete;

    Window* GetWindow() const { return m_window; }

    // GUI thread, on move, resize and show. The window image follows the
    // client size; when it grew, what it held stays at its top-left and the
    // new parts are black; when it shrank, it is all black.
    void SetGeometry(const PaneGeometry& g);
    PaneGeometry Geometry() const;

    // A copy of the window image with the pixels it shows in place.
    QImage Snapshot() const;
    // Paints the top-left size of the window image at at, under its lock
    // (the painter's clip limits what is copied): the GUI thread's paint
    // shows a frame without copying the image first.
    void PaintTo(QPainter& painter, const QPoint& at, const QSize& size) const;
    // Runs fn on the window image under its lock: the pane's own painting
    // (bars, text modes) goes into the same image through this. Pixels
    // shown in place are copied into the image first.
    void WithImage(const std::function<void(QImage&)>& fn);
    // Drawing into the window image over area (client coordinates): pixels
    // shown in place that area does not wholly cover are copied into the
    // image first. Marks area as drawn.
    void Draw(const DDRect& area, const std::function<void(QImage&)>& fn);
    // Shows pixels of a surface at dst (client coordinates, inside the
    // window image) in place of what the window image holds there: at is
    // the pixel shown at dst's top-left, pitch the bytes from one row to
    // the next. Marks dst as drawn.
    void ShowPixels(std::shared_ptr<SurfacePixels> pixels, const uint8_t* at, int32_t pitch, const DDRect& dst);
    // The part of the client area drawn since the last call (GUI thread:
    // what the next paint must show).
    DDRect TakeDirty();

    // A picture that is drawn only once something shows the pane: fn runs
    // at the next paint or snapshot (on that thread), unless anything is
    // drawn into the window image first, which replaces it. A repaint is
    // asked for at once. fn must not wait for a thread that may be drawing.
    void SetPendingDraw(std::function<void()> fn);
    // Forgets the pending draw; once this returns, it is not running.
    void CancelPendingDraw();

    // Called after something was drawn into the window image, on the drawing
    // thread; the GUI side posts itself a repaint from it.
    void SetRepaintHandler(std::function<void()> fn);
    void RequestRepaint();
    uint64_t DrawCount() const;

    // GUI thread: where the client area lies on the X screen (xscreen.h).
    void SetScreenPlace(const ScreenPlace& place);
    // What is drawn goes to the screen from the drawing thread, without a
    // repaint, when gate (asked at each draw, on that thread, under the
    // pane's lock) answers 1 (what was drawn) or 2 (the whole client area,
    // as the GUI's first repaint after its background would show it); 0 or
    // a failed put asks for the repaint. done runs after each put, on the
    // drawing thread under the pane's lock.
    void SetScreenHooks(std::function<int()> gate, std::function<void()> done);
    // Pictures put on the screen so far; observer runs after each put, on
    // the drawing thread.
    uint64_t ScreenPuts() const;
    void SetScreenPutObserver(std::function<void()> observer);

private:
    void RunPendingDraw() const;
    // Under m_mutex: the pixels shown in place, copied into img (only the
    // part inside limit), and given up.
    void CopyShown(QImage& img, const DDRect& limit) const;
    void DropShown();
    void AddDirty(const DDRect& r);
    // Under m_mutex.
    bool PutOnScreen(bool whole);
    void ReleaseOnScreen();

    Window* m_window;
    // Held while a pending draw runs, so that its owner can cancel it and
    // know it is over; the draw itself blits, which cancels on its thread.
    mutable std::recursive_mutex m_pendingMutex;
    mutable std::function<void()> m_pending;
    mutable std::mutex m_mutex;
    PaneGeometry m_geometry;
    QImage m_image;  // Format_RGB32, client size
    // Pixels of a surface shown in place at m_shownAt (client coordinates).
    std::shared_ptr<SurfacePixels> m_shown;
    const uint8_t* m_shownPixel = nullptr;
    int32_t m_shownPitch = 0;
    DDRect m_shownAt;
    DDRect m_dirty;
    // A draw left to the GUI thread's paint: that paint shows the whole
    // pane. A put on the screen needs only what was drawn.
    bool m_pendingWhole = false;
    std::function<void()> m_repaint;
    uint64_t m_draws = 0;
    ScreenPlace m_place;
    std::function<int()> m_screenGate;
    std::function<void()> m_screenDone;
    std::function<void()> m_screenObserver;
    // The pixels the X server was last given to read, held from the
    // surface until it has read them (the fence's wait).
    std::shared_ptr<SurfacePixels> m_onScreen;
    uint32_t m_onScreenFence = 0;
    uint64_t m_puts = 0;
};

// Panes are found by their window, as the callers know only the window.
void RegisterVideoPane(const std::shared_ptr<VideoPane>& pane);
void UnregisterVideoPane(Window* window);
std::shared_ptr<VideoPane> FindVideoPane(Window* window);

// ---- screen ------------------------------------------------------------------

// The primary screen's size in pixels, kept current by the GUI side. The
// default is 1920 x 1080 until one is set.
void SetScreenSize(int32_t width, int32_t height);
int32_t ScreenWidth();
int32_t ScreenHeight();

// Display depth that off-screen surfaces without a pixel format get: 32
// (XRGB, the default) or 16 (RGB565).
void SetDisplayBitsPerPixel(int32_t bpp);
int32_t DisplayBitsPerPixel();

struct DisplayAdapter {
    uint8_t guid[16] = {};  // all zero for the primary display driver
    std::string description;
    std::string name;
    DDRect monitor;
    DDRect work;
    uint32_t flags = 0;  // 1 = primary
};
// Filled by the GUI side from its screens; one primary screen when unset.
void SetDisplayAdapters(std::vector<DisplayAdapter> adapters);
std::vector<DisplayAdapter> EnumerateDisplayAdapters();

// The face that stands for a family name the program asks for ("Arial" is
// drawn with the metric-compatible Liberation Sans).
std::string MapFontFamily(const std::string& family);

// ---- surfaces ------------------------------------------------------------------

enum class DDPixelFormat { Display, XRGB32, RGB565 };

enum : uint32_t {
    DDSCAPS_PRIMARYSURFACE = 0x0200,
    DDSCAPS_OFFSCREENPLAIN = 0x0040,
    DDSCAPS_SYSTEMMEMORY = 0x0800,
    DDSCAPS_VIDEOMEMORY = 0x4000,
    DDSCAPS_OVERLAY = 0x0080,
};

// Blit flags.
enum : uint32_t {
    DDBLTFX_MIRRORLEFTRIGHT = 0x02,
    DDBLTFX_MIRRORUPDOWN = 0x04,
};

// Lock flags: the holder overwrites what it will show, so the surface's
// present contents need not be kept (pixels a pane shows in place are left
// to it without a copy).
enum : uint32_t {
    DDLOCK_DISCARDCONTENTS = 0x2000,
};

struct DDSurfaceDesc {
    bool hasSize = false;
    int32_t width = 0;
    int32_t height = 0;
    bool hasPixelFormat = false;
    DDPixelFormat format = DDPixelFormat::Display;
    uint32_t caps = 0;
};

class DDClipper {
public:
    void SetWindow(Window* window) { m_window = window; }
    Window* GetWindow() const { return m_window; }

private:
    Window* m_window = nullptr;
};

class SurfaceDC;

class DDSurface {
public:
    ~DDSurface();
    DDSurface(const DDSurface&) = delete;
    DDSurface& operator=(const DDSurface&) = delete;

    bool IsPrimary() const { return m_primary; }
    int32_t Width() const { return m_width; }
    int32_t Height() const { return m_height; }
    int32_t BitsPerPixel() const { return m_bpp; }
    int32_t Pitch() const { return m_pitch; }

    // Whole-surface lock; the memory stays where it is, unless a pane shows
    // it in place (then it moves, and with DDLOCK_DISCARDCONTENTS its
    // contents are not carried over). Fails on the primary (the screen is
    // not reachable) and while a device context is out.
    DDResult Lock(uint8_t** mem, int32_t* pitch, int32_t* bpp, uint32_t flags = 0);
    void Unlock();
    bool IsLocked() const { return m_locked; }

    // Heap surfaces are never lost.
    bool IsLost() const { return false; }
    DDResult Restore() { return DD_OK; }

    // Primary only: the clipper that binds it to a pane.
    void SetClipper(std::shared_ptr<DDClipper> clipper) { m_clipper = std::move(clipper); }

    // Fills rect (the whole surface when null) with a colour in the surface's
    // own pixel format. On the primary the rectangle is in screen coordinates
    // and the fill lands in the clipper's pane, clipped to its client area.
    DDResult ColorFill(uint32_t colour, const DDRect* rect = nullptr);

    // Copies srcRect of src (the whole source when null) into dst of this
    // surface (the whole surface when null), scaled by nearest neighbour and
    // mirrored by the flags. On the primary dst is in screen coordinates
    // and the picture lands in the clipper's pane, clipped to its client
    // area with the source cut in proportion; a 32-bit source at its own
    // size, unmirrored, is shown there in place. A source rectangle outside
    // the source surface is refused.
    DDResult Blt(const DDRect* dst, DDSurface* src, const DDRect* srcRect, uint32_t flags);

    // A device context over the surface memory; null on the primary or while
    // the surface is locked. The surface stays busy until it is destroyed.
    std::unique_ptr<SurfaceDC> GetDC();

private:
    friend class DirectDraw;
    friend class SurfaceDC;
    DDSurface() = default;
    uint8_t* Mem() const { return m_px ? m_px->pages.get() : nullptr; }
    // Before the pixels are written: pixels a pane shows in place are left
    // to it and the surface takes another block, with the same contents
    // when keep is set. False when no memory can be had.
    bool PrepareWrite(bool keep);

    bool m_primary = false;
    int32_t m_width = 0;
    int32_t m_height = 0;
    int32_t m_bpp = 32;
    int32_t m_pitch = 0;
    std::shared_ptr<SurfacePixels> m_px;     // the pixels drawn into
    std::shared_ptr<SurfacePixels> m_spare;  // a block a pane showed, for reuse
    bool m_locked = false;
    bool m_dcOut = false;
    std::shared_ptr<DDClipper> m_clipper;
};

// The DirectDraw object. Creation always succeeds; the device and the
// emulation choice are kept only to be reported.
class DirectDraw {
public:
    static DDResult Create(const uint8_t* guid, bool emulationOnly, std::unique_ptr<DirectDraw>* out);

    DDResult SetCooperativeLevel(Window* window);
    DDResult CreateSurface(const DDSurfaceDesc& desc, std::unique_ptr<DDSurface>* out);
    DDResult CreateClipper(std::shared_ptr<DDClipper>* out);
    DDResult RestoreAllSurfaces() { return DD_OK; }

    bool EmulationOnly() const { return m_emulation; }
    Window* CooperativeWindow() const { return m_window; }

private:
    DirectDraw() = default;
    bool m_emulation = false;
    bool m_primaryExists = false;
    Window* m_window = nullptr;
};

// ---- device context ----------------------------------------------------------

enum { GDI_TRANSPARENT = 1, GDI_OPAQUE = 2 };

// GDI-like drawing on a surface: text positions are the top-left of the
// text cell, colours are 0x00BBGGRR.
class SurfaceDC {
public:
    ~SurfaceDC();
    SurfaceDC(const SurfaceDC&) = delete;
    SurfaceDC& operator=(const SurfaceDC&) = delete;

    void SetBkMode(int mode) { m_bkMode = mode; }
    void SetBkColor(uint32_t colorref) { m_bkColour = colorref; }
    void SetTextColor(uint32_t colorref) { m_textColour = colorref; }
    // A font by family, point size at 96 dpi (the em height is
    // points x 96 / 72 pixels, rounded) and weight (400 normal, 700 bold).
    void SelectFont(const std::string& family, double points, int weight);
    // Same by em height in pixels.
    void SelectFontPixels(const std::string& family, int pixels, int weight);
    // Draws UTF-16 text with its cell's top-left at (x, y). False when no
    // text can be drawn (no font machinery in this process).
    bool TextOut(int x, int y, const std::u16string& text);
    // World transform (x' = m11 x + m21 y + dx, y' = m12 x + m22 y + dy).
    void SetWorldTransform(double m11, double m12, double m21, double m22, double dx, double dy);
    void ResetWorldTransform();

    // The painter over the surface, begun at its first use: a frame without
    // texts costs no painter.
    QPainter* Painter();
    QImage& Image() { return m_image; }

private:
    friend class DDSurface;
    explicit SurfaceDC(DDSurface* surface);

    DDSurface* m_surface;
    QImage m_image;
    std::unique_ptr<QPainter> m_painter;
    int m_bkMode = GDI_OPAQUE;
    uint32_t m_bkColour = 0x00FFFFFF;
    uint32_t m_textColour = 0;
    bool m_haveFont = false;
};

// True when this process can render text (a GUI application object exists).
bool TextRenderingAvailable();

}  // namespace platform
