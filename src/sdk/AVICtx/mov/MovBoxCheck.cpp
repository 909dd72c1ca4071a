#include "sdk/AVICtx/mov/MovBoxCheck.h"

#include <cstdint>
#include <vector>

#include "platform/bytes.h"

namespace {

// How the library's reader of a box leaves its cursor.
enum class Read {
    Fields,     // takes its fields only and goes on from behind them
    Skip,       // takes its fields and skips to the box's end
    Container,  // reads its children from one cursor, one header at least
    Own,        // a reader of its own below
    Refused,    // a road no camera recording takes, read unchecked by the library
};

// The bytes a reader takes behind the header, read from the file at the
// cursor (the library reads them wherever the box ends).
using FieldsOf = bool (*)(const BoxSource& src, uint64_t at, uint64_t* taken);

// One header as the library reads it at a cursor: size 0 ends the box at
// its own start, size 1 takes the 64-bit size (at least 8).
struct Header {
    uint32_t type = 0;
    uint64_t start = 0, fieldsAt = 0, end = 0;
    // Where the library's skip of the box leaves the cursor.
    uint64_t Skipped() const { return end == start ? start + 1 : end; }
};

// A reader of its own: true with the cursor it leaves, or false with the reason.
using OwnReader = bool (*)(const BoxSource& src, const Header& h, uint64_t* cursor, std::string* why);

struct Rule;
struct Rules {
    const Rule* rules;
    size_t count;
};
struct Rule {
    char type[5];
    Read read;
    FieldsOf fields = nullptr;
    OwnReader own = nullptr;
    Rules kids{nullptr, 0};
};

bool Byte(const BoxSource& src, uint64_t at, uint8_t* v) { return src.ReadAt(at, v, 1); }
bool Be16At(const BoxSource& src, uint64_t at, uint32_t* v) {
    uint8_t b[2];
    if (!src.ReadAt(at, b, 2)) return false;
    *v = uint32_t(b[0] << 8 | b[1]);
    return true;
}
bool Be32At(const BoxSource& src, uint64_t at, uint32_t* v) {
    uint8_t b[4];
    if (!src.ReadAt(at, b, 4)) return false;
    *v = platform::Be32(b);
    return true;
}
std::string Quoted(uint32_t type) {
    const char c[5] = {char(type >> 24), char(type >> 16), char(type >> 8), char(type), 0};
    return std::string("\"") + c + "\"";
}

bool HeaderAt(const BoxSource& src, uint64_t at, Header* h) {
    uint8_t b[16];
    if (!src.ReadAt(at, b, 8)) return false;
    uint64_t size = platform::Be32(b);
    h->type = platform::Be32(b + 4);
    h->start = at;
    h->fieldsAt = at + 8;
    if (size == 1) {
        if (!src.ReadAt(at + 8, b + 8, 8)) return false;
        size = (uint64_t(platform::Be32(b + 8)) << 32) | platform::Be32(b + 12);
        if (size < 8) size = 8;
        h->fieldsAt = at + 16;
    }
    // The library adds the size in signed 64 bits.
    if (size > (uint64_t(1) << 62)) return false;
    h->end = at + size;
    return true;
}

// ---- readers that take their fields only -----------------------------------

// The movie header: 32-bit times in version 0, 64-bit in 1; any other
// version is read with no times at all.
bool MovieHeaderFields(const BoxSource& src, uint64_t at, uint64_t* taken) {
    uint8_t v;
    if (!Byte(src, at, &v)) return false;
    *taken = v == 0 ? 100 : v == 1 ? 112 : 88;
    return true;
}
bool TrackHeaderFields(const BoxSource& src, uint64_t at, uint64_t* taken) {
    uint8_t v;
    if (!Byte(src, at, &v)) return false;
    *taken = v == 0 ? 84 : v == 1 ? 96 : 72;
    return true;
}
// The media header is read as version 0 whatever its version says.
bool MediaHeaderFields(const BoxSource&, uint64_t, uint64_t* taken) {
    *taken = 24;
    return true;
}
bool VideoMediaHeaderFields(const BoxSource&, uint64_t, uint64_t* taken) {
    *taken = 12;
    return true;
}
bool SoundMediaHeaderFields(const BoxSource&, uint64_t, uint64_t* taken) {
    *taken = 8;
    return true;
}
bool NullMediaHeaderFields(const BoxSource&, uint64_t, uint64_t* taken) {
    *taken = 4;
    return true;
}
// Without the 2 reserved bytes QuickTime writes: the library stumbles over
// them into the next box's header, byte by byte.
bool BaseMediaInfoFields(const BoxSource&, uint64_t, uint64_t* taken) {
    *taken = 14;
    return true;
}
// The edit list: 12-byte entries in every version (a version 1 list's
// 20-byte entries are read as 12).
bool EditListFields(const BoxSource& src, uint64_t at, uint64_t* taken) {
    uint32_t n;
    if (!Be32At(src, at + 4, &n)) return false;
    *taken = 8 + 12 * uint64_t(n);
    return true;
}
// A colour table in the movie box: seed, flags, the count less one, then
// 8 bytes a colour.
bool ColourTableFields(const BoxSource& src, uint64_t at, uint64_t* taken) {
    uint32_t n;
    if (!Be16At(src, at + 6, &n)) return false;
    *taken = 8 + 8 * (uint64_t(n) + 1);
    return true;
}
// Timecode media information: fixed fields, then the font name as a
// length byte and that many bytes. The library takes the length as signed:
// one of 128 or more moves its cursor back, and it reads the box again.
bool TimecodeInfoFields(const BoxSource& src, uint64_t at, uint64_t* taken) {
    uint8_t len;
    if (!Byte(src, at + 24, &len) || len >= 128) return false;
    *taken = 25 + uint64_t(len);
    return true;
}

// ---- readers of their own --------------------------------------------------

// The media handler: its subtype "obje", "pano" or "qtvr" sends the library
// down its QuickTime VR road, which reads the track's first chunk offset
// whether the track has one or not and walks atoms in the sample data by
// their sizes, past the end of the file.
bool MediaHandler(const BoxSource& src, const Header& h, uint64_t* cursor, std::string* why) {
    uint32_t subtype = 0;
    Be32At(src, h.fieldsAt + 8, &subtype);
    if (subtype == BoxType("obje") || subtype == BoxType("pano") || subtype == BoxType("qtvr")) {
        *why = "a QuickTime VR track";
        return false;
    }
    *cursor = h.Skipped();
    return true;
}

// Text of the generic media header: 36 bytes; the library skips what is
// more.
bool GenericText(const BoxSource&, const Header& h, uint64_t* cursor, std::string*) {
    *cursor = h.fieldsAt + 36 < h.end ? h.end : h.fieldsAt + 36;
    return true;
}

// The data references: a count, for which the library allocates, then that
// many entries, each read by its own 32-bit size, of which it copies all
// but the 12 bytes of size, type, version and flags into a buffer of that
// size and ends it there: an entry shorter than those 12 bytes makes it
// write in front of its buffer.
bool DataReferences(const BoxSource& src, const Header& h, uint64_t* cursor, std::string* why) {
    uint32_t count;
    if (!Be32At(src, h.fieldsAt + 4, &count) || h.end < h.fieldsAt + 8 ||
        uint64_t(count) * 12 > h.end - h.fieldsAt - 8) {
        *why = "the data references count more entries than they hold";
        return false;
    }
    uint64_t at = h.fieldsAt + 8;
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t size;
        if (!Be32At(src, at, &size) || size < 12 || at + size > src.Size()) {
            *why = "a data reference shorter than its fields";
            return false;
        }
        at += size;
    }
    *cursor = at;
    return true;
}

