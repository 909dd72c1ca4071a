// The AVI writer judged from outside: ffprobe and ffmpeg read what it wrote
// (streams, rates, counts, packet positions, a clean decode), the project's
// reader hands back the same frames, sound and user data byte for byte, an
// enciphered file deciphers with the project's RC5 to a header ffprobe
// accepts, and a small segment limit shows the continuation forms.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "avi/avi_test_util.h"
#include "fixtures/ke_avi_builder.h"
#include "platform/eventcb.h"
#include "sdk/AVICtx/avi/AVIEnc.h"
#include "sdk/AVICtx/avi/KEAVICodec.h"
#include "sdk/AVICtx/avi/KEAviFormat.h"
#include "sdk/AVICtx/crypto/CryptoI.h"
#include "sdk/AVICtx/crypto/PasswordList.h"
#include "sdk/AVICtx/fileio/DiskFileIO.h"
#include "writers/writer_test_util.h"

using wtest::Bytes;
using wtest::Le32;
using wtest::U16;

namespace {

const avifix::Streams& Streams() { return wtest::MjpegPcmStreams(); }

struct WriteSpec {
    bool video = true, audio = true;
    std::vector<Bytes> userData;   // per second, the packet's user data as given (empty: none)
    const AviProtection* protection = nullptr;
    uint32_t segmentLimit = 0;
    int dummyEvery = 0;            // a dummy frame after every n-th frame
};

struct Written {
    uint32_t frames = 0, dummies = 0, seconds = 0;
};

// Interleaves a second's pictures and then its sound, as the export does.
bool WriteFile(const std::string& path, const WriteSpec& w, Written* out = nullptr) {
    const avifix::Streams& s = Streams();
    DiskFileIO file;
    AVIEnc enc(&file);
    if (w.segmentLimit) enc.SetSegmentLimit(w.segmentLimit);
    enc.SetCheckSeed(7);
    MediaVideoFormat vf{MEDIA_VCODEC_MJPEG, 320, 240, 0};
    const AviVideoCodec codec{{'M', 'J', 'P', 'G'}, {'M', 'J', 'P', 'G'}, 3};
    MediaAudioFormat af{MEDIA_AFMT_S16LE_MONO, 8080};
    if (enc.Open(U16(path).c_str(), 0, w.video ? &vf : nullptr, &codec, 30, w.audio ? &af : nullptr, nullptr,
                 w.protection) != 0)
        return false;
    Written got;
    size_t f = 0;
    for (size_t sec = 0; sec < s.seconds.size(); ++sec) {
        if (w.video) {
            for (int i = 0; i < 30 && f < s.frames.size(); ++i, ++f) {
                MediaVideoFrame fr{};
                fr.codecId = MEDIA_VCODEC_MJPEG;
                fr.width = 320, fr.height = 240;
                fr.data = const_cast<uint8_t*>(s.frames[f].data());
                fr.dataLength = uint32_t(s.frames[f].size());
                if (enc.WriteVideo(&fr) != 0) return false;
                ++got.frames;
                if (w.dummyEvery && (f + 1) % size_t(w.dummyEvery) == 0) {
                    if (enc.WriteDummyVideo() != 0) return false;
                    ++got.dummies;
                }
            }
        }
        if (w.audio) {
            MediaAudioPacket p{};
            p.formatId = af.formatId;
            p.sampleRate = af.sampleRate;
            p.data = const_cast<uint8_t*>(s.seconds[sec].data());
            p.length = uint32_t(s.seconds[sec].size());
            if (sec < w.userData.size() && !w.userData[sec].empty()) {
                p.userData = const_cast<uint8_t*>(w.userData[sec].data());
                p.userDataLength = uint32_t(w.userData[sec].size());
            }
            if (enc.WriteAudio(&p) != 0) return false;
            ++got.seconds;
        }
    }
    if (enc.Finish() != 0) return false;
    if (enc.Close() != 0) return false;
    if (out) *out = got;
    return true;
}

Bytes FileBytes(const std::string& path) {
    Bytes b;
    movfix::ReadFile(path, &b);
    return b;
}

// A writer of 320 x 240 Motion JPEG at 30 fps with 8080 Hz mono PCM.
int32_t OpenMjpeg(AVIEnc& enc, const std::string& path) {
    const MediaVideoFormat vf{MEDIA_VCODEC_MJPEG, 320, 240, 0};
    const AviVideoCodec codec{{'M', 'J', 'P', 'G'}, {'M', 'J', 'P', 'G'}, 3};
    const MediaAudioFormat af{MEDIA_AFMT_S16LE_MONO, 8080};
    return enc.Open(U16(path).c_str(), 0, &vf, &codec, 30, &af, nullptr, nullptr);
}

// {u32 chunk, u32 12, u32 length, data}: the form the reader attaches.
Bytes RecordForm(uint32_t chunk, const std::string& text) {
    Bytes b(12);
    keavi::PutLe32(b.data(), chunk);
    keavi::PutLe32(b.data() + 4, 12);
    keavi::PutLe32(b.data() + 8, uint32_t(text.size()));
    b.insert(b.end(), text.begin(), text.end());
    return b;
}

class AviWriter : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(Streams().frames.size(), 60u) << "ffmpeg made no streams";
        ASSERT_EQ(Streams().seconds.size(), 2u);
        dir = movfix::MakeTempDir("aviwriter");
    }
    void TearDown() override { movfix::RemoveTree(dir); }
    std::string dir;
};

