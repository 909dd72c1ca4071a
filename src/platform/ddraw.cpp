#include "platform/ddraw.h"

#include <QFont>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QPainter>
#include <QString>
#include <QTransform>
#include <algorithm>
#include <atomic>
#include <cstring>
#include <map>
#include <new>
#include <utility>

namespace platform {

namespace {

std::mutex g_paneMutex;
std::map<Window*, std::shared_ptr<VideoPane>>& Panes() {
    static std::map<Window*, std::shared_ptr<VideoPane>> panes;
    return panes;
}

std::atomic<int32_t> g_screenW{1920};
std::atomic<int32_t> g_screenH{1080};
std::atomic<int32_t> g_displayBpp{32};

std::mutex g_adapterMutex;
std::vector<DisplayAdapter> g_adapters;

inline uint32_t Expand565(uint16_t p) {
    uint32_t r = (p >> 11) & 0x1F, g = (p >> 5) & 0x3F, b = p & 0x1F;
    r = (r << 3) | (r >> 2);
    g = (g << 2) | (g >> 4);
    b = (b << 3) | (b >> 2);
    return (r << 16) | (g << 8) | b;
}

inline uint16_t Pack565(uint32_t rgb) {
    return static_cast<uint16_t>(((rgb >> 8) & 0xF800) | ((rgb >> 5) & 0x07E0) | ((rgb >> 3) & 0x001F));
}

// Where blits and fills land: a block of pixels of a given depth.
struct Target {
    uint8_t* mem = nullptr;
    int32_t pitch = 0;
    int32_t bpp = 32;
    bool opaqueAlpha = false;  // window images keep 0xFF in the top byte
    DDRect clip;               // drawable area in target coordinates
    int32_t offsetX = 0;       // subtracted from the given coordinates
    int32_t offsetY = 0;
};

DDRect Intersect(const DDRect& a, const DDRect& b) {
    DDRect r{std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right), std::min(a.bottom, b.bottom)};
    if (r.Empty()) return DDRect{};
    return r;
}

void FillTarget(const Target& t, const DDRect& area, uint32_t colourXrgbOr565) {
    DDRect d{area.left - t.offsetX, area.top - t.offsetY, area.right - t.offsetX, area.bottom - t.offsetY};
    DDRect c = Intersect(d, t.clip);
    if (c.Empty()) return;
    for (int32_t y = c.top; y < c.bottom; ++y) {
        uint8_t* row = t.mem + static_cast<ptrdiff_t>(y) * t.pitch;
        if (t.bpp == 32) {
            uint32_t v = t.opaqueAlpha ? (0xFF000000u | colourXrgbOr565) : colourXrgbOr565;
            uint32_t* p = reinterpret_cast<uint32_t*>(row) + c.left;
            std::fill(p, p + c.Width(), v);
        } else {
            uint16_t* p = reinterpret_cast<uint16_t*>(row) + c.left;
            std::fill(p, p + c.Width(), static_cast<uint16_t>(colourXrgbOr565));
        }
    }
}

void BlitToTarget(const Target& t, const DDRect& dstGiven, const DDSurface& src, const uint8_t* srcMem, const DDRect& s,
                  uint32_t flags) {
    DDRect d{dstGiven.left - t.offsetX, dstGiven.top - t.offsetY, dstGiven.right - t.offsetX, dstGiven.bottom - t.offsetY};
    DDRect c = Intersect(d, t.clip);
    if (c.Empty()) return;
    const int64_t dw = d.Width(), dh = d.Height();
    const int64_t sw = s.Width(), sh = s.Height();
    const bool mirrorX = (flags & DDBLTFX_MIRRORLEFTRIGHT) != 0;
    const bool mirrorY = (flags & DDBLTFX_MIRRORUPDOWN) != 0;
    std::vector<int32_t> cols(static_cast<size_t>(c.Width()));
    for (int32_t x = c.left; x < c.right; ++x) {
        int64_t u = (static_cast<int64_t>(x - d.left) * sw) / dw;
        cols[static_cast<size_t>(x - c.left)] = mirrorX ? static_cast<int32_t>(s.right - 1 - u) : static_cast<int32_t>(s.left + u);
    }
    const int32_t srcBpp = src.BitsPerPixel();
    const int32_t srcPitch = src.Pitch();
    // At the source's own width and unmirrored the columns follow on: rows
    // are copied whole.
    const bool rows = !mirrorX && dw == sw;
    for (int32_t y = c.top; y < c.bottom; ++y) {
        int64_t v = (static_cast<int64_t>(y - d.top) * sh) / dh;
        int32_t sy = mirrorY ? static_cast<int32_t>(s.bottom - 1 - v) : static_cast<int32_t>(s.top + v);
        const uint8_t* srow = srcMem + static_cast<ptrdiff_t>(sy) * srcPitch;
        uint8_t* drow = t.mem + static_cast<ptrdiff_t>(y) * t.pitch;
        if (t.bpp == 32) {
            uint32_t* dp = reinterpret_cast<uint32_t*>(drow) + c.left;
            const uint32_t alpha = t.opaqueAlpha ? 0xFF000000u : 0;
            if (srcBpp == 32 && rows) {
                const uint32_t* sp = reinterpret_cast<const uint32_t*>(srow) + cols[0];
                if (alpha)
                    for (size_t i = 0; i < cols.size(); ++i) dp[i] = alpha | sp[i];
                else
                    std::memcpy(dp, sp, cols.size() * 4);
            } else if (srcBpp == 32) {
                const uint32_t* sp = reinterpret_cast<const uint32_t*>(srow);
                for (size_t i = 0; i < cols.size(); ++i) dp[i] = alpha ? (alpha | (sp[cols[i]] & 0xFFFFFFu)) : sp[cols[i]];
            } else {
                const uint16_t* sp = reinterpret_cast<const uint16_t*>(srow);
                for (size_t i = 0; i < cols.size(); ++i) dp[i] = alpha | Expand565(sp[cols[i]]);
            }
        } else {
            uint16_t* dp = reinterpret_cast<uint16_t*>(drow) + c.left;
            if (srcBpp == 16 && rows) {
                std::memcpy(dp, reinterpret_cast<const uint16_t*>(srow) + cols[0], cols.size() * 2);
            } else if (srcBpp == 16) {
                const uint16_t* sp = reinterpret_cast<const uint16_t*>(srow);
                for (size_t i = 0; i < cols.size(); ++i) dp[i] = sp[cols[i]];
            } else {
                const uint32_t* sp = reinterpret_cast<const uint32_t*>(srow);
                for (size_t i = 0; i < cols.size(); ++i) dp[i] = Pack565(sp[cols[i]]);
            }
        }
    }
}

}  // namespace

