/*
 * Runs a search that never ends on its own and hands each compatible device to an upload session
 * once per run. Discovery searches in hour-long runs that restart on completion. A 100 ms timer
 * calls look(), which judges every device found, queues those to upload, feeds the queue to the
 * session as the count allows, and checks whether the watch should end. Devices are remembered by
 * id in the rule's handled set, so a device seen on every poll, or back at another address, is
 * judged once. begin() starts the watch; finish() ends it once and reports queued devices as left
 * alone.
 */
#include "cli/UploadWatch.h"

#include "cli/CliCommon.h"
#include "cli/Command.h"
#include "cli/UploadNotes.h"
#include "firmware/HexManager.h"
#include "net/Discovery.h"
#include "upload/UploadSession.h"

#include <QFileInfo>
#include <QHostAddress>
#include <QJsonArray>
#include <QJsonObject>

#include <utility>

namespace {
// One search run of a watch lasts this long; the next begins at once.
constexpr int kSearchRunMs = 3600 * 1000;
// How often the search polls, as passed to discover(); kLookMs is how often look() reads what the
// search has found.
constexpr int kPollIntervalMs = 3000;
constexpr int kLookMs = 100;

QString address(const FixtureInfo& f)
{
    return QHostAddress(f.ipAddress).toString();
}

QJsonObject deviceFields(const FixtureInfo& f)
{
    return {{QStringLiteral("address"), address(f)},
            {QStringLiteral("deviceId"), double(f.deviceId)},
            {QStringLiteral("name"), f.name()},
            {QStringLiteral("version"), UploadCli::versionText(f.majorVersion, f.minorVersion)}};
}
} // namespace

UploadWatch::UploadWatch(UploadSession& session, const FirmwareSet& files, Discovery& discovery,
                         const Settings& settings, UploadView::Display display, QObject* parent)
    : QObject(parent), m_session(session), m_files(files), m_discovery(discovery),
      m_settings(settings), m_display(display), m_out(&out())
{
    m_rule.allowDowngrade = settings.allowDowngrade;
    // Devices that run the file's version are reported as up to date and are not uploaded.
    m_rule.leaveUpToDate = true;
    connect(&m_look, &QTimer::timeout, this, &UploadWatch::look);
    connect(&m_session, &UploadSession::finished, this, [this](int target) { onFinished(target); });
    // Queued, so the next search starts from the event loop and not inside the discovery's own
    // signal; m_ending stops the chain once the watch ends.
    connect(
        &m_discovery, &Discovery::discoverComplete, this,
        [this] {
            if (!m_ending)
                search(); // the next run of the watch's search
        },
        Qt::QueuedConnection);
    connect(
        &m_discovery, &Discovery::networkUnavailable, this,
        [this] {
            // Said once per watch, on stderr, so repeated signals do not flood the output.
            if (m_noNetworkSaid)
                return;
            m_noNetworkSaid = true;
            err() << "firmware-cli upload: no network answers (no IPv4 interface that can "
                     "broadcast is up); still watching\n"
                  << Qt::flush;
        },
        Qt::QueuedConnection);
}

UploadWatch::~UploadWatch()
{
    // Set first so a pending queued discoverComplete does not start a new search. The discovery is
    // then stopped and waited for.
    m_ending = true;
    m_discovery.stop();
    m_discovery.wait();
}

void UploadWatch::begin()
{
    // Keeps the session's run open while no upload is running, until release() in finish().
    m_session.holdOpen();
    m_quiet.start();
    if (m_display == UploadView::Display::JsonLines) {
        QJsonArray kinds;
        for (const Discovery::Kind& kind : m_files.kinds())
            kinds.append(QJsonObject{{QStringLiteral("typeId"), double(kind.typeId)},
                                     {QStringLiteral("partId"), int(kind.partId)}});
        UploadView::printEvent(*m_out, QStringLiteral("watch"), {{QStringLiteral("kinds"), kinds}});
    } else if (m_display != UploadView::Display::Quiet) {
        QStringList kinds;
        for (const Discovery::Kind& kind : m_files.kinds())
            kinds << QStringLiteral("type %1, part %2").arg(kind.typeId).arg(kind.partId);
        *m_out << "Watching for devices of " << kinds.join(QStringLiteral("; "))
               << " (Ctrl+C ends)...\n"
               << Qt::flush;
    }
    // The first search starts at once; look() then reads its results every 100 ms.
    search();
    m_look.start(kLookMs);
}

