#include "cli/Command.h"
#include "cli/UploadView.h"
#include "upload/UploadHistory.h"
#include "upload/UploadSession.h"

#include "cli/Terminal.h"
#include "firmware/HexManager.h"
#include "net/Discovery.h"
#include "upload/UploadRules.h"

#include <QCoreApplication>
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
    UploadRules::NamedDevices named; // by --device and --address
};

// A target left out, with the reason; these count as not passed.
struct Skipped
{
    QString who;
    QString reason;
};

QString who(const FixtureInfo& f)
{
    return QStringLiteral("%1 (device id %2)")
        .arg(QHostAddress(f.ipAddress).toString())
        .arg(f.deviceId);
}

} // namespace

namespace {

// How the results (and, as JSON lines, the events) are printed.
enum class Output
{
    Text,
    Json,     // one object at the end
    JsonLines // one object per event
};

// What the call asks for, once read.
struct UploadCall
{
    Selection selection;
    quint32 parallel = 1;
    quint32 timeout = 0;
    bool careful = false;
    QString file;
    Output output = Output::Text;
    QString history; // empty: no history
};

// The targets an upload goes to, those left out, and what the user should know.
struct Chosen
{
    QList<FixtureInfo> targets;
    QList<Skipped> skipped;
    QStringList warnings;
};

class UploadCommand : public Command
{
public:
    UploadCommand()
        : Command(QStringLiteral("upload"),
                  QStringLiteral(
                      "FILE.EHEX (--all | --device ID | --address IP | --force) "
                      "[--parallel N] [--allow-downgrade] [--timeout MS] [--careful] "
                      "[--interface NAME] [--history FILE | --no-history] [--json | --json-lines]"),
                  QStringLiteral("Upload the firmware to devices on the local network."))
    {
        describe(
            QStringLiteral(
                "Uploads an encoded firmware file to devices on the local network: searches for "
                "compatible devices (type id and part id of the file), then connects to each "
                "target's bootloader, erases, programs, verifies and starts the new application.\n"
                "Targets: --all, or --device/--address (repeatable), or --force. A device that "
                "runs a newer version than the file is left out unless --allow-downgrade is "
                "given.\nCtrl+C cancels the uploads that have not begun erasing and waits for "
                "the others.\nExit status: 0 every target passed, 1 a target failed or was left "
                "out, or none was found, 2 wrong call or file not readable."),
            {{QStringLiteral("FILE.EHEX"), QStringLiteral("Firmware to upload.")}},
            {
                {QStringLiteral("all"), QStringLiteral("Every compatible device found.")},
                {QStringLiteral("device"),
                 QStringLiteral("The device with this device id (repeatable)."),
                 QStringLiteral("ID")},
                {QStringLiteral("address"),
                 QStringLiteral("The device at this IPv4 address (repeatable)."),
                 QStringLiteral("IP")},
                {QStringLiteral("allow-downgrade"),
                 QStringLiteral("Also devices that run a newer version than the file.")},
                {QStringLiteral("force"),
                 QStringLiteral(
                     "No search and no request to leave the application: the device that "
                     "waits in its bootloader at 192.168.1.1, of any type; with --address, "
                     "the bootloaders at those addresses instead (to recover a device that "
                     "an interrupted upload left in its bootloader).")},
                {QStringLiteral("parallel"),
                 QStringLiteral("Devices uploaded at once, 1 to 10 (default 1)."),
                 QStringLiteral("N"), QStringLiteral("1")},
                {QStringLiteral("timeout"),
                 QStringLiteral(
                     "Length of the search (default 15000; it ends early once every named "
                     "device has answered)."),
                 QStringLiteral("MS"), QStringLiteral("15000")},
                {QStringLiteral("careful"),
                 QStringLiteral(
                     "Send every firmware frame only when the device has been silent for a "
                     "while (at least 50 ms), so that replies copied by a bad network cannot "
                     "be taken for the next frame's. Much slower (about 50 ms more per frame "
                     "of 41 records); without it, only the frames the final check cannot see "
                     "go so, and a device that fails the check is tried once more so.")},
                {QStringLiteral("history"),
                 QStringLiteral("Append a record of each target's result to FILE instead of the "
                                "history in the user's state folder (see firmware-cli history)."),
                 QStringLiteral("FILE")},
                {QStringLiteral("no-history"), QStringLiteral("Keep no record of this run.")},
                interfaceOption(),
                {QStringLiteral("json"), QStringLiteral("Print the results as one JSON object.")},
                {QStringLiteral("json-lines"),
                 QStringLiteral("Print one JSON object per line for each event as it happens: "
                                "search, found, started, step, progress (every 10 %), result "
                                "(with the cause), attempt (a second attempt and why), warning, "
                                "and a summary at the end.")},
            });
    }

protected:
    int run(const QCommandLineParser& parser) override;

private:
    bool readSelection(const QCommandLineParser& parser, Selection* selection) const;
    bool readCall(const QCommandLineParser& parser, UploadCall* call) const;
    void runTargets(UploadSession& session, const Chosen& chosen, const UploadCall& call) const;
    QMap<quint32, FixtureInfo> search(const HexManager& firmware, const Selection& selection,
                                      int timeoutMs, Output output) const;
    Chosen searchedTargets(const HexManager& firmware, const Selection& selection, int timeoutMs,
                           Output output) const;
};

// --device and --address, and that exactly one way of choosing targets is given.
bool UploadCommand::readSelection(const QCommandLineParser& parser, Selection* selection) const
{
    selection->all = parser.isSet(QStringLiteral("all"));
    selection->force = parser.isSet(QStringLiteral("force"));
    selection->allowDowngrade = parser.isSet(QStringLiteral("allow-downgrade"));
    for (const QString& text : parser.values(QStringLiteral("device"))) {
        quint32 id = 0;
        if (!parseNumber(text, 0, 0xffffffffu, &id)) {
            fail() << "--device takes a device id from 0 to 4294967295\n";
            return false;
        }
        selection->named.deviceIds.append(id);
    }
    for (const QString& text : parser.values(QStringLiteral("address"))) {
        // Dotted quads only: "1.2.3" would otherwise mean 1.2.0.3.
        static const QRegularExpression quad(QStringLiteral("^\\d{1,3}(\\.\\d{1,3}){3}$"));
        QHostAddress address;
        if (!quad.match(text).hasMatch() || !address.setAddress(text) ||
            address.protocol() != QAbstractSocket::IPv4Protocol) {
            fail() << "--address takes an IPv4 address, not '" << printable(text) << "'\n";
            return false;
        }
        selection->named.addresses.append(address.toIPv4Address());
    }
    // --force takes --address as the bootloaders to go to, and no --device.
    const bool searched = !selection->named.isEmpty() && !selection->force;
    const int ways = (selection->all ? 1 : 0) + (searched ? 1 : 0) + (selection->force ? 1 : 0);
    if (ways != 1 || (selection->force && !selection->named.deviceIds.isEmpty())) {
        fail() << "choose the targets with one of --all, --device/--address, "
                  "--force or --force --address\n";
        return false;
    }
    return true;
}

// The parse step: false (the error printed) on a wrong call.
bool UploadCommand::readCall(const QCommandLineParser& parser, UploadCall* call) const
{
    if (!readSelection(parser, &call->selection))
        return false;
    if (!parseNumber(parser.value(QStringLiteral("parallel")), 1, 10, &call->parallel)) {
        fail() << "--parallel must be 1 to 10\n";
        return false;
    }
    call->careful = parser.isSet(QStringLiteral("careful"));
    if (!parseNumber(parser.value(QStringLiteral("timeout")), 1, 24 * 3600 * 1000,
                     &call->timeout)) {
        fail() << "--timeout must be a positive number of milliseconds\n";
        return false;
    }
    const QStringList files = parser.positionalArguments();
    if (files.size() != 1) {
        fail() << "give one FILE.EHEX\n";
        return false;
    }
    call->file = files[0];
    const bool json = parser.isSet(QStringLiteral("json"));
    const bool jsonLines = parser.isSet(QStringLiteral("json-lines"));
    if (json && jsonLines) {
        fail() << "give either --json or --json-lines\n";
        return false;
    }
    call->output = json ? Output::Json : jsonLines ? Output::JsonLines : Output::Text;
    if (parser.isSet(QStringLiteral("history")) && parser.isSet(QStringLiteral("no-history"))) {
        fail() << "give either --history or --no-history\n";
        return false;
    }
    call->history = parser.isSet(QStringLiteral("no-history")) ? QString()
                    : parser.isSet(QStringLiteral("history"))
                        ? parser.value(QStringLiteral("history"))
                        : UploadHistory::defaultPath();
    return true;
}

// Any type, no ENTER_PROGRAM: each waits in its bootloader.
Chosen forcedTargets(const Selection& selection)
{
    Chosen chosen;
    QList<quint32> addresses = selection.named.addresses;
    if (addresses.isEmpty())
        addresses.append(UploadRules::kForcedAddress);
    QSet<quint32> taken;
    for (quint32 address : qAsConst(addresses)) {
        if (taken.contains(address))
            continue; // named twice
        taken.insert(address);
        chosen.targets.append(UploadRules::forcedTarget(address));
    }
    return chosen;
}

// The named devices that did not answer.
void addMissing(const Selection& selection, const QMap<quint32, FixtureInfo>& found, Chosen* chosen)
{
    const UploadRules::NamedDevices missing = UploadRules::missingNamed(found, selection.named);
    for (quint32 id : missing.deviceIds)
        chosen->skipped.append(
            {QStringLiteral("device id %1").arg(id), QStringLiteral("not found")});
    for (quint32 a : missing.addresses)
        chosen->skipped.append({QHostAddress(a).toString(), QStringLiteral("not found")});
}

// What the user sees of the search as it goes: the heading; on a terminal, the count and the
// time left on the heading's line; as JSON lines, an event per device as it answers.
class SearchView
{
public:
    SearchView(const FirmwareInfo& info, int timeoutMs, Output output)
        : m_info(info), m_timeoutMs(timeoutMs), m_output(output),
          m_live(output == Output::Text && stdoutTakesLiveView())
    {
    }

