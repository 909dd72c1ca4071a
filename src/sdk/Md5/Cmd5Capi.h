// The MD5 digest of a password as 32 lower-case hexadecimal digits, in the
// two forms that cards hold: of the password's 8-bit text (Windows-1252),
// and of the first n bytes of its UTF-16 storage (read for old cards only).
#pragma once

#include <string>

class Cmd5Capi {
public:
    Cmd5Capi() = default;
    virtual ~Cmd5Capi();

    // The digest text, or on a failing step one of "Error acquiring context",
    // "Error creating hash", "Error hashing data", "Error getting hash param".
    std::u16string DigestString(const std::u16string& text);
    std::u16string DigestRaw(const std::u16string& text);
    // FALSE when the last call gave an error text instead of a digest.
    bool Succeeded() const { return m_ok; }
    const std::u16string& Result() const { return m_result; }

    // 32 lower-case hexadecimal digits.
    static bool IsDigestText(const std::u16string& text);

private:
    std::u16string Finish(const void* data, size_t n);

    std::u16string m_result;
    bool m_ok = false;
};
