// CBtnListCtrl: the ToolBox's marker list. Each row has a check box in
// column 0, a text in column 1 and, unless the row filter excludes the row,
// a numeric edit in column 2. The edits take at most 4 characters of digits
// and '.'; whatever reaches the text (typed or pasted) is checked the same
// way, and refused text is answered with a message and taken back.
#pragma once

#include <QString>

#include "tools/ListRowPlacement.h"

#include <functional>
#include <vector>

class QCheckBox;
class QLineEdit;

class CBtnListCtrl : public RowPlacedList {
    Q_OBJECT
public:
    // Nonzero: the row has no edit box.
    using BtnListRowFilter = std::function<int(int row)>;
    using BtnListRowClick = std::function<void(int row, const QString& text)>;

    explicit CBtnListCtrl(QWidget* parent = nullptr);

    int InitList(const QStringList& columnTitles, const QStringList& rowTexts, BtnListRowFilter filter,
                 BtnListRowClick click);
    void SetRowCheck(int row, bool state);
    bool GetRowCheck(int row) const;
    void SetRowValue(int row, const QString& text);
    QString GetRowValue(int row) const;  // empty for a row without an edit box
    bool HasRowEdit(int row) const;
    void EnableRowEdits(bool on);
    void SetRowText(int row, const QString& text);
    void SetColumnTitle(int column, const QString& text);
    void RefreshMarkerTexts();
    // Shows every row's controls whose cells lie whole in the list, hides
    // the others. Runs after every scroll and geometry change and on the
    // mouse wheel, which does not scroll the list.
    void LayoutRowControls();

    QCheckBox* RowCheckBox(int row) const;
    QLineEdit* RowEdit(int row) const;

protected:
    void PlaceRows() override { LayoutRowControls(); }

private:
    void OnRowCheckClicked(int row);
    void OnEditTextEdited(int row, const QString& text);

    struct Row {
        QCheckBox* check = nullptr;
        QLineEdit* edit = nullptr;  // null when the filter excludes the row
        QString lastGood;           // the edit's last accepted text
    };
    std::vector<Row> m_rows;
    BtnListRowFilter m_filter;
    BtnListRowClick m_click;
};
