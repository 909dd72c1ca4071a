#include "sdk/AVICtx/mov/MovSampleCheck.h"

#include <algorithm>
#include <cstring>

#include "platform/bytes.h"
#include "sdk/AVICtx/mov/MovBoxCheck.h"
#include "sdk/AVICtx/mov/MovJpegCheck.h"
#include "sdk/AVICtx/media/SideDataRecords.h"

namespace {

// Every box of a range, or false (with the reason) when bytes are left that
// do not form a box: a box that claims more than its parent holds.
bool Children(const BoxSource& src, uint64_t begin, uint64_t end, std::vector<BoxInfo>* out, std::string* why) {
    BoxRange r(src, begin, end);
    BoxInfo b;
    uint64_t at = begin;
    while (r.Next(&b)) {
        if (out->size() >= 4096) {
            *why = "too many boxes";
            return false;
        }
        // Size 0 (to the end of the file) belongs to the last top-level
        // box; inside another box libquicktime misreads it and spins. An
        // empty 8-byte terminator is left alone.
        uint8_t size[4];
        if (b.size > 8 && src.ReadAt(b.offset, size, 4) && platform::Be32(size) == 0) {
            *why = "a box inside another without its size";
            return false;
        }
        out->push_back(b);
        at = b.End();
    }
    // Up to 7 bytes of padding are left alone (QuickTime writes a 4-byte
    // terminator in some containers).
    if (end > at && end - at >= 8) {
        *why = "a box claims more than its parent holds";
        return false;
    }
    // A box that holds one part of a track twice: libquicktime keeps the
    // last one it reads, this check would look at the first.
    static const char kOnce[][5] = {"mvhd", "tkhd", "edts", "elst", "mdia", "mdhd", "hdlr", "minf", "vmhd",
                                    "smhd", "dinf", "dref", "stbl", "stsd", "stts", "stsc", "stsz", "stco",
                                    "co64", "stss", "ctts", "stps", "stsh", "udta"};
    for (const char* type : kOnce) {
        const uint32_t t = platform::Be32(reinterpret_cast<const uint8_t*>(type));
        if (std::count_if(out->begin(), out->end(), [t](const BoxInfo& k) { return k.type == t; }) > 1) {
            *why = std::string("two boxes \"") + type + "\" in one";
            return false;
        }
    }
    return true;
}

const BoxInfo* Child(const std::vector<BoxInfo>& boxes, const char (&type)[5]) {
    for (const BoxInfo& b : boxes)
        if (b.type == BoxType(type)) return &b;
    return nullptr;
}

bool ChildrenOf(const BoxSource& src, const BoxInfo& box, std::vector<BoxInfo>* out, std::string* why,
                uint64_t skip = 0) {
    if (skip > box.PayloadSize()) {
        *why = "a box too small for its fields";
        return false;
    }
    return Children(src, box.PayloadOffset() + skip, box.End(), out, why);
}

// A full box's table: its payload with the 4-byte version and flags, then a
// 32-bit count, then count entries of entrySize bytes.
bool ReadTable(const BoxSource& src, const BoxInfo& box, uint32_t entrySize, uint32_t headBytes,
               std::vector<uint8_t>* head, std::vector<uint8_t>* entries, uint32_t* count, std::string* why,
               const char* name) {
    const uint64_t psize = box.PayloadSize();
    if (psize < headBytes) {
        *why = std::string(name) + " is too short";
        return false;
    }
    head->resize(headBytes);
    if (!src.ReadAt(box.PayloadOffset(), head->data(), headBytes)) {
        *why = std::string(name) + " cannot be read";
        return false;
    }
    *count = platform::Be32(head->data() + headBytes - 4);
    if (*count > kMovMaxTableEntries) {
        *why = std::string(name) + " holds too many entries";
        return false;
    }
    const uint64_t need = uint64_t(*count) * entrySize;
    if (need > psize - headBytes) {
        *why = std::string(name) + " claims more entries than it holds";
        return false;
    }
    entries->resize(size_t(need));
    if (need && !src.ReadAt(box.PayloadOffset() + headBytes, entries->data(), size_t(need))) {
        *why = std::string(name) + " cannot be read";
        return false;
    }
    return true;
}

uint64_t Be64(const uint8_t* p) { return (uint64_t(platform::Be32(p)) << 32) | platform::Be32(p + 4); }
uint16_t Be16(const uint8_t* p) { return uint16_t((p[0] << 8) | p[1]); }

// The decoder set-up of a stream descriptor: elementary stream (3) ->
// decoder configuration (4) -> decoder-specific information (5), read
// inside the box only; empty when any part is missing.
void ReadDecoderConfig(const BoxSource& src, const BoxInfo& esds, std::vector<uint8_t>* out) {
    out->clear();
    const uint64_t end = esds.End();
    uint64_t at = esds.PayloadOffset() + 4;
    auto byte = [&](uint8_t* c) { return at < end && src.ReadAt(at++, c, 1); };
    auto length = [&](uint32_t* len) {
        *len = 0;
        for (int i = 0; i < 4; ++i) {
            uint8_t c;
            if (!byte(&c)) return false;
            *len = (*len << 7) | (c & 0x7F);
            if (!(c & 0x80)) break;
        }
        return *len <= end - std::min(at, end);
    };
    uint8_t tag = 0, flags = 0;
    uint32_t len = 0;
    if (!byte(&tag) || tag != 0x03 || !length(&len)) return;
    at += 2;  // stream id
    if (!byte(&flags)) return;
    if (flags & 0x80) at += 2;
    if (flags & 0x40) {
        uint8_t urlLength = 0;
        if (!byte(&urlLength)) return;
        at += urlLength;
    }
    if (flags & 0x20) at += 2;
    if (!byte(&tag) || tag != 0x04 || !length(&len)) return;
    at += 13;
    if (!byte(&tag) || tag != 0x05 || !length(&len) || len == 0 || len > 4096) return;
    out->resize(len);
    if (!src.ReadAt(at, out->data(), len)) out->clear();
}

// The boxes behind a sound description's fixed fields, and inside its
// "wave" box. A channel layout ("chan") whose description count runs past
// the box, or any box there that runs past the description, makes
// libquicktime's open spin for minutes. The "wave" box is read header
// first, and every box in it but an empty terminator (size and type 0) is
// copied into a buffer of its size behind an 8-byte header the library
// writes first. A stream descriptor's decoder set-up is allocated by its
// own length.
bool SoundBoxesFit(const BoxSource& src, uint64_t begin, uint64_t end, int depth, std::string* why) {
    std::vector<BoxInfo> kids;
    if (!Children(src, begin, end, &kids, why)) return false;
    if (depth == 1 && kids.empty()) {
        *why = "an empty sound description extension";
        return false;
    }
    for (const BoxInfo& b : kids) {
        uint8_t size[4];
        if (depth == 1 && b.type != 0 && src.ReadAt(b.offset, size, 4) && platform::Be32(size) == 0) {
            *why = "a box in a sound description extension without its size";
            return false;
        }
        if (b.type == BoxType("chan")) {
            uint8_t h[12];
            if (b.PayloadSize() < 16 || !src.ReadAt(b.PayloadOffset() + 4, h, 12) ||
                uint64_t(platform::Be32(h + 8)) * 20 > b.PayloadSize() - 16) {
                *why = "a channel layout that runs past its box";
                return false;
            }
        } else if (b.type == BoxType("esds")) {
            if (!CheckMovStreamDescriptor(src, b, why)) return false;
        } else if (b.type == BoxType("wave") && depth == 0 &&
                   !SoundBoxesFit(src, b.PayloadOffset(), b.End(), 1, why)) {
            return false;
        }
    }
    return true;
}

// A colour table: seed, flags, the count of colours less one, then 8 bytes
// a colour. libquicktime reads as many colours as the count says, whatever
// holds them; a read past the file's end fails, and so does every read
// after it, and its walk of the movie box then steps on the spot for good.
uint64_t ColourTableBytes(const uint8_t* count) { return 8 + 8 * (uint64_t(Be16(count)) + 1); }

// Where libquicktime's boxes behind a picture description's 78 fixed bytes
// begin: behind a colour table held inline (a depth of 1, 2, 4 or 8 bits
// with colour table id 0), which must lie inside the description.
bool PictureBoxesAt(const BoxSource& src, const BoxInfo& desc, uint64_t* at, std::string* why) {
    *at = 78;
    uint8_t b[4];
    if (desc.PayloadSize() < 78 || !src.ReadAt(desc.PayloadOffset() + 74, b, 4)) return true;
    const uint32_t bits = Be16(b) & 0x1F;
    if (Be16(b + 2) != 0 || (bits != 1 && bits != 2 && bits != 4 && bits != 8)) return true;
    uint8_t count[2];
    if (desc.PayloadSize() < 78 + 8 || !src.ReadAt(desc.PayloadOffset() + 78 + 6, count, 2) ||
        ColourTableBytes(count) > desc.PayloadSize() - 78) {
        *why = "a picture description's colour table runs past it";
        return false;
    }
    *at = 78 + ColourTableBytes(count);
    return true;
}

// A "ctab" box: its colours must lie inside it.
bool ColourTableBoxFits(const BoxSource& src, const BoxInfo& box, std::string* why) {
    uint8_t count[2];
    const uint64_t n = box.PayloadSize();
    if (n < 8 || !src.ReadAt(box.PayloadOffset() + 6, count, 2) || ColourTableBytes(count) > n) {
        *why = "a colour table that does not fit its box";
        return false;
    }
    return true;
}

// Tables the player does not use but libquicktime reads by their counts,
// and user data whose boxes it walks: a count or box that runs past its
// box makes it read on for minutes.
bool OptionalTablesFit(const BoxSource& src, const std::vector<BoxInfo>& trakKids,
                       const std::vector<BoxInfo>& stblKids, std::string* why) {
    static const struct {
        char type[5];
        uint32_t entryBytes;
    } kTables[] = {{"stss", 4}, {"ctts", 8}, {"stps", 4}, {"stsh", 8}};
    std::vector<uint8_t> head, entries;
    uint32_t count = 0;
    for (const auto& k : kTables)
        if (const BoxInfo* b = Child(stblKids, k.type))
            if (!ReadTable(src, *b, k.entryBytes, 8, &head, &entries, &count, why, "an optional sample table"))
                return false;
    std::vector<BoxInfo> kids;
    if (const BoxInfo* edts = Child(trakKids, "edts")) {
        if (!ChildrenOf(src, *edts, &kids, why)) return false;
        if (const BoxInfo* elst = Child(kids, "elst")) {
            uint8_t version = 0;
            if (elst->PayloadSize() < 1 || !src.ReadAt(elst->PayloadOffset(), &version, 1) ||
                !ReadTable(src, *elst, version == 1 ? 20 : 12, 8, &head, &entries, &count, why, "the edit list"))
                return false;
        }
    }
    kids.clear();
    if (const BoxInfo* udta = Child(trakKids, "udta"))
        if (!ChildrenOf(src, *udta, &kids, why)) return false;
    return true;
}

// The data references ("dinf"/"dref"): libquicktime reads as many entries
// as the count says, on past the box into the sample table, and then the
// track it opens has no sample descriptions to read. Each entry it reads
// by its own 32-bit size, and it ends the entry's text at size - 12 of a
// buffer of that size: an entry shorter than its 12 bytes of size, type,
// version and flags (or of size 1, a 64-bit size to the box walker) makes
// it write in front of its buffer, into the heap's own bookkeeping.
bool DataReferencesFit(const BoxSource& src, const std::vector<BoxInfo>& minfKids, std::string* why) {
    const BoxInfo* dinf = Child(minfKids, "dinf");
    if (!dinf) return true;
    std::vector<BoxInfo> kids, refs;
    if (!ChildrenOf(src, *dinf, &kids, why)) return false;
    const BoxInfo* dref = Child(kids, "dref");
    if (!dref) {
        // libquicktime then reads the first entry of a table it never made.
        *why = "data information without its data references";
        return false;
    }
    std::vector<uint8_t> head, entries;
    uint32_t count = 0;
    if (!ReadTable(src, *dref, 0, 8, &head, &entries, &count, why, "the data references")) return false;
    if (!ChildrenOf(src, *dref, &refs, why, 8)) return false;
    if (refs.size() < count) {
        *why = "the data references do not match their count";
        return false;
    }
    for (uint32_t i = 0; i < count; ++i) {
        uint8_t size[4];
        if (!src.ReadAt(refs[i].offset, size, 4) || platform::Be32(size) < 12) {
            *why = "a data reference shorter than its fields";
            return false;
        }
    }
    return true;
}

// The first sound description's fields where the library reads them:
// channels and bits 16-bit at 16 and 18 in versions 0 and 1; 32-bit at 40
// and 48 in version 2, as which it reads every later version. Version 1
// adds the four packet fields at 28. The decoder set-up is the first
// stream descriptor's, in the description or its "wave" box.
bool ReadSoundDescription(const BoxSource& src, const BoxInfo& desc, MovSoundDescription* d, std::string* why) {
    uint8_t b[52];
    const uint64_t n = desc.PayloadSize();
    if (n >= 10 && src.ReadAt(desc.PayloadOffset(), b, 10)) d->version = Be16(b + 8);
    if (d->version >= 2) {
        if (n >= 52 && src.ReadAt(desc.PayloadOffset(), b, 52)) {
            d->channels = platform::Be32(b + 40);
            d->bits = platform::Be32(b + 48);
        }
    } else if (n >= 20 && src.ReadAt(desc.PayloadOffset(), b, 20)) {
        d->channels = Be16(b + 16);
        d->bits = Be16(b + 18);
        if (d->version == 1 && n >= 44 && src.ReadAt(desc.PayloadOffset() + 28, b, 16)) {
            d->samplesPerPacket = platform::Be32(b);
            d->bytesPerPacket = platform::Be32(b + 4);
            d->bytesPerFrame = platform::Be32(b + 8);
            d->bytesPerSample = platform::Be32(b + 12);
        }
    }
    if (d->channels == 0 || d->channels > 64 || d->bits == 0 || d->bits > 64) {
        *why = "a sound description with nonsense channels or bits";
        return false;
    }
    const uint64_t fixed = d->version == 0 ? 28 : d->version == 1 ? 44 : 64;
    std::string ignored;
    std::vector<BoxInfo> kids, waveKids;
    if (n <= fixed || !Children(src, desc.PayloadOffset() + fixed, desc.End(), &kids, &ignored)) return true;
    const BoxInfo* esds = Child(kids, "esds");
    if (const BoxInfo* wave = Child(kids, "wave"); !esds && wave && Children(src, wave->PayloadOffset(), wave->End(), &waveKids, &ignored))
        esds = Child(waveKids, "esds");
    if (esds) ReadDecoderConfig(src, *esds, &d->decoderConfig);
    return true;
}

}  // namespace

