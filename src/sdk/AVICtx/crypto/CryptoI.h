// Cipher interface of the enciphered recording region, and its factory.
#pragma once

#include <cstdint>

class CryptoI {
public:
    virtual ~CryptoI() = default;
    // Sets the key text (8-bit); FALSE for a null text.
    virtual bool SetKey(const char* text) = 0;
    // The stored key text ("" when none).
    virtual const char* GetKey() const = 0;
    // Runs the key schedule again with the stored key (when one was set).
    virtual void Reset() = 0;
    // Whole 8-byte blocks only; the bytes processed. A tail shorter than a
    // block is left alone.
    virtual uint32_t Encrypt(const uint8_t* in, uint32_t length, uint8_t* out) = 0;
    virtual uint32_t Decrypt(const uint8_t* in, uint32_t length, uint8_t* out) = 0;
    virtual int Type() const = 0;
};

// Type 1 makes an RC5; any other type gives null.
CryptoI* CreateCipher(int type);
// Deletes only a cipher of type 1; FALSE otherwise (and for null).
bool DestroyCipher(CryptoI* cipher);
