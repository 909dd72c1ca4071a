/*
 * Renders a line of text to a 1-bit mask and writes it, optionally outlined, into a picture's
 * pixels. The free functions run in order: create, init, set planes, set text, draw; the
 * controller collects geometry, colours and position until OverlayDraw. There Prepare gets the
 * mask from TitleFont and installs it through SetMask, then DrawPlanar walks it and hands pixels
 * to the writer chosen by format code. OverlayDraw also deletes the controller, so each drawing
 * needs a new one. The last rendered mask sits in a process-wide cache behind a mutex, so
 * repeating the same text and font skips rendering.
 */
#include "sdk/TitleOverlay/TitleOverlay.h"

#include <QFont>
#include <QFontMetricsF>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QString>
#include <QTransform>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>

#include "platform/ddraw.h"

// ---- pixel writers --------------------------------------------------------------

void CBasePixel::PutPlanar(uint8_t*, uint8_t*, uint8_t*, int32_t, int32_t) {}
void CBasePixel::WritePixel(uint8_t*) {}
void CBasePixel::PutPlanarOutline(uint8_t*, uint8_t*, uint8_t*, int32_t, int32_t) {}
// A writer that does not override this leaves outline pixels untouched, so the outline pass of
// DrawPacked then changes nothing.
void CBasePixel::WriteOutlinePixel(uint8_t*) {}

// The complement of the bytes already there, so inverting the same pixel twice restores it;
// neither the text colour nor the packed value is used.
void CBasePixel::InvertPixel(uint8_t* p) {
    for (int32_t i = 0; i < m_bytesPerPixel; ++i) p[i] = static_cast<uint8_t>(~p[i]);
}

void CBasePixel::SetColour(uint8_t a, uint8_t b, uint8_t c) {
    m_colour[0] = a;
    m_colour[1] = b;
    m_colour[2] = c;
    // Must follow the three stores: the 16-bit writers write m_packed and never look at m_colour.
    UpdatePacked();
}

void CBasePixel::SetOutlineColour(uint8_t a, uint8_t b, uint8_t c) {
    m_outline[0] = a;
    m_outline[1] = b;
    m_outline[2] = c;
}

void CPixelRGB555::WritePixel(uint8_t* p) {
    // Low byte first, so the stored order does not depend on the host's byte order.
    p[0] = static_cast<uint8_t>(m_packed & 0xFF);
    p[1] = static_cast<uint8_t>(m_packed >> 8);
}

void CPixelRGB555::UpdatePacked() {
    // Each 0..255 component is scaled to five bits: 255, 128, 0 gives 31, 16, 0, packed as 0x7E00.
    m_packed = static_cast<uint16_t>(((m_colour[0] * 32 / 256) << 10) | ((m_colour[1] * 32 / 256) << 5) |
                                     (m_colour[2] * 32 / 256));
}

void CPixelRGB565::WritePixel(uint8_t* p) {
    p[0] = static_cast<uint8_t>(m_packed & 0xFF);
    p[1] = static_cast<uint8_t>(m_packed >> 8);
}

void CPixelRGB565::UpdatePacked() {
    // The middle component gets six bits here: 255, 128, 0 gives 31, 32, 0, packed as 0xFC00.
    m_packed = static_cast<uint16_t>(((m_colour[0] * 32 / 256) << 11) | ((m_colour[1] * 64 / 256) << 5) |
                                     (m_colour[2] * 32 / 256));
}

void CPixelRGB24::WritePixel(uint8_t* p) {
    // Colours are held as R, G, B but lie in memory as B, G, R, hence the reversed indices.
    p[0] = m_colour[2];
    p[1] = m_colour[1];
    p[2] = m_colour[0];
}

void CPixelRGB24::WriteOutlinePixel(uint8_t* p) {
    p[0] = m_outline[2];
    p[1] = m_outline[1];
    p[2] = m_outline[0];
}

void CPixelRGB32::WritePixel(uint8_t* p) {
    p[0] = m_colour[2];
    p[1] = m_colour[1];
    p[2] = m_colour[0];
    p[3] = 0;
}

void CPixelYUV422::PutPlanar(uint8_t* y, uint8_t* u, uint8_t* v, int32_t x, int32_t origin) {
    y[x] = m_colour[0];
    // Two neighbouring columns share one chroma position, and each writes only one of its halves:
    // with origin 0, column 10 sets u[5] and column 11 sets v[5].
    if (((x + origin) & 1) == 0)
        u[x / 2] = m_colour[1];
    else
        v[x / 2] = m_colour[2];
}

