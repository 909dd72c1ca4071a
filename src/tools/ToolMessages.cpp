/*
 * Turns string-table ids into message texts and shows them in a modal box, or lets an installed
 * hook answer in the user's place. A call by id builds its text and hands it to the function that
 * takes finished text, so both kinds pass the same trace, hook and box. The hook is shared by the
 * whole process and guarded by one lock.
 */
#include "tools/ToolMessages.h"

#include <mutex>

#include "platform/langstring.h"
#include "platform/trace.h"

namespace {
std::mutex g_hookLock;
ToolMessageHook& Hook() {
    static ToolMessageHook h;
    return h;
}
}  // namespace

QString ToolText(uint32_t id, const QString& arg) {
    QString t = QString::fromStdU16String(LoadLangString(id));
    if (!arg.isNull()) {
        // A drive here is a folder, not a letter with a colon and a backslash.
        t.replace(QStringLiteral("%c:\\"), arg);
        // Must follow the longer pattern: run first, it would leave a stray colon and backslash
        // after the folder.
        t.replace(QStringLiteral("%c"), arg);
        t.replace(QStringLiteral("%s"), arg);
    }
    return t;
}

void SetToolMessageHook(ToolMessageHook hook) {
    std::lock_guard<std::mutex> g(g_hookLock);
    Hook() = std::move(hook);
}

QMessageBox::StandardButton ShowToolMessage(QWidget* parent, uint32_t id, QMessageBox::Icon icon, const QString& arg,
                                            QMessageBox::StandardButtons buttons,
                                            QMessageBox::StandardButton defaultButton) {
    return ShowToolTextMessage(parent, id, ToolText(id, arg), icon, buttons, defaultButton);
}

QMessageBox::StandardButton ShowToolTextMessage(QWidget* parent, uint32_t id, const QString& text,
                                                QMessageBox::Icon icon, QMessageBox::StandardButtons buttons,
                                                QMessageBox::StandardButton defaultButton, const QString& captionGiven) {
    platform::Trace("tool message %u\n", id);
    ToolMessageHook hook;
    {
        // The hook is copied under the lock and called after it is freed, so a hook may itself
        // call SetToolMessageHook without deadlock.
        std::lock_guard<std::mutex> g(g_hookLock);
        hook = Hook();
    }
    if (hook) {
        const QMessageBox::StandardButton b = hook(id, text);
        if (b != QMessageBox::NoButton) return b;
    }
    const QString caption = !captionGiven.isNull() ? captionGiven : icon == QMessageBox::Warning ? ToolText(147) : QString();
    QMessageBox box(icon, caption, text, buttons, parent);
    box.setObjectName(QStringLiteral("ToolMessage%1").arg(id));
    // A default that is not among the buttons shown is ignored.
    if (defaultButton != QMessageBox::NoButton && (buttons & defaultButton)) box.setDefaultButton(defaultButton);
    return QMessageBox::StandardButton(box.exec());
}
