/*
 * Turns the rows of the device-setting list into the bytes of a settings record, and such bytes
 * back into marks and values in the settings table. Both directions take each setting's place from
 * DeviceSettingLayout, so they agree on offsets. DeviceSettingModel keeps the state between calls:
 * its own table, the record built last, and the record read last, which supplies date and time
 * bytes when a picker has no value. ApplySettingRecord needs a successful build before it. Saving
 * to the card builds the record first, then writes it with the file name appended.
 */
#include "tools/DeviceSettingRecord.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <charconv>
#include <cstring>
#include <ctime>
#include <tuple>

#include "platform/textconv.h"
#include "platform/file_replace.h"
#include "platform/trace.h"

namespace devset {

namespace {

// The result points into slots, so it is valid only while that vector lives unchanged.
const SettingSlot* FindSlot(const std::vector<SettingSlot>& slots, int32_t id) {
    for (const SettingSlot& s : slots)
        if (s.id == id) return &s;
    return nullptr;
}

// The first marked row wins; a setting without a mark falls back to its first row, so callers need
// no null check.
const DeviceSettingRow* DefaultRow(const std::vector<DeviceSettingRow>& table, const SettingSlot& s) {
    for (size_t r = s.firstRow; r < s.firstRow + s.rowCount; ++r)
        if (table[r].defaultMark) return &table[r];
    return &table[s.firstRow];
}

bool OffersValue(const std::vector<DeviceSettingRow>& table, const SettingSlot& s, int32_t value) {
    for (size_t r = s.firstRow; r < s.firstRow + s.rowCount; ++r)
        if (table[r].valueByte == value) return true;
    return false;
}

// A decimal byte; nothing for any other text.
std::optional<int> DecimalNumber(std::u16string_view text) {
    std::string ascii;
    for (char16_t c : text) {
        if (c > 0x7F) return std::nullopt;
        ascii += char(c);
    }
    int v = 0;
    auto [end, ec] = std::from_chars(ascii.data(), ascii.data() + ascii.size(), v);
    // Empty text, trailing characters as in "12a" and numbers too large for an int all give
    // nothing. "300" and "-5" do parse; ClampByte then makes them 255 and 0.
    if (ec != std::errc() || end != ascii.data() + ascii.size()) return std::nullopt;
    return v;
}

uint8_t ClampByte(int v) { return uint8_t(std::clamp(v, 0, 255)); }

// The record bytes a setting takes when its list row says nothing usable.
void PutDefault(const std::vector<DeviceSettingRow>& table, const SettingSlot& s,
                const std::optional<Record>& fileRecord, std::vector<uint8_t>& out) {
    switch (s.type) {
        case kTypeDate:
        case kTypeTime:
            // Indexing the 48-byte file record is in bounds because BuildDeviceSettingRecord
            // checks these slots against kRecordBytes before it calls here.
            for (size_t i = 0; i < s.size; ++i) out[s.offset + i] = fileRecord ? (*fileRecord)[s.offset + i] : 0;
            break;
        case kTypeText:
            break;  // zeros
        case kTypeOnOff:
            out[s.offset] = DefaultRow(table, s)->valueByte == 0 ? 0 : 1;
            break;
        default:
            // For a level this fills its own byte; the raw byte 24 places further on keeps the
            // zero the record started with.
            out[s.offset] = DefaultRow(table, s)->valueByte;
            break;
    }
}

}  // namespace

LocalDateTime LocalNow() {
    std::time_t now = std::time(nullptr);
    std::tm t{};
    // The struct tm counts years from 1900 and months from 0, hence the additions below. A failed
    // conversion gives all zeros.
    if (!localtime_r(&now, &t)) return {};
    return {t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec};
}

bool operator<(const LocalDateTime& a, const LocalDateTime& b) {
    return std::tie(a.year, a.month, a.day, a.hour, a.minute, a.second) <
           std::tie(b.year, b.month, b.day, b.hour, b.minute, b.second);
}

LocalDateTime PickerDateTime(const uint8_t parts[7], const LocalDateTime& now) {
    LocalDateTime candidate{parts[0] * 256 + parts[1], parts[2], parts[3], parts[4], parts[5], parts[6]};
    // The year is high byte first: 7 and 234 give 7 * 256 + 234 = 2026. A zero high byte counts as
    // no year set, and a time equal to now also returns now.
    if (parts[0] != 0 && now < candidate) return candidate;
    return now;
}

bool BuildDeviceSettingRecord(const std::vector<DeviceSettingRow>& table, const std::vector<SettingRowValue>& rows,
                              const std::optional<Record>& fileRecord, std::vector<uint8_t>& out) {
    const auto slots = DeviceSettingLayout(table);
    const size_t size = GetDeviceSettingRecordSize(table);
    if (slots.empty() || size == 0) return false;
    for (const SettingSlot& s : slots) {
        // A level also owns a byte outside its slot: at offset 5 its raw value lies at 29, so the
        // record must have at least 30 bytes.
        size_t end = s.type == kTypeLevel ? s.offset + kRawValueOffset + 1 : s.offset + s.size;
        if (end > size) return false;
        if ((s.type == kTypeDate || s.type == kTypeTime) && fileRecord && s.offset + s.size > kRecordBytes)
            return false;
    }
    std::vector<uint8_t> rec(size, 0);
    // Defaults go in first, so a setting without a list row still gets its bytes. The rows then
    // overwrite them, and the last one wins if an id appears twice.
    for (const SettingSlot& s : slots) PutDefault(table, s, fileRecord, rec);

    for (const SettingRowValue& v : rows) {
        const SettingSlot* s = FindSlot(slots, v.id);
        // A row must agree with the table on type and offset, because the cases below write at the
        // table's offset with the fields that type fills in.
        if (!s || s->type != v.type || size_t(v.offset) != s->offset || v.offset < 0) return false;
        switch (s->type) {
            case kTypeOnOff:
                // The stored byte is inverted: a checked box is 0, an unchecked one 1.
                rec[s->offset] = v.checked ? 0 : 1;
                break;
            case kTypeChoice:
                // A match with an offered valueByte also proves that the value fits in a byte, so
                // the cast loses nothing. Otherwise the default stays.
                if (v.value >= 0 && OffersValue(table, *s, v.value)) rec[s->offset] = uint8_t(v.value);
                break;
            case kTypeLevel: {
                const DeviceSettingRow* chosen = nullptr;
                // For a level, value is an index into the setting's rows, not the byte itself: 2
                // selects the third row, whose valueByte is stored.
                if (v.value >= 0 && size_t(v.value) < s->rowCount) chosen = &table[s->firstRow + size_t(v.value)];
                if (!chosen) chosen = DefaultRow(table, *s);
                rec[s->offset] = chosen->valueByte;
                uint8_t raw = 0;
                // Just the raw row carries a raw value. The text "150" stores 150, "300" stores
                // 255, and unreadable text takes the row's own rawValue; other levels store 0.
                if (chosen->valueByte == kRawLevel) {
                    auto hundredths = DecimalNumber(v.text);
                    raw = hundredths ? ClampByte(*hundredths) : chosen->rawValue;
                }
                rec[s->offset + kRawValueOffset] = raw;
                break;
            }
            case kTypeNumber:
                if (auto n = DecimalNumber(v.text)) rec[s->offset] = ClampByte(*n);
                break;
            case kTypeText:
                for (size_t i = 0; i < kTextUnits; ++i) {
                    // Short text is padded with zeros and long text is cut after eight units. Each
                    // unit is stored low byte first, so "A" becomes 0x41, 0x00.
                    char16_t c = i < v.text.size() ? v.text[i] : 0;
                    rec[s->offset + 2 * i] = uint8_t(c & 0xFF);
                    rec[s->offset + 2 * i + 1] = uint8_t(c >> 8);
                }
                break;
            case kTypeDate:
                // A picker without a value keeps the fallback; with one, its
                // bytes count even when they are 0 (the midnight hour).
                if (v.hasValue) std::memcpy(&rec[s->offset], v.date, std::min<size_t>(4, s->size));
                break;
            case kTypeTime:
                // The slot has one byte per table row, so the minimum keeps a table with fewer
                // parts from spilling into the next setting.
                if (v.hasValue) std::memcpy(&rec[s->offset], v.time, std::min<size_t>(3, s->size));
                break;
            default:
                return false;
        }
    }
    // The caller's buffer is replaced only here, so a refused row leaves it as it was.
    out = std::move(rec);
    return true;
}

bool ApplyDeviceSettingBytes(std::vector<DeviceSettingRow>& table, const uint8_t* record, size_t length) {
    const auto slots = DeviceSettingLayout(table);
    const size_t size = GetDeviceSettingRecordSize(table);
    if (!record || slots.empty() || length < size) return false;
    // This pass only checks. Finishing it before the first row is changed is what lets a false
    // result mean an untouched table.
    for (const SettingSlot& s : slots) {
        size_t end = s.type == kTypeLevel ? s.offset + kRawValueOffset + 1 : s.offset + s.size;
        if (end > length) return false;
    }
    for (const SettingSlot& s : slots) {
        // Calls fn for each row of the setting with the row's position inside it, which for date
        // and time is also the part's byte index.
        auto rows = [&](auto fn) {
            for (size_t r = s.firstRow; r < s.firstRow + s.rowCount; ++r) fn(table[r], r - s.firstRow);
        };
        switch (s.type) {
            case kTypeOnOff:
            case kTypeChoice:
            case kTypeNumber:
            case kTypeLevel:
                if (s.id == 9) break;  // the vehicle type has no list row to show it
                // Each row is set to 1 or 0, so marks from an earlier record go away; a byte that
                // no row offers leaves the setting without a mark.
                rows([&](DeviceSettingRow& row, size_t) { row.fileMark = row.valueByte == record[s.offset] ? 1 : 0; });
                // The raw byte goes to every row of the setting, including the raw row whose
                // rawValue BuildDeviceSettingRecord falls back on.
                if (s.type == kTypeLevel && s.id >= kFirstLevelSetting && s.id <= kLastLevelSetting)
                    rows([&](DeviceSettingRow& row, size_t) { row.rawValue = record[s.offset + kRawValueOffset]; });
                break;
            case kTypeDate:
            case kTypeTime:
                rows([&](DeviceSettingRow& row, size_t i) {
                    if (i < s.size) row.valueByte = record[s.offset + i];
                });
                break;
            case kTypeText: {
                // At most the eight units the record holds, up to the first zero.
                std::u16string text;
                for (size_t i = 0; i < kTextUnits; ++i) {
                    // Mirrors the low-byte-first order the build uses: 0x41, 0x00 reads back as
                    // "A".
                    char16_t c = char16_t(record[s.offset + 2 * i] | (record[s.offset + 2 * i + 1] << 8));
                    if (c == 0) break;
                    text += c;
                }
                rows([&](DeviceSettingRow& row, size_t) { row.editText = text; });
                break;
            }
            default:
                break;
        }
    }
    return true;
}

std::string DeviceSettingFilePath(const std::u16string& root) {
    std::string r = platform::WideToUtf8(root);
    // The empty path is the signal for no drive: reading answers it with kFileCannotOpen and
    // writing with kFileBadRecord.
    if (r.empty()) return {};
    if (r.back() != '/') r += '/';
    return r + kFileName;
}

int32_t ReadDeviceSettingFileAt(const std::string& path, Record& out) {
    // Not blocking on a pipe planted under the name; only a plain file counts.
    int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return kFileCannotOpen;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return kFileCannotOpen;
    }
    // One byte more than a device-setting file has tells a longer file.
    uint8_t buf[kFileBytes + 1];
    size_t got = 0;
    int32_t rc = kFileOk;
    // One read may return fewer bytes than asked, so the loop runs until the end of the file or a
    // full buffer, and repeats a call interrupted by a signal.
    while (got < sizeof buf) {
        ssize_t n = ::read(fd, buf + got, sizeof buf - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            rc = kFileReadFailed;
            break;
        }
        if (n == 0) break;
        got += size_t(n);
    }
    ::close(fd);
    if (rc != kFileOk) return rc;
    // A longer file fills all 60 bytes of the buffer and a cut one stops below 59, so both fail
    // here.
    if (got != kFileBytes) return kFileWrongLength;
    // The eleven bytes compared leave out the string's closing zero, which is not stored in the
    // file. The caller's record is filled only after this test.
    if (std::memcmp(buf + kRecordBytes, kFileName, kFileNameBytes) != 0) return kFileNotSettings;
    std::memcpy(out.data(), buf, kRecordBytes);
    return kFileOk;
}

