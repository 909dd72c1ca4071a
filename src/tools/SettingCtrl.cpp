/*
 * Shows device settings as a table with one editor per listed setting and reads the editors back
 * as values. FillSettings builds the rows from a settings table, ApplySettings writes another
 * table's marked rows into the editors already there, SetDefaults restores the values noted at
 * filling, and GetRowValue reads a row. They share m_rows, whose entry at an index describes the
 * table row at that index. The language selection in m_nLanguageSel decides which marks count,
 * which sound types are offered and whether two further combos are enabled.
 */
#include "tools/SettingCtrl.h"

#include <algorithm>

#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QEvent>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLineEdit>
#include <QRegularExpressionValidator>
#include <QTimeEdit>

#include "tools/ListRowPlacement.h"
#include "tools/ToolBoxValues.h"
#include "tools/ToolMessages.h"

using namespace devset;

namespace {
// The settings tied to the language: a change of kLanguageId refills the list of kSoundTypeId and
// enables the combos of the other two at selection 0 only.
constexpr int kLanguageId = 17, kSoundTypeId = 11, kDriveAssistId = 8, kDirectionId = 10;
// Which filter an edit runs: the range of number and raw-value edits, or
// the length of the text edit.
constexpr char kFilterProperty[] = "settingFilter";
// Both values must differ from 0, because an edit without the property reads as 0 in eventFilter
// and is then left alone.
constexpr int kRangeFilter = 1, kTextFilter = 2;

QString Q(const std::u16string& s) { return QString::fromStdU16String(s); }
// A null pointer gives an empty string, so optional table texts can be passed without a test.
QString Q(const char16_t* s) { return s ? QString::fromStdU16String(s) : QString(); }

// A picker with its "has a value" box, in one cell.
template <class Picker>
QWidget* PickerCell(QWidget* parent, Picker** picker, QCheckBox** has) {
    auto* w = new QWidget(parent);
    auto* lay = new QHBoxLayout(w);
    lay->setContentsMargins(0, 0, 0, 0);
    *has = new QCheckBox(w);
    *picker = new Picker(w);
    lay->addWidget(*has);
    lay->addWidget(*picker, 1);
    // Only a change of the box reaches the picker. The picker starts enabled beside an unticked
    // box, and the two agree once CreateRowEditor ticks the box.
    QObject::connect(*has, &QCheckBox::toggled, *picker, &QWidget::setEnabled);
    return w;
}
}  // namespace

