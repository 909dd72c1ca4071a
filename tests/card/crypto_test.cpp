// RC5 against the RFC 2040 vectors (through an independent textbook RC5 and
// the key-byte equivalence of the camera's schedule), MD5 against md5sum, and
// the password list.
#include <gtest/gtest.h>

#include <cstring>

#include "sdk/AVICtx/crypto/PasswordList.h"
#include "sdk/AVICtx/crypto/RC5.h"
#include "sdk/Md5/Cmd5Capi.h"
#include "card/card_test_util.h"

using cardtest::RunTool;
using cardtest::TempDir;

namespace {

// Textbook RC5-32/r/b, written from the published description, with a
// settable round count and any key bytes: the oracle of these tests.
struct TextbookRc5 {
    std::vector<uint32_t> S;
    int r;
    static uint32_t rotl(uint32_t v, uint32_t s) { return s & 31 ? (v << (s & 31)) | (v >> (32 - (s & 31))) : v; }
    TextbookRc5(const std::vector<uint8_t>& key, int rounds) : r(rounds) {
        size_t c = std::max<size_t>(1, (key.size() + 3) / 4);
        std::vector<uint32_t> L(c, 0);
        for (size_t i = key.size(); i-- > 0;) L[i / 4] = (L[i / 4] << 8) + key[i];
        size_t t = 2 * (r + 1);
        S.resize(t);
        S[0] = 0xB7E15163;
        for (size_t i = 1; i < t; ++i) S[i] = S[i - 1] + 0x9E3779B9;
        uint32_t A = 0, B = 0;
        size_t i = 0, j = 0;
        for (size_t k = 0; k < 3 * std::max(t, c); ++k) {
            A = S[i] = rotl(S[i] + A + B, 3);
            B = L[j] = rotl(L[j] + A + B, A + B);
            i = (i + 1) % t;
            j = (j + 1) % c;
        }
    }
    void Encrypt(uint8_t* b) const {
        uint32_t A, B;
        std::memcpy(&A, b, 4);
        std::memcpy(&B, b + 4, 4);
        A += S[0];
        B += S[1];
        for (int k = 1; k <= r; ++k) {
            A = rotl(A ^ B, B) + S[2 * k];
            B = rotl(B ^ A, A) + S[2 * k + 1];
        }
        std::memcpy(b, &A, 4);
        std::memcpy(b + 4, &B, 4);
    }
};

std::vector<uint8_t> Hex(const std::string& h) {
    std::vector<uint8_t> v;
    for (size_t i = 0; i + 1 < h.size(); i += 2) v.push_back(uint8_t(std::stoi(h.substr(i, 2), nullptr, 16)));
    return v;
}

std::string ToHex(const uint8_t* p, size_t n) {
    std::string s;
    char b[3];
    for (size_t i = 0; i < n; ++i) {
        std::snprintf(b, sizeof b, "%02x", p[i]);
        s += b;
    }
    return s;
}

// One block of RC5-CBC as in the RFC's vectors: E(P xor IV).
std::string CbcBlock(const TextbookRc5& c, const std::string& iv, const std::string& p) {
    auto v = Hex(p), i = Hex(iv);
    for (int k = 0; k < 8; ++k) v[k] ^= i[k];
    c.Encrypt(v.data());
    return ToHex(v.data(), 8);
}

// The camera's key bytes of a key text: the text from its second
// character, its terminating zero, and four zero bytes more when the length
// is a multiple of 4 but not of 32.
std::vector<uint8_t> CameraKeyBytes(const std::string& text) {
    std::vector<uint8_t> k(text.begin() + (text.empty() ? 0 : 1), text.end());
    k.push_back(0);
    if (text.size() % 4 == 0 && text.size() % 32 != 0) k.insert(k.end(), 4, 0);
    return k;
}

}  // namespace

TEST(RC5, TextbookOracleReproducesRfc2040Vectors) {
    struct V {
        const char *key, *iv, *p, *c;
        int rounds;
    };
    // RFC 2040 section 9, single-block RC5-CBC vectors.
    const V vectors[] = {
        {"00000000", "0000000000000000", "0000000000000000", "dcfe098577eca5ff", 8},
        {"00", "0102030405060708", "1020304050607080", "9646fb77638f9ca8", 8},
        {"00", "0102030405060708", "1020304050607080", "b2b3209db6594da4", 12},
        {"01020304", "0000000000000000", "ffffffffffffffff", "8285e7c1b5bc7402", 8},
        {"0102030405060708", "0102030405060708", "1020304050607080", "5c4c041e0f217ac3", 8},
        {"01020304050607081020304050607080", "0102030405060708", "1020304050607080", "c533771cd0110e63", 8},
        {"0102030405", "0000000000000000", "ffffffffffffffff", "7875dbf6738c6478", 8},
        {"0102030405", "7875dbf6738c6478", "0808080808080808", "8f34c3c681c99695", 8},
    };
    for (const V& v : vectors) {
        SCOPED_TRACE(v.key);
        EXPECT_EQ(CbcBlock(TextbookRc5(Hex(v.key), v.rounds), v.iv, v.p), v.c);
    }
}