// Header length, stream count and list sizes for each stream choice, with
// ffprobe's streams, rates, counts and packet positions against the index.
TEST_F(AviWriter, StreamChoicesAsFfprobeSeesThem) {
    struct Case {
        bool video, audio;
        uint32_t H, streams;
    };
    for (const Case c : {Case{true, true, 320, 2}, Case{true, false, 228, 1}, Case{false, true, 180, 1}}) {
        SCOPED_TRACE(std::to_string(c.H));
        const std::string path = dir + "/choice" + std::to_string(c.H) + ".avi";
        WriteSpec w;
        w.video = c.video, w.audio = c.audio;
        ASSERT_TRUE(WriteFile(path, w));
        const Bytes b = FileBytes(path);
        EXPECT_EQ(wtest::Text4(b, 0), "RIFF");
        EXPECT_EQ(Le32(b, 16), c.H - 20);  // hdrl size
        EXPECT_EQ(Le32(b, 56), c.streams);
        EXPECT_EQ(wtest::Text4(b, c.H), "LIST");
        EXPECT_EQ(wtest::Text4(b, c.H + 8), "movi");
        EXPECT_EQ(uint64_t(Le32(b, 4)) + 8, c.video ? b.size() : uint64_t(c.H) + 8 + Le32(b, c.H + 4));
        EXPECT_EQ(wtest::DecodeErrors(path), "");
        if (c.video) {
            EXPECT_EQ(Le32(b, 32), 33333u);
            EXPECT_EQ(Le32(b, 128), 33333u);
            EXPECT_EQ(Le32(b, 132), 1000000u);
            EXPECT_EQ(Le32(b, 48), 60u);
            EXPECT_EQ(Le32(b, 44), 0x10u);
            auto v = wtest::ProbeStream(path, "v:0");
            EXPECT_EQ(v["codec_name"], "mjpeg");
            EXPECT_EQ(v["r_frame_rate"], "1000000/33333");
            EXPECT_EQ(v["nb_read_packets"], "60");
            EXPECT_EQ(v["width"], "320");
            // Each picture's packet at the header position the index gives.
            const auto packets = avitest::ProbePackets(path, "v:0");
            ASSERT_EQ(packets.size(), 60u);
            const uint32_t idx = uint32_t(b.size()) - 8 - (c.audio ? 62 : 60) * 16;
            EXPECT_EQ(wtest::Text4(b, idx), "idx1");
            size_t k = 0;
            for (size_t e = 0; e < (c.audio ? 62u : 60u); ++e) {
                const size_t at = idx + 8 + 16 * e;
                if (wtest::Text4(b, at) != "00db") continue;
                EXPECT_EQ(Le32(b, at + 4), 0x12u);
                ASSERT_LT(k, packets.size());
                // ffprobe gives the payload's position, 8 behind the header.
                EXPECT_EQ(uint64_t(packets[k].pos), uint64_t(c.H) + 8 + Le32(b, at + 8) + 8) << "frame " << k;
                EXPECT_EQ(packets[k].size, Le32(b, at + 12));
                ++k;
            }
            EXPECT_EQ(k, 60u);
        }
        if (c.audio) {
            // The sound stream's length: its samples (bytes / block alignment).
            EXPECT_EQ(Le32(b, (c.video ? 204 : 88) + 52), 2 * 16160u / 2);
            auto a = wtest::ProbeStream(path, "a:0");
            EXPECT_EQ(a["codec_name"], "pcm_s16le");
            EXPECT_EQ(a["sample_rate"], "8080");
            EXPECT_EQ(a["channels"], "1");
            // Without video the sound stream is stream 0 to other readers,
            // whose chunks would be "00wb": only files with video are
            // looked at packet by packet.
            if (c.video) {
                const auto packets = avitest::ProbePackets(path, "a:0", true);
                ASSERT_EQ(packets.size(), 2u);
                EXPECT_EQ(packets[0].size, 16160u);
                EXPECT_EQ(packets[1].size, 16160u);
            }
        }
    }
}