namespace movtrack {

uint64_t TrackTables::SampleBytes(uint64_t i) const {
    return fixedSize ? fixedSize : platform::Be32(sizes.data() + i * 4);
}

bool CheckTrackBoxes(const BoxSource& src, const BoxInfo& trak, MovTrackTable* t, TrackBoxes* b, std::string* why) {
    std::vector<BoxInfo> mdiaKids, minfKids;
    std::vector<BoxInfo>& trakKids = b->trakKids;
    std::vector<BoxInfo>& stblKids = b->stblKids;
    if (!ChildrenOf(src, trak, &trakKids, why)) return false;
    const BoxInfo* mdia = Child(trakKids, "mdia");
    if (!mdia) {
        *why = "a track without media";
        return false;
    }
    if (!ChildrenOf(src, *mdia, &mdiaKids, why)) return false;
    const BoxInfo* hdlr = Child(mdiaKids, "hdlr");
    const BoxInfo* mdhd = Child(mdiaKids, "mdhd");
    const BoxInfo* minf = Child(mdiaKids, "minf");
    if (!hdlr || !mdhd || !minf) {
        *why = "a track's media lacks its header, handler or information";
        return false;
    }
    uint8_t h[24];
    if (hdlr->PayloadSize() < 12 || !src.ReadAt(hdlr->PayloadOffset(), h, 12)) {
        *why = "a damaged handler box";
        return false;
    }
    t->handler = platform::Be32(h + 8);
    // The media header's time scale: every rate divides by it. The library
    // reads every version as version 0 (32-bit times, the scale at 12).
    if (mdhd->PayloadSize() < 24 || !src.ReadAt(mdhd->PayloadOffset(), h, 24)) {
        *why = "a damaged media header";
        return false;
    }
    const uint32_t scale = platform::Be32(h + 12);
    if (scale == 0) {
        *why = "a media time scale of 0";
        return false;
    }
    if (!ChildrenOf(src, *minf, &minfKids, why)) return false;
    if (!DataReferencesFit(src, minfKids, why)) return false;
    // libquicktime reads the descriptions as pictures or as sound by the
    // media header it meets ("vmhd", "smhd"), whatever the handler says.
    b->pictures = t->handler == BoxType("vide") || Child(minfKids, "vmhd");
    b->sounds = t->handler == BoxType("soun") || Child(minfKids, "smhd");
    // The reader takes the tables of the first track of each handler, the
    // library the first of each media header: they must be the same track.
    if ((t->handler == BoxType("vide")) != (Child(minfKids, "vmhd") != nullptr) ||
        (t->handler == BoxType("soun")) != (Child(minfKids, "smhd") != nullptr) || (b->pictures && b->sounds)) {
        *why = "a track whose media header and handler disagree";
        return false;
    }
    const BoxInfo* stbl = Child(minfKids, "stbl");
    if (!stbl) {
        *why = "a track without a sample table";
        return false;
    }
    if (!ChildrenOf(src, *stbl, &stblKids, why)) return false;
    b->stsd = Child(stblKids, "stsd");
    b->stts = Child(stblKids, "stts");
    b->stsc = Child(stblKids, "stsc");
    b->stsz = Child(stblKids, "stsz");
    b->stco = Child(stblKids, "stco");
    b->co64 = Child(stblKids, "co64");
    if (!b->stsd || !b->stts || !b->stsc || !b->stsz || (!b->stco && !b->co64) || (b->stco && b->co64)) {
        *why = "a sample table lacks one of its tables";
        return false;
    }
    return OptionalTablesFit(src, trakKids, stblKids, why);
}

bool CheckTrackDescriptions(const BoxSource& src, const TrackBoxes& b, MovTrackTable* t, std::vector<BoxInfo>* out,
                            uint32_t* count, std::string* why) {
    // Sample descriptions: a count and that many boxes inside the payload.
    std::vector<uint8_t> head, entries;
    uint32_t& descCount = *count;
    if (!ReadTable(src, *b.stsd, 0, 8, &head, &entries, &descCount, why, "the sample description")) return false;
    std::vector<BoxInfo>& descs = *out;
    if (!ChildrenOf(src, *b.stsd, &descs, why, 8)) return false;
    if (descCount == 0 || descs.size() < descCount) {
        *why = "the sample descriptions do not match their count";
        return false;
    }
    t->descriptionType = descs[0].type;
    t->descriptionTypeAt = descs[0].offset + 4;
    for (uint32_t i = 0; i < descCount; ++i) {
        // QuickTime VR descriptions are read by the library's VR readers.
        if (descs[i].type == BoxType("pano") || descs[i].type == BoxType("qtvr")) {
            *why = "a QuickTime VR track";
            return false;
        }
        if (!CheckMovTextOrTimecodeDescription(src, descs[i], why)) return false;
    }
    if (t->handler == BoxType("soun") && !ReadSoundDescription(src, descs[0], &t->sound, why)) return false;
    // A picture description's boxes behind its fixed bytes and any colour
    // table ("avcC", "pasp", ...) are walked by libquicktime by their
    // sizes: one that runs past the description makes its open spin.
    for (uint32_t i = 0; b.pictures && i < descCount; ++i) {
        std::vector<BoxInfo> extensions;
        uint64_t boxesAt = 78;
        if (!PictureBoxesAt(src, descs[i], &boxesAt, why)) return false;
        if (descs[i].PayloadSize() > boxesAt && !ChildrenOf(src, descs[i], &extensions, why, boxesAt)) return false;
        for (const BoxInfo& e : extensions) {
            if (e.type == BoxType("ctab") && !ColourTableBoxFits(src, e, why)) return false;
            if (e.type == BoxType("esds") && !CheckMovStreamDescriptor(src, e, why)) return false;
        }
        // Width and height at 24: a huge picture makes libquicktime's JPEG
        // codec clear a gigabyte at open, or crash in libjpeg.
        uint8_t size[4];
        if (descs[i].PayloadSize() >= 28 && src.ReadAt(descs[i].PayloadOffset() + 24, size, 4) &&
            (Be16(size) > kMovMaxPictureSide || Be16(size + 2) > kMovMaxPictureSide)) {
            *why = "a picture larger than any camera's";
            return false;
        }
    }
    for (uint32_t i = 0; b.sounds && i < descCount; ++i) {
        // The boxes behind the fixed fields of the description's version.
        uint8_t v[2];
        const uint16_t version = descs[i].PayloadSize() >= 10 && src.ReadAt(descs[i].PayloadOffset() + 8, v, 2)
                                     ? Be16(v)
                                     : 0;
        const uint64_t fixed = version == 0 ? 28 : version == 1 ? 44 : 64;
        // The library reads the fields of the version whatever the
        // description holds: a shorter one lends them from what follows.
        if (descs[i].PayloadSize() < fixed) {
            *why = "a sound description shorter than its fields";
            return false;
        }
        if (descs[i].PayloadSize() > fixed &&
            !SoundBoxesFit(src, descs[i].PayloadOffset() + fixed, descs[i].End(), 0, why))
            return false;
    }
    return true;
}

bool CheckTrackTables(const BoxSource& src, const TrackBoxes& b, uint32_t descCount, TrackTables* tt,
                      std::string* why) {
    // Sizes.
    std::vector<uint8_t> head, entries;
    uint32_t& sampleCount = tt->sampleCount;
    std::vector<uint8_t>& sizes = tt->sizes;
    if (!ReadTable(src, *b.stsz, 0, 12, &head, &entries, &sampleCount, why, "the sample size table")) return false;
    const uint32_t fixedSize = tt->fixedSize = platform::Be32(head.data() + 4);
    if (fixedSize == 0) {
        if (!ReadTable(src, *b.stsz, 4, 12, &head, &sizes, &sampleCount, why, "the sample size table")) return false;
    } else if (fixedSize > kMovMaxSampleBytes) {
        *why = "a sample size out of bounds";
        return false;
    }
    for (uint64_t i = 0; fixedSize == 0 && i < sampleCount; ++i)
        if (tt->SampleBytes(i) > kMovMaxSampleBytes) {
            *why = "a sample size out of bounds";
            return false;
        }

    // Times: the counts must add up to the sample count.
    std::vector<uint8_t>& times = tt->times;
    uint32_t& timeEntries = tt->timeEntries;
    if (!ReadTable(src, *b.stts, 8, 8, &head, &times, &timeEntries, why, "the time table")) return false;
    uint64_t timed = 0;
    for (uint32_t i = 0; i < timeEntries; ++i) timed += platform::Be32(times.data() + size_t(i) * 8);
    if (timed != sampleCount) {
        *why = "the time table and the size table count different samples";
        return false;
    }

    // Chunk offsets.
    std::vector<uint8_t>& offsets = tt->offsets;
    uint32_t& chunkCount = tt->chunkCount;
    const bool wide = tt->wide = b.co64 != nullptr;
    if (!ReadTable(src, wide ? *b.co64 : *b.stco, wide ? 8 : 4, 8, &head, &offsets, &chunkCount, why,
                   "the chunk offset table"))
        return false;

    // Sample-to-chunk runs: they start at chunk 1, go strictly forward and
    // stay inside the chunk table; together they must place every sample.
    std::vector<uint8_t>& runs = tt->runs;
    uint32_t& runCount = tt->runCount;
    if (!ReadTable(src, *b.stsc, 12, 8, &head, &runs, &runCount, why, "the sample-to-chunk table")) return false;
    if (chunkCount == 0 || runCount == 0) {
        if (chunkCount != 0 || runCount != 0 || sampleCount != 0) {
            *why = "chunks, samples and the sample-to-chunk table disagree";
            return false;
        }
        tt->empty = true;
        return true;
    }
    for (uint32_t i = 0; i < runCount; ++i) {
        const uint8_t* e = runs.data() + size_t(i) * 12;
        const uint32_t first = platform::Be32(e), per = platform::Be32(e + 4), desc = platform::Be32(e + 8);
        const uint32_t prev = i ? platform::Be32(e - 12) : 0;
        if ((i == 0 && first != 1) || (i > 0 && first <= prev) || first > chunkCount) {
            *why = "the sample-to-chunk table runs backwards or past the chunks";
            return false;
        }
        if (per == 0 || per > kMovMaxSamplesPerChunk) {
            *why = "a chunk of no or too many samples";
            return false;
        }
        if (desc == 0 || desc > descCount) {
            *why = "a chunk names a sample description that does not exist";
            return false;
        }
    }

    // The runs must place exactly the samples of the size table; known
    // before anything is allocated by the counts.
    uint64_t placed = 0;
    for (uint32_t i = 0; i < runCount; ++i) {
        const uint32_t first = platform::Be32(runs.data() + size_t(i) * 12);
        const uint32_t end = i + 1 < runCount ? platform::Be32(runs.data() + size_t(i + 1) * 12) : chunkCount + 1;
        placed += uint64_t(end - first) * platform::Be32(runs.data() + size_t(i) * 12 + 4);
    }
    if (placed != sampleCount) {
        *why = "the chunks and the size table hold different numbers of samples";
        return false;
    }
    return true;
}

bool PlaceTrackChunks(const BoxSource& src, const TrackTables& tt, MovTrackTable* t, std::string* why) {
    const uint64_t fileSize = src.Size();
    const uint32_t sampleCount = tt.sampleCount, fixedSize = tt.fixedSize, timeEntries = tt.timeEntries,
                   chunkCount = tt.chunkCount, runCount = tt.runCount;
    const std::vector<uint8_t> &sizes = tt.sizes, &times = tt.times, &offsets = tt.offsets, &runs = tt.runs;
    const bool wide = tt.wide;
    auto sampleBytes = [&tt](uint64_t i) { return tt.SampleBytes(i); };
    const bool sound = t->handler == BoxType("soun");
    if (sound) {
        // Kept for the sound decoder: packets by their sizes and times.
        t->fixedSampleBytes = fixedSize;
        t->sizesFromDescription = fixedSize == 1;
        if (!fixedSize) {
            t->sampleBytes.resize(sampleCount);
            for (uint32_t i = 0; i < sampleCount; ++i) t->sampleBytes[i] = platform::Be32(sizes.data() + size_t(i) * 4);
        }
        t->sampleTimes.resize(timeEntries);
        for (uint32_t i = 0; i < timeEntries; ++i)
            t->sampleTimes[i] = {platform::Be32(times.data() + size_t(i) * 8),
                                 platform::Be32(times.data() + size_t(i) * 8 + 4)};
    }
    t->sampleCount = sampleCount;
    t->chunks.resize(chunkCount);
    const bool video = t->handler == BoxType("vide");
    if (video) {
        t->sampleInside.assign(sampleCount, 0);
        t->pictures.reserve(sampleCount);
    }
    uint64_t sample = 0;
    uint32_t run = 0;
    uint32_t timeEntry = 0, leftInEntry = timeEntries ? platform::Be32(times.data()) : 0;
    uint64_t time = 0;
    for (uint32_t c = 0; c < chunkCount; ++c) {
        while (run + 1 < runCount && platform::Be32(runs.data() + size_t(run + 1) * 12) <= c + 1) ++run;
        const uint32_t per = platform::Be32(runs.data() + size_t(run) * 12 + 4);
        if (per > sampleCount - sample) {
            *why = "the chunks hold more samples than the size table";
            return false;
        }
        MovChunk& ch = t->chunks[c];
        ch.offset = wide ? Be64(offsets.data() + size_t(c) * 8) : platform::Be32(offsets.data() + size_t(c) * 4);
        ch.firstSample = sample;
        ch.samples = per;
        ch.firstTime = time;
        uint64_t at = ch.offset;
        bool inside = ch.offset <= fileSize;
        if (fixedSize && !video) {
            // Sound of one size per sample: a minute of 8 kHz sound is half a
            // million samples, which a walk one by one would make the bulk
            // of a card's listing. A size of 1 counts sample frames, whose
            // bytes the description gives.
            const uint64_t total = fixedSize == 1 && sound
                                       ? MovSoundChunkBytes(t->descriptionType, t->sound, per)
                                       : uint64_t(per) * sampleBytes(sample);
            ch.bytes += total;
            ch.sizedByExtent = fixedSize == 1 && sound && total == 0;
            inside = inside && total <= fileSize - at;
            sample += per;
        } else {
            const uint64_t spread = std::max<uint64_t>(1, sampleCount / 8);
            for (uint32_t s = 0; s < per; ++s, ++sample) {
                const uint64_t n = sampleBytes(sample);
                ch.bytes += n;
                const bool in = inside && n <= fileSize - at;
                if (video && in && n > 0 && (sample < 3 || sample % spread == 0))
                    t->probes.push_back({sample, at, uint32_t(n)});
                if (video && in && n > 0) t->pictures.push_back({sample, at, uint32_t(n)});
                if (in) at += n;
                inside = in;
                if (video) t->sampleInside[sample] = in ? 1 : 0;
            }
        }
        // Durations by runs of the time table.
        for (uint32_t left = per; left > 0;) {
            while (leftInEntry == 0 && timeEntry + 1 < timeEntries)
                leftInEntry = platform::Be32(times.data() + size_t(++timeEntry) * 8);
            // Past the table's last entry its delta goes on (the counts were
            // checked to add up, so only a table of zero counts gets here).
            const uint32_t k = leftInEntry == 0 ? left : std::min(left, leftInEntry);
            ch.duration += uint64_t(k) * platform::Be32(times.data() + size_t(timeEntry) * 8 + 4);
            leftInEntry -= k;
            left -= k;
        }
        ch.inside = inside;
        time += ch.duration;
    }
    if (sample != sampleCount) {
        *why = "the size table holds more samples than the chunks";
        return false;
    }
    return true;
}

bool CheckFirstJpegPicture(const BoxSource& src, const std::vector<BoxInfo>& descs, const TrackTables& tt,
                           const MovTrackTable& t, std::string* why) {
    // By the description, whatever the handler says: the library picks its
    // codec by the description's type.
    const uint64_t fileSize = src.Size();
    auto sampleBytes = [&tt](uint64_t i) { return tt.SampleBytes(i); };
    if (tt.sampleCount > 0 && (descs[0].type == BoxType("jpeg") || descs[0].type == BoxType("mjpa"))) {
        if (t.chunks[0].offset > fileSize || sampleBytes(0) > fileSize - t.chunks[0].offset) {
            *why = "the first picture lies outside the file";
            return false;
        }
        uint32_t fields = 1;
        uint64_t boxesAt = 78;
        uint8_t size[4] = {};
        if (descs[0].PayloadSize() >= 28 && !src.ReadAt(descs[0].PayloadOffset() + 24, size, 4)) {
            *why = "a damaged picture description";
            return false;
        }
        if (!PictureBoxesAt(src, descs[0], &boxesAt, why) || !MovPictureFields(src, descs[0], boxesAt, &fields, why) ||
            !MovJpegFirstPictureFits(src, t.chunks[0].offset, sampleBytes(0), Be16(size), Be16(size + 2), fields,
                                     why))
            return false;
    }
    return true;
}

}  // namespace movtrack

