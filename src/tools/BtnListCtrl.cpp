/*
 * Fills a table with check boxes and short numeric edits and keeps a second record of those
 * widgets, one entry per row, which the accessors work on. InitList must come first, since it
 * makes both; until then the accessors find no row and do nothing or give an empty result. Text
 * the user changes in an edit goes through a check that falls back to the row's last accepted
 * text, while text set by the program skips the check and becomes that fallback. A click that
 * leaves a box checked hands the row and its edit text to the caller's callback.
 */
#include "tools/BtnListCtrl.h"

#include <algorithm>

#include <QCheckBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLineEdit>

#include "tools/ToolMessages.h"

namespace {
// Digits and '.', after an optional leading '-': a negative threshold
// switches its kind off.
bool MarkerChars(const QString& t) {
    // Only the characters are tested, not the form of a number: an empty text, "-" and "1.2."
    // pass, while "5-" fails at its second character. Code that converts the text has to cope with
    // these.
    for (qsizetype i = 0; i < t.size(); ++i) {
        const QChar c = t[i];
        if (i == 0 && c == QLatin1Char('-')) continue;
        if (c != QLatin1Char('.') && !(c >= QLatin1Char('0') && c <= QLatin1Char('9'))) return false;
    }
    return true;
}
}  // namespace