TEST_F(AviWriter, FramesSoundAndUserDataReadBackByteForByte) {
    const std::string path = dir + "/round.avi";
    WriteSpec w;
    w.userData = {RecordForm(0, "GX1.000GY1.000GZ1.000GP2"), RecordForm(1, "GX0.500GY0.250GZ2.000GP1")};
    ASSERT_TRUE(WriteFile(path, w));
    DiskFileIO file;
    AVIDec dec(&file);
    ASSERT_EQ(dec.Open(U16(path).c_str(), 1), 0);
    const avitest::ReadBack r = avitest::ReadAll(dec);
    const avifix::Streams& s = Streams();
    ASSERT_EQ(r.frames.size(), s.frames.size());
    for (size_t i = 0; i < r.frames.size(); ++i) {
        Bytes want = s.frames[i];
        want.resize((want.size() + 3) & ~size_t(3), 0);  // the chunk's zero padding
        ASSERT_EQ(r.frames[i], want) << "frame " << i;
    }
    ASSERT_EQ(r.audio.size(), 2u);
    EXPECT_EQ(r.audio[0], s.seconds[0]);
    EXPECT_EQ(r.audio[1], s.seconds[1]);
    ASSERT_EQ(r.userData.size(), 2u);
    // The reader attaches the record form again: the user data survived.
    for (size_t i = 0; i < 2; ++i) {
        ASSERT_GE(r.userData[i].size(), 12u);
        EXPECT_EQ(Bytes(r.userData[i].begin() + 12, r.userData[i].end()), Bytes(w.userData[i].begin() + 12, w.userData[i].end()));
    }
    dec.Close();

    // Read, written again from the packets as read, read again.
    const std::string again = dir + "/again.avi";
    {
        DiskFileIO in;
        AVIDec d(&in);
        ASSERT_EQ(d.Open(U16(path).c_str(), 1), 0);
        DiskFileIO outFile;
        AVIEnc enc(&outFile);
        ASSERT_EQ(OpenMjpeg(enc, again), 0);
        MediaVideoFrame* f = nullptr;
        while (MediaVideoFrame* got = d.ReadNextVideoFrame(&f)) ASSERT_EQ(enc.WriteVideo(got), 0);
        ReleaseFrameRef(f);
        MediaAudioPacket* p = nullptr;
        while (MediaAudioPacket* got = d.ReadAudio(&p)) ASSERT_EQ(enc.WriteAudio(got), 0);
        FreeMediaAudioPacket(p);
        ASSERT_EQ(enc.Finish(), 0);
        ASSERT_EQ(enc.Close(), 0);
    }
    DiskFileIO file2;
    AVIDec dec2(&file2);
    ASSERT_EQ(dec2.Open(U16(again).c_str(), 1), 0);
    const avitest::ReadBack r2 = avitest::ReadAll(dec2);
    EXPECT_EQ(r2.frames, r.frames);
    EXPECT_EQ(r2.audio, r.audio);
    ASSERT_EQ(r2.userData.size(), 2u);
    EXPECT_EQ(r2.userData, r.userData);
}

