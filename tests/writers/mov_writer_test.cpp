// The MOV writer judged from outside: ffprobe and ffmpeg read the movies it
// writes (streams, the 29.97 rate as 30000/1001, counts, a clean decode, an
// "ftyp" first), the project's MOV reader hands back the stored frames and
// the sound sample for sample (stereo through the library's encoder too),
// the flip rule and its refusals, and every byte goes through the file
// object: the object writes to a file of its own, and nothing appears at
// the path the library was given. The same for making a movie streamable.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "avi/avi_test_util.h"
#include "fixtures/ke_avi_builder.h"
#include "sdk/AVICtx/fileio/DiskFileIO.h"
#include "sdk/AVICtx/mov/QTDec.h"
#include "sdk/AVICtx/mov/QTEnc.h"
#include "writers/writer_test_util.h"

using wtest::Bytes;
using wtest::U16;

namespace {

// A file object that keeps its bytes in a file of its own, whatever path it
// is opened with, and counts what passed through it.
class RoutedFile final : public FileIOInstance {
public:
    // The path is kept rather than opened here; the disk file appears only when the library calls
    // Open on this object.
    explicit RoutedFile(std::string backing) : m_backing(std::move(backing)) {}
    // The path argument is dropped but the mode is passed on, so the library still decides whether
    // the backing file is read or written. The converted path is a temporary that lives until the
    // inner Open returns.
    void* Open(const char16_t*, const char16_t* mode) override {
        ++opens;
        return m_disk.Open(U16(m_backing).c_str(), mode);
    }
    int64_t Read(void* b, int64_t n) override {
        const int64_t r = m_disk.Read(b, n);
        // Only positive results are added, so a negative result or an end of file cannot lower the
        // total that the tests compare.
        if (r > 0) bytesRead += r;
        return r;
    }
    int64_t Write(const void* b, int64_t n) override {
        const int64_t r = m_disk.Write(b, n);
        if (r > 0) bytesWritten += r;
        return r;
    }
    int64_t Seek(int64_t o, int w) override { return m_disk.Seek(o, w); }
    int64_t Position(int m) override { return m_disk.Position(m); }
    int Close() override { return m_disk.Close(); }
    int IsOpen() override { return m_disk.IsOpen(); }
    int64_t Tell() override { return m_disk.Tell(); }
    int Error() override { return m_disk.Error(); }
    int Eof() override { return m_disk.Eof(); }
    // The cipher, region and cache calls are stubs that the interface demands. They give 0 or
    // null, and the bytes reach the disk exactly as the library passed them.
    int SetCipher(int, const char*) override { return 0; }
    CryptoI* GetCipher() override { return nullptr; }
    uint32_t DecryptRegion(int64_t, uint32_t, uint32_t) override { return 0; }
    uint32_t EncryptRegion(int64_t, uint32_t) override { return 0; }
    uint8_t* GetCache() override { return nullptr; }

