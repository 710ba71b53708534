/*
 * Implements the "encode" command, which writes the encoded EHEX file of a plain Intel HEX file.
 * run() checks the paths and opens the input as FirmwareUse::Encode. It starts from the
 * information in the input's own ';' lines and lays any command-line values over it. The merged
 * result is checked with firmwareInfoLimitError() before encodeHexFile() writes the output. After
 * the input has opened, every failure exits with ExitUsage. A written file that holds no
 * program-flash image gets only a warning.
 */
#include "cli/Command.h"

#include "firmware/FirmwareInfoRules.h"
#include "firmware/HexManager.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

#include <memory>

namespace {

// X.Y as the encode dialog reads it: major and minor are separate numbers, so 2.5 and 2.50
// are versions 2.5 and 2.50.
bool parseVersion(const QString& text, quint8* major, quint8* minor)
{
    // Major takes one or two digits; a dot and zero to two minor digits may follow. "2" and "2."
    // both give 2.0, because an empty minor capture converts to 0. "2.5" gives minor 5, "2.50"
    // gives minor 50. Two digits cap each part at 99, which fits a quint8.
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
    // Both LF and CR count as line breaks.
    return text.contains(QLatin1Char('\n')) || text.contains(QLatin1Char('\r'));
}

// The encoded file beside the input: the file name's extension replaced by ".EHEX" (a name
// without one, or a hidden file's leading dot, gets ".EHEX" appended). Dots in folder names
// play no part.
QString defaultOutputPath(const QString& input)
{
    // Example: "fw/app.hex" becomes "fw/app.EHEX", "a.b.hex" becomes "a.b.EHEX" and "app" becomes
    // "app.EHEX". In ".hex" the dot is at index 0 and is kept, giving ".hex.EHEX". In "v1.2/app"
    // the folder's dot is never looked at.
    const QFileInfo info(input);
    QString name = info.fileName();
    const int dot = name.lastIndexOf(QLatin1Char('.'));
    if (dot >= 1)
        name.truncate(dot);
    // For a bare file name path() is ".", so the output stays beside the input.
    return QDir(info.path()).filePath(name + QStringLiteral(".EHEX"));
}

} // namespace

