// The box walker's byte source over a file object: every read from the file
// seeks first, so it may share the object with a stream that keeps its own
// position. The walk reads many small headers close together: they are
// served from a window of the file read once, which holds for the source's
// life (the file does not change under one walk).
#pragma once

#include <algorithm>
#include <cstring>
#include <vector>

#include "sdk/AVICtx/mov/BoxWalker.h"
#include "sdk/AVICtx/fileio/FileIOInstance.h"

class FileIOBoxSource final : public BoxSource {
public:
    static constexpr size_t kWindow = 64 * 1024;

    explicit FileIOBoxSource(FileIOInstance* file) : m_file(file) {
        const int64_t size = file && file->IsOpen() ? file->Position(2) : 0;
        m_size = size > 0 ? uint64_t(size) : 0;
    }
    bool ReadAt(uint64_t offset, void* buf, size_t n) const override {
        if (!m_file || offset > m_size || n > m_size - offset) return false;
        if (n == 0) return true;
        if (offset >= m_winAt && offset - m_winAt <= m_win.size() && n <= m_win.size() - (offset - m_winAt)) {
            std::memcpy(buf, m_win.data() + (offset - m_winAt), n);
            return true;
        }
        if (n >= kWindow) return ReadFile(offset, buf, n);
        const size_t len = size_t(std::min<uint64_t>(kWindow, m_size - offset));
        m_win.resize(len);
        if (!ReadFile(offset, m_win.data(), len)) {
            m_win.clear();
            return false;
        }
        m_winAt = offset;
        std::memcpy(buf, m_win.data(), n);
        return true;
    }
    uint64_t Size() const override { return m_size; }

private:
    bool ReadFile(uint64_t offset, void* buf, size_t n) const {
        if (m_file->Seek(int64_t(offset), 0) != int64_t(offset)) return false;
        return m_file->Read(buf, int64_t(n)) == int64_t(n);
    }

    FileIOInstance* m_file;
    uint64_t m_size = 0;
    mutable std::vector<uint8_t> m_win;
    mutable uint64_t m_winAt = 0;
};