// The items themselves cannot be edited; values change only through the widgets placed in the
// cells.
CSettingCtrl::CSettingCtrl(QWidget* parent) : RowPlacedList(parent) {
    setSelectionMode(QAbstractItemView::SingleSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    verticalHeader()->hide();
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    verticalHeader()->setDefaultSectionSize(22);
    horizontalHeader()->setSectionResizeMode(QHeaderView::Fixed);
}

// Selection 0 goes by the default mark and selection 1 by the initial mark. With any other
// selection no row is chosen, and editors fall back on what they do without a pick.
bool CSettingCtrl::IsChosenRow(const DeviceSettingRow& r) const {
    return m_nLanguageSel == 0 ? r.defaultMark == 1 : m_nLanguageSel == 1 ? r.initialMark == 1 : false;
}

// Rebuilds the list from nothing. The table is changed as well: each slot's fileMark values are
// cleared, then set again for the chosen rows of the slots that get a list row. An empty layout
// leaves the list with its titles but no rows.
int CSettingCtrl::FillSettings(std::vector<DeviceSettingRow>& table, const Translate& translate) {
    const TextOf tr = [&](const char16_t* s) { return translate ? Q(translate(s ? s : u"")) : Q(s); };
    ResetList();
    const auto layout = DeviceSettingLayout(table);
    if (layout.empty()) {
        ShowToolMessage(this, 206, QMessageBox::Critical);
        return 0;
    }
    // Worked out before any row is made, because the date editor and the time editor each need the
    // value that both slots give together.
    const LocalDateTime shown = DateTimeToShow(table, layout);
    for (const SettingSlot& s : layout) {
        for (size_t r = s.firstRow; r < s.firstRow + s.rowCount; ++r) table[r].fileMark = 0;
        if (table[s.firstRow].flagA == 0) continue;  // no list row, only record bytes
        const int row = rowCount();
        insertRow(row);
        setItem(row, 0, new QTableWidgetItem(tr(table[s.firstRow].label)));
        Facts f;
        f.id = s.id;
        f.type = s.type;
        f.offset = int32_t(s.offset);
        const DeviceSettingRow* pick = MarkChosenRows(table, s);
        CreateRowEditor(row, f, table, s, pick, shown, tr);
        // CreateRowEditor fills the local record, and this copy is the one used from here on.
        // ShowRawEdit looks the row up in m_rows, so it can only follow the push.
        m_rows.push_back(f);
        if (f.type == kTypeLevel) ShowRawEdit(row);
    }
    // Both calls search m_rows for their rows and therefore wait until every row is in place.
    LinkDateTimeChecks();
    RefillSoundTypes(true);
    if (rowCount() > 0) setCurrentCell(0, 0);
    return 0;
}

// m_rows holds plain pointers to the cell editors, so it is emptied together with the table.
// Clearing also drops the header items, which is why the titles are set anew each time.
void CSettingCtrl::ResetList() {
    clear();
    m_rows.clear();
    m_sound[0].clear();
    m_sound[1].clear();
    setColumnCount(3);
    RefreshTitles();
    setHorizontalHeaderItem(2, new QTableWidgetItem(ToolText(221)));
    setColumnWidth(0, 220);
    setColumnWidth(1, 130);
    setColumnWidth(2, 60);
    setRowCount(0);
}

// Gathers up to seven bytes from the date and time slots in layout order, for example four from a
// date slot and three from a time slot. No parts at all is accepted; a partial set brings a
// message, and the bytes not found stay zero in what PickerDateTime receives.
LocalDateTime CSettingCtrl::DateTimeToShow(const std::vector<DeviceSettingRow>& table,
                                           const std::vector<SettingSlot>& layout) {
    uint8_t parts[7] = {};
    size_t part = 0;
    for (const SettingSlot& s : layout)
        if (s.type == kTypeDate || s.type == kTypeTime)
            for (size_t r = s.firstRow; r < s.firstRow + s.rowCount && part < 7; ++r) parts[part++] = table[r].valueByte;
    if (part != 0 && part != 7) ShowToolMessage(this, 206, QMessageBox::Critical);
    return PickerDateTime(parts, LocalNow());
}

// Sets fileMark on each chosen row of the slot and to 0 on the rest. When several rows are chosen,
// the first becomes the pick; null means the selection marks none.
const DeviceSettingRow* CSettingCtrl::MarkChosenRows(std::vector<DeviceSettingRow>& table, const SettingSlot& s) const {
    const DeviceSettingRow* pick = nullptr;
    for (size_t r = s.firstRow; r < s.firstRow + s.rowCount; ++r) {
        const bool c = IsChosenRow(table[r]);
        table[r].fileMark = c ? 1 : 0;
        if (c && !pick) pick = &table[r];
    }
    return pick;
}

void CSettingCtrl::CreateRowEditor(int row, Facts& f, const std::vector<DeviceSettingRow>& table,
                                   const SettingSlot& s, const DeviceSettingRow* pick, const LocalDateTime& shown,
                                   const TextOf& tr) {
    switch (s.type) {
        case kTypeOnOff:
            f.check = new QCheckBox(QStringLiteral("ON"), this);
            f.check->setObjectName(QStringLiteral("check%1").arg(401 + s.id));
            // Byte 0 stands for ON: a pick with byte 0 ticks the box, one with byte 1 leaves it
            // clear. defIndex keeps the byte itself here, not an index, and SetDefaults reads it
            // the same way.
            if (pick) f.check->setChecked(pick->valueByte == 0);
            f.defIndex = pick ? pick->valueByte : table[s.firstRow].valueByte;
            setCellWidget(row, 1, f.check);
            break;
        case kTypeChoice:
        case kTypeLevel: ChoiceEditor(row, f, table, s, pick, tr); break;
        case kTypeNumber:
        case kTypeText: TextEditor(row, f, s, pick); break;
        case kTypeDate: {
            setCellWidget(row, 1, PickerCell<QDateEdit>(this, &f.date, &f.check));
            f.date->setObjectName(QStringLiteral("date%1").arg(601 + s.id));
            f.date->setDisplayFormat(QStringLiteral("yyyy/MM/dd"));
            f.date->setDate(QDate(shown.year, shown.month, shown.day));
            f.check->setChecked(true);
            break;
        }
        case kTypeTime: {
            setCellWidget(row, 1, PickerCell<QTimeEdit>(this, &f.time, &f.check));
            f.time->setObjectName(QStringLiteral("time%1").arg(701 + s.id));
            f.time->setDisplayFormat(QStringLiteral("HH:mm:ss"));
            f.time->setTime(QTime(shown.hour, shown.minute, shown.second));
            f.check->setChecked(true);
            break;
        }
        default: break;
    }
}

// Builds the combo of a choice or level slot with the value byte as each entry's data. Rows
// without a text get no entry, so a position in the combo may differ from the row's position in
// the slot: with bytes 0, 1 and 2 and no text for 1, byte 2 sits at index 1.
void CSettingCtrl::ChoiceEditor(int row, Facts& f, const std::vector<DeviceSettingRow>& table, const SettingSlot& s,
                                const DeviceSettingRow* pick, const TextOf& tr) {
    const DeviceSettingRow* def = nullptr;
    for (size_t r = s.firstRow; r < s.firstRow + s.rowCount && !def; ++r)
        if (table[r].defaultMark) def = &table[r];
    f.combo = new QComboBox(this);
    f.combo->setObjectName(QStringLiteral("combo%1").arg(501 + s.id));
    for (size_t r = s.firstRow; r < s.firstRow + s.rowCount; ++r) {
        const DeviceSettingRow& t = table[r];
        if (!t.valueText || !*t.valueText) continue;
        f.combo->addItem(tr(t.valueText), int(t.valueByte));
        if (s.id == kSoundTypeId) AddSoundTypeChoice(t, tr);
        // rawValue counts hundredths: 250 is formatted as 2.5. With a rawValue of 0 no edit is
        // made here, and RawValueEdit supplies an empty one.
        if (s.type == kTypeLevel && t.valueByte == kRawLevel && t.rawValue != 0) {
            f.edit = new QLineEdit(Q(FormatFixed(t.rawValue / 100.0)), this);
        }
    }
    // A choice shows its default entry whatever the language selection; a
    // level its chosen one, or the default where the selection marks none
    // (an empty level would be no value).
    const DeviceSettingRow* shown = s.type == kTypeChoice ? def : (pick ? pick : def);
    // Looked up by byte because of the skipped rows; -1, meaning no selection, when there is no
    // row to show or it has no entry.
    f.defIndex = shown ? f.combo->findData(int(shown->valueByte)) : -1;
    f.combo->setCurrentIndex(f.defIndex);
    // This takes effect at once: IsChosenRow judges the slots filled after this one by the new
    // selection.
    if (s.id == kLanguageId && f.defIndex >= 0) m_nLanguageSel = f.defIndex;
    setCellWidget(row, 1, f.combo);
    if (s.type == kTypeLevel) RawValueEdit(row, f);
    const int32_t id = s.id;
    // Connected after the first index is set, so filling does not run the handler. It captures the
    // id and finds the row anew, because f is the caller's local record and is gone once
    // FillSettings has copied it into m_rows.
    connect(f.combo, &QComboBox::currentIndexChanged, this, [this, id] {
        const int r = FindRowById(id);
        if (r < 0) return;
        if (m_rows[size_t(r)].type == kTypeLevel) ShowRawEdit(r);
        else if (id == kLanguageId) RefillSoundTypes(true);
    });
}

// The first list takes every entry with its default mark, the second only entries with flagB, with
// their initial mark. RefillSoundTypes picks the list by language, so the combo's first content is
// provisional.
void CSettingCtrl::AddSoundTypeChoice(const DeviceSettingRow& t, const TextOf& tr) {
    m_sound[0].push_back({tr(t.valueText), t.valueByte, t.defaultMark != 0});
    if (t.flagB) m_sound[1].push_back({tr(t.valueText), t.valueByte, t.initialMark != 0});
}

// Keeps the edit that ChoiceEditor made with a raw value in it. Every level row gets an edit, even
// when its table gives no raw value, so ShowRawEdit and GetRowValue have one to work on.
void CSettingCtrl::RawValueEdit(int row, Facts& f) {
    if (!f.edit) f.edit = new QLineEdit(this);
    f.edit->setObjectName(QStringLiteral("edit%1").arg(801 + f.id));
    f.edit->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    f.edit->setProperty(kFilterProperty, kRangeFilter);
    f.edit->installEventFilter(this);
    // The view shows its cell widgets itself: the edit is hidden inside a
    // holder that the view may show.
    auto* holder = new QWidget(this);
    auto* lay = new QHBoxLayout(holder);
    lay->setContentsMargins(0, 0, 0, 0);
    f.edit->setParent(holder);
    lay->addWidget(f.edit);
    setCellWidget(row, 2, holder);
}

// Makes the edit for a number or a text and chooses its filter. The validator limits a number to
// digits but also accepts an empty edit; CheckSettingRange judges the value through the event
// filter.
void CSettingCtrl::TextEditor(int row, Facts& f, const SettingSlot& s, const DeviceSettingRow* pick) {
    f.edit = new QLineEdit(this);
    f.edit->setObjectName(QStringLiteral("edit%1").arg(801 + s.id));
    if (s.type == kTypeNumber) {
        f.edit->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        f.edit->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), f.edit));
        f.edit->setProperty(kFilterProperty, kRangeFilter);
        f.defText = pick && pick->valueText ? pick->valueText : u"";
    } else {
        // Eight UTF-16 units, typed or pasted.
        f.edit->setMaxLength(int(kTextUnits));
        f.edit->setProperty(kFilterProperty, kTextFilter);
        if (pick && pick->editText) f.defText = *pick->editText;
    }
    f.edit->installEventFilter(this);
    // The editable text is preferred over the fixed one. Without a pick the edit stays empty.
    if (pick) f.edit->setText(pick->editText ? Q(*pick->editText) : Q(pick->valueText));
    setCellWidget(row, 1, f.edit);
}