TEST(RC5, CameraCipherMatchesRfc2040ThroughTheKeyBytes) {
    // Key texts whose camera key bytes equal an RFC key: a 1-character text
    // gives the key 00, a 6-character one X 01 02 03 04 05 gives 0102030405 00,
    // which schedules like 0102030405.
    struct V {
        std::string text;
        const char *iv, *p, *c;
    };
    const V vectors[] = {
        {"a", "0000000000000000", "0000000000000000", "dcfe098577eca5ff"},
        {"Z", "0102030405060708", "1020304050607080", "9646fb77638f9ca8"},
        {"\x7f\x01\x02\x03\x04\x05", "0000000000000000", "ffffffffffffffff", "7875dbf6738c6478"},
        {"k\x01\x02\x03\x04\x05", "7875dbf6738c6478", "0808080808080808", "8f34c3c681c99695"},
    };
    for (const V& v : vectors) {
        SCOPED_TRACE(v.c);
        RC5 rc5;
        ASSERT_TRUE(rc5.SetKey(v.text.c_str()));
        auto block = Hex(v.p), iv = Hex(v.iv);
        for (int k = 0; k < 8; ++k) block[k] ^= iv[k];
        uint8_t out[8];
        ASSERT_EQ(rc5.Encrypt(block.data(), 8, out), 8u);
        EXPECT_EQ(ToHex(out, 8), v.c);
        uint8_t back[8];
        ASSERT_EQ(rc5.Decrypt(out, 8, back), 8u);
        EXPECT_EQ(0, std::memcmp(back, block.data(), 8));
    }
}

TEST(RC5, ScheduleQuirksAgainstTheTextbookCipher) {
    // Every length class: 1 to 9 characters, multiples of 4 (one key word
    // more), 32 (no extra word) and the longest text kept.
    const std::string texts[] = {"a", "ab", "abc", "abcd", "abcde", "secret", "password", "12345678",
                                 std::string(12, 'q'), std::string(28, 'w'), std::string(32, 'e'),
                                 std::string(36, 'r'), std::string(127, 't')};
    uint8_t plain[24];
    for (int i = 0; i < 24; ++i) plain[i] = uint8_t(i * 37 + 5);
    for (const std::string& t : texts) {
        SCOPED_TRACE(t.size());
        RC5 rc5;
        ASSERT_TRUE(rc5.SetKey(t.c_str()));
        TextbookRc5 ref(CameraKeyBytes(t), 8);
        uint8_t out[24], expect[24];
        std::memcpy(expect, plain, 24);
        for (int b = 0; b < 3; ++b) ref.Encrypt(expect + 8 * b);  // blocks stand alone
        ASSERT_EQ(rc5.Encrypt(plain, 24, out), 24u);
        EXPECT_EQ(ToHex(out, 24), ToHex(expect, 24));
    }
    // The first character is not part of the key.
    RC5 a, b;
    a.SetKey("Xsecret");
    b.SetKey("Ysecret");
    uint8_t oa[8], ob[8];
    a.Encrypt(plain, 8, oa);
    b.Encrypt(plain, 8, ob);
    EXPECT_EQ(0, std::memcmp(oa, ob, 8));
}

