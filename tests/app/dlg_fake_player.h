// A scripted player link: records the calls the main dialog makes and
// answers from a prepared play list.
#pragma once

#include <string>
#include <vector>

#include "app/PlayerLink.h"
#include "app/FileTable.h"

// A test fills all with entries; LoadFileList copies the ones asked for into list, SelectFile
// opens one of them and Play then starts it. No file is read and no time passes: state changes
// only through these calls, and tests read the public fields directly.
class FakePlayerLink : public CPlayerLink {
public:
    struct Entry {
        std::u16string path;
        // Zeroed, so bytes that Make leaves alone have a fixed value.
        uint8_t bytes[kFileInfoSize] = {};
    };
    std::vector<Entry> all;        // what LoadFileList may admit (by path)
    std::vector<Entry> list;       // the play list
    // Index in list of the entry GetNextFileInfo hands out next.
    size_t next = 0;
    bool open = false, playing = false;
    int selected = -1, speed = 4, volume = 10, seekTo = -1;
    // Both stay -2 until SetRepeatRange is called.
    int repeatFirst = -2, repeatLast = -2;
    std::vector<std::string> calls;

    bool Create(platform::Window*, platform::Window* p0, platform::Window* p1) override {
        calls.push_back("Create");
        pane0 = p0;
        pane1 = p1;
        return true;
    }
    bool CreatePlayer() override { calls.push_back("CreatePlayer"); return true; }
    platform::Window* pane0 = nullptr;
    platform::Window* pane1 = nullptr;
    void Release() override { calls.push_back("Release"); }
    void Stop() override { calls.push_back("Stop"); }
    void SetSourceType(int t) override { calls.push_back("SetSourceType " + std::to_string(t)); }
    int LoadFileList(const std::vector<std::u16string>& paths) override {
        list.clear();
        // The result follows the order of paths, not of all. A path unknown to all is dropped
        // without an error, and a path given twice is listed twice; the count returned shows what
        // was admitted.
        for (const auto& p : paths)
            for (const auto& e : all)
                if (e.path == p) list.push_back(e);
        open = false;
        return int(list.size());
    }
    int LoadFile(const std::u16string& path) override { return LoadFileList({path}); }
    std::vector<std::u16string> GetFileList() override {
        std::vector<std::u16string> out;
        for (const auto& e : list) out.push_back(e.path);
        return out;
    }
    // Rewinds first, so a walk over the list can be started again at any time.
    bool GetFirstFileInfo(uint8_t* e) override { next = 0; return GetNextFileInfo(e); }
    bool GetNextFileInfo(uint8_t* e) override {
        // At the end the caller's buffer is left untouched.
        if (next >= list.size()) return false;
        std::copy(list[next].bytes, list[next].bytes + kFileInfoSize, e);
        ++next;
        return true;
    }
    int SelectFile(int i) override {
        calls.push_back("SelectFile " + std::to_string(i));
        // A refused index is still recorded in calls, but leaves the selection and the open and
        // playing states as they were.
        if (i < 0 || size_t(i) >= list.size()) return -1;
        selected = i;
        open = true;
        playing = false;
        return 0;
    }
    void Close() override { open = false; playing = false; }
    bool IsOpen() override { return open; }
    bool IsPlaying() override { return playing; }
    // The result is true on failure: with no file open nothing starts and true comes back, while a
    // started play returns false.
    bool Play() override { calls.push_back("Play"); if (!open) return true; playing = true; return false; }
    int Pause() override { calls.push_back("Pause"); playing = false; return 0; }
    int StopPlay() override { calls.push_back("StopPlay"); playing = false; return open ? 0 : 1; }
    int Seek(int f) override { seekTo = f; return 0; }
    void SetSpeed(int i) override { speed = i; }
    void SetVolume(int v) override { volume = v; calls.push_back("SetVolume " + std::to_string(v)); }
    void SetRepeatRange(int a, int b) override { repeatFirst = a; repeatLast = b; }
    void SetRotate180(bool) override {}
    void SetFrameHalf(int) override {}
    void SetStretch(bool) override {}
    void Redraw() override {}

    // An entry: local start time, frame rate, frames, flags, no-frames flag, key.
    static Entry Make(const std::u16string& path, int y, int mo, int d, int h, int mi, int s, int fps, uint32_t frames,
                      uint8_t flags = 0, uint8_t noFrames = 0, uint8_t key = 0, uint8_t res = 1, uint16_t mib = 10) {
        Entry e;
        e.path = path;
        e.bytes[11] = res;
        e.bytes[13] = uint8_t(fps);
        e.bytes[14] = uint8_t(y - 2000);
        // The year is held in one byte as an offset from 2000, so 2024 is stored as 24.
        e.bytes[15] = uint8_t(mo);
        e.bytes[16] = uint8_t(d);
        e.bytes[17] = uint8_t(h);
        e.bytes[18] = uint8_t(mi);
        e.bytes[19] = uint8_t(s);
        e.bytes[20] = uint8_t(mib);
        // Two bytes, low byte first.
        e.bytes[21] = uint8_t(mib >> 8);
        e.bytes[22] = flags;
        e.bytes[23] = noFrames;
        e.bytes[24] = key;
        // Four bytes, low byte first: 300 frames is 0x12C and is stored as 0x2C, 0x01, 0, 0.
        for (int i = 0; i < 4; ++i) e.bytes[28 + i] = uint8_t(frames >> (8 * i));
        return e;
    }
};
