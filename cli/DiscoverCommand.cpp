#include "cli/Command.h"

#include "firmware/HexManager.h"
#include "net/Discovery.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <memory>

namespace {

void list(const QCommandLineParser& parser, const QMap<quint32, FixtureInfo>& fixtures,
          bool success)
{
    if (parser.isSet(QStringLiteral("json"))) {
        QJsonArray list;
        for (const FixtureInfo& f : fixtures) {
            list.append(QJsonObject{
                {QStringLiteral("name"), f.name()}, // JSON escapes it
                {QStringLiteral("address"), QHostAddress(f.ipAddress).toString()},
                {QStringLiteral("deviceId"), double(f.deviceId)},
                {QStringLiteral("partId"), int(f.partId)},
                {QStringLiteral("majorVersion"), int(f.majorVersion)},
                {QStringLiteral("minorVersion"), int(f.minorVersion)},
                {QStringLiteral("appPort"), int(f.appPort)},
            });
        }
        out() << QJsonDocument(list).toJson(QJsonDocument::Compact) << "\n";
    } else {
        out() << QStringLiteral("%1  %2  %3  %4  %5  %6\n")
                     .arg(QStringLiteral("Name"), -24)
                     .arg(QStringLiteral("Address"), -15)
                     .arg(QStringLiteral("Device id"), 10)
                     .arg(QStringLiteral("Part"), 4)
                     .arg(QStringLiteral("Version"), -7)
                     .arg(QStringLiteral("App port"));
        for (const FixtureInfo& f : fixtures) {
            out() << QStringLiteral("%1  %2  %3  %4  %5  %6\n")
                         .arg(printable(f.name()), -24)
                         .arg(QHostAddress(f.ipAddress).toString(), -15)
                         .arg(f.deviceId, 10)
                         .arg(f.partId, 4)
                         .arg(QStringLiteral("%1.%2").arg(f.majorVersion).arg(f.minorVersion), -7)
                         .arg(f.appPort);
        }
        out() << fixtures.size() << " device(s) found"
              << (success && fixtures.isEmpty() ? " (other devices answered)" : "") << "\n";
    }
    out().flush();
}

class DiscoverCommand : public Command
{
public:
    DiscoverCommand()
        : Command(QStringLiteral("discover"),
                  QStringLiteral("FILE.EHEX | --type-id N --part-id N [--timeout MS] "
                                 "[--interface NAME] [--json]"),
                  QStringLiteral("Search the local network for compatible devices."))
    {
        describe(
            QStringLiteral("Searches the local network for devices that can take a firmware: "
                           "polls by broadcast for the firmware's type id and part id and lists "
                           "every device that answers, in ascending device id order.\nExit "
                           "status: 0 devices found, 1 none found or the file is not a valid "
                           "encoded firmware file, 2 wrong call or file not readable."),
            {{QStringLiteral("FILE.EHEX"),
              QStringLiteral("Firmware whose type id and part id to poll for.")}},
            {
                {QStringLiteral("type-id"), QStringLiteral("Type id to poll for."),
                 QStringLiteral("N")},
                {QStringLiteral("part-id"), QStringLiteral("Part id to poll for."),
                 QStringLiteral("N")},
                {QStringLiteral("timeout"), QStringLiteral("Length of the search (default 15000)."),
                 QStringLiteral("MS"), QStringLiteral("15000")},
                interfaceOption(),
                {QStringLiteral("json"), QStringLiteral("Print one JSON array.")},
            });
    }

protected:
    int run(const QCommandLineParser& parser) override;

private:
    int readWanted(const QCommandLineParser& parser, quint32* typeId, quint32* partId) const;
    void warn(const Discovery& discovery) const;
};

// The type id and part id to poll for: a file's, or the ones given. Returns an exit status
// other than ExitOk, the error printed, when the call or the file does not do.
int DiscoverCommand::readWanted(const QCommandLineParser& parser, quint32* typeId,
                                quint32* partId) const
{
    int exitCode = ExitOk;
    const QStringList files = parser.positionalArguments();
    const bool byIds =
        parser.isSet(QStringLiteral("type-id")) || parser.isSet(QStringLiteral("part-id"));
    if (files.size() == 1 && !byIds) {
        const std::unique_ptr<HexManager> hex =
            openFirmware(files[0], FirmwareUse::Upload, &exitCode);
        if (!hex)
            return exitCode;
        *typeId = hex->info().typeId;
        *partId = hex->info().partId;
        return ExitOk;
    }
    if (files.isEmpty() && parser.isSet(QStringLiteral("type-id")) &&
        parser.isSet(QStringLiteral("part-id"))) {
        if (!parseNumber(parser.value(QStringLiteral("type-id")), 0, 0xffffffffu, typeId) ||
            !parseNumber(parser.value(QStringLiteral("part-id")), 0, 255, partId)) {
            fail() << "--type-id must be 0 to 4294967295 and --part-id 0 "
                      "to 255\n";
            return ExitUsage;
        }
        return ExitOk;
    }
    fail() << "give either FILE.EHEX or both --type-id and --part-id\n";
    return ExitUsage;
}

// What the user should know beside the list.
void DiscoverCommand::warn(const Discovery& discovery) const
{
    if (discovery.droppedReplies() > 0)
        fail() << "more than " << Discovery::kMaxFixtures << " devices answered; "
               << discovery.droppedReplies() << " replies of further devices were ignored\n";
    const QMap<quint32, QSet<quint32>> shared = discovery.sharedDeviceIds();
    for (auto it = shared.constBegin(); it != shared.constEnd(); ++it)
        fail() << "warning: device id " << it.key() << " answered from "
               << dottedAddresses(it.value()).join(QLatin1Char(' '))
               << "; only one of them is listed\n";
    if (Ethernet::instance().ownAddress() == 0)
        fail() << "no network answered during the search\n";
}

// Search, list, warn.
int DiscoverCommand::run(const QCommandLineParser& parser)
{
    if (!applyInterface(parser))
        return ExitUsage;
    quint32 typeId = 0;
    quint32 partId = 0;
    const int exitCode = readWanted(parser, &typeId, &partId);
    if (exitCode != ExitOk)
        return exitCode;
    quint32 timeout = 0;
    if (!parseNumber(parser.value(QStringLiteral("timeout")), 1, 24 * 3600 * 1000, &timeout)) {
        fail() << "--timeout must be a positive number of milliseconds\n";
        return ExitUsage;
    }
    bool success = false;
    const QMap<quint32, FixtureInfo> fixtures =
        searchDevices(typeId, quint8(partId), int(timeout), {}, &success);
    list(parser, fixtures, success);
    warn(Discovery::instance());
    return fixtures.isEmpty() ? ExitInvalid : ExitOk;
}

} // namespace

std::unique_ptr<Command> makeDiscoverCommand()
{
    return std::make_unique<DiscoverCommand>();
}
