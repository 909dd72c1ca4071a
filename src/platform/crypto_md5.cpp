#include "platform/crypto_md5.h"

#include <openssl/evp.h>

#include <atomic>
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

}  // namespace platform
