/*
 * Implements the RC5 block cipher behind CryptoI, together with the factory functions that create
 * and delete it. SetKey stores the text and Schedule expands it into the table m_S, which Encrypt
 * and Decrypt then read; until that has happened both return 0. Blocks of 8 bytes are handled
 * independently, each as two little-endian 32-bit words.
 */
#include "sdk/AVICtx/crypto/RC5.h"

#include <cstring>

#include "platform/bytes.h"

namespace {

inline uint32_t Rotl(uint32_t v, uint32_t s) {
    // Callers pass whole data words as counts; the low five bits are used. Zero is handled apart
    // because a shift by 32 is undefined.
    s &= 31;
    return s ? (v << s) | (v >> (32 - s)) : v;
}
inline uint32_t Rotr(uint32_t v, uint32_t s) {
    s &= 31;
    return s ? (v >> s) | (v << (32 - s)) : v;
}

}  // namespace

CryptoI* CreateCipher(int type) {
    if (type == 1) return new RC5();
    return nullptr;
}

bool DestroyCipher(CryptoI* cipher) {
    if (!cipher || cipher->Type() != 1) return false;
    delete cipher;
    return true;
}

RC5::RC5() = default;

RC5::~RC5() {
    if (m_L) std::memset(m_L, 0, m_c * sizeof(uint32_t));
    if (m_K) std::memset(m_K, 0, m_b + 1);
    delete[] m_L;
    delete[] m_K;
    std::memset(m_key, 0, sizeof(m_key));
    std::memset(m_S, 0, sizeof(m_S));
}

bool RC5::SetKey(const char* text) {
    if (!text) return false;
    // A longer text is cut to fit m_key with its closing zero.
    size_t len = strnlen(text, sizeof(m_key) - 1);
    std::memcpy(m_key, text, len);
    m_key[len] = 0;
    Schedule();
    return true;
}

void RC5::Reset() {
    if (m_keyed) Schedule();
}

void RC5::Schedule() {
    delete[] m_L;
    delete[] m_K;
    m_b = uint32_t(std::strlen(m_key));
    // One more word than ceil(b/4) when b is a multiple of 4 but not of 32:
    // the camera's schedule, kept for compatibility.
    m_c = (8 * m_b) / kWordBits + ((m_b % 32) ? 1 : 0);
    // An empty text would give no words, and the modulo by m_c below needs at least one.
    if (m_c < 1) m_c = 1;
    // The key bytes: the text from its second character, then its zero.
    m_K = new uint8_t[m_b + 1];
    for (uint32_t i = 0; i < m_b; ++i) m_K[i] = uint8_t(m_key[i + 1]);
    m_K[m_b] = 0;
    m_L = new uint32_t[m_c]();
    // Packs the bytes little-endian by going backwards: for "abc" the bytes are 'b', 'c', 0 and
    // m_L[0] becomes 0x6362.
    for (uint32_t i = m_b; i-- > 0;) m_L[i / 4] = Rotl(m_L[i / 4], 8) + m_K[i];
    m_S[0] = P;
    for (uint32_t i = 1; i < kTableWords; ++i) m_S[i] = m_S[i - 1] + Q;
    uint32_t A = 0, B = 0, i = 0, j = 0;
    uint32_t n = 3 * (kTableWords > m_c ? kTableWords : m_c);
    for (uint32_t k = 0; k < n; ++k) {
        A = m_S[i] = Rotl(m_S[i] + A + B, 3);
        B = m_L[j] = Rotl(m_L[j] + A + B, (A + B) & 31);
        i = (i + 1) % kTableWords;
        j = (j + 1) % m_c;
    }
    m_keyed = true;
}

uint32_t RC5::Encrypt(const uint8_t* in, uint32_t length, uint8_t* out) {
    if (length < 8 || !in || !out || !m_keyed) return 0;
    // Rounds down to whole blocks: 20 gives 16, and the last 4 bytes of out are not written.
    uint32_t whole = length & ~7u;
    for (uint32_t off = 0; off < whole; off += 8) {
        uint32_t A = platform::Le32(in + off) + m_S[0];
        uint32_t B = platform::Le32(in + off + 4) + m_S[1];
        for (uint32_t k = 1; k <= kRounds; ++k) {
            A = Rotl(A ^ B, B) + m_S[2 * k];
            B = Rotl(B ^ A, A) + m_S[2 * k + 1];
        }
        platform::PutLe32(out + off, A);
        platform::PutLe32(out + off + 4, B);
    }
    return whole;
}

uint32_t RC5::Decrypt(const uint8_t* in, uint32_t length, uint8_t* out) {
    if (length < 8 || !in || !out || !m_keyed) return 0;
    uint32_t whole = length & ~7u;
    for (uint32_t off = 0; off < whole; off += 8) {
        uint32_t A = platform::Le32(in + off);
        uint32_t B = platform::Le32(in + off + 4);
        // Undoes Encrypt's rounds from the last to the first, B before A, since each step needs
        // the other word as it stood then.
        for (uint32_t k = kRounds; k >= 1; --k) {
            B = Rotr(B - m_S[2 * k + 1], A) ^ A;
            A = Rotr(A - m_S[2 * k], B) ^ B;
        }
        platform::PutLe32(out + off, A - m_S[0]);
        platform::PutLe32(out + off + 4, B - m_S[1]);
    }
    return whole;
}
