/*
 * Asks whether copies get a password and takes that password twice. The constructor wires the
 * three buttons to OnYes, OnNo and OnCancel, and Enter in either box reaches OnYes through the
 * event filter. Each handler leaves its answer in m_strPassword and m_bUsePassword before it ends
 * the dialog, so a caller reads both after DoModal returns.
 */
#include "tools/PwdDlg.h"

#include <QGridLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "tools/MovieLock.h"
#include "tools/ToolMessages.h"

CPwdDlg::CPwdDlg(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("CPwdDlg"));
    setWindowTitle(ToolText(442));
    auto* grid = new QGridLayout(this);
    auto* question = new QLabel(ToolText(241), this);
    question->setObjectName(QStringLiteral("static1165"));
    grid->addWidget(question, 0, 0, 1, 3);
    auto edit = [this](const char* name) {
        auto* e = new QLineEdit(this);
        e->setObjectName(QString::fromLatin1(name));
        e->setEchoMode(QLineEdit::Password);
        // Also holds pasted text to the limit.
        e->setMaxLength(kMoviePasswordMaxChars);
        e->installEventFilter(this);
        return e;
    };
    auto* l1 = new QLabel(ToolText(444), this);
    l1->setObjectName(QStringLiteral("static1167"));
    m_edit1025 = edit("edit1025");
    auto* l2 = new QLabel(ToolText(445), this);
    l2->setObjectName(QStringLiteral("static1168"));
    m_edit1166 = edit("edit1166");
    grid->addWidget(l1, 1, 0);
    grid->addWidget(m_edit1025, 1, 1, 1, 2);
    grid->addWidget(l2, 2, 0);
    grid->addWidget(m_edit1166, 2, 1, 1, 2);
    m_yes = new QPushButton(ToolText(242), this);
    m_yes->setObjectName(QStringLiteral("button6"));
    auto* no = new QPushButton(ToolText(243), this);
    no->setObjectName(QStringLiteral("button7"));
    auto* cancel = new QPushButton(ToolText(130), this);
    cancel->setObjectName(QStringLiteral("button2"));
    // Dialog buttons are auto-default by Qt's own setting, which would let Enter press one of
    // them. With it off, Enter in a box means Yes through eventFilter alone.
    m_yes->setAutoDefault(false);
    no->setAutoDefault(false);
    cancel->setAutoDefault(false);
    grid->addWidget(m_yes, 3, 0);
    grid->addWidget(no, 3, 1);
    grid->addWidget(cancel, 3, 2);
    connect(m_yes, &QPushButton::clicked, this, &CPwdDlg::OnYes);
    connect(no, &QPushButton::clicked, this, &CPwdDlg::OnNo);
    connect(cancel, &QPushButton::clicked, this, &CPwdDlg::OnCancel);
    setWindowFlag(Qt::WindowStaysOnTopHint, true);
    m_edit1025->setFocus();
}

CPwdDlg::~CPwdDlg() {
    // The typed text is not left behind in freed memory longer than needed.
    m_edit1025->clear();
    m_edit1166->clear();
}

int CPwdDlg::DoModal() {
    raise();
    activateWindow();
    return exec() == QDialog::Accepted ? IDOK : IDCANCEL;
}

// Returning true consumes the key, so neither the edit nor the dialog acts on the same Enter after
// OnYes has run.
bool CPwdDlg::eventFilter(QObject* watched, QEvent* e) {
    if ((watched == m_edit1025 || watched == m_edit1166) && e->type() == QEvent::KeyPress) {
        auto* k = static_cast<QKeyEvent*>(e);
        if (k->key() == Qt::Key_Return || k->key() == Qt::Key_Enter) {
            OnYes();
            return true;
        }
    }
    return QDialog::eventFilter(watched, e);
}

// A refused entry returns with the dialog open and both result members untouched; they are set
// only once every test has passed. Comparing first means that one empty and one filled box is
// reported as a mismatch, not as an empty password.
void CPwdDlg::OnYes() {
    const QString a = m_edit1025->text(), b = m_edit1166->text();
    if (a != b) {
        ShowToolMessage(this, 319, QMessageBox::Information);
        return;
    }
    // An empty password would give plain copies although protection was asked for.
    if (a.isEmpty()) {
        ShowToolMessage(this, 317, QMessageBox::Information);
        return;
    }
    if (!IsMoviePasswordText(a.toStdU16String())) {
        ShowToolMessage(this, 185, QMessageBox::Information);
        return;
    }
    m_strPassword = a;
    m_bUsePassword = true;
    done(QDialog::Accepted);
}

// No is an answer too: it ends with Accepted, and only m_bUsePassword tells it from Yes.
void CPwdDlg::OnNo() {
    m_strPassword.clear();
    m_bUsePassword = false;
    done(QDialog::Accepted);
}

// Escape and closing the window also come here through reject(). The dialog must end with done(),
// since calling reject() here would recurse without end.
void CPwdDlg::OnCancel() {
    m_strPassword.clear();
    m_bUsePassword = false;
    done(QDialog::Rejected);
}
