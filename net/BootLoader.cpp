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
        m_frameSentHere = false;
        m_unsendable = false;
        m_woken = false;
        m_uncounted = 0;
        m_suspected = 0;
        m_drained = 0;
        m_judge.beginCommand(code == PROGRAM_FLASH, intervalMs, timeoutMs, m_careful);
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
    const AckJudge::Way way = m_judge.frameBuilt(code == PROGRAM_FLASH && m_frameUnproven);
    m_progress = currentProgress();
    qCDebug(lcNet) << "Sending command: " << commandName(code) << "( len =" << txLength << ")";
    if (way == AckJudge::Way::Drained) {
        ++m_drained;
        qCDebug(lcNet) << "PROGRAM_FLASH frame drained: it leaves on a quiet line ( guard ="
                       << guardMs() << "ms ), its first reply is its acknowledgement.";
    }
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
    m_judge.sent(Ethernet::monotonicNs());
    if (m_link)
        m_link->send(txFrame, txLength);
}

bool BootLoader::proceed()
{
    using std::chrono::milliseconds;
    using std::chrono::nanoseconds;
    std::unique_lock<std::mutex> lock(m_lock);
    Clock::time_point commandStart = Clock::now();
    quint32 serial = m_judge.attempt();
    m_progress = command == PROGRAM_FLASH ? 0.0f : -1.0f;
    for (;;) {
        if (done || m_unsendable)
            break;
        if (m_frameSentHere) {
            commandStart = m_lastFrameSent;
            m_frameSentHere = false;
        }
        const Clock::time_point now = Clock::now();
        // The time-out runs from the last new frame (or the last one sent again after a
        // doubtful acknowledgement): for PROGRAM_FLASH it bounds the wait for each
        // acknowledgement (a quiet line included), not the whole transfer.
        if (serial != m_judge.attempt()) {
            serial = m_judge.attempt();
            commandStart = now;
        }
        if (now - commandStart >= milliseconds(timeoutMs.load())) {
            if (m_judge.pending() && m_judge.way() == AckJudge::Way::Drained)
                qCDebug(lcNet) << "The line did not fall quiet for a drained PROGRAM_FLASH frame.";
            break;
        }
        // The same clock as the transport's arrival times (Ethernet::monotonicNs).
        const qint64 nowNs =
            std::chrono::duration_cast<nanoseconds>(now.time_since_epoch()).count();
        const AckJudge::Look look = m_judge.look(nowNs);
        if (look.action == AckJudge::Action::Advance) {
            advance();
            continue;
        }
        if (look.action == AckJudge::Action::Send) {
            transmit();
            continue;
        }
        Clock::time_point deadline = commandStart + milliseconds(timeoutMs.load());
        if (look.nextNs > 0)
            deadline = std::min(deadline, now + nanoseconds(qMax<qint64>(0, look.nextNs - nowNs)));
        m_progress = currentProgress();
        // Sleep until a reply changes something, cancel() is called, or the next deadline.
        m_changed.wait_until(lock, deadline, [this] { return done || m_unsendable || m_woken; });
        m_woken = false;
    }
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
        if (command != PROGRAM_FLASH || done || !m_judge.heard(arrivalNs))
            return;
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
            switch (m_judge.reply(arrivalNs)) {
            case AckJudge::Verdict::Accept:
                keepReply();
                advance(); // wakes the waiting side where it has something to do
                return;
            case AckJudge::Verdict::Suspect:
                ++m_suspected;
                keepReply(); // it may count after all
                break;
            case AckJudge::Verdict::Provisional:
                keepReply();
                break;
            case AckJudge::Verdict::Owed:
            case AckJudge::Verdict::Copy:
                ++m_uncounted;
                break;
            }
            // The waiting side looks again: a deadline, or a frame to send again.
            m_woken = true;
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

void BootLoader::advance()
{
    if (!buildFrame(PROGRAM_FLASH)) {
        done = !m_unsendable;
    } else if (m_judge.way() == AckJudge::Way::Fast) {
        // The next frame goes out at once, from here: waking the waiting side to send it
        // would cost a thread switch per frame. The waiting side restarts its time-out from
        // this moment when it next looks.
        transmitHere();
        return;
    }
    // Done, or a frame that the waiting side sends once the line is quiet.
    m_woken = true;
    m_changed.notify_all();
}

int BootLoader::guardMs() const
{
    return int((m_judge.guardNs(m_frameUnproven) + kMs - 1) / kMs);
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
