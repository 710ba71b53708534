/*
 * Plays one scenario device on two UDP sockets. Discovery polls are answered from the socket on
 * the bootloader port, and ENTER_PROGRAM on the application port switches the device into its
 * bootloader. Bootloader frames then pass through loss, numbering, duplication and a one-frame
 * busy buffer into a SimBootloader. Its reply bodies are framed, split, delayed, held back or
 * copied as the DeviceConfig faults say. JMP_TO_APP starts the application, which silences the
 * device for its restart and may change its version, move it to a new address or hand its place to
 * the next device of a series.
 */
#include "sim/SimDevice.h"

#include "firmware/FirmwareCipher.h"
#include "firmware/Wire.h"
#include "sim/SimDiscovery.h"

#include <QFile>
#include <QJsonArray>
#include <QNetworkDatagram>
#include <QSet>
#include <QTimer>
#include <QUdpSocket>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <utility>

namespace {
// The type id comes from bootTypeId when that is set. Key and mask default to cipherKey() and
// blockMask() and are replaced only by exactly 16 and 4 bytes from the scenario; any other size
// keeps the defaults.
SimBootloader::Config bootloaderConfig(const DeviceConfig& d)
{
    SimBootloader::Config c;
    c.typeId = d.bootTypeId >= 0 ? quint32(d.bootTypeId) : d.typeId;
    c.address = d.address.toIPv4Address();
    c.key = cipherKey();
    c.mask = blockMask();
    if (d.key.size() == 16)
        std::memcpy(c.key.data(), d.key.constData(), 16);
    if (d.mask.size() == 4)
        std::memcpy(c.mask.data(), d.mask.constData(), 4);
    c.wrongCrc = d.wrongCrc;
    return c;
}
} // namespace

// The seed makes drop decisions repeat from run to run. series 3 leaves two devices to follow this
// one, and m_first keeps the scenario's config to rebuild them from; appearAfterMs counts from
// here.
SimDevice::SimDevice(const DeviceConfig& config, QObject* parent)
    : QObject(parent), m_config(config), m_random(config.seed),
      m_bootloader(bootloaderConfig(config)), m_inBootloader(config.inBootloader),
      m_seriesLeft(config.series - 1), m_first(config)
{
    m_life.start();
}

bool SimDevice::answers() const
{
    // All three must hold; m_silentUntilMs is pushed ahead by applicationStarted.
    const qint64 now = m_life.elapsed();
    return now >= m_config.appearAfterMs && now >= m_silentUntilMs &&
           (m_config.appearWithFile.isEmpty() || QFile::exists(m_config.appearWithFile));
}

// With restartMs 0 the device is silent for no time and restarted runs on the next event loop
// pass.
void SimDevice::applicationStarted()
{
    ++m_applicationStarts;
    m_silentUntilMs = m_life.elapsed() + m_config.restartMs;
    QTimer::singleShot(m_config.restartMs, this, &SimDevice::restarted);
}

// In a series the next device starts from m_first but keeps the next id and the current address. A
// new SimBootloader means a fresh flash window and fresh bootloader counters, and the frame
// numbers and round-trip gaps are cleared so numbering starts again at 1.
void SimDevice::restarted()
{
    if (m_seriesLeft > 0) {
        // This one leaves the bench; the next takes its place as the scenario made it.
        --m_seriesLeft;
        const quint32 nextId = m_config.deviceId + 1;
        const QHostAddress address = m_config.address;
        m_config = m_first;
        m_config.deviceId = nextId;
        m_config.address = address;
        m_bootloader = SimBootloader(bootloaderConfig(m_config));
        m_inBootloader = m_config.inBootloader;
        m_frameNumbers.clear();
        m_frameGapsNs.clear();
        return;
    }
    if (m_config.versionAfterUpload) {
        m_config.majorVersion = m_config.majorAfterUpload;
        m_config.minorVersion = m_config.minorAfterUpload;
    }
    // Both sockets are rebuilt on the new address; a bind failure is only printed.
    if (!m_config.addressAfterUpload.isNull() && m_config.addressAfterUpload != m_config.address) {
        m_config.address = m_config.addressAfterUpload;
        delete m_bootSocket;
        delete m_appSocket;
        m_bootSocket = nullptr;
        m_appSocket = nullptr;
        QString error;
        if (!bindSockets(&error))
            std::fprintf(stderr, "fixture-sim: %s\n", qPrintable(error));
    }
}

