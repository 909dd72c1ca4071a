/*
 * Makes and checks locked movie bytes by running openssl as a child process. CliLocked builds a
 * locked file from a plain one and IsLockedFormOf checks one by undoing it; both derive the key
 * with CliKeyHex and reach the cipher through Enc. Each openssl step passes its data through fixed
 * file names inside dir, so dir must exist and two calls must not use the same dir at once.
 * Failures come back as empty bytes or false.
 */
#include "lock/lock_test_util.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>

namespace locktest {

Bytes Pattern(size_t n, uint32_t seed) {
    Bytes b(n);
    uint32_t x = seed * 2654435761u + 1;
    for (auto& v : b) {
        x = x * 1103515245u + 12345u;
        // Bit 0 of this generator just alternates, so the byte is taken from bits 16 to 23.
        v = uint8_t(x >> 16);
    }
    return b;
}

// A file that cannot be opened gives empty bytes, the same as an empty file.
Bytes Slurp(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

void Spit(const std::string& path, const Bytes& b) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
}

std::string Hex(const Bytes& b) {
    static const char* d = "0123456789abcdef";
    std::string s;
    for (uint8_t v : b) {
        s += d[v >> 4];
        s += d[v & 15];
    }
    return s;
}

// Widens byte by byte, so the text must be ASCII.
std::u16string W(const std::string& s) { return std::u16string(s.begin(), s.end()); }

static Bytes Sha1Cli(const std::string& dir, const Bytes& in) {
    Spit(dir + "/sha-in.bin", in);
    if (movfix::Run({"openssl", "dgst", "-sha1", "-binary", "-out", dir + "/sha-out.bin", dir + "/sha-in.bin"}) != 0)
        return {};
    return Slurp(dir + "/sha-out.bin");
}

std::string CliKeyHex(const std::string& dir, const std::string& password) {
    // The whole zero-padded buffer is hashed: "abc" goes in as 3 letters and 42 zeros. The
    // password may have at most 45 bytes.
    Bytes pw(45, 0);
    std::copy(password.begin(), password.end(), pw.begin());
    Bytes h = Sha1Cli(dir, pw);
    if (h.size() != 20) return {};
    Bytes b1(64), b2(64);
    for (int i = 0; i < 64; ++i) {
        // The digest covers the first 20 bytes; the other 44 stay plain 0x36 or 0x5C.
        uint8_t v = i < 20 ? h[size_t(i)] : 0;
        b1[size_t(i)] = uint8_t(0x36 ^ v);
        b2[size_t(i)] = uint8_t(0x5C ^ v);
    }
    Bytes k = Sha1Cli(dir, b1), k2 = Sha1Cli(dir, b2);
    k.insert(k.end(), k2.begin(), k2.end());
    // A failed digest adds no bytes, so this one check covers both runs.
    if (k.size() != 40) return {};
    // Keeps all 20 bytes of the first digest and 12 of the second.
    k.resize(32);
    return Hex(k);
}

static bool Enc(const std::string& dir, const std::string& key, const Bytes& in, Bytes* out, bool decrypt) {
    Spit(dir + "/enc-in.bin", in);
    // Drops the previous call's result, which has the same name.
    std::remove((dir + "/enc-out.bin").c_str());
    std::vector<std::string> argv = {"openssl", "enc", "-aes-256-cbc"};
    if (decrypt) argv.push_back("-d");
    for (const char* a : {"-K"}) argv.push_back(a);
    argv.push_back(key);
    argv.push_back("-iv");
    argv.push_back(IvHex());
    argv.push_back("-in");
    argv.push_back(dir + "/enc-in.bin");
    argv.push_back("-out");
    argv.push_back(dir + "/enc-out.bin");
    if (movfix::Run(argv) != 0) return false;
    *out = Slurp(dir + "/enc-out.bin");
    return true;
}

bool CliEncrypt(const std::string& dir, const std::string& keyHex, const Bytes& in, Bytes* out) {
    return Enc(dir, keyHex, in, out, false);
}
bool CliDecrypt(const std::string& dir, const std::string& keyHex, const Bytes& in, Bytes* out) {
    return Enc(dir, keyHex, in, out, true);
}

Bytes CliLocked(const std::string& dir, const std::string& password, const Bytes& plain) {
    Bytes ct;
    // 160 is a multiple of 16, so openssl adds a full padding block and ct has 176 bytes.
    if (plain.size() < 160 || !CliEncrypt(dir, CliKeyHex(dir, password), Bytes(plain.begin(), plain.begin() + 160), &ct))
        return {};
    Bytes out(160, 0);
    out.insert(out.end(), plain.begin() + 160, plain.end());
    const char* m = ".CRYPTO";
    out.insert(out.end(), m, m + 7);
    out.insert(out.end(), ct.begin(), ct.end());
    return out;
}

bool IsLockedFormOf(const std::string& dir, const std::string& password, const Bytes& file, const Bytes& plain) {
    // 183 is the 7-byte marker plus 176 bytes of ciphertext. The offsets below rely on this and on
    // plain having at least 160 bytes.
    if (file.size() != plain.size() + 183) return false;
    if (!std::all_of(file.begin(), file.begin() + 160, [](uint8_t b) { return b == 0; })) return false;
    if (!std::equal(plain.begin() + 160, plain.end(), file.begin() + 160)) return false;
    if (std::string(file.begin() + long(plain.size()), file.begin() + long(plain.size()) + 7) != ".CRYPTO") return false;
    Bytes pt;
    if (!CliDecrypt(dir, CliKeyHex(dir, password), Bytes(file.end() - 176, file.end()), &pt)) return false;
    return pt == Bytes(plain.begin(), plain.begin() + 160);
}

std::string Sha256(const std::string& path) {
    std::string out;
    if (movfix::Run({"sha256sum", path}, &out) != 0) return {};
    // The tool prints the file name after the 64 hex digits.
    return out.substr(0, 64);
}

}  // namespace locktest