void CPixelYUV422::PutPlanarOutline(uint8_t* y, uint8_t* u, uint8_t* v, int32_t x, int32_t origin) {
    y[x] = m_outline[0];
    if (((x + origin) & 1) == 0)
        u[x / 2] = m_outline[1];
    else
        v[x / 2] = m_outline[2];
}

void CPixelYUV422::WritePixel(uint8_t* p) {
    p[0] = m_colour[0];
    // Packed pixels alternate Y U and Y V, so the caller must set the parity to the picture column
    // before each write.
    p[1] = (m_parity & 1) == 0 ? m_colour[1] : m_colour[2];
}

// ---- font and mask ------------------------------------------------------------------

TitleFontSpec TitleFontForSizeClass(int32_t sizeClass) {
    TitleFontSpec s;
    // Class 0 and unknown classes take the default. RenderMask draws weights from 600 up as bold,
    // so the default's 500 comes out in the normal weight.
    switch (sizeClass) {
    case 1: s.height = 20, s.width = 18, s.weight = 600; break;
    case 2: s.height = 70, s.width = 30, s.weight = 600; break;
    case 3: s.height = 18, s.width = 18, s.weight = 600; break;
    case 4: s.height = 35, s.width = 20, s.weight = 600; break;
    default: s.height = 16, s.width = 14, s.weight = 500; break;
    }
    return s;
}

bool TitleFont::Create(const TitleFontSpec& spec) {
    // Only checks and stores the values; no font is built until RenderMask. Width 0 is allowed and
    // keeps the face's natural proportions. A refused spec leaves an earlier one in force.
    if (spec.height <= 0 || spec.height > 1000 || spec.width < 0 || spec.width > 1000) return false;
    m_spec = spec;
    m_created = true;
    return true;
}

namespace {

// The mask of the last text: the date changes once a second while every
// frame draws it.
struct MaskCache {
    std::mutex m;
    std::u16string text;
    TitleFontSpec spec;
    // Needed because an empty text with the default spec would otherwise match a cache that was
    // never filled.
    bool valid = false;
    std::vector<uint8_t> bits;
    int32_t w = 0, h = 0;
};
MaskCache& Cache() {
    static MaskCache c;
    return c;
}

// Part of the cache key: a field added to TitleFontSpec must be compared here too, or a mask of
// another font would be returned.
bool SameSpec(const TitleFontSpec& a, const TitleFontSpec& b) {
    return a.height == b.height && a.width == b.width && a.weight == b.weight && a.face == b.face;
}

}  // namespace

