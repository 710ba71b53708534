#include "BootLoader.h"

#include "Discovery.h"
#include "Ethernet.h"

#include <QDebug>
#include <QElapsedTimer>

#include <algorithm>
#include <chrono>
#include <cstring>

using namespace BootFrame;

namespace {
// The CRC at the end of a body may need an escape for each of its two bytes.
constexpr int kCrcWorstCase = 4;
} // namespace

BootLoader::BootLoader(HexManager* firmware, const Transports& transports, QObject* parent)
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
        m_confirmations = 0;
        m_owed = 0;
        m_lastReplyNs = 0;
        m_roundTripCount = 0;
        this->timeoutMs = timeoutMs;
        command = code;
        this->intervalMs = intervalMs;
        if (code == PROGRAM_FLASH)
            recordIndex = 0;
        if (!buildFrame(code)) {
            // Never repeat the frame of an earlier command instead.
            qDebug() << "Nothing to send:" << commandName(code);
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
    m_confirming = false;
    m_firstReplySeen = false;
    m_progress = currentProgress();
    qDebug() << "Sending command: " << commandName(code) << "( len =" << txLength << ")";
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
    while (records < kMaxRecordsPerFrame && int(recordIndex) < count) {
        const int size = firmware->getRecord(int(recordIndex), m_record);
        const int stuffed = stuffedSize(m_record, size);
        // A frame ends before a record that would overflow the staging area or the frame.
        if (length + size + 2 > kStagingCapacity || wire + stuffed > kFrameCapacity)
            break;
        std::memcpy(m_staging + length, m_record, size_t(size));
        length += size;
        wire += stuffed;
        ++records;
        ++recordIndex;
    }
    if (records == 0) {
        qDebug() << "Record" << recordIndex << "is too long for a PROGRAM_FLASH frame.";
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
    }
    m_sendTimes[m_sends % kSendTimes] = now; // the oldest are long past any interval
    ++m_sends;
    if (m_link)
        m_link->send(txFrame, txLength);
}

bool BootLoader::proceed()
{
    using Clock = std::chrono::steady_clock;
    using std::chrono::milliseconds;
    std::unique_lock<std::mutex> lock(m_lock);
    Clock::time_point commandStart = Clock::now();
    Clock::time_point repeatStart = commandStart;
    m_progress = command == PROGRAM_FLASH ? 0.0f : -1.0f;
    for (;;) {
        if (done || m_unsendable)
            break;
        if (m_frameSentHere) {
            commandStart = repeatStart = m_lastFrameSent;
            m_frameSentHere = false;
        }
        const Clock::time_point now = Clock::now();
        if (now - commandStart >= milliseconds(timeoutMs.load()))
            break;
        // The time-out runs from the last new frame: for PROGRAM_FLASH it bounds the wait
        // for each acknowledgement, not the whole transfer.
        if (framePending)
            commandStart = now;
        // "More than the interval" on a millisecond timer: one millisecond past it.
        if (framePending || now - repeatStart >= milliseconds(intervalMs + 1)) {
            // A repeat: whatever earlier extra sends were to bring has not come back within
            // an interval and is taken as lost.
            if (!framePending)
                m_owed = 0;
            framePending = false;
            transmit();
            repeatStart = now;
        }
        m_progress = currentProgress();
        // Sleep until a reply changes something, cancel() is called, or the next deadline.
        const Clock::time_point deadline = std::min(commandStart + milliseconds(timeoutMs.load()),
                                                    repeatStart + milliseconds(intervalMs + 1));
        m_changed.wait_until(lock, deadline,
                             [this] { return done || framePending || m_unsendable || m_woken; });
        m_woken = false;
    }
    if (done) {
        if (command == PROGRAM_FLASH)
            m_progress = 1.0f;
        return true;
    }
    if (!m_unsendable)
        qDebug() << "Command timeout expired.";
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
    if (decodeFrame(data, quint16(len & 0xffff)))
        handleReply(arrivalNs > 0 ? arrivalNs : Ethernet::monotonicNs());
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
            // No acknowledgement can be for a frame that has not been sent once: building
            // another frame now would drop this one unsent.
            if (framePending)
                return;
            // A copy, or the reply to an earlier send: not this frame's acknowledgement.
            if (!acknowledges(arrivalNs)) {
                ++m_uncounted;
                return;
            }
            keepReply();
            if (!buildFrame(PROGRAM_FLASH)) {
                done = !m_unsendable;
                break;
            }
            // The next frame goes out at once, from here: waking the waiting side to send it
            // would cost a thread switch per frame. The waiting side restarts its time-out
            // and repeat interval from this moment when it next looks.
            framePending = false;
            transmitHere();
            return;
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

bool BootLoader::acknowledges(qint64 arrivalNs)
{
    const qint64 sinceReply = m_lastReplyNs ? arrivalNs - m_lastReplyNs : -1;
    m_lastReplyNs = qMax(m_lastReplyNs, arrivalNs);
    if (!m_frameLeft || arrivalNs < m_frameLeftNs) {
        qDebug() << "PROGRAM_FLASH reply older than the frame in progress: not counted.";
        return false;
    }
    if (m_owed > 0) {
        --m_owed;
        qDebug() << "PROGRAM_FLASH reply set against an earlier frame's repeat: not counted.";
        return false;
    }
    const qint64 roundTrip = arrivalNs - m_frameLeftNs;
    // The usual round trip, before this reply adds to it.
    qint64 usual = 0;
    if (m_roundTripCount >= 3) {
        const int n = qMin(m_roundTripCount, kRoundTrips);
        qint64 sorted[kRoundTrips];
        std::copy(m_roundTrips, m_roundTrips + n, sorted);
        std::nth_element(sorted, sorted + n / 2, sorted + n);
        usual = sorted[n / 2];
    }
    if (!m_firstReplySeen && m_sends == 1)
        m_roundTrips[m_roundTripCount++ % kRoundTrips] = roundTrip;
    m_firstReplySeen = true;
    const qint64 quick = usual / 3;
    if (roundTrip < quick || (sinceReply >= 0 && sinceReply < quick)) {
        // Looks like a copy. Once per frame the frame goes out again, so that a reply of its
        // own is sure to come whatever this one was.
        qDebug() << "PROGRAM_FLASH reply too quick to be the frame's own: confirming.";
        if (!m_confirming) {
            m_confirming = true;
            ++m_confirmations;
            transmitHere();
        }
        return false;
    }
    // This reply answers one of the frame's sends; the replies its other sends may still
    // bring come before the next frame's. A send older than the repeat interval whose reply
    // has not come is taken as lost.
    int recent = 0;
    for (int i = 0; i < qMin(m_sends, kSendTimes); ++i)
        recent += arrivalNs - m_sendTimes[i] <= qint64(intervalMs) * 1000000 ? 1 : 0;
    m_owed = qMax(0, recent - 1);
    return true;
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
            qDebug() << "ENTER_PROGRAM not sent: discovery stayed busy.";
            return;
        }
        discovery->wait(50);
    }
}