// Track references: box after box while the cursor is inside, each a list
// of 32-bit track ids to its end; the library takes the first id of a
// timecode reference whatever the list holds.
bool TrackReferences(const BoxSource& src, const Header& h, uint64_t* cursor, std::string* why) {
    uint64_t at = h.fieldsAt;
    while (at < h.end) {
        uint32_t size;
        if (h.end - at < 8 || !Be32At(src, at, &size) || size < 12 || size > h.end - at || (size - 8) % 4) {
            *why = "a track reference without whole track ids or outside its box";
            return false;
        }
        at += size;
    }
    *cursor = at;
    return true;
}

// An MPEG-4 descriptor length: up to 4 bytes of 7 bits.
bool DescriptorLength(const BoxSource& src, uint64_t* at, uint64_t end, uint32_t* len) {
    *len = 0;
    for (int i = 0; i < 4; ++i) {
        uint8_t c;
        if (*at >= end || !Byte(src, *at, &c)) return false;
        ++*at;
        *len = (*len << 7) | (c & 0x7F);
        if (!(c & 0x80)) break;
    }
    return true;
}

// The initial object descriptor: the library takes (length - 7) / 6 track
// entries by the descriptor's length, allocating for them first; then it
// skips the box.
bool ObjectDescriptor(const BoxSource& src, const Header& h, uint64_t* cursor, std::string* why) {
    uint64_t at = h.fieldsAt + 5;  // version, flags and the tag
    const uint64_t end = h.end;
    uint32_t len = 0;
    bool ok = at <= end && DescriptorLength(src, &at, end, &len) && end - at >= 7;
    at += 7;
    const uint32_t tracks = len >= 7 ? (len - 7) / 6 : 0;
    for (uint32_t i = 0; ok && i < tracks; ++i) {
        uint32_t entry;
        ok = ++at <= end && DescriptorLength(src, &at, end, &entry) && end - at >= 4;
        at += 4;
    }
    if (!ok) {
        *why = "an object descriptor that runs past its box";
        return false;
    }
    *cursor = h.Skipped();
    return true;
}