// The date and the time hold one value: clearing one clears both.
void CSettingCtrl::LinkDateTimeChecks() {
    int dateRow = -1, timeRow = -1;
    for (size_t r = 0; r < m_rows.size(); ++r) {
        if (m_rows[r].type == kTypeDate) dateRow = int(r);
        if (m_rows[r].type == kTypeTime) timeRow = int(r);
    }
    if (dateRow < 0 || timeRow < 0) return;
    QCheckBox* a = m_rows[size_t(dateRow)].check;
    QCheckBox* b = m_rows[size_t(timeRow)].check;
    // The two connections do not run in a circle, because toggled is sent only on a real change:
    // clearing the date clears the time, and the time's signal then finds the date already clear.
    connect(a, &QCheckBox::toggled, b, &QCheckBox::setChecked);
    connect(b, &QCheckBox::toggled, a, &QCheckBox::setChecked);
}

// Sets only the first two titles; the third belongs to ResetList. The column count is raised first
// so that the call also works on a table without columns.
void CSettingCtrl::RefreshTitles() {
    if (columnCount() < 3) setColumnCount(3);
    setHorizontalHeaderItem(0, new QTableWidgetItem(ToolText(207)));
    setHorizontalHeaderItem(1, new QTableWidgetItem(ToolText(208)));
}

