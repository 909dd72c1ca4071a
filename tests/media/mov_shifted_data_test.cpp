// Media data moved under unchanged tables, anywhere in a recording: bytes
// put in or taken out, or a box put in, at the first, a middle and one of
// the last sound chunks (the media data's size grown or shrunk to match),
// or a box put in front of the media data. Read to its end, sound first or
// with the pictures, the reader plays nothing but the recording's tone and
// silence. Whole recordings, index first and last, keep their sound.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "sdk/AVICtx/fileio/DiskFileIO.h"
#include "sdk/AVICtx/mov/QTDec.h"
#include "fixtures/mov_builder.h"
#include "platform/textconv.h"

namespace {

using movfix::Bytes;

uint32_t Get32(const Bytes& b, size_t at) {
    return uint32_t(b[at]) << 24 | uint32_t(b[at + 1]) << 16 | uint32_t(b[at + 2]) << 8 | b[at + 3];
}
void Put32(Bytes& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + size_t(i)] = uint8_t(v >> (24 - 8 * i));
}

struct At {
    size_t at, size;
    size_t payload() const { return at + 8; }
    size_t end() const { return at + size; }
};
// The first box of the type in [begin, end) (32-bit sizes: the fixture's).
std::optional<At> Find(const Bytes& b, size_t begin, size_t end, const char* type) {
    for (size_t at = begin; at + 8 <= end;) {
        const size_t size = Get32(b, at);
        if (size < 8 || at + size > end) return std::nullopt;
        if (std::memcmp(&b[at + 4], type, 4) == 0) return At{at, size};
        at += size;
    }
    return std::nullopt;
}

// The chunk offsets of the track of the handler.
std::vector<uint32_t> ChunkOffsets(const Bytes& b, const char* handler) {
    auto moov = Find(b, 0, b.size(), "moov");
    if (!moov) return {};
    for (size_t at = moov->payload(); at + 8 <= moov->end();) {
        auto trak = Find(b, at, moov->end(), "trak");
        if (!trak) break;
        at = trak->end();
        auto mdia = Find(b, trak->payload(), trak->end(), "mdia");
        auto hdlr = mdia ? Find(b, mdia->payload(), mdia->end(), "hdlr") : std::nullopt;
        if (!hdlr || std::memcmp(&b[hdlr->payload() + 8], handler, 4) != 0) continue;
        auto minf = Find(b, mdia->payload(), mdia->end(), "minf");
        auto stbl = minf ? Find(b, minf->payload(), minf->end(), "stbl") : std::nullopt;
        auto stco = stbl ? Find(b, stbl->payload(), stbl->end(), "stco") : std::nullopt;
        if (!stco) return {};
        std::vector<uint32_t> out(Get32(b, stco->payload() + 4));
        for (size_t i = 0; i < out.size(); ++i) out[i] = Get32(b, stco->payload() + 8 + 4 * i);
        return out;
    }
    return {};
}

enum class Where { FirstSound, MiddleSound, LastButOneSound, LastSound };
struct Shift {
    int bytes;         // put in (> 0) or taken out (< 0)
    bool box;          // a "free" box of that size instead of loose bytes
};

// The recording with its media data moved at the sound chunk; the media
// data's box grows or shrinks to match, so that the file's boxes hold.
Bytes Shifted(const Bytes& movie, Where where, Shift s) {
    Bytes b = movie;
    std::vector<uint32_t> sound = ChunkOffsets(b, "soun");
    auto mdat = Find(b, 0, b.size(), "mdat");
    if (sound.size() < 6 || !mdat) return {};
    std::sort(sound.begin(), sound.end());
    const size_t at = where == Where::FirstSound        ? sound[0]
                      : where == Where::MiddleSound     ? sound[sound.size() / 2]
                      : where == Where::LastButOneSound ? sound[sound.size() - 2]
                                                        : sound.back();
    if (s.bytes > 0) {
        Bytes in(size_t(s.bytes), 0);
        for (size_t i = 0; i < in.size(); ++i) in[i] = uint8_t(0x9D + 37 * i);
        if (s.box) {
            Put32(in, 0, uint32_t(in.size()));
            std::memcpy(&in[4], "free", 4);
        }
        b.insert(b.begin() + long(at), in.begin(), in.end());
    } else {
        b.erase(b.begin() + long(at), b.begin() + long(at) + (-s.bytes));
    }
    Put32(b, mdat->at, uint32_t(int64_t(mdat->size) + s.bytes));
    return b;
}

// A free box put in front of the media data, at the top level.
Bytes BoxInFront(const Bytes& movie, size_t bytes) {
    Bytes b = movie;
    auto mdat = Find(b, 0, b.size(), "mdat");
    if (!mdat) return {};
    Bytes box(bytes, 0);
    Put32(box, 0, uint32_t(bytes));
    std::memcpy(&box[4], "free", 4);
    b.insert(b.begin() + long(mdat->at), box.begin(), box.end());
    return b;
}

struct Heard {
    bool opened = false;
    size_t foreign = 0;  // neither the tone's samples nor silence
    int peak = 0;
    size_t samples = 0;
};

