// The box walker's byte source over a file object: every read seeks first,
// so it may share the object with a stream that keeps its own position.
#pragma once

#include "sdk/AVICtx/mov/BoxWalker.h"
#include "sdk/AVICtx/fileio/FileIOInstance.h"

class FileIOBoxSource final : public BoxSource {
public:
    explicit FileIOBoxSource(FileIOInstance* file) : m_file(file) {
        const int64_t size = file && file->IsOpen() ? file->Position(2) : 0;
        m_size = size > 0 ? uint64_t(size) : 0;
    }
    bool ReadAt(uint64_t offset, void* buf, size_t n) const override {
        if (!m_file || offset > m_size || n > m_size - offset) return false;
        if (n == 0) return true;
        if (m_file->Seek(int64_t(offset), 0) != int64_t(offset)) return false;
        return m_file->Read(buf, int64_t(n)) == int64_t(n);
    }
    uint64_t Size() const override { return m_size; }

private:
    FileIOInstance* m_file;
    uint64_t m_size = 0;
};