void CSettingCtrl::Relayout() {
    // FillSettings inserts a table row before it adds the matching record, so the table can be one
    // row ahead of m_rows. The smaller count keeps to rows that have both.
    for (int row = std::min<int>(rowCount(), int(m_rows.size())) - 1; row >= 0; --row) {
        const bool shown = rowplace::CellShown(this, row, 1);
        rowplace::ShowCellWidget(cellWidget(row, 1), shown);
        // The raw-value edit's holder; the edit itself shows for its entry.
        rowplace::ShowCellWidget(cellWidget(row, 2), shown);
    }
}

// Only level rows hold both an edit and a combo, so a call for another kind of row does nothing.
// The index test is needed because a combo without a selection gives no data, which reads as 0 and
// must not be taken for a level's byte.
void CSettingCtrl::ShowRawEdit(int row) {
    Facts& f = m_rows[size_t(row)];
    if (!f.edit || !f.combo) return;
    f.edit->setVisible(f.combo->currentData().toInt() == kRawLevel && f.combo->currentIndex() >= 0);
}

// Brings everything that depends on the language in line with the language combo. With
// selectMarked the list's marked sound type is selected; without it the one shown before is kept
// if the new list has an entry beginning with its text. Without a language row the last selection
// stays in force.
void CSettingCtrl::RefillSoundTypes(bool selectMarked) {
    const int lang = FindRowById(kLanguageId), sound = FindRowById(kSoundTypeId);
    if (lang >= 0 && m_rows[size_t(lang)].combo) {
        const int sel = m_rows[size_t(lang)].combo->currentIndex();
        // No selection counts as the first language.
        m_nLanguageSel = sel == 1 ? 1 : 0;
    }
    if (sound >= 0 && m_rows[size_t(sound)].combo && !(m_sound[0].empty() && m_sound[1].empty())) {
        QComboBox* c = m_rows[size_t(sound)].combo;
        const QString remembered = c->currentText();
        // Clearing and refilling change the combo's index several times; the blocker keeps those
        // steps from reaching connected handlers.
        QSignalBlocker block(c);
        c->clear();
        int marked = -1;
        for (const SoundChoice& e : m_sound[m_nLanguageSel]) {
            c->addItem(e.text, int(e.value));
            if (e.mark) marked = c->count() - 1;
        }
        int sel = selectMarked ? marked : c->findText(remembered, Qt::MatchStartsWith);
        // A choice no longer offered falls back to the list's marked one.
        if (sel < 0) sel = marked >= 0 ? marked : 0;
        c->setCurrentIndex(sel);
    }
    for (int id : {kDriveAssistId, kDirectionId}) {
        const int r = FindRowById(id);
        if (r >= 0 && m_rows[size_t(r)].combo) m_rows[size_t(r)].combo->setEnabled(m_nLanguageSel == 0);
    }
}

