// CKESTRADlg: the program's main window. The skinned dialog with the
// transport buttons, the file list (one row per folder), the time grid (one
// row per recording), the position and volume sliders and the video pane.
// It owns the player link, the current source and its file table, and the
// settings other dialogs reach through CKESTRAApp::m_pMainDlg. Messages
// (player notifications, slider reports) arrive through its message window
// and are dispatched by id.
#pragma once

#include <QAbstractTableModel>
#include <QStyledItemDelegate>
#include <QTableView>
#include <QVariantMap>

class QPainter;

#include <array>
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/DefaultFolderIni.h"
#include "app/ExifWriter.h"
#include "app/FileTable.h"
#include "app/GSensor.h"
#include "app/GoogleMapDlg.h"
#include "app/GpsReadout.h"
#include "app/ObjLayout.h"
#include "app/PlayerLink.h"
#include "app/Splash.h"
#include "app/ThumbnailPage.h"
#include "app/ThumbnailWorker.h"
#include "app/UserData.h"
#include "controls/ColorCStatic.h"
#include "controls/DialogFontChanger.h"
#include "controls/Gradient.h"
#include "controls/QtMessageWindow.h"
#include "controls/StaticCheck.h"
#include "controls/VxSkinDialog.h"
#include "sdk/KERecords.h"
#include "sdk/JobGroupItem.h"

class CVxSkinButton;
class CColorListCtrl;
class CBitmapSlider;
class CTextProgressCtrl;
class CLabelHyperLink;
class QLabel;
class QAbstractButton;
class QPainter;
class QTimer;

constexpr char SOURCE_CARD = 'C', SOURCE_FILE = 'F', SOURCE_FOLDER = 'L', SOURCE_PHOTO = 'P';

// The time grid's rows: row 0 the header, row n record n - 1.
class CTimeGridModel : public QAbstractTableModel {
    Q_OBJECT
public:
    explicit CTimeGridModel(const std::vector<FileTableRecord>* table, QObject* parent = nullptr)
        : QAbstractTableModel(parent), m_table(table) {}
    int rowCount(const QModelIndex& = {}) const override;
    int columnCount(const QModelIndex& = {}) const override { return 3; }
    QVariant data(const QModelIndex& index, int role) const override;
    void Reset() { beginResetModel(); endResetModel(); }
    uint32_t m_crText = 0x000080;

private:
    const std::vector<FileTableRecord>* m_table;
};

// Paints row 0 as a raised gradient cell.
class CTimeGridDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter* p, const QStyleOptionViewItem& opt, const QModelIndex& index) const override;
    GridHeaderColours m_colours;
};

class CKESTRADlg : public CVxSkinDialog, public CSkinDialogHost, public CVideoPaneHost {
    Q_OBJECT
public:
    explicit CKESTRADlg(QWidget* parent = nullptr, std::unique_ptr<CPlayerLink> link = nullptr,
                        std::string iniPath = {});
    ~CKESTRADlg() override;

    // The tests' one way to the seams they replace (tests/app/dlg_test_access.h).
    struct TestAccess;
    // Screen size used by the layout (the primary screen's unless a test sets one).
    QSize ScreenSize() const;

    // CSkinDialogHost
    bool IsJobActive() const override { return JobRuns(); }
    int ViewMode() const override { return m_nViewMode; }
    bool IsLargeScreen() const override { return m_bLargeScreen != 0; }
    void SwitchViewMode(int mode) override { OnViewSizeChange(mode); }

