// CAboutDlg: the About box (template 100): the program icon, the version
// line, a line with the build date and an OK button. Opened by the main
// dialog's About command (its keyboard shortcut, and the ToolBox's About
// button), since a Linux window menu cannot be given an entry.
#pragma once

#include <QDialog>
#include <QIcon>
#include <QString>

class QLabel;
class QPushButton;

// The program's version ("1.0.2.0"); empty when it cannot be read.
QString GetFileVersionText();
// The build date as the compiler gives it ("Mmm dd yyyy").
QString BuildDateText();
// Icon 133, the program's icon, drawn by the program.
QIcon ProgramIcon();

class CAboutDlg : public QDialog {
    Q_OBJECT
public:
    explicit CAboutDlg(QWidget* parent = nullptr);
    bool OnInitDialog();
    QLabel* Control(int id) const;
    QPushButton* OkButton() const { return m_ok; }

private:
    QLabel* m_icon = nullptr;     // 1122
    QLabel* m_version = nullptr;  // 1121
    QLabel* m_second = nullptr;   // 1135
    QLabel* m_link = nullptr;     // 1136, hidden
    QLabel* m_bitmap = nullptr;   // 1123, hidden
    QPushButton* m_ok = nullptr;
};