// The movie's user data, walked as the library walks it: from one cursor
// while 8 bytes remain, not box by box. Its "meta" takes 4 bytes and its
// "ilst" none, and the boxes inside them are read on as the user data's
// own; a text takes a 16-bit length and the text (or, behind an "ilst", a
// "data" box whose text is its payload behind 8 bytes, allocated by that
// length); whatever the cursor meets, the library skips to the user data's
// end afterwards.
bool UserData(const BoxSource& src, const Header& udta, uint64_t* cursor, std::string* why) {
    static const uint32_t kTexts[] = {0xA9637079 /* ©cpy */, 0xA9696E66 /* ©inf */, 0xA96E616D /* ©nam */,
                                      0xA9415254 /* ©ART */, 0xA9616C62 /* ©alb */, 0xA974726B /* ©trk */,
                                      0xA9636D74 /* ©cmt */, 0xA9617574 /* ©aut */, 0xA967656E /* ©gen */};
    const uint64_t size = src.Size();
    const uint64_t end = udta.end;
    auto refuse = [&](const char* what) {
        *why = std::string("user data ") + what;
        return false;
    };
    const char* const past = "that libquicktime reads past the end of the file";
    *cursor = udta.Skipped();
    bool ilst = false;
    uint64_t at = udta.fieldsAt;
    for (uint32_t steps = 0; at <= end && end - at >= 8; ++steps) {
        if (steps > (1u << 20)) return refuse("that libquicktime would step through for too long");
        Header h;
        if (!HeaderAt(src, at, &h)) return refuse(past);
        bool text = false;
        for (uint32_t t : kTexts) text = text || h.type == t;
        if (h.type == BoxType("meta")) {
            at = h.fieldsAt + 4;
        } else if (h.type == BoxType("ilst")) {
            ilst = true;
            at = h.fieldsAt;
        } else if (h.type == BoxType("NAVG")) {
            *why = "a QuickTime VR movie";
            return false;
        } else if (h.type == BoxType("ctyp")) {
            uint32_t kind;
            if (!Be32At(src, h.fieldsAt, &kind)) return refuse(past);
            if (kind == BoxType("stna") || kind == BoxType("qtvr") || kind == BoxType("STpn")) {
                *why = "a QuickTime VR movie";
                return false;
            }
            at = h.fieldsAt + 4;
        } else if (h.type == BoxType("hdlr")) {
            // Its fields (and perhaps a name behind them), then the box skipped.
            if (h.fieldsAt + 25 > size) return refuse(past);
            at = h.Skipped();
        } else if (h.type == BoxType("trkn") || (text && ilst)) {
            Header data;
            if (!HeaderAt(src, h.fieldsAt, &data)) return refuse(past);
            if (data.type != BoxType("data")) return true;  // the library leaves the user data here
            uint32_t flags;
            if (!Be32At(src, data.fieldsAt, &flags)) return refuse(past);
            if (h.type == BoxType("trkn")) {
                at = data.fieldsAt + 16;
            } else {
                if (!(flags & 1)) return true;
                // The text's length is the data box's end less the cursor.
                if (data.end < data.fieldsAt + 8) return refuse("text shorter than its fields");
                at = data.end;
            }
        } else if (text) {
            uint32_t len;
            if (!Be16At(src, h.fieldsAt, &len)) return refuse(past);
            at = h.fieldsAt + 4 + len;
        } else {
            at = h.Skipped();
        }
        if (at > size) return refuse(past);
    }
    return true;
}