    // CVideoPaneHost
    QWidget* DialogWidget() override { return this; }
    bool IsPasswordBusy() const override { return SourceLoads(); }
    bool IsStillShown() const override { return m_bStillShown != 0; }
    bool IsFullScreenWnd() const override { return m_bFullScreenWnd != 0; }
    bool IsJobRunning() const override { return JobRuns(); }
    bool IsFullScreen() const override { return m_bFullScreen != 0; }
    void SetFullScreen(bool on) override { m_bFullScreen = on ? 1 : 0; }
    int PrevViewMode() const override { return m_nPrevViewMode; }
    void SetNormalRect(const QRect& r) override { m_rcNormal = r; }
    char SourceKind() const override { return m_cSourceKind; }
    int UiState() const override { return m_nUiState; }
    int PlayState() const override { return m_nPlayState; }
    bool IsStretch() const override { return m_bStretch != 0; }
    bool IsPlaying() const override { return m_pPlayer && m_pPlayer->IsPlaying(); }
    double CurrentAspect() const override { return AspectOfCurrentFile(); }
    double AspectOfCurrentFile() const;  // 16:9, 4:3, or 0 = unknown
    int ThumbnailsOnPage() const override;
    void ShowThumbnailPhoto(int cell) override { SelectThumbnailCell(cell, true); }
    void ThumbnailPageForward() override { NextThumbnailPage(); }
    void ThumbnailPageBack() override { PrevThumbnailPage(); }
    void SelectThumbnailCell(int cell) override { SelectThumbnailCell(cell, true); }
    void EnterFullScreenWindow(const QRect& rc) override;
    void LeaveFullScreenWindow() override;
    void ViewCommand(int mode) override { OnViewCommand(mode); }
    void CycleFrameHalf() override;
    void RedrawPane() override;
    QSize m_szPaneRedrawn;  // the pane's size at the last redraw
    void PaintPanePicture(QPainter& p, const QRect& client) override;
    bool PanePictureCovers(const QWidget* pane) const override;
    bool PaneShowsPicture(const QWidget* pane) const override;
    void OnPaneCommand(int commandId) override;

    // Initialisation (run by the first show) and what the other dialogs and
    // windows call.
    bool OnInitDialog();
    void SetUIState(int code, int value = 0);
    void UpdatePlayButton();
    void SetSliderPos(int pos);
    bool SetGridDate();
    void ClearSource();
    void OnCardLost();
    void OnViewSizeChange(int mode);
    void CheckGridFileIndx(int index);
    void OnLButtonDownGrid(int row);
    void OnLDButtonDownGrid(int row);
    void RelockSource();  // KESTRADlgJobs.cpp

    // Sources.
    int OpenFolder(const QString& folder);  // OPEN with a chosen folder
    void StartupFolderOpen(const std::string& root);
    void FillFolderRows();
    void ReloadFolderRow(int row, bool collect);
    bool LoadFolderPlayList();
    bool BuildFileTable();
    // shownRowBox: the click was on the check box of the row shown.
    void OnListClick(int row, bool shownRowBox = false);
    bool PlayListIsRows(int row) const;
    void ReloadShownRow(int row);
    void OnDropPaths(const QStringList& paths);

    // Transport.
    void OnPlayPause();
    void OnStop();
    void OnFast();
    void OnSlow();
    void OnOpen();
    void OnExit();
    void OnRepeat();
    // Escape and the close box (OnCancel): the movies unlocked for playing
    // are locked again before the dialog ends.
    void reject() override;

    // Message handlers (by id through the message window).
    intptr_t OnPlayEnd(const platform::Message&);
    intptr_t OnPlayTime(const platform::Message&);
    intptr_t OnFileLength(const platform::Message&);
    intptr_t OnPlayPosition(const platform::Message&);
    intptr_t OnPlayNextMsg(const platform::Message&);
    intptr_t OnCardLostMsg(const platform::Message&);
    intptr_t OnJobStep(const platform::Message&);
    intptr_t OnJobFailed(const platform::Message&);
    intptr_t OnListsEnable(const platform::Message&);
    intptr_t OnListsDisable(const platform::Message&);
    intptr_t OnSliderDown(const platform::Message&);
    intptr_t OnSliderUp(const platform::Message&);
    intptr_t OnTimeMark(const platform::Message&) { return 0; }
    void OnPlayNext(int index);
    void CheckResolutionChange(int index);  // 0-based record
    int m_nLastResolution = -1;             // the code of the file whose picture the pane shows

    platform::Window* MessageWindow() { return &m_msgWindow; }
    CPlayerLink* Player() const { return m_pPlayer.get(); }
    QWidget* Control(int id) const;
    CVxSkinButton* Button(int id) const;

