/*
 * Runs one discovery or bootloader-entry exchange at a time on the object's own thread. discover()
 * or enterProgram() takes the busy flag through claim(), stores the request and starts the thread.
 * run() first makes sure the transport knows its own address, then sends the request and loops: it
 * waits on its filtered reader, passes each datagram to handleDatagram(), and repeats the request
 * every interval. The loop ends at the timeout, at stop(), or for ENTER_PROGRAM at an
 * acknowledgement. Found devices go into maps guarded by m_fixturesLock, so the getters can copy
 * them while a run adds to them.
 */
#include "net/Discovery.h"

#include "clock/LogCategories.h"
#include "net/Adapters.h"
#include "net/DiscoveryDatagram.h"
#include "net/Ethernet.h"

#include <QDebug>
#include <QElapsedTimer>
#include <QMutexLocker>

#include <utility>

using namespace DiscoveryDatagram;

namespace {
// The longest wait between two looks at the clock, so that progress() moves smoothly.
constexpr int kMaxWaitMs = 100;

// A run takes the discovery datagrams; bootloader replies are left to the uploader.
bool isDiscoveryDatagram(const char* data, int size, quint32)
{
    // Runs on the transport's reading thread and ignores the sender. Any datagram with the header
    // is queued whatever its code; handleDatagram() then decides by the code.
    return hasHeader(data, size);
}
} // namespace

Discovery& Discovery::instance()
{
    // The transport is made first, so it outlives every run (static objects go in reverse).
    static Discovery discovery(Ethernet::instance());
    return discovery;
}

Discovery::Discovery(Ethernet& transport)
    : QThread(nullptr), m_transport(transport), m_reader(transport, isDiscoveryDatagram, false)
{
    qCDebug(lcNet) << "Class Discovery created.";
}

Discovery::~Discovery()
{
    // stop() zeroes the timeout and wakes the reader, so a running run leaves its loop at the next
    // check; wait() then joins the thread before the members go.
    stop();
    wait();
    qCDebug(lcNet) << "Class Discovery destroyed.";
}

bool Discovery::claim(quint8 command, int timeoutMs, int intervalMs)
{
    bool idle = false;
    // The exchange turns false into true atomically, so of two racing callers only one gets true.
    // The loser returns with nothing changed.
    if (!m_busy.compare_exchange_strong(idle, true))
        return false;
    // The previous run may still be returning from run() after it cleared busy.
    if (QThread::currentThread() != this)
        wait();
    // These are written before start(), so run() reads them without a lock; only m_timeoutMs is
    // atomic, because stop() writes it during a run.
    m_command = command;
    m_timeoutMs = timeoutMs;
    m_intervalMs = intervalMs;
    m_progress = 0.0f;
    m_success = false;
    return true;
}

bool Discovery::discover(const QVector<Kind>& kinds, int timeoutMs, int intervalMs)
{
    if (!claim(DISCOVER_POLL, timeoutMs, intervalMs))
        return false;
    m_kinds = kinds;
    {
        // Cleared under the lock, since another thread may still be copying the previous run's
        // results.
        QMutexLocker lock(&m_fixturesLock);
        m_fixtures.clear();
        m_sharedIds.clear();
        m_others.clear();
        m_fixtureCount = 0;
        m_droppedReplies = 0;
    }
    start(QThread::InheritPriority);
    return true;
}

bool Discovery::enterProgram(quint32 deviceId, const QHostAddress& address, quint16 port,
                             int timeoutMs, int intervalMs)
{
    if (!claim(ENTER_PROGRAM, timeoutMs, intervalMs))
        return false;
    m_deviceId = deviceId;
    m_target = address;
    m_targetPort = port;
    start(QThread::InheritPriority);
    return true;
}

void Discovery::setInterface(const QString& name)
{
    m_interface = name;
}

void Discovery::stop()
{
    // A zero timeout makes the loop's elapsed >= timeoutMs test true. interrupt() ends a pending
    // wait at once instead of after up to 100 ms.
    m_timeoutMs = 0;
    m_reader.interrupt();
}

QMap<quint32, QSet<quint32>> Discovery::sharedDeviceIds() const
{
    QMutexLocker lock(&m_fixturesLock);
    return m_sharedIds;
}

QMap<quint32, FixtureInfo> Discovery::otherDevices() const
{
    QMutexLocker lock(&m_fixturesLock);
    return m_others;
}

QMap<quint32, FixtureInfo> Discovery::fixtures() const
{
    QMutexLocker lock(&m_fixturesLock);
    return m_fixtures;
}

void Discovery::sendRequest()
{
    // A network that came up after the start (a cable plugged in late) is found this way.
    m_transport.probe();
    if (m_command == DISCOVER_POLL) {
        qCDebug(lcNet) << "Sending DISCOVER_POLL..";
        // 255.255.255.255 leaves through the routed adapter only: every adapter's own
        // broadcast address reaches the devices cabled to it.
        const QList<quint32> targets = Adapters::pollTargets(m_interface);
        QStringList names;
        for (quint32 target : targets)
            names.append(QHostAddress(target).toString());
        qCDebug(lcNet).noquote() << "DISCOVER_POLL to:"
                                 << (names.isEmpty() ? QStringLiteral("(no adapter)")
                                                     : names.join(QLatin1Char(' ')));
        // Each repeat sends every kind to every target on each of the three poll ports. For
        // example, 2 kinds and 2 targets give 12 datagrams.
        for (const Kind& kind : std::as_const(m_kinds)) {
            const QByteArray poll = discoverPoll(kind.typeId, kind.partId);
            for (quint32 target : targets) {
                for (quint16 port : kPollPorts)
                    m_transport.send(poll.constData(), poll.size(), QHostAddress(target), port);
            }
        }
    } else {
        qCDebug(lcNet) << "Sending ENTER_PROGRAM to" << m_deviceId << "...";
        const QByteArray request = DiscoveryDatagram::enterProgram(m_deviceId);
        // ENTER_PROGRAM goes only to the one address and port given, not broadcast.
        m_transport.send(request.constData(), request.size(), m_target, m_targetPort);
    }
}

