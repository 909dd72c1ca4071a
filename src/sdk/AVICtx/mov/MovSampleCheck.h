// The sample tables of a MOV file checked before libquicktime sees it.
// libquicktime trusts its tables: counts that disagree, a chunk table that
// runs backwards or a box that claims more than its parent make it read
// outside its arrays, loop or ask for gigabytes. A file that fails here is
// refused as damaged. A file that passes may still be cut off (camera power
// lost while writing): the result tells which chunks and frames lie inside
// the file, so that nothing is read from beyond its end.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "sdk/AVICtx/mov/BoxWalker.h"

struct MovChunk {
    uint64_t offset = 0;
    uint64_t bytes = 0;
    uint64_t firstSample = 0;  // index into the track's samples
    uint32_t samples = 0;
    uint64_t firstTime = 0;    // in the track's time units (sound: sample frames)
    uint64_t duration = 0;
    // offset + bytes within the file; of pictures also inside the media
    // data and on no other track's chunk
    bool inside = false;
    // Sound whose packets differ in size, counted in sample frames: the
    // chunk runs to the next chunk of any track (or the media data's end).
    bool sizedByExtent = false;
};

// What a sound description says of its samples: the fixed fields of
// versions 0 and 1 (version 2: channels and bits from their own places),
// and the decoder set-up of a stream descriptor ("esds"), if any.
struct MovSoundDescription {
    uint16_t version = 0;
    uint32_t channels = 0, bits = 0;
    // Version 1 only (0 otherwise): sample frames of one packet, and bytes
    // of one packet of one channel, of one frame of all channels, of one
    // uncompressed sample.
    uint32_t samplesPerPacket = 0, bytesPerPacket = 0, bytesPerFrame = 0, bytesPerSample = 0;
    std::vector<uint8_t> decoderConfig;
};

// Bytes of a sound chunk of `frames` sample frames whose size table counts
// sample frames (one size of 1), by what the description gives: the
// version 1 packet fields, else the format's own frame or block size. 0
// when the format's packets differ in size (AAC, MP3, AC-3): the chunk then
// runs to the next chunk of any track.
uint64_t MovSoundChunkBytes(uint32_t type, const MovSoundDescription& d, uint64_t frames);

struct MovTrackTable {
    uint32_t handler = 0;      // 'vide', 'soun', ...
    // The first sample description's type ("jpeg", "avc1", "sowt", ...),
    // by which libquicktime picks the track's codec, and where in the file
    // those four bytes lie.
    uint32_t descriptionType = 0;
    uint64_t descriptionTypeAt = 0;
    uint64_t sampleCount = 0;
    // Sound only: a chunk of any track lies outside every media data box or
    // on another track's chunk, or the pictures' bytes are not what their
    // description says: the media data is not where the tables say, and
    // such sound is not played.
    bool misplaced = false;
    // Sound only: libquicktime passes over the track's media (an empty edit
    // box), so that to it there is no sound track; none is played.
    bool withoutMedia = false;
    std::vector<MovChunk> chunks;
    // Sound only: the description, the size table's one size (0: one size
    // per sample, then in sampleBytes) and the time table's runs {count,
    // delta}.
    MovSoundDescription sound;
    uint32_t fixedSampleBytes = 0;
    // The size table counts sample frames: each chunk's bytes come from the
    // description, and must fill the chunk's place up to the next chunk.
    bool sizesFromDescription = false;
    std::vector<uint32_t> sampleBytes;
    std::vector<std::pair<uint32_t, uint32_t>> sampleTimes;
    // Video only: one flag per sample, set when it lies wholly inside the file.
    std::vector<uint8_t> sampleInside;
    // Video only: the first samples and a spread of others, whose bytes are
    // checked against what the description says they hold.
    struct Probe {
        uint64_t sample = 0, offset = 0;
        uint32_t bytes = 0;
    };
    std::vector<Probe> probes;
    // Video only: every picture the file holds, in table order, where it
    // lies; the reader checks the framing of those next to the sound.
    std::vector<Probe> pictures;
    bool AllInside() const;
    // Sound: the chunk holding the time, or null past the end.
    const MovChunk* ChunkAtTime(uint64_t t) const;
};

