#include "app/CardFormat.h"

#include <functional>

#include <QMessageBox>
#include <QString>

#include "app/WaitDialog.h"
#include "platform/card_format.h"
#include "platform/textconv.h"
#include "platform/langstring.h"
#include "platform/trace.h"

namespace {

QString Str(uint32_t id) { return QString::fromStdU16String(LoadLangString(id)); }

// "%s" of a string-table text filled with arg.
QString Fill(uint32_t id, const QString& arg) {
    QString t = Str(id);
    int at = t.indexOf(QLatin1String("%s"));
    return at < 0 ? t : t.left(at) + arg + t.mid(at + 2);
}

bool Ask(QWidget* owner, const QString& text, const QString& caption) {
    QMessageBox box(QMessageBox::Question, caption, text, QMessageBox::Ok | QMessageBox::Cancel, owner);
    box.setObjectName(QStringLiteral("CardToolQuestion"));
    box.setDefaultButton(QMessageBox::Cancel);
    return box.exec() == QMessageBox::Ok;
}

void Tell(QWidget* owner, const QString& text) {
    QMessageBox box(QMessageBox::Information, QStringLiteral("message"), text, QMessageBox::Ok, owner);
    box.setObjectName(QStringLiteral("CardToolResult"));
    box.exec();
}

// What the question shows of the card: the device, its size and label.
QString Describe(const platform::CardTarget& t) {
    QString s = QString::fromStdString(t.device);
    s += QStringLiteral(" (%1 MB").arg(qulonglong(t.bytes >> 20));
    if (!t.label.empty()) s += QStringLiteral(", ") + QString::fromStdString(t.label);
    return s + QLatin1Char(')');
}

// The second paragraph of the message after a format that ends the
// program ("Please remove the SD card, and then re-plug in.").
QString ReinsertText() {
    const QString t = Str(323);
    const int at = t.lastIndexOf(QLatin1String("\n\n"));
    return at < 0 ? t : t.mid(at + 2);
}

enum class Work { Format, Check };

int Run(QWidget* owner, const std::u16string& drive, Work work, const std::function<void()>& beforeWork = {}) {
    const uint32_t failed = work == Work::Format ? 237 : 230;
    const QString driveText = QString::fromStdU16String(drive);
    platform::CardTarget target;
    std::string reason;
    // Resolved and checked before the user is even asked: a fixed disk or a
    // path that is no card's is refused with nothing run.
    if (platform::ResolveCardTarget(platform::WideToUtf8(drive), target, &reason) != 0) {
        platform::Trace("CardFormat: %s refused: %s\n", driveText.toUtf8().constData(), reason.c_str());
        Tell(owner, Str(failed) + QStringLiteral("\n") + QString::fromStdString(reason));
        return 0;
    }
    const bool sure = work == Work::Format ? Ask(owner, Fill(240, Describe(target)), driveText)
                                           : Ask(owner, Str(228) + QStringLiteral("\n") + Describe(target), driveText);
    if (!sure) return 0;
    if (beforeWork) beforeWork();
    for (;;) {
        platform::CardToolResult result = platform::CardToolResult::Failed;
        std::string detail;
        CWaitDialog wait(owner);
        wait.m_strMessage = Str(214);  // "please wait..."
        wait.RunJob([&](CWaitDialog*) {
            result = work == Work::Format ? platform::FormatCard(target, &detail) : platform::CheckCard(target, &detail);
        });
        if (!detail.empty()) platform::Trace("CardFormat: %s\n", detail.c_str());
        switch (result) {
            case platform::CardToolResult::Busy:
                if (Ask(owner, Fill(231, driveText), QStringLiteral("message"))) continue;
                Tell(owner, Str(failed));
                return 0;
            case platform::CardToolResult::NoPrivilege:
                Tell(owner, Str(357));
                return 0;
            case platform::CardToolResult::Done:
            case platform::CardToolResult::Repaired:
                // A formatted card was taken off the system to be written:
                // it has to be put in again before it is seen.
                Tell(owner, work == Work::Format ? Str(239) + QStringLiteral("\n\n") + ReinsertText() : Str(229));
                return 1;
            default:
                Tell(owner, Str(failed));
                return 0;
        }
    }
}

}  // namespace

int FormatCardByBatch(QWidget* owner, const std::u16string& drive) { return Run(owner, drive, Work::Format); }
int CheckCardByBatch(QWidget* owner, const std::u16string& drive, const std::function<void()>& beforeWork) {
    return Run(owner, drive, Work::Check, beforeWork);
}
