// MediaPlayCtrl: the one concrete player. It builds the play list from a
// folder or a list of paths, decides which recordings are admitted, keeps the
// list entries the application reads, implements the three outputs of
// PlayCtrl (frames to channel 0's video output, sound to the process-wide
// sound output, notifications to the notify window with owned payloads) and
// delivers the presented recording's GPS samples and G-sensor block.
//
// The controller it is bound to is reached through MediaPlayHost, so the
// player runs against the real controller or a test host.
#pragma once

#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "sdk/AVICtx/play/MediaPlayCtrlGps.h"
#include "sdk/AVICtx/play/MediaPlayCtrlOutputs.h"
#include "sdk/AVICtx/play/PlayCtrl.h"
#include "sdk/KERecords.h"
#include "platform/bytes.h"
#include "sdk/AVICtx/play/RecordingTime.h"
#include "platform/eventcb.h"
#include "platform/thread.h"
#include "platform/window.h"

class CVBuffer2;
class CABuffer2;

// What the player needs of its controller.
class MediaPlayHost {
public:
    virtual ~MediaPlayHost() = default;
    virtual platform::Window* NotifyWindow() = 0;  // null: nothing is posted
    virtual uintptr_t NotifyParam() = 0;           // wParam of every message (the controller)
    virtual int32_t SpeedCode() = 0;
    virtual void Set25Fps(bool on) = 0;
    virtual void ClearOverlay() = 0;
    virtual bool AbortRequested() = 0;
    virtual IVideoOut* VideoOut() = 0;             // channel 0's video output context
    virtual IAudioOut* AudioOut() = 0;             // the process-wide sound output
    virtual CVBuffer2* VideoQueue() = 0;           // staging buffers (null: none)
    virtual CABuffer2* AudioQueue() = 0;
};


// Makes the decoders of a source type (a playback pair and one for side-data
// queries); null when the type has no reader in this build.
using DecoderFactory = std::function<MediaDecoderInstance*(int32_t sourceType)>;
using DecoderDeleter = std::function<void(MediaDecoderInstance*)>;
// The side-data interface of a decoder the factory made.
using SideDataOf = std::function<KECodecInstance*(MediaDecoderInstance*)>;
// Its writer part (null: none).
using WriterOf = std::function<MediaEncoderInstance*(MediaDecoderInstance*)>;
// The user-data read of an open decoder (12-byte records and one data
// buffer, both malloc'ed; 0 ok, -1 failure).
using UserDataOf = std::function<int32_t(MediaDecoderInstance*, UserDataRecord** records, uint32_t* recordBytes,
                                         uint8_t** data, uint32_t* dataBytes)>;

// The times of a recording's file, from which its start (the sort key) is
// worked out (RecordingTime.h). Replaceable for tests.
using FileStampSource = std::function<bool(const std::u16string& path, FileStamps* stamps)>;
// A source that gives the start itself.
using FileTimeSource = std::function<bool(const std::u16string& path, time_t* when, uint64_t* size, bool* readOnly)>;
// The protection attributes of a MOV file as header flags (2 read-only,
// 8 system); the default reads the file system. Replaceable for tests.
using FileAttrSource = std::function<uint8_t(const std::u16string& path, bool readOnly)>;

class MediaPlayCtrl final : public PlayCtrl {
public:
    MediaPlayCtrl(MediaPlayHost* host, DecoderFactory make, DecoderDeleter destroy, SideDataOf sideData);
    ~MediaPlayCtrl() override;

    // Outputs of PlayCtrl.
    int32_t OnVideoFrame(const playrules::PlayVideoFrame& frame) override;
    int32_t OnAudioFrame(const playrules::PlayAudioPacket& packet, int64_t* latencyMs) override;
    int32_t OnNotify(int32_t code, const void* data) override;
    bool QuerySoundPosition(playrules::SoundPosition* position) override;

    int32_t SetSourceType(int32_t type);
    int32_t GetSourceType() const { return m_sourceType; }
    int32_t LoadFile(const std::u16string& path);
    int32_t LoadFileList(const std::u16string& folder);
    // The folder's "*.mov" files (MOV source) or "*.avi" files (the others),
    // with their sizes, by name; the count (0 when it cannot be read).
    int32_t ListFolder(const std::u16string& folder, std::vector<ListFileInfo>* out) const;
    int32_t LoadFileList(const std::vector<std::u16string>& paths);
    const KEFileInfo* GetFirstFileInfo(int32_t* index);
    const KEFileInfo* GetNextFileInfo(const KEFileInfo* entry);
    const KEFileInfo* GetFileInfo(size_t index) const;
    std::vector<std::u16string> GetFileList() const;
    const std::vector<KEFileInfo>& GetEntryList() const { return m_entries; }

    // The GPS samples of recordings [first, first + count), in list order.
    std::vector<_GpsValEntry> GetGPSData(int32_t first, int32_t count);
    // Side data of one entry, on the query decoder (one user at a time).
    KECodecInstance* OpenEntryCodec(int32_t index);
    // As OpenEntryCodec, with the query decoder itself, its writer part and
    // its side data; the decoder, or null (all three outputs null). Closed
    // with CloseEntryCodec.
    MediaDecoderInstance* OpenEntryDecoder(int32_t index, MediaDecoderInstance** decoder,
                                           MediaEncoderInstance** writer, KECodecInstance** sideData);
    void CloseEntryCodec(KECodecInstance* codec);
    // The same pair without the interfaces: 0 when the entry was opened on
    // the query decoder, -1 when not; closed by giving the decoder back
    // (nothing when it is not the one a query opened).
    int32_t OpenEntry(int32_t index);
    void CloseEntryDecoder(MediaDecoderInstance* decoder);
    void SetWriterOf(WriterOf writerOf) { m_writerOf = std::move(writerOf); }
    void SetUserDataOf(UserDataOf userDataOf) { m_userDataOf = std::move(userDataOf); }
    // The user data of entry index, read by a decoder of its own so that
    // playback's is not disturbed: 0 with the records and the data, -1 for
    // an index outside the list or when the entry gives none.
    int32_t GetUserData(int32_t index, std::vector<uint8_t>* records, std::vector<uint8_t>* data);