TEST_F(AviWriter, ChunkSizesDummyFramesAndRefusals) {
    const std::string path = dir + "/edges.avi";
    DiskFileIO file;
    AVIEnc enc(&file);
    ASSERT_EQ(OpenMjpeg(enc, path), 0);
    EXPECT_EQ(enc.WriteDummyVideo(), -1);  // nothing to repeat yet
    Bytes odd = Streams().frames[0];
    odd.resize(1001);
    MediaVideoFrame fr{};
    fr.codecId = MEDIA_VCODEC_MJPEG;
    fr.data = odd.data();
    fr.dataLength = 1001;
    for (uint32_t raw : {MEDIA_VCODEC_RGB15, MEDIA_VCODEC_BGR24}) {
        fr.codecId = raw;
        EXPECT_EQ(enc.WriteVideo(&fr), -1) << raw;
    }
    fr.codecId = MEDIA_VCODEC_MJPEG;
    ASSERT_EQ(enc.WriteVideo(&fr), 0);
    ASSERT_EQ(enc.WriteDummyVideo(), 0);
    // A 100-byte stored block (94 bytes of data) behind a second of sound.
    Bytes pcm(16160, 0x11);
    const Bytes ud = RecordForm(0, std::string(94, 'u'));
    MediaAudioPacket p{};
    p.formatId = MEDIA_AFMT_S16LE_MONO, p.sampleRate = 8080;
    p.data = pcm.data(), p.length = 16160;
    p.userData = const_cast<uint8_t*>(ud.data()), p.userDataLength = uint32_t(ud.size());
    ASSERT_EQ(enc.WriteAudio(&p), 0);
    ASSERT_EQ(enc.WriteVideo(&fr), 0);
    // User data that is neither form is refused, not written as garbage.
    const Bytes junk(7, 0x55);
    p.userData = const_cast<uint8_t*>(junk.data()), p.userDataLength = 7;
    EXPECT_EQ(enc.WriteAudio(&p), -1);
    ASSERT_EQ(enc.Finish(), 0);
    ASSERT_EQ(enc.Close(), 0);

    const Bytes b = FileBytes(path);
    EXPECT_EQ(wtest::Text4(b, 332), "00db");
    EXPECT_EQ(Le32(b, 336), 1004u);
    const size_t idx = b.size() - 8 - 4 * 16;
    ASSERT_EQ(wtest::Text4(b, idx), "idx1");
    auto entry = [&](int e, int field) { return Le32(b, idx + 8 + 16 * size_t(e) + 4 * size_t(field)); };
    EXPECT_EQ(entry(0, 2), 4u);
    EXPECT_EQ(entry(1, 2), 4u);          // the dummy repeats the picture's entry
    EXPECT_EQ(entry(1, 3), 1004u);
    EXPECT_EQ(entry(2, 2), 4u + 1012);   // the sound chunk
    EXPECT_EQ(entry(2, 3), 16160u);
    EXPECT_EQ(entry(3, 2), 4u + 1012 + 16268);
    EXPECT_EQ(Le32(b, 48), 3u);          // two pictures and the dummy
    EXPECT_EQ(Le32(b, 320 + 12 + 1012 + 8 + 16160), keavi::kUSR1);
    // ffmpeg passes over an entry that repeats a position; the project's
    // reader shows the picture again for it.
    const auto packets = avitest::ProbePackets(path, "v:0");
    ASSERT_EQ(packets.size(), 2u);
    EXPECT_EQ(packets[0].size, 1004u);
    EXPECT_EQ(packets[1].pos, int64_t(328 + 4 + 1012 + 16268 + 8));
    DiskFileIO in;
    AVIDec dec(&in);
    ASSERT_EQ(dec.Open(U16(path).c_str(), 1), 0);
    const avitest::ReadBack r = avitest::ReadAll(dec);
    ASSERT_EQ(r.frames.size(), 3u);
    EXPECT_EQ(r.frames[1], r.frames[0]);
    EXPECT_EQ(r.index, (std::vector<uint32_t>{0, 1, 2}));
}

