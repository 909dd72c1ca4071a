// How the ToolBox's lists place the controls of their rows: a row's
// controls are shown only while its cell lies whole in the list's client
// area (not under the header, not cut off at the bottom), so that an
// editor never hangs half out of the list.
#pragma once

#include <QTableView>
#include <QTableWidget>
#include <QWheelEvent>
#include <QWidget>

namespace rowplace {

// The cell of (row, column) is whole inside the viewport.
inline bool CellShown(const QTableView* list, int row, int column) {
    const QModelIndex at = list->model() ? list->model()->index(row, column) : QModelIndex();
    if (!at.isValid()) return false;
    const QRect r = list->visualRect(at);
    return r.isValid() && r.top() >= 0 && r.bottom() < list->viewport()->height();
}

// Shows or hides a cell's widget (nothing without one).
inline void ShowCellWidget(QWidget* w, bool shown) {
    if (w && w->isVisibleTo(w->parentWidget()) != shown) w->setVisible(shown);
}

}  // namespace rowplace

// A list that places its rows' controls after every scroll and geometry
// change and on the mouse wheel, which does not scroll it.
class RowPlacedList : public QTableWidget {
public:
    using QTableWidget::QTableWidget;

protected:
    virtual void PlaceRows() = 0;
    void wheelEvent(QWheelEvent* e) override {
        e->accept();
        PlaceRows();
    }
    void scrollContentsBy(int dx, int dy) override {
        QTableWidget::scrollContentsBy(dx, dy);
        PlaceRows();
    }
    void updateEditorGeometries() override {
        // The view shows every cell widget that touches the viewport.
        QTableWidget::updateEditorGeometries();
        PlaceRows();
    }
};