// ---- panes ------------------------------------------------------------------

SurfacePixels::~SurfacePixels() {
    if (m_segment) xscreen::Detach(m_segment);
}

uint32_t SurfacePixels::ScreenSegment() {
    std::lock_guard<std::mutex> lk(m_segmentMutex);
    if (!m_segmentTried) {
        m_segmentTried = true;
        m_segment = xscreen::Attach(pages.Fd());
    }
    return m_segment;
}

VideoPane::VideoPane(Window* window) : m_window(window) {}

VideoPane::~VideoPane() {
    ReleaseOnScreen();
    DropShown();
}

void VideoPane::CopyShown(QImage& img, const DDRect& limit) const {
    if (!m_shown || img.isNull()) return;
    const DDRect c = Intersect(Intersect(m_shownAt, limit), DDRect{0, 0, img.width(), img.height()});
    for (int32_t y = c.top; y < c.bottom; ++y) {
        const uint32_t* sp = reinterpret_cast<const uint32_t*>(m_shownPixel + static_cast<ptrdiff_t>(y - m_shownAt.top) * m_shownPitch) +
                             (c.left - m_shownAt.left);
        uint32_t* dp = reinterpret_cast<uint32_t*>(img.scanLine(y)) + c.left;
        for (int32_t i = 0; i < c.Width(); ++i) dp[i] = 0xFF000000u | sp[i];
    }
}

void VideoPane::DropShown() {
    if (!m_shown) return;
    // Released after the last read of them: the surface may write them now.
    m_shown->panes.fetch_sub(1, std::memory_order_release);
    m_shown.reset();
    m_shownPixel = nullptr;
}

