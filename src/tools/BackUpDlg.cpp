/*
 * Lets the user tick recordings, or days of the card's GPS log, and hands the choice to the main
 * window as one job. The job kind lives in the main window's mode flags; the dialog works from a
 * copy, which picks its texts, filters the rows and decides how the ticks become job items. Each
 * row carries the index of its record or log day, so saving goes from row to index to table entry.
 * The constructor may end the dialog before it is shown, so it has to be run through DoModal. When
 * no job was started, the destructor resets the flags.
 */
#include "tools/BackUpDlg.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTableWidget>

#include <cstring>
#include <ctime>

#include "app/AboutDlg.h"
#include "app/KESTRADlg.h"
#include "app/ListImages.h"
#include "controls/TextProgressCtrl.h"
#include "platform/textconv.h"
#include "platform/trace.h"
#include "sdk/KESDK.h"
#include "tools/ToolBoxValues.h"
#include "tools/ToolMessages.h"

namespace {

// Formats in local time. The result is an empty string when the time cannot be converted or
// strftime yields nothing.
QString TimeText(int64_t t, const char* fmt) {
    time_t tt = time_t(t);
    struct tm tmv {};
    char buf[64] = {0};
    if (!localtime_r(&tt, &tmv) || !std::strftime(buf, sizeof buf, fmt, &tmv)) return {};
    return QString::fromLatin1(buf);
}

// Either of the bits 0x02 and 0x08 counts as locked: flags 0x08 or 0x0A give true, 0x05 gives
// false.
bool Locked(const FileTableRecord& r) { return (r.flags & 0x0A) != 0; }

// Template 186 as the font changer needs it: the dialog's font only (its
// controls are placed in pixels).
const DialogTemplate& Template186() {
    // Built on the first call and kept until the program ends, so the address handed to the font
    // changer stays valid after the dialog is gone.
    static const DialogTemplate t = DialogFontTemplate(186);
    return t;
}

// The images of the main lists (image list 165): 0 no lock, 1 locked.
constexpr int kUnlockedImage = 0, kLockedImage = 1;

// The packed year counts from 2000: year 24, month 5, day 1 gives "2024/05/01".
QString GpsDayText(const PackedDateTime& d) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%04d/%02d/%02d", 2000 + d.year, d.month, d.day);
    return QString::fromLatin1(buf);
}

}  // namespace

// ---- mode flags ---------------------------------------------------------------

BackupMode CBackupModeFlags::Mode() const {
    // The order decides when several flags are set: repair wins over delete, delete over unlock,
    // unlock over KML. With none set it is a plain backup.
    if (m_main.m_bRepairMode) return BackupMode::Repair;
    if (m_main.m_bDeleteMode) return BackupMode::Delete;
    if (m_main.m_bUnlockMode) return BackupMode::Unlock;
    if (m_main.m_bKmlMode) return m_main.m_bKmlMode == kKmlModeGpsLog ? BackupMode::GpsLogKml : BackupMode::Kml;
    return BackupMode::Backup;
}

// Writes all four flags on each call, so at most one stays set and Mode() reads back the mode
// given here.
void CBackupModeFlags::Set(BackupMode mode) {
    m_main.m_bDeleteMode = mode == BackupMode::Delete;
    m_main.m_bUnlockMode = mode == BackupMode::Unlock;
    m_main.m_bKmlMode = mode == BackupMode::Kml       ? kKmlModeTracks
                        : mode == BackupMode::GpsLogKml ? kKmlModeGpsLog
                                                        : kKmlModeOff;
    m_main.m_bRepairMode = mode == BackupMode::Repair;
}

// The repair flag is not touched here; it outlasts the dialog.
void CBackupModeFlags::ClearJobModes() {
    m_main.m_bDeleteMode = m_main.m_bUnlockMode = 0;
    m_main.m_bKmlMode = kKmlModeOff;
    m_main.m_bReloadRow = 0;
}

// ---- dialog ---------------------------------------------------------------------

