// The upload command: its options, the choice of targets (searched, named, forced or
// watched for), and the run; what the user sees of the search and of the end is in
// UploadSearchView and UploadReport.
#include "cli/Command.h"
#include "cli/Terminal.h"
#include "cli/UploadChoice.h"
#include "cli/UploadNotes.h"
#include "cli/UploadReport.h"
#include "cli/UploadSearchView.h"
#include "cli/UploadView.h"
#include "cli/UploadWatch.h"
#include "firmware/HexManager.h"
#include "net/Adapters.h"
#include "net/Discovery.h"
#include "upload/TargetChoice.h"
#include "upload/UploadHistory.h"
#include "upload/UploadRules.h"
#include "upload/UploadSession.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QHostAddress>
#include <QSet>
#include <QTimer>

#include <csignal>
#include <memory>
#include <utility>

using namespace UploadCli;

namespace {

// Written only by the signal handler and polled by the search's stop check and by the 50 ms timers
// of runTargets and watch; a volatile sig_atomic_t is the kind of object a signal handler may
// write portably.
volatile std::sig_atomic_t s_interrupted = 0;
// Installed for SIGINT, SIGTERM and, where it exists, SIGHUP; it only raises the flag, so
// cancelling happens later on the event loop.
void interrupt(int)
{
    s_interrupted = 1;
}

// What the call asks for, once read.
struct UploadCall
{
    Selection selection;
    // 1 to 10, checked in readCall and passed to UploadSession::setParallel.
    quint32 parallel = 1;
    // Search length in milliseconds, from 1 to 24 hours; it is not used by a forced run or a
    // watch.
    quint32 timeout = 0;
    bool careful = false;
    // The positional arguments as given; they are opened as a set and also order the "Uploading"
    // line in runTargets.
    QStringList files;
    Output output = Output::Text;
    // Filled by readWatch: count, idleMs and the downgrade rule copied from the selection.
    UploadWatch::Settings watch;
    QString history; // empty: no history
};

// The run goes: readCall parses and checks the call, the firmware set is opened, targets are
// chosen (forced, searched, or found later by a watch), an UploadSession runs them, and report
// prints the end and gives the exit status.
class UploadCommand : public Command
{
public:
    UploadCommand()
        : Command(QStringLiteral("upload"),
                  QStringLiteral(
                      "FILE.EHEX... (--all [--expect N] | --device ID | --address IP | --force | "
                      "--watch [--count N] [--idle MS]) "
                      "[--parallel N] [--allow-downgrade] [--timeout MS] [--careful] "
                      "[--interface NAME] [--history FILE | --no-history] [--json | --json-lines]"),
                  QStringLiteral("Upload the firmware to devices on the local network."))
    {
        // The exit statuses described here come from report, except 2, which run returns itself
        // for a wrong call or an unreadable file.
        describe(
            QStringLiteral(
                "Uploads an encoded firmware file to devices on the local network: searches for "
                "compatible devices (type id and part id of the file), then connects to each "
                "target's bootloader, erases, programs, verifies and starts the new application.\n"
                "Targets: --all, or --device/--address (repeatable), or --force, or --watch. A "
                "device that runs a newer version than the file is left out unless "
                "--allow-downgrade is given.\nWith several files, each device takes the file "
                "of its type id and part id, and the search polls for each of them; two files "
                "for the same type id and part id are refused.\nWith --watch the search goes "
                "on and each compatible device is uploaded to as it appears, once in the run; a "
                "device that runs the file's version is left alone (up to date), and one that "
                "failed is not tried again. It ends on Ctrl+C, --count or --idle.\nCtrl+C "
                "cancels the uploads that have not begun erasing and waits for the others.\n"
                "Exit status: 0 every target passed (with --watch: no device failed), 1 a "
                "target failed or was left out, or none was found, 2 wrong call or file not "
                "readable."),
            {{QStringLiteral("FILE.EHEX..."),
              QStringLiteral("Firmware to upload: one file, or one for each type id and "
                             "part id.")}},
            {
                {QStringLiteral("all"), QStringLiteral("Every compatible device found.")},
                expectOption(),
                {QStringLiteral("watch"),
                 QStringLiteral("Keep searching and upload to each compatible device as it "
                                "appears, up to --parallel at once, until Ctrl+C, --count or "
                                "--idle.")},
                {QStringLiteral("count"),
                 QStringLiteral("With --watch: end once N devices have passed."),
                 QStringLiteral("N")},
                {QStringLiteral("idle"),
                 QStringLiteral("With --watch: end once no new device has appeared and no "
                                "upload has run for MS milliseconds."),
                 QStringLiteral("MS")},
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
                     "while (at least 50 ms; 500 ms before and after the frames the final "
                     "check cannot see), so that replies copied by a bad network cannot be "
                     "taken for the next frame's. Much slower (about 50 ms more per frame of "
                     "41 records); without it, only the frames the final check cannot see go "
                     "so, and a device that fails the check is tried once more so. Not even "
                     "this catches one case: such a frame lost and a single copy of an "
                     "earlier reply held back more than 500 ms, with no other copy seen.")},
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
    bool readWatch(const QCommandLineParser& parser, UploadCall* call) const;
    // Adds the chosen targets to the session and runs its event loop until every upload has ended.
    void runTargets(UploadSession& session, const Chosen& chosen, const UploadCall& call) const;
    int watch(UploadSession& session, const FirmwareSet& files, const UploadCall& call,
              const QStringList& historyWarnings) const;
    // Returns the devices that answered the search; SearchView shows its progress in the chosen
    // output.
    QMap<quint32, FixtureInfo> search(const FirmwareSet& files, const Selection& selection,
                                      int timeoutMs, Output output) const;
    Chosen searchedTargets(const FirmwareSet& files, const Selection& selection, int timeoutMs,
                           Output output) const;
};

// --device and --address, and that exactly one way of choosing targets is given.
bool UploadCommand::readSelection(const QCommandLineParser& parser, Selection* selection) const
{
    selection->all = parser.isSet(QStringLiteral("all"));
    selection->force = parser.isSet(QStringLiteral("force"));
    selection->watch = parser.isSet(QStringLiteral("watch"));
    selection->allowDowngrade = parser.isSet(QStringLiteral("allow-downgrade"));
    // Each --device must be a whole 32-bit id; the first bad one ends the whole call.
    for (const QString& text : parser.values(QStringLiteral("device"))) {
        quint32 id = 0;
        if (!parseNumber(text, 0, 0xffffffffu, &id)) {
            fail() << "--device takes a device id from 0 to 4294967295, not " << quoted(text)
                   << "\n";
            return false;
        }
        selection->named.deviceIds.append(id);
    }
    for (const QString& text : parser.values(QStringLiteral("address"))) {
        // Dotted quads of decimal numbers only: "1.2.3" would mean 1.2.0.3, and "050" octal 40.
        static const QRegularExpression quad(
            QStringLiteral("^(0|[1-9]\\d{0,2})(\\.(0|[1-9]\\d{0,2})){3}$"));
        QHostAddress address;
        if (!quad.match(text).hasMatch() || !address.setAddress(text) ||
            address.protocol() != QAbstractSocket::IPv4Protocol) {
            fail() << "--address takes an IPv4 address, not " << quoted(text) << "\n";
            return false;
        }
        // No one device answers at these: a search would only end in "not found".
        const quint32 ip = address.toIPv4Address();
        const bool broadcast = Adapters::isBroadcast(ip);
        if (ip == 0 || broadcast || (ip >> 28) == 0xe) {
            fail() << "--address takes the address of one device, not "
                   << (ip == 0     ? "the unspecified address "
                       : broadcast ? "the broadcast address "
                                   : "the multicast address ")
                   << quoted(text) << "\n";
            return false;
        }
        // Repeated addresses are kept here; forcedTargets drops the repeats.
        selection->named.addresses.append(address.toIPv4Address());
    }
    // --force takes --address as the bootloaders to go to, and no --device.
    const bool searched = !selection->named.isEmpty() && !selection->force;
    const int ways = (selection->all ? 1 : 0) + (searched ? 1 : 0) + (selection->force ? 1 : 0) +
                     (selection->watch ? 1 : 0);
    if (ways != 1 || (selection->force && !selection->named.deviceIds.isEmpty())) {
        fail() << "choose the targets with one of --all, --device/--address, "
                  "--force, --force --address or --watch\n";
        return false;
    }
    if (!readExpect(parser, &selection->expect))
        return false;
    // A non-zero expect can only come from --expect, and a search stops early on it only when it
    // goes with --all.
    if (selection->expect > 0 && !selection->all) {
        fail() << "--expect goes with --all\n";
        return false;
    }
    return true;
}

// --count and --idle, which only a watch takes.
bool UploadCommand::readWatch(const QCommandLineParser& parser, UploadCall* call) const
{
    const bool count = parser.isSet(QStringLiteral("count"));
    const bool idle = parser.isSet(QStringLiteral("idle"));
    // Checked against selection.watch, which is why readCall runs readSelection first.
    if ((count || idle) && !call->selection.watch) {
        fail() << "--count and --idle go with --watch\n";
        return false;
    }
    quint32 value = 0;
    if (count) {
        if (!parseNumber(parser.value(QStringLiteral("count")), 1, 1000000, &value)) {
            fail() << "--count must be 1 to 1000000, not "
                   << quoted(parser.value(QStringLiteral("count"))) << "\n";
            return false;
        }
        // The bound of 1000000 keeps the value within int.
        call->watch.count = int(value);
    }
    if (idle) {
        // The limit of 24 hours is 86400000 ms, which fits both quint32 and int.
        if (!parseNumber(parser.value(QStringLiteral("idle")), 1, 24 * 3600 * 1000, &value)) {
            fail() << "--idle must be a positive number of milliseconds, not "
                   << quoted(parser.value(QStringLiteral("idle"))) << "\n";
            return false;
        }
        call->watch.idleMs = int(value);
    }
    // The watch reads only call.watch, so the downgrade rule is copied here for it to apply the
    // same rule a search does.
    call->watch.allowDowngrade = call->selection.allowDowngrade;
    return true;
}

// The parse step: false (the error printed) on a wrong call.
bool UploadCommand::readCall(const QCommandLineParser& parser, UploadCall* call) const
{
    if (!readSelection(parser, &call->selection) || !readWatch(parser, call))
        return false;
    if (!parseNumber(parser.value(QStringLiteral("parallel")), 1, 10, &call->parallel)) {
        fail() << "--parallel must be 1 to 10, not "
               << quoted(parser.value(QStringLiteral("parallel"))) << "\n";
        return false;
    }
    call->careful = parser.isSet(QStringLiteral("careful"));
    // Parsed even for --force or --watch, where the value is then not used.
    if (!parseNumber(parser.value(QStringLiteral("timeout")), 1, 24 * 3600 * 1000,
                     &call->timeout)) {
        fail() << "--timeout must be a positive number of milliseconds, not "
               << quoted(parser.value(QStringLiteral("timeout"))) << "\n";
        return false;
    }
    call->files = parser.positionalArguments();
    if (call->files.isEmpty()) {
        fail() << "give a FILE.EHEX\n";
        return false;
    }
    // A forced target carries no file of its own, so several files would leave no way to pick one.
    if (call->files.size() > 1 && call->selection.force) {
        fail() << "--force takes one FILE.EHEX: a device in its bootloader does not say its "
                  "type\n";
        return false;
    }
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
    if (parser.isSet(QStringLiteral("history")) &&
        parser.value(QStringLiteral("history")).isEmpty()) {
        fail() << "--history takes a file (--no-history keeps no record)\n";
        return false;
    }
    // No history gives an empty string, which run takes as "do not call setHistory"; otherwise the
    // given FILE, or else UploadHistory::defaultPath().
    call->history = parser.isSet(QStringLiteral("no-history")) ? QString()
                    : parser.isSet(QStringLiteral("history"))
                        ? parser.value(QStringLiteral("history"))
                        : UploadHistory::defaultPath();
    return true;
}

// Any type, no ENTER_PROGRAM: each waits in its bootloader.
Chosen forcedTargets(const Selection& selection)
{
    // Every target gets a null file. With no --address, one target is made at
    // UploadRules::kForcedAddress; an address given twice yields one target, because taken keeps
    // the first.
    Chosen chosen;
    QList<quint32> addresses = selection.named.addresses;
    if (addresses.isEmpty())
        addresses.append(UploadRules::kForcedAddress);
    QSet<quint32> taken;
    for (quint32 address : std::as_const(addresses)) {
        if (taken.contains(address))
            continue; // named twice
        taken.insert(address);
        chosen.targets.append({UploadRules::forcedTarget(address), nullptr});
    }
    return chosen;
}

// The named devices that did not answer, or answered of a type no file is for.
void addMissing(const Selection& selection, const QMap<quint32, FixtureInfo>& found, Chosen* chosen)
{
    // Devices that discovery saw and listed as other devices; a named one found among them is
    // reported with its type id and part id instead of "not found".
    const QMap<quint32, FixtureInfo> others = Discovery::instance().otherDevices();
    const auto why = [&others](bool byId, quint32 key) {
        for (const FixtureInfo& f : others) {
            if (byId ? quint32(f.deviceId) == key : quint32(f.ipAddress) == key)
                return QStringLiteral("no file fits it (type id %1, part id %2)")
                    .arg(f.typeId)
                    .arg(f.partId);
        }
        return QStringLiteral("not found");
    };
    // Reasons are added for ids first, then addresses, after any downgrade skips already in
    // chosen.
    const UploadRules::NamedDevices missing = UploadRules::missingNamed(found, selection.named);
    for (quint32 id : missing.deviceIds)
        chosen->skipped.append({QStringLiteral("device id %1").arg(id), why(true, id)});
    for (quint32 a : missing.addresses)
        chosen->skipped.append({QHostAddress(a).toString(), why(false, a)});
}

// Searches until the time-out, Ctrl+C, until every named device has answered, or until as
// many as expected have.
QMap<quint32, FixtureInfo> UploadCommand::search(const FirmwareSet& files,
                                                 const Selection& selection, int timeoutMs,
                                                 Output output) const
{
    // SearchView needs begin before the search, update from each progress call, and end with the
    // final map.
    SearchView view(files.kinds(), timeoutMs, output);
    view.begin();
    // The callback returns true to stop early; for example, with --expect 3 the search ends once
    // soFar holds 3 devices, even before the time-out.
    const QMap<quint32, FixtureInfo> found = searchDevices(
        files.kinds(), timeoutMs, [&](const QMap<quint32, FixtureInfo>& soFar, qint64 elapsedMs) {
            view.update(soFar, elapsedMs);
            // The flag is not cleared here, so runTargets still sees it and cancels every target
            // before any starts.
            return s_interrupted ||
                   (selection.expect > 0 && quint32(soFar.size()) >= selection.expect) ||
                   (!selection.named.isEmpty() && !selection.all &&
                    UploadRules::missingNamed(soFar, selection.named).isEmpty());
        });
    view.end(found);
    return found;
}

// The select step for a search: the compatible devices asked for, less downgrades.
Chosen UploadCommand::searchedTargets(const FirmwareSet& files, const Selection& selection,
                                      int timeoutMs, Output output) const
{
    Chosen chosen;
    const QMap<quint32, FixtureInfo> found = search(files, selection, timeoutMs, output);
    // For each id shared by several devices, a warning built from the id, the set under it, and
    // the address of the entry in found with that key; QMap::value gives a default-constructed
    // FixtureInfo when that key is absent.
    const QMap<quint32, QSet<quint32>> shared = Discovery::instance().sharedDeviceIds();
    for (auto it = shared.constBegin(); it != shared.constEnd(); ++it)
        chosen.warnings << UploadNotes::sharedDeviceId(it.key(), it.value(),
                                                       found.value(it.key()).ipAddress);
    chosen.expected = selection.expect;
    chosen.answered = found.size();
    // The shortfall becomes a warning only; the devices that did answer are still chosen.
    if (selection.expect > 0 && quint32(found.size()) < selection.expect)
        chosen.warnings << UploadNotes::expectedShortfall(found.size(), selection.expect);
    // A search uploads to a device at the file's version too: the user asked for it.
    TargetChoice::Options rule;
    rule.allowDowngrade = selection.allowDowngrade;
    for (const FixtureInfo& f : found) {
        const bool named = selection.named.deviceIds.contains(quint32(f.deviceId)) ||
                           selection.named.addresses.contains(quint32(f.ipAddress));
        // With --device or --address, only the named devices pass; with --all, every device found
        // is considered.
        if (!selection.all && !named)
            continue;
        const TargetChoice::Choice choice = TargetChoice::choose(f, files, rule);
        switch (choice.verdict) {
        case TargetChoice::Verdict::Upload:
            chosen.targets.append({f, choice.file});
            break;
        case TargetChoice::Verdict::Newer:
            // For a Newer verdict, choice.file is dereferenced, so TargetChoice must give the file
            // it compared against.
            chosen.skipped.append({who(f), UploadNotes::newerThanFile(f, *choice.file)});
            break;
        case TargetChoice::Verdict::UpToDate:
        // These verdicts neither upload nor appear among the skipped.
        case TargetChoice::Verdict::AlreadyDone:
        case TargetChoice::Verdict::NoFile: // the search keeps devices of the files' kinds only
            break;
        }
    }
    addMissing(selection, found, &chosen);
    return chosen;
}

// The run step: every target, Ctrl+C cancelling what has not begun erasing.
void UploadCommand::runTargets(UploadSession& session, const Chosen& chosen,
                               const UploadCall& call) const
{
    // Every target is added before exec, in the order chosen.
    for (const Target& t : std::as_const(chosen.targets))
        session.addTarget(t.fixture, t.file);
    QTimer interruptCheck;
    // Runs on the event loop, so cancel is called outside the signal handler. Clearing the flag
    // prints the message once per signal, and a further Ctrl+C cancels again.
    QObject::connect(&interruptCheck, &QTimer::timeout, &session, [this, &session] {
        if (s_interrupted) {
            // Said once the cancel has been handed to every upload.
            session.cancel();
            fail() << "canceling; uploads that have begun erasing run to "
                      "their end\n"
                   << Qt::flush;
            s_interrupted = 0;
        }
    });
    interruptCheck.start(50);
    if (call.output == Output::Text && !chosen.targets.isEmpty()) {
        // Each file with its count, in the order given.
        QStringList parts;
        for (const QString& path : call.files) {
            int n = 0;
            for (const Target& t : chosen.targets)
                n += !t.file || QFileInfo(t.file->filePath()) == QFileInfo(path);
            if (n > 0)
                parts << QStringLiteral("%1 to %2 device(s)").arg(printablePath(path)).arg(n);
        }
        out() << "Uploading " << parts.join(QStringLiteral(", ")) << "...\n" << Qt::flush;
    }
    // Covers a Ctrl+C during the search, before the timer's first tick.
    if (s_interrupted)
        session.cancel(); // every target ends as canceled before it started
    // Blocks until the session has ended every target.
    session.exec();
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
    FirmwareSet files;
    // Any failure returns the exit code openFirmwareSet set; the handlers are not installed yet,
    // so up to here a signal acts as its default does.
    if (!openFirmwareSet(call.files, FirmwareUse::Upload, &files, &exitCode))
        return exitCode;

    std::signal(SIGINT, interrupt);
    std::signal(SIGTERM, interrupt);
#ifdef SIGHUP
    // A closed terminal or SSH session ends the run as Ctrl+C does, not in the middle of it.
    std::signal(SIGHUP, interrupt);
#endif
    // A watch gives its uploads a Discovery of their own built on the same Ethernet transport,
    // because the watch's search keeps the process's Discovery::instance() busy for the whole run.
    Transports transports = UploadRules::processTransports();
    // A watch's search holds the process's discovery for the whole run: its uploads ask their
    // devices to enter the bootloader through a discovery object of their own.
    std::unique_ptr<Discovery> enterRequests;
    if (call.selection.watch) {
        enterRequests = std::make_unique<Discovery>(*transports.ethernet);
        transports.discovery = enterRequests.get();
    }
    Chosen chosen;
    // A watch leaves chosen empty: its targets are found as they appear, inside watch.
    if (call.selection.force)
        chosen = forcedTargets(call.selection);
    else if (!call.selection.watch)
        chosen = searchedTargets(files, call.selection, int(call.timeout), call.output);
    // For JSON lines, the choice is printed before any upload event.
    if (call.output == Output::JsonLines)
        reportChoice(chosen);
    using Display = UploadView::Display;
    // The live view is used only for a text run on a terminal that takes its escape sequences, and
    // never for a watch.
    const Display display = call.output == Output::Json                      ? Display::Quiet
                            : call.output == Output::JsonLines               ? Display::JsonLines
                            : stdoutTakesLiveView() && !call.selection.watch ? Display::Live
                                                                             : Display::Lines;
    // The session is built with the first file; each target then carries its own file through
    // addTarget.
    UploadSession session(files.files().front().get(), TransportMode::Ethernet, transports);
    session.setParallel(int(call.parallel));
    session.setCareful(call.careful);
    // history and historyWarnings live until run returns, which outlasts the session's exec, so
    // the pointer and the lambda's references stay valid while uploads run.
    const UploadHistory history(call.history);
    if (!call.history.isEmpty())
        session.setHistory(&history, QStringLiteral("firmware-cli"),
                           QCoreApplication::applicationVersion());
    // A record that could not be kept is a warning of the run: in the JSON object's list too.
    QStringList historyWarnings;
    QObject::connect(&session, &UploadSession::historyProblem,
                     [&call, &historyWarnings](const QString& problem) {
                         if (call.output == Output::JsonLines)
                             UploadView::printEvent(out(), QStringLiteral("warning"),
                                                    {{QStringLiteral("text"), problem}});
                         else
                             err() << "Warning: " << problem << "\n" << Qt::flush;
                         // Only the single JSON object collects these for its warnings list; text
                         // and JSON lines have already shown them.
                         if (call.output == Output::Json)
                             historyWarnings << problem;
                     });
    UploadView view(session, display);
    // The watch prints its own report and gives its own exit status.
    if (call.selection.watch)
        return watch(session, files, call, historyWarnings);
    if (display == Display::JsonLines) {
        // After the view's result event: how to go on with the device.
        QObject::connect(&session, &UploadSession::finished, [&session](int target) {
            const QString hint = hintFor(session, target, false);
            if (!hint.isEmpty())
                UploadView::printHint(out(), Display::JsonLines, session.fixture(target), hint);
        });
    }
    runTargets(session, chosen, call);
    // Computed after exec, from what the session actually uploaded.
    chosen.filesNotTaken = filesNotTaken(session, files);
    chosen.warnings += historyWarnings;
    return report(session, chosen, call.output);
}

// The watch: devices as they appear until Ctrl+C, --count or --idle; then the report.
int UploadCommand::watch(UploadSession& session, const FirmwareSet& files, const UploadCall& call,
                         const QStringList& historyWarnings) const
{
    using Display = UploadView::Display;
    // A watch has no live display; text output prints plain lines.
    const Display display = call.output == Output::Json        ? Display::Quiet
                            : call.output == Output::JsonLines ? Display::JsonLines
                                                               : Display::Lines;
    // The watch searches through the process's Discovery::instance(); its uploads use the separate
    // discovery that run put into the transports.
    UploadWatch watch(session, files, Discovery::instance(), call.watch, display);
    QTimer interruptCheck;
    // finish(true) ends the watch while uploads that have begun erasing run to their end; clearing
    // the flag keeps the message to once per signal.
    QObject::connect(&interruptCheck, &QTimer::timeout, &session, [this, &watch] {
        if (s_interrupted) {
            watch.finish(true);
            fail() << "ending the watch; uploads that have begun erasing run to their end\n"
                   << Qt::flush;
            s_interrupted = 0;
        }
    });
    interruptCheck.start(50);
    // begin must come before exec, which returns once the watch has finished and its uploads have
    // ended.
    watch.begin();
    session.exec();
    Chosen chosen;
    chosen.watch = true;
    chosen.warnings = watch.warnings() + historyWarnings;
    chosen.filesNotTaken = filesNotTaken(session, files);
    // Up-to-date devices are listed apart from the skipped ones, which count as not passed.
    for (const UploadWatch::Left& left : watch.leftAlone())
        (left.upToDate ? chosen.upToDate : chosen.skipped).append({who(left.fixture), left.reason});
    return report(session, chosen, call.output);
}

} // namespace

// Hands out a new upload command as a plain Command.
std::unique_ptr<Command> makeUploadCommand()
{
    return std::make_unique<UploadCommand>();
}