void VideoPane::AddDirty(const DDRect& r) {
    const DDRect c = Intersect(r, DDRect{0, 0, m_image.width(), m_image.height()});
    if (c.Empty()) return;
    if (m_dirty.Empty())
        m_dirty = c;
    else
        m_dirty = DDRect{std::min(m_dirty.left, c.left), std::min(m_dirty.top, c.top), std::max(m_dirty.right, c.right),
                         std::max(m_dirty.bottom, c.bottom)};
}

void VideoPane::SetGeometry(const PaneGeometry& g) {
    std::lock_guard<std::mutex> lk(m_mutex);
    m_geometry = g;
    int32_t w = std::max(0, g.width), h = std::max(0, g.height);
    if (m_image.width() == w && m_image.height() == h) return;
    // A pane that grew keeps its picture where it was until the next one
    // comes. One that shrank (full screen left) starts black: its top-left
    // corner of the larger picture would stay in the bars around the
    // smaller one, which frames drawn while playing do not cover.
    const bool grew = w >= m_image.width() && h >= m_image.height();
    if (grew) CopyShown(m_image, m_shownAt);
    DropShown();
    QImage img;
    if (w > 0 && h > 0) {
        img = QImage(w, h, QImage::Format_RGB32);
        img.fill(0xFF000000u);
        if (grew && !m_image.isNull()) {
            int32_t cw = std::min(w, m_image.width()), ch = std::min(h, m_image.height());
            for (int32_t y = 0; y < ch; ++y) std::memcpy(img.scanLine(y), m_image.constScanLine(y), static_cast<size_t>(cw) * 4);
        }
    }
    m_image = img;
}

PaneGeometry VideoPane::Geometry() const {
    std::lock_guard<std::mutex> lk(m_mutex);
    return m_geometry;
}

QImage VideoPane::Snapshot() const {
    RunPendingDraw();
    std::lock_guard<std::mutex> lk(m_mutex);
    QImage img = m_image.copy();
    CopyShown(img, m_shownAt);
    return img;
}

void VideoPane::PaintTo(QPainter& painter, const QPoint& at, const QSize& size) const {
    RunPendingDraw();
    std::lock_guard<std::mutex> lk(m_mutex);
    if (m_image.isNull()) return;
    const DDRect all = Intersect(DDRect{0, 0, size.width(), size.height()}, DDRect{0, 0, m_image.width(), m_image.height()});
    const DDRect in = m_shown ? Intersect(m_shownAt, all) : DDRect{};
    auto image = [&](const DDRect& r) {
        if (!r.Empty()) painter.drawImage(at + QPoint(r.left, r.top), m_image, QRect(r.left, r.top, r.Width(), r.Height()));
    };
    if (in.Empty()) {
        image(all);
        return;
    }
    // The window image around the pixels shown in place, then those pixels
    // straight from the surface's memory.
    image(DDRect{all.left, all.top, all.right, in.top});
    image(DDRect{all.left, in.bottom, all.right, all.bottom});
    image(DDRect{all.left, in.top, in.left, in.bottom});
    image(DDRect{in.right, in.top, all.right, in.bottom});
    const uint8_t* first = m_shownPixel + static_cast<ptrdiff_t>(in.top - m_shownAt.top) * m_shownPitch +
                           static_cast<ptrdiff_t>(in.left - m_shownAt.left) * 4;
    const QImage pixels(first, in.Width(), in.Height(), m_shownPitch, QImage::Format_RGB32);
    painter.drawImage(at + QPoint(in.left, in.top), pixels);
}

void VideoPane::WithImage(const std::function<void(QImage&)>& fn) {
    CancelPendingDraw();
    std::lock_guard<std::mutex> lk(m_mutex);
    CopyShown(m_image, m_shownAt);
    DropShown();
    fn(m_image);
}

void VideoPane::Draw(const DDRect& area, const std::function<void(QImage&)>& fn) {
    CancelPendingDraw();
    std::lock_guard<std::mutex> lk(m_mutex);
    if (m_shown && Intersect(m_shownAt, area) != m_shownAt) CopyShown(m_image, m_shownAt);
    DropShown();
    fn(m_image);
    AddDirty(area);
}

