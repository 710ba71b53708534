/*
 * Builds the sentences the upload command prints beside its results, each as a free function that
 * only formats its arguments. `commandPath` writes a path so it can be pasted back into a shell,
 * and `hint` uses it to suggest complete follow-up commands. The other functions join device ids,
 * addresses, versions and counts into fixed phrases.
 */
#include "cli/UploadNotes.h"

#include "cli/CliCommon.h"
#include "cli/UploadChoice.h"
#include "firmware/FileName.h"
#include "firmware/HexManager.h"

#include <QHostAddress>
#include <QRegularExpression>

namespace UploadNotes {

// On systems other than Windows, a path with raw bytes becomes a bash $'...' string with its
// single quotes backslash-escaped. Otherwise the printable form is returned bare when it matches
// `plain`, or else quoted. For example, "my fw.hex" becomes 'my fw.hex' outside Windows and "my
// fw.hex" on Windows.
QString commandPath(const QString& path)
{
#ifndef Q_OS_WIN
    // Bytes that are not UTF-8 can only be typed as escapes: bash's $'...'.
    if (FileName::hasRawBytes(path))
        return QStringLiteral("$'") +
               printable(path).replace(QLatin1Char('\''), QStringLiteral("\\'")) +
               QLatin1Char('\'');
#endif
    const QString shown = printablePath(path);
    // Static, so the pattern is built once. A shown path made only of these characters, such as
    // fw/v2.hex, needs no quoting.
    static const QRegularExpression plain(QStringLiteral("^[A-Za-z0-9_./:\\\\+,=@%-]+$"));
    if (plain.match(shown).hasMatch())
        return shown;
#ifdef Q_OS_WIN
    return QLatin1Char('"') + shown + QLatin1Char('"');
#else
    QString quoted = shown;
    // Nothing inside single quotes can be escaped, so each quote closes the string, adds an
    // escaped quote and reopens it: it's.hex becomes 'it'\''s.hex'.
    quoted.replace(QLatin1Char('\''), QStringLiteral("'\\''"));
    return QLatin1Char('\'') + quoted + QLatin1Char('\'');
#endif
}

// Every answering address is listed, joined by ", ", and the uploaded one is given in dotted form.
QString sharedDeviceId(quint32 deviceId, const QSet<quint32>& addresses, quint32 uploaded)
{
    return QStringLiteral("device id %1 answered from %2: only %3 is uploaded to")
        .arg(deviceId)
        .arg(dottedAddresses(addresses).join(QStringLiteral(", ")),
             QHostAddress(uploaded).toString());
}

// The bootloader case wins whatever `watch` is. A failed target gets a retry hint only in a watch.
QString hint(const FixtureInfo& f, const UploadSession::Result& r, const QString& file, bool watch)
{
    const QString address = QHostAddress(f.ipAddress).toString();
    if (r.inBootloader)
        return QStringLiteral("may still wait in its bootloader (switching it off and on starts "
                              "its application); to upload to it there: firmware-cli upload %1 "
                              "--force --address %2")
            .arg(commandPath(file), address);
    // Any other case returns an empty string, which callers take as "no hint".
    if (!watch || r.outcome != UploadSession::Outcome::Failed)
        return QString();
    // Both %1 markers take the path. The device id and the address are filled by separate calls.
    return QStringLiteral("not tried again in this run; to try again: firmware-cli upload %1 "
                          "--device %2, or, when it stays in its bootloader: firmware-cli upload "
                          "%1 --force --address %3")
        .arg(commandPath(file))
        .arg(f.deviceId)
        .arg(address);
}

// For example, 3 and 4 give "3 of 4 expected devices answered".
QString expectedShortfall(int answered, quint32 expected)
{
    return QStringLiteral("%1 of %2 expected devices answered").arg(answered).arg(expected);
}

QString newerThanFile(const FixtureInfo& f, const HexManager& file)
{
    const FirmwareInfo& info = file.info();
    return QStringLiteral("runs %1, newer than the file's %2 (see --allow-downgrade)")
        .arg(UploadCli::versionText(f.majorVersion, f.minorVersion),
             UploadCli::versionText(info.majorVersion, info.minorVersion));
}

QString upToDate(const FixtureInfo& f)
{
    return QStringLiteral("up to date, runs %1")
        .arg(UploadCli::versionText(f.majorVersion, f.minorVersion));
}

QString fileNotTaken(const QString& path)
{
    return QStringLiteral("No device took %1").arg(printablePath(path));
}

} // namespace UploadNotes
