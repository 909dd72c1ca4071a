#include "platform/crypto_aes.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <cstring>

namespace platform {

void SecureZero(void* p, size_t n) {
    if (p && n) OPENSSL_cleanse(p, n);
}

bool Sha1(const void* data, size_t n, uint8_t out[20]) {
    unsigned int len = 0;
    return EVP_Digest(data, n, out, &len, EVP_sha1(), nullptr) == 1 && len == 20;
}

bool DeriveAes256KeyFromSha1(const void* data, size_t n, uint8_t key[kAes256KeyBytes]) {
    uint8_t h[20], b1[64], b2[64], d[40];
    bool ok = Sha1(data, n, h);
    if (ok) {
        for (int i = 0; i < 64; ++i) {
            const uint8_t v = i < 20 ? h[i] : 0;
            b1[i] = uint8_t(0x36 ^ v);
            b2[i] = uint8_t(0x5C ^ v);
        }
        ok = Sha1(b1, 64, d) && Sha1(b2, 64, d + 20);
        if (ok) std::memcpy(key, d, kAes256KeyBytes);
    }
    SecureZero(h, sizeof h);
    SecureZero(b1, sizeof b1);
    SecureZero(b2, sizeof b2);
    SecureZero(d, sizeof d);
    return ok;
}

namespace {
bool Run(bool encrypt, const uint8_t* key, const uint8_t* iv, const uint8_t* in, size_t n, std::vector<uint8_t>* out) {
    out->clear();
    if ((!in && n) || n > (size_t(1) << 30)) return false;
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    if (!ctx) return false;
    std::vector<uint8_t> buf(n + kAesBlockBytes);
    int a = 0, b = 0;
    bool ok = EVP_CipherInit_ex(ctx, EVP_aes_256_cbc(), nullptr, key, iv, encrypt ? 1 : 0) == 1 &&
              EVP_CIPHER_CTX_set_padding(ctx, 1) == 1 &&
              EVP_CipherUpdate(ctx, buf.data(), &a, in, int(n)) == 1 &&
              EVP_CipherFinal_ex(ctx, buf.data() + a, &b) == 1;
    EVP_CIPHER_CTX_free(ctx);
    if (ok) out->assign(buf.begin(), buf.begin() + (a + b));
    SecureZero(buf.data(), buf.size());
    return ok;
}
}  // namespace

bool Aes256CbcEncrypt(const uint8_t key[kAes256KeyBytes], const uint8_t iv[kAesBlockBytes], const uint8_t* in,
                      size_t n, std::vector<uint8_t>* out) {
    return Run(true, key, iv, in, n, out);
}

bool Aes256CbcDecrypt(const uint8_t key[kAes256KeyBytes], const uint8_t iv[kAesBlockBytes], const uint8_t* in,
                      size_t n, std::vector<uint8_t>* out) {
    return Run(false, key, iv, in, n, out);
}

}  // namespace platform
