// The player's play lists of camera AVI recordings: files on a disk (source
// type 1) and the card's recording slots read in the card's raw layout
// (source type 2). Each candidate is opened with a temporary decoder of the
// type, its 72-byte header read and, when admitted, appended as an entry.
#include <algorithm>
#include <cstring>
#include <filesystem>

#include "sdk/AVICtx/avi/AVIDec.h"
#include "sdk/AVICtx/card/QDiskSystem.h"
#include "sdk/AVICtx/play/MediaPlayCtrl.h"
#include "platform/textconv.h"
#include "platform/trace.h"

namespace fs = std::filesystem;

namespace {

// The first four bytes as a big-endian number ("RIFF" = 0x52494646).
uint32_t MagicOf(MediaDecoderInstance* dec) {
    // A decoder of another class yields 0 instead of failing, and that 0 goes on to
    // IsAcceptedRecording as the magic.
    auto* avi = dynamic_cast<AVIDec*>(dec);
    uint32_t t = avi ? avi->PresentedTag() : 0;
    // Swaps the byte order: a tag of 0x46464952, which is "RIFF" read as a little-endian number,
    // becomes 0x52494646.
    return (t & 0xFF) << 24 | ((t >> 8) & 0xFF) << 16 | ((t >> 16) & 0xFF) << 8 | (t >> 24);
}

std::u16string EntryName(const card::DirFileEntry& e) {
    // The lengths are explicit because the fields are fixed in size and padded with spaces: "CLIP
    // " and "AVI" become "CLIP.AVI", and a blank extension leaves no dot.
    std::string base(e.name, 8), ext(e.ext, 3);
    while (!base.empty() && base.back() == ' ') base.pop_back();
    while (!ext.empty() && ext.back() == ' ') ext.pop_back();
    return platform::Utf8ToWide(ext.empty() ? base : base + "." + ext);
}

// Makes the key by which a requested file is matched to a card slot: folder and extension go,
// eight characters stay, and a to z become capitals. "x/recording01.avi" gives "RECORDIN", so
// longer names that share their first eight characters count as equal.
std::u16string Upper8(const std::u16string& name) {
    std::u16string n = name;
    size_t slash = n.find_last_of(u"/\\");
    if (slash != std::u16string::npos) n = n.substr(slash + 1);
    // The first dot ends the name, so "a.b.avi" gives "A".
    size_t dot = n.find(u'.');
    if (dot != std::u16string::npos) n = n.substr(0, dot);
    if (n.size() > 8) n.resize(8);
    for (auto& c : n)
        if (c >= u'a' && c <= u'z') c = char16_t(c - 32);
    return n;
}

}  // namespace

// Shared last step of the card and disk paths. It returns false and leaves m_entries alone when
// IsAcceptedRecording refuses the header for the current source type.
bool MediaPlayCtrl::AppendEntryFromHeader(const uint8_t* header, uint32_t length, uint32_t magic,
                                          const std::u16string& path, uint32_t sizeLow) {
    KEFileHeader h;
    std::memset(&h, 0, sizeof h);
    // A header shorter than the structure leaves the zeros set above in the rest; a longer one is
    // cut off.
    std::memcpy(&h, header, std::min<uint32_t>(length, sizeof h));
    if (!IsAcceptedRecording(h, magic, m_sourceType)) return false;
    KEFileInfo e;
    // The entry keeps the header without its first four bytes, so byte 16 of the buffer ends up at
    // e.header[12].
    std::memcpy(e.header, reinterpret_cast<const uint8_t*>(&h) + 4, sizeof e.header);
    e.path = path;
    e.sizeLow = sizeLow;
    e.sizeHigh = 0;
    m_entries.push_back(std::move(e));
    return true;
}

// Tries the card's directory entries in order, each with its own decoder that is destroyed before
// the next is made. With onlyName set, the first matching entry decides and the walk ends there,
// whether it was appended or not.
void MediaPlayCtrl::AppendCardEntries(const std::u16string* onlyName) {
    const char* where = onlyName ? "MediaPlayCtrl::LoadFile" : "MediaPlayCtrl::LoadFileList";
    // A copy: the card may be reloaded by another caller meanwhile.
    const std::vector<card::DirFileEntry> entries = QDiskSystem::Instance().GetFileEntries();
    for (const card::DirFileEntry& d : entries) {
        const std::u16string name = EntryName(d);
        if (name.empty() || (onlyName && Upper8(*onlyName) != Upper8(name))) continue;
        MediaDecoderInstance* dec = m_make ? m_make(KE_SOURCE_CARD) : nullptr;
        // Without a decoder the whole walk ends; entries appended before this stay in the list.
        if (!dec) return;
        bool taken = false;
        if (dec->Open(name.c_str(), 0) == 0) {
            if (KECodecInstance* side = SideOf(dec)) {
                uint32_t len = 0;
                uint8_t* h = side->ReadFileHeader(&len);
                if (h && len == KE_FILE_HEADER_SIZE) {
                    // The directory's values replace bytes 16 and 26 before the header is checked,
                    // so the check and the stored entry both see them.
                    h[16] = d.RunningNumber();
                    h[26] = d.attribute;
                    AppendEntryFromHeader(h, len, MagicOf(dec), name, d.size);
                    // Set even when the header is refused: the trace below is for slots that do
                    // not open or give no full-size header.
                    taken = true;
                }
                // The buffer came from this decoder's side data, so it goes back before the
                // decoder is closed and destroyed.
                if (h) side->FreeData(h);
            }
            dec->Close();
        }
        if (!taken) platform::Trace("%s - %s is not KE AVI format \n", where, platform::WideToUtf8(name).c_str());
        if (m_destroy) m_destroy(dec);
        if (onlyName) return;
    }
}