void VideoPane::ShowPixels(std::shared_ptr<SurfacePixels> pixels, const uint8_t* at, int32_t pitch, const DDRect& dst) {
    CancelPendingDraw();
    std::lock_guard<std::mutex> lk(m_mutex);
    if (!pixels || dst.Empty()) return;
    // What was shown in place and the new picture does not cover stays on
    // the screen: it goes into the image.
    if (m_shown && Intersect(m_shownAt, dst) != m_shownAt) CopyShown(m_image, m_shownAt);
    pixels->panes.fetch_add(1, std::memory_order_acq_rel);
    DropShown();
    m_shown = std::move(pixels);
    m_shownPixel = at;
    m_shownPitch = pitch;
    m_shownAt = dst;
    AddDirty(dst);
}

DDRect VideoPane::TakeDirty() {
    std::lock_guard<std::mutex> lk(m_mutex);
    const DDRect d = std::exchange(m_dirty, DDRect{});
    if (std::exchange(m_pendingWhole, false)) return DDRect{0, 0, m_image.width(), m_image.height()};
    return d;
}

void VideoPane::SetPendingDraw(std::function<void()> fn) {
    std::function<void()> repaint;
    {
        std::lock_guard<std::recursive_mutex> pk(m_pendingMutex);
        m_pending = std::move(fn);
        std::lock_guard<std::mutex> lk(m_mutex);
        // The paint that runs it shows the whole pane.
        m_pendingWhole = true;
        repaint = m_repaint;
    }
    if (repaint) repaint();
}

void VideoPane::CancelPendingDraw() {
    std::lock_guard<std::recursive_mutex> pk(m_pendingMutex);
    m_pending = nullptr;
}

void VideoPane::RunPendingDraw() const {
    std::lock_guard<std::recursive_mutex> pk(m_pendingMutex);
    if (!m_pending) return;
    std::function<void()> fn = std::move(m_pending);
    m_pending = nullptr;
    fn();
}

void VideoPane::SetRepaintHandler(std::function<void()> fn) {
    std::lock_guard<std::mutex> lk(m_mutex);
    m_repaint = std::move(fn);
}

void VideoPane::RequestRepaint() {
    std::function<void()> fn, observer;
    {
        std::lock_guard<std::mutex> lk(m_mutex);
        ++m_draws;
        const int mode = m_place.window && m_screenGate ? m_screenGate() : 0;
        if (mode != 0 && PutOnScreen(mode == 2)) {
            if (m_screenDone) m_screenDone();
            observer = m_screenObserver;
        } else {
            // The block the server was given last is let go of: no put may
            // come to do it.
            ReleaseOnScreen();
            fn = m_repaint;
        }
    }
    if (fn) fn();
    if (observer) observer();
}

uint64_t VideoPane::DrawCount() const {
    std::lock_guard<std::mutex> lk(m_mutex);
    return m_draws;
}

void VideoPane::SetScreenPlace(const ScreenPlace& place) {
    std::lock_guard<std::mutex> lk(m_mutex);
    m_place = place;
}

void VideoPane::SetScreenHooks(std::function<int()> gate, std::function<void()> done) {
    std::lock_guard<std::mutex> lk(m_mutex);
    m_screenGate = std::move(gate);
    m_screenDone = std::move(done);
}

uint64_t VideoPane::ScreenPuts() const {
    std::lock_guard<std::mutex> lk(m_mutex);
    return m_puts;
}

void VideoPane::SetScreenPutObserver(std::function<void()> observer) {
    std::lock_guard<std::mutex> lk(m_mutex);
    m_screenObserver = std::move(observer);
}

void VideoPane::ReleaseOnScreen() {
    if (!m_onScreen) return;
    xscreen::Wait(m_onScreenFence);
    m_onScreen->panes.fetch_sub(1, std::memory_order_release);
    m_onScreen.reset();
}