// Puts a table's values into the rows that FillSettings made, matched by id; a setting without a
// row is passed over. The parts and their count live here because the date and the time slot fill
// them in separate calls.
void CSettingCtrl::ApplySettings(const std::vector<DeviceSettingRow>& table, const Translate& translate) {
    const auto layout = DeviceSettingLayout(table);
    uint8_t parts[7] = {};
    size_t part = 0;
    for (const SettingSlot& s : layout) {
        if (table[s.firstRow].flagA == 0) continue;
        const int row = FindRowById(s.id);
        if (row >= 0) ApplySettingRow(row, table, s, translate, parts, part);
    }
    // The sound list follows the language now set, and the sound type selected at this point is
    // kept where that list offers it.
    RefillSoundTypes(false);
}

// The first row with a fileMark gives the value for switches, choices and levels; without one
// their selection stays. Numbers and texts come from the slot's first row, whatever its mark.
void CSettingCtrl::ApplySettingRow(int row, const std::vector<DeviceSettingRow>& table, const SettingSlot& s,
                                   const Translate& translate, uint8_t parts[7], size_t& part) {
    Facts& f = m_rows[size_t(row)];
    auto tr = [&](const char16_t* t) { return translate ? Q(translate(t ? t : u"")) : Q(t); };
    const DeviceSettingRow* marked = nullptr;
    for (size_t r = s.firstRow; r < s.firstRow + s.rowCount && !marked; ++r)
        if (table[r].fileMark) marked = &table[r];
    switch (s.type) {
        case kTypeOnOff:
            if (marked && f.check) f.check->setChecked(marked->valueByte == 0);
            break;
        case kTypeChoice:
            if (marked && marked->valueText && *marked->valueText && f.combo)
                f.combo->setCurrentIndex(f.combo->findText(tr(marked->valueText), Qt::MatchStartsWith));
            break;
        case kTypeDate:
        case kTypeTime:
            for (size_t r = s.firstRow; r < s.firstRow + s.rowCount && part < 7; ++r) parts[part++] = table[r].valueByte;
            // The pickers are set only when the seventh part arrives. If the date slot gives four
            // parts, nothing changes until the time slot adds its three. The count then starts
            // again at 0, and a set that never reaches seven leaves the pickers as they were.
            if (part == 7) {
                // Both pickers hold the one date-time the parts give.
                const LocalDateTime shown = PickerDateTime(parts, LocalNow());
                for (Facts& p : m_rows) {
                    if (p.date) p.date->setDate(QDate(shown.year, shown.month, shown.day));
                    if (p.time) p.time->setTime(QTime(shown.hour, shown.minute, shown.second));
                    if ((p.date || p.time) && p.check) p.check->setChecked(true);
                }
                part = 0;
            }
            break;
        case kTypeNumber:
            if (f.edit) f.edit->setText(QString::number(table[s.firstRow].valueByte));
            break;
        case kTypeText:
            if (f.edit && table[s.firstRow].editText) f.edit->setText(Q(*table[s.firstRow].editText).left(int(kTextUnits)));
            break;
        case kTypeLevel: {
            const DeviceSettingRow* raw = nullptr;
            for (size_t r = s.firstRow; r < s.firstRow + s.rowCount && !raw; ++r)
                if (table[r].valueByte == kRawLevel) raw = &table[r];
            // A raw value of 0 leaves the text of the edit as it is.
            if (raw && raw->rawValue != 0 && f.edit) f.edit->setText(Q(FormatFixed(raw->rawValue / 100.0)));
            if (marked && marked->valueText && *marked->valueText && f.combo)
                f.combo->setCurrentIndex(f.combo->findText(tr(marked->valueText), Qt::MatchStartsWith));
            // Called here as well as from the combo's handler, because setting an index that is
            // already current sends no signal.
            ShowRawEdit(row);
            break;
        }
        default: break;
    }
}