CBackUpDlg::CBackUpDlg(CKESTRADlg* main, CBackupModeFlags& flags, QWidget* parent)
    : CVxSkinDialog(parent ? parent : main, 186), m_pMain(main), m_flags(flags) {
    setObjectName(QStringLiteral("CBackUpDlg"));
    // The copy the rest of the dialog reads. OnListMode is what changes it later, together with
    // the flags.
    m_mode = flags.Mode();
    setFixedSize(300, 400);
    m_listRec = new QTableWidget(this);
    m_listRec->setObjectName(QStringLiteral("list1019"));
    m_listRec->setProperty("ctrlId", 1019);
    m_listRec->setGeometry(10, 10, 280, 300);
    m_listRec->setColumnCount(3);
    m_listRec->setColumnWidth(0, 120);
    m_listRec->setColumnWidth(1, 130);
    m_listRec->setColumnHidden(2, true);  // the record index, width 0
    m_listRec->setIconSize(QSize(16, 16));
    m_listRec->verticalHeader()->hide();
    m_listRec->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_listRec->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_listGpsLog = new QTableWidget(this);
    m_listGpsLog->setObjectName(QStringLiteral("list1022"));
    m_listGpsLog->setProperty("ctrlId", 1022);
    m_listGpsLog->setColumnCount(2);
    m_listGpsLog->hide();
    m_chkSelectAll = new QCheckBox(this);
    m_chkSelectAll->setObjectName(QStringLiteral("check1020"));
    m_chkSelectAll->setProperty("ctrlId", 1020);
    m_chkSelectAll->setGeometry(10, 320, 160, 22);
    m_stcSize = new QLabel(QStringLiteral("0   MB"), this);
    m_stcSize->setObjectName(QStringLiteral("static1034"));
    m_stcSize->setProperty("ctrlId", 1034);
    m_stcSize->setGeometry(175, 320, 115, 22);
    m_stcSize->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    m_btnSave = new QPushButton(this);
    m_btnSave->setObjectName(QStringLiteral("button1003"));
    m_btnSave->setProperty("ctrlId", 1003);
    m_btnSave->setGeometry(90, 355, 120, 30);
    // As an auto-default button it could be pressed by Enter while the focus is elsewhere in the
    // dialog.
    m_btnSave->setAutoDefault(false);
    connect(m_btnSave, &QPushButton::clicked, this, &CBackUpDlg::OnSaveFile);
    // Uses clicked, not toggled: OnRecItemChanged unticks this box from code, and with toggled
    // that would run OnSelectAll and clear the rows the user left ticked.
    connect(m_chkSelectAll, &QCheckBox::clicked, this, &CBackUpDlg::OnSelectAll);
    // itemChanged also comes for changes made by code, so ticking all rows runs the handler once
    // per changed row; m_bFilling silences it while a list is filled.
    connect(m_listRec, &QTableWidget::itemChanged, this, [this] { OnRecItemChanged(); });
    connect(m_listGpsLog, &QTableWidget::itemChanged, this, [this] { OnRecItemChanged(); });
    // Has to come before SetTexts and the Control() lookups below, which find these widgets by
    // number.
    CreateHiddenControls();

    // 1. The skinned base, the template's font, the icon, the option.
    m_fontChanger.Apply(this, &Template186(), 96.0);
    setWindowIcon(ProgramIcon());
    m_nOption = 0;
    // 2. The texts; button 1005 off, the GPS-log list hidden.
    SetTexts();
    // The file type starts at index 0 before its signal is connected, so the matching disabled
    // state is set by hand.
    if (QWidget* b = Control(1005)) b->setEnabled(false);
    // Radio 1138 ("Gps Log Export") switches the dialog to the card's log
    // days and the mode flags with it; 1137 ("Video List") back.
    connect(m_radioGpsLog, &QRadioButton::toggled, this, &CBackUpDlg::OnListMode);
    if (m_mode == BackupMode::GpsLogKml) {
        // The card's log days instead of the recordings.
        m_radioGpsLog->setChecked(true);
        ShowGpsLogList(true);
        return;
    }
    // 5. No recording chosen in the main window: nothing to pick from.
    if (!m_pMain || m_pMain->m_nListSel == -1) {
        // Repair mode ends just the same, but without the message.
        if (m_mode != BackupMode::Repair) ShowToolMessage(this, 303, QMessageBox::Warning);
        // A constructor cannot refuse the dialog, so it leaves this mark for DoModal, which then
        // returns without showing anything.
        m_bEndedAtStart = true;
        return;
    }
    // 6. The list; the channel choice as the template leaves it, hidden.
    FillRecList();
    if (auto* both = qobject_cast<QRadioButton*>(Control(1130))) both->setChecked(true);
    for (int id : {1094, 1129, 1130, 1131})
        if (QWidget* w = Control(id)) w->hide();
    if (m_pMain) {
        const QRect r = m_pMain->frameGeometry();
        move(r.center() - QPoint(width() / 2, height() / 2));
    }
}