int32_t WriteDeviceSettingFileAt(const std::string& path, const std::vector<uint8_t>& record) {
    // The size check must come before the copy below, which takes 48 bytes from the vector
    // whatever its size.
    if (record.size() != kRecordBytes || path.empty()) return kFileBadRecord;
    // The new file is written beside the old one and renamed over it only
    // when every byte is on the card: a full or pulled card keeps the
    // settings it had.
    uint8_t data[kFileBytes];
    std::memcpy(data, record.data(), kRecordBytes);
    std::memcpy(data + kRecordBytes, kFileName, kFileNameBytes);
    platform::ReplacingFile f;
    if (!f.Open(path)) {
        platform::Trace("CFormatDlg::WriteDeviceSettingFile - create errno=%d\n", errno);
        return kFileCannotOpen;
    }
    if (!f.Write(data, kFileBytes)) {
        platform::Trace("CFormatDlg::WriteDeviceSettingFile - write errno=%d\n", errno);
        return kFileWriteFailed;
    }
    if (!f.Commit()) {
        platform::Trace("CFormatDlg::WriteDeviceSettingFile - commit errno=%d\n", errno);
        return kFileWriteFailed;
    }
    return kFileOk;
}

DeviceSettingModel::DeviceSettingModel() : m_table(BuiltInDeviceSettingTable()) {}