bool VideoPane::PutOnScreen(bool whole) {
    if (m_image.isNull() || xscreen::WindowFailed(m_place.window)) return false;
    const DDRect all{0, 0, m_image.width(), m_image.height()};
    const DDRect area = whole ? all : Intersect(m_dirty, all);
    if (area.Empty()) return !whole;
    const DDRect in = m_shown ? Intersect(m_shownAt, area) : DDRect{};
    const uint32_t segment = in.Empty() ? 0 : m_shown->ScreenSegment();
    if (!in.Empty() && !segment) return false;
    // The block put before is read by now (it was put a frame ago): the
    // surface may write it again once the server says so.
    ReleaseOnScreen();
    auto image = [&](const DDRect& r) {
        return r.Empty() || xscreen::PutPixels(m_place, m_image.constScanLine(r.top) + ptrdiff_t(r.left) * 4,
                                               int32_t(m_image.bytesPerLine()), r);
    };
    bool ok;
    if (in.Empty()) {
        ok = image(area);
    } else {
        // The window image round the pixels shown in place, then those
        // pixels where they lie.
        ok = image(DDRect{area.left, area.top, area.right, in.top}) && image(DDRect{area.left, in.bottom, area.right, area.bottom}) &&
             image(DDRect{area.left, in.top, in.left, in.bottom}) && image(DDRect{in.right, in.top, area.right, in.bottom});
        const uint8_t* base = m_shown->pages.get();
        const ptrdiff_t offset = m_shownPixel - base;
        if (ok && m_shownPitch > 0 && m_shownPitch % 4 == 0 && offset >= 0) {
            const int32_t blockW = m_shownPitch / 4;
            const int32_t blockH = int32_t(m_shown->pages.size() / size_t(m_shownPitch));
            const int32_t srcX = int32_t(offset % m_shownPitch) / 4 + (in.left - m_shownAt.left);
            const int32_t srcY = int32_t(offset / m_shownPitch) + (in.top - m_shownAt.top);
            ok = xscreen::PutShared(m_place, segment, blockW, blockH, srcX, srcY, in);
        } else {
            ok = false;
        }
    }
    const uint32_t fence = xscreen::Flush();
    if (!ok) {
        xscreen::Wait(fence);
        return false;
    }
    if (m_shown && !in.Empty()) {
        m_shown->panes.fetch_add(1, std::memory_order_acq_rel);
        m_onScreen = m_shown;
        m_onScreenFence = fence;
    } else {
        xscreen::Wait(fence);
    }
    m_dirty = DDRect{};
    ++m_puts;
    return true;
}

void RegisterVideoPane(const std::shared_ptr<VideoPane>& pane) {
    if (!pane) return;
    std::lock_guard<std::mutex> lk(g_paneMutex);
    Panes()[pane->GetWindow()] = pane;
}

void UnregisterVideoPane(Window* window) {
    std::lock_guard<std::mutex> lk(g_paneMutex);
    Panes().erase(window);
}

std::shared_ptr<VideoPane> FindVideoPane(Window* window) {
    std::lock_guard<std::mutex> lk(g_paneMutex);
    auto it = Panes().find(window);
    return it == Panes().end() ? nullptr : it->second;
}

// ---- screen -------------------------------------------------------------------

void SetScreenSize(int32_t width, int32_t height) {
    g_screenW.store(width);
    g_screenH.store(height);
}
int32_t ScreenWidth() { return g_screenW.load(); }
int32_t ScreenHeight() { return g_screenH.load(); }

void SetDisplayBitsPerPixel(int32_t bpp) { g_displayBpp.store(bpp == 16 ? 16 : 32); }
int32_t DisplayBitsPerPixel() { return g_displayBpp.load(); }

void SetDisplayAdapters(std::vector<DisplayAdapter> adapters) {
    std::lock_guard<std::mutex> lk(g_adapterMutex);
    g_adapters = std::move(adapters);
}

std::vector<DisplayAdapter> EnumerateDisplayAdapters() {
    std::lock_guard<std::mutex> lk(g_adapterMutex);
    if (!g_adapters.empty()) return g_adapters;
    DisplayAdapter a;
    a.description = "Primary Display Driver";
    a.name = "display";
    a.monitor = DDRect{0, 0, ScreenWidth(), ScreenHeight()};
    a.work = a.monitor;
    a.flags = 1;
    return {a};
}

std::string MapFontFamily(const std::string& family) {
    QString f = QString::fromStdString(family);
    if (f.compare(QStringLiteral("Arial"), Qt::CaseInsensitive) == 0) return "Liberation Sans";
    return family;
}

bool TextRenderingAvailable() { return qobject_cast<QGuiApplication*>(QCoreApplication::instance()) != nullptr; }

// ---- surfaces -------------------------------------------------------------------

DDSurface::~DDSurface() = default;