namespace {

bool CheckTrack(const BoxSource& src, const BoxInfo& trak, MovTrackTable* t, bool* readAsSound, std::string* why) {
    using namespace movtrack;
    TrackBoxes boxes;
    if (!CheckTrackBoxes(src, trak, t, &boxes, why)) return false;
    *readAsSound = boxes.sounds;
    std::vector<BoxInfo> descs;
    uint32_t descCount = 0;
    if (!CheckTrackDescriptions(src, boxes, t, &descs, &descCount, why)) return false;
    TrackTables tables;
    if (!CheckTrackTables(src, boxes, descCount, &tables, why)) return false;
    if (tables.empty) {
        t->sampleCount = 0;
        return true;
    }
    return PlaceTrackChunks(src, tables, t, why) && CheckFirstJpegPicture(src, descs, tables, *t, why);
}

// Whether the bytes "moov" occur in [begin, end), read in pieces.
bool MovieBoxInside(const BoxSource& src, uint64_t begin, uint64_t end) {
    std::vector<uint8_t> buf(1 << 16);
    for (uint64_t at = begin; at < end;) {
        const size_t n = size_t(std::min<uint64_t>(buf.size(), end - at));
        if (!src.ReadAt(at, buf.data(), n)) return true;
        for (size_t i = 0; i + 4 <= n; ++i)
            if (std::memcmp(&buf[i], "moov", 4) == 0) return true;
        if (at + n >= end) break;
        at += n - 3;  // a match across two pieces
    }
    return false;
}

// The payloads of the top-level "mdat" boxes by the sizes their headers
// claim (a cut file's claims run past the end), in file order.
struct Range {
    uint64_t begin, end;
};
std::vector<Range> MovieData(const BoxSource& src) {
    const uint64_t fileSize = src.Size();
    std::vector<Range> out;
    uint64_t at = 0;
    for (int n = 0; n < 4096 && at + 8 <= fileSize; ++n) {
        uint8_t h[16];
        if (!src.ReadAt(at, h, 8)) break;
        uint64_t size = platform::Be32(h);
        uint32_t header = 8;
        if (size == 1) {
            if (at + 16 > fileSize || !src.ReadAt(at + 8, h + 8, 8)) break;
            size = Be64(h + 8);
            header = 16;
        } else if (size == 0) {
            size = fileSize - at;
        }
        if (size < header || size > UINT64_MAX - at) break;
        if (platform::Be32(h + 4) == BoxType("mdat")) out.push_back({at + header, at + size});
        at += size;
    }
    return out;
}

// The end of the movie data as libquicktime takes it: the last top-level
// "mdat"; 0 when there is none.
uint64_t ClaimedMovieDataEnd(const BoxSource& src) {
    const std::vector<Range> data = MovieData(src);
    return data.empty() ? 0 : data.back().end;
}

// Where the chunks the file holds lie: each inside a media data payload
// and on no other track's chunk. Sound read from the movie box, a free box
// or another track's data (a free box moved in front of the media data
// leaves the first chunks' offsets on it, and the others on data shifted
// by its size) is full-scale noise: such a sound track is marked misplaced
// and not played at all. Such a picture chunk is passed over like one past
// the file's end, and its pictures with it. Chunks past the file's end
// are never read.
void PlaceChunks(const BoxSource& src, MovTables* tables) {
    const std::vector<Range> data = MovieData(src);
    std::vector<MovTrackTable>& tracks = tables->tracks;
    struct Placed {
        uint64_t begin, end;
        size_t track, chunk;
    };
    std::vector<Placed> placed;
    size_t chunks = 0;
    for (const MovTrackTable& t : tracks) chunks += t.chunks.size();
    placed.reserve(chunks);
    std::vector<std::vector<bool>> bad(tracks.size());
    for (size_t k = 0; k < tracks.size(); ++k) {
        bad[k].assign(tracks[k].chunks.size(), false);
        for (size_t i = 0; i < tracks[k].chunks.size(); ++i) {
            const MovChunk& c = tracks[k].chunks[i];
            if (!c.inside || c.bytes == 0) continue;
            placed.push_back({c.offset, c.offset + c.bytes, k, i});
            bool in = false;
            for (const Range& d : data) in = in || (c.offset >= d.begin && c.offset + c.bytes <= d.end);
            if (!in) bad[k][i] = true;
        }
    }
    // Overlaps, in offset order: a chunk overlaps another track's when that
    // track reaches past its start.
    std::sort(placed.begin(), placed.end(), [](const Placed& a, const Placed& b) { return a.begin < b.begin; });
    struct Reach {
        uint64_t end = 0;
        size_t chunk = 0;
    };
    std::vector<Reach> reach(tracks.size());
    auto isSound = [&](size_t k) { return tracks[k].handler == BoxType("soun"); };
    for (const Placed& p : placed) {
        for (size_t u = 0; u < tracks.size(); ++u) {
            if (u == p.track || reach[u].end <= p.begin) continue;
            // The sound goes, when there is sound; the pictures stay whole.
            if (isSound(p.track) || isSound(u)) {
                if (isSound(p.track)) bad[p.track][p.chunk] = true;
                if (isSound(u)) bad[u][reach[u].chunk] = true;
            } else {
                bad[p.track][p.chunk] = true;
                bad[u][reach[u].chunk] = true;
            }
        }
        if (p.end > reach[p.track].end) reach[p.track] = {p.end, p.chunk};
    }
    bool anyBad = false;
    for (size_t k = 0; k < tracks.size(); ++k) {
        MovTrackTable& t = tracks[k];
        for (size_t i = 0; i < t.chunks.size(); ++i) {
            if (!bad[k][i]) continue;
            anyBad = true;
            if (isSound(k)) t.misplaced = true;
            if (t.handler != BoxType("vide")) continue;
            MovChunk& c = t.chunks[i];
            c.inside = false;
            for (uint64_t s = c.firstSample; s < c.firstSample + c.samples && s < t.sampleInside.size(); ++s)
                t.sampleInside[size_t(s)] = 0;
        }
    }
    // Any chunk where the tables cannot hold it (media data moved under
    // unchanged tables: a box put in front of it, the movie box moved or
    // grown) leaves every other offset in doubt too, the sound's among them.
    if (anyBad)
        for (MovTrackTable& t : tracks)
            if (t.handler == BoxType("soun")) t.misplaced = true;
}

// Whether a probed picture's bytes are of its description's format: an AVC
// sample is tiled exactly by its NAL units' length prefixes (none empty), a JPEG sample
// starts with its start-of-image marker. Other formats are not probed.
bool ProbeMatches(const BoxSource& src, uint32_t type, int lengthSize, const MovTrackTable::Probe& p) {
    if (type == BoxType("jpeg") || type == BoxType("mjpa")) {
        uint8_t soi[2];
        return p.bytes >= 2 && src.ReadAt(p.offset, soi, 2) && soi[0] == 0xFF && soi[1] == 0xD8;
    }
    if (type != BoxType("avc1")) return true;
    uint64_t pos = 0;
    for (int units = 0; pos < p.bytes; ++units) {
        if (units >= 4096 || p.bytes - pos < uint64_t(lengthSize)) return false;
        uint8_t len[4];
        if (!src.ReadAt(p.offset + pos, len, size_t(lengthSize))) return false;
        uint64_t n = 0;
        for (int i = 0; i < lengthSize; ++i) n = (n << 8) | len[i];
        pos += uint64_t(lengthSize);
        // A unit holds at least its header byte.
        if (n == 0 || n > p.bytes - pos) return false;
        pos += n;
    }
    return pos == p.bytes;
}

// A shift of the media data that keeps every chunk inside it is found by
// the pictures' own bytes: a mismatch leaves the sound out as above.
void ProbePictures(const BoxSource& src, MovTables* tables) {
    int lengthSize = 4;
    bool configRead = false;
    bool mismatch = false;
    for (const MovTrackTable& t : tables->tracks) {
        if (t.handler != BoxType("vide")) continue;
        if (t.descriptionType == BoxType("avc1") && !configRead) {
            std::vector<uint8_t> avcc;
            if (!FindAvcConfig(src, &avcc)) avcc.clear();
            if (avcc.size() >= 5) lengthSize = (avcc[4] & 3) + 1;
            configRead = true;
            tables->avcConfigRead = true;
            tables->avcConfig = std::move(avcc);
        }
        for (const MovTrackTable::Probe& p : t.probes) {
            if (p.sample >= t.sampleInside.size() || !t.sampleInside[size_t(p.sample)]) continue;
            if (!ProbeMatches(src, t.descriptionType, lengthSize, p)) mismatch = true;
        }
    }
    if (mismatch)
        for (MovTrackTable& t : tables->tracks)
            if (t.handler == BoxType("soun")) t.misplaced = true;
}

// Every chunk's offset, of every track, in order. A track's chunks mostly
// lie in file order: each track's run is merged in, sorted first only when
// it is not in order.
std::vector<uint64_t> SortedChunkOffsets(const MovTables& tables) {
    size_t total = 0;
    for (const MovTrackTable& t : tables.tracks) total += t.chunks.size();
    std::vector<uint64_t> offsets;
    offsets.reserve(total);
    for (const MovTrackTable& t : tables.tracks) {
        const size_t from = offsets.size();
        for (const MovChunk& c : t.chunks) offsets.push_back(c.offset);
        const auto run = offsets.begin() + std::ptrdiff_t(from);
        if (!std::is_sorted(run, offsets.end())) std::sort(run, offsets.end());
        std::inplace_merge(offsets.begin(), run, offsets.end());
    }
    return offsets;
}

// libquicktime reads sound a chunk at a time, into a buffer it sizes by
// the distance from the chunk to the next chunk of any track (the last
// one: to the end of the movie data), kept in an int; it reads the first
// chunk while it opens the file. A gap of gigabytes between two offsets
// asks for that much memory, and past 2 GiB the size wraps and the read
// overruns the buffer.
bool SoundChunkGapsBounded(const BoxSource& src, const MovTables& tables, const std::vector<bool>& sound,
                           std::string* why) {
    const std::vector<uint64_t> offsets = SortedChunkOffsets(tables);
    uint64_t dataEnd = 0;
    bool dataEndKnown = false;
    for (size_t k = 0; k < tables.tracks.size(); ++k) {
        if (!sound[k]) continue;
        for (const MovChunk& c : tables.tracks[k].chunks) {
            const auto next = std::upper_bound(offsets.begin(), offsets.end(), c.offset);
            uint64_t gap = 0;
            if (next != offsets.end()) {
                gap = *next - c.offset;
            } else {
                if (!dataEndKnown) {
                    dataEnd = ClaimedMovieDataEnd(src);
                    dataEndKnown = true;
                }
                gap = dataEnd > c.offset ? dataEnd - c.offset : 0;
            }
            if (gap > kMovMaxSampleBytes) {
                *why = "a sound chunk far from the next chunk";
                return false;
            }
        }
    }
    return true;
}

// Sound chunks that run to the next chunk of any track, or to the end of
// the media data they start in: their bytes, and whether the file holds
// them. A sound chunk sized by its description that leaves a gap in front
// of the next chunk of the same media data is not of that description (a
// track labelled with another format than it holds): the sound is left out.
void SizeChunksByExtent(const BoxSource& src, const std::vector<Range>& data, MovTables* tables) {
    bool any = false;
    for (const MovTrackTable& t : tables->tracks) {
        any = any || t.sizesFromDescription;
        for (const MovChunk& c : t.chunks) any = any || c.sizedByExtent;
    }
    if (!any) return;
    const std::vector<uint64_t> offsets = SortedChunkOffsets(*tables);
    const uint64_t fileSize = src.Size();
    for (MovTrackTable& t : tables->tracks)
        for (MovChunk& c : t.chunks) {
            if (!c.sizedByExtent && !t.sizesFromDescription) continue;
            uint64_t end = c.offset;
            for (const Range& d : data)
                if (c.offset >= d.begin && c.offset < d.end) end = std::min(d.end, fileSize);
            const auto next = std::upper_bound(offsets.begin(), offsets.end(), c.offset);
            const bool nextInData = next != offsets.end() && *next < end;
            if (nextInData) end = *next;
            if (!c.sizedByExtent) {
                if (nextInData && c.inside && c.bytes > 0 && c.offset + c.bytes < end) t.misplaced = true;
                continue;
            }
            c.bytes = end > c.offset ? std::min<uint64_t>(end - c.offset, kMovMaxSampleBytes) : 0;
            c.inside = c.inside && c.bytes > 0 && c.offset <= fileSize && c.bytes <= fileSize - c.offset;
        }
}

// A sound chunk behind which no chunk of any track follows in its media
// data ends where that media data ends (its box claims no more than the
// file holds): bytes inserted or removed in front of it leave it short of
// the end or past it, on bytes that are not its own. Such a chunk is not
// played.
void CheckLastSoundChunks(const BoxSource& src, const std::vector<Range>& data, MovTables* tables) {
    const uint64_t fileSize = src.Size();
    for (const Range& d : data) {
        if (d.end > fileSize) continue;
        // The chunk that starts last in this media data.
        MovChunk* last = nullptr;
        bool lastIsSound = false;
        for (MovTrackTable& t : tables->tracks)
            for (MovChunk& c : t.chunks)
                if (c.offset >= d.begin && c.offset < d.end && (!last || c.offset >= last->offset)) {
                    last = &c;
                    lastIsSound = t.handler == BoxType("soun");
                }
        if (last && lastIsSound && last->inside && last->bytes > 0 && last->offset + last->bytes != d.end)
            last->inside = false;
    }
}

}  // namespace

