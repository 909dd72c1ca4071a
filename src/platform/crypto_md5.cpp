#include "platform/crypto_md5.h"

#include <iconv.h>
#include <openssl/evp.h>

#include <atomic>
#include <cerrno>
#include <cstring>

namespace platform {

namespace {
std::atomic<DigestError> g_fault{DigestError::None};
}  // namespace

void SetMd5Fault(DigestError step) { g_fault.store(step); }

DigestError Md5(const void* data, size_t n, uint8_t out[16]) {
    if (g_fault.load() != DigestError::None) return g_fault.load();
    EVP_MD* md = EVP_MD_fetch(nullptr, "MD5", nullptr);
    if (!md) return DigestError::Context;
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    DigestError err = DigestError::None;
    unsigned int len = 0;
    if (!ctx || EVP_DigestInit_ex(ctx, md, nullptr) != 1) err = DigestError::Create;
    else if (EVP_DigestUpdate(ctx, data, n) != 1) err = DigestError::Hash;
    else if (EVP_DigestFinal_ex(ctx, out, &len) != 1 || len != 16) err = DigestError::Result;
    EVP_MD_CTX_free(ctx);
    EVP_MD_free(md);
    return err;
}

std::string ToWindows1252(const std::u16string& text, size_t maxBytes) {
    std::string out;
    iconv_t cd = iconv_open("WINDOWS-1252", "UTF-16LE");
    if (cd == (iconv_t)-1) {
        // Without iconv only ASCII is certain.
        for (char16_t c : text) {
            if (out.size() >= maxBytes) break;
            out += c < 0x80 ? char(c) : '?';
        }
        return out;
    }
    // One character at a time, so that an unmappable one becomes '?'
    // instead of ending the conversion.
    for (size_t i = 0; i < text.size() && out.size() < maxBytes; ++i) {
        size_t units = (text[i] >= 0xD800 && text[i] <= 0xDBFF && i + 1 < text.size()) ? 2 : 1;
        char in[4];
        for (size_t k = 0; k < units; ++k) {
            in[2 * k] = char(text[i + k] & 0xFF);
            in[2 * k + 1] = char(text[i + k] >> 8);
        }
        char buf[8];
        char* ip = in;
        size_t il = units * 2;
        char* op = buf;
        size_t ol = sizeof buf;
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
        if (iconv(cd, &ip, &il, &op, &ol) == size_t(-1)) out += '?';
        else out.append(buf, size_t(op - buf));
        i += units - 1;
    }
    iconv_close(cd);
    if (out.size() > maxBytes) out.resize(maxBytes);
    return out;
}

std::u16string FromWindows1252(const char* bytes, size_t n) {
    std::u16string out;
    iconv_t cd = iconv_open("UTF-16LE", "WINDOWS-1252");
    for (size_t i = 0; i < n; ++i) {
        unsigned char b = static_cast<unsigned char>(bytes[i]);
        if (b < 0x80 || cd == (iconv_t)-1) {
            out += char16_t(b);
            continue;
        }
        char in = char(b);
        char* ip = &in;
        size_t il = 1;
        char buf[4];
        char* op = buf;
        size_t ol = sizeof buf;
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
        if (iconv(cd, &ip, &il, &op, &ol) != size_t(-1) && op - buf == 2)
            out += char16_t(uint8_t(buf[0]) | (uint8_t(buf[1]) << 8));
        else
            out += char16_t(b);  // the five unassigned bytes keep their value
    }
    if (cd != (iconv_t)-1) iconv_close(cd);
    return out;
}

}  // namespace platform