    int opens = 0;
    int64_t bytesRead = 0, bytesWritten = 0;

private:
    std::string m_backing;
    DiskFileIO m_disk;
};

const avifix::Streams& Streams() { return wtest::MjpegPcmStreams(); }

Bytes FileBytes(const std::string& path) {
    Bytes b;
    movfix::ReadFile(path, &b);
    return b;
}

// Top-level box types in file order.
std::vector<std::string> TopBoxes(const Bytes& b) {
    std::vector<std::string> v;
    size_t at = 0;
    // A box header is a four-byte big-endian size followed by a four-byte type, and the size
    // counts the header too. With 00 00 00 14 at offset 0 the size is 20, so the next box is
    // looked for at offset 20.
    while (at + 8 <= b.size()) {
        uint64_t size = uint64_t(b[at]) << 24 | uint64_t(b[at + 1]) << 16 | uint64_t(b[at + 2]) << 8 | b[at + 3];
        v.push_back(wtest::Text4(b, at + 4));
        // A 32-bit size of 1 means that the real size is the 64-bit big-endian number after the
        // type, as a large mdat may have.
        if (size == 1 && at + 16 <= b.size()) {
            size = 0;
            for (int i = 0; i < 8; ++i) size = size << 8 | b[at + 8 + size_t(i)];
        }
        // A size below 8 cannot cover its own header. Stepping by 0, which means "to the end of
        // the file", would loop forever, so the walk stops with that box's type already recorded.
        if (size < 8) break;
        at += size_t(size);
    }
    return v;
}

// The frame only borrows the bytes, so the vector must outlive the WriteVideo call. The const_cast
// is there because the struct's pointer is not const. The label is MJPEG at 320 x 240 whatever the
// movie's own format; the flip test hands such frames to a 4 x 2 movie and they are accepted.
void SetFrame(MediaVideoFrame& f, const Bytes& data) {
    f.codecId = MEDIA_VCODEC_MJPEG;
    f.width = 320, f.height = 240;
    f.data = const_cast<uint8_t*>(data.data());
    f.dataLength = uint32_t(data.size());
}

// The packet borrows its bytes as SetFrame does, and the rate matches the 8080 Hz that the tests
// open their sound with.
MediaAudioPacket Packet(const Bytes& data, uint32_t formatId) {
    MediaAudioPacket p{};
    p.formatId = formatId;
    p.sampleRate = 8080;
    p.data = const_cast<uint8_t*>(data.data());
    p.length = uint32_t(data.size());
    return p;
}

class MovWriter : public ::testing::Test {
protected:
    void SetUp() override {
        // Two seconds at 30 pictures a second give 60 frames. A fatal failure here keeps the test
        // body from running on empty streams.
        ASSERT_EQ(Streams().frames.size(), 60u) << "ffmpeg made no streams";
        dir = movfix::MakeTempDir("movwriter");
    }
    void TearDown() override { movfix::RemoveTree(dir); }
    std::string dir;
};

TEST_F(MovWriter, StoredFramesAndRawSoundThroughTheFileObject) {
    const std::string backing = dir + "/movie.mov";
    // This folder must not exist: a library that opened the path itself would fail or leave a
    // trace, while the routed object works regardless.
    const std::u16string given = u"/nonexistent-folder/movie.mov";
    RoutedFile file(backing);
    {
        QTEnc enc(&file);
        const MediaVideoFormat vf{MEDIA_VCODEC_MJPEG, 320, 240, 0};
        const QtVideoCodec vc{"jpeg", 0, 0, 24};
        const MediaAudioFormat af{MEDIA_AFMT_S16LE_MONO, 8080};
        const QtAudioCodec ac{"sowt", 0};
        // The rate is given in thousandths of a picture per second. 29970 must come out as the
        // exact fraction 30000/1001, which is checked below, and not as 2997/100.
        ASSERT_EQ(enc.Open(given.c_str(), 0, &vf, &vc, 29970, &af, &ac, nullptr), 0);
        for (const Bytes& f : Streams().frames) {
            MediaVideoFrame fr{};
            SetFrame(fr, f);
            ASSERT_EQ(enc.WriteVideo(&fr), 0);
        }
        for (const Bytes& s : Streams().seconds) {
            const MediaAudioPacket p = Packet(s, MEDIA_AFMT_S16LE_MONO);
            ASSERT_EQ(enc.WriteAudio(&p), 0);
        }
        // Finish followed by Close must both succeed. The other tests call Close alone and still
        // get a readable movie, so Finish is optional.
        EXPECT_EQ(enc.Finish(), 0);
        EXPECT_EQ(enc.Close(), 0);
    }
    struct stat st;
    EXPECT_NE(stat("/nonexistent-folder", &st), 0);
    EXPECT_GT(file.bytesWritten, 100000);
    const Bytes b = FileBytes(backing);
    ASSERT_FALSE(b.empty());
    EXPECT_EQ(TopBoxes(b).front(), "ftyp");
    // ProbeStream returns an empty map when ffprobe fails; looking up a missing key then gives an
    // empty string, so the comparisons fail instead of crashing.
    auto v = wtest::ProbeStream(backing, "v:0");
    EXPECT_EQ(v["codec_name"], "mjpeg");
    EXPECT_EQ(v["r_frame_rate"], "30000/1001");
    EXPECT_EQ(v["nb_read_packets"], "60");
    auto a = wtest::ProbeStream(backing, "a:0");
    EXPECT_EQ(a["codec_name"], "pcm_s16le");
    EXPECT_EQ(a["sample_rate"], "8080");
    EXPECT_EQ(wtest::DecodeErrors(backing), "");
    // ffprobe's packets are the frames as given.
    std::vector<movfix::ProbedPacket> packets;
    ASSERT_TRUE(movfix::ProbeVideoPackets(backing, &packets));
    ASSERT_EQ(packets.size(), 60u);
    for (size_t i = 0; i < 60; ++i) EXPECT_EQ(packets[i].size, Streams().frames[i].size()) << i;

    // The project's reader hands back the same pictures and sound.
    DiskFileIO in;
    QTDec dec(&in);
    ASSERT_EQ(dec.Open(U16(backing).c_str(), 1), 0);
    const avitest::ReadBack r = avitest::ReadAll(dec);
    ASSERT_EQ(r.frames.size(), 60u);
    for (size_t i = 0; i < 60; ++i) EXPECT_EQ(r.frames[i], Streams().frames[i]) << i;
    Bytes sound;
    for (const Bytes& s : r.audio) sound.insert(sound.end(), s.begin(), s.end());
    Bytes want;
    for (const Bytes& s : Streams().seconds) want.insert(want.end(), s.begin(), s.end());
    // Up to 64 bytes, or 32 mono samples, may be missing at the end. Two seconds at 8080 Hz are
    // 32320 bytes, so 32256 are enough.
    ASSERT_GE(sound.size(), want.size() - 64);
    // The reader's rate is tied to the rounded picture rate; compare the
    // samples it read against the start of what was written.
    const size_t n = std::min(sound.size(), want.size()) / 2;
    size_t same = 0;
    for (size_t i = 0; i < n * 2; ++i) same += sound[i] == want[i];
    // Of 32320 compared bytes at most 323 may differ. A shift of the sound by even one sample
    // would spoil far more than that.
    EXPECT_GT(double(same) / double(n * 2), 0.99);
}

TEST_F(MovWriter, StereoThroughTheEncoderAndAudioOnly) {
    // Two channels with different tones, interleaved.
    Bytes pcm(8080 * 4);
    for (int i = 0; i < 8080; ++i) {
        const int16_t l = int16_t(8000 * std::sin(2 * M_PI * 440 * i / 8080.0));
        const int16_t r = int16_t(8000 * std::sin(2 * M_PI * 1000 * i / 8080.0));
        keavi::PutLe16(pcm.data() + 4 * i, uint16_t(l));
        keavi::PutLe16(pcm.data() + 4 * i + 2, uint16_t(r));
    }
    const std::string path = dir + "/stereo.mov";
    DiskFileIO file;
    {
        QTEnc enc(&file);
        const MediaAudioFormat af{MEDIA_AFMT_S16LE_STEREO, 8080};
        // "twos" holds big-endian samples, so the little-endian input has to be swapped on its way
        // through the encoder; ffprobe's pcm_s16be below confirms it.
        const QtAudioCodec ac{"twos", 1};
        // An all-zero picture format with no codec and a rate of 0 opens a movie that has sound
        // only.
        const MediaVideoFormat none{0, 0, 0, 0};
        ASSERT_EQ(enc.Open(U16(path).c_str(), 0, &none, nullptr, 0, &af, &ac, nullptr), 0);
        const MediaAudioPacket p = Packet(pcm, MEDIA_AFMT_S16LE_STEREO);
        ASSERT_EQ(enc.WriteAudio(&p), 0);
        ASSERT_EQ(enc.Close(), 0);
    }
    auto v = wtest::ProbeStream(path, "v");
    // The probe also asks for the container's duration, so the map can hold a key even without a
    // video stream; hence the second condition.
    EXPECT_TRUE(v.empty() || v["codec_type"] != "video") << "no video stream";
    auto a = wtest::ProbeStream(path, "a:0");
    EXPECT_EQ(a["codec_name"], "pcm_s16be");
    EXPECT_EQ(a["channels"], "2");
    EXPECT_EQ(a["sample_rate"], "8080");
    // Channel by channel the samples came through unchanged.
    std::string raw;
    // ffmpeg turns the samples back to little-endian, the order of the input, so the bytes can be
    // compared directly.
    ASSERT_EQ(movfix::Run({"ffmpeg", "-nostdin", "-v", "error", "-i", path, "-f", "s16le", "-"}, &raw), 0);
    ASSERT_EQ(raw.size(), pcm.size());
    EXPECT_EQ(Bytes(raw.begin(), raw.end()), pcm);
}

TEST_F(MovWriter, FlipFramesAndRefusals) {
    const std::string path = dir + "/flip.mov";
    DiskFileIO file;
    QTEnc enc(&file);
    // The buffer size is 4 x 2 pixels at the 16 bits given in the codec, or 2 bytes each.
    const MediaVideoFormat vf{MEDIA_VCODEC_MJPEG, 4, 2, 0};  // flip buffer 16 bytes
    const QtVideoCodec vc{"raw ", 1, 0, 16};
    ASSERT_EQ(enc.Open(U16(path).c_str(), 0, &vf, &vc, 30000, nullptr, nullptr, nullptr), 0);
    const Bytes a = {0x10, 0x20, 0x30, 0x40};
    const Bytes odd = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77};
    MediaVideoFrame f{};
    SetFrame(f, a);
    ASSERT_EQ(enc.WriteVideo(&f), 0);
    SetFrame(f, odd);
    ASSERT_EQ(enc.WriteVideo(&f), 0);
    const Bytes big(17, 0x01);
    SetFrame(f, big);
    // 17 bytes are one more than the flip buffer holds, so the frame is refused.
    EXPECT_NE(enc.WriteVideo(&f), 0);
    // The movie was opened without sound, and the null packet is answered with 1.
    EXPECT_EQ(enc.WriteAudio(nullptr), 1);
    ASSERT_EQ(enc.Close(), 0);
    const Bytes b = FileBytes(path);
    // Every second byte has its top bit flipped: 0x20 becomes 0xA0 and 0x66 becomes 0xE6. The
    // seventh byte of the odd frame has no partner and stays 0x77. The two frames are searched for
    // as one run, so they must also lie next to each other.
    const Bytes want = {0x10, 0xA0, 0x30, 0xC0, 0x11, 0xA2, 0x33, 0xC4, 0x55, 0xE6, 0x77};
    EXPECT_NE(std::search(b.begin(), b.end(), want.begin(), want.end()), b.end()) << "flipped frames in mdat";
    std::vector<movfix::ProbedPacket> packets;
    ASSERT_TRUE(movfix::ProbeVideoPackets(path, &packets));
    // Two packets, not three: the refused frame left no entry behind.
    ASSERT_EQ(packets.size(), 2u);
    EXPECT_EQ(packets[1].size, 7u);  // the last bytes kept
}

