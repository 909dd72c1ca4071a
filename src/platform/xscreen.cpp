#include "platform/xscreen.h"

#include <fcntl.h>
#include <unistd.h>
#include <xcb/shm.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <set>

#include "platform/ddraw.h"
#include "platform/trace.h"

namespace platform {

bool operator==(const ScreenPlace& a, const ScreenPlace& b) {
    return a.window == b.window && a.x == b.x && a.y == b.y && a.visible == b.visible;
}

namespace {

// What the layer keeps of a window it puts into: its graphics context and
// the clip that context has (the place's visible parts).
struct WindowState {
    xcb_gcontext_t gc = 0;
    bool usable = false;
    int32_t clipX = 0, clipY = 0;
    std::vector<DDRect> clip;
    bool clipSet = false;
};

struct Link {
    std::mutex mutex;
    bool tried = false;
    bool open = false;
    xcb_connection_t* c = nullptr;
    size_t maxRequestBytes = 0;
    std::map<uint32_t, WindowState> windows;
    std::set<uint32_t> failed;
    std::set<uint32_t> putSinceWait;  // windows put into since the last wait
    uint64_t sends = 0;
};

// Never destroyed: surfaces and panes detach and wait from destructors that
// may run late at exit.
Link& L() {
    static Link* link = new Link;
    return *link;
}

bool Fits16(int64_t v) { return v >= -32768 && v <= 32767; }

// Under the lock: refusals the server has sent (errors come as events for
// requests without replies). The windows put into since the last wait are
// the ones they can be about.
void TakeErrors(Link& l) {
    while (xcb_generic_event_t* e = xcb_poll_for_queued_event(l.c)) {
        if (e->response_type == 0) {
            const auto* err = reinterpret_cast<const xcb_generic_error_t*>(e);
            Trace("xscreen: request refused (error %d, major %d, resource 0x%x)\n", int(err->error_code),
                  int(err->major_code), unsigned(err->resource_id));
            l.failed.insert(l.putSinceWait.begin(), l.putSinceWait.end());
        }
        std::free(e);
    }
    if (xcb_connection_has_error(l.c) && l.open) {
        Trace("xscreen: the connection to the X server broke\n");
        l.open = false;
    }
}

bool DepthHas32BitPixels(const xcb_setup_t* setup, uint8_t depth) {
    for (auto it = xcb_setup_pixmap_formats_iterator(setup); it.rem; xcb_format_next(&it))
        if (it.data->depth == depth) return it.data->bits_per_pixel == 32;
    return false;
}

// The visual's channels are where the surfaces keep them (0x00RRGGBB).
bool VisualIsXrgb(const xcb_setup_t* setup, xcb_visualid_t id) {
    for (auto s = xcb_setup_roots_iterator(setup); s.rem; xcb_screen_next(&s))
        for (auto d = xcb_screen_allowed_depths_iterator(s.data); d.rem; xcb_depth_next(&d))
            for (auto v = xcb_depth_visuals_iterator(d.data); v.rem; xcb_visualtype_next(&v))
                if (v.data->visual_id == id)
                    return d.data->depth == 24 && v.data->_class == XCB_VISUAL_CLASS_TRUE_COLOR &&
                           v.data->red_mask == 0xFF0000u && v.data->green_mask == 0xFF00u && v.data->blue_mask == 0xFFu;
    return false;
}

// Under the lock: the window's state, checked once (depth and visual) and
// given a context whose clip is the place's visible parts.
WindowState* Prepare(Link& l, const ScreenPlace& place) {
    if (!l.open || place.window == 0 || l.failed.count(place.window)) return nullptr;
    WindowState& w = l.windows[place.window];
    if (!w.gc) {
        xcb_get_geometry_cookie_t gk = xcb_get_geometry(l.c, place.window);
        xcb_get_window_attributes_cookie_t ak = xcb_get_window_attributes(l.c, place.window);
        xcb_get_geometry_reply_t* g = xcb_get_geometry_reply(l.c, gk, nullptr);
        xcb_get_window_attributes_reply_t* a = xcb_get_window_attributes_reply(l.c, ak, nullptr);
        w.usable = g && a && g->depth == 24 && VisualIsXrgb(xcb_get_setup(l.c), a->visual);
        std::free(g);
        std::free(a);
        if (!w.usable) {
            Trace("xscreen: window 0x%x is not a 24-bit true colour window\n", unsigned(place.window));
            l.windows.erase(place.window);
            l.failed.insert(place.window);
            return nullptr;
        }
        w.gc = xcb_generate_id(l.c);
        const uint32_t noExposures = 0;
        xcb_create_gc(l.c, w.gc, place.window, XCB_GC_GRAPHICS_EXPOSURES, &noExposures);
    }
    if (!w.clipSet || w.clipX != place.x || w.clipY != place.y || w.clip != place.visible) {
        if (!Fits16(place.x) || !Fits16(place.y)) return nullptr;
        std::vector<xcb_rectangle_t> rects;
        for (const DDRect& r : place.visible) {
            if (r.Empty() || !Fits16(r.left) || !Fits16(r.top) || r.Width() > 65535 || r.Height() > 65535) continue;
            rects.push_back(xcb_rectangle_t{int16_t(r.left), int16_t(r.top), uint16_t(r.Width()), uint16_t(r.Height())});
        }
        xcb_set_clip_rectangles(l.c, XCB_CLIP_ORDERING_UNSORTED, w.gc, int16_t(place.x), int16_t(place.y),
                                uint32_t(rects.size()), rects.data());
        w.clipX = place.x;
        w.clipY = place.y;
        w.clip = place.visible;
        w.clipSet = true;
    }
    l.putSinceWait.insert(place.window);
    return &w;
}

bool DestinationFits(const ScreenPlace& place, const DDRect& dst) {
    return !dst.Empty() && Fits16(int64_t(place.x) + dst.left) && Fits16(int64_t(place.y) + dst.top) &&
           dst.Width() <= 65535 && dst.Height() <= 65535;
}

}  // namespace

bool OpenXScreen(const std::string& display) {
    Link& l = L();
    std::lock_guard<std::mutex> lk(l.mutex);
    if (l.tried) return l.open;
    l.tried = true;
    if (const char* off = std::getenv("KE_NO_XSCREEN"); off && *off && std::strcmp(off, "0") != 0) return false;
    int screen = 0;
    xcb_connection_t* c = xcb_connect(display.empty() ? nullptr : display.c_str(), &screen);
    if (!c || xcb_connection_has_error(c)) {
        if (c) xcb_disconnect(c);
        return false;
    }
    const xcb_setup_t* setup = xcb_get_setup(c);
    bool ok = setup->image_byte_order == XCB_IMAGE_ORDER_LSB_FIRST && DepthHas32BitPixels(setup, 24);
    const xcb_query_extension_reply_t* ext = ok ? xcb_get_extension_data(c, &xcb_shm_id) : nullptr;
    ok = ext && ext->present;
    if (ok) {
        // Version 1.2 passes the memory as a file descriptor.
        xcb_shm_query_version_reply_t* v = xcb_shm_query_version_reply(c, xcb_shm_query_version(c), nullptr);
        ok = v && (v->major_version > 1 || (v->major_version == 1 && v->minor_version >= 2));
        std::free(v);
    }
    if (!ok) {
        Trace("xscreen: the X server shares no memory with this process; the window paints every picture\n");
        xcb_disconnect(c);
        return false;
    }
    l.c = c;
    l.maxRequestBytes = size_t(xcb_get_maximum_request_length(c)) * 4;
    l.open = true;
    return true;
}

bool XScreenOpen() {
    Link& l = L();
    std::lock_guard<std::mutex> lk(l.mutex);
    return l.open;
}

namespace xscreen {

uint32_t Attach(int fd) {
    Link& l = L();
    std::lock_guard<std::mutex> lk(l.mutex);
    if (!l.open || fd < 0) return 0;
    // The library closes the descriptor it sends.
    const int copy = fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (copy < 0) return 0;
    const uint32_t seg = xcb_generate_id(l.c);
    if (seg == uint32_t(-1)) {
        close(copy);
        return 0;
    }
    xcb_generic_error_t* e = xcb_request_check(l.c, xcb_shm_attach_fd_checked(l.c, seg, copy, 1));
    if (e) {
        Trace("xscreen: the server could not map a picture block (error %d)\n", int(e->error_code));
        std::free(e);
        return 0;
    }
    return seg;
}

void Detach(uint32_t segment) {
    Link& l = L();
    std::lock_guard<std::mutex> lk(l.mutex);
    if (!l.open || segment == 0) return;
    xcb_shm_detach(l.c, segment);
    xcb_flush(l.c);
}

bool PutShared(const ScreenPlace& place, uint32_t segment, int32_t blockWidth, int32_t blockHeight, int32_t srcX,
               int32_t srcY, const DDRect& dst) {
    if (segment == 0 || !DestinationFits(place, dst) || srcX < 0 || srcY < 0 || blockWidth <= 0 || blockHeight <= 0 ||
        blockWidth > 65535 || blockHeight > 65535 || int64_t(srcX) + dst.Width() > blockWidth ||
        int64_t(srcY) + dst.Height() > blockHeight)
        return false;
    Link& l = L();
    std::lock_guard<std::mutex> lk(l.mutex);
    WindowState* w = Prepare(l, place);
    if (!w) return false;
    if (place.visible.empty()) return true;
    xcb_shm_put_image(l.c, place.window, w->gc, uint16_t(blockWidth), uint16_t(blockHeight), uint16_t(srcX),
                      uint16_t(srcY), uint16_t(dst.Width()), uint16_t(dst.Height()), int16_t(place.x + dst.left),
                      int16_t(place.y + dst.top), 24, XCB_IMAGE_FORMAT_Z_PIXMAP, 0, segment, 0);
    return true;
}

bool PutPixels(const ScreenPlace& place, const uint8_t* pixels, int32_t pitch, const DDRect& dst) {
    if (!pixels || pitch < dst.Width() * 4 || !DestinationFits(place, dst)) return false;
    Link& l = L();
    std::lock_guard<std::mutex> lk(l.mutex);
    WindowState* w = Prepare(l, place);
    if (!w) return false;
    if (place.visible.empty()) return true;
    // As many whole rows a request as the server takes (its header is 24
    // bytes); the rows are packed without the source's pitch.
    const size_t row = size_t(dst.Width()) * 4;
    const size_t room = l.maxRequestBytes > 24 ? l.maxRequestBytes - 24 : 0;
    const int32_t rows = int32_t(std::min<size_t>(size_t(dst.Height()), std::max<size_t>(1, room / row)));
    if (room < row) return false;
    std::vector<uint8_t> buf(row * size_t(rows));
    for (int32_t y = 0; y < dst.Height(); y += rows) {
        const int32_t n = std::min(rows, dst.Height() - y);
        for (int32_t i = 0; i < n; ++i)
            std::memcpy(buf.data() + size_t(i) * row, pixels + ptrdiff_t(y + i) * pitch, row);
        xcb_put_image(l.c, XCB_IMAGE_FORMAT_Z_PIXMAP, place.window, w->gc, uint16_t(dst.Width()), uint16_t(n),
                      int16_t(place.x + dst.left), int16_t(place.y + dst.top + y), 0, 24, uint32_t(row * size_t(n)),
                      buf.data());
    }
    return true;
}

uint32_t Flush() {
    Link& l = L();
    std::lock_guard<std::mutex> lk(l.mutex);
    if (!l.open) return 0;
    // Any request with a reply: the server answers in order.
    const uint32_t fence = xcb_get_input_focus(l.c).sequence;
    xcb_flush(l.c);
    ++l.sends;
    return fence;
}

void Send() {
    Link& l = L();
    std::lock_guard<std::mutex> lk(l.mutex);
    if (!l.open) return;
    xcb_flush(l.c);
    ++l.sends;
}

uint64_t Sends() {
    Link& l = L();
    std::lock_guard<std::mutex> lk(l.mutex);
    return l.sends;
}

void Wait(uint32_t fence) {
    Link& l = L();
    std::lock_guard<std::mutex> lk(l.mutex);
    if (!l.c) return;
    xcb_get_input_focus_cookie_t ck{fence};
    xcb_generic_error_t* e = nullptr;
    std::free(xcb_get_input_focus_reply(l.c, ck, &e));
    std::free(e);
    TakeErrors(l);
    l.putSinceWait.clear();
}

bool WindowFailed(uint32_t window) {
    Link& l = L();
    std::lock_guard<std::mutex> lk(l.mutex);
    return l.failed.count(window) != 0;
}

}  // namespace xscreen
}  // namespace platform
