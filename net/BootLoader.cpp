#include "net/BootLoader.h"

#include "clock/LogCategories.h"
#include "net/Discovery.h"
#include "net/Ethernet.h"

#include <QDebug>
#include <QElapsedTimer>

#include <algorithm>
#include <chrono>
#include <cstring>

using namespace BootFrame;

namespace {
// The CRC at the end of a body may need an escape for each of its two bytes.
constexpr int kCrcWorstCase = 4;
constexpr qint64 kMs = 1000000;
// The least quiet time before a drained frame, and its multiple of the longest round trip.
// 50 ms is far beyond what a switch or a bootloader's own stack holds a datagram back; four
// round trips cover a device that is still programming the frame before when the line first
// falls silent, with room for its programming time to vary.
constexpr qint64 kMinGuardNs = 50 * kMs;
constexpr int kGuardRoundTrips = 4;
} // namespace

BootLoader::BootLoader(const FirmwareRecords* firmware, const Transports& transports,
                       QObject* parent)
    : QObject(parent), firmware(firmware), m_udp(transports.ethernet), m_transports(transports)
{
}

void BootLoader::setTransport(Transport mode)
{
    transport = mode;
    m_link = mode == Udp ? &m_udp : mode == Usb ? m_usb : nullptr;
}

void BootLoader::setTarget(const QHostAddress& address)
{
    target = address;
    m_udp.setTarget(address);
}

void BootLoader::setCareful(bool careful)
{
    std::lock_guard<std::mutex> lock(m_lock); // frames are built on the receiving side too
    m_careful = careful;
}

void BootLoader::setUsbLink(FrameLink* link)
{
    m_usb = link;
    setTransport(transport);
}

int UdpFrameLink::send(const quint8* data, int length)
{
    if (!m_ethernet)
        return 0;
    return m_ethernet->send(reinterpret_cast<const char*>(data), length, m_target,
                            BootLoader::kPort);
}

QString BootLoader::commandName(quint8 code)
{
    switch (code) {
    case READ_BOOT_INFO:
        return QStringLiteral("READ_BOOT_INFO");
    case ERASE_FLASH:
        return QStringLiteral("ERASE_FLASH");
    case PROGRAM_FLASH:
        return QStringLiteral("PROGRAM_FLASH");
    case READ_CRC:
        return QStringLiteral("READ_CRC");
    case JMP_TO_APP:
        return QStringLiteral("JMP_TO_APP");
    default:
        return QStringLiteral("Unknown command %1").arg(code);
    }
}

bool BootLoader::sendCommand(quint8 code, int timeoutMs, int intervalMs)
{
    {
        std::lock_guard<std::mutex> lock(m_lock);
        done = false;
        framePending = false;
        m_frameSentHere = false;
        m_unsendable = false;
        m_woken = false;
        m_uncounted = 0;
        m_suspected = 0;
        m_drained = 0;
        m_owed = 0;
        m_suspect = false;
        m_framesBuilt = 0;
        m_drainedFrame = false;
        m_roundTripCount = 0;
        this->timeoutMs = timeoutMs;
        command = code;
        this->intervalMs = intervalMs;
        if (code == PROGRAM_FLASH)
            recordIndex = 0;
        if (!buildFrame(code)) {
            // Never repeat the frame of an earlier command instead.
            qCDebug(lcNet) << "Nothing to send:" << commandName(code);
            return false;
        }
    }
    return proceed();
}

bool BootLoader::buildFrame(quint8 code)
{
    if (code == 0 || code > JMP_TO_APP)
        return false;
    int length = 0;
    if (code == PROGRAM_FLASH) {
        length = stageRecords();
        if (length == 0)
            return false;
    } else {
        m_staging[length++] = code;
    }
    if (code == READ_CRC) {
        const quint32 start = firmware->startAddress();
        const quint32 size = firmware->endAddress() - start;
        const quint16 crc = firmware->crc();
        for (int i = 0; i < 4; ++i)
            m_staging[length++] = quint8(start >> (8 * i));
        for (int i = 0; i < 4; ++i)
            m_staging[length++] = quint8(size >> (8 * i));
        m_staging[length++] = quint8(crc & 0xff);
        m_staging[length++] = quint8(crc >> 8);
    }
    txLength = encode(m_staging, length, txFrame, kFrameCapacity);
    m_frameLeft = false;
    m_sends = 0;
    m_suspect = false;
    ++m_frameSerial;
    if (code == PROGRAM_FLASH) {
        // The line must be quiet before a drained frame and after one. The first frame of a
        // transfer is an exception both ways (unless in careful mode): nothing of this command
        // is under way before it, so its first reply is its own, and the copies of that reply
        // meet the fast path's rules, which its round trip now gives a measure to.
        const bool previousQuiet = m_drainedFrame && m_framesBuilt > 1;
        m_drainedFrame = m_careful || m_frameUnproven || m_framesBuilt == 0;
        m_quietFirst = m_careful || previousQuiet || (m_drainedFrame && m_framesBuilt > 0);
        ++m_framesBuilt;
    } else {
        m_drainedFrame = m_quietFirst = false;
    }
    m_progress = currentProgress();
    qCDebug(lcNet) << "Sending command: " << commandName(code) << "( len =" << txLength << ")";
    if (m_drainedFrame && m_quietFirst) {
        ++m_drained;
        qCDebug(lcNet) << "PROGRAM_FLASH frame drained: it leaves on a quiet line ( guard ="
                       << guardMs() << "ms ), its first reply is its acknowledgement.";
    }
    framePending = true;
    return true;
}