TEST_F(AviWriter, EncipheredFileDeciphersToAnOrdinaryOne) {
    AviProtection prot{};
    prot.cipherType = 1;
    std::strcpy(prot.password, "road-2024");
    const std::u16string hint = u"the usual one";
    std::copy(hint.begin(), hint.end(), prot.hint);
    const std::string path = dir + "/locked.avi";
    WriteSpec w;
    w.protection = &prot;
    ASSERT_TRUE(WriteFile(path, w));
    const Bytes b = FileBytes(path);
    ASSERT_GT(b.size(), 700u);
    EXPECT_EQ(Bytes(b.begin(), b.begin() + 4), (Bytes{0x67, 0x5E, 0x5B, 0x5B}));
    // The last chunk is the 284-byte trailer, behind the form.
    const size_t c = b.size() - 284;
    EXPECT_EQ(wtest::Text4(b, c), "cryp");
    EXPECT_EQ(Le32(b, c + 4), 276u);
    EXPECT_EQ(Le32(b, c + 8 + 16), 1u);
    std::u16string gotHint;
    for (size_t i = 0; i < 128 && (b[c + 28 + 2 * i] | b[c + 29 + 2 * i]); ++i)
        gotHint += char16_t(b[c + 28 + 2 * i] | b[c + 29 + 2 * i] << 8);
    EXPECT_EQ(gotHint, hint);
    EXPECT_EQ(uint64_t(Le32(b, 4)) + 8, c);
    // Deciphered with the project's RC5, the file is one ffprobe reads.
    CryptoI* rc5 = CreateCipher(1);
    ASSERT_NE(rc5, nullptr);
    ASSERT_TRUE(rc5->SetKey("road-2024"));
    Bytes plain = b;
    ASSERT_EQ(rc5->Decrypt(b.data() + 8, 320, plain.data() + 8), 320u);
    // The check block: b0..b7 below 128 and b0+0 .. b7+7 behind them.
    uint8_t check[16];
    rc5->Reset();
    ASSERT_EQ(rc5->Decrypt(b.data() + c + 8, 16, check), 16u);
    for (int i = 0; i < 8; ++i) {
        EXPECT_LT(check[i], 128);
        EXPECT_EQ(check[8 + i], uint8_t(check[i] + i));
    }
    DestroyCipher(rc5);
    std::memcpy(plain.data(), "RIFF", 4);
    EXPECT_EQ(std::string(plain.begin() + 8, plain.begin() + 16), "AVI LIST");
    const std::string clear = dir + "/clear.avi";
    ASSERT_TRUE(movfix::WriteFile(clear, plain));
    auto v = wtest::ProbeStream(clear, "v:0");
    EXPECT_EQ(v["nb_read_packets"], "60");
    EXPECT_EQ(v["r_frame_rate"], "1000000/33333");
    EXPECT_EQ(wtest::DecodeErrors(clear), "");
    // The project's reader opens the enciphered file with its password.
    StoreRecordingPassword(U16(path).c_str(), "road-2024");
    DiskFileIO file;
    AVIDec dec(&file);
    ASSERT_EQ(dec.Open(U16(path).c_str(), 1), 0);
    EXPECT_EQ(avitest::ReadAll(dec).frames.size(), 60u);
    // Unprotected files carry no trailer.
    const std::string open = dir + "/open.avi";
    ASSERT_TRUE(WriteFile(open, WriteSpec{}));
    const Bytes o = FileBytes(open);
    EXPECT_EQ(wtest::Text4(o, 0), "RIFF");
    EXPECT_EQ(uint64_t(Le32(o, 4)) + 8, o.size());
}

// A video-only protected file of one frame of n bytes 0x5A, with a
// trailing chunk behind the form when sideTag is given; false when a step
// fails.
bool WriteOneFrame(const std::string& path, const AviProtection& prot, uint32_t n, const char* sideTag = nullptr,
                   const Bytes& side = {}) {
    DiskFileIO file;
    AVIEnc enc(&file);
    enc.SetCheckSeed(7);
    const MediaVideoFormat vf{MEDIA_VCODEC_MJPEG, 320, 240, 0};
    const AviVideoCodec codec{{'M', 'J', 'P', 'G'}, {'M', 'J', 'P', 'G'}, 3};
    if (enc.Open(U16(path).c_str(), 0, &vf, &codec, 30, nullptr, nullptr, &prot) != 0) return false;
    Bytes data(n, 0x5A);
    MediaVideoFrame fr{};
    fr.codecId = MEDIA_VCODEC_MJPEG;
    fr.width = 320, fr.height = 240;
    fr.data = data.data();
    fr.dataLength = n;
    if (enc.WriteVideo(&fr) != 0 || enc.Finish() != 0) return false;
    if (sideTag && enc.AppendTrailingChunk(Le32(Bytes(sideTag, sideTag + 4), 0), side.data(), uint32_t(side.size())) != 0)
        return false;
    return enc.Close() == 0;
}

