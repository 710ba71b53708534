/*
 * Loads one HEX or EHEX file for inspection and prints its firmware information, image range, CRC
 * and upload status, either as aligned text lines or as one compact JSON object. InfoCommand::run
 * checks that exactly one FILE was given, opens it through openFirmware, then hands the loaded
 * HexManager to printText or printJson depending on --json. Both printers read only from the
 * HexManager and share formName for the form label. The exit status follows the file's validity
 * alone, and makeInfoCommand hands out a new instance as a plain Command.
 */
#include "cli/Command.h"

#include "firmware/HexManager.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <memory>

namespace {
// Gives the label used by both outputs; Invalid, and any value that matches none of the listed
// enumerators, leaves the switch and ends as "invalid".
QString formName(HexManager::Form form)
{
    switch (form) {
    case HexManager::Form::Plain:
        return QStringLiteral("plain");
    case HexManager::Form::Encoded:
        return QStringLiteral("encoded");
    case HexManager::Form::PlainOrEncoded:
        return QStringLiteral("plain or encoded");
    case HexManager::Form::Invalid:
        break;
    }
    return QStringLiteral("invalid");
}
} // namespace

namespace {

// Every key is written even for an invalid file, so a reader finds "valid", "error" and the image
// figures in the same object.
void printJson(const HexManager& hexFile)
{
    const FirmwareInfo& info = hexFile.info();
    // Unsigned 32-bit subtraction; for example, start 0x9D000000 and end 0x9D010000 give 0x10000,
    // that is 65536.
    const quint32 size = hexFile.endAddress() - hexFile.startAddress();
    const QString form = formName(hexFile.form());
    QJsonObject o;
    o.insert(QStringLiteral("manufacturer"), info.manufacturer);
    o.insert(QStringLiteral("deviceName"), info.deviceName);
    // Widened to qint64 because QJsonValue has no unsigned 32-bit constructor, and a value above
    // 2147483647 would not fit an int; the addresses and size below are widened the same way.
    o.insert(QStringLiteral("typeId"), qint64(info.typeId));
    o.insert(QStringLiteral("partId"), int(info.partId));
    o.insert(QStringLiteral("majorVersion"), int(info.majorVersion));
    o.insert(QStringLiteral("minorVersion"), int(info.minorVersion));
    o.insert(QStringLiteral("releaseNote"), info.releaseNote);
    o.insert(QStringLiteral("fileSize"), info.fileSize);
    o.insert(QStringLiteral("valid"), info.valid);
    o.insert(QStringLiteral("form"), form);
    o.insert(QStringLiteral("error"), hexFile.errorString());
    o.insert(QStringLiteral("records"), hexFile.recordCount());
    o.insert(QStringLiteral("startAddress"), qint64(hexFile.startAddress()));
    o.insert(QStringLiteral("endAddress"), qint64(hexFile.endAddress()));
    o.insert(QStringLiteral("size"), qint64(size));
    o.insert(QStringLiteral("crc"), int(hexFile.crc()));
    o.insert(QStringLiteral("uploadable"), hexFile.isUploadable());
    o.insert(QStringLiteral("uploadProblem"), hexFile.uploadProblem());
    o.insert(QStringLiteral("recordsOutsideImage"), hexFile.recordsOutsideImage());
    o.insert(QStringLiteral("recordsStraddlingImage"), hexFile.recordsStraddlingImage());
    // Compact output puts the whole object on one line with no trailing line break, so one is
    // added here.
    out() << QJsonDocument(o).toJson(QJsonDocument::Compact) << "\n";
}

// The path and the strings taken from the file go through printablePath and printable before they
// are shown.
void printText(const HexManager& hexFile, const QString& path)
{
    const FirmwareInfo& info = hexFile.info();
    const quint32 size = hexFile.endAddress() - hexFile.startAddress();
    const QString form = formName(hexFile.form());
    // Upper-case hex, zero-padded on the left to the given width with a 0x prefix; for example,
    // 0x1A2B with 8 digits gives "0x00001A2B". A longer value is not cut, because rightJustified
    // does not truncate by default.
    auto hex = [](quint32 v, int digits) {
        return QStringLiteral("0x") +
               QString::number(v, 16).toUpper().rightJustified(digits, QLatin1Char('0'));
    };
    out() << "File:          " << printablePath(path) << "\n"
          << "Manufacturer:  " << printable(info.manufacturer) << "\n"
          << "Device name:   " << printable(info.deviceName) << "\n"
          << "Type id:       " << info.typeId << "\n"
          << "Part id:       " << int(info.partId) << "\n"
          << "Version:       " << int(info.majorVersion) << "." << int(info.minorVersion) << "\n"
          << "Release note:  " << printable(info.releaseNote) << "\n"
          << "File size:     " << info.fileSize << "\n"
          << "Valid:         "
          << (info.valid ? QStringLiteral("yes")
                         : QStringLiteral("no (%1)").arg(printable(hexFile.errorString())))
          << "\n"
          << "Form:          " << form << "\n"
          << "Records:       " << hexFile.recordCount() << "\n"
          << "Start address: " << hex(hexFile.startAddress(), 8) << "\n"
          << "End address:   " << hex(hexFile.endAddress(), 8) << "\n"
          << "Image size:    " << size << "\n"
          << "CRC:           " << hex(hexFile.crc(), 4) << " (" << hexFile.crc() << ")\n"
          << "Outside image: " << hexFile.recordsOutsideImage()
          << " data record(s) (sent to the device, not covered by the CRC)\n"
          << "Uploadable:    "
          << (hexFile.isUploadable()
                  ? QStringLiteral("yes")
                  : QStringLiteral("no (%1)").arg(printable(hexFile.uploadProblem())))
          << "\n";
    // The text output shows this line only when the count is non-zero, while the JSON object
    // always carries recordsStraddlingImage.
    if (hexFile.recordsStraddlingImage() > 0)
        out() << "Warning:       " << hexFile.recordsStraddlingImage()
              << " data record(s) run past the end of the program flash (0x9D4FFFFF) and "
                 "are left out of the image and its CRC\n";
}

class InfoCommand : public Command
{
public:
    InfoCommand()
        : Command(QStringLiteral("info"), QStringLiteral("FILE [--json]"),
                  QStringLiteral("Show the firmware information, range and CRC of a HEX or EHEX "
                                 "file."))
    {
        // The exit statuses listed here are those run returns: ExitOk, ExitInvalid, and whatever
        // openFirmware or the usage check report.
        describe(QStringLiteral("Loads a HEX or EHEX file and shows its firmware information, "
                                "whether it is plain or encoded (told by the record checksums), "
                                "record count, image range and CRC.\nExit status: 0 valid, 1 "
                                "invalid, 2 not readable or wrong call."),
                 {{QStringLiteral("FILE"), QStringLiteral("HEX or EHEX file")}},
                 {{QStringLiteral("json"), QStringLiteral("Print one JSON object.")}});
    }

protected:
    // Open the file, print.
    int run(const QCommandLineParser& parser) override
    {
        // --json is an option and so is not counted; zero or several positional arguments are a
        // wrong call.
        if (parser.positionalArguments().size() != 1) {
            fail() << "expected exactly one FILE\n";
            return ExitUsage;
        }
        const QString path = parser.positionalArguments().first();
        int exitCode = ExitOk;
        // On a null result, exitCode is returned as openFirmware left it, and nothing is printed
        // here.
        const std::unique_ptr<HexManager> hexFile =
            openFirmware(path, FirmwareUse::Inspect, &exitCode);
        if (!hexFile)
            return exitCode;
        if (parser.isSet(QStringLiteral("json")))
            printJson(*hexFile);
        else
            printText(*hexFile, path);
        // Only validity decides the status, so a valid file that cannot be uploaded still exits
        // ExitOk.
        return hexFile->info().valid ? ExitOk : ExitInvalid;
    }
};

} // namespace

std::unique_ptr<Command> makeInfoCommand()
{
    return std::make_unique<InfoCommand>();
}