    void begin()
    {
        if (m_output == Output::JsonLines)
            UploadView::printEvent(out(), QStringLiteral("search"),
                                   {{QStringLiteral("typeId"), double(m_info.typeId)},
                                    {QStringLiteral("partId"), int(m_info.partId)},
                                    {QStringLiteral("timeoutMs"), m_timeoutMs}});
        else if (m_output == Output::Text)
            out() << heading() << (m_live ? "" : "\n") << Qt::flush;
    }

    void update(const QMap<quint32, FixtureInfo>& found, qint64 elapsedMs)
    {
        if (m_output == Output::JsonLines) {
            for (auto it = found.cbegin(); it != found.cend(); ++it) { // keyed by device id
                if (!m_reported.contains(it.key()))
                    UploadView::printEvent(out(), QStringLiteral("found"), foundFields(it.value()));
                m_reported.insert(it.key());
            }
        } else if (m_live) {
            const qint64 left = qMax<qint64>(0, (m_timeoutMs - elapsedMs + 999) / 1000);
            redraw(QStringLiteral(" %1 found, %2 s left").arg(found.size()).arg(left));
        }
    }

    void end(const QMap<quint32, FixtureInfo>& found)
    {
        update(found, m_timeoutMs);
        if (m_live) {
            redraw(QStringLiteral(" %1 found").arg(found.size()));
            out() << "\n" << Qt::flush;
        }
    }

private:
    QString heading() const
    {
        return QStringLiteral("Searching for devices of type %1, part %2...")
            .arg(m_info.typeId)
            .arg(m_info.partId);
    }