CBtnListCtrl::CBtnListCtrl(QWidget* parent) : RowPlacedList(parent) {
    setSelectionMode(QAbstractItemView::NoSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    verticalHeader()->hide();
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    verticalHeader()->setDefaultSectionSize(20);
    setFocusPolicy(Qt::NoFocus);
}

int CBtnListCtrl::InitList(const QStringList& columnTitles, const QStringList& rowTexts, BtnListRowFilter filter,
                           BtnListRowClick click) {
    m_filter = std::move(filter);
    m_click = std::move(click);
    clear();
    // The entries hold plain pointers to the old cell widgets, so they go together with the
    // table's contents.
    m_rows.clear();
    setColumnCount(int(columnTitles.size()));
    setHorizontalHeaderLabels(columnTitles);
    for (int c = 0; c < columnCount(); ++c) {
        setColumnWidth(c, c == 0 ? 50 : c == 2 ? 90 : c == 3 ? 70 : 200);
        if (QTableWidgetItem* h = horizontalHeaderItem(c)) h->setTextAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    }
    setRowCount(int(rowTexts.size()));
    // Sized once before the loop, so the reference to a row's entry stays valid while its widgets
    // are made. The handlers capture the row number instead of that reference.
    m_rows.resize(size_t(rowTexts.size()));
    for (int i = 0; i < rowCount(); ++i) {
        Row& r = m_rows[size_t(i)];
        if (columnCount() > 1) setItem(i, 1, new QTableWidgetItem(rowTexts[i]));
        // The check box sits left in its cell, clear of the row's edge.
        auto* holder = new QWidget(this);
        auto* lay = new QHBoxLayout(holder);
        lay->setContentsMargins(20, 0, 0, 0);
        r.check = new QCheckBox(holder);
        // Boxes are numbered from 301 and edits follow after the last box: with 6 rows the boxes
        // are 301 to 306 and the edits 307 to 312. A row without an edit leaves a gap.
        r.check->setObjectName(QStringLiteral("check%1").arg(301 + i));
        r.check->setFocusPolicy(Qt::NoFocus);
        lay->addWidget(r.check);
        lay->addStretch();
        setCellWidget(i, 0, holder);
        // clicked comes from the user only; SetRowCheck uses setChecked, which does not emit it,
        // so setting a box by program never runs the callback.
        connect(r.check, &QCheckBox::clicked, this, [this, i] { OnRowCheckClicked(i); });
        // Without a filter every row gets an edit, given three columns. A skipped row keeps a null
        // edit, which the other methods test for.
        if ((m_filter && m_filter(i) != 0) || columnCount() < 3) continue;
        r.edit = new QLineEdit(this);
        r.edit->setObjectName(QStringLiteral("edit%1").arg(301 + rowCount() + i));
        r.edit->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        r.edit->setFocusPolicy(Qt::ClickFocus);
        setCellWidget(i, 2, r.edit);
        connect(r.edit, &QLineEdit::textEdited, this, [this, i](const QString& t) { OnEditTextEdited(i, t); });
    }
    return 0;
}

// Typed and pasted text alike: too long, or anything but digits and '.'
// (and a leading '-'), is refused with its message and the last accepted text comes back.
void CBtnListCtrl::OnEditTextEdited(int row, const QString& text) {
    Row& r = m_rows[size_t(row)];
    uint32_t message = 0;
    // The sign and the point count too: "-123" fits, "-1234" does not. Length is tested first, so
    // a long text with letters gets message 220.
    if (text.size() > 4) message = 220;
    else if (!MarkerChars(text)) message = 189;
    if (message == 0) {
        r.lastGood = text;
        return;
    }
    // Read before setText moves the cursor to the end. With "1234" accepted and a fifth character
    // typed behind it, the cursor is at 5 and is cut back to 4.
    const int cursor = std::min<int>(r.edit->cursorPosition(), int(r.lastGood.size()));
    r.edit->setText(r.lastGood);
    r.edit->setCursorPosition(cursor);
    ShowToolMessage(this, message, QMessageBox::Warning);
}

void CBtnListCtrl::OnRowCheckClicked(int row) {
    const Row& r = m_rows[size_t(row)];
    if (r.check->isChecked() && m_click && r.edit) m_click(row, r.edit->text());
}

void CBtnListCtrl::SetRowCheck(int row, bool state) {
    if (row >= 0 && size_t(row) < m_rows.size()) m_rows[size_t(row)].check->setChecked(state);
}

bool CBtnListCtrl::GetRowCheck(int row) const {
    return row >= 0 && size_t(row) < m_rows.size() && m_rows[size_t(row)].check->isChecked();
}

void CBtnListCtrl::SetRowValue(int row, const QString& text) {
    if (!HasRowEdit(row)) return;
    Row& r = m_rows[size_t(row)];
    r.edit->setText(text);
    // Without this, the next refused edit would bring back the text from before this call.
    r.lastGood = text;
}

QString CBtnListCtrl::GetRowValue(int row) const { return HasRowEdit(row) ? m_rows[size_t(row)].edit->text() : QString(); }

bool CBtnListCtrl::HasRowEdit(int row) const {
    return row >= 0 && size_t(row) < m_rows.size() && m_rows[size_t(row)].edit;
}

void CBtnListCtrl::EnableRowEdits(bool on) {
    for (Row& r : m_rows)
        if (r.edit) r.edit->setEnabled(on);
}

void CBtnListCtrl::SetRowText(int row, const QString& text) {
    if (row < 0 || row >= rowCount() || columnCount() < 2) return;
    if (QTableWidgetItem* it = item(row, 1)) it->setText(text);
    else setItem(row, 1, new QTableWidgetItem(text));
}

void CBtnListCtrl::SetColumnTitle(int column, const QString& text) {
    if (QTableWidgetItem* h = horizontalHeaderItem(column)) h->setText(text);
}

void CBtnListCtrl::RefreshMarkerTexts() {
    const uint32_t titles[] = {209, 210, 211};
    for (int c = 0; c < 3; ++c) SetColumnTitle(c, ToolText(titles[c]));
    const uint32_t rows[] = {190, 164, 165, 167, 166, 177};
    for (int i = 0; i < 6; ++i) SetRowText(i, ToolText(rows[i]));
}

void CBtnListCtrl::LayoutRowControls() {
    // Both counts are tested because InitList changes the table's row count before it resizes the
    // entries, and a layout pass may run in between.
    for (int i = 0; i < rowCount() && size_t(i) < m_rows.size(); ++i) {
        // Column 0 decides for the whole row, so box and edit appear and vanish together.
        const bool shown = rowplace::CellShown(this, i, 0);
        rowplace::ShowCellWidget(cellWidget(i, 0), shown);
        if (m_rows[size_t(i)].edit) rowplace::ShowCellWidget(cellWidget(i, 2), shown);
    }
}

QCheckBox* CBtnListCtrl::RowCheckBox(int row) const {
    return row >= 0 && size_t(row) < m_rows.size() ? m_rows[size_t(row)].check : nullptr;
}

QLineEdit* CBtnListCtrl::RowEdit(int row) const { return HasRowEdit(row) ? m_rows[size_t(row)].edit : nullptr; }