int BootLoader::stageRecords()
{
    const int count = firmware->recordCount();
    if (int(recordIndex) >= count)
        return 0;
    int length = 0;
    m_staging[length++] = PROGRAM_FLASH;
    int wire = 2 + 1 + kCrcWorstCase; // SOH, EOT, the code (never escaped) and the CRC
    int records = 0;
    m_frameUnproven = false;
    while (records < kMaxRecordsPerFrame && int(recordIndex) < count) {
        const int size = firmware->getRecord(int(recordIndex), m_record);
        const int stuffed = stuffedSize(m_record, size);
        // A frame ends before a record that would overflow the staging area or the frame.
        if (length + size + 2 > kStagingCapacity || wire + stuffed > kFrameCapacity)
            break;
        std::memcpy(m_staging + length, m_record, size_t(size));
        m_frameUnproven = m_frameUnproven || !firmware->crcCovers(int(recordIndex));
        length += size;
        wire += stuffed;
        ++records;
        ++recordIndex;
    }
    if (records == 0) {
        qCDebug(lcNet) << "Record" << recordIndex << "is too long for a PROGRAM_FLASH frame.";
        m_unsendable = true;
        return 0;
    }
    return length;
}

float BootLoader::currentProgress() const
{
    if (command != PROGRAM_FLASH)
        return -1.0f;
    const int count = firmware->recordCount();
    return count > 0 ? qMin(1.0f, float(recordIndex) / float(count)) : 0.0f;
}

void BootLoader::transmit()
{
    // Taken before the send, so that no reply to this frame can seem older than it.
    const qint64 now = Ethernet::monotonicNs();
    if (!m_frameLeft) {
        m_frameLeftNs = now;
        m_frameLeft = true;
        m_guardAtSendNs = m_quietFirst ? guardNs() : 0;
    }
    m_sendTimes[m_sends % kSendTimes] = now; // the oldest are long past any interval
    ++m_sends;
    if (m_link)
        m_link->send(txFrame, txLength);
}

bool BootLoader::sendDue(Clock::time_point now, qint64 nowNs, Clock::time_point repeatStart,
                         Clock::time_point* deadline)
{
    using std::chrono::milliseconds;
    using std::chrono::nanoseconds;
    if (framePending) {
        const qint64 quietAt = m_quietFirst ? m_lastHeardNs + guardNs() : 0;
        if (nowNs >= quietAt)
            return true;
        *deadline = std::min(*deadline, now + nanoseconds(quietAt - nowNs));
        return false;
    }
    if (now - repeatStart >= milliseconds(intervalMs + 1)) {
        // "More than the interval" on a millisecond timer: one millisecond past it. A
        // repeat: whatever earlier extra sends were to bring has not come back within an
        // interval and is taken as lost.
        m_owed = 0;
        return true;
    }
    return false;
}

