/*
 * Creates, shares and frees the picture frames and sound packets that carry media data, and maps
 * picture sizes and audio formats to their codes and shapes. A frame is a record plus a separate
 * buffer, kept alive by an atomic count whose last release calls the frame's own release function.
 * A packet is a single uncounted allocation that EnsureAudioPacket reuses while it is large
 * enough.
 */
#include "sdk/AVICtx/media/MediaTypes.h"

#include <cstdlib>
#include <cstring>
#include <new>

MediaVideoFrame* NewVideoFrame(const MediaVideoFormat& fmt, uint32_t dataLength) {
    // 64-bit product: width and height come from files.
    const uint64_t bytes = uint64_t(fmt.width) * uint64_t(fmt.height) * 3u;
    if (bytes > MEDIA_MAX_FRAME_BYTES) return nullptr;
    auto* f = new (std::nothrow) MediaVideoFrame{};
    if (!f) return nullptr;
    // zeroed: a damaged file may yield a frame shorter than its index says
    f->data = static_cast<uint8_t*>(std::calloc(bytes ? bytes : 1, 1));
    if (!f->data) {
        delete f;
        return nullptr;
    }
    // A picture with zero width or height still gets a one-byte buffer, but its recorded capacity
    // is 0.
    f->dataCapacity = bytes;
    f->codecId = fmt.codecId;
    f->width = fmt.width;
    f->height = fmt.height;
    f->bytesPerLine = fmt.bytesPerLine;
    f->dataLength = dataLength;
    // Relaxed is enough here because no other thread can see the frame yet.
    f->refCount.store(1, std::memory_order_relaxed);
    f->release = FreeVideoFrame;
    return f;
}

void AddFrameRef(MediaVideoFrame* frame) {
    // The caller must already hold a reference, so the count cannot reach zero during this call.
    if (frame) frame->refCount.fetch_add(1, std::memory_order_relaxed);
}

void ReleaseFrameRef(MediaVideoFrame* frame) {
    if (!frame) return;
    // fetch_sub returns the old count, so 1 means this was the last reference. The acquire-release
    // order makes other threads' earlier work on the frame visible before it is freed.
    if (frame->refCount.fetch_sub(1, std::memory_order_acq_rel) == 1) {
        if (frame->release) frame->release(frame);
    }
}

void FreeVideoFrame(MediaVideoFrame* frame) {
    if (!frame) return;
    std::free(frame->data);
    delete frame;
}

MediaAudioPacket* NewAudioPacket(const MediaAudioFormat& fmt, uint32_t payloadLength, uint32_t extraBytes) {
    // Added in 64 bits so that two large 32-bit lengths cannot wrap to a small allocation.
    const uint64_t room = uint64_t(payloadLength) + extraBytes;
    if (room > 0xFFFFFFFFull - sizeof(MediaAudioPacket)) return nullptr;
    void* mem = std::calloc(1, sizeof(MediaAudioPacket) + room);
    if (!mem) return nullptr;
    auto* p = static_cast<MediaAudioPacket*>(mem);
    p->formatId = fmt.formatId;
    p->sampleRate = fmt.sampleRate;
    p->length = payloadLength;
    // The payload starts right behind the header in the same block, so it must not be freed
    // separately.
    p->data = reinterpret_cast<uint8_t*>(p + 1);
    p->capacity = static_cast<uint32_t>(room);
    return p;
}

void FreeMediaAudioPacket(MediaAudioPacket* packet) { std::free(packet); }

bool EnsureAudioPacket(MediaAudioPacket** place, const MediaAudioFormat& fmt, uint32_t payloadLength) {
    if (!place) return false;
    MediaAudioPacket* p = *place;
    // Capacity never shrinks: a packet with room for 4096 bytes is kept when 1024 are asked for.
    if (!p || p->capacity < payloadLength) {
        MediaAudioPacket* n = NewAudioPacket(fmt, payloadLength);
        // The old packet is freed only after the new one exists, so a failure leaves *place
        // usable.
        if (!n) return false;
        FreeMediaAudioPacket(p);
        *place = p = n;
    }
    p->formatId = fmt.formatId;
    p->sampleRate = fmt.sampleRate;
    p->length = payloadLength;
    // A reused packet may still point at the previous read's user data.
    p->userData = nullptr;
    p->userDataLength = 0;
    return true;
}

uint8_t KEResolutionCode(uint32_t w, uint32_t h, bool variant1080) {
    if (w == 1280 && h == 720) return 1;
    if (w == 640 && h == 480) return 2;
    if (w == 720 && (h == 240 || h == 480)) return 3;
    if (w == 720 && (h == 288 || h == 576)) return 4;
    if ((w == 1280 && h == 480) || (w == 1440 && h == 240)) return 5;
    if (w == 640 && (h == 360 || h == 390)) return 6;
    if (w == 1920 && h == 1080) return variant1080 ? 9 : 8;
    return 0;
}

uint8_t KEMovResolutionCode(uint32_t w, uint32_t h, bool variant1080) {
    // These sizes must be caught before the shared table, which would give 1440 x 240 code 5; 720
    // x 480 still passes through and gets 3.
    if ((w == 720 && (h == 240 || h == 288)) || (w == 1440 && h == 240)) return 0;
    return KEResolutionCode(w, h, variant1080);
}

bool IsOldFileHeader(const KEFileHeader& h) {
    const uint8_t* v = reinterpret_cast<const uint8_t*>(h.version);
    // ASCII digits read big-endian order like the text: "0400" is 0x30343030, below 0x30353030 for
    // "0500".
    const uint32_t got = platform::Be32(v);
    const uint32_t cur = platform::Be32(reinterpret_cast<const uint8_t*>("0500"));
    return got < cur;
}

bool MediaAudioShape(uint32_t formatId, uint16_t* channels, uint16_t* bits) {
    uint16_t c = 0, b = 0;
    switch (formatId) {
    case MEDIA_AFMT_U8_MONO: c = 1, b = 8; break;
    case MEDIA_AFMT_U8_STEREO: c = 2, b = 8; break;
    case MEDIA_AFMT_S16LE_MONO:
    case MEDIA_AFMT_S16_HOST_MONO: c = 1, b = 16; break;
    case MEDIA_AFMT_S16LE_STEREO:
    case MEDIA_AFMT_S16_HOST_STEREO: c = 2, b = 16; break;
    default: break;
    }
    if (channels) *channels = c;
    if (bits) *bits = b;
    // An unknown id has stored zeros through the non-null pointers by now.
    return c != 0;
}