TEST(RC5, WholeBlocksOnlyAndResetAndNullKey) {
    RC5 rc5;
    uint8_t in[20], out[20];
    for (int i = 0; i < 20; ++i) in[i] = uint8_t(i);
    std::memset(out, 0xEE, sizeof out);
    EXPECT_EQ(rc5.Encrypt(in, 16, out), 0u) << "no key yet";
    EXPECT_FALSE(rc5.SetKey(nullptr));
    ASSERT_TRUE(rc5.SetKey("key text"));
    EXPECT_STREQ(rc5.GetKey(), "key text");
    EXPECT_EQ(rc5.Encrypt(in, 7, out), 0u);
    EXPECT_EQ(out[0], 0xEE);
    EXPECT_EQ(rc5.Encrypt(in, 20, out), 16u);
    for (int i = 16; i < 20; ++i) EXPECT_EQ(out[i], 0xEE) << "the tail is left alone";
    uint8_t back[20];
    rc5.Reset();
    EXPECT_EQ(rc5.Decrypt(out, 16, back), 16u);
    EXPECT_EQ(0, std::memcmp(back, in, 16));
    EXPECT_EQ(rc5.Type(), 1);
    EXPECT_EQ(CreateCipher(2), nullptr);
    CryptoI* c = CreateCipher(1);
    ASSERT_NE(c, nullptr);
    EXPECT_TRUE(DestroyCipher(c));
    EXPECT_FALSE(DestroyCipher(nullptr));
}

namespace {
std::string Md5sum(const TempDir& dir, const std::vector<uint8_t>& bytes) {
    std::string f = dir.file("md5-input");
    cardtest::WriteAll(f, bytes);
    std::string out;
    EXPECT_EQ(RunTool({"md5sum", f}, out), 0);
    return out.substr(0, 32);
}
std::string Narrow(const std::u16string& s) { return std::string(s.begin(), s.end()); }
}  // namespace

TEST(Cmd5Capi, DigestsMatchMd5sum) {
    TempDir dir;
    Cmd5Capi md5;
    // RFC 1321 suite texts and a password.
    for (const char* t : {"", "a", "abc", "message digest", "abcdefghijklmnopqrstuvwxyz", "secret",
                          "12345678901234567890123456789012345678901234567890123456789012345678901234567890"}) {
        SCOPED_TRACE(t);
        std::u16string w(t, t + std::strlen(t));
        std::string d = Narrow(md5.DigestString(w));
        EXPECT_TRUE(md5.Succeeded());
        EXPECT_TRUE(Cmd5Capi::IsDigestText(md5.Result()));
        EXPECT_EQ(d, Md5sum(dir, std::vector<uint8_t>(t, t + std::strlen(t))));
    }
    EXPECT_EQ(Narrow(md5.DigestString(u"abc")), "900150983cd24fb0d6963f7d28e17f72");
    // The raw form hashes the first n bytes of the UTF-16 text: "abcd" -> a 0 b 0.
    EXPECT_EQ(Narrow(md5.DigestRaw(u"abcd")), Md5sum(dir, {'a', 0, 'b', 0}));
    EXPECT_EQ(Narrow(md5.DigestRaw(u"abcde")), Md5sum(dir, {'a', 0, 'b', 0, 'c'}));
    // Windows-1252: e-acute is one byte 0xE9, the euro sign 0x80.
    EXPECT_EQ(Narrow(md5.DigestString(u"caf\u00e9\u20ac")), Md5sum(dir, {'c', 'a', 'f', 0xE9, 0x80}));
    EXPECT_EQ(Narrow(md5.DigestString(u"x\u4e2d")), Md5sum(dir, {'x', '?'})) << "no mapping: '?'";
    EXPECT_FALSE(Cmd5Capi::IsDigestText(u"Error hashing data"));
}

TEST(PasswordList, ReplaceOrAppendByExactPath) {
    // The list lives for the process: each run takes paths no run before it took.
    static int run = 0;
    const std::string d = "/card" + std::to_string(run++) + "/";
    const std::u16string dir(d.begin(), d.end());
    const std::u16string A = dir + u"A.AVI", a = dir + u"a.avi", B = dir + u"B.AVI";
    size_t base = RecordingPasswordCount();
    std::string pw;
    EXPECT_FALSE(LookupRecordingPassword(A.c_str(), pw));
    EXPECT_FALSE(LookupRecordingPassword(nullptr, pw));
    StoreRecordingPassword(A.c_str(), "first");
    StoreRecordingPassword(A.c_str(), "second");
    StoreRecordingPassword(a.c_str(), "other");
    StoreRecordingPassword(nullptr, "x");
    StoreRecordingPassword(B.c_str(), nullptr);
    EXPECT_EQ(RecordingPasswordCount(), base + 2);
    ASSERT_TRUE(LookupRecordingPassword(A.c_str(), pw));
    EXPECT_EQ(pw, "second");
    ASSERT_TRUE(LookupRecordingPassword(a.c_str(), pw)) << "paths compare case-sensitively";
    EXPECT_EQ(pw, "other");
    EXPECT_FALSE(LookupRecordingPassword(B.c_str(), pw));
}