    // Admission of a recording with a camera header.
    bool IsAcceptedRecording(const KEFileHeader& header, uint32_t firstFourBytes, int32_t sourceType);
    // The owner check (off until set).
    void SetOwnerCode(uint32_t code, uint32_t flags);

    void SetFileStampSource(FileStampSource source) { m_fileStamps = std::move(source); }
    void SetFileTimeSource(FileTimeSource source);
    void SetFileAttrSource(FileAttrSource source) { m_fileAttr = std::move(source); }
    // Builds a MOV recording's header from an open decoder and its file's
    // data; attributes are the header flags (2 read-only, 8 system).
    static bool BuildMovHeader(MediaDecoderInstance* dec, time_t created, uint64_t size, uint8_t attributes,
                               bool variant1080, KEFileHeader* out);

    const GpsCursor& CurrentGps() const { return m_gps; }
    // Both run at every file open, for the presented recording. 0, or -1
    // without a controller (nothing loaded or posted); PostGSensorData also
    // gives -1 when the block could not be allocated (its header is still
    // posted, with the data's length).
    int32_t LoadCurrentGps();
    int32_t PostGSensorData();
    // The presented recording's image-quality records as text (a header
    // line, then one line per record); false without records or when the
    // file cannot be written.
    bool DumpIspData(const std::u16string& path) const;
    const std::vector<IQRecord>& IspData() const { return m_isp; }

private:
    struct Trio {
        MediaDecoderInstance* d[3] = {nullptr, nullptr, nullptr};
    };
    Trio& TrioOf(int32_t type);
    bool AppendMovEntry(const std::u16string& path);
    // Camera AVI recordings (disk files and card slots); MediaPlayCtrlAvi.cpp.
    bool AppendAviEntry(const std::u16string& path, bool openForPlayback);
    void AppendAviFolder(const std::u16string& folder);
    void AppendCardEntries(const std::u16string* onlyName);
    bool AppendEntryFromHeader(const uint8_t* header, uint32_t length, uint32_t magic, const std::u16string& path,
                               uint32_t sizeLow);
    void Order();
    // Stops a running presenter, then empties the entries.
    void BeginNewList();
    void InstallList();
    void Post(uint32_t id, intptr_t lParam, std::shared_ptr<const void> payload = nullptr);
    void OnFileOpened(MediaDecoderInstance* dec);
    void LoadCurrentIsp();
    KECodecInstance* SideOf(MediaDecoderInstance* d) const { return d && m_sideData ? m_sideData(d) : nullptr; }
    // Opens the entry on the query decoder and keeps the query lock until
    // CloseQueryDecoder; null (lock free) when it cannot be opened.
    MediaDecoderInstance* OpenQueryDecoder(int32_t index);
    void CloseQueryDecoder();

    MediaPlayHost* m_host;
    DecoderFactory m_make;
    DecoderDeleter m_destroy;
    SideDataOf m_sideData;
    WriterOf m_writerOf;
    UserDataOf m_userDataOf;
    FileStampSource m_fileStamps;
    FileAttrSource m_fileAttr;
    int32_t m_sourceType = KE_SOURCE_DISK_AVI;
    Trio m_mov, m_card, m_avi;
    KECodecInstance* m_currentSide = nullptr;
    int64_t m_startTime = 0;  // seconds of the presented recording's start
    int32_t m_lastDelivered = 0;
    GpsCursor m_gps;
    std::vector<IQRecord> m_isp;  // the presented recording's image-quality records
    bool m_hadBlock = false;
    std::vector<KEFileInfo> m_entries;
    size_t m_cursor = 0;
    GinMutex m_queryLock{"side data"};  // the side-data decoder: one query at a time
    MediaDecoderInstance* m_queryDecoder = nullptr;  // opened by OpenEntryCodec, under m_queryLock
    uint8_t* m_videoStage = nullptr;
    uint8_t* m_audioStage = nullptr;
    bool m_queuesStarted = false;  // channel 0's queues, at the first open
    bool m_ownerCheck = false;
    uint32_t m_ownerCode = 0, m_ownerFlags = 0;
    EventCBInfo* m_acceptCb = nullptr;
    bool m_acceptLooked = false;
    // User-data marks of packets waiting for their frame time.
    struct Mark {
        int64_t ns;
        std::shared_ptr<std::vector<uint8_t>> data;
    };
    Mark m_marks[256];
    uint8_t m_markWrite = 0, m_markRead = 0;
};

// True when the file name ends with ext (".mov"), letters in any case.
bool HasExtensionNoCase(const std::string& name, const char* ext);
// Local time of a PackedDateTime in seconds (daylight saving as the system
// decides), 0 for a date that does not exist.
int64_t PackedDateTimeToSeconds(const PackedDateTime& t);
