#include "Settings.h"

#include <QDir>
#include <QFileDialog>
#include <QSettings>

#include <memory>

namespace {

std::unique_ptr<QSettings> makeSettings()
{
    return std::make_unique<QSettings>(QSettings::NativeFormat, QSettings::UserScope,
                                       QStringLiteral("Orvin"), QStringLiteral("LUMATIC_UPLOADER"));
}

// Reading and writing go through separate objects, each made on first use.
QSettings& reader()
{
    static const std::unique_ptr<QSettings> settings = makeSettings();
    return *settings;
}

QSettings& writer()
{
    static const std::unique_ptr<QSettings> settings = makeSettings();
    return *settings;
}

FileDialogHook& fileDialogHook()
{
    static FileDialogHook hook;
    return hook;
}

} // namespace

QVariant settingsValue(const QString& key, const QVariant& defaultValue)
{
    return reader().value(key, defaultValue);
}

void setSettingsValue(const QString& key, const QVariant& value)
{
    writer().setValue(key, value);
    writer().sync(); // nothing remembered is lost if the program ends abruptly
}

void setFileDialogHook(FileDialogHook hook)
{
    fileDialogHook() = std::move(hook);
}

QString selectFileToOpen(QWidget* parent, const QString& caption, const QString& filter)
{
    const QString start = settingsValue(QStringLiteral("defaultDir"), QDir::homePath()).toString();
    const QString path = fileDialogHook()
                             ? fileDialogHook()(parent, caption, start, filter)
                             : QFileDialog::getOpenFileName(parent, caption, start, filter);
    if (!path.isEmpty())
        setSettingsValue(QStringLiteral("defaultDir"), path);
    return path;
}