TEST_F(MovWriter, StreamableMoviesHaveTheirHeaderFirst) {
    const std::string src = dir + "/plain.mov";
    {
        DiskFileIO file;
        QTEnc enc(&file);
        const MediaVideoFormat vf{MEDIA_VCODEC_MJPEG, 320, 240, 0};
        const QtVideoCodec vc{"jpeg", 0, 0, 24};
        ASSERT_EQ(enc.Open(U16(src).c_str(), 0, &vf, &vc, 30000, nullptr, nullptr, nullptr), 0);
        for (const Bytes& f : Streams().frames) {
            MediaVideoFrame fr{};
            SetFrame(fr, f);
            ASSERT_EQ(enc.WriteVideo(&fr), 0);
        }
        ASSERT_EQ(enc.Close(), 0);
    }
    const std::vector<std::string> before = TopBoxes(FileBytes(src));
    auto pos = [](const std::vector<std::string>& v, const char* t) {
        // A type that is not found gets v.size(), and so counts as lying after every box that is
        // there.
        return std::find(v.begin(), v.end(), t) - v.begin();
    };
    // The plain movie must have its header last, or the move tested below would have nothing to
    // do.
    ASSERT_LT(pos(before, "mdat"), pos(before, "moov"));
    const std::string outBacking = dir + "/streamable.mov";
    RoutedFile in(src), out(outBacking);
    // Both objects are handed over unopened, and neither path exists, so success means that
    // reading and writing went through the objects.
    ASSERT_EQ(QTMakeStreamable(u"/nonexistent-in/plain.mov", &in, u"/nonexistent-out/streamable.mov", &out), 0);
    EXPECT_GT(in.bytesRead, 100000);
    EXPECT_GT(out.bytesWritten, 100000);
    const std::vector<std::string> after = TopBoxes(FileBytes(outBacking));
    EXPECT_LT(pos(after, "moov"), pos(after, "mdat"));
    auto v = wtest::ProbeStream(outBacking, "v:0");
    EXPECT_EQ(v["nb_read_packets"], "60");
    EXPECT_EQ(v["r_frame_rate"], "30/1");
    EXPECT_EQ(wtest::DecodeErrors(outBacking), "");
    // A movie whose header is first already is left alone: nothing written.
    RoutedFile again(outBacking), again2(dir + "/twice.mov");
    EXPECT_EQ(QTMakeStreamable(u"/nonexistent-in/s.mov", &again, u"/nonexistent-out/t.mov", &again2), 0);
    EXPECT_EQ(again2.bytesWritten, 0);
    // The same path for both is refused.
    RoutedFile same(outBacking);
    EXPECT_NE(QTMakeStreamable(u"/x/s.mov", &same, u"/x/s.mov", &same), 0);
}