void UploadWatch::search()
{
    m_discovery.discover(m_files.kinds(), kSearchRunMs, kPollIntervalMs);
}

void UploadWatch::finish(bool cancel)
{
    // A later call only passes a cancel on to the session; the queue was reported on the first
    // call.
    if (m_ending) {
        if (cancel)
            m_session.cancel();
        return;
    }
    m_ending = true;
    m_look.stop();
    m_discovery.stop();
    // Devices wait in the queue only while --count holds them back.
    const QString reason = cancel ? QStringLiteral("not uploaded: the watch was stopped")
                                  : QStringLiteral("not uploaded: %1 devices passed, as --count "
                                                   "asked")
                                        .arg(m_settings.count);
    // Queued devices never reached the session, so each is reported as skipped, never as up to
    // date.
    for (const UploadCli::Target& t : std::as_const(m_queue))
        leave(t.fixture, reason, false);
    m_queue.clear();
    if (cancel)
        m_session.cancel();
    // Releasing lets the session's run end once the uploads it still has are done.
    m_session.release();
}

void UploadWatch::look()
{
    // The map holds every device found so far, not only new ones; take() returns early for those
    // already handled.
    const QMap<quint32, FixtureInfo> found = m_discovery.fixtures();
    for (const FixtureInfo& f : found)
        take(f);
    feed();
    warnOfSharedIds();
    // Any running or queued upload keeps the idle clock at zero.
    if (m_session.runningCount() > 0 || !m_queue.isEmpty())
        m_quiet.restart();
    const UploadSession::Summary summary = m_session.summary();
    // Ends when --count devices have passed (count 3 with 3 passed) or when idle long enough.
    // finish(false) lets running uploads complete.
    if ((m_settings.count > 0 && summary.passed >= m_settings.count) || idleLongEnough())
        finish(false);
}

bool UploadWatch::idleLongEnough()
{
    // An idle time of zero or less means the watch never ends by idling.
    if (m_settings.idleMs <= 0)
        return false;
    const UploadSession::Summary s = m_session.summary();
    // Targets not yet passed, failed or canceled count as waiting, so a running upload keeps the
    // watch going whatever the clock says. With idleMs 60000, every target ended and 61 s quiet,
    // it returns true.
    const bool waiting = s.passed + s.failed + s.canceled < m_session.targetCount();
    return !waiting && m_quiet.elapsed() >= m_settings.idleMs;
}

void UploadWatch::take(const FixtureInfo& f)
{
    const TargetChoice::Choice choice = TargetChoice::choose(f, m_files, m_rule);
    if (choice.verdict == TargetChoice::Verdict::AlreadyDone)
        return;
    // The id is marked handled before the verdict is acted on, so every later poll gets
    // AlreadyDone for it, whatever its address.
    m_rule.handled.insert(quint32(f.deviceId));
    // Any newly judged device, even one left alone, resets the idle clock.
    m_quiet.restart();
    switch (choice.verdict) {
    case TargetChoice::Verdict::Upload:
        break;
    case TargetChoice::Verdict::UpToDate:
        leave(f, UploadNotes::upToDate(f), true);
        return;
    case TargetChoice::Verdict::Newer:
        leave(f, UploadNotes::newerThanFile(f, *choice.file), false);
        return;
    case TargetChoice::Verdict::AlreadyDone:
    case TargetChoice::Verdict::NoFile: // the search keeps devices of the files' kinds only
        return;
    }
    const HexManager* file = choice.file;
    if (m_display == UploadView::Display::JsonLines) {
        QJsonObject fields = deviceFields(f);
        // The file is named only when several files could apply.
        if (m_files.size() > 1)
            fields.insert(QStringLiteral("file"), QFileInfo(file->filePath()).fileName());
        UploadView::printEvent(*m_out, QStringLiteral("found"), fields);
    } else if (m_display != UploadView::Display::Quiet) {
        *m_out << address(f) << ": found " << printable(f.name()) << " (device id " << f.deviceId
               << "), runs " << UploadCli::versionText(f.majorVersion, f.minorVersion) << "\n"
               << Qt::flush;
    }
    // Records the address the session was given; warnOfSharedIds() compares it with other answers
    // under the same id.
    m_takenAddress.insert(quint32(f.deviceId), quint32(f.ipAddress));
    m_queue.append({f, choice.file});
}

