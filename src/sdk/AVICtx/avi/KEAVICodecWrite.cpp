// The disk recording's side data written behind the form of a file being
// written (the export's output), as the reader looks for them.
#include "sdk/AVICtx/avi/KEAVICodec.h"

using namespace keavi;

int32_t KEAVICodec::WriteGPSData(const uint8_t* records, uint32_t length) {
    if (length % cardrec::kGpsRecordBytes != 0) return -1;
    return m_writer.AppendTrailingChunk(kGps1, records, length);
}

int32_t KEAVICodec::WriteGSensorData(const uint8_t* samples, uint32_t length, const uint8_t* header7) {
    if (length % cardrec::kGSensorRecordBytes != 0) return -1;
    if (header7 && m_writer.AppendTrailingChunk(kGsrh, header7, 7) != 0) return -1;
    return m_writer.AppendTrailingChunk(kGsr1, samples, length);
}

int32_t KEAVICodec::WriteIQData(const uint8_t* records, uint32_t length, const uint8_t* header12) {
    if (header12 && m_writer.AppendTrailingChunk(kIqdh, header12, 12) != 0) return -1;
    return m_writer.AppendTrailingChunk(kIqd1, records, length);
}

int32_t KEAVICodec::WriteFileHeader(const uint8_t* header, uint32_t length, uint32_t ownerCode) {
    if (!header || (length != KE_FILE_HEADER_SIZE && length != KE_FILE_HEADER_OLD_SIZE)) return -1;
    return m_writer.AppendTrailingChunk(OwnerHeaderTag(ownerCode), header, length);
}