bool SimDevice::open(QString* error)
{
    if (!bindSockets(error))
        return false;
    // Every 20 ms the probe is broadcast from the bootloader socket; the lambda reads m_bootSocket
    // each time, so it uses the socket bound last.
    if (m_config.probeTokenTo != 0) {
        // Pretends to be the program's own echo, to see that the program is not fooled.
        auto* flood = new QTimer(this);
        connect(flood, &QTimer::timeout, this, [this] {
            m_bootSocket->writeDatagram(SimDiscovery::hostProbe(),
                                        QHostAddress(QHostAddress::Broadcast),
                                        m_config.probeTokenTo);
        });
        flood->start(20);
    }
    return true;
}

bool SimDevice::bindSockets(QString* error)
{
    // ShareAddress with ReuseAddressHint lets other sockets bind the same address and port.
    const auto mode = QAbstractSocket::ShareAddress | QAbstractSocket::ReuseAddressHint;
    m_bootSocket = new QUdpSocket(this);
    if (!m_bootSocket->bind(m_config.address, Wire::kBootloaderPort, mode)) {
        *error = QStringLiteral("cannot bind %1:%2: %3")
                     .arg(m_config.address.toString())
                     .arg(Wire::kBootloaderPort)
                     .arg(m_bootSocket->errorString());
        return false;
    }
    connect(m_bootSocket, &QUdpSocket::readyRead, this, &SimDevice::readBootSocket);
    // Without an application port there is no app socket, so ENTER_PROGRAM is never heard and only
    // inBootloader lets frames in.
    if (m_config.appPort != 0) {
        m_appSocket = new QUdpSocket(this);
        if (!m_appSocket->bind(m_config.address, m_config.appPort, mode)) {
            *error = QStringLiteral("cannot bind %1:%2: %3")
                         .arg(m_config.address.toString())
                         .arg(m_config.appPort)
                         .arg(m_appSocket->errorString());
            return false;
        }
        connect(m_appSocket, &QUdpSocket::readyRead, this, &SimDevice::readAppSocket);
    }
    return true;
}

// A random number is drawn only when rate > 0, so faults set to zero leave the seeded sequence of
// the others unchanged; a rate of 1 or more always loses, since generateDouble stays below 1.
bool SimDevice::lose(double rate, int* counter)
{
    if (rate > 0.0 && m_random.generateDouble() < rate) {
        ++*counter;
        return true;
    }
    return false;
}

void SimDevice::sendLater(QUdpSocket* socket, const QByteArray& datagram, const QHostAddress& to,
                          quint16 port)
{
    if (m_config.replyDelayMs <= 0) {
        socket->writeDatagram(datagram, to, port);
        return;
    }
    // The socket is the timer's context, so a reply still pending when its socket is deleted is
    // never sent.
    QTimer::singleShot(m_config.replyDelayMs, socket,
                       [socket, datagram, to, port] { socket->writeDatagram(datagram, to, port); });
}