uint64_t MovSoundChunkBytes(uint32_t type, const MovSoundDescription& d, uint64_t frames) {
    const uint64_t ch = d.channels ? d.channels : 1;
    if (type == BoxType("mp4a") || type == BoxType(".mp3") || type == BoxType("ac-3") ||
        type == BoxType("ms\0U"))
        return 0;
    auto blocks = [&](uint64_t perBlock, uint64_t blockBytes) { return (frames + perBlock - 1) / perBlock * blockBytes; };
    if (d.version == 1 && d.samplesPerPacket > 0 && d.bytesPerFrame > 0)
        return blocks(d.samplesPerPacket, d.bytesPerFrame);
    if (type == BoxType("ima4")) return blocks(64, 34 * ch);
    if (type == BoxType("ulaw") || type == BoxType("alaw")) return frames * ch;
    if (type == BoxType("in24")) return frames * 3 * ch;
    if (type == BoxType("in32") || type == BoxType("fl32")) return frames * 4 * ch;
    if (type == BoxType("fl64")) return frames * 8 * ch;
    return frames * std::max<uint64_t>(1, ch * d.bits / 8);
}

bool MovPictureFramed(uint32_t type, int lengthSize, const uint8_t* data, size_t size) {
    if (type == BoxType("jpeg") || type == BoxType("mjpa")) return size >= 2 && data[0] == 0xFF && data[1] == 0xD8;
    if (type != BoxType("avc1")) return true;
    if (lengthSize < 1 || lengthSize > 4) lengthSize = 4;
    size_t pos = 0;
    while (pos < size) {
        if (size - pos < size_t(lengthSize)) return false;
        uint64_t n = 0;
        for (int i = 0; i < lengthSize; ++i) n = (n << 8) | data[pos + size_t(i)];
        pos += size_t(lengthSize);
        if (n == 0 || n > size - pos) return false;
        pos += size_t(n);
    }
    return size > 0;
}

