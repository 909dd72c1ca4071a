/*
 * Walks the nested, length-prefixed boxes of an MP4/MOV file to find the camera's metadata and the
 * H.264 configuration. A BoxRange steps over the sibling boxes in one byte range, and
 * BoxRange::Payload opens a range over a box's children, so each lookup is a chain of Find and
 * Payload calls. Next parses and checks every header, which keeps a child inside its parent.
 * WalkUserDataRecords stands apart and splits a memory buffer of small tagged records.
 */
#include "sdk/AVICtx/mov/BoxWalker.h"

#include <cstring>

#include "platform/bytes.h"
#include "sdk/AVICtx/media/SideDataRecords.h"

bool MemoryBoxSource::ReadAt(uint64_t offset, void* buf, size_t n) const {
    // The offset is checked first so that the subtraction cannot wrap; offset + n could overflow.
    if (offset > m_size || n > m_size - offset) return false;
    if (n) std::memcpy(buf, m_data + offset, n);
    return true;
}

BoxRange::BoxRange(const BoxSource& src, uint64_t begin, uint64_t end) : m_src(src), m_pos(begin), m_end(end) {
    const uint64_t size = src.Size();
    // A range never reaches past the source, whatever end the caller passes.
    if (m_end > size) m_end = size;
    if (m_pos > m_end) m_done = true;
}

BoxRange BoxRange::Payload(const BoxSource& src, const BoxInfo& box, uint64_t skip) {
    const uint64_t begin = box.PayloadOffset();
    const uint64_t end = box.End();
    // A skip larger than the payload gives an empty range, so the first Next returns false.
    if (skip > end - begin) return BoxRange(src, end, end);
    return BoxRange(src, begin + skip, end);
}

// Reads the header at m_pos and moves to the next sibling. Any failure sets m_done for good, since
// without a valid size the next box cannot be located.
bool BoxRange::Next(BoxInfo* out) {
    if (m_done) return false;
    const uint64_t left = m_end - m_pos;
    if (left < 8) {
        m_done = true;
        return false;
    }
    uint8_t h[16];
    if (!m_src.ReadAt(m_pos, h, 8)) {
        m_done = true;
        return false;
    }
    uint64_t size = platform::Be32(h);
    uint32_t header = 8;
    // Size 1 means that the real size follows as 64 bits, making the header 16 bytes long.
    if (size == 1) {
        if (left < 16 || !m_src.ReadAt(m_pos + 8, h + 8, 8)) {
            m_done = true;
            return false;
        }
        size = (uint64_t(platform::Be32(h + 8)) << 32) | platform::Be32(h + 12);
        header = 16;
    } else if (size == 0) {
        // Size 0 means that the box runs to the end of the range, unless the caller chose to treat
        // it as a terminator.
        if (m_stopAtZero) {
            m_done = true;
            return false;
        }
        size = left;
    }
    // The size counts its own header. A value below that, such as 4, would misplace the next box,
    // and one above left would leave the parent.
    if (size < header || size > left) {
        m_done = true;
        return false;
    }
    BoxInfo b;
    b.type = platform::Be32(h + 4);
    b.offset = m_pos;
    b.size = size;
    b.headerSize = header;
    m_pos += size;
    *out = b;
    return true;
}

// Consumes the boxes it passes, so a repeated call finds the next match, not the same one. *out is
// written only on success.
bool BoxRange::Find(uint32_t type, BoxInfo* out) {
    BoxInfo b;
    while (Next(&b)) {
        if (b.type == type) {
            *out = b;
            return true;
        }
    }
    return false;
}

bool ReadBoxPayload(const BoxSource& src, const BoxInfo& box, std::vector<uint8_t>* out, uint64_t maxBytes,
                    uint64_t skip) {
    const uint64_t psize = box.PayloadSize();
    if (skip > psize) return false;
    const uint64_t n = psize - skip;
    // Checked before the resize, so a size taken from the file cannot force a huge allocation.
    if (n > maxBytes) return false;
    out->resize(static_cast<size_t>(n));
    if (n == 0) return true;
    if (!src.ReadAt(box.PayloadOffset() + skip, out->data(), static_cast<size_t>(n))) {
        out->clear();
        return false;
    }
    return true;
}

bool FindCameraMetadataBox(const BoxSource& src, BoxInfo* ked1) {
    BoxRange top(src, 0, src.Size());
    top.StopAtSizeZero();
    BoxInfo b;
    // The file must begin with "ftyp"; otherwise no search is made.
    if (!top.Next(&b) || b.type != BoxType("ftyp")) return false;
    while (top.Find(BoxType("free"), &b)) {
        BoxRange inner = BoxRange::Payload(src, b);
        // A "free" box without a "KED1" child is passed over and the next one is tried.
        if (inner.StopAtSizeZero().Find(BoxType("KED1"), ked1)) return true;
    }
    return false;
}