namespace {

QString typeRange()
{
    return QStringLiteral("%1 to %2").arg(kMinTypeId).arg(kMaxTypeId);
}

QString partRange()
{
    return QStringLiteral("%1 to %2").arg(kMinPartId).arg(kMaxPartId);
}

QString versionRange()
{
    // The %1 is used twice, so kMaxVersionNumber fills both the major and the minor place.
    return QStringLiteral("0.0 to %1.%1").arg(kMaxVersionNumber);
}

class EncodeCommand : public Command
{
public:
    EncodeCommand()
        : Command(QStringLiteral("encode"), QStringLiteral("INPUT [-o OUTPUT]"),
                  QStringLiteral("Write the encoded firmware file (EHEX) of a plain HEX file."))
    {
        // Each local has the same name as its function and is already in scope in its own
        // initializer, so the calls are qualified with ::.
        const QString typeRange = ::typeRange();
        const QString partRange = ::partRange();
        const QString versionRange = ::versionRange();
        // The first arg() fills %1 with the text limit. The three-string arg() then fills the
        // lowest remaining markers, %2, %3 and %4, in order.
        describe(
            QStringLiteral("Writes the encoded firmware file (EHEX) of a plain Intel HEX file (an "
                           "encoded file is refused). Information not given comes from the "
                           "input's own ';' lines.\nLimits: texts up to %1 characters, type id "
                           "%2, part id %3, version %4.")
                .arg(kMaxInfoTextLength)
                .arg(typeRange, partRange, versionRange),
            {{QStringLiteral("INPUT"), QStringLiteral("Intel HEX file")}},
            {
                {{QStringLiteral("o"), QStringLiteral("output")},
                 QStringLiteral("Output file (default: beside INPUT, its file name's extension "
                                "replaced by .EHEX)."),
                 QStringLiteral("OUTPUT")},
                {QStringLiteral("manufacturer"), QStringLiteral("Manufacturer."),
                 QStringLiteral("T")},
                {QStringLiteral("device-name"), QStringLiteral("Device name."),
                 QStringLiteral("T")},
                {QStringLiteral("type-id"), QStringLiteral("Type id, %1.").arg(typeRange),
                 QStringLiteral("N")},
                {QStringLiteral("part-id"), QStringLiteral("Part id, %1.").arg(partRange),
                 QStringLiteral("N")},
                {QStringLiteral("version"),
                 QStringLiteral("Version X.Y, %1 (2.5 and 2.50 differ).").arg(versionRange),
                 QStringLiteral("X.Y")},
                {QStringLiteral("release-note"), QStringLiteral("Release note."),
                 QStringLiteral("T")},
            });
    }

protected:
    int run(const QCommandLineParser& parser) override;

private:
    bool readPaths(const QCommandLineParser& parser, QString* input, QString* output) const;
    bool readFields(const QCommandLineParser& parser, FirmwareInfo* fields) const;
};

// INPUT and the output path; false (the error printed) on a wrong call.
bool EncodeCommand::readPaths(const QCommandLineParser& parser, QString* input,
                              QString* output) const
{
    if (parser.positionalArguments().size() != 1) {
        fail() << "expected exactly one INPUT\n";
        return false;
    }
    *input = parser.positionalArguments().first();
    *output = parser.isSet(QStringLiteral("output")) ? parser.value(QStringLiteral("output"))
                                                     : defaultOutputPath(*input);
    // Absolute paths are compared, so "app.EHEX" and "./app.EHEX" count as the same file.
    if (QFileInfo(*input).absoluteFilePath() == QFileInfo(*output).absoluteFilePath()) {
        fail() << "the output would replace the input " << quotedPath(*input) << "\n";
        return false;
    }
    return true;
}

// The information given on the command line over the file's own; false (the error printed)
// when a value does not do.
bool EncodeCommand::readFields(const QCommandLineParser& parser, FirmwareInfo* fields) const
{
    // Only the options that are given replace a field; every other field keeps the value read from
    // the input.
    FirmwareInfo& info = *fields;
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
            fail() << "--" << name << " must not contain a line break\n";
            return false;
        }
    }
    // The type id is parsed straight into info.typeId. The part id first goes through a quint32,
    // because info.partId is narrowed with the cast below.
    if (parser.isSet(QStringLiteral("type-id")) &&
        !parseNumber(parser.value(QStringLiteral("type-id")), kMinTypeId, kMaxTypeId,
                     &info.typeId)) {
        fail() << "--type-id must be a number from " << kMinTypeId << " to " << kMaxTypeId
               << ", not " << quoted(parser.value(QStringLiteral("type-id"))) << "\n";
        return false;
    }
    if (parser.isSet(QStringLiteral("part-id"))) {
        quint32 part = 0;
        if (!parseNumber(parser.value(QStringLiteral("part-id")), kMinPartId, kMaxPartId, &part)) {
            fail() << "--part-id must be a number from " << kMinPartId << " to " << kMaxPartId
                   << ", not " << quoted(parser.value(QStringLiteral("part-id"))) << "\n";
            return false;
        }
        info.partId = quint8(part);
    }
    // parseVersion() writes the major and minor values directly into info.
    if (parser.isSet(QStringLiteral("version")) &&
        !parseVersion(parser.value(QStringLiteral("version")), &info.majorVersion,
                      &info.minorVersion)) {
        fail() << "--version must be X.Y from " << versionRange() << ", not "
               << quoted(parser.value(QStringLiteral("version"))) << "\n";
        return false;
    }
    return true;
}

// Open the input, take the information, write, report.
int EncodeCommand::run(const QCommandLineParser& parser)
{
    QString input;
    QString output;
    if (!readPaths(parser, &input, &output))
        return ExitUsage;
    int exitCode = ExitOk;
    const std::unique_ptr<HexManager> hex = openFirmware(input, FirmwareUse::Encode, &exitCode);
    if (!hex)
        return exitCode;
    FirmwareInfo info = hex->info();
    if (!readFields(parser, &info))
        return ExitUsage;
    // The limits are checked on the merged information. A value that comes only from the input's
    // own lines and is out of range also stops here, which is why the message points to the option
    // that would replace it.
    const QString limitError = firmwareInfoLimitError(info);
    if (!limitError.isEmpty()) {
        fail() << limitError << " (give the value with its option; see --help)\n";
        return ExitUsage;
    }
    // A failed write also exits with ExitUsage, the same status as an input that cannot be read.
    if (!hex->encodeHexFile(input, output, &info)) {
        fail() << "cannot write " << quotedPath(output) << ": " << hex->errorString() << "\n";
        return ExitUsage;
    }
    out() << "Written: " << printablePath(output) << "\n";
    // The file has already been written at this point, so the exit status stays ExitOk despite the
    // warning.
    if (!hex->hasImage())
        fail() << "warning: " << printablePath(output)
               << " holds nothing for the device's program flash (0x9D000000 to 0x9D4FFFFF); "
                  "it cannot be uploaded\n";
    return ExitOk;
}

} // namespace

std::unique_ptr<Command> makeEncodeCommand()
{
    return std::make_unique<EncodeCommand>();
}