// Looks in the cache first, else draws the glyph outlines scaled to the wanted cell and packs the
// image into bits. On false the outputs are left as they were.
bool TitleFont::RenderMask(const std::u16string& text, std::vector<uint8_t>* bits, int32_t* width,
                           int32_t* height) const {
    if (!m_created || !bits || !width || !height) return false;
    if (!platform::TextRenderingAvailable()) return false;
    {
        MaskCache& c = Cache();
        // Held only for the lookup and copy, not while rendering. Two threads may therefore render
        // the same text at once; the later one simply replaces the entry.
        std::lock_guard<std::mutex> lk(c.m);
        if (c.valid && c.text == text && SameSpec(c.spec, m_spec)) {
            *bits = c.bits;
            *width = c.w;
            *height = c.h;
            return true;
        }
    }
    // A GDI logical font: the height is the cell (ascent + descent) and the
    // width the average character width, which stretches the glyphs. The
    // outlines are taken at a large size and scaled, so the result does not
    // depend on hinting at small sizes.
    constexpr int kRefPixels = 2048;
    QFont f(QString::fromStdString(platform::MapFontFamily(m_spec.face)));
    f.setPixelSize(kRefPixels);
    f.setWeight(m_spec.weight >= 600 ? QFont::Bold : QFont::Normal);
    f.setKerning(false);
    f.setStyleStrategy(QFont::PreferOutline);
    QFontMetricsF fm(f);
    double cell = fm.ascent() + fm.descent();
    if (cell <= 0) return false;
    double sy = m_spec.height / cell;
    double sx = sy;
    // GDI matches the width against the face's average character width
    // (OS/2 xAvgCharWidth). The stand-in face has Arial's advances but
    // another average, so Arial's own (904 and 983 per 2048 units) is used.
    double avgUnits = fm.averageCharWidth() / kRefPixels;
    if (QString::fromStdString(m_spec.face).compare(QStringLiteral("Arial"), Qt::CaseInsensitive) == 0)
        avgUnits = (m_spec.weight >= 600 ? 983.0 : 904.0) / 2048.0;
    double avg = avgUnits * kRefPixels * sy;
    // Example for Arial at height 16, width 14, weight 500, supposing a cell of 2560: sy = 16 /
    // 2560 = 0.00625, avg = 904 * 0.00625 = 5.65, so sx = 0.00625 * 14 / 5.65, about 0.0155, and
    // glyphs become about 2.5 times wider.
    if (m_spec.width > 0 && avg > 0) sx = sy * (m_spec.width / avg);
    QString qs = QString::fromUtf16(text.data(), static_cast<qsizetype>(text.size()));
    double advance = fm.horizontalAdvance(qs) * sx;
    // The small subtraction keeps floating-point noise from adding a column: 140.0000001 gives
    // 140, not 141.
    int32_t w = static_cast<int32_t>(std::ceil(advance - 1e-6));
    int32_t h = m_spec.height;
    // Empty text has no advance and ends here; the upper limit bounds the image and mask size.
    if (w <= 0 || h <= 0 || w > 16384) return false;

    QPainterPath path;
    // The baseline sits at the ascent, so the top of the cell falls on row 0, before and after
    // scaling.
    path.addText(0, fm.ascent(), f, qs);
    path = QTransform::fromScale(sx, sy).map(path);
    QImage img(w, h, QImage::Format_Grayscale8);
    img.fill(255);
    {
        // The painter has its own block so that it has finished with the image before the rows are
        // read.
        QPainter p(&img);
        // Without smoothing the pixels are plain black or white, which suits a 1-bit mask.
        p.setRenderHint(QPainter::Antialiasing, false);
        p.fillPath(path, Qt::black);
    }
    const int32_t rowBytes = COverlayController::RowBytes(w);
    std::vector<uint8_t> out(static_cast<size_t>(rowBytes) * h, 0);
    for (int32_t r = 0; r < h; ++r) {
        const uint8_t* src = img.constScanLine(r);
        // With h = 16, image row 0 goes to mask row 15. IsText undoes this flip.
        uint8_t* dst = out.data() + static_cast<size_t>(h - 1 - r) * rowBytes;  // bottom-up
        // The leftmost pixel is the highest bit: column 10 is bit 0x20 of byte 1. Padding bits
        // stay 0, which reads as text, so readers must stop at the mask width.
        for (int32_t c = 0; c < w; ++c)
            if (src[c] >= 128) dst[c >> 3] |= static_cast<uint8_t>(0x80 >> (c & 7));  // 1 = background
    }
    {
        MaskCache& c = Cache();
        std::lock_guard<std::mutex> lk(c.m);
        c.text = text;
        c.spec = m_spec;
        // A copy, because the caller's result is moved out of the same vector afterwards.
        c.bits = out;
        c.w = w;
        c.h = h;
        c.valid = true;
    }
    *bits = std::move(out);
    *width = w;
    *height = h;
    return true;
}

// ---- controller ------------------------------------------------------------------------

COverlayController::COverlayController() = default;
COverlayController::~COverlayController() = default;

void COverlayController::SetText(const std::u16string& text, int32_t length, bool mirror, bool outline) {
    // A negative or too large length means the whole text. Lengths count UTF-16 units, not
    // characters.
    if (length < 0 || static_cast<size_t>(length) > text.size()) length = static_cast<int32_t>(text.size());
    m_text = text.substr(0, static_cast<size_t>(length));
    m_textLength = length;
    m_mirror = mirror;
    m_outline = outline;
}

// Needs the text from SetText. If the font or the rendering fails, it returns before SetMask, so
// an earlier mask and its ready state remain.
bool COverlayController::Prepare(int32_t sizeClass) {
    TitleFont font;
    if (!font.Create(TitleFontForSizeClass(sizeClass))) return false;
    std::vector<uint8_t> bits;
    int32_t w = 0, h = 0;
    if (!font.RenderMask(m_text, &bits, &w, &h)) return false;
    // Swaps rows top to bottom, not left to right: with h = 5, rows 0 and 4 and rows 1 and 3
    // change places and row 2 stays. The bits are this call's own copy, so the cached mask is
    // unaffected.
    if (m_mirror) {
        const int32_t rb = RowBytes(w);
        for (int32_t r = 0; r < h / 2; ++r)
            std::swap_ranges(bits.begin() + static_cast<ptrdiff_t>(r) * rb, bits.begin() + static_cast<ptrdiff_t>(r + 1) * rb,
                             bits.begin() + static_cast<ptrdiff_t>(h - 1 - r) * rb);
    }
    SetMask(bits.data(), w, h);
    return m_ready;
}