bool ReadCameraSubBox(const BoxSource& src, const BoxInfo& ked1, uint32_t tag, std::vector<uint8_t>* payload) {
    BoxRange inner = BoxRange::Payload(src, ked1);
    BoxInfo b;
    if (!inner.StopAtSizeZero().Find(tag, &b)) return false;
    return ReadBoxPayload(src, b, payload, kMaxBoxPayload);
}

namespace {

// Does this "trak" carry video? Its "mdia/hdlr" names the handler 'vide'.
bool IsVideoTrack(const BoxSource& src, const BoxInfo& mdia) {
    BoxRange r = BoxRange::Payload(src, mdia);
    BoxInfo hdlr;
    if (!r.Find(BoxType("hdlr"), &hdlr)) return false;
    // version/flags 4, component type 4, handler/subtype 4
    if (hdlr.PayloadSize() < 12) return false;
    uint8_t sub[4];
    // The handler type sits behind the first two 4-byte fields, hence offset 8.
    if (!src.ReadAt(hdlr.PayloadOffset() + 8, sub, 4)) return false;
    return platform::Be32(sub) == BoxType("vide");
}

bool AvcFromStsd(const BoxSource& src, const BoxInfo& stsd, std::vector<uint8_t>* avcc) {
    // full box header (4) and entry count (4), then the sample descriptions
    BoxRange entries = BoxRange::Payload(src, stsd, 8);
    BoxInfo entry;
    // Only the first sample description is looked at.
    if (!entries.Next(&entry) || entry.type != BoxType("avc1")) return false;
    // A visual sample description carries 78 bytes of fields before its
    // extension boxes.
    BoxRange ext = BoxRange::Payload(src, entry, 78);
    BoxInfo cfg;
    if (!ext.Find(BoxType("avcC"), &cfg)) return false;
    return ReadBoxPayload(src, cfg, avcc, kMaxBoxPayload);
}

}  // namespace

bool FindAvcConfig(const BoxSource& src, std::vector<uint8_t>* avcc) {
    BoxRange top(src, 0, src.Size());
    BoxInfo moov;
    if (!top.Find(BoxType("moov"), &moov)) return false;
    BoxRange traks = BoxRange::Payload(src, moov);
    BoxInfo trak;
    while (traks.Find(BoxType("trak"), &trak)) {
        BoxInfo mdia, minf, stbl, stsd;
        BoxRange t = BoxRange::Payload(src, trak);
        // Tracks that are not video, or lack one of the boxes on the way down, are skipped.
        if (!t.Find(BoxType("mdia"), &mdia) || !IsVideoTrack(src, mdia)) continue;
        BoxRange m = BoxRange::Payload(src, mdia);
        if (!m.Find(BoxType("minf"), &minf)) continue;
        BoxRange i = BoxRange::Payload(src, minf);
        if (!i.Find(BoxType("stbl"), &stbl)) continue;
        BoxRange s = BoxRange::Payload(src, stbl);
        if (!s.Find(BoxType("stsd"), &stsd)) continue;
        // Its result is final: if this track has no "avcC", later tracks are not tried.
        return AvcFromStsd(src, stsd, avcc);  // the first video track decides
    }
    return false;
}

// Each record is a big-endian 16-bit size that includes its 4-byte header, a 16-bit tag, then
// data. Sizes 10 and 6 give data lengths 6 and 2, at blob offsets 0 and 6.
void WalkUserDataRecords(const uint8_t* payload, size_t size, std::vector<UserDataRecord>* records,
                         std::vector<uint8_t>* blob, size_t maxRecords) {
    records->clear();
    blob->clear();
    struct Span { size_t at; uint32_t len; };
    // Source positions are noted first so that the blob can be sized once, then filled in the same
    // order.
    std::vector<Span> spans;
    size_t pos = 0;
    size_t total = 0;
    // pos never exceeds size, so the subtraction cannot wrap. Four or fewer bytes at the end are
    // ignored.
    while (size - pos > 4 && records->size() < maxRecords) {
        const uint16_t recSize = platform::Be16(payload + pos);
        const uint16_t tag = platform::Be16(payload + pos + 2);
        // A bad size ends the walk, but the records before it are kept.
        if (recSize < 4 || recSize > size - pos) break;
        records->push_back(UserDataRecord{tag, static_cast<uint32_t>(total), uint32_t(recSize) - 4u});
        spans.push_back(Span{pos + 4, uint32_t(recSize) - 4u});
        total += recSize - 4u;
        pos += recSize;
    }
    blob->resize(total);
    size_t at = 0;
    for (const Span& s : spans) {
        if (s.len) std::memcpy(blob->data() + at, payload + s.at, s.len);
        at += s.len;
    }
}
