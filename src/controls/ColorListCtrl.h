// CColorListCtrl: a report list (rows of columns, optional check boxes and
// small images) whose header is a CColorHeaderCtrl: 25 pixels high, filled
// with one colour or a vertical two-colour gradient with light and dark
// edges, text 5 pixels in from the left.
#pragma once

#include <QHeaderView>
#include <QTreeWidget>

#include <cstdint>

class CColorHeaderCtrl : public QHeaderView {
    Q_OBJECT
public:
    explicit CColorHeaderCtrl(QWidget* parent = nullptr);

    void SetGradient(uint32_t top, uint32_t bottom);
    void SetEdgeColours(uint32_t light, uint32_t dark);
    void SetTextColour(uint32_t c) { m_crText = c; viewport()->update(); }
    void SetBkColour(uint32_t c) { m_crBack = c; viewport()->update(); }
    void SetHeight(int h) { m_nHeight = h; updateGeometry(); }

    int Height() const { return m_nHeight; }
    bool IsGradient() const { return m_bGradient != 0; }
    uint32_t TextColour() const { return m_crText; }
    uint32_t BkColour() const { return m_crBack; }

    QSize sizeHint() const override;

protected:
    void paintSection(QPainter* painter, const QRect& rect, int logicalIndex) const override;

private:
    int m_nHeight = 25;
    uint8_t m_bGradient = 0;
    uint32_t m_crText = 0x000000;
    uint32_t m_crBack = 0x275165;  // RGB(101,81,39)
    uint32_t m_crTop = 0x696969;
    uint32_t m_crBottom = 0xFFFFFF;
    uint32_t m_crLight = 0xFFFFFF;
    uint32_t m_crDark = 0x696969;
};

class CColorListCtrl : public QTreeWidget {
    Q_OBJECT
public:
    explicit CColorListCtrl(QWidget* parent = nullptr, int ctrlId = 0);

    int CtrlId() const { return m_nCtrlId; }
    CColorHeaderCtrl* Header() const { return m_pHeader; }

    // White text on grey in every header item.
    void SetOwnerDrawHeader();
    void SetHeaderTextColour(uint32_t c) { m_pHeader->SetTextColour(c); }
    void SetHeaderBkColour(uint32_t c) { m_pHeader->SetBkColour(c); }
    void SetHeaderGradient(uint32_t top, uint32_t bottom) { m_pHeader->SetGradient(top, bottom); }
    void SetHeaderEdgeColours(uint32_t light, uint32_t dark) { m_pHeader->SetEdgeColours(light, dark); }
    // Stored item colours; the items draw in the list's own colours.
    void SetTextColour(uint32_t c) { m_crItem[0] = c; }
    void SetTextBkColour(uint32_t c) { m_crItem[1] = c; }
    void SetBkColour(uint32_t c) { m_crItem[2] = c; }
    void SetSelTextColour(uint32_t c) { m_crItem[3] = c; }
    void SetSelBkColour(uint32_t c) { m_crItem[4] = c; }
    void SetFocusColour(uint32_t c) { m_crItem[5] = c; }

    // Report-list operations by row and column.
    void SetCheckBoxes(bool on) { m_bCheckBoxes = on; }
    int InsertColumn(int col, const QString& text, int width);
    int InsertItem(int row, const QString& text, int image = -1);
    void SetItemText(int row, int col, const QString& text);
    QString GetItemText(int row, int col) const;
    void SetItemImage(int row, int image);
    int GetItemCount() const { return topLevelItemCount(); }
    void DeleteAllItems() { clear(); }
    int GetSelectedRow() const;        // -1 when none
    void SelectRow(int row);           // -1 clears the selection
    bool GetCheck(int row) const;
    void SetCheck(int row, bool on);
    void SetColumnWidthPx(int col, int width) { setColumnWidth(col, width); }
    // Row images by index (the dialog's image list).
    void SetImageList(const QList<QIcon>& images) { m_images = images; }
    // Row at a point of the viewport, -1 for none.
    int HitTest(QPoint viewportPos) const;

    // The row whose check box the last press landed on, -1 for none.
    int CheckBoxPressRow() const { return m_nCheckPressRow; }

protected:
    void mousePressEvent(QMouseEvent* e) override;

private:
    int CheckBoxRowAt(QPoint viewportPos) const;  // -1 off every box
    int m_nCheckPressRow = -1;

    int m_nCtrlId;
    CColorHeaderCtrl* m_pHeader;
    bool m_bCheckBoxes = false;
    uint32_t m_crItem[6] = {0x000080, 0x0AD2F5, 0xFFFFFF, 0x00008B, 0xFFFFFF, 0x0000FF};
    QList<QIcon> m_images;
};