// The old mask is cleared before the new one is read, so bits must not point into m_mask. It must
// hold RowBytes(width) * height bytes; null or empty input leaves the controller not ready.
void COverlayController::SetMask(const uint8_t* bits, int32_t width, int32_t height) {
    m_ready = false;
    m_mask.clear();
    m_maskW = m_maskH = m_rowBytes = 0;
    if (!bits || width <= 0 || height <= 0) return;
    m_rowBytes = RowBytes(width);
    m_mask.assign(bits, bits + static_cast<size_t>(m_rowBytes) * height);
    m_maskW = width;
    m_maskH = height;
    m_ready = true;
}

// Keeps the mask and text but withdraws readiness, so Prepare or SetMask must run again before
// IsReady is true.
void COverlayController::Reset() {
    m_ready = false;
    m_frameCounter = 0;
}

void COverlayController::UpdateFrames() {
    m_startFrame = static_cast<int32_t>(m_startTime * m_frameRate);
    // An end time of zero or less means no end, marked by -1. At 25 frames a second, 2 s to 4 s
    // becomes frames 50 to 100.
    m_endFrame = m_endTime > 0 ? static_cast<int32_t>(m_endTime * m_frameRate) : -1;
}

bool COverlayController::CreatePixelWriter(int32_t code) {
    switch (code) {
    case OVL_FMT_RGB8: m_pixel = std::make_unique<CPixelRGB8>(); break;
    case OVL_FMT_RGB555: m_pixel = std::make_unique<CPixelRGB555>(); break;
    case OVL_FMT_RGB565: m_pixel = std::make_unique<CPixelRGB565>(); break;
    case OVL_FMT_RGB24: m_pixel = std::make_unique<CPixelRGB24>(); break;
    case OVL_FMT_RGB32: m_pixel = std::make_unique<CPixelRGB32>(); break;
    case OVL_FMT_YUV422: m_pixel = std::make_unique<CPixelYUV422>(); break;
    // An unknown code still gets a writer, one whose writing methods do nothing, so m_pixel is
    // never null after this call.
    default: m_pixel = std::make_unique<CBasePixel>(); break;
    }
    m_formatCode = code;
    // A new writer starts with zeroed colours, so those kept in the controller are copied in;
    // colours may thus be set before or after the format.
    m_pixel->SetColour(m_colour[0], m_colour[1], m_colour[2]);
    m_pixel->SetOutlineColour(m_outlineColour[0], m_outlineColour[1], m_outlineColour[2]);
    return true;
}

void COverlayController::ClearParams() {
    m_params[0] = 0;
    m_params[1] = 0;
}

bool COverlayController::InWindow() {
    // Both ends count: frames 50 to 100 are 51 frames. Outside the window the frame is counted
    // here; inside it the caller must call Advance after drawing, so that no frame is counted
    // twice.
    if (m_frameCounter >= m_startFrame && (m_endFrame == -1 || m_frameCounter <= m_endFrame)) return true;
    ++m_frameCounter;
    return false;
}

bool COverlayController::Advance() {
    ++m_frameCounter;
    return true;
}

void COverlayController::SetGeometry(int32_t width, int32_t height, int32_t bpp, int32_t code) {
    if (!m_pixel || code != m_formatCode) CreatePixelWriter(code);
    m_width = width;
    // A positive height means rows stored bottom-up and a negative one top-down. Only DrawPacked
    // uses this; DrawPlanar takes row 0 as the top.
    m_bottomUp = height > 0;
    m_height = height < 0 ? -height : height;
    m_bitsPerPixel = static_cast<uint16_t>(bpp);
    // Whole-byte depths round the line up to 4 bytes: 5 pixels at 24 bits are 15 bytes, so 16. For
    // other depths the line is the width itself.
    if (bpp == 0 || bpp % 8 != 0)
        m_lineSize = width;
    else
        m_lineSize = ((bpp / 8) * width + 3) & ~3;
}