    // Members other dialogs read and write (names as the rest of the program uses them).
    CColorListCtrl* m_FileList = nullptr;
    QTableView* m_Grid = nullptr;
    CTimeGridModel* m_pGridModel = nullptr;
    CTimeGridDelegate* m_pGridDelegate = nullptr;
    CColorCStatic* m_VideoWnd[2] = {nullptr, nullptr};
    CTextProgressCtrl* m_Progress = nullptr;
    CBitmapSlider* m_sliderPos = nullptr;
    CBitmapSlider* m_sliderVolume = nullptr;
    CLabelHyperLink* m_linkHome = nullptr;
    QLabel* m_speaker = nullptr;
    CObjLayout m_Layout;
    LayoutProfile* m_p_ui_set = nullptr;
    CDefaultFolderIni m_ini;
    uint8_t m_bIniUnwritable = 0;  // a write at start failed: the program ends, told once

    int m_nPlayState = 0;
    int m_bSourceLoaded = 0;
    int m_bFirstPlayNext = 0;
    std::u16string m_strStatus;
    std::u16string m_strSourcePass;
    std::atomic<int> m_nJobActive{0};  // read by the dialog's job threads
    int m_nListSel = -1;
    int m_nGridStepDir = 0, m_nGridStepDist = 0;
    int m_FileIndx_Cur = 0;
    int m_nGridLastIndex = 0;
    uint8_t m_bGridVertical = 0;
    uint8_t m_bGridClicked = 0, m_bGridSelChanging = 0;
    int m_nScreenWidth = 0, m_nScreenHeight = 0;
    int m_nViewMode = 2;
    int m_nPrevViewMode = 2;
    uint32_t m_crListText = 0x000080;
    uint8_t m_bSmallScreen = 0;
    uint8_t m_bFullScreen = 0;
    int m_nSavedPlayState = 1;
    int m_bLargeScreen = 0;
    int m_nSideWindows = 0;
    int m_nSavedSideWindows = 0;
    int m_bFileChoice = 0;
    int m_nOpenErrorMsg = -1;
    double m_dJobTotal = 0, m_dJobDone = 0;
    std::u16string m_strBackupFolder;
    int m_nFileLast = -1;
    std::vector<FileTableRecord> m_FileTable;
    int m_nSpeed = 4;
    int m_nSliderMax = 0, m_nSliderStart = 0, m_bSliderDrag = 0;
    int m_nCurPos = 0;
    int m_nShownFrame = -1;  // the frame last reported shown (-1: none yet)
    int m_nMapSelect = 0;
    int m_bShowGpsInfo = 0;
    int m_bMapEnable = 0;
    int m_bGSensorEnable = 0;
    // 1 while a source is being closed, loaded or rebuilt (a folder row, OPEN,
    // a job's play list, a language change's rebuild, the ToolBox's
    // re-lock and password change): the panes paint nothing of the old
    // source and the work gate refuses what would change or use it. The
    // name is the one the whole program knows it by; SourceLoads() says it.
    int m_bPasswordBusy = 0;
    bool SourceLoads() const { return m_bPasswordBusy != 0; }
    int m_bStillShown = 0;
    std::u16string m_strCardVolume;
    std::u16string m_strMovieFile, m_strMovieFolder, m_strDrive;
    std::vector<std::u16string> m_vecSourcePaths;
    std::vector<std::u16string> m_vecSourceFolders;
    char m_cSourceKind = SOURCE_CARD;
    int m_nFrameHalf = 0;
    uint8_t m_bRotate = 0, m_bRepeat = 0, m_bStretch = 1;
    int m_nUiState = 0;
    int m_bFullScreenWnd = 0;
    uint8_t m_bJobRunning = 0;
    QRect m_rcNormal;
    bool m_bInitDone = false;