// Returns to the values noted when the list was filled, not to those last applied. Text edits are
// emptied, and the date and time are left alone.
void CSettingCtrl::SetDefaults() {
    for (size_t r = 0; r < m_rows.size(); ++r) {
        Facts& f = m_rows[r];
        switch (f.type) {
            case kTypeOnOff: f.check->setChecked(f.defIndex == 0); break;
            case kTypeChoice: f.combo->setCurrentIndex(f.defIndex); break;
            case kTypeLevel:
                f.combo->setCurrentIndex(f.defIndex);
                ShowRawEdit(int(r));
                break;
            case kTypeNumber: f.edit->setText(Q(f.defText)); break;
            case kTypeText: f.edit->clear(); break;
            default: break;
        }
    }
    // The sound type's defIndex was found in the full list, while the combo may now hold the
    // shorter one. This last refill settles the selection by the current list's own mark.
    RefillSoundTypes(true);
}

int CSettingCtrl::FindRowById(int settingId) const {
    for (size_t r = 0; r < m_rows.size(); ++r)
        if (m_rows[r].id == settingId) return int(r);
    return -1;
}

// out is reset first, so after a false return it holds no values of an earlier row. Which members
// carry the value depends on the type.
bool CSettingCtrl::GetRowValue(int row, SettingRowValue& out) const {
    out = SettingRowValue();
    if (row < 0 || size_t(row) >= m_rows.size()) return false;
    const Facts& f = m_rows[size_t(row)];
    out.offset = f.offset;
    out.id = f.id;
    out.type = f.type >= 0 && f.type <= 6 ? f.type : -1;
    switch (f.type) {
        case kTypeOnOff: out.checked = f.check->isChecked() ? 1 : 0; break;
        case kTypeChoice: out.value = f.combo->currentIndex() >= 0 ? f.combo->currentData().toInt() : -1; break;
        case kTypeLevel:
            // A level reports the index of its entry, whereas a choice above reports the entry's
            // byte. Both give -1 when nothing is selected.
            out.value = f.combo->currentIndex();
            if (f.combo->currentIndex() >= 0 && f.combo->currentData().toInt() == kRawLevel) {
                const auto h = RawValueTimes100(f.edit->text().toStdU16String());
                // Filled only for the raw entry, and left empty when the typed text gives no
                // number.
                if (h) out.text = QString::number(*h).toStdU16String();
            }
            break;
        case kTypeNumber:
        case kTypeText: out.text = f.edit->text().toStdU16String(); break;
        case kTypeDate:
            out.hasValue = f.check->isChecked();
            if (out.hasValue) {
                const QDate d = f.date->date();
                // The year is split into high and low byte: 2024 is 0x07E8 and gives 7 and 232.
                // Month and day fit in one byte each.
                out.date[0] = uint8_t(d.year() >> 8);
                out.date[1] = uint8_t(d.year() & 0xFF);
                out.date[2] = uint8_t(d.month());
                out.date[3] = uint8_t(d.day());
            }
            break;
        case kTypeTime:
            // The picker's own "has a value" says whether 00:00:00 is midnight or nothing.
            out.hasValue = f.check->isChecked();
            if (out.hasValue) {
                const QTime t = f.time->time();
                out.time[0] = uint8_t(t.hour());
                out.time[1] = uint8_t(t.minute());
                out.time[2] = uint8_t(t.second());
            }
            break;
        default: break;
    }
    return true;
}

