// The box walker's byte source over a file object: every read from the file
// seeks first, so it may share the object with a stream that keeps its own
// position. A walk reads many small headers close together, in two places
// at once (the file's first boxes and the movie box at its end), and then
// the first bytes of a few pictures spread over the media data: reads are
// served from two windows of the file, each read once, which hold for the
// source's life (the file does not change under one walk).
//
// Before a walk of a whole movie the source may keep its header
// (KeepMovieHeader): the file's first bytes and every top-level box but the
// media data, each read once and whole, so that the walk's many reads come
// from memory; the stretches kept can be handed on (to the movie library's
// reads and the side-data walks of the same open movie).
#pragma once

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <utility>
#include <vector>

#include "sdk/AVICtx/mov/BoxWalker.h"
#include "sdk/AVICtx/fileio/FileIOInstance.h"

// Bytes that a read fills: resized without being cleared first.
template <typename T>
struct UnclearedAllocator : std::allocator<T> {
    template <typename U>
    struct rebind {
        using other = UnclearedAllocator<U>;
    };
    UnclearedAllocator() = default;
    template <typename U>
    UnclearedAllocator(const UnclearedAllocator<U>&) noexcept {}
    template <typename U>
    void construct(U* p) noexcept {
        ::new (static_cast<void*>(p)) U;
    }
    template <typename U, typename... Args>
    void construct(U* p, Args&&... args) {
        ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }
};
using ReadBytes = std::vector<uint8_t, UnclearedAllocator<uint8_t>>;

// Stretches of one open file read whole, and the file's size then.
struct FileStretches {
    struct Stretch {
        uint64_t at = 0;
        ReadBytes bytes;
        bool Holds(uint64_t offset, size_t n) const {
            return offset >= at && offset - at <= bytes.size() && n <= bytes.size() - (offset - at);
        }
    };
    uint64_t fileSize = 0;
    std::vector<Stretch> stretches;
    const Stretch* Holding(uint64_t offset, size_t n) const {
        for (const Stretch& s : stretches)
            if (s.Holds(offset, n)) return &s;
        return nullptr;
    }
};

// A walk over kept stretches only: a read they do not hold fails and is
// noted, so that the caller can walk the file itself instead.
class StretchBoxSource final : public BoxSource {
public:
    explicit StretchBoxSource(const FileStretches& kept) : m_kept(kept) {}
    bool ReadAt(uint64_t offset, void* buf, size_t n) const override {
        if (offset > m_kept.fileSize || n > m_kept.fileSize - offset) return false;
        if (n == 0) return true;
        const FileStretches::Stretch* s = m_kept.Holding(offset, n);
        if (!s) {
            m_missed = true;
            return false;
        }
        std::memcpy(buf, s->bytes.data() + (offset - s->at), n);
        return true;
    }
    uint64_t Size() const override { return m_kept.fileSize; }
    bool Missed() const { return m_missed; }

private:
    const FileStretches& m_kept;
    mutable bool m_missed = false;
};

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
    // The most a header kept whole may take: a larger movie box is walked
    // through the windows.
    static constexpr uint64_t kMaxKeptHeader = 16 * 1024 * 1024;
    // The file's first bytes kept: its first boxes' headers and what the
    // movie library reads there in its buffer's steps.
    static constexpr size_t kFirstStretch = 16 * 1024;

    // Keeps the file's first bytes and each whole top-level box but the
    // media data ("mdat"), as far as the top level holds together; each is
    // read in one read. A top-level header that no kept stretch holds is
    // read with what follows it, up to the file's end when that is near (the
    // movie box a camera writes last).
    void KeepMovieHeader() {
        if (!m_file || m_size == 0 || m_kept) return;
        m_kept = std::make_shared<FileStretches>();
        m_kept->fileSize = m_size;
        uint64_t budget = kMaxKeptHeader;
        Keep(0, size_t(std::min<uint64_t>(kFirstStretch, m_size)), &budget);
        BoxRange top(*this, 0, m_size);
        BoxInfo box;
        for (int boxes = 0; boxes < 4096 && top.Next(&box); ++boxes) {
            if (box.type != BoxType("mdat") && !m_kept->Holding(box.offset, size_t(box.size)))
                Keep(box.offset, size_t(box.size), &budget);
            const uint64_t next = box.End();
            if (next < m_size && !m_kept->Holding(next, 16) && m_size - next <= kWindow)
                Keep(next, size_t(m_size - next), &budget);
        }
    }
    // What KeepMovieHeader kept, for as long as the caller holds it.
    std::shared_ptr<const FileStretches> Kept() const { return m_kept; }

    bool ReadAt(uint64_t offset, void* buf, size_t n) const override {
        if (!m_file || offset > m_size || n > m_size - offset) return false;
        if (n == 0) return true;
        if (const FileStretches::Stretch* s = m_kept ? m_kept->Holding(offset, n) : nullptr) {
            std::memcpy(buf, s->bytes.data() + (offset - s->at), n);
            return true;
        }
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
        ReadBytes bytes;
        uint64_t at = 0;
        uint64_t used = 0;
        bool Holds(uint64_t offset, size_t n) const {
            return !bytes.empty() && offset >= at && offset - at <= bytes.size() && n <= bytes.size() - (offset - at);
        }
    };
    void Keep(uint64_t at, size_t n, uint64_t* budget) {
        if (n == 0 || n > *budget) return;
        FileStretches::Stretch s;
        s.at = at;
        s.bytes.resize(n);
        if (!ReadFile(at, s.bytes.data(), n)) return;
        *budget -= n;
        m_kept->stretches.push_back(std::move(s));
    }
    bool ReadFile(uint64_t offset, void* buf, size_t n) const {
        if (m_file->Seek(int64_t(offset), 0) != int64_t(offset)) return false;
        return m_file->Read(buf, int64_t(n)) == int64_t(n);
    }

    FileIOInstance* m_file;
    uint64_t m_size = 0;
    std::shared_ptr<FileStretches> m_kept;  // null until a header is kept
    mutable Window m_win[2];
    mutable uint64_t m_clock = 0;
};