Heard Play(const std::string& path, const std::set<int16_t>& tone, bool picturesFirst) {
    Heard h;
    DiskFileIO file;
    QTDec dec(&file);
    h.opened = dec.Open(platform::Utf8ToWide(path).c_str(), 1) == 0;
    if (!h.opened) return h;
    MediaVideoFrame* frame = nullptr;
    MediaAudioPacket* packet = nullptr;
    auto readPictures = [&](uint32_t upTo) {
        while (dec.GetCurrentFrame() < upTo && dec.GetCurrentFrame() < dec.GetFrameCount())
            if (!dec.ReadNextVideoFrame(&frame) && dec.GetCurrentFrame() >= dec.GetFrameCount()) break;
    };
    for (uint32_t second = 0; second < 30; ++second) {
        if (picturesFirst) readPictures((second + 1) * dec.GetFrameRate());
        MediaAudioPacket* a = dec.ReadAudio(&packet);
        if (!a) break;
        const int16_t* s = reinterpret_cast<const int16_t*>(a->data);
        for (uint32_t i = 0; i < a->length / 2; ++i) {
            if (s[i] && !tone.count(s[i])) ++h.foreign;
            h.peak = std::max(h.peak, std::abs(int(s[i])));
            ++h.samples;
        }
    }
    ReleaseFrameRef(frame);
    FreeMediaAudioPacket(packet);
    return h;
}

class ShiftedMediaData : public ::testing::TestWithParam<bool> {  // index first
protected:
    void SetUp() override {
        dir = movfix::MakeTempDir("shifted");
        ASSERT_FALSE(dir.empty());
        whole = dir + "/whole.mov";
        std::vector<std::string> args = {
            "ffmpeg", "-nostdin", "-y", "-v", "error", "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=8000:duration=6",
            "-f", "lavfi", "-i", "testsrc=size=160x120:rate=30:duration=6", "-map", "1:v", "-map", "0:a", "-c:v",
            "libx264", "-bf", "0", "-g", "15", "-c:a", "pcm_s16le", "-f", "mov"};
        if (GetParam()) args.insert(args.end(), {"-movflags", "+faststart"});
        args.push_back(whole);
        ASSERT_EQ(movfix::Run(args), 0);
        ASSERT_TRUE(movfix::ReadFile(whole, &movie));
        std::vector<int16_t> ref;
        ASSERT_TRUE(movfix::DecodeAudioS16(whole, &ref));
        tone.insert(ref.begin(), ref.end());
        for (int16_t v : ref) tonePeak = std::max(tonePeak, std::abs(int(v)));
        ASSERT_GT(tonePeak, 1000);
    }
    void TearDown() override { movfix::RemoveTree(dir); }
    std::string dir, whole;
    Bytes movie;
    std::set<int16_t> tone;
    int tonePeak = 0;
};

TEST_P(ShiftedMediaData, WholeRecordingKeepsItsSound) {
    for (bool picturesFirst : {false, true}) {
        const Heard h = Play(whole, tone, picturesFirst);
        ASSERT_TRUE(h.opened);
        EXPECT_EQ(h.foreign, 0u);
        EXPECT_EQ(h.peak, tonePeak);
        EXPECT_EQ(h.samples, 6u * 8000u);
    }
    // every sample where ffmpeg has it
    DiskFileIO file;
    QTDec dec(&file);
    ASSERT_EQ(dec.Open(platform::Utf8ToWide(whole).c_str(), 1), 0);
    std::vector<int16_t> ref, got;
    ASSERT_TRUE(movfix::DecodeAudioS16(whole, &ref));
    MediaAudioPacket* p = nullptr;
    while (MediaAudioPacket* a = dec.ReadAudio(&p)) {
        const int16_t* s = reinterpret_cast<const int16_t*>(a->data);
        got.insert(got.end(), s, s + a->length / 2);
    }
    FreeMediaAudioPacket(p);
    ASSERT_GE(got.size(), ref.size());
    EXPECT_TRUE(std::equal(ref.begin(), ref.end(), got.begin()));
}

TEST_P(ShiftedMediaData, NoForeignSoundWhereverTheDataMoved) {
    std::vector<Shift> shifts;
    for (int k = 1; k <= 16; ++k) shifts.push_back({k, false});
    for (int k : {-1, -2, -5, -16}) shifts.push_back({k, false});
    for (int k : {8, 24, 40}) shifts.push_back({k, true});
    int cases = 0;
    for (Where where : {Where::FirstSound, Where::MiddleSound, Where::LastButOneSound, Where::LastSound})
        for (const Shift& s : shifts) {
            SCOPED_TRACE(::testing::Message() << "at " << int(where) << " by " << s.bytes << (s.box ? " (box)" : ""));
            const Bytes b = Shifted(movie, where, s);
            ASSERT_FALSE(b.empty());
            const std::string path = dir + "/shifted.mov";
            ASSERT_TRUE(movfix::WriteFile(path, b));
            for (bool picturesFirst : {false, true}) {
                const Heard h = Play(path, tone, picturesFirst);
                if (!h.opened) continue;  // refused as damaged: nothing played
                EXPECT_EQ(h.foreign, 0u) << (picturesFirst ? "with pictures" : "sound only");
                EXPECT_LE(h.peak, tonePeak);
            }
            ++cases;
        }
    for (size_t bytes : {8u, 16u, 40u}) {
        SCOPED_TRACE(::testing::Message() << "box of " << bytes << " in front");
        const std::string path = dir + "/box.mov";
        ASSERT_TRUE(movfix::WriteFile(path, BoxInFront(movie, bytes)));
        for (bool picturesFirst : {false, true}) {
            const Heard h = Play(path, tone, picturesFirst);
            if (!h.opened) continue;
            EXPECT_EQ(h.foreign, 0u);
            EXPECT_LE(h.peak, tonePeak);
        }
    }
    EXPECT_EQ(cases, 4 * 23);
}

INSTANTIATE_TEST_SUITE_P(Mov, ShiftedMediaData, ::testing::Bool(),
                         [](const auto& info) { return info.param ? std::string("IndexFirst") : std::string("IndexLast"); });

}  // namespace
