/*
 * Hands out a camera movie's side data by tag, as malloc'd copies. The tag readers go through
 * ReadCameraBox, which answers from the kept metadata box, else looks in the header bytes of the
 * reader's open, else opens the file again. The outcome of the first lookup, a negative one
 * included, stays in m_metadata under m_metadataLock for later calls. Open and Close reset it, so
 * that one movie's box does not answer for the next.
 */
#include "sdk/AVICtx/mov/KETCodec.h"

#include <cstdlib>
#include <cstring>

#include "sdk/AVICtx/mov/BoxWalker.h"
#include "sdk/AVICtx/mov/FileIOBoxSource.h"

// Bases are constructed before members, so m_readFile is only an address here: QTDec's constructor
// may store the pointer but must not use the object.
KETCodec::KETCodec() : QTDec(&m_readFile) {}

KETCodec::~KETCodec() {
    // Closed here because m_readFile is destroyed before the QTDec base, whose own destructor
    // would come too late to use it.
    QTDec::Close();
    m_writeFile.Close();
}

int32_t KETCodec::Open(const char16_t* path, int32_t flag) {
    ForgetMetadataBox();
    return QTDec::Open(path, flag);
}

void KETCodec::Close() {
    QTDec::Close();
    ForgetMetadataBox();
}

void KETCodec::ForgetMetadataBox() {
    std::lock_guard<std::mutex> g(m_metadataLock);
    m_metadata = MetadataBox{};
}

// False, nothing changed, when the walk needs bytes the header does not hold.
bool KETCodec::LookInHeader() {
    const std::shared_ptr<const FileStretches> header = HeaderBytes();
    if (!header) return false;
    StretchBoxSource src(*header);
    MetadataBox m;
    m.found = FindCameraMetadataBox(src, &m.inFile);
    // After a miss, "not found" proves nothing about the file, so m_metadata stays untouched and
    // the caller walks the file.
    if (src.Missed()) return false;
    if (m.found && m.inFile.size <= kMaxKeptMetadataBox) {
        const FileStretches::Stretch* s = header->Holding(m.inFile.offset, size_t(m.inFile.size));
        if (!s) return false;
        const uint8_t* from = s->bytes.data() + (m.inFile.offset - s->at);
        m.bytes.assign(from, from + m.inFile.size);
        m.kept = true;
    }
    m.looked = true;
    m_metadata = std::move(m);
    return true;
}

bool KETCodec::ReadKeptCameraBox(uint32_t tag, std::vector<uint8_t>* payload) {
    MemoryBoxSource src(m_metadata.bytes.data(), m_metadata.bytes.size());
    BoxInfo ked1 = m_metadata.inFile;
    // The kept bytes start at the box's own header, so only the offset changes: with an 8-byte
    // header at 1000 in the file, the payload moves from 1008 to 8.
    ked1.offset = 0;
    if (ReadCameraSubBox(src, ked1, tag, payload)) return true;
    payload->clear();
    return false;
}

bool KETCodec::ReadCameraBox(uint32_t tag, std::vector<uint8_t>* payload) {
    payload->clear();
    if (Path().empty()) return false;
    std::lock_guard<std::mutex> g(m_metadataLock);
    // Looked for in the header the open read, when that holds the walk.
    if (!m_metadata.looked) LookInHeader();
    if (m_metadata.looked && !m_metadata.found) return false;
    if (m_metadata.kept) return ReadKeptCameraBox(tag, payload);
    DiskFileIO file;
    // A failed open leaves looked unset, so the next call tries again.
    if (!file.Open(Path().c_str(), u"rb")) return false;
    FileIOBoxSource src(&file);
    if (!m_metadata.looked) {
        m_metadata.looked = true;
        m_metadata.found = FindCameraMetadataBox(src, &m_metadata.inFile);
        const BoxInfo& b = m_metadata.inFile;
        if (m_metadata.found && b.size <= kMaxKeptMetadataBox) {
            m_metadata.bytes.resize(size_t(b.size));
            // If this read fails, found still holds and each later call reads its sub-box from the
            // file.
            m_metadata.kept = src.ReadAt(b.offset, m_metadata.bytes.data(), m_metadata.bytes.size());
            if (!m_metadata.kept) m_metadata.bytes.clear();
        }
    }
    const bool ok = m_metadata.found && ReadCameraSubBox(src, m_metadata.inFile, tag, payload);
    file.Close();
    if (!ok) payload->clear();
    return ok;
}