// ---- the containers ----------------------------------------------------------

constexpr Rule kEditRules[] = {{"elst", Read::Fields, EditListFields}};
constexpr Rule kTimecodeRules[] = {{"tcmi", Read::Fields, TimecodeInfoFields}};
constexpr Rule kGenericRules[] = {{"gmin", Read::Fields, BaseMediaInfoFields},
                                  {"text", Read::Own, nullptr, GenericText},
                                  {"tmcd", Read::Container, nullptr, nullptr, {kTimecodeRules, 1}}};
constexpr Rule kDataInfoRules[] = {{"dref", Read::Own, nullptr, DataReferences}};
constexpr Rule kSampleTableRules[] = {{"stsd", Read::Skip}, {"stts", Read::Skip}, {"ctts", Read::Skip},
                                      {"stss", Read::Skip}, {"stsc", Read::Skip}, {"stsz", Read::Skip},
                                      {"co64", Read::Skip}, {"stco", Read::Skip}};
constexpr Rule kMediaInfoRules[] = {{"vmhd", Read::Fields, VideoMediaHeaderFields},
                                    {"smhd", Read::Fields, SoundMediaHeaderFields},
                                    {"nmhd", Read::Fields, NullMediaHeaderFields},
                                    {"gmhd", Read::Container, nullptr, nullptr, {kGenericRules, 3}},
                                    {"hdlr", Read::Skip},
                                    {"dinf", Read::Container, nullptr, nullptr, {kDataInfoRules, 1}},
                                    {"stbl", Read::Container, nullptr, nullptr, {kSampleTableRules, 8}}};
constexpr Rule kMediaRules[] = {{"mdhd", Read::Fields, MediaHeaderFields},
                                {"hdlr", Read::Own, nullptr, MediaHandler},
                                {"minf", Read::Container, nullptr, nullptr, {kMediaInfoRules, 7}}};
constexpr Rule kTrackRules[] = {{"tkhd", Read::Fields, TrackHeaderFields},
                                {"edts", Read::Container, nullptr, nullptr, {kEditRules, 1}},
                                {"tref", Read::Own, nullptr, TrackReferences},
                                {"mdia", Read::Container, nullptr, nullptr, {kMediaRules, 3}}};