struct MovTables {
    std::vector<MovTrackTable> tracks;
    // The AVC set-up of the first picture track (FindAvcConfig), when the
    // check looked for it (an "avc1" picture track): empty if it has none.
    bool avcConfigRead = false;
    std::vector<uint8_t> avcConfig;
    // The n-th track of the handler type, or null.
    const MovTrackTable* Track(uint32_t handler, int n = 0) const;
};

// Limits of what a camera recording needs; anything larger is damage.
constexpr uint64_t kMovMaxTableEntries = 1ull << 24;
constexpr uint32_t kMovMaxSamplesPerChunk = 1u << 20;
constexpr uint32_t kMovMaxSampleBytes = 64u * 1024 * 1024;
constexpr int kMovMaxTracks = 16;
// Larger pictures than any camera writes; libquicktime sizes its picture
// buffers by the description before it has seen a frame.
constexpr uint32_t kMovMaxPictureSide = 8192;

// Whether a picture's bytes are framed as its description's format says:
// an AVC sample tiled exactly by its NAL units' length prefixes (none
// empty), a JPEG sample starting with its start-of-image marker; other
// formats are taken as framed. MovPictureStartFramed looks at the first
// bytes of a sample of sampleBytes only: the first unit's length and header.
bool MovPictureFramed(uint32_t type, int lengthSize, const uint8_t* data, size_t size);
bool MovPictureStartFramed(uint32_t type, int lengthSize, const uint8_t* head, size_t headBytes, uint64_t sampleBytes);

// True when libquicktime may be given the file; otherwise *why says what is
// wrong. tables may be null. Every box libquicktime reads while it opens
// the file is checked too (MovBoxCheck.h). A picture chunk that lies
// outside the media data boxes or on another track's chunk counts as not
// inside; a sound track with such a chunk is marked misplaced.
bool CheckMovSampleTables(const BoxSource& src, MovTables* tables, std::string* why);

// The checks of one track, in the order the check runs them; each sets
// *why to the rule a track breaks. Exposed for tests.
namespace movtrack {

// The track's boxes down to its sample tables: media, handler, media
// header (a time scale not 0), information, data references, a media
// header that agrees with the handler, every table the sample table needs
// and the optional ones that fit.
struct TrackBoxes {
    std::vector<BoxInfo> trakKids, stblKids;
    const BoxInfo *stsd = nullptr, *stts = nullptr, *stsc = nullptr, *stsz = nullptr, *stco = nullptr,
                  *co64 = nullptr;
    bool pictures = false, sounds = false;  // as libquicktime reads the descriptions
};
bool CheckTrackBoxes(const BoxSource& src, const BoxInfo& trak, MovTrackTable* t, TrackBoxes* b, std::string* why);

// The sample descriptions: their count, no VR, text and timecode ones that
// fit, the sound description's fields, and the boxes behind the fixed
// fields of every picture and sound description.
bool CheckTrackDescriptions(const BoxSource& src, const TrackBoxes& b, MovTrackTable* t, std::vector<BoxInfo>* descs,
                            uint32_t* count, std::string* why);

// The sample tables read and held together: sizes in bounds, times that
// count the samples, chunk offsets, sample-to-chunk runs that go forward
// inside the chunk table, name descriptions that exist and place exactly
// the samples of the size table.
struct TrackTables {
    uint32_t sampleCount = 0, fixedSize = 0, timeEntries = 0, chunkCount = 0, runCount = 0;
    bool wide = false;
    bool empty = false;  // no chunks, runs or samples at all
    std::vector<uint8_t> sizes, times, offsets, runs;
    uint64_t SampleBytes(uint64_t i) const;
};
bool CheckTrackTables(const BoxSource& src, const TrackBoxes& b, uint32_t descCount, TrackTables* tt,
                      std::string* why);

// The chunks: where each lies and whether the file holds it, its samples,
// bytes and time span; of pictures also where each one lies.
bool PlaceTrackChunks(const BoxSource& src, const TrackTables& tt, MovTrackTable* t, std::string* why);

// The first JPEG picture, which libquicktime decodes while it opens the
// file, must fit its description.
bool CheckFirstJpegPicture(const BoxSource& src, const std::vector<BoxInfo>& descs, const TrackTables& tt,
                           const MovTrackTable& t, std::string* why);

}  // namespace movtrack
