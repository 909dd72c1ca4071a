/*
 * Looks for an IDR slice in start-coded video, reads byte ranges at absolute positions and walks
 * the top-level chunks behind the RIFF form. The walk goes through the positioned read, which
 * moves the file's position, so a caller that must keep its place needs a file object of its own.
 */
#include "sdk/AVICtx/avi/KEAviFormat.h"

#include "sdk/AVICtx/fileio/FileIOInstance.h"

namespace keavi {

bool H264HasIdr(const uint8_t* data, uint32_t length) {
    if (!data || length < 5) return false;
    // 3- and 4-byte start codes: the camera writes 4, other writers mostly 3.
    for (uint32_t i = 0; i + 3 < length; ++i) {
        // A 4-byte start code matches at its second zero, so one test covers both lengths.
        if (data[i] != 0 || data[i + 1] != 0 || data[i + 2] != 1) continue;
        uint8_t nal = data[i + 3];
        // With the loop's own step the scan resumes at the NAL byte.
        i += 2;
        if (nal & 0x80) continue;  // forbidden bit: not a NAL header
        uint8_t type = nal & 0x1F;
        // 0x65 passes; 0x05, with zero reference bits, is skipped and the scan goes on.
        if (type == 5 && (nal & 0x60) != 0) return true;
        if (type == 1) return false;
    }
    return false;
}

bool ReadAt(FileIOInstance* file, int64_t position, void* buffer, uint32_t n) {
    if (!file || position < 0) return false;
    if (n == 0) return true;
    if (file->Seek(position, 0) != position) return false;
    return file->Read(buffer, n) == int64_t(n);
}

bool FindTrailingChunk(FileIOInstance* file, uint32_t tag, int64_t* payloadAt, uint32_t* length) {
    if (!file) return false;
    const int64_t fileSize = file->Position(2);
    uint8_t head[8];
    if (fileSize < 12 || !ReadAt(file, 0, head, 8)) return false;
    // A form size of 1000 puts the first trailing chunk at 1008.
    int64_t pos = 8 + int64_t(Le32(head + 4));
    // Enough for any real file; a damaged one cannot keep the walk busy.
    for (int guard = 0; guard < 1 << 16 && pos + 8 <= fileSize; ++guard) {
        if (!ReadAt(file, pos, head, 8)) return false;
        const uint32_t size = Le32(head + 4);
        if (size == 0 || int64_t(size) > fileSize - pos - 8) return false;
        if (Le32(head) == tag) {
            if (payloadAt) *payloadAt = pos + 8;
            if (length) *length = size;
            return true;
        }
        pos += 8 + int64_t(size);
    }
    return false;
}

}  // namespace keavi
