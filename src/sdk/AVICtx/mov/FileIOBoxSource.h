// The box walker's byte source over a file object: every read from the file
// seeks first, so it may share the object with a stream that keeps its own
// position. A walk reads many small headers close together, in two places
// at once (the file's first boxes and the movie box at its end), and then
// the first bytes of a few pictures spread over the media data: reads are
// served from two windows of the file, each read once, which hold for the
// source's life (the file does not change under one walk).
#pragma once

#include <algorithm>
#include <cstring>
#include <vector>

#include "sdk/AVICtx/mov/BoxWalker.h"
#include "sdk/AVICtx/fileio/FileIOInstance.h"

class FileIOBoxSource final : public BoxSource {
public:
    static constexpr size_t kWindow = 64 * 1024;
    // A read far from both windows (a picture's first bytes, a box header
    // across the media data) fills a small one: most of a large one would
    // go unread.
    static constexpr size_t kSmallWindow = 4 * 1024;

    explicit FileIOBoxSource(FileIOInstance* file) : m_file(file) {
        const int64_t size = file && file->IsOpen() ? file->Position(2) : 0;
        m_size = size > 0 ? uint64_t(size) : 0;
    }
    bool ReadAt(uint64_t offset, void* buf, size_t n) const override {
        if (!m_file || offset > m_size || n > m_size - offset) return false;
        if (n == 0) return true;
        for (Window& w : m_win)
            if (w.Holds(offset, n)) {
                std::memcpy(buf, w.bytes.data() + (offset - w.at), n);
                w.used = ++m_clock;
                return true;
            }
        if (n >= kWindow) return ReadFile(offset, buf, n);
        // A read just past a window goes on through the same stretch of the
        // file (a walk through a box's children): that one window moves on,
        // the other keeps its place.
        Window* w = nullptr;
        for (Window& c : m_win)
            if (!c.bytes.empty() && offset >= c.at && offset - c.at < c.bytes.size() + kWindow) w = &c;
        const bool onward = w != nullptr;
        if (!w) w = m_win[0].used <= m_win[1].used ? &m_win[0] : &m_win[1];
        const size_t want = onward ? kWindow : std::max(kSmallWindow, n);
        const size_t len = size_t(std::min<uint64_t>(want, m_size - offset));
        w->bytes.resize(len);
        if (!ReadFile(offset, w->bytes.data(), len)) {
            w->bytes.clear();
            return false;
        }
        w->at = offset;
        w->used = ++m_clock;
        std::memcpy(buf, w->bytes.data(), n);
        return true;
    }
    uint64_t Size() const override { return m_size; }

private:
    struct Window {
        std::vector<uint8_t> bytes;
        uint64_t at = 0;
        uint64_t used = 0;
        bool Holds(uint64_t offset, size_t n) const {
            return !bytes.empty() && offset >= at && offset - at <= bytes.size() && n <= bytes.size() - (offset - at);
        }
    };
    bool ReadFile(uint64_t offset, void* buf, size_t n) const {
        if (m_file->Seek(int64_t(offset), 0) != int64_t(offset)) return false;
        return m_file->Read(buf, int64_t(n)) == int64_t(n);
    }

    FileIOInstance* m_file;
    uint64_t m_size = 0;
    mutable Window m_win[2];
    mutable uint64_t m_clock = 0;
};
