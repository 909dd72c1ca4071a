// Presentation of a converted picture in a channel's window: the DirectDraw
// objects of the window, the fitting of the destination to the recording's
// format, the half-frame view of side-by-side two-camera frames, full
// screen with or without stretch, and the 180-degree turn.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/ddraw.h"

using platform::DDRect;

// Display-mode codes, from the decoded size.
enum : uint8_t {
    DM_OTHER = 0,
    DM_640x480 = 1,
    DM_1280x720 = 2,
    DM_1280x480 = 3,
    DM_720x480 = 4,
    DM_720x576 = 5,
    DM_640x390 = 6,
    DM_640x360 = 7,
    DM_1440x240 = 8,
    DM_720x240 = 9,
    DM_720x288 = 10,
    DM_1920x1080 = 11,
};
uint8_t DisplayModeCode(int32_t width, int32_t height);

// The last display-mode code, half mode and stretch flag: a change clears
// the window once.
struct BlitState {
    uint8_t lastMode = 0;
    int32_t lastHalf = 0;
    uint8_t lastStretch = 1;
};

struct BlitPlan {
    DDRect dst;           // on the primary, screen coordinates
    DDRect src;           // on the off-screen surface
    bool clearWindow = false;
    bool fullScreen = false;
};

// The whole geometry of one blit, without side effects beyond the state:
// client is the window's client area in screen coordinates, callerRect the
// rectangle the video output hands over (screen coordinates; its size is
// what counts). The source never reaches beyond the converted picture
// (picW x picH at the surface origin; 0 = unknown).
BlitPlan PlanBlit(BlitState& state, const DDRect& client, int32_t screenW, int32_t screenH, bool stretch,
                  const DDRect& callerRect, uint8_t mode, int32_t half, int32_t picW, int32_t picH);

class CDDraw7Ctx;

// One surface.
class CDDS7Ctx {
public:
    CDDS7Ctx() = default;
    virtual ~CDDS7Ctx();
    CDDS7Ctx(const CDDS7Ctx&) = delete;
    CDDS7Ctx& operator=(const CDDS7Ctx&) = delete;

    bool Create(CDDraw7Ctx* dd, int32_t width, int32_t height, const platform::DDPixelFormat* format, uint32_t caps);
    void Release() { m_pSurface.reset(); }
    // Bits per pixel, or -1 with null outputs. discard: what the holder does
    // not write again need not be kept.
    int32_t Lock(uint8_t** mem, int32_t* pitch, bool discard = false);
    void Unlock();
    // colour is 0x00RRGGBB; packed as 5-6-5 on 16-bit surfaces.
    void Clear(uint32_t colour);

    platform::DDSurface* Get() const { return m_pSurface.get(); }
    bool IsLost() const { return m_pSurface && m_pSurface->IsLost(); }

private:
    std::unique_ptr<platform::DDSurface> m_pSurface;
};

class CDDraw7Ctx {
public:
    CDDraw7Ctx() = default;
    virtual ~CDDraw7Ctx();
    CDDraw7Ctx(const CDDraw7Ctx&) = delete;
    CDDraw7Ctx& operator=(const CDDraw7Ctx&) = delete;

    // guid null: the default display driver.
    bool Create(platform::Window* window, const uint8_t* guid, bool emulationOnly);
    void Reset();
    std::unique_ptr<platform::DDSurface> CreateSurface(int32_t width, int32_t height, const platform::DDPixelFormat* format,
                                                       uint32_t caps);
    void ClearWindow();
    // The source rectangle is rewritten with the one used. picW/picH: size
    // of the converted picture on the surface.
    void Blit(CDDS7Ctx* src, uint8_t stretch, DDRect& srcRect, uint8_t mode, int32_t half, int32_t picW = 0,
              int32_t picH = 0);

    // The window's client area in screen coordinates, from the pane's
    // geometry snapshot. False when the window has no pane.
    bool GetClientRectScreen(DDRect* out) const;

    bool HasDirectDraw() const { return m_pDD != nullptr; }
    platform::DirectDraw* GetDirectDraw() const { return m_pDD.get(); }
    platform::Window* GetWindow() const { return m_hWnd; }
    void SetRotate180(uint8_t on) { m_bRotate180 = on; }
    const BlitState& GetBlitState() const { return m_blit; }
    const DDRect& GetDestRect() const { return m_rcDest; }

protected:
    BlitState m_blit;
    uint8_t m_bRotate180 = 0;
    platform::Window* m_hWnd = nullptr;
    DDRect m_rcDest;
    std::unique_ptr<platform::DirectDraw> m_pDD;
    std::shared_ptr<platform::DDClipper> m_pClipper;
    std::unique_ptr<platform::DDSurface> m_pPrimary;
};