// The file with its enciphered region deciphered by the project's RC5 and
// its tag made "RIFF" again; empty when the cipher fails.
Bytes Deciphered(const Bytes& b, const char* password) {
    CryptoI* rc5 = CreateCipher(1);
    if (!rc5) return {};
    Bytes plain = b;
    const bool ok = b.size() >= 328 && rc5->SetKey(password) && rc5->Decrypt(b.data() + 8, 320, plain.data() + 8) == 320u;
    DestroyCipher(rc5);
    if (!ok) return {};
    std::memcpy(plain.data(), "RIFF", 4);
    return plain;
}

// A protected file shorter than the enciphered region (a video-only file of
// one small frame) used to be left with the shifted tag, its header in
// clear and no trailer. It is filled up to the region's end and
// enciphered like any other.
TEST_F(AviWriter, ASmallProtectedVideoOnlyFileIsEnciphered) {
    AviProtection prot{};
    prot.cipherType = 1;
    std::strcpy(prot.password, "tiny");
    const std::string path = dir + "/tiny.avi";
    ASSERT_TRUE(WriteOneFrame(path, prot, 20));
    const Bytes b = FileBytes(path);
    ASSERT_GE(b.size(), 328u + 284u);
    EXPECT_EQ(Bytes(b.begin(), b.begin() + 4), (Bytes{0x67, 0x5E, 0x5B, 0x5B}));
    const size_t c = b.size() - 284;
    EXPECT_EQ(wtest::Text4(b, c), "cryp");
    const Bytes plain = Deciphered(b, "tiny");
    ASSERT_FALSE(plain.empty());
    EXPECT_EQ(std::string(plain.begin() + 8, plain.begin() + 16), "AVI LIST");
    const std::string clear = dir + "/tiny-clear.avi";
    ASSERT_TRUE(movfix::WriteFile(clear, plain));
    EXPECT_EQ(wtest::ProbeStream(clear, "v:0")["nb_read_packets"], "1");
    StoreRecordingPassword(U16(path).c_str(), "tiny");
    DiskFileIO file;
    AVIDec dec(&file);
    ASSERT_EQ(dec.Open(U16(path).c_str(), 1), 0);
    const auto got = avitest::ReadAll(dec);
    ASSERT_EQ(got.frames.size(), 1u);
    EXPECT_EQ(got.frames[0], Bytes(20, 0x5A));
}

