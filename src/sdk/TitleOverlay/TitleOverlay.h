// One line of outlined text burnt straight into the pixels of a decoded
// picture: the recording's date on the old half-height formats.
//
// The text is rendered once into a 1-bit mask (rows bottom-up, 0 = text,
// 1 = background, rows padded to 4 bytes); each text pixel is written in the
// text colour and each background pixel next to one in the outline colour,
// through a pixel writer for the picture's format. Every write is bounded by
// the picture and by its planes, whatever the font's cell size.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// ---- pixel writers --------------------------------------------------------------

class CBasePixel {
public:
    CBasePixel() = default;
    virtual ~CBasePixel() = default;

    // Planar: x is the column within the row, origin the text's x.
    virtual void PutPlanar(uint8_t* y, uint8_t* u, uint8_t* v, int32_t x, int32_t origin);
    virtual void WritePixel(uint8_t* p);
    virtual void PutPlanarOutline(uint8_t* y, uint8_t* u, uint8_t* v, int32_t x, int32_t origin);
    virtual void WriteOutlinePixel(uint8_t* p);
    virtual void InvertPixel(uint8_t* p);
    virtual void UpdatePacked() {}

    void SetColour(uint8_t a, uint8_t b, uint8_t c);
    void SetOutlineColour(uint8_t a, uint8_t b, uint8_t c);
    int32_t BytesPerPixel() const { return m_bytesPerPixel; }
    void SetBytesPerPixel(int32_t n) { m_bytesPerPixel = n; }
    void SetParity(int32_t p) { m_parity = p; }
    uint16_t Packed() const { return m_packed; }

protected:
    uint8_t m_colour[3] = {};
    uint8_t m_outline[3] = {};
    int32_t m_bytesPerPixel = 1;
    int32_t m_parity = 0;
    uint16_t m_packed = 0;
};

class CPixelRGB8 : public CBasePixel {
public:
    CPixelRGB8() { m_bytesPerPixel = 1; }
    void WritePixel(uint8_t* p) override { *p = 10; }
};

class CPixelRGB555 : public CBasePixel {
public:
    CPixelRGB555() { m_bytesPerPixel = 2; }
    void WritePixel(uint8_t* p) override;
    void UpdatePacked() override;
};

class CPixelRGB565 : public CBasePixel {
public:
    CPixelRGB565() { m_bytesPerPixel = 2; }
    void WritePixel(uint8_t* p) override;
    void UpdatePacked() override;
};

class CPixelRGB24 : public CBasePixel {
public:
    CPixelRGB24() { m_bytesPerPixel = 3; }
    void WritePixel(uint8_t* p) override;
    void WriteOutlinePixel(uint8_t* p) override;
};

class CPixelRGB32 : public CBasePixel {
public:
    CPixelRGB32() { m_bytesPerPixel = 4; }
    void WritePixel(uint8_t* p) override;
};

class CPixelYUV422 : public CBasePixel {
public:
    CPixelYUV422() { m_bytesPerPixel = 2; }
    void PutPlanar(uint8_t* y, uint8_t* u, uint8_t* v, int32_t x, int32_t origin) override;
    void PutPlanarOutline(uint8_t* y, uint8_t* u, uint8_t* v, int32_t x, int32_t origin) override;
    void WritePixel(uint8_t* p) override;
};

// Pixel-format codes of the writers.
enum : int32_t {
    OVL_FMT_NONE = 0,
    OVL_FMT_RGB8 = 1,
    OVL_FMT_RGB555 = 2,
    OVL_FMT_RGB565 = 3,
    OVL_FMT_RGB24 = 4,
    OVL_FMT_RGB32 = 5,
    OVL_FMT_YUV422 = 6,
};

// ---- font and mask ------------------------------------------------------------------

// The font values of a GDI-style logical font: cell height and average
// character width in pixels, weight 100..900.
struct TitleFontSpec {
    int32_t height = 16;
    int32_t width = 14;
    int32_t weight = 500;
    std::string face = "Arial";
};

// Renders text with a logical font into a 1-bit mask.
class TitleFont {
public:
    bool Create(const TitleFontSpec& spec);
    // False when no text can be rendered in this process.
    bool RenderMask(const std::u16string& text, std::vector<uint8_t>* bits, int32_t* width, int32_t* height) const;
    const TitleFontSpec& Spec() const { return m_spec; }

private:
    TitleFontSpec m_spec;
    bool m_created = false;
};

TitleFontSpec TitleFontForSizeClass(int32_t sizeClass);

// ---- controller ------------------------------------------------------------------------

class COverlayController {
public:
    COverlayController();
    virtual ~COverlayController();
    COverlayController(const COverlayController&) = delete;
    COverlayController& operator=(const COverlayController&) = delete;