void COverlayController::SetPlaneLayout(int32_t visibleWidth, int32_t chromaLineSize, int32_t chromaVShift) {
    m_visibleWidth = visibleWidth;
    m_chromaLine = chromaLineSize;
    // The clamp keeps the later right shift of the row number within a defined range.
    m_chromaVShift = std::clamp(chromaVShift, 0, 4);
}

void COverlayController::SetColour(uint8_t a, uint8_t b, uint8_t c) {
    m_colour[0] = a;
    m_colour[1] = b;
    m_colour[2] = c;
    if (m_pixel) m_pixel->SetColour(a, b, c);
}

void COverlayController::SetOutlineColour(uint8_t a, uint8_t b, uint8_t c) {
    m_outlineColour[0] = a;
    m_outlineColour[1] = b;
    m_outlineColour[2] = c;
    if (m_pixel) m_pixel->SetOutlineColour(a, b, c);
}

// Does no range check: c and r must lie inside the mask, which the drawing loops ensure before
// calling.
bool COverlayController::IsText(int32_t c, int32_t r) const {
    const uint8_t* row = m_mask.data() + static_cast<size_t>(m_maskH - r - 1) * m_rowBytes;
    return (row[c >> 3] & (0x80 >> (c & 7))) == 0;
}

bool COverlayController::DrawPlanar(uint8_t* y, uint8_t* u, uint8_t* v) {
    if (!m_pixel || !y || !u || !v) return false;
    if (m_x >= m_width || m_y >= m_height || m_mask.empty() || m_maskW <= 0 || m_maskH <= 0) return false;
    // m_width is the step between luma rows here and may include padding; the visible width, when
    // set, limits the columns written.
    const int32_t visW = m_visibleWidth > 0 ? std::min(m_visibleWidth, m_width) : m_width;
    const int32_t chromaLine = m_chromaLine > 0 ? m_chromaLine : m_width / 2;
    const int32_t shift = m_chromaVShift;
    // Writes one picture pixel, or nothing when it lies outside the picture.
    auto put = [&](int32_t px, int32_t py, bool outline) {
        if (px < 0 || py < 0 || px >= visW || py >= m_height) return;
        // A column without chroma room is skipped altogether, luma included.
        if (px / 2 >= chromaLine) return;
        uint8_t* yr = y + static_cast<ptrdiff_t>(py) * m_width;
        // With a shift of 1, picture rows 100 and 101 both use chroma row 50.
        ptrdiff_t crow = static_cast<ptrdiff_t>(py >> shift) * chromaLine;
        if (outline)
            m_pixel->PutPlanarOutline(yr, u + crow, v + crow, px, 0);
        else
            m_pixel->PutPlanar(yr, u + crow, v + crow, px, 0);
    };
    static const int32_t kN[8][2] = {{-1, -1}, {0, -1}, {1, -1}, {-1, 0}, {1, 0}, {-1, 1}, {0, 1}, {1, 1}};
    for (int32_t r = 0; r < m_maskH; ++r) {
        const int32_t py = m_y + r;
        // Rows only increase, so nothing further down can fit. A negative start is no reason to
        // stop: put drops those pixels until the rows enter the picture.
        if (py >= m_height) break;
        for (int32_t c = 0; c < m_maskW; ++c) {
            const int32_t px = m_x + c;
            if (px >= visW) break;
            if (!IsText(c, r)) continue;
            if (m_outline) {
                for (const auto& n : kN) {
                    int32_t nc = c + n[0], nr = r + n[1];
                    // The outline stays within the mask, so text touching the mask's edge has no
                    // outline beyond it.
                    if (nc < 0 || nr < 0 || nc >= m_maskW || nr >= m_maskH) continue;
                    // Text neighbours are skipped, so the outline never overwrites the luma of a
                    // text pixel, whatever the order of visits.
                    if (IsText(nc, nr)) continue;
                    put(m_x + nc, m_y + nr, true);
                }
            }
            put(px, py, false);
        }
    }
    return true;
}