QByteArray SimDevice::reply(quint32 deviceId) const
{
    SimDiscovery::Device d;
    d.address = m_config.address.toIPv4Address();
    d.appPort = m_config.appPort;
    // The name's bytes repeat to fill 128: "AB" gives ABAB... with no zero byte; an empty name
    // repeats "N".
    if (m_config.longName) {
        // All 128 bytes of the name field, no ending zero.
        const QByteArray base = m_config.name.isEmpty() ? QByteArray("N") : m_config.name.toUtf8();
        for (int i = 0; i < 128; ++i)
            d.name.append(base.at(i % base.size()));
    } else {
        d.name = m_config.name.toUtf8().left(127);
    }
    d.typeId = m_config.replyTypeId >= 0 ? quint32(m_config.replyTypeId) : m_config.typeId;
    d.deviceId = deviceId;
    d.partId = m_config.replyPartId >= 0 ? quint8(m_config.replyPartId) : m_config.partId;
    d.majorVersion = m_config.majorVersion;
    d.minorVersion = m_config.minorVersion;
    const QByteArray full = SimDiscovery::reply(d);
    return m_config.shortReply ? full.left(SimDiscovery::kHeaderBytes) : full;
}

// The datagram is drawn for loss only once it is a poll on a poll port while the device answers.
// Counting happens before the type and part check, so polls counts every poll taken and replies
// only those answered.
void SimDevice::handlePoll(const QByteArray& datagram, quint16 port, const QHostAddress& from,
                           quint16 fromPort)
{
    quint32 typeId = 0;
    quint8 partId = 0;
    if (!m_config.pollPorts.contains(port) || !SimDiscovery::readPoll(datagram, &typeId, &partId) ||
        !answers())
        return;
    if (lose(m_config.dropRate, &m_dropped))
        return;
    ++m_polls;
    ++m_pollsByPort[port];
    m_lastPoll = datagram;
    if (!m_config.answerAnyPoll && (typeId != m_config.typeId || partId != m_config.partId))
        return;
    ++m_replies;
    // The k-th copy carries deviceId + k: three copies for id 100 carry 100, 101 and 102. With
    // replyCopies 0 the poll still counts as replied while nothing is sent.
    for (int k = 0; k < m_config.replyCopies; ++k)
        sendLater(m_bootSocket, reply(m_config.deviceId + quint32(k)), from, fromPort);
}

void SimDevice::readAppSocket()
{
    while (m_appSocket->hasPendingDatagrams()) {
        const QNetworkDatagram d = m_appSocket->receiveDatagram();
        const QByteArray data = d.data();
        quint32 deviceId = 0;
        if (!answers() || !SimDiscovery::readEnterProgram(data, &deviceId) ||
            lose(m_config.dropRate, &m_dropped))
            continue;
        // Counted whatever device id it names; only the device's own id switches it over.
        ++m_enterProgram;
        m_lastEnterProgram = data;
        if (deviceId != m_config.deviceId)
            continue;
        // Set before the ack check, so a device that never acks still takes frames.
        m_inBootloader = true;
        if (!m_config.ackEnterProgram)
            continue;
        ++m_acks;
        sendLater(m_appSocket, SimDiscovery::enterProgramAck(), d.senderAddress(),
                  quint16(d.senderPort()));
    }
}

// Numbers are keyed by the exact datagram bytes: frames A, B, A get 1, 2, 1, and a resend that
// differs in any byte gets a new number. Anything that is not PROGRAM_FLASH gets 0.
int SimDevice::frameNumber(const QByteArray& datagram)
{
    // PROGRAM_FLASH's code is never escaped: it follows the SOH as it is.
    if (datagram.size() < 2 || datagram[0] != '\x01' || datagram[1] != '\x03')
        return 0;
    auto it = m_frameNumbers.find(datagram);
    if (it != m_frameNumbers.end())
        return it.value();
    const int number = m_frameNumbers.size() + 1;
    m_frameNumbers.insert(datagram, number);
    return number;
}

bool SimDevice::inFaultStretch(int frame) const
{
    // With no bounds every frame is in the stretch, unnumbered ones too; with bounds only numbered
    // frames count. From 0 to 5 means frames 1 to 5, and from 3 to 0 means frame 3 onward.
    if (m_config.faultFromFrame <= 0 && m_config.faultToFrame <= 0)
        return true;
    return frame > 0 && frame >= m_config.faultFromFrame &&
           (m_config.faultToFrame <= 0 || frame <= m_config.faultToFrame);
}