bool DDSurface::PrepareWrite(bool keep) {
    if (!m_px) return false;
    if (m_px->panes.load(std::memory_order_acquire) == 0) return true;
    // A pane shows these pixels: they are its now. The block a pane showed
    // before is taken again once no pane shows it any more.
    std::shared_ptr<SurfacePixels> next = std::move(m_spare);
    if (!next || next->panes.load(std::memory_order_acquire) != 0) {
        next = std::make_shared<SurfacePixels>(m_px->pages.size());
        if (!next->pages) return false;
    }
    if (keep) {
        if (!m_px->zero) {
            std::memcpy(next->pages.get(), m_px->pages.get(), next->pages.size());
        } else if (!next->zero) {
            // Black again: whole pages go back to the system, the tail is cleared.
            const size_t n = next->pages.size(), whole = n / PageBytes() * PageBytes();
            next->pages.GiveBack(whole);
            std::memset(next->pages.get() + whole, 0, n - whole);
        }
        next->zero = m_px->zero;
    }
    m_spare = std::move(m_px);
    m_px = std::move(next);
    return true;
}

DDResult DDSurface::Lock(uint8_t** mem, int32_t* pitch, int32_t* bpp, uint32_t flags) {
    if (mem) *mem = nullptr;
    if (pitch) *pitch = 0;
    if (m_primary || !Mem()) return DDERR_INVALIDOBJECT;
    if (m_dcOut) return DDERR_SURFACEBUSY;
    if (!PrepareWrite((flags & DDLOCK_DISCARDCONTENTS) == 0)) return DDERR_OUTOFMEMORY;
    m_locked = true;
    m_px->zero = false;  // the holder writes as it likes
    if (mem) *mem = Mem();
    if (pitch) *pitch = m_pitch;
    if (bpp) *bpp = m_bpp;
    return DD_OK;
}

void DDSurface::Unlock() { m_locked = false; }

DDResult DDSurface::ColorFill(uint32_t colour, const DDRect* rect) {
    if (m_primary) {
        if (!m_clipper) return DDERR_NOCLIPPERATTACHED;
        auto pane = FindVideoPane(m_clipper->GetWindow());
        if (!pane) return DDERR_INVALIDOBJECT;
        uint32_t rgb = DisplayBitsPerPixel() == 16 ? Expand565(static_cast<uint16_t>(colour)) : (colour & 0xFFFFFFu);
        PaneGeometry g = pane->Geometry();
        const DDRect area = rect ? *rect : DDRect{g.left, g.top, g.left + g.width, g.top + g.height};
        const DDRect client{area.left - g.left, area.top - g.top, area.right - g.left, area.bottom - g.top};
        pane->Draw(client, [&](QImage& img) {
            if (img.isNull()) return;
            Target t;
            t.mem = img.bits();
            t.pitch = static_cast<int32_t>(img.bytesPerLine());
            t.bpp = 32;
            t.opaqueAlpha = true;
            t.clip = DDRect{0, 0, std::min(g.width, img.width()), std::min(g.height, img.height())};
            t.offsetX = g.left;
            t.offsetY = g.top;
            FillTarget(t, area, rgb);
        });
        pane->RequestRepaint();
        return DD_OK;
    }
    if (!Mem()) return DDERR_INVALIDOBJECT;
    const DDRect whole{0, 0, m_width, m_height};
    DDRect area = rect ? *rect : whole;
    const uint32_t value = m_bpp == 16 ? (colour & 0xFFFFu) : colour;
    const DDRect covered = Intersect(area, whole);
    // Black over a surface that holds nothing else leaves its pages as they
    // are (untouched zero pages cost nothing). Pages once drawn are written,
    // not given back: the next picture would fault every one of them in
    // again, which a select pays before its first frame shows.
    if (value == 0 && m_px->zero && m_px->panes.load(std::memory_order_acquire) == 0) return DD_OK;
    if (!PrepareWrite(covered != whole)) return DDERR_OUTOFMEMORY;
    if (value == 0 && m_px->zero) return DD_OK;
    Target t;
    t.mem = Mem();
    t.pitch = m_pitch;
    t.bpp = m_bpp;
    t.clip = whole;
    FillTarget(t, area, value);
    if (value == 0 && covered == whole) m_px->zero = true;
    else if (!covered.Empty()) m_px->zero = false;
    return DD_OK;
}

