/*
 * Loads a firmware image from a file, computes its checksums and hands both to the card
 * controller, then turns the result into a message. The file is read once into a zero-filled
 * buffer padded to whole 512-byte sectors, and the sums are taken from that buffer, so they match
 * the bytes sent. Nothing reaches the card unless the length and the partial sum were accepted.
 */
#include "tools/FirmwareUpload.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <new>

#include "sdk/KESDK.h"
#include "platform/textconv.h"
#include "platform/trace.h"

namespace firmware {

namespace {

bool AcceptedLength(uint64_t length) { return length >= kMinImageBytes && length <= kMaxImageBytes; }

// Adds little-endian 16-bit words modulo 2^32. The bytes 1, 2, 3 give 0x0201 + 0x03 = 516.
uint32_t SumWords(const uint8_t* p, uint64_t n) {
    uint32_t sum = 0;
    uint64_t i = 0;
    for (; i + 1 < n; i += 2) sum += uint32_t(p[i]) | (uint32_t(p[i + 1]) << 8);
    if (i < n) sum += p[i];  // the zero byte that makes the length even
    return sum;
}

// The whole file, read-only, into a buffer of paddedTo bytes (zero tail).
int32_t ReadWhole(const std::u16string& path, std::unique_ptr<uint8_t[]>& buf, uint64_t& length,
                  uint64_t (*paddedTo)(uint64_t)) {
    // A pipe chosen in the file dialog must not block the open.
    int fd = ::open(platform::WideToUtf8(path).c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        platform::Trace("CFormatDlg::OnFirmwareUpload - open errno=%d\n", errno);
        return -1;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return -1;
    }
    length = uint64_t(st.st_size);
    // Checked before the allocation, so the file's size cannot demand a buffer beyond the accepted
    // maximum plus padding.
    if (!AcceptedLength(length)) {
        ::close(fd);
        return -5;
    }
    const uint64_t size = paddedTo(length);
    buf.reset(new (std::nothrow) uint8_t[size]);
    if (!buf) {
        ::close(fd);
        return -6;
    }
    // The tail past the file's end must be zero, since it is sent to the card as padding.
    std::memset(buf.get(), 0, size);
    uint64_t got = 0;
    while (got < length) {
        ssize_t n = ::pread(fd, buf.get() + got, size_t(length - got), off_t(got));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;  // a file that shrank while it was read
        got += uint64_t(n);
    }
    ::close(fd);
    return got == length ? 0 : -1;
}

uint64_t ToEven(uint64_t n) { return (n + 1) & ~uint64_t(1); }
// Rounds up to whole sectors: 513 becomes 1024, while 512 stays 512.
uint64_t ToSector(uint64_t n) { return (n + 511) & ~uint64_t(511); }

ToolBoxReport Report(int32_t result, uint32_t id, ReportIcon icon) {
    ToolBoxReport r;
    r.result = result;
    r.stringId = id;
    r.icon = icon;
    return r;
}

}  // namespace

uint32_t SumFirmwareWords(const uint8_t* bytes, uint64_t length, int mode) {
    // The result 0 also stands for a refused image, so callers cannot tell it from a true sum of
    // 0.
    if (!bytes || !AcceptedLength(length)) return 0;
    if (mode == kSumPartial) return SumWords(bytes + kPartialSumOffset, kPartialSumBytes);
    return SumWords(bytes, length);
}

uint32_t SumFirmwareWords(const std::u16string& path, int mode) {
    std::unique_ptr<uint8_t[]> buf;
    uint64_t length = 0;
    if (ReadWhole(path, buf, length, ToEven) != 0) return 0;
    return SumFirmwareWords(buf.get(), length, mode);
}

int32_t LoadFirmwareImage(const std::u16string& path, FirmwareImage& out) {
    std::unique_ptr<uint8_t[]> buf;
    uint64_t length = 0;
    int32_t rc = ReadWhole(path, buf, length, ToSector);
    if (rc != 0) return rc;
    // Both sums come from the bytes that are sent, read once.
    const uint32_t partial = SumFirmwareWords(buf.get(), length, kSumPartial);
    // A zero partial sum rejects the image. The output is filled only after this, so a failed load
    // leaves it unchanged.
    if (partial == 0) return -5;
    out.fileLength = length;
    out.paddedLength = uint32_t(ToSector(length));
    // Summing the file's own length gives the same result as summing the padded sectors, because
    // the added zeros contribute nothing.
    out.fullSum = SumFirmwareWords(buf.get(), length, kSumFull);
    out.partialSum = partial;
    out.padded = std::move(buf);
    return 0;
}

ToolBoxReport UploadFirmware(KECtrl* card, const std::u16string& drive, const std::u16string& imagePath,
                             uint32_t targetMiB) {
    FirmwareImage image;
    int32_t rc = LoadFirmwareImage(imagePath, image);
    if (rc == -6) return Report(rc, toolbox_msg::kMemoryAlloc, ReportIcon::Error);
    // A load result of -1 means the image file could not be read, so it is reported as an invalid
    // file; the same number from the controller below asks the user to check the disk.
    if (rc != 0) return Report(rc, toolbox_msg::kInvalidFile, ReportIcon::Exclamation);

    rc = KE_WriteFirmware(card, drive, image.padded.get(), image.paddedLength, image.fullSum, image.partialSum,
                          targetMiB);
    ToolBoxReport r;
    switch (rc) {
        case 0: r = Report(rc, toolbox_msg::kFirmwareFinished, ReportIcon::Information); break;
        case -1:
            r = Report(rc, toolbox_msg::kCheckDisk, ReportIcon::Exclamation);
            r.drive = drive;
            break;
        case -5: r = Report(rc, toolbox_msg::kInvalidFile, ReportIcon::Exclamation); break;
        case -6: r = Report(rc, toolbox_msg::kMemoryAlloc, ReportIcon::Error); break;
        case -7: r = Report(rc, toolbox_msg::kDiskNotFormatted, ReportIcon::Error); break;
        default: r = Report(rc, 0, ReportIcon::None); break;
    }
    // Set for every controller result, failures included; the load errors above return earlier and
    // leave the flag at its default.
    r.closeToolBox = true;
    return r;
}

}  // namespace firmware
