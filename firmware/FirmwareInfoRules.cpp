/*
 * Checks firmware information against the limits in FirmwareInfoRules.h and names the output file
 * of the encode command.
 */
#include "firmware/FirmwareInfoRules.h"

QString firmwareInfoLimitError(const FirmwareInfo& info)
{
    // References to the three texts let one loop check them in a fixed order, and the first that
    // is too long ends the check. Lengths come from QString::size(), so they count UTF-16 units.
    const struct
    {
        const char* name;
        const QString& text;
    } texts[] = {{"manufacturer", info.manufacturer},
                 {"device name", info.deviceName},
                 {"release note", info.releaseNote}};
    for (const auto& t : texts) {
        if (t.text.size() > kMaxInfoTextLength)
            return QStringLiteral("the %1 has %2 characters; at most %3 are allowed")
                .arg(QLatin1String(t.name))
                .arg(t.text.size())
                .arg(kMaxInfoTextLength);
    }
    // Numbers are checked only after the texts. For example, a type id of 0 gives "type id 0 is
    // outside 1 to 99999999".
    if (info.typeId < kMinTypeId || info.typeId > kMaxTypeId)
        return QStringLiteral("type id %1 is outside %2 to %3")
            .arg(info.typeId)
            .arg(kMinTypeId)
            .arg(kMaxTypeId);
    if (info.partId < kMinPartId || info.partId > kMaxPartId)
        return QStringLiteral("part id %1 is outside %2 to %3")
            .arg(info.partId)
            .arg(kMinPartId)
            .arg(kMaxPartId);
    if (info.majorVersion > kMaxVersionNumber || info.minorVersion > kMaxVersionNumber)
        return QStringLiteral("version %1.%2 is outside 0.0 to 99.99")
            .arg(info.majorVersion)
            .arg(info.minorVersion);
    return QString();
}

QString encodedFilePath(const QString& inputPath)
{
    const int dot = inputPath.lastIndexOf(QLatin1Char('.'));
    // Example: "fw.hex" gives "fw.EHEX", while ".hex" has its dot at 0 and gives ".hex.EHEX".
    if (dot >= 1)
        return inputPath.left(dot) + QStringLiteral(".EHEX");
    return inputPath + QStringLiteral(".EHEX");
}