void CBackUpDlg::CreateHiddenControls() {
    // Gives a widget its object name and the number Control() looks for, and hides it: kind
    // "radio" with id 1138 becomes "radio1138". It returns the same pointer, so the casts below
    // get back the type that was passed in.
    auto make = [this](QWidget* w, const char* kind, int id) {
        w->setObjectName(QStringLiteral("%1%2").arg(QLatin1String(kind)).arg(id));
        w->setProperty("ctrlId", id);
        w->hide();
        return w;
    };
    // The channel choice (its group and three radios) and the list mode.
    make(new QGroupBox(this), "group", 1131)->setGeometry(10, 220, 280, 80);
    for (auto [id, y] : {std::pair{1094, 240}, std::pair{1129, 260}, std::pair{1130, 280}})
        make(new QRadioButton(this), "radio", id)->setGeometry(20, y, 260, 20);
    make(new QGroupBox(this), "group", 1139)->setGeometry(10, 150, 280, 60);
    make(new QRadioButton(QStringLiteral("Video List"), this), "radio", 1137)->setGeometry(20, 170, 120, 20);
    m_radioGpsLog = static_cast<QRadioButton*>(make(new QRadioButton(QStringLiteral("Gps Log Export"), this), "radio", 1138));
    m_radioGpsLog->setGeometry(150, 170, 130, 20);
    // Done before the constructor connects the log radio, so choosing the initial list does not
    // count as a mode switch.
    qobject_cast<QRadioButton*>(Control(1137))->setChecked(true);
    // The path, the four dates, the bar, the file type and its button, the
    // five edits: state only.
    auto* path = static_cast<QLineEdit*>(make(new QLineEdit(this), "edit", 1010));
    connect(path, &QLineEdit::textChanged, this, [this](const QString& t) { m_strPath = t; });
    for (int i = 0; i < 4; ++i) {
        // The signal reports later edits only, so the member gets its starting value here. The
        // four editors have the numbers 1056 to 1059, matching indexes 0 to 3.
        m_date[i] = QDateTime::currentDateTime();
        auto* d = static_cast<QDateTimeEdit*>(make(new QDateTimeEdit(m_date[i], this), "date", 1056 + i));
        connect(d, &QDateTimeEdit::dateTimeChanged, this, [this, i](const QDateTime& t) { m_date[i] = t; });
    }
    m_progress = new CTextProgressCtrl(this, 1061);
    make(m_progress, "progress", 1061)->setGeometry(10, 320, 280, 20);
    m_progress->SetBarRange(0, 100);
    m_progress->SetBarPos(0);
    m_cbFileType = static_cast<QComboBox*>(make(new QComboBox(this), "combo", 1049));
    m_cbFileType->addItem(QStringLiteral("REC files"));
    m_cbFileType->addItem(QStringLiteral("AVI files"));
    m_cbFileType->setCurrentIndex(0);
    auto* files = static_cast<QPushButton*>(make(new QPushButton(this), "button", 1005));
    // Index 0, the REC files, disables button 1005; the AVI entry enables it.
    connect(m_cbFileType, &QComboBox::currentIndexChanged, this, [files](int sel) { files->setEnabled(sel != 0); });
    // The position in this array is the index into m_strEdits, so control 1073 feeds entry 0 and
    // 1009 entry 4.
    const int edits[5] = {1073, 1006, 1007, 1008, 1009};
    for (int i = 0; i < 5; ++i) {
        auto* e = static_cast<QLineEdit*>(make(new QLineEdit(this), "edit", edits[i]));
        connect(e, &QLineEdit::textChanged, this, [this, i](const QString& t) { m_strEdits[i] = t; });
    }
}

