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

}  // namespace platform