DDResult DDSurface::Blt(const DDRect* dst, DDSurface* src, const DDRect* srcRect, uint32_t flags) {
    if (!src || src->m_primary || !src->Mem()) return DDERR_INVALIDPARAMS;
    if (src == this) return DDERR_INVALIDPARAMS;
    DDRect s = srcRect ? *srcRect : DDRect{0, 0, src->m_width, src->m_height};
    if (s.Empty() || s.left < 0 || s.top < 0 || s.right > src->m_width || s.bottom > src->m_height) return DDERR_INVALIDRECT;
    if (m_primary) {
        if (!m_clipper) return DDERR_NOCLIPPERATTACHED;
        auto pane = FindVideoPane(m_clipper->GetWindow());
        if (!pane) return DDERR_INVALIDOBJECT;
        const DDRect d = dst ? *dst : DDRect{0, 0, ScreenWidth(), ScreenHeight()};
        if (d.Empty()) return DDERR_INVALIDRECT;
        const PaneGeometry g = pane->Geometry();
        const DDRect client{d.left - g.left, d.top - g.top, d.right - g.left, d.bottom - g.top};
        // At the source's own size, unmirrored, from a 32-bit surface that
        // nothing is writing: the pane shows the source's pixels in place.
        const DDRect c = Intersect(client, DDRect{0, 0, g.width, g.height});
        if (flags == 0 && src->m_bpp == 32 && !src->m_locked && !src->m_dcOut && d.Width() == s.Width() &&
            d.Height() == s.Height() && !c.Empty()) {
            const uint8_t* at = src->Mem() + static_cast<ptrdiff_t>(s.top + c.top - client.top) * src->m_pitch +
                                static_cast<ptrdiff_t>(s.left + c.left - client.left) * 4;
            pane->ShowPixels(src->m_px, at, src->m_pitch, c);
            pane->RequestRepaint();
            return DD_OK;
        }
        pane->Draw(client, [&](QImage& img) {
            if (img.isNull()) return;
            Target t;
            t.mem = img.bits();
            t.pitch = static_cast<int32_t>(img.bytesPerLine());
            t.bpp = 32;
            t.opaqueAlpha = true;
            t.clip = DDRect{0, 0, std::min(g.width, img.width()), std::min(g.height, img.height())};
            t.offsetX = g.left;
            t.offsetY = g.top;
            BlitToTarget(t, d, *src, src->Mem(), s, flags);
        });
        pane->RequestRepaint();
        return DD_OK;
    }
    if (!Mem()) return DDERR_INVALIDOBJECT;
    DDRect d = dst ? *dst : DDRect{0, 0, m_width, m_height};
    if (d.Empty()) return DDERR_INVALIDRECT;
    if (!PrepareWrite(true)) return DDERR_OUTOFMEMORY;
    m_px->zero = false;
    Target t;
    t.mem = Mem();
    t.pitch = m_pitch;
    t.bpp = m_bpp;
    t.clip = DDRect{0, 0, m_width, m_height};
    BlitToTarget(t, d, *src, src->Mem(), s, flags);
    return DD_OK;
}

std::unique_ptr<SurfaceDC> DDSurface::GetDC() {
    if (m_primary || !Mem() || m_locked || m_dcOut) return nullptr;
    if (!PrepareWrite(true)) return nullptr;
    return std::unique_ptr<SurfaceDC>(new SurfaceDC(this));
}

// ---- DirectDraw object -------------------------------------------------------------

DDResult DirectDraw::Create(const uint8_t* guid, bool emulationOnly, std::unique_ptr<DirectDraw>* out) {
    (void)guid;
    if (!out) return DDERR_INVALIDPARAMS;
    out->reset(new (std::nothrow) DirectDraw());
    if (!*out) return DDERR_OUTOFMEMORY;
    (*out)->m_emulation = emulationOnly;
    return DD_OK;
}

DDResult DirectDraw::SetCooperativeLevel(Window* window) {
    m_window = window;
    return DD_OK;
}