double SimDevice::roundTripMs() const
{
    if (m_frameGapsNs.isEmpty())
        return 0.0;
    QVector<qint64> sorted = m_frameGapsNs;
    std::sort(sorted.begin(), sorted.end());
    // Median of up to nine gaps, the upper one for an even count: of four sorted gaps it takes the
    // third. Nanoseconds become milliseconds.
    return double(sorted[sorted.size() / 2]) / 1e6;
}

void SimDevice::readBootSocket()
{
    if (!m_clock.isValid())
        m_clock.start();
    while (m_bootSocket->hasPendingDatagrams()) {
        const QNetworkDatagram d = m_bootSocket->receiveDatagram();
        // Until ENTER_PROGRAM, or inBootloader, frames are only counted.
        if (!m_inBootloader) {
            ++m_framesIgnored;
            continue;
        }
        // Loss is drawn before numbering, so a lost frame gets no number until a copy arrives.
        if (lose(m_config.bootDropRate, &m_bootDropped))
            continue;
        const QByteArray data = d.data();
        const int frame = frameNumber(data);
        // The frame is numbered but dropped before its gap is recorded.
        if (frame > 0 && frame == m_config.dropFrameOnce && !m_droppedFrame) {
            m_droppedFrame = true;
            continue;
        }
        // Gaps run between consecutive arriving PROGRAM_FLASH frames, resends included, and only
        // the last nine are kept.
        if (frame > 0) {
            const qint64 now = m_clock.nsecsElapsed();
            if (m_lastFrameNs >= 0) {
                m_frameGapsNs.append(now - m_lastFrameNs);
                if (m_frameGapsNs.size() > 9)
                    m_frameGapsNs.removeFirst();
            }
            m_lastFrameNs = now;
        }
        const QHostAddress from = d.senderAddress();
        const quint16 port = quint16(d.senderPort());
        takeFrame(data, from, port, frame);
        // The duplicate draw is made only inside the fault stretch. The copy keeps the same frame
        // number and goes through takeFrame, so it may wait in the busy buffer or be lost there.
        if (!inFaultStretch(frame) || !lose(m_config.inboundDuplicateRate, &m_inboundDuplicated))
            continue;
        if (m_config.inboundDuplicateDelayMs <= 0) {
            takeFrame(data, from, port, frame);
            continue;
        }
        QTimer::singleShot(m_config.inboundDuplicateDelayMs, Qt::PreciseTimer, this,
                           [this, data, from, port, frame] { takeFrame(data, from, port, frame); });
    }
}

void SimDevice::takeFrame(const QByteArray& datagram, const QHostAddress& from, quint16 port,
                          int frame)
{
    // While busy the device holds one frame and loses the rest: with frame 5 waiting, frame 6 is
    // lost and counted in framesOverflowed.
    if (!m_busy) {
        handleBootFrame(datagram, from, port, frame);
        return;
    }
    if (m_frameWaiting) {
        ++m_overflowed;
        return;
    }
    m_frameWaiting = true;
    m_waitingFrame = datagram;
    m_waitingFrom = from;
    m_waitingPort = port;
    m_waitingNumber = frame;
}

namespace {
// Every device of the scenario runs on this one thread: what they see together.
QSet<quint32> s_held;    // device ids held on their silentOn now
// Once set, every device's silentOn is answered from then on.
bool s_released = false; // silentUntilHeld was met
int s_uploading = 0;     // devices between their first bootloader command and JMP_TO_APP
// The highest s_uploading seen; every device's summary reports it.
int s_mostUploading = 0;
} // namespace