// A small protected file is filled up to the enciphered region's end inside
// its form, so that the chunks behind the form, the side data and the
// "cryp" trailer with its hint, lie in clear behind the region: the reader
// shows the hint when it asks for the password. One frame of n bytes makes
// the form end anywhere from well before the region to just before its end
// (where only an empty pad chunk fits), with and without side data.
TEST_F(AviWriter, ASmallProtectedFileKeepsItsHintReadable) {
    struct Asked {
        int calls = 0;
        std::u16string hint;
        std::string answer;
    };
    struct Unregister {
        ~Unregister() { RegisterEventCallback(KE_EVENT_PROTECTED_FILE, nullptr, nullptr); }
    } unregister;
    std::vector<uint32_t> padsAt;
    for (bool sideData : {false, true}) {
        for (uint32_t n = 4; n <= 52; n += 4) {
            SCOPED_TRACE(testing::Message() << "frame " << n << " side data " << sideData);
            AviProtection prot{};
            prot.cipherType = 1;
            // A password of its own: the reader keeps the ones it was given.
            const std::string password = "small-" + std::to_string(n) + (sideData ? "s" : "");
            std::strcpy(prot.password, password.c_str());
            const std::u16string hint = u"the dog's name";
            std::copy(hint.begin(), hint.end(), prot.hint);
            const std::string path = dir + "/small" + std::to_string(n) + (sideData ? "s" : "") + ".avi";
            const Bytes side(12, 0x3C);
            ASSERT_TRUE(WriteOneFrame(path, prot, n, sideData ? "kegs" : nullptr, side));
            const Bytes b = FileBytes(path);
            const uint64_t formEnd = uint64_t(Le32(b, 4)) + 8;  // bytes 0..7 stay clear
            EXPECT_GE(formEnd, 328u);
            ASSERT_EQ(b.size(), formEnd + (sideData ? 20u : 0u) + 284u);
            EXPECT_EQ(wtest::Text4(b, b.size() - 284), "cryp");
            if (sideData) {
                EXPECT_EQ(wtest::Text4(b, formEnd), "kegs");
                EXPECT_EQ(Bytes(b.begin() + formEnd + 8, b.begin() + formEnd + 20), side);
            }
            // Deciphered, the form ends with the pad chunk behind the index.
            const Bytes plain = Deciphered(b, password.c_str());
            ASSERT_FALSE(plain.empty());
            size_t junk = 0;
            for (size_t at = 12; at + 8 <= formEnd;) {
                if (wtest::Text4(plain, at) == "LIST" && wtest::Text4(plain, at + 8) == "hdrl") {
                    at += 8 + Le32(plain, at + 4);
                    continue;
                }
                if (wtest::Text4(plain, at) == "JUNK") junk = at;
                at += 8 + Le32(plain, at + 4);
            }
            ASSERT_GT(junk, 0u);
            EXPECT_EQ(junk + 8 + Le32(plain, junk + 4), formEnd);
            padsAt.push_back(uint32_t(junk));
            const std::string clear = dir + "/small-clear.avi";
            ASSERT_TRUE(movfix::WriteFile(clear, plain));
            EXPECT_EQ(wtest::ProbeStream(clear, "v:0")["nb_read_packets"], "1");
            // The reader, without the password yet, asks with the hint.
            Asked asked;
            asked.answer = password;
            RegisterEventCallback(
                KE_EVENT_PROTECTED_FILE,
                [](int32_t, void* data, void* owner) -> void* {
                    auto* a = static_cast<Asked*>(owner);
                    auto* req = static_cast<keavi::ProtectedFileRequest*>(data);
                    a->calls++;
                    a->hint = req->hint ? req->hint : u"";
                    return const_cast<char*>(a->answer.c_str());
                },
                &asked);
            DiskFileIO file;
            AVIDec dec(&file);
            ASSERT_EQ(dec.Open(U16(path).c_str(), 1), 0);
            EXPECT_EQ(asked.calls, 1);
            EXPECT_EQ(asked.hint, hint);
            const auto got = avitest::ReadAll(dec);
            ASSERT_EQ(got.frames.size(), 1u);
            EXPECT_EQ(got.frames[0], Bytes(n, 0x5A));
        }
    }
    // Among the cases: a form that ended 1 to 7 bytes before the region's
    // end, which only an empty pad chunk can fill.
    EXPECT_TRUE(std::any_of(padsAt.begin(), padsAt.end(), [](uint32_t at) { return at >= 321 && at <= 327; }));
}