// Returns true only when an entry was appended. The file's stamps are fetched first, so a path
// without them costs no decoder. openForPlayback changes nothing but the name in the traces.
bool MediaPlayCtrl::AppendAviEntry(const std::u16string& path, bool openForPlayback) {
    const char* where = openForPlayback ? "MediaPlayCtrl::LoadFile" : "MediaPlayCtrl::LoadFileList";
    const std::string p8 = platform::WideToUtf8(path);
    FileStamps stamps;
    if (!m_fileStamps || !m_fileStamps(path, &stamps)) return false;
    const uint64_t size = stamps.size;
    MediaDecoderInstance* dec = m_make ? m_make(KE_SOURCE_DISK_AVI) : nullptr;
    if (!dec) return false;
    bool appended = false;
    if (dec->Open(path.c_str(), 1) != 0) {
        platform::Trace("%s - %s is not KE AVI format \n", where, p8.c_str());
    } else if (KECodecInstance* side = SideOf(dec)) {
        uint32_t len = 0;
        uint8_t* h = side->ReadFileHeader(&len);
        const uint32_t mib = static_cast<uint32_t>((size & 0xFFFFFFFFull) / 1048576);
        // The older, differently sized header is let in only when it starts with the text "0400";
        // other short headers are traced and left out.
        const bool old0400 = h && len == KE_FILE_HEADER_OLD_SIZE && std::memcmp(h, "0400", 4) == 0;
        if (h && (len >= KE_FILE_HEADER_SIZE || old0400)) {
            if (old0400)
                platform::Trace("%s - %s is Old KE AVI Header Format Version 0400 \n", where, p8.c_str());
            // Works on a zero-filled copy, so bytes that a short header lacks read as 0 and the
            // decoder's own buffer stays as it was.
            uint8_t hdr[KE_FILE_HEADER_SIZE] = {};
            std::memcpy(hdr, h, std::min<uint32_t>(len, KE_FILE_HEADER_SIZE));
            // A header with 5 in byte 15 is left out without a trace.
            if (hdr[15] != 5) {
                // The size in MiB is stored low byte first: 300 MiB is 0x012C, so byte 24 gets
                // 0x2C and byte 25 gets 0x01.
                hdr[24] = static_cast<uint8_t>(mib & 0xFF);
                hdr[25] = static_cast<uint8_t>((mib >> 8) & 0xFF);
                hdr[26] = 0;
                appended = AppendEntryFromHeader(hdr, KE_FILE_HEADER_SIZE, MagicOf(dec), path, mib);
            }
        } else if (h) {
            platform::Trace("%s - %s is Old KE AVI Header Format \n", where, p8.c_str());
        } else {
            // The oldest layout, with its side data inside the sound, is not
            // upgraded here: the recording is left out as it is.
            platform::Trace("%s - %s doesn't have KE AVI header \n", where, p8.c_str());
        }
        if (h) side->FreeData(h);
    }
    // Also reached after a failed Open, so every path past the creation of the decoder ends in the
    // same close and destroy.
    dec->Close();
    if (m_destroy) m_destroy(dec);
    return appended;
}

// A file that is refused does not stop the others, as the result of each is ignored.
void MediaPlayCtrl::AppendAviFolder(const std::u16string& folder) {
    std::vector<ListFileInfo> files;
    ListFolder(folder, &files);
    for (const ListFileInfo& f : files) AppendAviEntry(f.path, false);
}

// The outputs are cleared first, so a caller finds null in all of them when the entry cannot be
// opened. m_queryDecoder is read only after OpenEntryCodec has succeeded, and the writer may be
// null even then.
MediaDecoderInstance* MediaPlayCtrl::OpenEntryDecoder(int32_t index, MediaDecoderInstance** decoder,
                                                      MediaEncoderInstance** writer, KECodecInstance** sideData) {
    if (decoder) *decoder = nullptr;
    if (writer) *writer = nullptr;
    if (sideData) *sideData = nullptr;
    KECodecInstance* side = OpenEntryCodec(index);
    if (!side) return nullptr;
    MediaDecoderInstance* d = m_queryDecoder;
    if (decoder) *decoder = d;
    if (writer) *writer = m_writerOf ? m_writerOf(d) : nullptr;
    if (sideData) *sideData = side;
    return d;
}