    // ---- companion windows and the GPS read-out (KESTRADlgCompanion.cpp) ----
    int ShowMapWindow(int command);  // 5 toggle, other values off
    void SetMapSelect(int index);
    void OnGSensorCommand();         // G-SENSOR menu / button 1114 / its close message
    void OnGoogleMapCommand();       // GOOGLEMAP menu / button 1115
    void ShowGpsInfo(int nCmdShow);  // 5 shows, 0 hides the read-out
    void ShowGpsSample(_GpsValEntry s);
    void DrawCompass(const _GpsValEntry& s);
    void RefreshCrashMarks(bool bStart, bool bFreePos);
    void ShowGSensorWindow(int nCmd);  // 5 creates and shows, other values close
    void DockSideWindow(int id);       // 165 the map, 183 the G-sensor window
    bool GoToFilePosition(int row, int fileIndex, int pos);
    void OnSpeedUnit(bool mph);
    // Hooks of the playback code: slider moved, new file's user data, view mode.
    void MoveGSensorCursor(int pos);
    void ShowGSensorSampleAt(int pos);  // the graph's read-out for a dragged or chosen position
    void GSensorUserData();
    void CompanionFileChanged();
    void CompanionViewModeChanged();
    void PlaceCompanionWindows();  // the layout's companion items
    void RepaintMapWindow(bool needTrack);  // hidden and shown again
    intptr_t OnGpsSample(const platform::Message&);
    intptr_t OnGpsLost(const platform::Message&);
    intptr_t OnSensorHeader(const platform::Message&);
    intptr_t OnSensorData(const platform::Message&);
    intptr_t OnExportStart(const platform::Message&);
    intptr_t OnGSensorCloseMsg(const platform::Message&);
    intptr_t OnMapCloseMsg(const platform::Message&);
    intptr_t OnDockToggleMsg(const platform::Message&);

    CGoogleMapDlg* m_pGoogleMapDlg = nullptr;
    CGSensor* m_pGSensorDlg = nullptr;
    _GpsValEntry m_GpsCur = CGpsReadout::NoSample();
    CGpsReadout m_GpsReadout;
    GSensorBlockInfo m_GSensorInfo{};
    std::shared_ptr<const GSensorBlock> m_pGSensorBlock;  // the current file's block, shared with its message
    std::array<int, 6> m_bMarkEnable{1, 1, 1, 1, 1, 1};
    std::array<double, 6> m_dMarkThreshold{0.6, 0.6, 0.6, 0.6, 0.6, 0.6};
    int m_bMarkAuto = 0;
    int m_bShowLockPoint = 1;
    int m_bShowDriveAssist = 1;
    int m_bThumbPass = 0;  // the thumbnail pass walks the list: sensor data is not this file's
    int m_nMapShowPeriodMs = 2000;
    QLabel* m_picFix = nullptr;
    QLabel* m_picNoFix = nullptr;
    QLabel* m_picCompass = nullptr;
    QLabel* m_stcCaption[3] = {nullptr, nullptr, nullptr};
    QLabel* m_picMapPanel = nullptr;
    QWidget* m_pReadoutPainter = nullptr;
    QFont m_fontReadout;

