// The real main dialog over a scripted player, for the companion windows
// and the GPS read-out: the player's notifications are posted to the
// dialog's message window as the player posts them, with their payloads.
#pragma once

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/dlg_test_access.h"
#include "app/dlg_fake_player.h"
#include "ui/QtTestApp.h"
#include "app/KESTRADlg.h"
#include "app/MapWebModule.h"
#include "platform/drive.h"
#include "sdk/KENotify.h"

namespace companiontest {

class CompanionPlayer : public FakePlayerLink {
public:
    std::map<int, std::vector<_GpsValEntry>> gps;          // by play-list entry
    std::map<int, std::vector<std::string>> userData;      // records by entry
    std::vector<std::string> seeks;

    int GetUserData(int index, std::vector<uint8_t>* records, std::vector<uint8_t>* data) override {
        records->clear();
        data->clear();
        auto it = userData.find(index);
        if (it == userData.end()) return -1;
        for (size_t i = 0; i < it->second.size(); ++i) {
            const uint32_t rec[3] = {uint32_t(i), uint32_t(data->size()), uint32_t(it->second[i].size())};
            const auto* b = reinterpret_cast<const uint8_t*>(rec);
            records->insert(records->end(), b, b + 12);
            data->insert(data->end(), it->second[i].begin(), it->second[i].end());
        }
        return 0;
    }
    bool GetGPSData(std::vector<_GpsValEntry>* samples, int first, int count) override {
        samples->clear();
        for (int i = first; i < first + count; ++i) {
            auto it = gps.find(i);
            if (it != gps.end()) samples->insert(samples->end(), it->second.begin(), it->second.end());
        }
        return !samples->empty();
    }
    int Seek(int f) override {
        seeks.push_back("Seek " + std::to_string(f));
        return FakePlayerLink::Seek(f);
    }
};

inline _GpsValEntry Sample(int frame, uint8_t valid, double lat, double lng, double speed, double course) {
    _GpsValEntry e;
    std::memset(&e, 0, sizeof e);
    e.frame = frame;
    e.valid = valid;
    e.latitude = lat;
    e.longitude = lng;
    e.speed = speed;
    e.course = course;
    return e;
}

// A G-sensor block as the player builds it: n samples, one per frame step.
inline std::shared_ptr<GSensorBlock> Block(int n, int peakAt = -1) {
    auto b = std::make_shared<GSensorBlock>();
    for (int i = 0; i < n; ++i) {
        GSensorBlockSample s{uint16_t(i * 3), int16_t(i == peakAt ? 400 : 50), int16_t(-40), int16_t(20)};
        b->samples.push_back(s);
    }
    b->info.length = int32_t(b->samples.size() * 8);
    b->info.gainX = b->info.gainY = b->info.gainZ = 0;
    return b;
}

inline std::string ShotDir() {
    const char* b = std::getenv("KE_BUILD_DIR");
    std::string d = std::string(b ? b : ".") + "/screenshots";
    QDir().mkpath(QString::fromStdString(d));
    return d;
}

class CompanionDlg : public ::testing::Test {
protected:
    QTemporaryDir dir;
    CompanionPlayer* fake = nullptr;
    std::unique_ptr<CKESTRADlg> dlg;

    // Offscreen programs never load the map's web view: a case that loaded
    // it would leave the engine (and its module) mapped for every later case.
    // The map tests under X clear this before SetUp.
    bool noMapModule = true;

    void SetUp() override {
        qputenv("KE_NO_MESSAGE_BOXES", "1");
        if (noMapModule) mapweb::SetSearchPaths({dir.filePath("no-map-module/libkestra_mapview.so")});
        std::ofstream(dir.filePath("mounts").toStdString()) << "";
        QDir().mkpath(dir.filePath("sys"));
        platform::SetDriveRoots(dir.filePath("mounts").toStdString(), dir.filePath("sys").toStdString());
    }
    void TearDown() override {
        dlg.reset();
        platform::SetDriveRoots("", "");
        mapweb::SetSearchPaths({});
    }
    std::string IniPath() const { return dir.filePath("Default_Folder.ini").toStdString(); }
    void WriteIni(const std::string& text) { std::ofstream(IniPath()) << text; }
    // A folder with n recordings of 300 frames, 62 s apart.
    QString MakeFolder(const QString& name, int n) {
        QDir().mkpath(dir.filePath(name));
        for (int i = 0; i < n; ++i) {
            QString p = dir.filePath(name + QString("/REC%1.MOV").arg(i));
            QFile f(p);
            f.open(QIODevice::WriteOnly);
            f.write("x");
            fake->all.push_back(FakePlayerLink::Make(p.toStdU16String(), 2024, 5, 1, 10, i, 0, 30, 300));
        }
        return dir.filePath(name);
    }
    void Start(QSize screen = {1280, 1024}) {
        auto link = std::make_unique<CompanionPlayer>();
        fake = link.get();
        dlg = std::make_unique<CKESTRADlg>(nullptr, std::move(link), IniPath());
        DlgTest::SetScreenSize(*dlg, screen);
        DlgTest::NetworkUp(*dlg) = [this] { return network; };
    }
    void Show() {
        dlg->show();
        uitest::Pump(30);
    }
    void Post(uint32_t id, intptr_t l = 0, std::shared_ptr<const void> payload = nullptr, uintptr_t w = 0) {
        dlg->MessageWindow()->Post({id, w, l, std::move(payload)});
        uitest::Pump(20);
    }
    // A GPS sample as the player posts it; returns a watch on its payload.
    std::weak_ptr<const void> PostSample(const _GpsValEntry& s) {
        auto p = std::make_shared<_GpsValEntry>(s);
        std::weak_ptr<const void> watch = p;
        const intptr_t addr = reinterpret_cast<intptr_t>(p.get());
        Post(WM_KE_GPS_SAMPLE, addr, std::move(p));
        return watch;
    }
    void PostBlock(const std::shared_ptr<GSensorBlock>& b) {
        Post(WM_KE_SENSOR_HEADER, reinterpret_cast<intptr_t>(&b->info), b);
        if (b->info.length > 0) Post(WM_KE_SENSOR_DATA, reinterpret_cast<intptr_t>(b->samples.data()), b);
    }
    bool network = false;
};

}  // namespace companiontest