void UploadWatch::warnOfSharedIds()
{
    const QMap<quint32, QSet<quint32>> shared = m_discovery.sharedDeviceIds();
    for (auto it = shared.cbegin(); it != shared.cend(); ++it) {
        const quint32 id = it.key();
        // Warns only for ids this watch took, whose upload has not ended, and only once per id.
        if (!m_takenAddress.contains(id) || m_ended.contains(id) || m_warnedIds.contains(id))
            continue;
        m_warnedIds.insert(id);
        warn(UploadNotes::sharedDeviceId(id, it.value(), m_takenAddress.value(id)));
    }
}

void UploadWatch::warn(const QString& text)
{
    m_warnings << text;
    if (m_display == UploadView::Display::JsonLines)
        UploadView::printEvent(*m_out, QStringLiteral("warning"), {{QStringLiteral("text"), text}});
    else if (m_display != UploadView::Display::Quiet)
        *m_out << "Warning: " << text << "\n" << Qt::flush;
}

void UploadWatch::feed()
{
    while (!m_queue.isEmpty()) {
        // With a count, stops once those passed plus those still open reach it. Count 3 with 1
        // passed and 2 open gives 3 >= 3, so the queue waits; a failure frees a place on a later
        // look().
        if (m_settings.count > 0) {
            const UploadSession::Summary s = m_session.summary();
            const int open = m_session.targetCount() - s.passed - s.failed - s.canceled;
            if (s.passed + open >= m_settings.count)
                return; // enough are on their way
        }
        // Devices go to the session in the order they were found.
        const UploadCli::Target t = m_queue.takeFirst();
        m_session.addTarget(t.fixture, t.file);
    }
}

void UploadWatch::leave(const FixtureInfo& f, const QString& reason, bool upToDate)
{
    // Every device left alone is kept for leftAlone() and upToDateCount(), besides being shown.
    m_left.append({f, reason, upToDate});
    if (m_display == UploadView::Display::JsonLines) {
        QJsonObject fields = deviceFields(f);
        if (upToDate) {
            UploadView::printEvent(*m_out, QStringLiteral("uptodate"), fields);
            return;
        }
        fields.insert(QStringLiteral("target"),
                      QStringLiteral("%1 (device id %2)").arg(address(f)).arg(f.deviceId));
        fields.insert(QStringLiteral("result"), QStringLiteral("skipped"));
        fields.insert(QStringLiteral("reason"), reason);
        UploadView::printEvent(*m_out, QStringLiteral("result"), fields);
    } else if (m_display != UploadView::Display::Quiet) {
        *m_out << address(f) << ": " << (upToDate ? QString() : QStringLiteral("skipped, "))
               << reason << " (device id " << f.deviceId << ")\n"
               << Qt::flush;
    }
}

void UploadWatch::onFinished(int target)
{
    const UploadSession::Result& r = m_session.result(target);
    const FixtureInfo& f = m_session.fixture(target);
    // Checked before the id is marked ended, so a shared id seen during the upload is still warned
    // of.
    warnOfSharedIds();
    m_ended.insert(quint32(f.deviceId));
    const QString hint = UploadNotes::hint(f, r, m_session.firmware(target)->filePath(), true);
    // A hint is printed only when UploadNotes gives one for this result.
    if (!hint.isEmpty())
        UploadView::printHint(*m_out, m_display, f, hint);
}

int UploadWatch::upToDateCount() const
{
    int n = 0;
    // Each bool adds 1 when true.
    for (const Left& l : m_left)
        n += l.upToDate;
    return n;
}
