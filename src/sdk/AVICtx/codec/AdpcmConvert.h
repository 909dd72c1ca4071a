// IMA ADPCM block coding for the camera's sound (mono blocks as in WAV files:
// i16 LE first sample, u8 step index, u8 reserved, then 4-bit codes, low
// nibble first; B bytes carry 2 x B - 7 samples), PCM sample-format
// conversions, and the camera's packed date to a 64-bit time.
//
// The codec state lives per call, so conversions may run on any thread.
#pragma once

#include <cstddef>
#include <cstdint>

#include "sdk/KERecords.h"

enum AdpcmMode : int32_t {
    ADPCM_ENCODE = 0,             // PCM -> ADPCM
    ADPCM_ENCODE_FIRST_OF_STEREO = 1,
    ADPCM_DECODE = 2,             // ADPCM -> PCM
    ADPCM_DECODE_FIRST_OF_STEREO = 3,  // stereo IMA blocks (WAV layout): channel 0 only
};

// Converts inSize bytes of in into out and returns the bytes written (for
// 8-bit decoding: the sample count, which is the same number). is16 chooses
// 16-bit PCM (else 8-bit), isUnsigned an unsigned PCM side, wav wraps the
// encoder's output in a WAV file / lets the decoder skip a WAV header up to
// its "data" chunk. Whole blocks only: a remainder is ignored. Returns 0
// when outCapacity is too small (see AdpcmOutputSize) or the input makes no
// sense. A block whose step index is above 88 decodes as silence.
size_t AdpcmConvert(const uint8_t* in, uint8_t* out, int32_t mode, size_t inSize, uint32_t blockSize,
                    int32_t is16, int32_t isUnsigned, int32_t wav, uint32_t sampleRate, size_t outCapacity);
// The bytes AdpcmConvert needs for out with these arguments (an upper bound
// when wav is set for decoding).
size_t AdpcmOutputSize(int32_t mode, size_t inSize, uint32_t blockSize, int32_t is16, int32_t wav);

// One IMA ADPCM code step, exposed for tests: advances predictor and index.
int16_t AdpcmDecodeNibble(uint8_t nibble, int32_t* predictor, int32_t* index);


// PCM sample conversions over count samples, in place.
void PcmSwap16(uint8_t* data, size_t count);
void PcmS8ToU8(uint8_t* data, size_t count);
void PcmU8ToS8(uint8_t* data, size_t count);
void PcmS16ToU16(uint16_t* data, size_t count);
void PcmU16ToS16(uint16_t* data, size_t count);
// Widening and narrowing, from in to out.
void PcmU8ToS16(const uint8_t* in, int16_t* out, size_t count);
void PcmS8ToS16(const int8_t* in, int16_t* out, size_t count);
void PcmS16ToU8(const int16_t* in, uint8_t* out, size_t count);
void PcmS16ToS8(const int16_t* in, int8_t* out, size_t count);
