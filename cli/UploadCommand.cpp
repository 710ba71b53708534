#include "CliCommon.h"
#include "UploadRun.h"

#include "Discovery.h"
#include "HexManager.h"
#include "Terminal.h"
#include "UploadRules.h"

#include <QHostAddress>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSet>
#include <QTimer>

#include <csignal>
#include <memory>

namespace {

volatile std::sig_atomic_t s_interrupted = 0;
void interrupt(int)
{
    s_interrupted = 1;
}

QString versionText(quint8 major, quint8 minor)
{
    return QStringLiteral("%1.%2").arg(major).arg(minor);
}

// What the user asked to upload to, before the search.
struct Selection
{
    bool all = false;
    bool force = false;
    bool allowDowngrade = false;
    QList<quint32> deviceIds;
    QList<quint32> addresses;
    bool named() const { return !deviceIds.isEmpty() || !addresses.isEmpty(); }
};

// A target left out, with the reason; these count as not passed.
struct Skipped
{
    QString who;
    QString reason;
};

// Searches until the time-out, Ctrl+C, or until every named device has answered.
QMap<quint32, FixtureInfo> search(const HexManager& firmware, const Selection& selection,
                                  int timeoutMs)
{
    return searchDevices(QStringLiteral("upload"), firmware.info().typeId, firmware.info().partId,
                         timeoutMs, [&selection] {
                             return s_interrupted ||
                                    (selection.named() && !selection.all &&
                                     UploadRules::allNamedFound(Discovery::instance().fixtures(),
                                                                selection.deviceIds,
                                                                selection.addresses));
                         });
}

QString who(const FixtureInfo& f)
{
    return QStringLiteral("%1 (device id %2)")
        .arg(QHostAddress(f.ipAddress).toString())
        .arg(f.deviceId);
}

} // namespace