TEST_F(AviWriter, SmallSegmentLimitContinuesInAvixForms) {
    const std::string path = dir + "/segments.avi";
    WriteSpec w;
    w.segmentLimit = 60000;
    w.dummyEvery = 25;
    Written got;
    ASSERT_TRUE(WriteFile(path, w, &got));
    const Bytes b = FileBytes(path);
    const uint32_t total = got.frames + got.dummies;
    EXPECT_EQ(Le32(b, 308 + 8), total);  // dmlh: every form
    const uint32_t first = Le32(b, 48);
    EXPECT_GT(first, 0u);
    EXPECT_LT(first, total);
    EXPECT_EQ(Le32(b, 140), first);
    EXPECT_EQ(Le32(b, 44), 0u);  // no idx1 once a segment started
    // Walk the forms: RIFF AVI, then RIFF AVIX forms, sizes adding up.
    size_t at = 0;
    int forms = 0;
    uint32_t chunks = 0;
    while (at + 12 <= b.size()) {
        ASSERT_EQ(wtest::Text4(b, at), "RIFF") << at;
        EXPECT_EQ(wtest::Text4(b, at + 8), forms == 0 ? "AVI " : "AVIX");
        const size_t movi = forms == 0 ? 320 : at + 12;
        EXPECT_EQ(wtest::Text4(b, movi + 8), "movi");
        if (forms > 0) {
            EXPECT_EQ(Le32(b, at + 16), Le32(b, at + 4) - 12);
        }
        for (size_t p = movi + 12; p + 8 <= movi + 8 + Le32(b, movi + 4);) {
            if (wtest::Text4(b, p) == "00db") ++chunks;
            p += 8 + Le32(b, p + 4);
        }
        at += 8 + Le32(b, at + 4);
        ++forms;
    }
    EXPECT_EQ(at, b.size());
    EXPECT_GE(forms, 3);
    EXPECT_GT(chunks, got.frames);  // dummies in continuation forms are real chunks
    auto v = wtest::ProbeStream(path, "v:0");
    EXPECT_EQ(v["nb_read_packets"], std::to_string(chunks));
    EXPECT_EQ(wtest::DecodeErrors(path), "");
}

// With a limit reached by the first second's 30 pictures, the first form
// ends behind the next picture (sound never starts a form), and the second
// second's sound lies in a continuation form: the header's sound length
// counts the first form's sound only, like its picture count, while every
// form's chunks stay readable to ffprobe.
TEST_F(AviWriter, SoundLengthCountsTheFirstFormOnly) {
    uint32_t firstSecond = 4;  // "movi"
    for (size_t f = 0; f < 30; ++f) firstSecond += 8 + ((uint32_t(Streams().frames[f].size()) + 3) & ~3u);
    const std::string path = dir + "/sound-forms.avi";
    WriteSpec w;
    w.segmentLimit = firstSecond;
    ASSERT_TRUE(WriteFile(path, w));
    const Bytes b = FileBytes(path);
    EXPECT_EQ(Le32(b, 48), 31u);        // pictures of the first form
    EXPECT_EQ(Le32(b, 140), 31u);
    EXPECT_EQ(Le32(b, 308 + 8), 60u);   // dmlh: every form
    EXPECT_EQ(Le32(b, 204 + 52), 16160u / 2);  // the first form's sound, in samples
    // Where the sound chunks lie: one in the first form, one behind it.
    std::vector<uint32_t> soundPerForm;
    for (size_t at = 0; at + 12 <= b.size(); at += 8 + Le32(b, at + 4)) {
        ASSERT_EQ(wtest::Text4(b, at), "RIFF") << at;
        const size_t movi = soundPerForm.empty() ? 320 : at + 12;
        uint32_t sound = 0;
        for (size_t p = movi + 12; p + 8 <= movi + 8 + Le32(b, movi + 4); p += 8 + Le32(b, p + 4))
            if (wtest::Text4(b, p) == "01wb") ++sound;
        soundPerForm.push_back(sound);
    }
    ASSERT_GE(soundPerForm.size(), 2u);
    EXPECT_EQ(soundPerForm[0], 1u);
    uint32_t behind = 0;
    for (size_t i = 1; i < soundPerForm.size(); ++i) behind += soundPerForm[i];
    EXPECT_EQ(behind, 1u);
    auto a = wtest::ProbeStream(path, "a:0");
    EXPECT_EQ(a["codec_name"], "pcm_s16le");
    // ffprobe hands PCM out in pieces: each chunk's pieces lie one behind
    // the other, so merged they are the two chunks.
    const auto sound = avitest::ProbePackets(path, "a:0", true);
    ASSERT_EQ(sound.size(), 2u);
    EXPECT_EQ(sound[0].size, 16160u);
    EXPECT_EQ(sound[1].size, 16160u);
    auto v = wtest::ProbeStream(path, "v:0");
    EXPECT_EQ(v["nb_read_packets"], "60");
    EXPECT_EQ(wtest::DecodeErrors(path), "");
}

}  // namespace
