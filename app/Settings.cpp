/*
 * Keeps the program's persisted settings in the platform's native per-user store and builds the
 * file dialogs on top of them. Every read goes through one lazily made QSettings object and every
 * write through another, which is synced straight after each value. The three dialog helpers start
 * at the path remembered under their own key. They let a test hook answer in place of the real
 * dialog, and store any non-empty choice back. Firmware information is kept as seven separate
 * keys, and each one falls back on its own to the matching field of a given FirmwareInfo.
 */
#include "app/Settings.h"

#include <QDir>
#include <QFileDialog>
#include <QSettings>

#include <memory>

namespace {

std::unique_ptr<QSettings> makeSettings()
{
    // Native format in the user scope, so each user of the machine has a store of their own under
    // the organisation and application names given here.
    return std::make_unique<QSettings>(QSettings::NativeFormat, QSettings::UserScope,
                                       QStringLiteral("Orvin"), QStringLiteral("LUMATIC_UPLOADER"));
}

// Reading and writing go through separate objects, each made on first use.
QSettings& reader()
{
    // Each of the two functions holds its own static object, so reads never go through the writer.
    // Each object is made once, on the first call, and lives until the program exits.
    static const std::unique_ptr<QSettings> settings = makeSettings();
    return *settings;
}

QSettings& writer()
{
    static const std::unique_ptr<QSettings> settings = makeSettings();
    return *settings;
}

// One static hook is shared by setFileDialogHook and all three dialogs. It starts as an empty
// function, so the real dialogs are used until a test sets a hook.
FileDialogHook& fileDialogHook()
{
    static FileDialogHook hook;
    return hook;
}

// The remembered firmware information, one settings key per field.
const QString kKeyManufacturer = QStringLiteral("FirmwareInfo.manufacturer");
const QString kKeyDeviceName = QStringLiteral("FirmwareInfo.deviceName");
const QString kKeyTypeId = QStringLiteral("FirmwareInfo.typeId");
const QString kKeyPartId = QStringLiteral("FirmwareInfo.partId");
const QString kKeyMajorVersion = QStringLiteral("FirmwareInfo.majorVersion");
const QString kKeyMinorVersion = QStringLiteral("FirmwareInfo.minorVersion");
const QString kKeyReleaseNote = QStringLiteral("FirmwareInfo.releaseNote");

} // namespace

QVariant settingsValue(const QString& key, const QVariant& defaultValue)
{
    return reader().value(key, defaultValue);
}

void setSettingsValue(const QString& key, const QVariant& value)
{
    writer().setValue(key, value);
    // Each call writes and syncs at once, so rememberFirmwareInfo, with its seven fields, syncs
    // seven times.
    writer().sync(); // nothing remembered is lost if the program ends abruptly
}

void setFileDialogHook(FileDialogHook hook)
{
    fileDialogHook() = std::move(hook);
}

QString selectFileToOpen(QWidget* parent, const QString& caption, const QString& filter)
{
    // Starts at the path chosen last, or at the home folder when nothing was ever stored under the
    // key.
    const QString start = settingsValue(QStringLiteral("defaultDir"), QDir::homePath()).toString();
    // A non-empty hook is called with exactly the arguments the real dialog would get, and its
    // answer is used as the chosen path.
    const QString path = fileDialogHook()
                             ? fileDialogHook()(parent, caption, start, filter)
                             : QFileDialog::getOpenFileName(parent, caption, start, filter);
    // An empty answer means the user cancelled, and the remembered path stays as it was.
    if (!path.isEmpty())
        setSettingsValue(QStringLiteral("defaultDir"), path);
    return path;
}

QStringList selectFilesToOpen(QWidget* parent, const QString& caption, const QString& filter)
{
    const QString start = settingsValue(QStringLiteral("defaultDir"), QDir::homePath()).toString();
    // The hook answers with one string. For example, "a.hex\nb.hex\n" gives two paths, and the
    // empty part after the last newline is dropped.
    const QStringList paths = fileDialogHook()
                                  ? fileDialogHook()(parent, caption, start, filter)
                                        .split(QLatin1Char('\n'), Qt::SkipEmptyParts)
                                  : QFileDialog::getOpenFileNames(parent, caption, start, filter);
    // Only the first of several chosen paths is remembered as the next start.
    if (!paths.isEmpty())
        setSettingsValue(QStringLiteral("defaultDir"), paths.first());
    return paths;
}

QString selectFileToSave(QWidget* parent, const QString& caption, const QString& filter)
{
    // Uses a key of its own, so saving a file never moves where the open dialogs start.
    const QString start =
        settingsValue(QStringLiteral("defaultSaveFile"), QDir::homePath()).toString();
    const QString path = fileDialogHook()
                             ? fileDialogHook()(parent, caption, start, filter)
                             : QFileDialog::getSaveFileName(parent, caption, start, filter);
    if (!path.isEmpty())
        setSettingsValue(QStringLiteral("defaultSaveFile"), path);
    return path;
}

FirmwareInfo rememberedFirmwareInfo(const FirmwareInfo& fromFile)
{
    FirmwareInfo info;
    info.manufacturer = settingsValue(kKeyManufacturer, fromFile.manufacturer).toString();
    info.deviceName = settingsValue(kKeyDeviceName, fromFile.deviceName).toString();
    info.typeId = settingsValue(kKeyTypeId, fromFile.typeId).toUInt();
    // The byte fields are read as int and cut down to quint8, so a stored 300 would come back as
    // 44.
    info.partId = quint8(settingsValue(kKeyPartId, fromFile.partId).toInt());
    info.majorVersion = quint8(settingsValue(kKeyMajorVersion, fromFile.majorVersion).toInt());
    info.minorVersion = quint8(settingsValue(kKeyMinorVersion, fromFile.minorVersion).toInt());
    info.releaseNote = settingsValue(kKeyReleaseNote, fromFile.releaseNote).toString();
    return info;
}

void rememberFirmwareInfo(const FirmwareInfo& info)
{
    setSettingsValue(kKeyManufacturer, info.manufacturer);
    setSettingsValue(kKeyDeviceName, info.deviceName);
    setSettingsValue(kKeyTypeId, info.typeId);
    // The quint8 fields are stored as int, which is the form rememberedFirmwareInfo reads back
    // with toInt.
    setSettingsValue(kKeyPartId, int(info.partId));
    setSettingsValue(kKeyMajorVersion, int(info.majorVersion));
    setSettingsValue(kKeyMinorVersion, int(info.minorVersion));
    setSettingsValue(kKeyReleaseNote, info.releaseNote);
}
