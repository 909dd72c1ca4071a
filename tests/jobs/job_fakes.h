// Test stand-ins for the job worker's surroundings: a window that records
// what it receives, a play list, and a raw card over an image file with a
// table of directory files. Written for the tests, independent of the
// production card and player code.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "sdk/KENotify.h"
#include "sdk/SourceCtx/JobHost.h"
#include "sdk/SourceCtx/KmlExport.h"
#include "platform/window.h"

// Gives the job worker a window, a play list and a card whose state a test sets up and reads back
// through public members. Messages from the worker's thread land in RecordingWindow under its
// mutex, while the test blocks in WaitFor until the wanted ids are there. FakePlayList and
// FakeCard have no lock, so their plain fields are to be set before a job starts and read after
// the worker is joined. The free functions build and read little-endian test data and compare an
// image with an earlier copy.
class RecordingWindow : public platform::Window {
public:
    void Post(platform::Message m) override {
        std::lock_guard<std::mutex> lk(mu);
        msgs.push_back(m);
        cv.notify_all();
    }
    intptr_t Send(platform::Message m) override {
        // Post takes the mutex itself, so Send must not hold it here; sends is counted outside
        // that lock and is atomic for that reason.
        Post(m);
        ++sends;
        return 0;
    }
    // Waits until a message with one of the ids arrived (true) or 10 s passed.
    bool WaitFor(std::initializer_list<uint32_t> ids, size_t atLeast = 1) {
        std::unique_lock<std::mutex> lk(mu);
        return cv.wait_for(lk, std::chrono::seconds(10), [&] {
            // Counts over everything recorded since the last Clear, so a message that came before
            // the call counts too. atLeast is a total over all ids, not a number for each: two
            // messages with the same id satisfy atLeast = 2.
            size_t n = 0;
            for (const auto& m : msgs)
                for (uint32_t id : ids)
                    if (m.id == id) ++n;
            return n >= atLeast;
        });
    }
    std::vector<uint32_t> Ids() {
        std::lock_guard<std::mutex> lk(mu);
        std::vector<uint32_t> v;
        for (const auto& m : msgs) v.push_back(m.id);
        return v;
    }
    std::vector<platform::Message> Messages() {
        std::lock_guard<std::mutex> lk(mu);
        return msgs;
    }
    // Empties the messages only; sends keeps counting across jobs.
    void Clear() {
        std::lock_guard<std::mutex> lk(mu);
        msgs.clear();
    }
    std::mutex mu;
    std::condition_variable cv;
    std::vector<platform::Message> msgs;
    std::atomic<int> sends{0};
};

class FakePlayList : public JobPlayList {
public:
    int SourceType() override { return sourceType; }
    bool GetEntry(int32_t index, JobEntry* out) override {
        if (index < 0 || index >= int32_t(entries.size())) return false;
        *out = entries[size_t(index)];
        return true;
    }
    std::vector<std::u16string> FileList() override {
        std::vector<std::u16string> v;
        for (const auto& e : entries) v.push_back(e.path);
        return v;
    }
    void CloseOpenFiles() override { ++closes; }
    bool EntryGpsRecords(int32_t index, std::vector<uint8_t>* records) override {
        // The hook runs on the calling thread before the lookup, also for an index without
        // records, so a test can hold a job at this point by not returning.
        if (onGps) onGps(index);
        auto it = gps.find(index);
        if (it == gps.end()) return false;
        records->assign(it->second.begin(), it->second.end());
        return true;
    }
    void CloseEntryCodec() override { ++codecCloses; }

    // Tests of jobs on plain files replace this with KE_SOURCE_MOV_FILES; the card jobs run with
    // the default.
    int sourceType = 2;
    std::vector<JobEntry> entries;
    std::map<int32_t, std::string> gps;  // index -> stored records
    std::function<void(int32_t)> onGps;
    int closes = 0, codecCloses = 0;
};

// The card: an image file; directory files are a name -> (address, size) table.
class FakeCard : public JobCard {
public:
    explicit FakeCard(std::string image) : path(std::move(image)) {}
    ~FakeCard() override { CloseDevice(); }
    // A flag the test sets, independent of fd, so the card can count as open while its device is
    // not, and the reverse.
    bool IsOpen() override { return open_; }
    bool OpenDevice() override {
        // A second call keeps the descriptor already held, even if path has changed since.
        if (fd >= 0) return true;
        fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
        return fd >= 0;
    }
    bool IsDeviceOpen() override { return fd >= 0; }
    void CloseDevice() override {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }
    uint64_t DeviceSize() override {
        if (fd < 0) return 0;
        off_t e = lseek(fd, 0, SEEK_END);
        return e < 0 ? 0 : uint64_t(e);
    }
    bool ReadSector(uint64_t pos, uint8_t* buf) override {
        // Rounds down to the sector start, so 0x1205 reads the 512 bytes from 0x1200.
        pos &= ~uint64_t(511);
        return fd >= 0 && pread(fd, buf, 512, off_t(pos)) == 512;
    }
    bool WriteSector(uint64_t pos, const uint8_t* buf) override {
        pos &= ~uint64_t(511);
        // Counts attempts, failed ones included; WipeFileHead writes without passing through this
        // counter.
        ++writes;
        return fd >= 0 && pwrite(fd, buf, 512, off_t(pos)) == 512;
    }
    uint64_t LockMapAddress() override { return lockMap; }
    bool OpenVolume(const std::u16string& v) override {
        volumeOpens.push_back(v);
        volumeOpen = volumeOk;
        return volumeOk;
    }
    void CloseVolume() override { volumeOpen = false; }
    bool FileAddress(const std::u16string& p, uint64_t* start) override {
        auto it = files.find(p);
        if (it == files.end()) return false;
        *start = it->second.first;
        return true;
    }
    bool WipeFileHead(const std::u16string& p) override {
        uint64_t s;
        // A name missing from files ends here, which is how a test brings about a failed wipe. The
        // address found is used as it stands, without rounding to a sector.
        if (!FileAddress(p, &s)) return false;
        uint8_t z[512] = {};
        return ::pwrite(fd, z, 512, off_t(s)) == 512;
    }
    std::vector<std::u16string> CardFiles() override {
        std::vector<std::u16string> v;
        for (const auto& f : files) v.push_back(f.first);
        return v;
    }
    bool ReadFile(const std::u16string& p, uint64_t offset, uint8_t* buf, uint32_t n) override {
        auto it = files.find(p);
        // A range ending exactly at the file's size is allowed; one byte more is refused instead
        // of returning what follows the file in the image.
        if (it == files.end() || offset + n > it->second.second) return false;
        return ::pread(fd, buf, n, off_t(it->second.first + offset)) == ssize_t(n);
    }