    void redraw(const QString& state)
    {
        if (state == m_shown)
            return;
        m_shown = state;
        out() << "\r\x1b[2K" << heading() << state << Qt::flush;
    }

    static QJsonObject foundFields(const FixtureInfo& f)
    {
        return {{QStringLiteral("address"), QHostAddress(f.ipAddress).toString()},
                {QStringLiteral("deviceId"), double(f.deviceId)},
                {QStringLiteral("name"), f.name()},
                {QStringLiteral("version"), versionText(f.majorVersion, f.minorVersion)}};
    }

    const FirmwareInfo& m_info;
    const int m_timeoutMs;
    const Output m_output;
    const bool m_live;
    QSet<quint32> m_reported;
    QString m_shown;
};

// Searches until the time-out, Ctrl+C, or until every named device has answered.
QMap<quint32, FixtureInfo> UploadCommand::search(const HexManager& firmware,
                                                 const Selection& selection, int timeoutMs,
                                                 Output output) const
{
    SearchView view(firmware.info(), timeoutMs, output);
    view.begin();
    const QMap<quint32, FixtureInfo> found = searchDevices(
        firmware.info().typeId, firmware.info().partId, timeoutMs,
        [&](const QMap<quint32, FixtureInfo>& soFar, qint64 elapsedMs) {
            view.update(soFar, elapsedMs);
            return s_interrupted || (!selection.named.isEmpty() && !selection.all &&
                                     UploadRules::missingNamed(soFar, selection.named).isEmpty());
        });
    view.end(found);
    return found;
}

// The select step for a search: the compatible devices asked for, less downgrades.
Chosen UploadCommand::searchedTargets(const HexManager& firmware, const Selection& selection,
                                      int timeoutMs, Output output) const
{
    const FirmwareInfo& info = firmware.info();
    Chosen chosen;
    const QMap<quint32, FixtureInfo> found = search(firmware, selection, timeoutMs, output);
    const QMap<quint32, QSet<quint32>> shared = Discovery::instance().sharedDeviceIds();
    for (auto it = shared.constBegin(); it != shared.constEnd(); ++it)
        chosen.warnings << QStringLiteral("device id %1 answered from %2: only %3 is uploaded to")
                               .arg(it.key())
                               .arg(dottedAddresses(it.value()).join(QStringLiteral(", ")),
                                    QHostAddress(found.value(it.key()).ipAddress).toString());
    for (const FixtureInfo& f : found) {
        const bool named = selection.named.deviceIds.contains(quint32(f.deviceId)) ||
                           selection.named.addresses.contains(quint32(f.ipAddress));
        if (!selection.all && !named)
            continue;
        if (UploadRules::isDowngrade(info.majorVersion, info.minorVersion, f.majorVersion,
                                     f.minorVersion) &&
            !selection.allowDowngrade) {
            chosen.skipped.append(
                {who(f), QStringLiteral("runs %1, newer than the file's %2 (see "
                                        "--allow-downgrade)")
                             .arg(versionText(f.majorVersion, f.minorVersion),
                                  versionText(info.majorVersion, info.minorVersion))});
            continue;
        }
        chosen.targets.append(f);
    }
    addMissing(selection, found, &chosen);
    return chosen;
}

// The run step: every target, Ctrl+C cancelling what has not begun erasing.
void UploadCommand::runTargets(UploadSession& session, const Chosen& chosen,
                               const UploadCall& call) const
{
    for (const FixtureInfo& f : qAsConst(chosen.targets))
        session.addTarget(f);
    QTimer interruptCheck;
    QObject::connect(&interruptCheck, &QTimer::timeout, &session, [this, &session] {
        if (s_interrupted) {
            fail() << "canceling; uploads that have begun erasing run to "
                      "their end\n"
                   << Qt::flush;
            session.cancel();
            s_interrupted = 0;
        }
    });
    interruptCheck.start(50);
    if (call.output == Output::Text && !chosen.targets.isEmpty())
        out() << "Uploading " << call.file << " to " << chosen.targets.size() << " device(s)...\n"
              << Qt::flush;
    if (s_interrupted)
        session.cancel(); // every target ends as canceled before it started
    session.exec();
}

QJsonObject skippedJson(const Skipped& s)
{
    return {{QStringLiteral("target"), s.who},
            {QStringLiteral("result"), QStringLiteral("skipped")},
            {QStringLiteral("reason"), s.reason}};
}

QJsonArray resultsAsJson(const UploadSession& session, const Chosen& chosen)
{
    QJsonArray results;
    for (int i = 0; i < session.targetCount(); ++i)
        results.append(UploadView::resultJson(session.fixture(i), session.result(i)));
    for (const Skipped& s : qAsConst(chosen.skipped))
        results.append(skippedJson(s));
    return results;
}

// As JSON lines, what is known once the targets are chosen: warnings and the targets left out.
void reportChoice(const Chosen& chosen)
{
    for (const QString& w : qAsConst(chosen.warnings))
        UploadView::printEvent(out(), QStringLiteral("warning"), {{QStringLiteral("text"), w}});
    for (const Skipped& s : qAsConst(chosen.skipped))
        UploadView::printEvent(out(), QStringLiteral("result"), skippedJson(s));
}

// As JSON lines, the end: the targets that never started, and the counts.
void reportEnd(const UploadSession& session, const Chosen& chosen, int passed, int failed)
{
    for (int i = 0; i < session.targetCount(); ++i) {
        // The others' results were events of the run.
        if (session.result(i).outcome == UploadSession::Outcome::Canceled)
            UploadView::printEvent(out(), QStringLiteral("result"),
                                   UploadView::resultJson(session.fixture(i), session.result(i)));
    }
    UploadView::printEvent(out(), QStringLiteral("summary"),
                           {{QStringLiteral("passed"), passed},
                            {QStringLiteral("failed"), failed},
                            {QStringLiteral("skipped"), chosen.skipped.size()}});
}

void reportAsText(const UploadSession& session, const Chosen& chosen, int passed, int failed)
{
    for (const QString& w : qAsConst(chosen.warnings))
        out() << "Warning: " << w << "\n";
    for (const Skipped& s : qAsConst(chosen.skipped))
        out() << s.who << ": skipped, " << s.reason << "\n";
    for (int i = 0; i < session.targetCount(); ++i) {
        const UploadSession::Result& r = session.result(i);
        const FixtureInfo& f = session.fixture(i);
        if (r.outcome == UploadSession::Outcome::Canceled)
            out() << who(f) << ": " << r.reason << "\n";
        else if (r.outcome == UploadSession::Outcome::Failed)
            out() << who(f) << ": FAILED: " << r.reason << "\n";
        else if (r.attempts > 1)
            out() << who(f) << ": passed on the second attempt (the first: " << r.firstAttemptReason
                  << ")\n";
    }
    if (chosen.targets.isEmpty() && chosen.skipped.isEmpty())
        out() << "No compatible device found.\n";
    out() << "Passed: " << passed << ", Failed: " << failed;
    if (!chosen.skipped.isEmpty())
        out() << ", Skipped: " << chosen.skipped.size();
    out() << "\n";
}

// The report step; returns the exit status.
int report(const UploadSession& session, const Chosen& chosen, Output output)
{
    // A target canceled before it started counts as failed: it did not get the firmware.
    const int passed = session.summary().passed;
    const int failed = session.targetCount() - passed;
    if (output == Output::JsonLines) {
        reportEnd(session, chosen, passed, failed);
    } else if (output == Output::Json) {
        out() << QJsonDocument(
                     QJsonObject{
                         {QStringLiteral("passed"), passed},
                         {QStringLiteral("failed"), failed},
                         {QStringLiteral("skipped"), chosen.skipped.size()},
                         {QStringLiteral("results"), resultsAsJson(session, chosen)},
                         {QStringLiteral("warnings"), QJsonArray::fromStringList(chosen.warnings)}})
                     .toJson(QJsonDocument::Compact)
              << "\n";
    } else {
        reportAsText(session, chosen, passed, failed);
    }
    out().flush();
    return passed > 0 && failed == 0 && chosen.skipped.isEmpty() ? ExitOk : ExitInvalid;
}

// Open the firmware, select the targets, run, report.
int UploadCommand::run(const QCommandLineParser& parser)
{
    if (!applyInterface(parser))
        return ExitUsage;
    UploadCall call;
    if (!readCall(parser, &call))
        return ExitUsage;
    int exitCode = ExitOk;
    const std::unique_ptr<HexManager> firmware =
        openFirmware(call.file, FirmwareUse::Upload, &exitCode);
    if (!firmware)
        return exitCode;

    std::signal(SIGINT, interrupt);
    std::signal(SIGTERM, interrupt);
    const Chosen chosen = call.selection.force ? forcedTargets(call.selection)
                                               : searchedTargets(*firmware, call.selection,
                                                                 int(call.timeout), call.output);
    if (call.output == Output::JsonLines)
        reportChoice(chosen);
    using Display = UploadView::Display;
    const Display display = call.output == Output::Json        ? Display::Quiet
                            : call.output == Output::JsonLines ? Display::JsonLines
                            : stdoutTakesLiveView()            ? Display::Live
                                                               : Display::Lines;
    UploadSession session(firmware.get(), TransportMode::Ethernet,
                          UploadRules::processTransports());
    session.setParallel(int(call.parallel));
    session.setCareful(call.careful);
    const UploadHistory history(call.history);
    if (!call.history.isEmpty())
        session.setHistory(&history, QStringLiteral("firmware-cli"),
                           QCoreApplication::applicationVersion());
    QObject::connect(&session, &UploadSession::historyProblem, [&call](const QString& problem) {
        if (call.output == Output::JsonLines)
            UploadView::printEvent(out(), QStringLiteral("warning"),
                                   {{QStringLiteral("text"), problem}});
        else
            err() << "Warning: " << problem << "\n" << Qt::flush;
    });
    UploadView view(session, *firmware, display);
    runTargets(session, chosen, call);
    return report(session, chosen, call.output);
}

} // namespace

std::unique_ptr<Command> makeUploadCommand()
{
    return std::make_unique<UploadCommand>();
}