// Searches the dialog's direct children and returns null when none has the number. A widget
// without the property reads as 0, so 0 cannot serve as a control number.
QWidget* CBackUpDlg::Control(int id) const {
    for (QWidget* w : findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
        if (w->property("ctrlId").toInt() == id) return w;
    return nullptr;
}

// Replaces the caption SetTexts gave the save button: text 109 for a nonzero stop, 119 for zero.
void CBackUpDlg::SetStopLabel(int stop) {
    m_nStopLabel = stop;
    m_btnSave->setText(ToolText(stop ? 109 : 119));
}

bool CBackUpDlg::GpsLogList() const { return m_radioGpsLog && m_radioGpsLog->isChecked(); }

// The list being shown is filled anew, so its earlier ticks are lost on a switch. Going back
// without a chosen recording leaves the recordings list as it was.
void CBackUpDlg::ShowGpsLogList(bool on) {
    m_listRec->setVisible(!on);
    m_listGpsLog->setGeometry(m_listRec->geometry());
    m_listGpsLog->setVisible(on);
    if (on) FillGpsLogList(KE_GetGpsLogDates());
    else if (m_pMain && m_pMain->m_nListSel != -1) FillRecList();
}

void CBackUpDlg::OnListMode(bool gpsLog) {
    // Ignores a toggle that matches the current mode, as happens when the constructor ticks the
    // radio itself.
    if (gpsLog == (m_mode == BackupMode::GpsLogKml)) return;
    if (gpsLog) {
        // Remembered so that going back to the recordings restores the mode the dialog had, such
        // as delete or unlock.
        m_listMode = m_mode;
        m_flags.Set(BackupMode::GpsLogKml);
    } else {
        // If the remembered mode is the log mode itself, plain KML takes its place; otherwise the
        // switch back would set the very mode being left.
        m_flags.Set(m_listMode == BackupMode::GpsLogKml ? BackupMode::Kml : m_listMode);
    }
    // Must be updated before the two calls below: SetTexts picks the captions by it and
    // FillRecList filters the rows by it.
    m_mode = m_flags.Mode();
    platform::Trace("CBackUpDlg list mode %s\n", gpsLog ? "GPS log" : "recordings");
    SetTexts();
    ShowGpsLogList(gpsLog);
}

CBackUpDlg::~CBackUpDlg() {
    // A started job still needs its mode flags, so they are cleared only when none was started. A
    // GPS log export does not set the mark, so its flags are cleared here.
    if (!m_bJobStarted) m_flags.ClearJobModes();
}

int CBackUpDlg::DoModal() {
    if (m_bEndedAtStart) return QDialog::Accepted;
    return exec();
}

// Sets the backup texts first and then overwrites title, button and check box for the other modes.
// OnListMode calls it again after a switch, so it must not depend on earlier texts.
void CBackUpDlg::SetTexts() {
    setWindowTitle(ToolText(421));
    m_btnSave->setText(ToolText(422));
    m_chkSelectAll->setText(ToolText(423));
    const std::pair<int, uint32_t> hidden[] = {{1131, 424}, {1094, 425}, {1129, 426}, {1130, 427}};
    for (auto [id, text] : hidden) {
        // Number 1131 is a group box and the other three are radio buttons, which take their text
        // through different calls.
        if (auto* g = qobject_cast<QGroupBox*>(Control(id))) g->setTitle(ToolText(text));
        else if (auto* b = qobject_cast<QAbstractButton*>(Control(id))) b->setText(ToolText(text));
    }
    m_listRec->setHorizontalHeaderLabels({ToolText(103), ToolText(104)});
    m_listGpsLog->setHorizontalHeaderLabels({QString(), QString()});
    uint32_t caption = 0, select = 0;
    QString size = QStringLiteral("0   MB");
    switch (m_mode) {
        // A repair shows no size at all; OnRecItemChanged keeps the question mark once rows are
        // ticked.
        case BackupMode::Repair: caption = 172; select = 173; size = QStringLiteral("?   MB"); break;
        case BackupMode::Delete: caption = 349; select = 350; break;
        case BackupMode::Unlock: caption = 32791; select = 32797; break;
        case BackupMode::Kml:
        case BackupMode::GpsLogKml: caption = 141; select = 140; m_stcSize->hide(); break;
        case BackupMode::Backup: break;
    }
    // Zero means backup, which keeps the texts set above.
    if (caption) {
        setWindowTitle(ToolText(caption));
        m_btnSave->setText(ToolText(caption));
        m_chkSelectAll->setText(ToolText(select));
    }
    m_stcSize->setText(size);
}

void CBackUpDlg::FillRecList() {
    // Keeps OnRecItemChanged from adding up sizes while rows are only half built.
    m_bFilling = true;
    m_listRec->setRowCount(0);
    const auto& table = m_pMain->m_FileTable;
    // An inclusive index, limited to the table: m_nFileLast 9 with 5 records gives 4. An empty
    // table gives -1 and the loop does not run.
    const int last = std::min<int>(m_pMain->m_nFileLast, int(table.size()) - 1);
    m_pdSizes.clear();
    for (int k = 0; k <= last; ++k) {
        const FileTableRecord& rec = table[size_t(k)];
        // From here on row and record numbers can differ: if only records 1 and 3 are locked, they
        // become rows 0 and 1. Code that needs the record must go through RowRecord.
        if (m_mode == BackupMode::Unlock && !Locked(rec)) continue;
        const int row = m_listRec->rowCount();
        m_listRec->insertRow(row);
        auto* start = new QTableWidgetItem(TimeText(rec.start, "%H:%M:%S"));
        start->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable);
        start->setCheckState(Qt::Unchecked);
        start->setData(Qt::UserRole, k);  // the record this row stands for
        start->setData(Qt::UserRole + 1, Locked(rec));
        start->setIcon(ListImage(Locked(rec) ? kLockedImage : kUnlockedImage));
        // The cell shows only the time of day; the tooltip adds the date.
        start->setToolTip(TimeText(rec.start, "%Y/%m/%d %H:%M:%S"));
        m_listRec->setItem(row, 0, start);
        auto* end = new QTableWidgetItem(TimeText(rec.end, "%H:%M:%S"));
        end->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
        m_listRec->setItem(row, 1, end);
        auto* index = new QTableWidgetItem(QString::number(k));
        index->setFlags(Qt::ItemIsEnabled);
        m_listRec->setItem(row, 2, index);
        // One entry per row, not per record, since OnRecItemChanged looks sizes up by row. Sorting
        // or moving rows would break that match.
        m_pdSizes.push_back(double(rec.sizeMiB));
    }
    m_bFilling = false;
}