constexpr Rule kMovieRules[] = {{"mvhd", Read::Fields, MovieHeaderFields},
                                {"ctab", Read::Fields, ColourTableFields},
                                {"iods", Read::Own, nullptr, ObjectDescriptor},
                                {"udta", Read::Own, nullptr, UserData},
                                {"cmov", Read::Refused},
                                {"trak", Read::Container, nullptr, nullptr, {kTrackRules, 4}}};

// Walks a container as the library does: from its payload, one header
// after another from where the last reader left the cursor, at least one
// (an empty container hands the library its next sibling as a child).
// Every box the library takes for one of the container's known children
// must be one of the container's own boxes, in place and of its size, and
// every such box of the container must be read; boxes of other types the
// library skips, and that may step it over a box it should read. The
// cursor the walk leaves goes to *cursor.
bool Walk(const BoxSource& src, const BoxInfo& box, Rules rules, uint64_t* cursor, std::string* why,
          std::vector<uint64_t>* withoutMedia) {
    std::vector<BoxInfo> kids;
    BoxRange r(src, box.PayloadOffset(), box.End());
    for (BoxInfo b; kids.size() < 4096 && r.Next(&b);) kids.push_back(b);
    std::vector<bool> read(kids.size(), false);
    auto known = [&](uint32_t type) -> const Rule* {
        for (size_t i = 0; i < rules.count; ++i)
            if (type == BoxType(rules.rules[i].type)) return &rules.rules[i];
        return nullptr;
    };
    uint64_t at = box.PayloadOffset();
    uint32_t steps = 0;
    do {
        if (++steps > (1u << 16)) {
            *why = "a box " + Quoted(box.type) + " that libquicktime would step through for too long";
            return false;
        }
        Header h;
        if (!HeaderAt(src, at, &h)) {
            *why = "a box " + Quoted(box.type) + " that libquicktime reads past the end of the file";
            return false;
        }
        const Rule* rule = known(h.type);
        if (!rule) {
            at = h.Skipped();
            continue;
        }
        size_t k = 0;
        while (k < kids.size() && !(kids[k].offset == h.start && kids[k].End() == h.end && kids[k].type == h.type))
            ++k;
        if (k == kids.size()) {
            *why = "libquicktime would read a box " + Quoted(h.type) + " where " + Quoted(box.type) + " holds none";
            return false;
        }
        read[k] = true;
        switch (rule->read) {
            case Read::Fields: {
                uint64_t taken = 0;
                if (!rule->fields(src, h.fieldsAt, &taken) || h.fieldsAt + taken > src.Size()) {
                    *why = "a box " + Quoted(h.type) + " whose fields libquicktime cannot read";
                    return false;
                }
                at = h.fieldsAt + taken;
                break;
            }
            case Read::Skip: at = h.Skipped(); break;
            case Read::Container:
                if (!Walk(src, kids[k], rule->kids, &at, why, withoutMedia)) return false;
                break;
            case Read::Own:
                if (!rule->own(src, h, &at, why)) return false;
                break;
            case Read::Refused:
                *why = "a box " + Quoted(h.type) + " libquicktime reads unchecked";
                return false;
        }
    } while (at < box.End());
    for (size_t k = 0; k < kids.size(); ++k)
        if (!read[k] && known(kids[k].type)) {
            // A track whose media the library passes over is a track
            // without media to it; the caller decides what that track may be.
            if (withoutMedia && box.type == BoxType("trak") && kids[k].type == BoxType("mdia")) {
                withoutMedia->push_back(box.offset);
                continue;
            }
            *why = "a box " + Quoted(kids[k].type) + " that libquicktime would not read in " + Quoted(box.type);
            return false;
        }
    *cursor = at;
    return true;
}

}  // namespace

bool CheckMovBoxesAsRead(const BoxSource& src, const BoxInfo& moov, std::string* why,
                         std::vector<uint64_t>* withoutMedia) {
    std::string local;
    uint64_t cursor = 0;
    return Walk(src, moov, {kMovieRules, 6}, &cursor, why ? why : &local, withoutMedia);
}

