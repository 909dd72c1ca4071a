// The main dialog of the viewer.
#pragma once

#include <QDialog>

class CKESTRADlg : public QDialog {
    Q_OBJECT
public:
    explicit CKESTRADlg(QWidget* parent = nullptr);
    ~CKESTRADlg() override;
};
