// Test-side file objects: a memory file that exists nowhere on disk, and a
// counting wrapper that tallies every byte read through it.
#pragma once

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "sdk/AVICtx/fileio/FileIOInstance.h"

class MemoryFileIO final : public FileIOInstance {
public:
    explicit MemoryFileIO(std::vector<uint8_t> data) : m_data(std::move(data)) {}
    ~MemoryFileIO() = default;
    // The path is ignored and the object itself serves as the non-null handle. Only a mode
    // starting with 'w' empties the data; every mode starts at offset 0.
    void* Open(const char16_t*, const char16_t* mode) override {
        ++opens;
        m_open = true;
        m_pos = 0;
        if (mode && mode[0] == u'w') m_data.clear();
        return this;
    }
    int64_t Read(void* b, int64_t n) override {
        // All or nothing: a read that would pass the end returns 0 and moves nothing. With 10
        // bytes and the position at 8, asking for 4 gives 0 and leaves it at 8.
        if (!m_open || n < 0 || m_pos + n > int64_t(m_data.size())) return 0;
        std::memcpy(b, m_data.data() + m_pos, size_t(n));
        m_pos += n;
        bytesRead += n;
        return n;
    }
    int64_t Write(const void* b, int64_t n) override {
        if (!m_open || n < 0) return -1;
        // Grows the data to fit. After a seek past the end, resize fills the gap with zeros.
        if (m_pos + n > int64_t(m_data.size())) m_data.resize(size_t(m_pos + n));
        std::memcpy(m_data.data() + m_pos, b, size_t(n));
        m_pos += n;
        return n;
    }
    int64_t Seek(int64_t off, int whence) override {
        // 1 counts from the current position, 2 from the end, any other value from the start.
        int64_t base = whence == 1 ? m_pos : whence == 2 ? int64_t(m_data.size()) : 0;
        // A target before the start is refused and the position kept; one past the end is allowed.
        if (!m_open || base + off < 0) return -1;
        m_pos = base + off;
        return m_pos;
    }
    int64_t Position(int mode) override { return mode == 2 ? int64_t(m_data.size()) : m_pos; }
    // The bytes stay, so the object can be opened again or inspected through Data().
    int Close() override {
        m_open = false;
        return 0;
    }
    int IsOpen() override { return m_open; }
    int64_t Tell() override { return m_pos; }
    int Error() override { return 0; }
    // True as soon as the position reaches the end; unlike stdio's feof, it needs no failed read
    // first.
    int Eof() override { return m_pos >= int64_t(m_data.size()); }
    // The cipher calls change nothing: reads return the bytes as stored.
    int SetCipher(int, const char*) override { return 0; }
    CryptoI* GetCipher() override { return nullptr; }
    uint32_t DecryptRegion(int64_t, uint32_t, uint32_t) override { return 0; }
    uint32_t EncryptRegion(int64_t, uint32_t) override { return 0; }
    uint8_t* GetCache() override { return nullptr; }

    const std::vector<uint8_t>& Data() const { return m_data; }
    // Runs on across opens; Open does not reset it.
    int64_t bytesRead = 0;
    int opens = 0;

private:
    std::vector<uint8_t> m_data;
    int64_t m_pos = 0;
    bool m_open = false;
};

// Forwards to another object and counts what is read through it.
class CountingFileIO final : public FileIOInstance {
public:
    explicit CountingFileIO(FileIOInstance* inner) : m_in(inner) {}
    ~CountingFileIO() = default;
    void* Open(const char16_t* p, const char16_t* m) override {
        ++opens;
        return m_in->Open(p, m);
    }
    int64_t Read(void* b, int64_t n) override {
        // Taken before the read, which moves the inner position.
        const int64_t at = m_in->Tell();
        int64_t r = m_in->Read(b, n);
        if (r > 0) bytesRead += r;
        // Logged even when the read fails, with the size asked for, so the sizes here can add up
        // to more than bytesRead.
        reads.push_back({at, n});
        return r;
    }
    int64_t Write(const void* b, int64_t n) override { return m_in->Write(b, n); }
    int64_t Seek(int64_t o, int w) override { return m_in->Seek(o, w); }
    int64_t Position(int m) override { return m_in->Position(m); }
    int Close() override {
        ++closes;
        return m_in->Close();
    }
    int IsOpen() override { return m_in->IsOpen(); }
    int64_t Tell() override { return m_in->Tell(); }
    int Error() override { return m_in->Error(); }
    int Eof() override { return m_in->Eof(); }
    int SetCipher(int t, const char* k) override { return m_in->SetCipher(t, k); }
    CryptoI* GetCipher() override { return m_in->GetCipher(); }
    // Passed straight on: whatever the inner object reads for itself here appears in no counter.
    uint32_t DecryptRegion(int64_t o, uint32_t l, uint32_t s) override { return m_in->DecryptRegion(o, l, s); }
    uint32_t EncryptRegion(int64_t o, uint32_t l) override { return m_in->EncryptRegion(o, l); }
    uint8_t* GetCache() override { return m_in->GetCache(); }

    int64_t bytesRead = 0;
    // Counts attempts, including those the inner object refuses.
    int opens = 0;
    int closes = 0;
    std::vector<std::pair<int64_t, int64_t>> reads;  // {offset, bytes} of each read asked for

private:
    // Not owned: it must outlive this wrapper, and the creator releases it.
    FileIOInstance* m_in;
};