// An empty silentOn never matches, since commandName never returns an empty name. The file rule
// comes before the held count. Ids go into a set, so a device's retries count once. With
// silentUntilHeld 2, device 7 is held; when device 8 arrives the count is met, and device 8 and
// every later request are answered.
bool SimDevice::holdsSilent(quint8 command)
{
    if (SimBootloader::commandName(command) != m_config.silentOn)
        return false;
    if (!m_config.silentUntilFile.isEmpty())
        return !QFile::exists(m_config.silentUntilFile);
    if (m_config.silentUntilHeld > 0) {
        if (s_released)
            return false;
        s_held.insert(m_config.deviceId);
        if (s_held.size() < m_config.silentUntilHeld)
            return true;
        s_released = true;
        s_held.clear();
        return false;
    }
    return true;
}

void SimDevice::handleBootFrame(const QByteArray& datagram, const QHostAddress& from, quint16 port,
                                int frame)
{
    quint8 command = 0;
    QByteArray reply;
    // The frame is acknowledged without reaching the bootloader, so nothing is programmed and no
    // command is counted.
    if (frame > 0 && frame == m_config.forgetFrameOnce && !m_forgotFrame) {
        m_forgotFrame = true;
        command = 3;
        reply = QByteArray(1, char(3));
    } else if (!m_bootloader.handle(datagram, &command, &reply)) {
        return;
    }
    // The first command other than JMP_TO_APP marks the device as uploading in the shared count.
    if (!m_uploading && command != 5) {
        m_uploading = true;
        s_mostUploading = qMax(s_mostUploading, ++s_uploading);
    }
    if (command == 5) {
        if (m_uploading) {
            m_uploading = false;
            --s_uploading;
        }
        // Read once; m_fileRead is set even when the file cannot be opened, and fileAtAppStart is
        // then empty.
        if (!m_config.readAtAppStart.isEmpty() && !m_fileRead) {
            QFile file(m_config.readAtAppStart);
            m_fileRead = true;
            if (file.open(QIODevice::ReadOnly))
                m_fileAtAppStart = file.readAll();
        }
        // The application runs now; a device without an application port has no way
        // back and is simulated as staying reachable in its bootloader.
        m_inBootloader = m_config.appPort == 0;
        if (!m_inBootloader)
            applicationStarted();
        return;
    }
    // A test releases a device held silent by making the file, at the moment it needs.
    const bool silent = reply.isEmpty() || holdsSilent(command);
    int busyMs = m_config.programDelayMs;
    if (command == 3 && m_config.programDelayLongRate > 0.0 && inFaultStretch(frame) &&
        lose(m_config.programDelayLongRate, &m_longProgramming))
        busyMs = m_config.programDelayLongMs;
    // Only PROGRAM_FLASH makes the device busy, and it stays busy even when its reply is silent.
    if (command != 3 || busyMs <= 0) {
        if (!silent)
            sendBootReply(reply, from, port, frame);
        return;
    }
    // Programming: nothing else is done until it is over; then the reply leaves and the
    // frame that waited, if any, is taken.
    m_busy = true;
    QTimer::singleShot(busyMs, Qt::PreciseTimer, this, [this, reply, silent, from, port, frame] {
        if (!silent)
            sendBootReply(reply, from, port, frame);
        m_busy = false;
        if (m_frameWaiting) {
            m_frameWaiting = false;
            // The waiting frame goes to handleBootFrame directly and may make the device busy
            // again.
            handleBootFrame(m_waitingFrame, m_waitingFrom, m_waitingPort, m_waitingNumber);
        }
    });
}

void SimDevice::send(const QByteArray& datagram, const QHostAddress& to, quint16 port,
                     double delayMs)
{
    // Each datagram is drawn on its own, so one half of a split reply may be lost alone.
    if (lose(m_config.bootDropRate, &m_bootDropped))
        return;
    // Rounded to whole milliseconds: 2.4 gives 2, 2.5 gives 3.
    const int ms = int(delayMs + 0.5);
    if (ms <= 0) {
        m_bootSocket->writeDatagram(datagram, to, port);
        return;
    }
    QTimer::singleShot(ms, Qt::PreciseTimer, m_bootSocket, [this, datagram, to, port] {
        m_bootSocket->writeDatagram(datagram, to, port);
    });
}

