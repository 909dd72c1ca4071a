// Opening camera AVI files: the tag forms (ordinary, protected, enciphered
// with every shift rule), the password question for enciphered recordings,
// a recording without frame count, and damaged files that must give an
// error or an early end, never a crash.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "avi/avi_test_util.h"
#include "sdk/AVICtx/crypto/CryptoI.h"
#include "sdk/AVICtx/crypto/PasswordList.h"
#include "platform/eventcb.h"

using namespace avitest;
using avifix::Audio;
using avifix::Video;

namespace {

// The suite makes one two-second stream set and one temporary directory, which the tests share.
// Each test lays out a whole file in memory, changes bytes in it, writes it under a name of its
// own and opens it with AVIDec over a DiskFileIO.
class AviOpen : public ::testing::Test {
public:
    static void SetUpTestSuite() {
        s_dir = movfix::MakeTempDir("aviopen");
        avifix::StreamSpec s;
        s.seconds = 2;
        s_streams = CachedStreams(s);
    }
    static void TearDownTestSuite() { movfix::RemoveTree(s_dir); }

protected:
    // The callback is registered with a pointer to an Asked on the test's stack. Clearing it here
    // keeps that pointer from reaching the next test.
    void TearDown() override { RegisterEventCallback(KE_EVENT_PROTECTED_FILE, nullptr, nullptr); }
    // Gives a fresh copy on each call, so a caller may overwrite bytes without touching another
    // row's file.
    static Bytes Plain(const avifix::Layout& l = avifix::Layout()) {
        return avifix::LayOut(*s_streams, 320, 240, 30, Video::MJPEG, l);
    }
    static std::string Write(const std::string& name, const Bytes& b) {
        std::string p = s_dir + "/" + name;
        EXPECT_TRUE(movfix::WriteFile(p, b));
        return p;
    }
    static std::string s_dir;
    static const avifix::Streams* s_streams;
};
std::string AviOpen::s_dir;
const avifix::Streams* AviOpen::s_streams = nullptr;

// The recording enciphered as the camera does it (k = 21: bytes 8..327 by
// RC5 with the password, the shifted tag, a "cryp" trailer with a hint).
Bytes Encipher(Bytes f, const char* password, const std::u16string& hint) {
    CryptoI* c = CreateCipher(1);
    c->SetKey(password);
    // The cipher writes to a buffer of its own, which is copied back over the same 320 bytes. The
    // region starts behind the tag and the size, so the form type "AVI " is enciphered too.
    Bytes out(320);
    EXPECT_EQ(c->Encrypt(f.data() + 8, 320, out.data()), 320u);
    DestroyCipher(c);
    std::memcpy(f.data() + 8, out.data(), 320);
    // Each letter moves up by 21: 'R' 0x52 becomes 0x67 and 'I' 0x49 becomes 0x5E. The size in
    // bytes 4 to 7 is left as it was, so the trailer added below lies outside the form.
    for (int i = 0; i < 4; ++i) f[size_t(i)] = uint8_t("RIFF"[i] + 21);
    Bytes cryp(276, 0);
    cryp[16] = 1;
    // The hint is stored low byte first from byte 20. With 127 characters the last byte written is
    // 20 + 2 * 126 + 1 = 273, so bytes 274 and 275 stay zero and end the string.
    for (size_t i = 0; i < hint.size() && i < 127; ++i) {
        cryp[20 + 2 * i] = uint8_t(hint[i]);
        cryp[21 + 2 * i] = uint8_t(hint[i] >> 8);
    }
    avifix::PutTag(f, "cryp");
    avifix::Put32(f, 276);
    f.insert(f.end(), cryp.begin(), cryp.end());
    return f;
}

// A failed open gives an empty list, the same as a file without pictures. TagForms therefore
// checks the count before it uses the result as its reference.
std::vector<Bytes> Frames(const std::string& path) {
    DiskFileIO io;
    AVIDec d(&io);
    if (d.Open(U16(path).c_str(), 1) != 0) return {};
    return ReadAll(d).frames;
}

TEST_F(AviOpen, TagForms) {
    struct Row {
        const char* name;
        const char* tag;  // four bytes written at 0
        const char* form;
        bool opens;
        uint32_t presented;
    };
    // The shifted tags are "RIFF" with k added to each letter: "SJGG" is k = 1, "TKHH" k = 2 and
    // "VMJJ" k = 4. The 21 used by Encipher is binary 10101, whose two low bits are 01 as with k =
    // 1, so it passes both rules that refuse 2 and 4.
    const Row rows[] = {
        {"riff", "RIFF", "AVI ", true, keavi::kRIFF},
        {"qiff", "QIFF", "AVI ", true, keavi::kQIFF},
        {"shift1_clear", "SJGG", "AVI ", true, keavi::kRIFF},  // k = 1: region of 0 bytes
        {"shift2", "TKHH", "AVI ", false, 0},                   // bit 1 set
        {"shift4", "VMJJ", "AVI ", false, 0},                   // k AND 3 = 0
        {"wave", "RIFF", "WAVE", false, 0},
        {"junk", "abcd", "AVI ", false, 0},
    };
    const std::vector<Bytes> clear = Frames(Write("clear.avi", Plain()));
    ASSERT_EQ(clear.size(), s_streams->frames.size());
    for (const Row& r : rows) {
        Bytes f = Plain();
        // Just the tag and the form type differ from the clear file, so a different result can
        // come from nothing else.
        std::memcpy(f.data(), r.tag, 4);
        std::memcpy(f.data() + 8, r.form, 4);
        const std::string p = Write(std::string(r.name) + ".avi", f);
        DiskFileIO io;
        AVIDec d(&io);
        EXPECT_EQ(d.Open(U16(p).c_str(), 1) == 0, r.opens) << r.name;
        if (!r.opens) {
            EXPECT_FALSE(d.IsOpen());
            EXPECT_FALSE(io.IsOpen()) << "a failed open leaves the file closed";
            continue;
        }
        // A shifted tag is presented as the ordinary one, while the protected tag keeps its own
        // value.
        EXPECT_EQ(d.PresentedTag(), r.presented) << r.name;
        EXPECT_EQ(ReadAll(d).frames, clear) << r.name;
    }
}

// A script for the password callback and a record of its use. The path and hint are copies of the
// last request, so they can be compared after Open has returned.
struct Asked {
    std::vector<std::string> answers;
    size_t next = 0;
    int calls = 0;
    std::u16string path, hint;
};

// The call is counted before the answers are looked at, so a null reply counts as well:
// "null_answer" expects one call.
void* Answer(int32_t id, void* data, void* owner) {
    auto* a = static_cast<Asked*>(owner);
    EXPECT_EQ(id, KE_EVENT_PROTECTED_FILE);
    auto* req = static_cast<keavi::ProtectedFileRequest*>(data);
    a->calls++;
    a->path = req->path ? req->path : u"";
    a->hint = req->hint ? req->hint : u"";
    if (a->next >= a->answers.size()) return nullptr;
    // The pointer leads into the Asked object's own string, so the object must outlive the open
    // and its answers must stay unchanged meanwhile.
    return const_cast<char*>(a->answers[a->next++].c_str());
}

TEST_F(AviOpen, EncipheredRecordingAsksForItsPassword) {
    const std::vector<Bytes> clear = Frames(Write("clear2.avi", Plain()));
    const Bytes enc = Encipher(Plain(), "kestra-42", u"the usual one");
    ASSERT_EQ(enc[0], 0x67);
    ASSERT_EQ(enc[1], 0x5E);

    struct Row {
        const char* name;
        std::vector<std::string> answers;
        bool registered;
        bool opens;
        int calls;
    };
    // The order of the rows matters. A password that worked is also tried on other paths, so a
    // successful row placed earlier would let the failing ones open. In "four_wrong" the fifth
    // answer is right, and the count of 4 shows that it is never asked for.
    const Row rows[] = {
        // While no password is known; the right one is stored at the end.
        {"four_wrong", {"a", "b", "c", "d", "kestra-42"}, true, false, 4},
        {"null_answer", {}, true, false, 1},
        {"nobody_asked", {}, false, false, 0},
        {"right_on_third", {"a", "b", "kestra-42"}, true, true, 3},
    };
    for (const Row& r : rows) {
        const std::string p = Write(std::string("enc_") + r.name + ".avi", enc);
        Asked a;
        a.answers = r.answers;
        RegisterEventCallback(KE_EVENT_PROTECTED_FILE, r.registered ? Answer : nullptr, &a);
        DiskFileIO io;
        AVIDec d(&io);
        const bool opened = d.Open(U16(p).c_str(), 1) == 0;
        EXPECT_EQ(opened, r.opens) << r.name;
        EXPECT_EQ(a.calls, r.calls) << r.name;
        // Without a call both strings are still empty, so there is nothing to compare.
        if (r.calls) {
            EXPECT_EQ(a.path, U16(p));
            EXPECT_EQ(a.hint, u"the usual one");
        }
        if (opened) {
            EXPECT_EQ(d.PresentedTag(), keavi::kRIFF);
            EXPECT_EQ(ReadAll(d).frames, clear) << r.name;
            // The second decoder works on the same DiskFileIO, so the first must let go of the
            // file before that.
            d.Close();
            // The password is kept for the path: the next open asks nobody.
            Asked none;
            RegisterEventCallback(KE_EVENT_PROTECTED_FILE, Answer, &none);
            AVIDec again(&io);
            EXPECT_EQ(again.Open(U16(p).c_str(), 1), 0);
            EXPECT_EQ(none.calls, 0);
        }
    }
    // Another path of the same recording: the stored passwords are tried
    // before anyone is asked.
    const std::string other = Write("enc_other.avi", enc);
    // It holds no answers: a question would raise the count and get null, so success has to come
    // from the stored password.
    Asked none;
    RegisterEventCallback(KE_EVENT_PROTECTED_FILE, Answer, &none);
    DiskFileIO io;
    AVIDec d(&io);
    EXPECT_EQ(d.Open(U16(other).c_str(), 1), 0);
    EXPECT_EQ(none.calls, 0);
}

TEST_F(AviOpen, WithoutFrameCountOneFrameAndNoSound) {
    avifix::Layout l;
    l.zeroFrameCount = true;
    const std::string p = Write("zero.avi", Plain(l));
    DiskFileIO io;
    AVIDec d(&io);
    ASSERT_EQ(d.Open(U16(p).c_str(), 1), 0);
    // The count stays 0 although reading still yields one picture, and with that count even
    // picture 0 cannot be sought.
    EXPECT_EQ(d.GetFrameCount(), 0u);
    ReadBack r = ReadAll(d);
    EXPECT_EQ(r.frames.size(), 1u);
    EXPECT_TRUE(r.audio.empty());
    EXPECT_EQ(d.SeekVideo(0), -1);
}

// Damaged files: each variant opens and reads to an early end, or does not
// open; none crashes, reads past a buffer or allocates without bound.
TEST_F(AviOpen, DamagedFilesEndEarly) {
    const Bytes good = Plain();
    struct Row {
        const char* name;
        std::function<void(Bytes&)> damage;
        bool opens;
    };
    auto put = [](Bytes& b, size_t at, uint32_t v) { avifix::Put32At(b, at, v); };
    // Finds the first match, byte by byte, and gives the file's size when there is none. The rows
    // add offsets to the result unchecked, so their tags must be in the good file.
    auto findTag = [](const Bytes& b, const char* t) {
        for (size_t i = 0; i + 4 <= b.size(); ++i)
            if (std::memcmp(&b[i], t, 4) == 0) return i;
        return b.size();
    };
    // A chunk's size stands 4 bytes behind the start of its tag. For "movi" it is 4 bytes in
    // front, because "movi" is the list's type and follows the size.
    const Row rows[] = {
        {"truncated_half", [](Bytes& b) { b.resize(b.size() / 2); }, true},
        {"truncated_header", [](Bytes& b) { b.resize(200); }, false},
        {"idx1_size_huge", [&](Bytes& b) { put(b, findTag(b, "idx1") + 4, 0x77FFFFF0); }, true},
        {"idx1_offsets_wild", [&](Bytes& b) {
             size_t at = findTag(b, "idx1") + 8;
             // An index entry is 16 bytes with its offset at byte 8. Subtracting e gives each
             // entry a different offset, all near the top of the 32-bit range.
             for (size_t e = at; e + 16 <= b.size(); e += 16) put(b, e + 8, 0xFFFFFF00u - uint32_t(e));
         }, true},
        {"picture_huge", [&](Bytes& b) {
             // Skipping tag and size leads to the picture format, whose width is at byte 4 and
             // height at byte 8.
             size_t s = findTag(b, "strf") + 8;
             put(b, s + 4, 0x7FFFFFFF);
             put(b, s + 8, 0x7FFFFFFF);
         }, true},
        {"movi_size_past_end", [&](Bytes& b) { put(b, findTag(b, "movi") - 4, 0x70000000); }, true},
        {"form_size_zero", [&](Bytes& b) { put(b, 4, 0); }, false},
        {"chunk_size_invalid", [&](Bytes& b) { put(b, findTag(b, "avih") + 4, 0x78000000); }, false},
    };
    for (const Row& r : rows) {
        Bytes f = good;
        r.damage(f);
        const std::string p = Write(std::string("bad_") + r.name + ".avi", f);
        DiskFileIO io;
        AVIDec d(&io);
        const bool opened = d.Open(U16(p).c_str(), 1) == 0;
        EXPECT_EQ(opened, r.opens) << r.name;
        if (!opened) continue;
        ReadBack rb = ReadAll(d);
        // Damage may cost pictures but must not add any, hence an upper bound and no exact count.
        EXPECT_LE(rb.frames.size(), s_streams->frames.size()) << r.name;
        // Reads by index take another path than ReadAll, and a null chunk is accepted here. The
        // limit of 200 bounds the work if damage leaves a very long index.
        for (uint32_t i = 0; i < d.Index().size() && i < 200; ++i)
            if (MediaChunk* c = d.ReadChunkDataByIndex(nullptr, i)) d.FreeChunkData(c);
        // Picture 45 lies in the second half of the 60 in the good file. The seek may fail; what
        // counts is that it and the reading after it come to an end.
        d.SeekVideo(45);
        ReadAll(d);
    }
}

}  // namespace