// Null stands for a missing box, an empty one or a failed allocation; length is then 0.
uint8_t* KETCodec::ReadBoxCopy(uint32_t tag, uint32_t* length) {
    if (length) *length = 0;
    std::vector<uint8_t> payload;
    if (!ReadCameraBox(tag, &payload) || payload.empty()) return nullptr;
    auto* out = static_cast<uint8_t*>(std::malloc(payload.size()));
    if (!out) return nullptr;
    std::memcpy(out, payload.data(), payload.size());
    if (length) *length = uint32_t(payload.size());
    return out;
}

uint8_t* KETCodec::ReadGPSData(uint32_t* length) { return ReadBoxCopy(BoxType("GPS1"), length); }

// The header is filled even when there is no "GSR1"; a short "GSRH" leaves its tail zero, a long
// one is cut.
uint8_t* KETCodec::ReadGSensorData(uint32_t* length, GSensorHeader* header) {
    if (header) std::memset(header, 0, sizeof *header);
    std::vector<uint8_t> h;
    // An empty box has no bytes (and its vector no data pointer) to copy.
    if (header && ReadCameraBox(BoxType("GSRH"), &h) && !h.empty())
        std::memcpy(header, h.data(), h.size() < sizeof *header ? h.size() : sizeof *header);
    return ReadBoxCopy(BoxType("GSR1"), length);
}

uint8_t* KETCodec::ReadIQData(uint32_t* length, IQHeader*) { return ReadBoxCopy(BoxType("IQV1"), length); }

uint8_t* KETCodec::ReadFileHeader(uint32_t* length) {
    if (length) *length = 0;
    return nullptr;
}

void KETCodec::FreeData(void* buffer) { std::free(buffer); }

uint32_t KETCodec::ReadSideData(uint8_t**, uint32_t bytesThere, uint32_t, uint32_t) { return bytesThere; }

uint8_t* KETCodec::ReadHeaderBox(uint32_t* length) { return ReadBoxCopy(BoxType("KEH1"), length); }

int32_t KETCodec::ReadUserData(UserDataRecord** records, uint32_t* recordBytes, uint8_t** blob, uint32_t* blobLength) {
    if (!records || !recordBytes || !blob || !blobLength) return -1;
    *records = nullptr;
    *recordBytes = 0;
    *blob = nullptr;
    *blobLength = 0;
    std::vector<uint8_t> payload;
    if (!ReadCameraBox(BoxType("EXTR"), &payload)) return 0;
    std::vector<UserDataRecord> recs;
    std::vector<uint8_t> data;
    // Records of sizes 6 and 9 give {tag, 0, 2} and {tag, 2, 5} with a 7-byte blob.
    WalkUserDataRecords(payload.data(), payload.size(), &recs, &data);
    // Data imply at least one record, so neither malloc below is asked for 0 bytes.
    if (data.empty()) return 0;
    auto* r = static_cast<UserDataRecord*>(std::malloc(recs.size() * sizeof(UserDataRecord)));
    auto* b = static_cast<uint8_t*>(std::malloc(data.size()));
    if (!r || !b) {
        std::free(r);
        std::free(b);
        return 0;
    }
    std::memcpy(r, recs.data(), recs.size() * sizeof(UserDataRecord));
    std::memcpy(b, data.data(), data.size());
    *records = r;
    *recordBytes = uint32_t(recs.size() * sizeof(UserDataRecord));
    *blob = b;
    *blobLength = uint32_t(data.size());
    return 0;
}
