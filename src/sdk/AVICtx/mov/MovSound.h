// The MOV sound formats, decoded by the reader itself from the checked
// chunk table: 16-bit PCM ("sowt", "twos"), 8-bit PCM ("raw " unsigned,
// "twos"/"sowt" signed) and QuickTime IMA ADPCM ("ima4"). libquicktime
// decodes no sound here: its decoders keep state across calls that a seek
// back, a chunk it cannot read or a damaged chunk leaves broken (negative
// copies, reads of freed buffers), and its plug-ins for other formats (AAC,
// Vorbis, ...) run third-party decoders on whatever the file holds. These
// read only the chunks the table puts inside the file and keep no state
// between calls; a track of any other format is left out.
#pragma once

#include <cstdint>

#include "sdk/AVICtx/mov/BoxWalker.h"
#include "sdk/AVICtx/mov/MovSampleCheck.h"

enum class MovSoundCodec { None, PcmLe16, PcmBe16, PcmU8, PcmS8, Ima4 };

// The codec for a description type (four characters) and sample size,
// None when the reader does not decode it.
MovSoundCodec MovSoundCodecFor(const char* compressor, int bits);

// Decodes up to n sample frames from pos on into out[c] (one array per
// channel, n entries each). Stops early at a chunk outside the file or one
// whose size does not match its samples; returns the frames decoded.
int64_t DecodeMovSound(const BoxSource& src, const MovTrackTable& table, MovSoundCodec codec, int channels,
                       int64_t pos, int64_t n, int16_t* const* out);

// True when every chunk's size matches its samples for the codec, so that
// the reader can decode the track itself.
bool MovSoundTableFits(const MovTrackTable& table, MovSoundCodec codec, int channels);
