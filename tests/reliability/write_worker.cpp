// A process that runs one of the program's file writers or jobs, for the
// tests that kill it at any moment or inject write faults into it with
// strace.
//   write_worker dialog-kml <scratch> <out prefix> <recordings> <points> <seed>
//       the main dialog's KML export of a scripted play list
//   write_worker settings <folder> <seed>       a settings file, the device-
//       setting file and a snapshot replacing another, one after the other
//   write_worker repair <card image> <n>        the repair job over a card,
//       its messages printed one per line (their numbers)
//   write_worker start                          what the viewer does at its
//       start with the temporaries of killed writes; prints their number
//   write_worker trash <path>                   the file moved to the trash
// Exit code: 0 done, 1 the writer reported a failure, 2 bad arguments.
#include <QApplication>
#include <QThread>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "app/KESTRADlg.h"
#include "app/dlg_fake_player.h"
#include "jobs/job_fakes.h"
#include "platform/drive.h"
#include "platform/file_replace.h"
#include "platform/profile.h"
#include "platform/trace.h"
#include "platform/trash.h"
#include "sdk/AVICtx/codec/SaveJPEG.h"
#include "sdk/JobGroupItem.h"
#include "sdk/KECtrl.h"
#include "sdk/KENotify.h"
#include "sdk/SourceCtx/CSourceBoxCtx.h"
#include "tools/DeviceSettingRecord.h"

namespace {

std::u16string W(const std::string& s) { return std::u16string(s.begin(), s.end()); }

// GPS samples that follow from the seed.
class GpsPlayer : public FakePlayerLink {
public:
    int points = 0, seed = 0;
    bool GetGPSData(std::vector<_GpsValEntry>* out, int first, int count) override {
        out->clear();
        for (int i = first; i < first + count; ++i)
            for (int k = 0; k < points; ++k) {
                _GpsValEntry e{};
                e.valid = 1;
                e.longitude = seed + i * 0.001 + k * 1e-6;
                e.latitude = -seed - i * 0.001 - k * 1e-6;
                out->push_back(e);
            }
        return !out->empty();
    }
};

int DialogKml(const std::string& scratch, const std::string& prefix, int recordings, int points, int seed) {
    qputenv("KE_NO_MESSAGE_BOXES", "1");
    qputenv("QT_QPA_PLATFORM", "offscreen");
    std::ofstream(scratch + "/mounts") << "";
    platform::SetDriveRoots(scratch + "/mounts", scratch);
    static int argc = 1;
    static char name[] = "write_worker";
    static char* argv[] = {name, nullptr};
    QApplication app(argc, argv);
    auto link = std::make_unique<GpsPlayer>();
    link->points = points;
    link->seed = seed;
    // The export's failure as it traces it (the done handler takes the
    // dialog's flag back when it tells the user).
    static std::atomic<bool> failed{false};
    platform::SetTraceSink([](std::string_view line) {
        if (line.find("CKESTRADlg::KmlExportThread - ") != std::string_view::npos) failed = true;
    });
    auto dlg = std::make_unique<CKESTRADlg>(nullptr, std::move(link), scratch + "/Default_Folder.ini");
    JobGroupItem item = MakeJobGroupItem();
    item.firstIndex = 0;
    item.count = recordings;
    SetJobOutputPath(item, W(prefix));
    dlg->m_nJobActive = 1;
    dlg->StartKmlExport(&item, 1);
    while (dlg->m_nJobActive) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(1);
    }
    dlg.reset();
    platform::SetTraceSink(nullptr);
    return failed ? 1 : 0;
}

// "KESTRA.ini", "lxr5300.qmt" and "snapshot.jpg" in the folder, each
// written once over what was there; 1 when any write failed.
int Settings(const std::string& folder, int seed) {
    int failed = 0;
    const std::u16string key = u"Key", value = W(std::string(40, char('a' + seed % 26)));
    if (!platform::WritePrivateProfileString(u"Jobs", &key, &value, folder + "/KESTRA.ini")) ++failed;
    std::vector<uint8_t> rec(devset::kRecordBytes);
    for (size_t i = 0; i < rec.size(); ++i) rec[i] = uint8_t(seed + i);
    if (devset::WriteDeviceSettingFileAt(folder + "/lxr5300.qmt", rec) != devset::kFileOk) ++failed;
    std::vector<uint8_t> jpeg(300000, static_cast<uint8_t>(seed));
    jpeg[0] = 0xFF, jpeg[1] = 0xD8;
    if (!SaveJPEG2(jpeg.data(), int32_t(jpeg.size()), W(folder + "/snapshot.jpg"), true)) ++failed;
    return failed ? 1 : 0;
}

// The repair job over the first n recordings of a card image (slot s at
// 1 MiB + s x 128 MiB), its messages in order on standard output.
int Repair(const std::string& image, int n) {
    FakeCard card(image);
    FakePlayList pl;
    for (int s = 0; s < n; ++s) {
        const std::u16string name = u"REC" + W(std::to_string(s)) + u".AVI";
        pl.entries.push_back({s, 30, name});
        card.files[name] = {0x100000 + uint64_t(s) * kSlotSize, kSlotSize};
    }
    if (!card.OpenDevice()) return 2;
    RecordingWindow wnd;
    KECtrl ctrl;
    ctrl.SetNotifyWindow(&wnd, nullptr);
    ctrl.SetJobSources(&pl, &card);
    JobGroupItem item = MakeJobGroupItem();
    item.firstIndex = 0;
    item.count = n;
    SetJobOutputPath(item, u"/x");
    if (!ctrl.BackupFATByGroup(&item, 1, AVI_EVENT_REPAIR_BY_GROUP, 0)) return 2;
    // The worker's end: its thread joined, so every message is in.
    while (ctrl.JobWorker().IsJobActive()) QThread::msleep(1);
    ctrl.JobWorker().Stop(10000);
    for (uint32_t id : wnd.Ids()) std::printf("%u\n", id);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> a(argv + 1, argv + argc);
    auto num = [&](size_t i) { return i < a.size() ? std::atoi(a[i].c_str()) : 0; };
    if (a.size() == 6 && a[0] == "dialog-kml") return DialogKml(a[1], a[2], num(3), num(4), num(5));
    if (a.size() == 3 && a[0] == "settings") return Settings(a[1], num(2));
    if (a.size() == 3 && a[0] == "repair") return Repair(a[1], num(2));
    if (a.size() == 1 && a[0] == "start") {
        std::printf("%d\n", platform::RemoveAbandonedTemporaries());
        return 0;
    }
    if (a.size() == 2 && a[0] == "trash") return platform::MoveToTrash(a[1]) == platform::TrashResult::kTrashed ? 0 : 1;
    return 2;
}