bool BootLoader::proceed()
{
    using std::chrono::milliseconds;
    using std::chrono::nanoseconds;
    std::unique_lock<std::mutex> lock(m_lock);
    Clock::time_point commandStart = Clock::now();
    Clock::time_point repeatStart = commandStart;
    quint32 serial = m_frameSerial;
    m_progress = command == PROGRAM_FLASH ? 0.0f : -1.0f;
    for (;;) {
        if (done || m_unsendable)
            break;
        if (m_frameSentHere) {
            commandStart = repeatStart = m_lastFrameSent;
            m_frameSentHere = false;
        }
        const Clock::time_point now = Clock::now();
        // The time-out runs from the last new frame: for PROGRAM_FLASH it bounds the wait
        // for each acknowledgement (a quiet line included), not the whole transfer.
        if (serial != m_frameSerial) {
            serial = m_frameSerial;
            commandStart = now;
        }
        if (now - commandStart >= milliseconds(timeoutMs.load())) {
            if (framePending && m_quietFirst)
                qCDebug(lcNet) << "The line did not fall quiet for a drained PROGRAM_FLASH frame.";
            break;
        }
        // The same clock as the transport's arrival times (Ethernet::monotonicNs).
        const qint64 nowNs =
            std::chrono::duration_cast<nanoseconds>(now.time_since_epoch()).count();
        Clock::time_point deadline = commandStart + milliseconds(timeoutMs.load());
        if (m_suspect && nowNs >= m_suspectDeadlineNs) {
            // No reply that looked like the frame's own came after the suspect: it was one.
            qCDebug(lcNet) << "PROGRAM_FLASH reply held as a copy was the frame's own after all.";
            m_suspect = false;
            advance(m_suspectArrivalNs);
            continue;
        }
        if (m_suspect)
            deadline = std::min(deadline, now + nanoseconds(m_suspectDeadlineNs - nowNs));
        if (sendDue(now, nowNs, repeatStart, &deadline)) {
            framePending = false;
            transmit();
            repeatStart = now;
        }
        if (!framePending)
            deadline = std::min(deadline, repeatStart + milliseconds(intervalMs + 1));
        m_progress = currentProgress();
        // Sleep until a reply changes something, cancel() is called, or the next deadline.
        m_changed.wait_until(lock, deadline, [this] { return done || m_unsendable || m_woken; });
        m_woken = false;
    }
    m_suspect = false;
    if (done) {
        if (command == PROGRAM_FLASH)
            m_progress = 1.0f;
        return true;
    }
    if (!m_unsendable)
        qCDebug(lcNet) << "Command timeout expired.";
    return false;
}

bool BootLoader::cancel()
{
    {
        std::lock_guard<std::mutex> lock(m_lock);
        timeoutMs = 0;
        m_woken = true;
    }
    m_changed.notify_all();
    return true;
}

void BootLoader::receive(quint8* data, int len)
{
    receiveAt(data, len, 0);
}

void BootLoader::receiveAt(quint8* data, int len, qint64 arrivalNs)
{
    if (arrivalNs <= 0)
        arrivalNs = Ethernet::monotonicNs();
    noteHeard(arrivalNs);
    if (decodeFrame(data, quint16(len & 0xffff)))
        handleReply(arrivalNs);
}

void BootLoader::noteHeard(qint64 arrivalNs)
{
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_lastHeardNs = qMax(m_lastHeardNs, arrivalNs);
        // Handed over late, it arrived while the line was taken for quiet: the drained frame
        // left too soon, and goes again once the line is quiet.
        if (command != PROGRAM_FLASH || done || !m_quietFirst || !m_frameLeft ||
            arrivalNs >= m_frameLeftNs || arrivalNs < m_frameLeftNs - m_guardAtSendNs)
            return;
        qCDebug(lcNet) << "A datagram arrived within the quiet time before a drained PROGRAM_FLASH "
                          "frame: it goes again.";
        m_frameLeft = false;
        m_sends = 0;
        m_suspect = false;
        framePending = true;
        m_woken = true;
    }
    m_changed.notify_all();
}

bool BootLoader::decodeFrame(const quint8* data, quint16 len)
{
    return m_decoder.feed(data, len);
}

void BootLoader::handleReply(qint64 arrivalNs)
{
    const quint8* body = m_decoder.body();
    {
        std::lock_guard<std::mutex> lock(m_lock);
        // A late reply to an earlier command, one of another kind, or a repeat of the reply
        // that already completed this command.
        if (body[0] != command || done)
            return;
        switch (command) {
        case READ_BOOT_INFO:
        case ERASE_FLASH:
        case READ_CRC:
            keepReply();
            done = true;
            break;
        case PROGRAM_FLASH:
            // No acknowledgement can be for a frame that has not been sent once (a drained
            // frame waiting for quiet, say): building another frame now would drop it unsent.
            if (framePending || !acknowledges(arrivalNs)) {
                ++m_uncounted;
                return;
            }
            advance(arrivalNs);
            break;
        default:
            return;
        }
    }
    m_changed.notify_all();
}

void BootLoader::transmitHere()
{
    transmit();
    m_lastFrameSent = std::chrono::steady_clock::now();
    m_frameSentHere = true;
}

