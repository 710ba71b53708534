#include "CliCommon.h"

#include "FirmwareInfoRules.h"
#include "HexManager.h"

#include <QFileInfo>
#include <QRegularExpression>

#include <memory>

namespace {

bool parseNumber(const QString& text, quint32 max, quint32* value)
{
    static const QRegularExpression digits(QStringLiteral("^[0-9]{1,10}$"));
    if (!digits.match(text).hasMatch())
        return false;
    bool ok = false;
    const qulonglong v = text.toULongLong(&ok);
    if (!ok || v > max)
        return false;
    *value = quint32(v);
    return true;
}

// X.Y as the encode dialog reads it: major and minor are separate numbers, so 2.5 and 2.50
// are versions 2.5 and 2.50.
bool parseVersion(const QString& text, quint8* major, quint8* minor)
{
    static const QRegularExpression version(QStringLiteral("^([0-9]{1,2})(?:\\.([0-9]{0,2}))?$"));
    const QRegularExpressionMatch m = version.match(text);
    if (!m.hasMatch())
        return false;
    *major = quint8(m.captured(1).toUInt());
    *minor = quint8(m.captured(2).toUInt());
    return true;
}

bool hasLineBreak(const QString& text)
{
    return text.contains(QLatin1Char('\n')) || text.contains(QLatin1Char('\r'));
}

} // namespace

int runEncode(const QStringList& args)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Writes the encoded firmware file (EHEX) of an Intel HEX file. Information not given "
        "comes from the input's own ';' lines.\nLimits: texts up to 100 characters, type id 1 "
        "to 99999999, part id 1 to 99, version 0.0 to 99.99."));
    parser.addPositionalArgument(QStringLiteral("INPUT"), QStringLiteral("Intel HEX file"));
    parser.addOptions({
        {{QStringLiteral("o"), QStringLiteral("output")},
         QStringLiteral("Output file (default: INPUT with the extension .EHEX)."),
         QStringLiteral("OUTPUT")},
        {QStringLiteral("manufacturer"), QStringLiteral("Manufacturer."), QStringLiteral("T")},
        {QStringLiteral("device-name"), QStringLiteral("Device name."), QStringLiteral("T")},
        {QStringLiteral("type-id"), QStringLiteral("Type id, 1 to 99999999."), QStringLiteral("N")},
        {QStringLiteral("part-id"), QStringLiteral("Part id, 1 to 99."), QStringLiteral("N")},
        {QStringLiteral("version"),
         QStringLiteral("Version X.Y, 0.0 to 99.99 (2.5 and 2.50 "
                        "differ)."),
         QStringLiteral("X.Y")},
        {QStringLiteral("release-note"), QStringLiteral("Release note."), QStringLiteral("T")},
    });
    int exitCode = ExitOk;
    if (!parseCommand(parser, args, &exitCode))
        return exitCode;
    if (parser.positionalArguments().size() != 1) {
        err() << "firmware-cli encode: expected exactly one INPUT\n";
        return ExitUsage;
    }
    const QString input = parser.positionalArguments().first();
    const QString output = parser.isSet(QStringLiteral("output"))
                               ? parser.value(QStringLiteral("output"))
                               : encodedFilePath(input);
    if (QFileInfo(input).absoluteFilePath() == QFileInfo(output).absoluteFilePath()) {
        err() << "firmware-cli encode: the output would replace the input '" << input << "'\n";
        return ExitUsage;
    }

    auto hex = std::make_unique<HexManager>();
    if (!QFileInfo(input).isFile() || !hex->loadHexFile(input)) {
        err() << "firmware-cli encode: cannot open '" << input << "'\n";
        return ExitUsage;
    }
    if (!hex->info().valid) {
        err() << "firmware-cli encode: '" << input
              << "' is not a valid HEX file (no records, or a line that is not a record)\n";
        return ExitInvalid;
    }

    FirmwareInfo info = hex->info();
    const struct
    {
        const char* option;
        QString* field;
    } texts[] = {{"manufacturer", &info.manufacturer},
                 {"device-name", &info.deviceName},
                 {"release-note", &info.releaseNote}};
    for (const auto& t : texts) {
        const QString name = QLatin1String(t.option);
        if (!parser.isSet(name))
            continue;
        *t.field = parser.value(name);
        if (hasLineBreak(*t.field)) {
            err() << "firmware-cli encode: --" << name << " must not contain a line break\n";
            return ExitUsage;
        }
    }
    if (parser.isSet(QStringLiteral("type-id")) &&
        !parseNumber(parser.value(QStringLiteral("type-id")), kMaxTypeId, &info.typeId)) {
        err() << "firmware-cli encode: --type-id must be a number from 1 to 99999999\n";
        return ExitUsage;
    }
    if (parser.isSet(QStringLiteral("part-id"))) {
        quint32 part = 0;
        if (!parseNumber(parser.value(QStringLiteral("part-id")), kMaxPartId, &part)) {
            err() << "firmware-cli encode: --part-id must be a number from 1 to 99\n";
            return ExitUsage;
        }
        info.partId = quint8(part);
    }
    if (parser.isSet(QStringLiteral("version")) &&
        !parseVersion(parser.value(QStringLiteral("version")), &info.majorVersion,
                      &info.minorVersion)) {
        err() << "firmware-cli encode: --version must be X.Y from 0.0 to 99.99\n";
        return ExitUsage;
    }
    const QString limitError = firmwareInfoLimitError(info);
    if (!limitError.isEmpty()) {
        err() << "firmware-cli encode: " << limitError
              << " (give the value with its option; see --help)\n";
        return ExitUsage;
    }

    if (!hex->encodeHexFile(input, output, &info)) {
        err() << "firmware-cli encode: cannot write '" << output << "'\n";
        return ExitUsage;
    }
    out() << "Written: " << output << "\n";
    return ExitOk;
}
