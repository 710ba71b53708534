#pragma once

#include "firmware/FirmwareInfo.h"

#include <QString>
#include <QVariant>

#include <functional>

class QWidget;

// The persisted settings store (organisation "Orvin", application "LUMATIC_UPLOADER").
QVariant settingsValue(const QString& key, const QVariant& defaultValue = QVariant());
void setSettingsValue(const QString& key, const QVariant& value);

// The firmware information remembered from the last encode, field by field; where a field
// was never remembered, the one of `fromFile`.
FirmwareInfo rememberedFirmwareInfo(const FirmwareInfo& fromFile);
void rememberFirmwareInfo(const FirmwareInfo& info);

// The program's open-file dialog: starts at the file chosen last ("defaultDir") and
// remembers the new choice. Returns an empty string when the user cancelled.
QString selectFileToOpen(QWidget* parent, const QString& caption, const QString& filter);
// The same dialog for one file or several; the hook below answers several files with one
// path per line.
QStringList selectFilesToOpen(QWidget* parent, const QString& caption, const QString& filter);
// The program's save-file dialog: starts at the file saved last ("defaultSaveFile"; the
// home folder at first) and remembers the new choice, apart from the file opened last.
// Returns an empty string when the user cancelled.
QString selectFileToSave(QWidget* parent, const QString& caption, const QString& filter);

// Tests answer both dialogs through this hook instead (parent, caption, start, filter);
// an empty function restores the real dialog.
using FileDialogHook =
    std::function<QString(QWidget*, const QString&, const QString&, const QString&)>;
void setFileDialogHook(FileDialogHook hook);