bool CheckMovStreamDescriptor(const BoxSource& src, const BoxInfo& esds, std::string* why) {
    // Version and flags, then the descriptors the library looks for in
    // turn (elementary stream 3, decoder configuration 4, its set-up 5); it
    // stops at the first that is missing or too short, and reads on past
    // the box for one that the box cuts off.
    const uint64_t end = esds.End();
    uint64_t at = esds.PayloadOffset() + 4;
    uint8_t tag = 0;
    uint32_t len = 0;
    auto tagAt = [&] { return at < end && Byte(src, at++, &tag); };
    auto lengthAt = [&] { return DescriptorLength(src, &at, end, &len); };
    bool ok = tagAt();
    if (ok && tag == 0x03) {
        ok = lengthAt();
        if (ok && len < 20) return true;
        at += 3;
    } else {
        at += 2;
    }
    ok = ok && tagAt();
    if (ok && tag != 0x04) return true;
    ok = ok && lengthAt();
    if (ok && len < 15) return true;
    at += 13;
    ok = ok && tagAt();
    if (ok && tag != 0x05) return true;
    if (!ok || !lengthAt() || len > end - at) {
        if (why) *why = "a stream descriptor whose decoder set-up runs past it";
        return false;
    }
    return true;
}

// The text, 3GPP text and timecode descriptions are read by readers of
// their own (by the description's format, in any track): fixed fields,
// then (but for text) boxes walked from one cursor to the description's
// end, of which the font table and the tape name are read by their own
// counts and the cursor goes on behind them. The cursor must stay inside
// the description: a box whose 64-bit size is negative sends it back in
// front of the description, and a font table that counts more than it
// holds reads on past it, each onto bytes that are not the description's.
bool CheckMovTextOrTimecodeDescription(const BoxSource& src, const BoxInfo& desc, std::string* why) {
    std::string local;
    if (!why) why = &local;
    const bool text = desc.type == BoxType("text"), tx3g = desc.type == BoxType("tx3g"),
               tmcd = desc.type == BoxType("tmcd");
    if (!text && !tx3g && !tmcd) return true;
    const uint64_t end = desc.End();
    // Behind the 6 reserved bytes and the data reference index.
    uint64_t at = desc.PayloadOffset() + 8 + (text ? 42 : tx3g ? 30 : 18);
    auto refuse = [&] {
        *why = "a " + Quoted(desc.type) + " description that libquicktime reads past its end";
        return false;
    };
    if (at > end) return refuse();
    if (text) {
        // The font name: a length byte and that many bytes.
        uint8_t len;
        if (!Byte(src, at, &len) || at + 1 + len > end) return refuse();
        return true;
    }
    for (uint32_t steps = 0; at < end; ++steps) {
        if (steps > (1u << 16)) return refuse();
        Header h;
        if (end - at < 8 || !HeaderAt(src, at, &h) || h.fieldsAt > end) return refuse();
        if (tx3g && h.type == BoxType("ftab")) {
            uint32_t fonts;
            if (!Be16At(src, h.fieldsAt, &fonts)) return refuse();
            at = h.fieldsAt + 2;
            for (uint32_t i = 0; i < fonts && at <= end; ++i) {
                uint8_t len;
                if (!Byte(src, at + 2, &len)) return refuse();
                at += 3 + uint64_t(len);
            }
        } else if (tmcd && h.type == BoxType("name")) {
            uint32_t len;
            if (!Be16At(src, h.fieldsAt, &len)) return refuse();
            at = h.fieldsAt + 4 + len;
        } else {
            at = h.Skipped();
        }
        if (at > end) return refuse();
    }
    return true;
}

bool CheckMovFileTypeBox(const BoxSource&, const BoxInfo& ftyp, std::string* why) {
    if (ftyp.PayloadSize() < 8 || (ftyp.PayloadSize() - 8) % 4) {
        if (why) *why = "a file type box of a size libquicktime misreads";
        return false;
    }
    return true;
}