bool MovPictureStartFramed(uint32_t type, int lengthSize, const uint8_t* head, size_t headBytes, uint64_t sampleBytes) {
    if (type == BoxType("jpeg") || type == BoxType("mjpa"))
        return headBytes >= 2 && head[0] == 0xFF && head[1] == 0xD8;
    if (type != BoxType("avc1")) return true;
    if (lengthSize < 1 || lengthSize > 4) lengthSize = 4;
    if (headBytes <= size_t(lengthSize) || sampleBytes <= uint64_t(lengthSize)) return false;
    uint64_t n = 0;
    for (int i = 0; i < lengthSize; ++i) n = (n << 8) | head[i];
    // A unit holds at least its header byte, whose top bit is clear.
    const uint8_t h = head[lengthSize];
    return n > 0 && n <= sampleBytes - uint64_t(lengthSize) && !(h & 0x80) && (h & 0x1F) != 0;
}

bool MovTrackTable::AllInside() const {
    for (const MovChunk& c : chunks)
        if (!c.inside) return false;
    return true;
}

const MovChunk* MovTrackTable::ChunkAtTime(uint64_t t) const {
    auto it = std::upper_bound(chunks.begin(), chunks.end(), t,
                               [](uint64_t v, const MovChunk& c) { return v < c.firstTime; });
    if (it == chunks.begin()) return nullptr;
    --it;
    return t < it->firstTime + it->duration ? &*it : nullptr;
}

