// A bounded walker over ISO base media / QuickTime boxes. Every reader gets
// one range [begin, end) of one byte source and cannot step outside it:
//  - size 1: the 64-bit size follows the type;
//  - size 0: the box runs to the end of the enclosing range (the layout of
//    the last top-level box), or, in a range made with StopAtSizeZero, the
//    walk ends there (the camera's metadata search);
//  - sizes 2..7, or a box that claims more than its range holds: the walk
//    ends there (the box is not returned).
// Box types are four characters as a big-endian 32-bit value ('free').
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

constexpr uint32_t BoxType(const char (&t)[5]) {
    return (uint32_t(uint8_t(t[0])) << 24) | (uint32_t(uint8_t(t[1])) << 16) | (uint32_t(uint8_t(t[2])) << 8) |
           uint32_t(uint8_t(t[3]));
}

// Random-access bytes: a file object, a descriptor or a memory block.
class BoxSource {
public:
    virtual ~BoxSource() = default;
    // Exactly n bytes at offset, or false.
    virtual bool ReadAt(uint64_t offset, void* buf, size_t n) const = 0;
    virtual uint64_t Size() const = 0;
};

class MemoryBoxSource : public BoxSource {
public:
    MemoryBoxSource(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}
    bool ReadAt(uint64_t offset, void* buf, size_t n) const override;
    uint64_t Size() const override { return m_size; }

private:
    const uint8_t* m_data;
    size_t m_size;
};

struct BoxInfo {
    uint32_t type = 0;
    uint64_t offset = 0;      // of the box header
    uint64_t size = 0;        // whole box, header included
    uint32_t headerSize = 0;  // 8 or 16
    uint64_t PayloadOffset() const { return offset + headerSize; }
    uint64_t PayloadSize() const { return size - headerSize; }
    uint64_t End() const { return offset + size; }
};

// Steps box by box through one range.
class BoxRange {
public:
    BoxRange(const BoxSource& src, uint64_t begin, uint64_t end);
    // The range of a box's payload, from skip bytes behind its header on
    // (for boxes that carry fields before their children).
    static BoxRange Payload(const BoxSource& src, const BoxInfo& box, uint64_t skip = 0);

    // The next box, or false at the end of the range or at a malformed box
    // (after which the walk stays ended).
    bool Next(BoxInfo* out);
    // The next box of the type, from the current place on.
    bool Find(uint32_t type, BoxInfo* out);
    // From now on a box of size 0 ends the walk instead of running to the
    // range's end.
    BoxRange& StopAtSizeZero() {
        m_stopAtZero = true;
        return *this;
    }

    const BoxSource& Source() const { return m_src; }

private:
    const BoxSource& m_src;
    uint64_t m_pos;
    uint64_t m_end;
    bool m_done = false;
    bool m_stopAtZero = false;
};

// The payload (from skip bytes on) into out; false when it is larger than
// maxBytes or cannot be read.
bool ReadBoxPayload(const BoxSource& src, const BoxInfo& box, std::vector<uint8_t>* out,
                    uint64_t maxBytes, uint64_t skip = 0);

// Largest side-data or setup box payload the readers load.
constexpr uint64_t kMaxBoxPayload = 64ull * 1024 * 1024;

// The camera's metadata: the first top-level "free" box that holds a "KED1"
// box, in a file that begins with "ftyp". Each later "free" box is tried
// when an earlier one holds no "KED1" (an encoder may write an empty one).
// Every search of it (top level, "free", "KED1") stops at a box of size 0.
bool FindCameraMetadataBox(const BoxSource& src, BoxInfo* ked1);
// Payload of the sub-box of "KED1" with the tag; false when there is none.
bool ReadCameraSubBox(const BoxSource& src, const BoxInfo& ked1, uint32_t tag, std::vector<uint8_t>* payload);

// The "avcC" payload (behind its 8-byte header) of the first video track's
// first "avc1" sample description, found through
// moov/trak/mdia/minf/stbl/stsd/avc1/avcC.
bool FindAvcConfig(const BoxSource& src, std::vector<uint8_t>* avcc);

// Walks "EXTR" records {u16 BE size incl. the 4-byte head, u16 BE tag, data}
// while more than 4 bytes remain. A record of a size below 4 or above what
// remains ends the walk; at most maxRecords are taken. Each record gives
// {tag, offset in blob, size - 4} and its data go one behind the other into
// blob.
struct UserDataRecord;
void WalkUserDataRecords(const uint8_t* payload, size_t size, std::vector<UserDataRecord>* records,
                         std::vector<uint8_t>* blob, size_t maxRecords = 65536);
