// Test-side helpers for the movie lock: file bytes, and the lock recipe done
// with the openssl command line only (key derivation by hand from SHA-1
// digests, AES-256-CBC by "openssl enc"), independent of the project's code.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "fixtures/mov_builder.h"

namespace locktest {

using Bytes = std::vector<uint8_t>;

Bytes Pattern(size_t n, uint32_t seed);
Bytes Slurp(const std::string& path);
void Spit(const std::string& path, const Bytes& b);
std::string Hex(const Bytes& b);
std::u16string W(const std::string& s);

// The 32-byte key for an ASCII password as hex, made with "openssl dgst".
std::string CliKeyHex(const std::string& dir, const std::string& password);
// The lock IV the program uses (16 zero bytes), as hex.
inline std::string IvHex() { return std::string(32, '0'); }
// Enciphers / deciphers with "openssl enc -aes-256-cbc"; false when openssl fails.
bool CliEncrypt(const std::string& dir, const std::string& keyHex, const Bytes& in, Bytes* out);
bool CliDecrypt(const std::string& dir, const std::string& keyHex, const Bytes& in, Bytes* out);
// The locked form of a plain file built by hand: 160 zeros, the rest,
// ".CRYPTO", the ciphertext of the first 160 bytes.
Bytes CliLocked(const std::string& dir, const std::string& password, const Bytes& plain);
// Whether a file's bytes are the locked form of plain under the password:
// checked with openssl.
bool IsLockedFormOf(const std::string& dir, const std::string& password, const Bytes& file, const Bytes& plain);
std::string Sha256(const std::string& path);

}  // namespace locktest