DDResult DirectDraw::CreateSurface(const DDSurfaceDesc& desc, std::unique_ptr<DDSurface>* out) {
    if (!out) return DDERR_INVALIDPARAMS;
    out->reset();
    if (desc.caps & DDSCAPS_OVERLAY) return DDERR_NOOVERLAYHW;
    if (desc.caps & DDSCAPS_PRIMARYSURFACE) {
        if (desc.hasSize || desc.hasPixelFormat) return DDERR_INVALIDPARAMS;
        std::unique_ptr<DDSurface> s(new (std::nothrow) DDSurface());
        if (!s) return DDERR_OUTOFMEMORY;
        s->m_primary = true;
        s->m_width = ScreenWidth();
        s->m_height = ScreenHeight();
        s->m_bpp = DisplayBitsPerPixel();
        *out = std::move(s);
        return DD_OK;
    }
    if (!(desc.caps & DDSCAPS_OFFSCREENPLAIN)) return DDERR_INVALIDCAPS;
    if (!desc.hasSize || desc.width <= 0 || desc.height <= 0 || desc.width > 16384 || desc.height > 16384)
        return DDERR_INVALIDPARAMS;
    int32_t bpp = DisplayBitsPerPixel();
    if (desc.hasPixelFormat) {
        if (desc.format == DDPixelFormat::XRGB32) bpp = 32;
        if (desc.format == DDPixelFormat::RGB565) bpp = 16;
    }
    std::unique_ptr<DDSurface> s(new (std::nothrow) DDSurface());
    if (!s) return DDERR_OUTOFMEMORY;
    s->m_width = desc.width;
    s->m_height = desc.height;
    s->m_bpp = bpp;
    s->m_pitch = desc.width * (bpp / 8);
    size_t bytes = static_cast<size_t>(s->m_pitch) * static_cast<size_t>(desc.height);
    s->m_px = std::make_shared<SurfacePixels>(bytes);
    if (!s->m_px->pages) return DDERR_OUTOFMEMORY;
    *out = std::move(s);
    return DD_OK;
}

DDResult DirectDraw::CreateClipper(std::shared_ptr<DDClipper>* out) {
    if (!out) return DDERR_INVALIDPARAMS;
    *out = std::make_shared<DDClipper>();
    return DD_OK;
}

// ---- device context ------------------------------------------------------------------

SurfaceDC::SurfaceDC(DDSurface* surface) : m_surface(surface) {
    surface->m_dcOut = true;
    surface->m_px->zero = false;
    m_image = QImage(surface->Mem(), surface->m_width, surface->m_height, surface->m_pitch,
                     surface->m_bpp == 16 ? QImage::Format_RGB16 : QImage::Format_RGB32);
}

QPainter* SurfaceDC::Painter() {
    if (!m_painter) m_painter = std::make_unique<QPainter>(&m_image);
    return m_painter.get();
}

SurfaceDC::~SurfaceDC() {
    if (m_painter) m_painter->end();
    m_painter.reset();
    m_surface->m_dcOut = false;
}

void SurfaceDC::SelectFont(const std::string& family, double points, int weight) {
    int px = static_cast<int>(points * 96.0 / 72.0 + 0.5);
    SelectFontPixels(family, px, weight);
}

void SurfaceDC::SelectFontPixels(const std::string& family, int pixels, int weight) {
    if (!TextRenderingAvailable() || !Painter()) return;
    QFont f(QString::fromStdString(MapFontFamily(family)));
    f.setPixelSize(std::max(1, pixels));
    f.setWeight(static_cast<QFont::Weight>(std::clamp(weight, 1, 1000)));
    m_painter->setFont(f);
    m_haveFont = true;
}

bool SurfaceDC::TextOut(int x, int y, const std::u16string& text) {
    if (!TextRenderingAvailable() || !Painter()) return false;
    if (!m_haveFont) SelectFontPixels("Arial", 16, 400);
    QString s = QString::fromUtf16(text.data(), static_cast<qsizetype>(text.size()));
    QFontMetrics fm(m_painter->font());
    auto colour = [](uint32_t c) { return QColor(c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF); };
    if (m_bkMode == GDI_OPAQUE) m_painter->fillRect(QRect(x, y, fm.horizontalAdvance(s), fm.height()), colour(m_bkColour));
    m_painter->setPen(colour(m_textColour));
    m_painter->drawText(QPoint(x, y + fm.ascent()), s);
    return true;
}

void SurfaceDC::SetWorldTransform(double m11, double m12, double m21, double m22, double dx, double dy) {
    if (Painter()) m_painter->setWorldTransform(QTransform(m11, m12, m21, m22, dx, dy));
}

void SurfaceDC::ResetWorldTransform() {
    if (m_painter) m_painter->resetTransform();
}

}  // namespace platform
