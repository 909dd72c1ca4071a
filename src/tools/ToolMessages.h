// Message boxes of the card tools and the lock dialogs: string-table texts
// in the current language. A hook can take them instead (tests, and
// windowless runs), so no box blocks a run that has nobody to answer it.
#pragma once

#include <QMessageBox>
#include <QString>

#include <cstdint>
#include <functional>

// The text of a string id, with "%c"/"%s" replaced by arg when given.
QString ToolText(uint32_t id, const QString& arg = {});

// Shows the box (caption string 147 "Warning" for warnings) with its default
// button (Enter presses it; NoButton leaves the style's choice); the hook,
// when set and it answers with a button (not NoButton), takes the message
// instead. The button pressed.
using ToolMessageHook = std::function<QMessageBox::StandardButton(uint32_t id, const QString& text)>;
void SetToolMessageHook(ToolMessageHook hook);
QMessageBox::StandardButton ShowToolMessage(QWidget* parent, uint32_t id, QMessageBox::Icon icon,
                                            const QString& arg = {},
                                            QMessageBox::StandardButtons buttons = QMessageBox::Ok,
                                            QMessageBox::StandardButton defaultButton = QMessageBox::NoButton);
// The same for a text of its own (the card tools' results); the hook gets
// id. A caption given replaces the one the icon would choose.
QMessageBox::StandardButton ShowToolTextMessage(QWidget* parent, uint32_t id, const QString& text,
                                                QMessageBox::Icon icon,
                                                QMessageBox::StandardButtons buttons = QMessageBox::Ok,
                                                QMessageBox::StandardButton defaultButton = QMessageBox::NoButton,
                                                const QString& caption = QString());
