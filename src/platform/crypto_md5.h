// MD5 over OpenSSL's libcrypto, standing in for the platform's hash service.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace platform {

// Which step of the digest failed (the texts callers show name them).
enum class DigestError { None, Context, Create, Hash, Result };

// The 16-byte MD5 of the bytes; DigestError::None on success.
DigestError Md5(const void* data, size_t n, uint8_t out[16]);
// Makes every digest fail at the given step (None: work again), so that the
// callers' handling of a failing hash service can be exercised.
void SetMd5Fault(DigestError step);

// Text in the 8-bit code page of the device-password digest (Windows-1252):
// at most maxBytes bytes, characters without a mapping become '?'.
std::string ToWindows1252(const std::u16string& text, size_t maxBytes);
// And back (names read from the card).
std::u16string FromWindows1252(const char* bytes, size_t n);

}  // namespace platform