// The values come in list order and cover only settings with a row; a slot skipped by FillSettings
// is not among them.
std::vector<SettingRowValue> CSettingCtrl::RowValues() const {
    std::vector<SettingRowValue> out;
    for (int r = 0; r < int(m_rows.size()); ++r) {
        SettingRowValue v;
        if (GetRowValue(r, v)) out.push_back(v);
    }
    return out;
}

// Text that fails is replaced before the message appears. Showing the message can take the focus
// from the edit, and the check that FocusOut then starts finds the corrected text and passes.
bool CSettingCtrl::CheckRange(QLineEdit* e) {
    const SettingRangeVerdict v = CheckSettingRange(e->text().toStdU16String(), e->hasSelectedText());
    if (v.pass) return true;
    // The text is valid again before the box takes the focus.
    e->setText(Q(v.replacement));
    ShowToolMessage(this, v.message, QMessageBox::Warning);
    return false;
}

// Guards the edits that carry a filter property. It runs before the edit handles the event: a key
// press is judged on the text without the new character, a key release on the text with it.
// Returning true keeps the event from the edit.
bool CSettingCtrl::eventFilter(QObject* watched, QEvent* e) {
    auto* edit = qobject_cast<QLineEdit*>(watched);
    const int filter = edit ? edit->property(kFilterProperty).toInt() : 0;
    if (!filter) return QTableWidget::eventFilter(watched, e);
    const bool key = e->type() == QEvent::KeyPress || e->type() == QEvent::KeyRelease;
    // Key-ups and typed characters, Backspace aside (a key press without a
    // text types nothing and passes).
    const bool checked = key && static_cast<QKeyEvent*>(e)->key() != Qt::Key_Backspace &&
                         (e->type() == QEvent::KeyRelease || !static_cast<QKeyEvent*>(e)->text().isEmpty());
    if (filter == kRangeFilter) {
        if (e->type() == QEvent::FocusOut) CheckRange(edit);  // the focus goes whatever it finds
        else if (checked && !CheckRange(edit)) return true;
    } else if (filter == kTextFilter && checked && !edit->hasSelectedText()) {
        // At most eight characters: the ninth is refused with its message.
        const QString t = edit->text();
        const bool typing = e->type() == QEvent::KeyPress;
        // With eight units present, a ninth key press is refused, while a key release at exactly
        // eight passes. Longer text is cut back first. Selected text skips the test, since typing
        // replaces it.
        if (t.size() > int(kTextUnits) || (typing && t.size() >= int(kTextUnits))) {
            if (t.size() > int(kTextUnits)) edit->setText(t.left(int(kTextUnits)));
            ShowToolMessage(this, 220, QMessageBox::Warning);
            return true;
        }
    }
    return QTableWidget::eventFilter(watched, e);
}

// This and the next four accessors give null for a row out of range and for a row whose kind has
// no such editor, so callers must test the result.
QComboBox* CSettingCtrl::RowCombo(int row) const {
    return row >= 0 && size_t(row) < m_rows.size() ? m_rows[size_t(row)].combo : nullptr;
}
QLineEdit* CSettingCtrl::RowEdit(int row) const {
    return row >= 0 && size_t(row) < m_rows.size() ? m_rows[size_t(row)].edit : nullptr;
}
// For a date or time row this is the box that says whether the row has a value.
QCheckBox* CSettingCtrl::RowCheck(int row) const {
    return row >= 0 && size_t(row) < m_rows.size() ? m_rows[size_t(row)].check : nullptr;
}
QDateEdit* CSettingCtrl::RowDate(int row) const {
    return row >= 0 && size_t(row) < m_rows.size() ? m_rows[size_t(row)].date : nullptr;
}
QTimeEdit* CSettingCtrl::RowTime(int row) const {
    return row >= 0 && size_t(row) < m_rows.size() ? m_rows[size_t(row)].time : nullptr;
}
