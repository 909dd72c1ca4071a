// The process-wide reader of the camera card in its raw layout: finds the
// physical drive behind the drive the PC shows, checks the first area and
// the recording area, loads the root directory and the lock map, opens card
// files for QDiskFileIO, lists the GPS log's days, and watches the card on a
// thread of its own so that pulling it is reported at once.
//
// Nothing read from the card is trusted: every cluster, offset and length is
// checked against the card before it is used.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "sdk/AVICtx/card/CardLayout.h"
#include "sdk/AVICtx/fileio/QDiskFileIO.h"
#include "platform/thread.h"

struct IO_LIST {
    QDiskFileIO* file;
    char mode;  // 'r' or 'w'
};

class QDiskSystem : public QDiskFileIO, public GinThread<QDiskSystem> {
public:
    using ChangeCallback = void (*)(uint32_t);

    // The one instance of the process.
    static QDiskSystem& Instance();

    QDiskSystem();
    ~QDiskSystem() override;

    // Mode 1 opens the card fully; any other mode only identifies the drive
    // and starts the watcher (needs no access to the device).
    int32_t Init(const std::u16string& drive, int mode);
    int LoadMBR();
    int LoadVBR();
    bool IsKEFSDisk();
    int LoadFileEntry();

    uint32_t GetRootDirAddress();
    uint64_t GetLockMapAddress() const { return uint64_t(m_rootAddress) + card::kLockMapOffset; }
    const std::vector<card::DirFileEntry>& GetFileEntries() const { return m_entries; }
    int32_t GetPhysicalId() const { return m_physicalId.load(); }
    int32_t GetPartitionId() const { return m_partitionId; }
    int64_t GetCardSectors() const { return m_cardSectors; }
    int64_t GetRootAddress() const { return m_rootAddress; }
    char FirstAreaType() const { return m_firstType; }
    char RecordingAreaType() const { return m_areaType; }
    // TRUE while a card is identified (also after mode 0).
    int IsOpen() override { return m_physicalId.load() != -1; }
    void SetChangeCallback(ChangeCallback fn) { m_callback.store(fn); }

    int OpenFile(const std::u16string& name, QDiskFileIO* file, char mode);
    int CloseFile(QDiskFileIO* file);
    int CloseDisk();
    std::vector<GPSLOG_LIST> GetGPSLogDates();
    // Rewrites one {lock flag, attribute} pair of the lock map (by running
    // number) and the loaded entry; 0, or -1 with the card unchanged when
    // the card is not open, the number is not a loaded entry, or the lock
    // map cannot be read.
    int SetLockPair(uint32_t runningNumber, uint8_t lockFlag, uint8_t attribute);
    size_t OpenFileCount();

    // The model check of the camera family: the recording area's boot
    // sector, read from the card, carries the model number as the 16-bit
    // value at byte 88. TRUE when it equals the number given (one check
    // serves every model of the family); a failed read closes the device.
    bool CheckKE640Format(uint16_t modelNumber);

protected:
    void Run() override;

private:
    int OpenEntry(size_t index, QDiskFileIO* file, char mode);
    bool ReadCardAt(void* buffer, uint32_t n, uint64_t address);

    uint8_t m_sector0[512] = {};
    uint8_t m_firstBoot[512] = {};
    uint8_t m_areaBoot[512] = {};
    char m_firstType = '0';
    char m_areaType = '0';
    std::vector<card::DirFileEntry> m_entries;
    std::atomic<int32_t> m_physicalId{-1};
    int32_t m_partitionId = -1;
    std::u16string m_drive;
    std::string m_diskPath;
    int64_t m_rootAddress = 0;
    int64_t m_cardSectors = 0;
    std::vector<IO_LIST> m_files;
    GinMutex m_filesLock;
    std::atomic<ChangeCallback> m_callback{nullptr};
};