    // ---- what the commands may do while work runs (KESTRADlgSourceGuard.cpp) ----
    // A job of the dialog or of the library, from its start until its done
    // message is handled.
    bool JobRuns() const;
    // A job, or a wait-dialog job (a source load among them).
    bool WorkRuns() const;
    // True (and traced) when a new source may not come now: while work
    // runs, while the snapshot's save dialog is open, once the window closes.
    bool SourceChangeRefused(const char* road) const;
    // Escape, the close box, EXIT and a termination signal: the window
    // closes now, or, while work runs, once it has ended (the job is told
    // to stop first). accepted: ends as EXIT does, else as Escape.
    void RequestExit(const char* road, bool accepted);
    void FinishExit();
    uint8_t m_bExitPending = 0, m_bExitAccepted = 0, m_bExitDone = 0;
    QTimer* m_pExitPoll = nullptr;
    uint8_t m_bSnapshotDialog = 0;  // the snapshot's save dialog is open
    int m_bMapNoNetwork = 0;  // the last Map ON found no network
    // ---- map status and what a closed source leaves (KESTRADlgMapStatus.cpp) ----
    void MapStatusReady();
    void MapStatusPause();
    void MapStatusStop();
    void FollowSourceOnMap();
    void ResetSourceCompanions();
    bool ResetAfterCardLost();  // false: the program closes
    void CloseCompanionsForListClick();
    void CompanionsAfterRelayout();  // the layout's last step
    void ForgetRouteOnMap();         // no file open: the map draws no route
    QString m_szCurDir;          // the folder the program started in
    QLabel* m_stcInfo = nullptr;  // info static 300, white text, hidden
    class CTransStatic* m_picLogo = nullptr;  // bitmap 271 at (6, 3), the size of bitmap 199
    // ---- thumbnail page and photo source (KESTRADlgThumbnail.cpp) ----
    void ShowThumbnailPage(bool force, bool fullScreen);
    void NextThumbnailPage();
    void PrevThumbnailPage();
    void SelectThumbnailCell(int cell, bool redraw);
    void DrawPhoto();
    void DrawThumbnailPage();
    void StopForStill();  // playback stops before a still is drawn
    // The folder and page captions along the page's bottom edge; returns them for the trace.
    QString DrawPageCaptions(QPainter& p, const QRect& rc, const std::vector<std::u16string>& list, int pages);
    thumbs::PageGeometry PaneGeometry() const;
    bool IsPointOutsidePage(QPoint client) const override;
    void PageOfCurrentFile();
    std::vector<std::u16string> PageEntries() const;
    std::u16string EntryPath(int n) const;  // 1-based
    int CountPhotos() const;
    bool FirstPhotoEntry(uint8_t* entry44);
    bool NextPhotoEntry(uint8_t* entry44);
    bool LoadPhotoList();
    void SetSingleFileSource(const std::u16string& path);
    // "%dMB" of the checked rows' folders ("?MB" without rows); each
    // folder's size is walked once per source.
    void GetCheckedSizeText(QString& out);
    std::map<std::u16string, int64_t> m_mapFolderBytes;
    int m_nThumbPage = 0;
    int m_nThumbCell = -1;
    std::vector<std::u16string> m_vecPhotos;
    std::u16string m_strPhotoShown;
    size_t m_nPhotoCursor = 0;
    QImage m_imgPage;   // the page as drawn (the memory DC)
    QImage m_imgPhoto;  // the photo shown over the pane
    std::unique_ptr<CThumbnailCache> m_pThumbs;
    bool m_bPageRedrawQueued = false;
    bool PaintStill(QPainter& p, const QRect& client);
    // ---- OPEN with the source dialog (SourcegetDlg.cpp) ----
    int OpenSource(bool noDialog);
    void TestDrivePasswords();  // m_bPasswordOk and m_bDrivePassword from the removable drives
    int m_bDrivePassword = 0;
    std::vector<std::u16string> m_vecCardDrive;  // the drive last opened
    std::u16string m_strPwdDrive;
    // ---- file-list double-click and job UI done (KESTRADlgFileList.cpp) ----
    void OnListDoubleClick(int row);
    intptr_t OnJobUiDone(const platform::Message&);
    // ---- backup, delete, unlock, repair and KML jobs, re-locking (KESTRADlgJobs.cpp) ----
    bool StartBackupJob(uint8_t option, int items, double total);
    // Its steps.
    struct FileJob;
    static double JobStep(double count);  // the progress of one of count steps
    bool AskBackupPassword();
    void BeginJobProgress(int items, double total);
    void StartLibraryCardJob(int items);
    void StartFileWorker(int items);
    void RunFileWorker(FileJob& job);
    void DeleteJobFile(const std::u16string& src);
    bool CopyJobFile(const std::u16string& src, const FileJob& job);
    void OnBackup();
    bool PrepareJobFolder(bool lockWindow);  // BACKUP's and KML's first step
    void OnUnlockCommand();
    void OnKmlCommand();
    bool StartUnlockJob();
    bool StartBackupCopyJob();
    bool StartKmlJob();
    bool StartRepairJob();
    int ReloadJobFiles(const std::vector<std::u16string>& files);
    intptr_t OnJobDone(const platform::Message&);
    // Its steps.
    void EndJobWindowState();
    void TellJobOutcome();
    void ReloadRowAfterJob();
    void ReloadSourceAfterCardJob();
    void KeepFoldersWithMovies();
    void SelectKeptFile(int row);
    intptr_t OnRepairDone(const platform::Message&);
    bool CopyFileWithLock(const std::u16string& source, const std::u16string& targetFolder);
    int SumJobFiles(int itemCount) const;
    JobGroupItem* AllocJobItems(int count);  // zeroed; replaces the previous array
    void FreeJobItems();
    void StopJobWorkers();  // clears m_nJobActive and joins the dialog's own workers
    // The backup dialog run by the commands without checked rows (nothing
    // when unset).
    std::function<void()> m_fnRunBackupDialog;
    std::function<void()> m_fnRunToolBox;  // the ToolBox (nothing when unset)
    std::vector<JobGroupItem> m_vecJobItems;
    JobGroupItem* m_pJobItems = nullptr;
    int m_nJobGroups = 0;
    std::u16string m_strJobTarget;
    std::u16string m_strBackupPass;
    uint8_t m_bUsePassword = 0;
    uint8_t m_bRepairMode = 0, m_bDeleteMode = 0, m_bUnlockMode = 0, m_bKmlMode = 0, m_bRepairRun = 0;
    int m_bReloadRow = 0;
    uint8_t m_bFolderChosen = 0;
    int m_nKeepFileIndex = 0;  // 0-based play-list index selected after a delete
    std::atomic<int> m_nJobError{0};  // string id a worker left for the done handler
    std::vector<std::u16string> m_vecTrashFull;  // deleted files the full disk's trash could not take (worker's until joined)
    std::thread m_jobWorker;
    // ---- commands: delete, run-time buttons, view and language, window services, full screen, About
    // (KESTRADlgCommands.cpp, KESTRADlgDelete.cpp, KESTRADlgWindow.cpp, FullScreenWindow.cpp, AboutDlg.cpp) ----
    void InitCommands();        // wiring, icon and shortcuts (run by the constructor)
    void OnSkinButton(int id);  // the run-time buttons 1112..1127
    void OnToolBox();
    void OnViewMode0() { OnViewCommand(0); }
    void OnViewMode1() { OnViewCommand(1); }
    void OnViewMode2() { OnViewCommand(2); }
    void OnViewCommand(int mode);
    void OnCardCheck();
    void OnLanguageChanged();
    void RetextWindow();  // every caption, header, tooltip and menu text from the current state
    void RetextListHeaders();
    void TakeStartLanguage();
    bool OnMenuCommand(int id);  // context-menu entries; false for ids it does not know
    void OnDeleteCommand();
    bool StartFolderDeletion();
    bool ConfirmLockedDelete();
    void ClearFileList();
    bool CheckPasswordChars(const std::u16string& password);  // message 185 when it fails
    void CenterOver(QWidget* parent, QWidget* window);
    // Moves the window (size kept) back onto the screen when it reaches
    // beyond an edge; a window that fits stays.
    void KeepOnScreen();
    void OnSysCommand(int id);  // 0x10: the About box
    // Services of the thumbnail page.
    void HideCompanionsForPage();
    void ShowCompanionsAfterPage();
    void PumpMessages();
    void SelectGridRow(int row);
    static QImage CaptureWindowBitmap(QWidget* w);  // null when the window has no picture
    bool OnEscapeKey();         // true when Escape left full screen
    QWidget* m_wndFullScreen = nullptr;  // window 1159, the full-screen backdrop
    uint8_t m_bResumeAfterView = 0;
    int m_bPasswordOk = 0;
    bool Confirm(const QString& text, const QString& caption);
    void OfferDeleteForGood();
    std::shared_ptr<struct FolderDeleteJob> m_pFolderDelete;
    intptr_t OnFolderDeleted(const platform::Message&);
    intptr_t OnFolderDeleteFailed(const platform::Message&);
    intptr_t OnFolderDeleteDone(const platform::Message&);
    // ---- snapshots and KML export (KESTRADlgSnapshot.cpp) ----
    void OnSnapshot();                        // button 1004, menu 32863
    std::u16string MakeSnapshotName() const;  // "snapshot-%03d-%03d-%06d-%s.jpg"
    int SnapshotFrame() const;
    static std::u16string CompleteSnapshotName(const std::u16string& chosen);
    bool StartKmlExport(const JobGroupItem* items, int count);
    static void KmlExportThread(CKESTRADlg* dlg);
    void StartKmlByGpsLog(std::vector<GPSLOG_LIST> entries);
    void OnSnapshotTimer();  // timer 100: capture of the companion window in the pane
    std::u16string m_strSnapshotPath;
    int m_nSnapFirstIndex = 0, m_nSnapCount = 0, m_nSnapIndexInGroup = 0;  // read by the map window
    std::vector<JobGroupItem> m_KmlItems;  // the KML export thread's items
    int m_nKmlItemCount = 0;
    std::atomic<bool> m_bKmlFailed{false};
    std::thread m_kmlThread;
    QTimer* m_pTimer100 = nullptr;    // timer 100
    QTimer* m_pExifTimer = nullptr;
    int m_nSnapshotWaits = 0;         // polls left for a frame snapshot to appear
    std::u16string m_strPendingExif;  // the frame snapshot that waits for its EXIF pass
    ExifPositionRecord m_PendingExifRecord;
    unsigned long m_nPendingExifInode = 0;
    void RunPendingExifPass();
    void JoinKmlExport();

