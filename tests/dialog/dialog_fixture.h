// The main dialog over a scripted player, offscreen: the fixture the dialog
// tests share (a fake card's folders, a player whose loads take their time,
// the trace lines).
#pragma once

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/dlg_test_access.h"
#include "app/KESTRADlg.h"
#include "app/dlg_fake_player.h"
#include "platform/drive.h"
#include "platform/trace.h"
#include "ui/QtTestApp.h"

using FP = FakePlayerLink;

// A player whose list load takes its time on the worker, as 2,000
// recordings do, and that counts the loads and notes overlapping ones.
class SlowPlayer : public FakePlayerLink {
public:
    std::vector<_GpsValEntry> track;  // every file's GPS samples
    bool GetGPSData(std::vector<_GpsValEntry>* samples, int, int) override {
        if (samples) *samples = track;
        return !track.empty();
    }
    std::atomic<int> loads{0}, inside{0}, overlapped{0};
    int delayMs = 0;
    int LoadFileList(const std::vector<std::u16string>& paths) override {
        if (inside.fetch_add(1) > 0) ++overlapped;
        ++loads;
        std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
        int n = FakePlayerLink::LoadFileList(paths);
        --inside;
        return n;
    }
};

inline void Touch(const QString& p) {
    QDir().mkpath(QFileInfo(p).path());
    QFile f(p);
    f.open(QIODevice::WriteOnly);
    f.write("x");
}

class Dialog : public ::testing::Test {
protected:
    QTemporaryDir dir;
    SlowPlayer* fake = nullptr;
    std::unique_ptr<CKESTRADlg> dlg;
    std::mutex traceLock;
    std::vector<std::string> traced;

    void SetUp() override {
        qputenv("KE_NO_MESSAGE_BOXES", "1");
        std::ofstream(dir.filePath("mounts").toStdString()) << "";
        QDir().mkpath(dir.filePath("sys"));
        platform::SetDriveRoots(dir.filePath("mounts").toStdString(), dir.filePath("sys").toStdString());
        platform::SetTraceSink([this](std::string_view l) {
            std::lock_guard<std::mutex> g(traceLock);
            traced.emplace_back(l);
        });
    }
    void TearDown() override {
        dlg.reset();
        platform::SetTraceSink(nullptr);
        platform::SetDriveRoots("", "");
    }
    int Traced(const std::string& what) {
        std::lock_guard<std::mutex> g(traceLock);
        int n = 0;
        for (const auto& l : traced) n += l.find(what) != std::string::npos;
        return n;
    }
    // A card's DCIM with folders of n recordings each.
    QString MakeCard(const std::vector<std::pair<QString, int>>& folders) {
        int minute = 0;
        for (const auto& [name, n] : folders)
            for (int i = 0; i < n; ++i) {
                QString p = dir.filePath("card/DCIM/" + name + QString("/REC%1.MOV").arg(i));
                Touch(p);
                fake->all.push_back(FP::Make(p.toStdU16String(), 2024, 5, 1, 10, minute++, 0, 30, 300));
            }
        return dir.filePath("card");
    }
    // The card as the first partition of a removable disk in the fake
    // mount table and /sys: the start-up opens it.
    void MountAsRemovable(const QString& card) {
        std::ofstream(dir.filePath("mounts").toStdString())
            << dir.filePath("dev/sdz1").toStdString() << " " << card.toStdString() << " vfat rw 0 0\n";
        QDir().mkpath(dir.filePath("sys/sdz/sdz1"));
        Touch(dir.filePath("dev/sdz1"));
        std::ofstream(dir.filePath("sys/sdz/removable").toStdString()) << "1\n";
        std::ofstream(dir.filePath("sys/sdz/sdz1/partition").toStdString()) << "1\n";
    }
    void Start(bool withNetwork = true) {
        auto link = std::make_unique<SlowPlayer>();
        fake = link.get();
        dlg = std::make_unique<CKESTRADlg>(nullptr, std::move(link), dir.filePath("Default_Folder.ini").toStdString());
        DlgTest::SetScreenSize(*dlg, {1280, 1024});
        if (!withNetwork) DlgTest::NetworkUp(*dlg) = [] { return false; };
    }
    void Show() {
        dlg->show();
        uitest::Pump(20);
    }
};