bool COverlayController::DrawPacked(uint8_t* picture) {
    if (!m_pixel || !picture) return false;
    if (m_x >= m_width || m_y >= m_height || m_mask.empty()) return false;
    const int32_t bpp = m_pixel->BytesPerPixel();
    // A line shorter than its pixels would let writes run into the next row or past the picture.
    if (m_lineSize < m_width * bpp) return false;
    auto addr = [&](int32_t px, int32_t py) {
        // In a bottom-up picture of height 480, row 0 from the top is stored as row 479.
        int32_t row = m_bottomUp ? (m_height - 1 - py) : py;
        return picture + static_cast<ptrdiff_t>(row) * m_lineSize + static_cast<ptrdiff_t>(px) * bpp;
    };
    auto inside = [&](int32_t px, int32_t py) { return px >= 0 && py >= 0 && px < m_width && py < m_height; };
    static const int32_t kN[8][2] = {{-1, -1}, {0, -1}, {1, -1}, {-1, 0}, {1, 0}, {-1, 1}, {0, 1}, {1, 1}};
    for (int32_t r = 0; r < m_maskH; ++r) {
        for (int32_t c = 0; c < m_maskW; ++c) {
            if (!IsText(c, r)) continue;
            if (m_outline) {
                for (const auto& n : kN) {
                    int32_t nc = c + n[0], nr = r + n[1];
                    if (nc < 0 || nr < 0 || nc >= m_maskW || nr >= m_maskH || IsText(nc, nr)) continue;
                    if (inside(m_x + nc, m_y + nr)) m_pixel->WriteOutlinePixel(addr(m_x + nc, m_y + nr));
                }
            }
            int32_t px = m_x + c, py = m_y + r;
            if (!inside(px, py)) continue;
            // Must come before WritePixel, since the packed YUV writer picks U or V by it.
            m_pixel->SetParity(px);
            // Mode 1 writes the text colour; other modes invert what is there. The outline is
            // drawn in either case.
            if (m_packedMode == 1)
                m_pixel->WritePixel(addr(px, py));
            else
                m_pixel->InvertPixel(addr(px, py));
        }
    }
    return true;
}

// ---- the five steps ---------------------------------------------------------------------

COverlayController* OverlayCreate() { return new COverlayController(); }

void OverlayInit(COverlayController* c, int32_t width, int32_t height, int32_t bpp, int32_t code) {
    if (c) c->SetGeometry(width, height, bpp, code);
}

void OverlaySetPlanes(COverlayController* c, int32_t visibleWidth, int32_t chromaLineSize, int32_t chromaVShift) {
    if (c) c->SetPlaneLayout(visibleWidth, chromaLineSize, chromaVShift);
}

void OverlaySetText(COverlayController* c, const std::u16string& text, const uint8_t colour[3], int32_t x, int32_t y,
                    bool outline, const uint8_t outlineColour[3], bool mirror) {
    if (!c) return;
    c->SetText(text, static_cast<int32_t>(text.size()), mirror, outline);
    // A null colour keeps the one already set, and the outline colour is taken only when an
    // outline is wanted.
    if (colour) c->SetColour(colour[0], colour[1], colour[2]);
    c->SetPosition(x, y);
    if (outline && outlineColour) c->SetOutlineColour(outlineColour[0], outlineColour[1], outlineColour[2]);
}

// Takes ownership: c is deleted whether or not anything was drawn and must not be used afterwards.
// The result of Prepare can be ignored because IsReady reports it for a new controller.
bool OverlayDraw(COverlayController* c, uint8_t* y, uint8_t* u, uint8_t* v, int32_t sizeClass) {
    if (!c) return false;
    bool drawn = false;
    c->Prepare(sizeClass);
    if (c->IsReady() && c->InWindow()) {
        drawn = c->DrawPlanar(y, u, v);
        c->Advance();
    }
    c->Reset();
    delete c;
    return drawn;
}

void OverlayBurnDate(const std::u16string& text, const int32_t* xs, int count, int32_t y, uint8_t* const planes[3],
                     const int32_t lineSizes[3], int32_t width, int32_t height, int32_t chromaVShift) {
    // Chroma 128 is neutral, so these are white text and a black outline.
    static const uint8_t colour[3] = {255, 128, 128};
    static const uint8_t outline[3] = {0, 128, 128};
    for (int i = 0; i < count; ++i) {
        COverlayController* c = OverlayCreate();
        // The luma line size goes in as the width so that rows step correctly over padding. With a
        // line of 704 and a visible width of 700, columns 700 to 703 are left alone.
        OverlayInit(c, lineSizes[0], height, 16, OVL_FMT_YUV422);
        // DrawPlanar uses one line size for both chroma planes; the smaller keeps its column limit
        // within both.
        OverlaySetPlanes(c, width, std::min(lineSizes[1], lineSizes[2]), chromaVShift);
        OverlaySetText(c, text, colour, xs[i], y, true, outline, false);
        OverlayDraw(c, planes[0], planes[1], planes[2], 0);
    }
}
