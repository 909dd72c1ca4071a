/*
 * Keeps a flat table in a tree widget, addressing rows and columns by number while the items
 * themselves hold text, icon, image number and check state. Columns come first, then rows; the
 * check box setting and image list are read as each row is inserted, so both belong before the
 * rows. A mouse press notes whether it hit a check box before normal handling continues, and the
 * header paints each section itself from stored colours.
 */
#include "controls/ColorListCtrl.h"

#include <QMouseEvent>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionViewItem>

#include <algorithm>

#include "controls/Gradient.h"
#include "controls/SkinBitmaps.h"

namespace {
// Red sits in the low byte: 0x275165 gives red 0x65 = 101, green 0x51 = 81, blue 0x27 = 39.
QColor C(uint32_t ref) { return QColor(skin::RgbFromColorRef(ref)); }
}  // namespace

CColorHeaderCtrl::CColorHeaderCtrl(QWidget* parent) : QHeaderView(Qt::Horizontal, parent) {
    setSectionsClickable(false);
    setHighlightSections(false);
    setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    setStretchLastSection(false);
}

void CColorHeaderCtrl::SetGradient(uint32_t top, uint32_t bottom) {
    m_bGradient = 1;
    m_crTop = top;
    m_crBottom = bottom;
    viewport()->update();
}

void CColorHeaderCtrl::SetEdgeColours(uint32_t light, uint32_t dark) {
    m_crLight = light;
    m_crDark = dark;
    viewport()->update();
}

// Only the height is replaced; SetHeight calls updateGeometry so that the layout asks for this
// again.
QSize CColorHeaderCtrl::sizeHint() const {
    QSize s = QHeaderView::sizeHint();
    s.setHeight(m_nHeight);
    return s;
}

void CColorHeaderCtrl::paintSection(QPainter* p, const QRect& rect, int logicalIndex) const {
    if (!rect.isValid()) return;
    p->save();
    if (m_bGradient) {
        FillGradient(p, rect, m_crTop, m_crBottom, false);
        p->setPen(C(m_crLight));
        p->drawLine(rect.topLeft(), rect.topRight());
        p->drawLine(rect.topLeft(), rect.bottomLeft());
        // The dark edges go on after the light ones and so own the shared top right and bottom
        // left corner pixels.
        p->setPen(C(m_crDark));
        p->drawLine(rect.topRight(), rect.bottomRight());
        p->drawLine(rect.bottomLeft(), rect.bottomRight());
    } else {
        p->fillRect(rect, C(m_crBack));
    }
    QString text = model() ? model()->headerData(logicalIndex, orientation(), Qt::DisplayRole).toString() : QString();
    text.truncate(256);
    p->setPen(C(m_crText));
    p->drawText(rect.adjusted(5, 0, 0, 0), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, text);
    p->restore();
}

CColorListCtrl::CColorListCtrl(QWidget* parent, int ctrlId) : QTreeWidget(parent), m_nCtrlId(ctrlId) {
    m_pHeader = new CColorHeaderCtrl(this);
    setHeader(m_pHeader);
    setRootIsDecorated(false);
    setUniformRowHeights(true);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setAllColumnsShowFocus(true);
    // A tree widget starts with one column; zero lets the first InsertColumn create column 0.
    setColumnCount(0);
    setHeaderLabels({});
}

void CColorListCtrl::SetOwnerDrawHeader() {
    m_pHeader->SetTextColour(0xFFFFFF);
    m_pHeader->SetBkColour(0x808080);
}

int CColorListCtrl::InsertColumn(int col, const QString& text, int width) {
    QStringList labels;
    for (int i = 0; i < columnCount(); ++i) labels << headerItem()->text(i);
    // An index out of range lands at the nearest end: with two columns, 9 becomes 2 and the new
    // column is appended. Callers get the index actually used.
    col = std::clamp(col, 0, int(labels.size()));
    labels.insert(col, text);
    setColumnCount(int(labels.size()));
    setHeaderLabels(labels);
    setColumnWidth(col, width);
    return col;
}

int CColorListCtrl::InsertItem(int row, const QString& text, int image) {
    auto* item = new QTreeWidgetItem;
    item->setText(0, text);
    item->setForeground(0, QBrush());
    if (m_bCheckBoxes) {
        item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
        // The box is drawn only once a check state is stored, so the flag alone would show
        // nothing.
        item->setCheckState(0, Qt::Unchecked);
    }
    row = std::clamp(row, 0, topLevelItemCount());
    // The item must be in the tree before SetItemImage, which finds it by row.
    insertTopLevelItem(row, item);
    SetItemImage(row, image);
    return row;
}

void CColorListCtrl::SetItemText(int row, int col, const QString& text) {
    if (QTreeWidgetItem* it = topLevelItem(row); it && col >= 0 && col < columnCount()) it->setText(col, text);
}

QString CColorListCtrl::GetItemText(int row, int col) const {
    QTreeWidgetItem* it = topLevelItem(row);
    return it ? it->text(col) : QString();
}

void CColorListCtrl::SetItemImage(int row, int image) {
    QTreeWidgetItem* it = topLevelItem(row);
    if (!it) return;
    it->setIcon(0, (image >= 0 && image < m_images.size()) ? m_images[image] : QIcon());
    // The number is kept even when it has no image and the icon is blank.
    it->setData(0, Qt::UserRole, image);
}

int CColorListCtrl::GetSelectedRow() const {
    auto sel = selectedItems();
    return sel.isEmpty() ? -1 : indexOfTopLevelItem(sel.first());
}

void CColorListCtrl::SelectRow(int row) {
    // Clearing first means -1, or a row past the end, leaves nothing selected.
    clearSelection();
    if (QTreeWidgetItem* it = topLevelItem(row)) {
        it->setSelected(true);
        setCurrentItem(it);
        scrollToItem(it);
    }
}

bool CColorListCtrl::GetCheck(int row) const {
    QTreeWidgetItem* it = topLevelItem(row);
    return it && it->checkState(0) == Qt::Checked;
}

void CColorListCtrl::SetCheck(int row, bool on) {
    if (QTreeWidgetItem* it = topLevelItem(row)) it->setCheckState(0, on ? Qt::Checked : Qt::Unchecked);
}

int CColorListCtrl::HitTest(QPoint pos) const {
    QTreeWidgetItem* it = itemAt(pos);
    return it ? indexOfTopLevelItem(it) : -1;
}

int CColorListCtrl::CheckBoxRowAt(QPoint pos) const {
    if (!m_bCheckBoxes) return -1;
    const QModelIndex at = indexAt(pos);
    if (!at.isValid()) return -1;
    // The box belongs to column 0, so a point in another column is still tested against that
    // cell's box.
    const QModelIndex first = at.siblingAtColumn(0);
    QStyleOptionViewItem opt;
    initViewItemOption(&opt);
    opt.rect = visualRect(first);
    // Without this feature the style reserves no room for a box, and its rectangle would not match
    // the drawn one.
    opt.features |= QStyleOptionViewItem::HasCheckIndicator;
    const QRect box = style()->subElementRect(QStyle::SE_ItemViewItemCheckIndicator, &opt, this);
    return box.contains(pos) ? first.row() : -1;
}

void CColorListCtrl::mousePressEvent(QMouseEvent* e) {
    // Set before the base handler, whose press signals may lead a slot to ask CheckBoxPressRow.
    // Other buttons reset it to -1.
    m_nCheckPressRow = e->button() == Qt::LeftButton ? CheckBoxRowAt(e->position().toPoint()) : -1;
    QTreeWidget::mousePressEvent(e);
}
