// What the window tests watch paints with, and the surfaces a video pane's
// tests draw through.
#pragma once

#include <QEvent>
#include <QObject>
#include <QPaintEvent>
#include <QRegion>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "platform/ddraw.h"

namespace uitest {

// The regions of the paints a widget receives, in order.
struct PaintLog : QObject {
    std::vector<QRegion> regions;
    bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() == QEvent::Paint) regions.push_back(static_cast<QPaintEvent*>(e)->region());
        return false;
    }
};

// A primary surface clipped to a pane's window, and an 800 x 600 XRGB
// off-screen surface to blit from. Make is called under ASSERT_NO_FATAL_FAILURE.
struct PaneSurfaces {
    std::unique_ptr<platform::DirectDraw> dd;
    std::unique_ptr<platform::DDSurface> primary, surface;
    std::shared_ptr<platform::DDClipper> clip;
    void Make(platform::Window* paneWindow) {
        using namespace platform;
        ASSERT_EQ(DirectDraw::Create(nullptr, true, &dd), DD_OK);
        DDSurfaceDesc pd;
        pd.caps = DDSCAPS_PRIMARYSURFACE;
        ASSERT_EQ(dd->CreateSurface(pd, &primary), DD_OK);
        ASSERT_EQ(dd->CreateClipper(&clip), DD_OK);
        clip->SetWindow(paneWindow);
        primary->SetClipper(clip);
        DDSurfaceDesc sd;
        sd.caps = DDSCAPS_OFFSCREENPLAIN;
        sd.hasSize = true;
        sd.width = 800;
        sd.height = 600;
        sd.hasPixelFormat = true;
        sd.format = DDPixelFormat::XRGB32;
        ASSERT_EQ(dd->CreateSurface(sd, &surface), DD_OK);
    }
};

}  // namespace uitest