bool DeviceSettingModel::BuildDeviceSettingRecord(const std::vector<SettingRowValue>& rows) {
    std::vector<uint8_t> rec;
    // The qualifier is needed because the member of the same name hides the free function.
    // Building into a local keeps the previous record when a row is refused.
    if (!devset::BuildDeviceSettingRecord(m_table, rows, m_fileRecord, rec)) return false;
    m_settingRecord = std::move(rec);
    return true;
}

bool DeviceSettingModel::ApplySettingRecord() {
    if (m_settingRecord.empty()) return false;
    return ApplyDeviceSettingBytes(m_table, m_settingRecord.data(), m_settingRecord.size());
}

int32_t DeviceSettingModel::ReadDeviceSettingFile(const std::u16string& root) {
    const std::string path = DeviceSettingFilePath(root);
    if (path.empty()) return kFileCannotOpen;
    Record rec{};
    int32_t rc = ReadDeviceSettingFileAt(path, rec);
    if (rc != kFileOk) return rc;
    // Applied to a scratch copy first: a record the table cannot take
    // leaves both the table and the record read before as they were.
    std::vector<DeviceSettingRow> table = m_table;
    if (!ApplyDeviceSettingBytes(table, rec.data(), rec.size())) return kFileWrongLength;
    m_table = std::move(table);
    m_fileRecord = rec;
    // Counts the whole file, 59 bytes with its name, not the 48 of the record.
    m_nFileRecordLen = kFileBytes;
    return kFileOk;
}

ToolBoxReport DeviceSettingModel::WriteDeviceSettingFile(const std::u16string& root,
                                                         const std::vector<SettingRowValue>& rows) {
    ToolBoxReport r;
    if (root.empty()) {
        r.result = kFileCannotOpen;
        r.stringId = toolbox_msg::kSelectDisk;
        r.icon = ReportIcon::Exclamation;
        return r;
    }
    // A successful build replaces m_settingRecord even if the write then fails. The record read
    // last is not changed by writing, so it still supplies missing dates.
    if (!BuildDeviceSettingRecord(rows)) {
        r.result = kFileBadRecord;
        r.stringId = toolbox_msg::kMemoryAlloc;
        r.icon = ReportIcon::Error;
        return r;
    }
    r.result = WriteDeviceSettingFileAt(DeviceSettingFilePath(root), m_settingRecord);
    // Done or not, the box carries the exclamation icon.
    r.stringId = r.result == kFileOk ? toolbox_msg::kSettingFinished : toolbox_msg::kUnlockSdCard;
    r.icon = ReportIcon::Exclamation;
    return r;
}

}  // namespace devset
