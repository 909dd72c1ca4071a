// AES-256-CBC and the key the platform's crypt service derives from a SHA-1
// hash, over OpenSSL's libcrypto. Locked movies made elsewhere must open
// here, so the derivation follows the platform's documented rule exactly.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace platform {

constexpr size_t kAes256KeyBytes = 32;
constexpr size_t kAesBlockBytes = 16;

// SHA-1 of the bytes; false when the digest cannot be made.
bool Sha1(const void* data, size_t n, uint8_t out[20]);

// The AES-256 key that the platform derives from a SHA-1 hash of the bytes
// when the key is longer than the hash: the hash XOR-ed into 64 bytes of
// 0x36 and 64 bytes of 0x5C, each hashed again, the two digests joined and
// cut to 32 bytes. No salt.
bool DeriveAes256KeyFromSha1(const void* data, size_t n, uint8_t key[kAes256KeyBytes]);

// AES-256-CBC with PKCS#7 padding. Encryption gives n rounded up to the next
// whole block (a full pad block when n is a multiple of 16). Decryption
// fails when the padding check fails; out is then empty.
bool Aes256CbcEncrypt(const uint8_t key[kAes256KeyBytes], const uint8_t iv[kAesBlockBytes], const uint8_t* in,
                      size_t n, std::vector<uint8_t>* out);
bool Aes256CbcDecrypt(const uint8_t key[kAes256KeyBytes], const uint8_t iv[kAesBlockBytes], const uint8_t* in,
                      size_t n, std::vector<uint8_t>* out);

// Overwrites secrets in a way the optimiser keeps.
void SecureZero(void* p, size_t n);

}  // namespace platform
