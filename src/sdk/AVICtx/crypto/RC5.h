// RC5 with 32-bit words and 8 rounds, in the key schedule that the camera and
// existing recordings use: the key bytes are the text without its first
// character followed by its terminating zero, and a key whose length is a
// multiple of 4 (but not of 32) gets one extra zero key word. Blocks are
// independent (no chaining).
#pragma once

#include <cstdint>

#include "sdk/AVICtx/crypto/CryptoI.h"

class RC5 final : public CryptoI {
public:
    RC5();
    ~RC5() override;
    RC5(const RC5&) = delete;
    RC5& operator=(const RC5&) = delete;

    bool SetKey(const char* text) override;
    const char* GetKey() const override { return m_key; }
    void Reset() override;
    uint32_t Encrypt(const uint8_t* in, uint32_t length, uint8_t* out) override;
    uint32_t Decrypt(const uint8_t* in, uint32_t length, uint8_t* out) override;
    int Type() const override { return 1; }

private:
    void Schedule();

    static constexpr uint32_t kWordBits = 32;
    static constexpr uint32_t kRounds = 8;
    static constexpr uint32_t kTableWords = 2 * (kRounds + 1);  // 18
    static constexpr uint32_t P = 0xB7E15163u;
    static constexpr uint32_t Q = 0x9E3779B9u;

    uint32_t m_b = 0;  // key length in bytes
    uint32_t m_c = 0;  // key words
    char m_key[128] = {};
    uint32_t* m_L = nullptr;
    uint32_t m_S[kTableWords] = {};
    uint8_t* m_K = nullptr;
    bool m_keyed = false;
};