void CBackUpDlg::FillGpsLogList(const std::vector<GPSLOG_LIST>& days) {
    m_bFilling = true;
    // Kept because each row stores an index into this copy, which SaveGpsLog uses to get the day
    // back.
    m_gpsDays = days;
    m_listGpsLog->setRowCount(0);
    for (size_t i = 0; i < days.size(); ++i) {
        const int row = m_listGpsLog->rowCount();
        m_listGpsLog->insertRow(row);
        auto* box = new QTableWidgetItem;
        box->setFlags(Qt::ItemIsEnabled | Qt::ItemIsUserCheckable);
        box->setCheckState(Qt::Unchecked);
        box->setData(Qt::UserRole, int(i));
        m_listGpsLog->setItem(row, 0, box);
        m_listGpsLog->setItem(row, 1, new QTableWidgetItem(GpsDayText(days[i].time)));
    }
    m_bFilling = false;
}

// Gives -1 for a row without an item, which OnSaveFile rejects.
int CBackUpDlg::RowRecord(int row) const {
    const QTableWidgetItem* it = m_listRec->item(row, 0);
    return it ? it->data(Qt::UserRole).toInt() : -1;
}

bool CBackUpDlg::RowChecked(int row) const {
    const QTableWidgetItem* it = m_listRec->item(row, 0);
    return it && it->checkState() == Qt::Checked;
}