    virtual void SetText(const std::u16string& text, int32_t length, bool mirror, bool outline);
    virtual bool Prepare(int32_t sizeClass);
    virtual void Reset();
    virtual bool Check() { return true; }
    virtual void UpdateFrames();
    virtual bool CreatePixelWriter(int32_t formatCode);
    virtual void ClearParams();
    virtual bool InWindow();
    virtual bool Advance();
    virtual bool DrawPlanar(uint8_t* y, uint8_t* u, uint8_t* v);
    virtual bool DrawPacked(uint8_t* picture);

    // Geometry as the callers give it (see OverlayInit).
    void SetGeometry(int32_t width, int32_t height, int32_t bitsPerPixel, int32_t formatCode);
    // The real layout of planar pictures: visible width (columns beyond it
    // are never written), chroma line size and the chroma plane's vertical
    // subsampling shift (0 for 4:2:2, 1 for 4:2:0). Without it the chroma
    // line is half the luma line and chroma has full height, as for 4:2:2.
    void SetPlaneLayout(int32_t visibleWidth, int32_t chromaLineSize, int32_t chromaVShift);
    void SetColour(uint8_t a, uint8_t b, uint8_t c);
    void SetOutlineColour(uint8_t a, uint8_t b, uint8_t c);
    void SetPosition(int32_t x, int32_t y) {
        m_x = x;
        m_y = y;
    }
    // Installs a mask (bottom-up rows of RowBytes(width), 0 = text).
    void SetMask(const uint8_t* bits, int32_t width, int32_t height);
    static int32_t RowBytes(int32_t width) { return ((width + 31) / 32) * 4; }

    bool IsReady() const { return m_ready; }
    int32_t MaskWidth() const { return m_maskW; }
    int32_t MaskHeight() const { return m_maskH; }
    const std::vector<uint8_t>& Mask() const { return m_mask; }
    int32_t LineSize() const { return m_lineSize; }
    bool BottomUp() const { return m_bottomUp; }
    int32_t Height() const { return m_height; }
    int32_t FormatCode() const { return m_formatCode; }
    CBasePixel* PixelWriter() const { return m_pixel.get(); }
    void SetPackedMode(int32_t m) { m_packedMode = m; }

private:
    // True when mask pixel (column c, row r from the top) is text.
    bool IsText(int32_t c, int32_t r) const;

    std::unique_ptr<CBasePixel> m_pixel;
    bool m_ready = false;
    int32_t m_packedMode = 1;
    int32_t m_frameCounter = 0;
    double m_startTime = 0;
    double m_endTime = -1;
    int32_t m_startFrame = 0;
    int32_t m_endFrame = -1;
    std::u16string m_text;
    int32_t m_textLength = 0;
    std::vector<uint8_t> m_mask;
    std::vector<uint8_t> m_spare;
    uint8_t m_colour[3] = {};
    uint8_t m_outlineColour[3] = {};
    int32_t m_maskW = 0;
    int32_t m_maskH = 0;
    int32_t m_x = 0;
    int32_t m_y = 0;
    int32_t m_params[23] = {};
    int32_t m_rowBytes = 0;
    bool m_mirror = false;
    bool m_outline = false;
    int32_t m_formatCode = OVL_FMT_NONE;
    int32_t m_width = 0;
    int32_t m_height = 0;
    int32_t m_lineSize = 0;
    uint16_t m_bitsPerPixel = 0;
    bool m_bottomUp = false;
    double m_frameRate = 25.0;
    // Planar layout.
    int32_t m_visibleWidth = 0;
    int32_t m_chromaLine = 0;
    int32_t m_chromaVShift = 0;
};

// ---- the callers' five steps ------------------------------------------------------------

COverlayController* OverlayCreate();
void OverlayInit(COverlayController* c, int32_t width, int32_t height, int32_t bitsPerPixel, int32_t formatCode);
void OverlaySetPlanes(COverlayController* c, int32_t visibleWidth, int32_t chromaLineSize, int32_t chromaVShift);
// colour and outline colour as three bytes (Y, U, V or R, G, B).
void OverlaySetText(COverlayController* c, const std::u16string& text, const uint8_t colour[3], int32_t x, int32_t y,
                    bool outline, const uint8_t outlineColour[3], bool mirror);
// Draws and destroys the controller. True when something was drawn.
bool OverlayDraw(COverlayController* c, uint8_t* y, uint8_t* u, uint8_t* v, int32_t sizeClass);

// The recording's date as the old half-height formats show it: the text at
// each of count x positions and y, outlined, in a planar 8-bit YUV picture
// with half-width chroma (chroma lines halved vertically by chromaVShift).
void OverlayBurnDate(const std::u16string& text, const int32_t* xs, int count, int32_t y, uint8_t* const planes[3],
                     const int32_t lineSizes[3], int32_t width, int32_t height, int32_t chromaVShift);