TEST_F(MovWriter, RowsEncodedByTheLibrary) {
    const std::string path = dir + "/rows.mov";
    DiskFileIO file;
    QTEnc enc(&file);
    // The last field is the row length in bytes, 64 pixels of 3 bytes or 192, which makes a
    // picture of 9216 bytes.
    const MediaVideoFormat vf{MEDIA_VCODEC_BGR24, 64, 48, 64 * 3};
    const QtVideoCodec vc{"jpeg", 0, 1, 24};
    ASSERT_EQ(enc.Open(U16(path).c_str(), 0, &vf, &vc, 25000, nullptr, nullptr, nullptr), 0);
    Bytes rgb(64 * 48 * 3);
    // The product wraps at 256, which gives a varied but repeatable picture.
    for (size_t i = 0; i < rgb.size(); ++i) rgb[i] = uint8_t(i * 7);
    MediaVideoFrame f{};
    // Width and height stay 0 in the frame, and the writes still succeed; the probe below finds
    // the width of 64 given to Open.
    f.codecId = MEDIA_VCODEC_BGR24;
    f.data = rgb.data();
    f.dataLength = uint32_t(rgb.size());
    for (int i = 0; i < 5; ++i) ASSERT_EQ(enc.WriteVideo(&f), 0);
    f.dataLength = 100;  // shorter than the rows
    EXPECT_NE(enc.WriteVideo(&f), 0);
    ASSERT_EQ(enc.Close(), 0);
    auto v = wtest::ProbeStream(path, "v:0");
    EXPECT_EQ(v["codec_name"], "mjpeg");
    // The short frame was refused without being counted, and the five before it stay intact.
    EXPECT_EQ(v["nb_read_packets"], "5");
    EXPECT_EQ(v["width"], "64");
    EXPECT_EQ(wtest::DecodeErrors(path), "");
}

}  // namespace