void SimDevice::sendBootReply(const QByteArray& body, const QHostAddress& to, quint16 port,
                              int frame)
{
    QList<QByteArray> datagrams;
    QByteArray frameBytes = SimBootloader::frame(body);
    if (m_config.junkBeforeSoh)
        frameBytes.prepend("\x55\xaa\x04\x00", 4);
    if (m_config.splitReplies) {
        // Cut in the middle: an escape may be parted from the byte it escapes.
        const int cut = qMax(2, frameBytes.size() / 2);
        datagrams << frameBytes.left(cut) << frameBytes.mid(cut);
    } else {
        datagrams << frameBytes;
    }
    const bool faulty = inFaultStretch(frame);
    double delay = m_config.bootDelayMs;
    // Holding back delays both halves and the copy as well.
    if (faulty && m_config.holdBackRate > 0.0 && lose(m_config.holdBackRate, &m_heldBack))
        delay += m_config.holdBackMs;
    for (const QByteArray& datagram : std::as_const(datagrams))
        send(datagram, to, port, delay);
    // A rate of 1 or more copies every reply without a draw and is counted here by hand.
    if (faulty && (m_config.duplicateRate >= 1.0 || lose(m_config.duplicateRate, &m_duplicated))) {
        if (m_config.duplicateRate >= 1.0)
            ++m_duplicated;
        // Example: bootDelayMs 10, duplicateDelayMs 5, and 2 round trips at a median of 3 ms give
        // 10 + 5 + 6 = 21 ms.
        const double copyDelay =
            delay + m_config.duplicateDelayMs + m_config.duplicateDelayRoundTrips * roundTripMs();
        for (const QByteArray& datagram : std::as_const(datagrams))
            send(datagram, to, port, copyDelay);
    }
}

QJsonObject SimDevice::summary() const
{
    // Port numbers become the JSON keys.
    QJsonObject byPort;
    for (auto it = m_pollsByPort.constBegin(); it != m_pollsByPort.constEnd(); ++it)
        byPort.insert(QString::number(it.key()), it.value());
    QJsonObject o{
        {QStringLiteral("address"), m_config.address.toString()},
        {QStringLiteral("deviceId"), double(m_config.deviceId)},
        {QStringLiteral("polls"), m_polls},
        {QStringLiteral("pollsByPort"), byPort},
        {QStringLiteral("lastPoll"), QString::fromLatin1(m_lastPoll.toHex())},
        {QStringLiteral("replies"), m_replies},
        {QStringLiteral("dropped"), m_dropped},
        {QStringLiteral("enterProgram"), m_enterProgram},
        {QStringLiteral("lastEnterProgram"), QString::fromLatin1(m_lastEnterProgram.toHex())},
        {QStringLiteral("acks"), m_acks},
        {QStringLiteral("bootloader"), m_bootloader.summary()},
        {QStringLiteral("framesIgnored"), m_framesIgnored},
        {QStringLiteral("bootDropped"), m_bootDropped},
        {QStringLiteral("repliesDuplicated"), m_duplicated},
        {QStringLiteral("framesOverflowed"), m_overflowed},
        {QStringLiteral("repliesHeldBack"), m_heldBack},
        {QStringLiteral("framesArrivedTwice"), m_inboundDuplicated},
        {QStringLiteral("framesProgrammedLong"), m_longProgramming},
        {QStringLiteral("frameForgotten"), m_forgotFrame},
        {QStringLiteral("frameDropped"), m_droppedFrame},
        {QStringLiteral("programFlashFrames"), m_frameNumbers.size()},
        {QStringLiteral("roundTripMs"), roundTripMs()},
        {QStringLiteral("applicationStarts"), m_applicationStarts},
        {QStringLiteral("mostUploadingAtOnce"), s_mostUploading},
    };
    if (m_fileRead)
        o.insert(QStringLiteral("fileAtAppStart"), QString::fromUtf8(m_fileAtAppStart));
    return o;
}
