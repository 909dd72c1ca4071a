// Pictures put on the X server's screen straight from the thread that drew
// them. A video pane's pictures lie in shared memory that the server maps
// (MIT-SHM with file descriptors), so a frame costs one request and no copy
// in this process, and the GUI thread does nothing for it. The parts of a
// pane that are not a surface's pixels (black, stretched or mirrored
// pictures) go over the connection as plain images.
//
// The connection is the layer's own, apart from the toolkit's; the GUI side
// opens it once (OpenXScreen) when it runs on an X server, and tells each
// pane where its client area lies (ScreenPlace). Without an X server, or
// with one that cannot share memory with this process (a remote display),
// nothing is opened and the GUI thread paints every picture as before.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace platform {

struct DDRect;

// Where a pane's client area lies on the screen: an X window, the client
// area's origin in it, and the parts of the client area (client
// coordinates) that nothing else of the program's covers.
struct ScreenPlace {
    uint32_t window = 0;  // 0: not on the screen (hidden, or no X server)
    int32_t x = 0;
    int32_t y = 0;
    std::vector<DDRect> visible;
};
bool operator==(const ScreenPlace& a, const ScreenPlace& b);

// Once per process, from the GUI side; later calls answer as the first.
// False when there is no server, or it cannot share memory with us, or its
// screen is not 24-bit true colour in the order the surfaces keep.
bool OpenXScreen(const std::string& display);
bool XScreenOpen();

namespace xscreen {

// A block of shared memory as the server knows it; 0 when it cannot be had.
uint32_t Attach(int fd);
void Detach(uint32_t segment);

// dst in client coordinates, clipped to the place's visible parts. From a
// shared block (blockWidth pixels a row, 32 bits each), its pixel
// (srcX, srcY) at dst's top-left; or from pixels in this process, the
// pixel at dst's top-left at pixels, pitch bytes a row.
bool PutShared(const ScreenPlace& place, uint32_t segment, int32_t blockWidth, int32_t blockHeight, int32_t srcX,
               int32_t srcY, const DDRect& dst);
bool PutPixels(const ScreenPlace& place, const uint8_t* pixels, int32_t pitch, const DDRect& dst);

// Sends what was put. The fence's wait returns once the server has carried
// out every request before it (shared memory it read may then be written).
uint32_t Flush();
// Sends what was put, without a fence (pixels from this process need none).
void Send();
// How many times what was put has been sent: a put left to go out with the
// next one's sending can tell whether it has gone.
uint64_t Sends();
void Wait(uint32_t fence);

// The requests the server refused for this window since it was placed
// (a window destroyed under a put): a place with one is not used again.
bool WindowFailed(uint32_t window);

}  // namespace xscreen
}  // namespace platform