void CBackUpDlg::SetRowChecked(int row, bool on) {
    if (QTableWidgetItem* it = m_listRec->item(row, 0)) it->setCheckState(on ? Qt::Checked : Qt::Unchecked);
}

// Recomputes the size label and the select-all state from the ticks of the visible list, whichever
// row changed.
void CBackUpDlg::OnRecItemChanged() {
    if (m_bFilling) return;
    QTableWidget* list = GpsLogList() ? m_listGpsLog : m_listRec;
    double total = 0;
    bool anyChecked = false, anyUnchecked = false;
    for (int r = 0; r < list->rowCount(); ++r) {
        const QTableWidgetItem* it = list->item(r, 0);
        const bool on = it && it->checkState() == Qt::Checked;
        anyUnchecked = anyUnchecked || !on;
        if (!on) continue;
        anyChecked = true;
        if (m_mode == BackupMode::Repair) {
            // A negative total stands for an unknown size; one ticked row is enough to know that,
            // so the loop stops.
            total = -1;
            break;
        }
        // Log days have no sizes, so their total stays 0.
        if (list == m_listRec && size_t(r) < m_pdSizes.size()) total += m_pdSizes[size_t(r)];
    }
    // Select-all holds only while every row is ticked, so the first row found unticked takes it
    // back.
    if (m_bSelectAll && anyUnchecked) {
        m_chkSelectAll->setChecked(false);
        m_bSelectAll = 0;
    }
    QString text;
    // The fraction is cut off, so 12.9 shows as 12. Ticked rows that add up to 0 show 1 MB, and
    // the question mark is left for repair or for nothing ticked.
    if (total > 0) text = QStringLiteral("%1  MB").arg(int(total));
    else if (total < 0 || !anyChecked) text = QStringLiteral("?   MB");
    else text = QStringLiteral("1  MB");
    m_stcSize->setText(text);
    update();
}

void CBackUpDlg::OnSelectAll() {
    const bool on = m_chkSelectAll->isChecked();
    QTableWidget* list = GpsLogList() ? m_listGpsLog : m_listRec;
    for (int r = 0; r < list->rowCount(); ++r)
        if (QTableWidgetItem* it = list->item(r, 0)) it->setCheckState(on ? Qt::Checked : Qt::Unchecked);
    // Set only after the loop: while rows are being ticked one by one others are still unticked,
    // and OnRecItemChanged would take the tick off the box again. On unticking, that handler
    // resets it.
    if (on) m_bSelectAll = 1;
}

void CBackUpDlg::SaveGpsLog() {
    std::vector<GPSLOG_LIST> chosen;
    for (int r = 0; r < m_listGpsLog->rowCount(); ++r) {
        const QTableWidgetItem* it = m_listGpsLog->item(r, 0);
        if (!it || it->checkState() != Qt::Checked) continue;
        const int i = it->data(Qt::UserRole).toInt();
        if (i >= 0 && size_t(i) < m_gpsDays.size()) chosen.push_back(m_gpsDays[size_t(i)]);
    }
    // With no day ticked, the button simply closes the dialog.
    if (chosen.empty() || !m_pMain) {
        accept();
        return;
    }
    // The export runs on its own; the KML mode ends with the dialog.
    m_pMain->StartKmlByGpsLog(std::move(chosen));
    accept();
}

