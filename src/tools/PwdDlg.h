// CPwdDlg: asks, before a plain backup, whether the copies get a password,
// and takes it twice. Yes (also Enter in either box) with two equal
// passwords, No for plain copies, Cancel for no backup. The answer is kept
// here for the caller to store.
#pragma once

#include <QDialog>
#include <QString>

class QLineEdit;
class QPushButton;

class CPwdDlg : public QDialog {
    Q_OBJECT
public:
    static constexpr int IDOK = 1, IDCANCEL = 2;
    explicit CPwdDlg(QWidget* parent = nullptr);
    ~CPwdDlg() override;

    // IDOK after Yes or No, IDCANCEL after Cancel.
    int DoModal();

    QString m_strPassword;       // the first box's text after Yes
    bool m_bUsePassword = false; // Yes: the copies are locked

    void OnYes();
    void OnNo();
    void OnCancel();

protected:
    bool eventFilter(QObject* watched, QEvent* e) override;
    void reject() override { OnCancel(); }

private:
    QLineEdit* m_edit1025 = nullptr;
    QLineEdit* m_edit1166 = nullptr;
    QPushButton* m_yes = nullptr;
};
