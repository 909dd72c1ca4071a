#include "sdk/Md5/Cmd5Capi.h"

#include <cstdint>
#include <vector>

#include "platform/crypto_md5.h"
#include "platform/textconv.h"

Cmd5Capi::~Cmd5Capi() {
    // The digest stands for a password: do not leave it behind.
    for (auto& c : m_result) c = 0;
}

std::u16string Cmd5Capi::Finish(const void* data, size_t n) {
    uint8_t hash[16];
    platform::DigestError err = platform::Md5(data, n, hash);
    m_ok = err == platform::DigestError::None;
    switch (err) {
        case platform::DigestError::Context: m_result = u"Error acquiring context"; break;
        case platform::DigestError::Create: m_result = u"Error creating hash"; break;
        case platform::DigestError::Hash: m_result = u"Error hashing data"; break;
        case platform::DigestError::Result: m_result = u"Error getting hash param"; break;
        case platform::DigestError::None: {
            static const char16_t hex[] = u"0123456789abcdef";
            m_result.clear();
            for (uint8_t b : hash) {
                m_result += hex[b >> 4];
                m_result += hex[b & 15];
            }
            break;
        }
    }
    return m_result;
}

std::u16string Cmd5Capi::DigestString(const std::u16string& text) {
    // n characters give a buffer of n bytes; a longer multibyte form is cut.
    const size_t n = text.size();
    std::vector<char> buf(n, 0);
    std::string mb = platform::ToWindows1252(text, n);
    for (size_t i = 0; i < mb.size() && i < n; ++i) buf[i] = mb[i];
    std::u16string r = Finish(buf.data(), n);
    for (auto& c : buf) c = 0;
    for (auto& c : mb) c = 0;
    return r;
}

std::u16string Cmd5Capi::DigestRaw(const std::u16string& text) {
    // The first n bytes of the UTF-16LE storage of n characters.
    const size_t n = text.size();
    std::vector<uint8_t> raw(2 * n);
    for (size_t i = 0; i < n; ++i) {
        raw[2 * i] = uint8_t(text[i] & 0xFF);
        raw[2 * i + 1] = uint8_t(text[i] >> 8);
    }
    std::u16string r = Finish(raw.data(), n);
    for (auto& b : raw) b = 0;
    return r;
}

bool Cmd5Capi::IsDigestText(const std::u16string& t) {
    if (t.size() != 32) return false;
    for (char16_t c : t)
        if (!((c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f'))) return false;
    return true;
}