void CBackUpDlg::OnSaveFile() {
    if (GpsLogList()) {
        SaveGpsLog();
        return;
    }
    if (!m_pMain) return;
    const int rows = m_listRec->rowCount();
    auto& table = m_pMain->m_FileTable;
    // Asks once, at the first ticked record that is locked, however many there are. Any answer but
    // OK returns with the dialog still open and nothing changed.
    if (m_mode == BackupMode::Delete) {
        for (int r = 0; r < rows; ++r) {
            const int k = RowRecord(r);
            if (!RowChecked(r) || k < 0 || size_t(k) >= table.size() || !Locked(table[size_t(k)])) continue;
            if (ShowToolMessage(this, 354, QMessageBox::Question, {}, QMessageBox::Ok | QMessageBox::Cancel) !=
                QMessageBox::Ok)
                return;
            break;
        }
    }
    // Both vectors are indexed by row, with the record number in one and its tick in the other.
    std::vector<int> records;
    std::vector<bool> checked;
    for (int r = 0; r < rows; ++r) {
        records.push_back(RowRecord(r));
        checked.push_back(RowChecked(r));
    }
    std::vector<RecordGroup> groups;
    if (m_mode == BackupMode::Repair) {
        // One item per chosen locked record.
        for (int r = 0; r < rows; ++r) {
            const int k = records[size_t(r)];
            // Ticked records that are not locked are left out of a repair without a message.
            if (checked[size_t(r)] && k >= 0 && size_t(k) < table.size() && Locked(table[size_t(k)])) groups.push_back({k, 1});
        }
    } else {
        groups = GroupChosenRecords(records, checked);
    }
    // Only records of the table are taken.
    std::vector<RecordGroup> valid;
    for (const RecordGroup& g : groups)
        if (g.first >= 0 && g.count > 0 && size_t(g.first) + size_t(g.count) <= table.size()) valid.push_back(g);
    // Nothing usable was ticked, so the dialog closes without a job and the destructor clears the
    // modes.
    if (valid.empty()) {
        accept();
        return;
    }
    // Room for one item per row, and never less than the groups written below.
    JobGroupItem* items = m_pMain->AllocJobItems(std::max<int>(rows, int(valid.size())));
    m_pMain->m_dJobTotal = 0;
    std::u16string folder = m_pMain->m_strBackupFolder;
    // Adds a slash only where one is missing; an empty folder stays empty, so the target does not
    // turn into a path from the root.
    if (!folder.empty() && folder.back() != u'/') folder += u'/';
    int counted = 0;
    for (size_t g = 0; g < valid.size(); ++g) {
        JobGroupItem& it = items[g];
        it.firstIndex = valid[g].first;
        it.count = 0;
        // Named after the local start time of the group's first record, for example
        // 20240501_130405. The member is overwritten per item and ends up holding the last target.
        m_pMain->m_strJobTarget = folder + TimeText(table[size_t(valid[g].first)].start, "%Y%m%d_%H%M%S").toStdU16String();
        SetJobOutputPath(it, m_pMain->m_strJobTarget);
        for (int k = valid[g].first; k < valid[g].first + valid[g].count; ++k) {
            // A reference into the main window's table, so clearing the flags below changes the
            // record itself.
            FileTableRecord& rec = table[size_t(k)];
            it.fileByte = rec.byte12;
            // A repair item names its recording a second time.
            if (m_mode == BackupMode::Repair) it.reserved = uint32_t(k);
            if (m_nOption) rec.flags = 0;
            // The job total is a sum of tlEnd - tlStart, not of the sizes shown in the label.
            m_pMain->m_dJobTotal += double(rec.tlEnd - rec.tlStart);
            ++it.count;
            if (k <= m_pMain->m_nKeepFileIndex) ++counted;
        }
    }
    // Only a delete moves the recording shown afterwards.
    if (m_mode == BackupMode::Delete) m_pMain->m_nKeepFileIndex = std::max(0, m_pMain->m_nKeepFileIndex - counted);
    platform::Trace("CBackUpDlg::OnSaveFile %d items\n", int(valid.size()));
    if (m_pMain->StartBackupJob(m_nOption, int(valid.size()), m_pMain->m_dJobTotal)) {
        // Set before the dialog closes, so that the destructor leaves the mode flags for the
        // running job.
        m_bJobStarted = 1;
        accept();
        return;
    }
    ShowToolMessage(this, 305, QMessageBox::Warning);
}

void RunBackupDialog(CKESTRADlg& main) {
    // Declared before the dialog so that it is destroyed after it: the dialog's destructor still
    // uses the flags.
    CBackupModeFlags flags(main);
    CBackUpDlg dlg(&main, flags);
    dlg.DoModal();
}