const MovTrackTable* MovTables::Track(uint32_t handler, int n) const {
    for (const MovTrackTable& t : tracks)
        if (t.handler == handler && n-- == 0) return &t;
    return nullptr;
}

bool CheckMovSampleTables(const BoxSource& src, MovTables* tables, std::string* why) {
    std::string local;
    if (!why) why = &local;
    MovTables result;
    const uint64_t fileSize = src.Size();
    // Top level: what follows the last whole box (media data cut off while
    // written, a lock trailer, a cut "free" box) is left alone; the movie
    // box must be whole.
    std::vector<BoxInfo> top;
    BoxRange r(src, 0, fileSize);
    BoxInfo b;
    while (r.Next(&b)) {
        if (top.size() >= 4096) {
            *why = "too many boxes";
            return false;
        }
        top.push_back(b);
    }
    // A top-level box of size 0 runs to the end of the file here, but
    // libquicktime steps one byte past its start and reads on from there:
    // what lies inside (a second movie box) becomes its own.
    if (!top.empty()) {
        uint8_t size[4];
        const BoxInfo& last = top.back();
        if (src.ReadAt(last.offset, size, 4) && platform::Be32(size) == 0 &&
            (last.type != BoxType("mdat") || MovieBoxInside(src, last.PayloadOffset(), last.End()))) {
            *why = "a box without its size that libquicktime would read into";
            return false;
        }
    }
    for (const BoxInfo& t : top)
        if (t.type == BoxType("ftyp") && !CheckMovFileTypeBox(src, t, why)) return false;
    const BoxInfo* moov = nullptr;
    for (const BoxInfo& t : top) {
        if (t.type != BoxType("moov")) continue;
        if (moov) {
            *why = "two movie boxes";
            return false;
        }
        moov = &t;
    }
    if (!moov) {
        *why = "no movie box";
        return false;
    }
    std::vector<BoxInfo> moovKids, udtaKids;
    std::vector<bool> sound;  // per track: libquicktime reads it as sound
    if (!ChildrenOf(src, *moov, &moovKids, why)) return false;
    std::vector<uint64_t> withoutMedia;
    if (!CheckMovBoxesAsRead(src, *moov, why, &withoutMedia)) return false;
    if (const BoxInfo* udta = Child(moovKids, "udta"))
        if (!ChildrenOf(src, *udta, &udtaKids, why)) return false;
    for (const BoxInfo& t : moovKids) {
        if (t.type != BoxType("trak")) continue;
        if (result.tracks.size() >= size_t(kMovMaxTracks)) {
            *why = "too many tracks";
            return false;
        }
        MovTrackTable table;
        bool readAsSound = false;
        if (!CheckTrack(src, t, &table, &readAsSound, why)) return false;
        table.withoutMedia = std::count(withoutMedia.begin(), withoutMedia.end(), t.offset) > 0;
        result.tracks.push_back(std::move(table));
        sound.push_back(readAsSound);
    }
    // libquicktime reads through a null track list when there is none.
    if (result.tracks.empty()) {
        *why = "a movie without tracks";
        return false;
    }
    // A track whose media libquicktime passes over: the sound of the one
    // sound track is left out; a picture track without its media crashes
    // the library's reads, and with two sound tracks the library's first
    // would not be this check's first.
    for (size_t i = 0; i < result.tracks.size(); ++i) {
        if (!result.tracks[i].withoutMedia) continue;
        if (!sound[i] || std::count(sound.begin(), sound.end(), true) > 1) {
            *why = "a track whose media libquicktime would not read";
            return false;
        }
    }
    if (!SoundChunkGapsBounded(src, result, sound, why)) return false;
    const std::vector<Range> data = MovieData(src);
    SizeChunksByExtent(src, data, &result);
    PlaceChunks(src, &result);
    CheckLastSoundChunks(src, data, &result);
    ProbePictures(src, &result);
    if (tables) *tables = std::move(result);
    return true;
}