int runUpload(const QStringList& args)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Uploads an encoded firmware file to devices on the local network: searches for "
        "compatible devices (type id and part id of the file), then connects to each target's "
        "bootloader, erases, programs, verifies and starts the new application.\n"
        "Targets: --all, or --device/--address (repeatable), or --force. A device that runs a "
        "newer version than the file is left out unless --allow-downgrade is given.\n"
        "Ctrl+C cancels the uploads that have not begun erasing and waits for the others.\n"
        "Exit status: 0 every target passed, 1 a target failed or was left out, or none was "
        "found, 2 wrong call or file not readable."));
    parser.addPositionalArgument(QStringLiteral("FILE.EHEX"),
                                 QStringLiteral("Firmware to upload."));
    parser.addOptions({
        {QStringLiteral("all"), QStringLiteral("Every compatible device found.")},
        {QStringLiteral("device"), QStringLiteral("The device with this device id (repeatable)."),
         QStringLiteral("ID")},
        {QStringLiteral("address"), QStringLiteral("The device at this IPv4 address (repeatable)."),
         QStringLiteral("IP")},
        {QStringLiteral("allow-downgrade"),
         QStringLiteral("Also devices that run a newer version than the file.")},
        {QStringLiteral("force"),
         QStringLiteral("No search and no request to leave the application: the device that "
                        "waits in its bootloader at 192.168.1.1, of any type; with --address, "
                        "the bootloaders at those addresses instead (to recover a device that "
                        "an interrupted upload left in its bootloader).")},
        {QStringLiteral("parallel"),
         QStringLiteral("Devices uploaded at once, 1 to 10 (default 1)."), QStringLiteral("N"),
         QStringLiteral("1")},
        {QStringLiteral("timeout"),
         QStringLiteral("Length of the search (default 15000; it ends early once every named "
                        "device has answered)."),
         QStringLiteral("MS"), QStringLiteral("15000")},
        interfaceOption(),
        {QStringLiteral("json"), QStringLiteral("Print the results as one JSON object.")},
    });
    int exitCode = ExitOk;
    if (!parseCommand(parser, args, &exitCode))
        return exitCode;
    if (!applyInterfaceOption(QStringLiteral("upload"), parser))
        return ExitUsage;

    Selection selection;
    selection.all = parser.isSet(QStringLiteral("all"));
    selection.force = parser.isSet(QStringLiteral("force"));
    selection.allowDowngrade = parser.isSet(QStringLiteral("allow-downgrade"));
    for (const QString& text : parser.values(QStringLiteral("device"))) {
        quint32 id = 0;
        if (!parseNumber(text, 0, 0xffffffffu, &id)) {
            err() << "firmware-cli upload: --device takes a device id from 0 to 4294967295\n";
            return ExitUsage;
        }
        selection.deviceIds.append(id);
    }
    for (const QString& text : parser.values(QStringLiteral("address"))) {
        // Dotted quads only: "1.2.3" would otherwise mean 1.2.0.3.
        static const QRegularExpression quad(QStringLiteral("^\\d{1,3}(\\.\\d{1,3}){3}$"));
        QHostAddress address;
        if (!quad.match(text).hasMatch() || !address.setAddress(text) ||
            address.protocol() != QAbstractSocket::IPv4Protocol) {
            err() << "firmware-cli upload: --address takes an IPv4 address, not '"
                  << printable(text) << "'\n";
            return ExitUsage;
        }
        selection.addresses.append(address.toIPv4Address());
    }
    // --force takes --address as the bootloaders to go to, and no --device.
    const bool searched = selection.named() && !selection.force;
    const int ways = (selection.all ? 1 : 0) + (searched ? 1 : 0) + (selection.force ? 1 : 0);
    if (ways != 1 || (selection.force && !selection.deviceIds.isEmpty())) {
        err() << "firmware-cli upload: choose the targets with one of --all, --device/--address, "
                 "--force or --force --address\n";
        return ExitUsage;
    }
    quint32 parallel = 1;
    if (!parseNumber(parser.value(QStringLiteral("parallel")), 1, 10, &parallel)) {
        err() << "firmware-cli upload: --parallel must be 1 to 10\n";
        return ExitUsage;
    }
    quint32 timeout = 0;
    if (!parseNumber(parser.value(QStringLiteral("timeout")), 1, 24 * 3600 * 1000, &timeout)) {
        err() << "firmware-cli upload: --timeout must be a positive number of milliseconds\n";
        return ExitUsage;
    }
    const QStringList files = parser.positionalArguments();
    if (files.size() != 1) {
        err() << "firmware-cli upload: give one FILE.EHEX\n";
        return ExitUsage;
    }
    const std::unique_ptr<HexManager> firmware =
        loadFirmware(QStringLiteral("upload"), files[0], FirmwareUse::Upload, &exitCode);
    if (!firmware)
        return exitCode;

    std::signal(SIGINT, interrupt);
    std::signal(SIGTERM, interrupt);
    const bool json = parser.isSet(QStringLiteral("json"));
    const FirmwareInfo& info = firmware->info();
    QList<FixtureInfo> targets;
    QList<Skipped> skipped;
    QStringList warnings;
    if (selection.force) {
        // Any type, no ENTER_PROGRAM: each waits in its bootloader.
        QList<quint32> addresses = selection.addresses;
        if (addresses.isEmpty())
            addresses.append(UploadRules::kForcedAddress);
        QSet<quint32> taken;
        for (quint32 address : qAsConst(addresses)) {
            if (taken.contains(address))
                continue; // named twice
            taken.insert(address);
            targets.append(UploadRules::forcedTarget(address));
        }
    } else {
        if (!json)
            out() << "Searching for devices of type " << info.typeId << ", part " << info.partId
                  << "...\n"
                  << Qt::flush;
        const QMap<quint32, FixtureInfo> found = search(*firmware, selection, int(timeout));
        const QMap<quint32, QSet<quint32>> shared = Discovery::instance().sharedDeviceIds();
        for (auto it = shared.constBegin(); it != shared.constEnd(); ++it)
            warnings << QStringLiteral("device id %1 answered from %2: only %3 is uploaded to")
                            .arg(it.key())
                            .arg(dottedAddresses(it.value()).join(QStringLiteral(", ")),
                                 QHostAddress(found.value(it.key()).ipAddress).toString());
        for (const FixtureInfo& f : found) {
            const bool named = selection.deviceIds.contains(quint32(f.deviceId)) ||
                               selection.addresses.contains(quint32(f.ipAddress));
            if (!selection.all && !named)
                continue;
            if (UploadRules::isDowngrade(info.majorVersion, info.minorVersion, f.majorVersion,
                                         f.minorVersion) &&
                !selection.allowDowngrade) {
                skipped.append(
                    {who(f), QStringLiteral("runs %1, newer than the file's %2 (see "
                                            "--allow-downgrade)")
                                 .arg(versionText(f.majorVersion, f.minorVersion),
                                      versionText(info.majorVersion, info.minorVersion))});
                continue;
            }
            targets.append(f);
        }
        for (quint32 id : qAsConst(selection.deviceIds)) {
            bool seen = false;
            for (const FixtureInfo& f : found)
                seen = seen || f.deviceId == id;
            if (!seen)
                skipped.append(
                    {QStringLiteral("device id %1").arg(id), QStringLiteral("not found")});
        }
        for (quint32 a : qAsConst(selection.addresses)) {
            bool seen = false;
            for (const FixtureInfo& f : found)
                seen = seen || f.ipAddress == a;
            if (!seen)
                skipped.append({QHostAddress(a).toString(), QStringLiteral("not found")});
        }
    }

    const UploadRun::Display display = json                    ? UploadRun::Display::Quiet
                                       : stdoutTakesLiveView() ? UploadRun::Display::Live
                                                               : UploadRun::Display::Lines;
    UploadRun run(firmware.get(), UploadRules::processTransports(), int(parallel), display);
    for (const FixtureInfo& f : qAsConst(targets))
        run.addTarget(f);
    QTimer interruptCheck;
    QObject::connect(&interruptCheck, &QTimer::timeout, &run, [&run] {
        if (s_interrupted) {
            err() << "firmware-cli upload: canceling; uploads that have begun erasing run to "
                     "their end\n"
                  << Qt::flush;
            run.cancel();
            s_interrupted = 0;
        }
    });
    interruptCheck.start(50);
    if (!json && !targets.isEmpty())
        out() << "Uploading " << files[0] << " to " << targets.size() << " device(s)...\n"
              << Qt::flush;
    if (!targets.isEmpty() && !s_interrupted)
        run.exec();
    else
        run.cancel();

    int passed = 0;
    int failed = 0;
    QJsonArray results;
    for (const UploadRun::Target& t : run.targets()) {
        const bool ok = t.result == UploadRun::Result::Passed;
        passed += ok ? 1 : 0;
        failed += ok ? 0 : 1;
        const QString result = ok ? QStringLiteral("passed")
                               : t.result == UploadRun::Result::Canceled
                                   ? QStringLiteral("canceled")
                                   : QStringLiteral("failed");
        results.append(QJsonObject{
            {QStringLiteral("address"), QHostAddress(t.fixture.ipAddress).toString()},
            {QStringLiteral("deviceId"), double(t.fixture.deviceId)},
            {QStringLiteral("name"), t.fixture.name()},
            {QStringLiteral("result"), result},
            {QStringLiteral("reason"), t.reason},
            {QStringLiteral("seconds"), double(t.elapsedMs) / 1000.0},
        });
    }
    for (const Skipped& s : qAsConst(skipped)) {
        results.append(QJsonObject{{QStringLiteral("target"), s.who},
                                   {QStringLiteral("result"), QStringLiteral("skipped")},
                                   {QStringLiteral("reason"), s.reason}});
    }
    if (json) {
        out() << QJsonDocument(QJsonObject{{QStringLiteral("passed"), passed},
                                           {QStringLiteral("failed"), failed},
                                           {QStringLiteral("skipped"), skipped.size()},
                                           {QStringLiteral("results"), results},
                                           {QStringLiteral("warnings"),
                                            QJsonArray::fromStringList(warnings)}})
                     .toJson(QJsonDocument::Compact)
              << "\n";
    } else {
        for (const QString& w : qAsConst(warnings))
            out() << "Warning: " << w << "\n";
        for (const Skipped& s : qAsConst(skipped))
            out() << s.who << ": skipped, " << s.reason << "\n";
        for (const UploadRun::Target& t : run.targets()) {
            if (t.result == UploadRun::Result::Canceled)
                out() << who(t.fixture) << ": " << t.reason << "\n";
            else if (t.result == UploadRun::Result::Failed)
                out() << who(t.fixture) << ": FAILED: " << t.reason << "\n";
        }
        if (targets.isEmpty() && skipped.isEmpty())
            out() << "No compatible device found.\n";
        out() << "Passed: " << passed << ", Failed: " << failed;
        if (!skipped.isEmpty())
            out() << ", Skipped: " << skipped.size();
        out() << "\n";
    }
    out().flush();
    return passed > 0 && failed == 0 && skipped.isEmpty() ? ExitOk : ExitInvalid;
}