    std::string path;
    int fd = -1;
    bool open_ = true;
    bool volumeOk = true;
    bool volumeOpen = false;
    uint64_t lockMap = 0x1000;
    std::map<std::u16string, std::pair<uint64_t, uint64_t>> files;
    std::vector<std::u16string> volumeOpens;
    int writes = 0;
};

// Little-endian words inside byte strings, written from the layout.
inline void PutLe32(std::string& s, size_t at, uint32_t v) {
    // The string must already hold at + 4 bytes. Example: 992 is 0x3E0 and is stored as E0 03 00
    // 00.
    for (int i = 0; i < 4; ++i) s[at + size_t(i)] = char((v >> (8 * i)) & 0xFF);
}
inline uint32_t Le32(const std::string& s, size_t at) {
    uint32_t v = 0;
    // Starts at the highest byte; the uint8_t cast keeps a char of 0x80 or more from being
    // sign-extended into the upper bits.
    for (int i = 3; i >= 0; --i) v = (v << 8) | uint8_t(s[at + size_t(i)]);
    return v;
}

// Byte ranges where two files differ, read in pieces.
inline std::vector<std::pair<uint64_t, uint64_t>> DiffRanges(const std::string& a, const std::string& b) {
    // Ranges are half-open: if only bytes 10 to 12 differ, the result is {10, 13}.
    std::vector<std::pair<uint64_t, uint64_t>> out;
    int fa = ::open(a.c_str(), O_RDONLY), fb = ::open(b.c_str(), O_RDONLY);
    std::vector<char> ba(1 << 20), bb(1 << 20);
    uint64_t off = 0;
    bool in = false;
    uint64_t from = 0;
    for (;;) {
        ssize_t na = ::read(fa, ba.data(), ba.size()), nb = ::read(fb, bb.data(), bb.size());
        if (na <= 0 && nb <= 0) break;
        ssize_t n = std::max(na, nb);
        // Equal pieces are skipped whole only while no range is open; an open range needs the byte
        // loop below to find where it ends.
        if (na == nb && !in && std::memcmp(ba.data(), bb.data(), size_t(n)) == 0) {
            off += uint64_t(n);
            continue;
        }
        for (ssize_t i = 0; i < n; ++i) {
            // The length tests come first because a shorter read leaves old bytes in its buffer.
            // With na = 100 and nb = 40, bytes 40 to 99 count as different.
            bool diff = i >= na || i >= nb || ba[size_t(i)] != bb[size_t(i)];
            if (diff && !in) {
                in = true;
                from = off + uint64_t(i);
            } else if (!diff && in) {
                in = false;
                out.emplace_back(from, off + uint64_t(i));
            }
        }
        off += uint64_t(n);
    }
    // A difference that lasts to the end of the longer file has no equal byte after it to close
    // it.
    if (in) out.emplace_back(from, off);
    ::close(fa);
    ::close(fb);
    return out;
}

inline bool CopyFile(const std::string& from, const std::string& to) {
    // O_TRUNC matters when a copy is made again under the same name: zero pieces are not written
    // below, so old contents would show through.
    int a = ::open(from.c_str(), O_RDONLY), b = ::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (a < 0 || b < 0) return false;
    off_t size = lseek(a, 0, SEEK_END);
    ftruncate(b, size);  // keep it sparse
    std::vector<char> buf(1 << 20);
    for (off_t off = 0; off < size; off += off_t(buf.size())) {
        ssize_t n = pread(a, buf.data(), buf.size(), off);
        if (n <= 0) break;
        static const std::vector<char> zeros(1 << 20, 0);
        // The last piece may be shorter than 1 MiB, so only its n bytes are compared with zeros
        // and written.
        if (std::memcmp(buf.data(), zeros.data(), size_t(n)) != 0) pwrite(b, buf.data(), size_t(n), off);
    }
    ::close(a);
    ::close(b);
    return true;
}