void Discovery::handleDatagram(const char* data, int size)
{
    if (m_command == DISCOVER_POLL) {
        // During discovery, datagrams with other codes (another host's poll, an acknowledgement)
        // are ignored.
        if (!isDatagram(data, size, DISCOVER_REPLY))
            return;
        // parseReply() zero-fills what a short reply lacks, so a short reply still yields a
        // record.
        const FixtureInfo fixture = parseReply(data, size);
        if (m_kinds.contains(Kind{fixture.typeId, fixture.partId})) {
            const quint32 deviceId = fixture.deviceId; // no reference into a packed record
            {
                QMutexLocker lock(&m_fixturesLock);
                // Once 4096 devices are held, a reply from a new id is counted and dropped. A
                // reply from a known id still updates its entry. The run still counts as answered.
                if (m_fixtures.size() >= kMaxFixtures && !m_fixtures.contains(deviceId)) {
                    ++m_droppedReplies;
                    m_success = true;
                    return;
                }
                const auto known = m_fixtures.constFind(deviceId);
                const quint32 address = fixture.ipAddress;
                // A known id answering from another address records both addresses under that id.
                // For example, id 7 from A and then from B gives {A, B}, and a later reply from C
                // adds C.
                if (known != m_fixtures.constEnd() && quint32(known->ipAddress) != address) {
                    // Two devices with one id: only one can stay in the table.
                    QSet<quint32>& addresses = m_sharedIds[deviceId];
                    addresses.insert(quint32(known->ipAddress));
                    addresses.insert(address);
                }
                m_fixtures.insert(deviceId, fixture); // the latest reply wins
                // Atomic mirror of the table size, read by fixtureCount() without the lock.
                m_fixtureCount = m_fixtures.size();
            }
            qCDebug(lcNet).noquote()
                << "Found fixture: " << fixture.name() << "(" << deviceId << ")";
        } else {
            QMutexLocker lock(&m_fixturesLock);
            const quint32 deviceId = fixture.deviceId; // no reference into a packed record
            // Replies of kinds not polled for are kept apart, capped at 4096, and a repeated id
            // overwrites its entry; drops here are not counted.
            if (m_others.size() < kMaxFixtures)
                m_others.insert(deviceId, fixture);
        }
        // Discovery succeeds on any reply, including one from a kind that was not polled for.
        m_success = true;
    } else if (isDatagram(data, size, ENTER_PROGRAM_ACK)) {
        // Any ENTER_PROGRAM_ACK that reaches the reader marks success; its fields are not read.
        m_success = true;
    }
}

void Discovery::run()
{
    // Enabling clears the queue and the interrupt flag, so nothing from before this run carries
    // over.
    m_reader.setEnabled(true);
    QElapsedTimer runTimer;
    QElapsedTimer repeatTimer;
    runTimer.start();
    // The transport hands nothing up until it knows its own address. The run probes and waits up
    // to 300 ms, and on failure it signals but keeps going, since each request probes again.
    if (m_transport.ownAddress() == 0) {
        m_transport.probe();
        if (!m_transport.waitForOwnAddress(kProbeWaitMs)) {
            qCDebug(lcNet) << "No network answers: no IPv4 interface with a broadcast path is up.";
            emit networkUnavailable();
        }
    }
    repeatTimer.start();
    sendRequest();
    char buffer[1500];
    for (;;) {
        // Reloaded on each pass so that a stop() during the run ends it.
        const int timeoutMs = m_timeoutMs.load();
        const qint64 elapsed = runTimer.elapsed();
        if (elapsed >= timeoutMs)
            break;
        // Sleep on the socket until a datagram, stop(), the next repeat or the end.
        const qint64 untilRepeat = m_intervalMs + 1 - repeatTimer.elapsed();
        const qint64 wait =
            qBound(qint64(0), qMin(timeoutMs - elapsed, untilRepeat), qint64(kMaxWaitMs));
        if (m_reader.wait(int(wait))) {
            QHostAddress sender;
            const int n = m_reader.receive(buffer, int(sizeof buffer), &sender);
            if (n >= kHeaderSize) {
                handleDatagram(buffer, n);
                // Only ENTER_PROGRAM ends early; discovery always runs to the timeout to collect
                // every device.
                if (m_command == ENTER_PROGRAM && m_success)
                    break;
            }
        }
        const int currentTimeout = m_timeoutMs.load();
        // For example, 1500 ms of 3000 gives 0.5. After stop() the timeout is 0, so progress
        // becomes 1.
        m_progress = currentTimeout > 0
                         ? qMin(1.0f, float(runTimer.elapsed()) / float(currentTimeout))
                         : 1.0f;
        if (repeatTimer.elapsed() > m_intervalMs) {
            sendRequest();
            repeatTimer.restart();
        }
    }
    // Disabled so that no datagrams queue between runs.
    m_reader.setEnabled(false);
    if (m_droppedReplies.load() > 0)
        qCDebug(lcNet) << "Fixture table full:" << m_droppedReplies.load()
                       << "replies of further devices ignored.";
    m_progress = 1.0f;
    // Busy is cleared before the signal so that a slot may start the next run. claim()'s wait()
    // covers this thread still returning from run().
    m_busy = false;
    emit discoverComplete(m_command, m_success);
}