    // ---- current file in view, slider preview, list images, "Sel All" (KESTRADlgListGrid.cpp) ----
    void UpdateFileFocus(bool next);
    void UpdateGridScroll(int pos, bool select);  // pos: 0-based file
    void PreviewPosition(int pos);
    bool FindPreviewSample(int pos, _GpsValEntry* out);
    void InitListImages();
    void InitSelAll();
    void OnSelAll();
    void SetSelAll(bool on);
    QString GetCheckedSizeText();  // the same, returned
    void PaintSelAllCaption(QPainter& p);
    void PlaceSelAllCaption();
    QWidget* m_pSelAllCaption = nullptr;
    QImage m_imgSelAllBack;  // the dialog's background behind the captions
    void TraceControlPlaces() const;
    void QueueTracePlaces();  // once per turn of the event loop, after the layout settled
    bool m_bPlacesTraceQueued = false;
    CStaticCheck m_StaticCheck;
    QAbstractButton* m_chkSelAll = nullptr;  // control 1032
    std::vector<_GpsValEntry> m_PreviewTrack;
    int m_nPreviewTrackFile = 0;
    // ---- the source-opening job of one movie file and of the raw card, the opening's message
    // (KESTRADlgSourceOpen.cpp, KESTRADlgCardSource.cpp) ----
    int OpenSourceJob();               // by m_cSourceKind: 'F' and 'C' (folders and photos open by their rows)
    int OpenFileSource();              // SOURCE_FILE: m_strMovieFile
    // The file table of the list just loaded; on success the source is the
    // window's ("Working", normal speed) and its first entry is fetched.
    bool TakeLoadedList();
    // SOURCE_CARD: m_vecCardDrive[0] read raw with the device password
    // m_strSourcePass. No command of the window stores this kind.
    int OpenCardSource();
    void WriteCardTimeZone();          // the PC's UTC offset into the card's settings sector
    void CardOpenFailed();
    int m_nCardListResult = 0;         // entries of the card's play list
    int m_nTimeZoneResult = 0;         // KE_SetCardTimeZone's result, -1 on failure
    // KE_OpenCard (tests replace it; unset: the library's).
    std::function<int32_t(const std::u16string& drive, const std::u16string& password)> m_fnOpenCard;
    void StartOpenErrorTimer(int code);  // timer 101 shows m_nOpenErrorMsg's message
    bool OnOpenErrorTimer(int timerId);  // false for other timers
    void ShowText(const QString& text, bool warning);
    // ---- the backup folder check (KESTRADlgFolderPath.cpp) ----
    bool Get_FolderPath();
    // ---- the end of the start: centring, the card at start (KESTRADlgStartup.cpp) ----
    void CenterWindow();
    void QueueStartupOpen();
    void RunStartupOpen();
    bool m_bStartupOpenPending = false;
    bool m_bWindowUp = false;  // the first paint came (or its wait ran out)
    // The splash the dialog holds (bitmap 205, grey see-through); nothing
    // shows it, the initialisation closes it when it is up.
    CSplash m_Splash;
    // The dialog's font from its template; kept, as the controls use it.
    CDialogFontChanger m_fontChanger;
    uint8_t m_bSplash = 0;
    void CloseSplash();
    // ---- power status, sleep and resume (KESTRADlgPower.cpp) ----
    void InitPowerWatch();
    static constexpr int kPowerStatusChange = 10;  // mains to battery or back
    void OnPowerBroadcast(int event);
    void ReleaseSource();
    std::u16string m_strResumeFolder, m_strDriveBeforeSleep;
public Q_SLOTS:
    void OnPrepareForSleep(bool sleeping);
    void OnPowerPropertiesChanged(const QString& iface, const QVariantMap& changed, const QStringList& invalidated);

protected:
    void paintEvent(QPaintEvent*) override;
    void moveEvent(QMoveEvent*) override;
    void showEvent(QShowEvent*) override;
    void closeEvent(QCloseEvent*) override;
    void keyPressEvent(QKeyEvent*) override;
    void dragEnterEvent(QDragEnterEvent*) override;
    void dropEvent(QDropEvent*) override;
    void timerEvent(QTimerEvent*) override;

private:
    void CreateControls();
    void CreateButtons();
    void CreateFileList();
    void CreateTimeGrid();
    void CreateBottomControls();
    void InitWindowLook();
    void InitPlayer();
    void InitLogo();
    bool ReadStartSettings();
    void InitSliders();
    void InitInfoLabel();
    void EnableButton(int id, bool on);
    void Muted(const std::function<void()>& fn);
    void ShowMessage(uint32_t stringId, bool warning);
    void Shutdown();
    void ForgetSource();
    static const MessageMap<CKESTRADlg>& Messages();
    // Companion windows (KESTRADlgCompanion.cpp).
    void InitCompanions();
    void DestroyCompanions();
    void CreateGpsReadout();
    void CreateCompass();
    bool MapOn(bool atStart = false);
    void FinishStartupMapCheck();  // the start's map check, once the window shows
    int m_bMapCheckPending = 0;
    bool CreateMapWindow();
    bool NetworkUp();
    void SyncCompanionHosts();
    void AddSideWindow(QWidget* other, const std::function<void()>& closeOther, int bit);
    void RemoveSideWindow(QWidget* other, int bit);
    void DockWindow(QWidget* w);
    void UpdateMapPanel();
    void SetButtonTip(int id, uint32_t str);
    std::string UserDataText(int record) const;
    CGSensorHost m_GSensorHost;
    CGoogleMapHost m_MapHost;
    void FileTableChanged() { ++m_MapHost.tableGeneration; }
    CUserData m_UserData;  // the current file's user data
public:
    std::mutex m_hJobMutex;  // guards the per-file user-data query
private:

    // Seams the tests replace, through TestAccess only.
    friend struct TestAccess;
    // Whether the PC has a network at all (tests replace it); unset: the interfaces.
    std::function<bool()> m_fnNetworkUp;
    // Runs the source dialog; tests replace it (the dialog, IDOK or IDCANCEL).
    std::function<int(class CSourcegetDlg&)> m_fnRunSourceDialog;
    // OK/Cancel questions (text, caption) -> OK; tests answer them.
    std::function<bool(const QString&, const QString&)> m_fnConfirm;
    // The folder choice it runs when there is no folder (tests replace it;
    // unset: the ToolBox's choice, which writes the key).
    std::function<void(std::u16string*)> m_fnChooseBackupFolder;
    // The KML export of the checked rows' items (the dialog's own KML writer
    // when set, else the library's KML job).
    std::function<bool(const JobGroupItem*, int)> m_fnStartKmlExport;

    std::unique_ptr<CPlayerLink> m_pPlayer;
    std::map<int, QWidget*> m_controls;
    QtMessageWindow m_msgWindow;
    QSize m_screenOverride;
    int m_timer101 = 0, m_timer102 = 0;
    bool m_bShutDown = false;
    friend class CObjLayout;
};
