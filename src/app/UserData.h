// CUserData: the per-second user data of the current recording, as the
// player hands it over: 12-byte records {audio chunk, offset, length} and
// one data buffer. A record's data is given out only as a span that lies
// wholly inside the buffer: the offsets come from the recording file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

class CPlayerLink;

class CUserData {
public:
    struct Span {
        const uint8_t* data = nullptr;
        size_t size = 0;
        explicit operator bool() const { return data != nullptr; }
    };

    virtual ~CUserData() = default;

    // Replaces the held data by that of play-list entry index, under lock
    // when one is given (the dialog's job lock). True when both the records
    // and the data are there.
    bool Query(CPlayerLink* player, int index, std::mutex* lock = nullptr);
    // Clears the reserved area; the held data stays.
    void Reset() { m_reserved = {}; }
    void Clear();
    int GetCount() const { return m_nCount; }
    // Record i's data; empty when i is out of range or the record's offset
    // and length do not lie inside the data.
    Span GetRecordData(int i) const;

private:
    std::vector<uint8_t> m_records;  // whole records only
    std::vector<uint8_t> m_blob;
    struct {
        uint8_t bytes[18] = {};
    } m_reserved;
    int m_nCount = 0;
};
