#include "app/KESTRADlg.h"

#include "app/KESTRAApp.h"

CKESTRADlg::CKESTRADlg(QWidget* parent) : QDialog(parent) {
    setWindowTitle(QString::fromLatin1(kMainWindowTitle));
    resize(936, 752);
}

CKESTRADlg::~CKESTRADlg() = default;
