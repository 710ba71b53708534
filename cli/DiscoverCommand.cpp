/*
 * Implements the "discover" command. readWanted() turns either one or more encoded firmware files,
 * or a --type-id and --part-id pair, into the kinds to poll for. run() then has the shared
 * searchDevices() poll until the timeout, or until --expect devices have answered. list() prints
 * the devices as a table or as one compact JSON array, and uses the same FirmwareSet to name the
 * file each device takes. warn() follows with what the list cannot show: ignored replies, device
 * ids heard from several addresses, and a search that no network answered.
 */
#include "cli/Command.h"

#include "firmware/HexManager.h"
#include "net/Discovery.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <memory>

namespace {

// The file a device takes, when several were given.
QString fileOf(const FirmwareSet& files, const FixtureInfo& f)
{
    // fileFor() gives null when no file in the set has this device's type id and part id; the
    // device then gets an empty file name.
    const HexManager* file = files.fileFor(f.typeId, f.partId);
    return file ? QFileInfo(file->filePath()).fileName() : QString();
}

// The devices come out in the map's order, which is ascending device id because QMap keeps its
// keys sorted. `success` is the search's "any device answered" flag; only the table's closing
// count line uses it.
void list(const QCommandLineParser& parser, const QMap<quint32, FixtureInfo>& fixtures,
          const FirmwareSet& files, bool success)
{
    // The file column, or the "file" key in JSON, appears only when more than one file was given.
    const bool byFile = files.size() > 1;
    if (parser.isSet(QStringLiteral("json"))) {
        QJsonArray list;
        for (const FixtureInfo& f : fixtures) {
            // deviceId goes in as a double because a double holds every quint32 exactly, while an
            // int would turn ids above 2147483647 negative.
            QJsonObject o{
                {QStringLiteral("name"), f.name()}, // JSON escapes it
                {QStringLiteral("address"), QHostAddress(f.ipAddress).toString()},
                {QStringLiteral("deviceId"), double(f.deviceId)},
                {QStringLiteral("partId"), int(f.partId)},
                {QStringLiteral("majorVersion"), int(f.majorVersion)},
                {QStringLiteral("minorVersion"), int(f.minorVersion)},
                {QStringLiteral("appPort"), int(f.appPort)},
            };
            if (byFile)
                o.insert(QStringLiteral("file"), fileOf(files, f));
            list.append(o);
        }
        out() << QJsonDocument(list).toJson(QJsonDocument::Compact) << "\n";
    } else {
        // In QString::arg a negative field width pads on the right, so the column is left-aligned,
        // and a positive one pads on the left. The App port column gets width 0 when it ends the
        // line, so no trailing spaces are written.
        const QString columns = QStringLiteral("%1  %2  %3  %4  %5  %6");
        out() << columns.arg(QStringLiteral("Name"), -24)
                     .arg(QStringLiteral("Address"), -15)
                     .arg(QStringLiteral("Device id"), 10)
                     .arg(QStringLiteral("Part"), 4)
                     .arg(QStringLiteral("Version"), -7)
                     .arg(QStringLiteral("App port"), byFile ? -8 : 0)
              << (byFile ? "  File\n" : "\n");
        for (const FixtureInfo& f : fixtures) {
            // The table passes the name and the file name through printable(), while the JSON
            // output writes the raw name and leaves the escaping to JSON.
            out() << columns.arg(printable(f.name()), -24)
                         .arg(QHostAddress(f.ipAddress).toString(), -15)
                         .arg(f.deviceId, 10)
                         .arg(f.partId, 4)
                         .arg(QStringLiteral("%1.%2").arg(f.majorVersion).arg(f.minorVersion), -7)
                         .arg(f.appPort, byFile ? -8 : 0)
                  << (byFile ? QStringLiteral("  ") + printable(fileOf(files, f)) : QString())
                  << "\n";
        }
        // The note is shown only when some device answered but none made it into the list.
        out() << fixtures.size() << " device(s) found"
              << (success && fixtures.isEmpty() ? " (other devices answered)" : "") << "\n";
    }
    // The list is flushed before warn() starts writing its lines to stderr.
    out().flush();
}

class DiscoverCommand : public Command
{
public:
    DiscoverCommand()
        : Command(QStringLiteral("discover"),
                  QStringLiteral("FILE.EHEX... | --type-id N --part-id N [--timeout MS] "
                                 "[--expect N] [--interface NAME] [--json]"),
                  QStringLiteral("Search the local network for compatible devices."))
    {
        // --timeout has the default 15000, so parser.value("timeout") in run() is never empty when
        // the option is left out.
        describe(
            QStringLiteral("Searches the local network for devices that can take a firmware: "
                           "polls by broadcast for the firmware's type id and part id and lists "
                           "every device that answers, in ascending device id order. With "
                           "several files it polls for each file's type id and part id and "
                           "names the file each device takes.\nExit "
                           "status: 0 devices found, 1 none found or the file is not a valid "
                           "encoded firmware file, 2 wrong call or file not readable."),
            {{QStringLiteral("FILE.EHEX"),
              QStringLiteral("Firmware whose type id and part id to poll for (one or more, "
                             "one for each type id and part id).")}},
            {
                {QStringLiteral("type-id"), QStringLiteral("Type id to poll for."),
                 QStringLiteral("N")},
                {QStringLiteral("part-id"), QStringLiteral("Part id to poll for."),
                 QStringLiteral("N")},
                {QStringLiteral("timeout"), QStringLiteral("Length of the search (default 15000)."),
                 QStringLiteral("MS"), QStringLiteral("15000")},
                expectOption(),
                interfaceOption(),
                {QStringLiteral("json"), QStringLiteral("Print one JSON array.")},
            });
    }

protected:
    int run(const QCommandLineParser& parser) override;

private:
    int readWanted(const QCommandLineParser& parser, FirmwareSet* files,
                   QVector<Discovery::Kind>* kinds) const;
    void warn(const Discovery& discovery) const;
};

// The type ids and part ids to poll for: the files', or the ones given. Returns an exit
// status other than ExitOk, the error printed, when the call or a file does not do.
int DiscoverCommand::readWanted(const QCommandLineParser& parser, FirmwareSet* files,
                                QVector<Discovery::Kind>* kinds) const
{
    // Files and ids exclude each other. Files are used only when neither id option is set, and ids
    // only when both are set and no file is given. Every other mix, including giving nothing at
    // all, is a usage error. FirmwareUse::Upload requires valid encoded files: a file that is not
    // valid exits 1, an unreadable file exits 2.
    int exitCode = ExitOk;
    const QStringList paths = parser.positionalArguments();
    const bool byIds =
        parser.isSet(QStringLiteral("type-id")) || parser.isSet(QStringLiteral("part-id"));
    if (!paths.isEmpty() && !byIds) {
        if (!openFirmwareSet(paths, FirmwareUse::Upload, files, &exitCode))
            return exitCode;
        *kinds = files->kinds();
        return ExitOk;
    }
    if (paths.isEmpty() && parser.isSet(QStringLiteral("type-id")) &&
        parser.isSet(QStringLiteral("part-id"))) {
        quint32 typeId = 0;
        quint32 partId = 0;
        // The type id may use the full 32-bit range. The part id is limited to 0 to 255, so the
        // quint8 cast below cannot truncate it.
        if (!parseNumber(parser.value(QStringLiteral("type-id")), 0, 0xffffffffu, &typeId) ||
            !parseNumber(parser.value(QStringLiteral("part-id")), 0, 255, &partId)) {
            fail() << "--type-id must be 0 to 4294967295 and --part-id 0 "
                      "to 255\n";
            return ExitUsage;
        }
        kinds->append({typeId, quint8(partId)});
        return ExitOk;
    }
    fail() << "give either FILE.EHEX (one or more) or both --type-id and --part-id\n";
    return ExitUsage;
}

// What the user should know beside the list.
void DiscoverCommand::warn(const Discovery& discovery) const
{
    // droppedReplies() counts the replies from devices beyond the first kMaxFixtures.
    if (discovery.droppedReplies() > 0)
        fail() << "more than " << Discovery::kMaxFixtures << " devices answered; "
               << discovery.droppedReplies() << " replies of further devices were ignored\n";
    // sharedDeviceIds() maps a device id to every address it answered from. Because the list is
    // keyed by device id, only one entry per id is shown.
    const QMap<quint32, QSet<quint32>> shared = discovery.sharedDeviceIds();
    for (auto it = shared.constBegin(); it != shared.constEnd(); ++it)
        fail() << "warning: device id " << it.key() << " answered from "
               << dottedAddresses(it.value()).join(QLatin1Char(' '))
               << "; only one of them is listed\n";
    // An own address that is still 0 after the search is taken to mean that no network answered.
    if (Ethernet::instance().ownAddress() == 0)
        fail() << "no network answered during the search\n";
}

// Search, list, warn.
int DiscoverCommand::run(const QCommandLineParser& parser)
{
    // The interface is checked first, so a wrong adapter name fails before any file is opened.
    if (!applyInterface(parser))
        return ExitUsage;
    FirmwareSet files;
    QVector<Discovery::Kind> kinds;
    const int exitCode = readWanted(parser, &files, &kinds);
    if (exitCode != ExitOk)
        return exitCode;
    quint32 timeout = 0;
    // The timeout runs from 1 ms up to 86,400,000 ms, one day, which fits in the int that
    // searchDevices() takes.
    if (!parseNumber(parser.value(QStringLiteral("timeout")), 1, 24 * 3600 * 1000, &timeout)) {
        fail() << "--timeout must be a positive number of milliseconds, not "
               << quoted(parser.value(QStringLiteral("timeout"))) << "\n";
        return ExitUsage;
    }
    quint32 expect = 0;
    if (!readExpect(parser, &expect))
        return ExitUsage;
    bool success = false;
    const QMap<quint32, FixtureInfo> fixtures = searchDevices(
        kinds, int(timeout),
        [expect](const QMap<quint32, FixtureInfo>& found, qint64) {
            return expect > 0 && quint32(found.size()) >= expect;
        },
        &success);
    list(parser, fixtures, files, success);
    warn(Discovery::instance());
    // An empty list exits with ExitInvalid, even when other devices answered.
    return fixtures.isEmpty() ? ExitInvalid : ExitOk;
}

} // namespace

std::unique_ptr<Command> makeDiscoverCommand()
{
    return std::make_unique<DiscoverCommand>();
}