void BootLoader::advance(qint64 arrivalNs)
{
    keepReply();
    const qint64 roundTrip = arrivalNs - m_frameLeftNs;
    if (m_sends == 1) {
        m_roundTrips[m_roundTripCount++ % kRoundTrips] = roundTrip;
        m_longestRoundTripNs = qMax(m_longestRoundTripNs, roundTrip);
    }
    // The replies the frame's other recent sends may still bring come before the next
    // frame's; a send older than the repeat interval whose reply has not come is taken as
    // lost. After a drained frame the quiet before the next one takes them in.
    int recent = 0;
    for (int i = 0; i < qMin(m_sends, kSendTimes); ++i)
        recent += arrivalNs - m_sendTimes[i] <= qint64(intervalMs) * kMs ? 1 : 0;
    m_owed = m_drainedFrame ? 0 : qMax(0, recent - 1);
    if (!buildFrame(PROGRAM_FLASH)) {
        done = !m_unsendable;
    } else if (!m_quietFirst) {
        // The next frame goes out at once, from here: waking the waiting side to send it
        // would cost a thread switch per frame. The waiting side restarts its time-out and
        // repeat interval from this moment when it next looks.
        framePending = false;
        transmitHere();
        return;
    }
    // Done, or a frame that the waiting side sends once the line is quiet.
    m_woken = true;
    m_changed.notify_all();
}

qint64 BootLoader::usualRoundTripNs() const
{
    const int n = qMin(m_roundTripCount, kRoundTrips);
    if (n == 0)
        return 0;
    qint64 sorted[kRoundTrips];
    std::copy(m_roundTrips, m_roundTrips + n, sorted);
    std::nth_element(sorted, sorted + n / 2, sorted + n);
    return sorted[n / 2];
}

qint64 BootLoader::guardNs() const
{
    // Never so long that the command's own time-out would pass while waiting for it.
    const qint64 cap = qMax(kMinGuardNs, qint64(timeoutMs.load()) * kMs / 2);
    return qMin(cap, qMax(kMinGuardNs, kGuardRoundTrips * m_longestRoundTripNs));
}

int BootLoader::guardMs() const
{
    return int((guardNs() + kMs - 1) / kMs);
}

bool BootLoader::acknowledges(qint64 arrivalNs)
{
    if (!m_frameLeft || arrivalNs < m_frameLeftNs) {
        qCDebug(lcNet) << "PROGRAM_FLASH reply older than the frame in progress: not counted.";
        return false;
    }
    // A drained frame left on a quiet line: its first reply is its own.
    if (m_drainedFrame)
        return true;
    if (m_owed > 0) {
        --m_owed;
        qCDebug(lcNet) << "PROGRAM_FLASH reply set against an earlier frame's repeat: not counted.";
        return false;
    }
    const qint64 roundTrip = arrivalNs - m_frameLeftNs;
    const qint64 usual = usualRoundTripNs();
    const qint64 quick = usual * 2 / 3;
    if (roundTrip >= quick) {
        m_suspect = false;
        return true;
    }
    // Sooner than the frame's own reply can come: most likely a copy. Held until a reply
    // that does not look like one comes, or until one would have come.
    if (!m_suspect) {
        qCDebug(lcNet) << "PROGRAM_FLASH reply too quick to be the frame's own: held as a copy.";
        ++m_suspected;
        m_suspect = true;
        m_suspectArrivalNs = arrivalNs;
        // The frame's own reply comes about a usual round trip after it left; half as much
        // again, and a tenth of a millisecond for the scheduler, is long enough to wait. A
        // longer wait would save a device that sometimes programs much longer a second
        // attempt now and then, at the price of every genuine reply held: on a busy machine
        // four round trips made a 1 MiB upload more than twice as long.
        m_suspectDeadlineNs = m_frameLeftNs + usual * 3 / 2 + kMs / 10;
        m_woken = true;
        m_changed.notify_all();
    }
    return false;
}

void BootLoader::keepReply()
{
    m_replyLength = m_decoder.length();
    std::memcpy(m_reply, m_decoder.body(), size_t(m_replyLength));
}

void BootLoader::enterProgram(quint32 deviceId, quint16 port, int timeoutMs, int intervalMs)
{
    Discovery* discovery = m_transports.discovery;
    if (!discovery)
        return;
    // Discovery takes one exchange at a time. Several uploads at once hand their requests
    // over one after another, so that no device misses its request.
    QElapsedTimer waited;
    waited.start();
    while (!discovery->enterProgram(deviceId, target, port, timeoutMs, intervalMs)) {
        if (waited.elapsed() > 2 * qint64(timeoutMs)) {
            qCDebug(lcNet) << "ENTER_PROGRAM not sent: discovery stayed busy.";
            return;
        }
        discovery->wait(50);
    }
}
