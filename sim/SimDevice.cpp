#include "SimDevice.h"

#include "FirmwareCipher.h"
#include "SimDiscovery.h"
#include "Wire.h"

#include <QJsonArray>
#include <QNetworkDatagram>
#include <QTimer>
#include <QUdpSocket>

#include <cstring>

namespace {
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

SimDevice::SimDevice(const DeviceConfig& config, QObject* parent)
    : QObject(parent), m_config(config), m_random(config.seed),
      m_bootloader(bootloaderConfig(config)), m_inBootloader(config.inBootloader)
{
}

bool SimDevice::open(QString* error)
{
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
    QTimer::singleShot(m_config.replyDelayMs, socket,
                       [socket, datagram, to, port] { socket->writeDatagram(datagram, to, port); });
}

QByteArray SimDevice::reply(quint32 deviceId) const
{
    SimDiscovery::Device d;
    d.address = m_config.address.toIPv4Address();
    d.appPort = m_config.appPort;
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

void SimDevice::handlePoll(const QByteArray& datagram, quint16 port, const QHostAddress& from,
                           quint16 fromPort)
{
    quint32 typeId = 0;
    quint8 partId = 0;
    if (!m_config.pollPorts.contains(port) || !SimDiscovery::readPoll(datagram, &typeId, &partId))
        return;
    if (lose(m_config.dropRate, &m_dropped))
        return;
    ++m_polls;
    ++m_pollsByPort[port];
    m_lastPoll = datagram;
    if (!m_config.answerAnyPoll && (typeId != m_config.typeId || partId != m_config.partId))
        return;
    ++m_replies;
    for (int k = 0; k < m_config.replyCopies; ++k)
        sendLater(m_bootSocket, reply(m_config.deviceId + quint32(k)), from, fromPort);
}

void SimDevice::readAppSocket()
{
    while (m_appSocket->hasPendingDatagrams()) {
        const QNetworkDatagram d = m_appSocket->receiveDatagram();
        const QByteArray data = d.data();
        quint32 deviceId = 0;
        if (!SimDiscovery::readEnterProgram(data, &deviceId) || lose(m_config.dropRate, &m_dropped))
            continue;
        ++m_enterProgram;
        m_lastEnterProgram = data;
        if (deviceId != m_config.deviceId)
            continue;
        m_inBootloader = true;
        if (!m_config.ackEnterProgram)
            continue;
        ++m_acks;
        sendLater(m_appSocket, SimDiscovery::enterProgramAck(), d.senderAddress(),
                  quint16(d.senderPort()));
    }
}

void SimDevice::readBootSocket()
{
    while (m_bootSocket->hasPendingDatagrams()) {
        const QNetworkDatagram d = m_bootSocket->receiveDatagram();
        if (!m_inBootloader) {
            ++m_framesIgnored;
            continue;
        }
        if (lose(m_config.bootDropRate, &m_bootDropped))
            continue;
        if (m_busy) {
            if (m_frameWaiting) {
                ++m_overflowed;
                continue;
            }
            m_frameWaiting = true;
            m_waitingFrame = d.data();
            m_waitingFrom = d.senderAddress();
            m_waitingPort = quint16(d.senderPort());
            continue;
        }
        handleBootFrame(d.data(), d.senderAddress(), quint16(d.senderPort()));
    }
}

void SimDevice::handleBootFrame(const QByteArray& datagram, const QHostAddress& from, quint16 port)
{
    quint8 command = 0;
    QByteArray reply;
    if (!m_bootloader.handle(datagram, &command, &reply))
        return;
    if (command == 5) {
        // The application runs now; a device without an application port has no way
        // back and is simulated as staying reachable in its bootloader.
        m_inBootloader = m_config.appPort == 0;
        return;
    }
    const bool silent = reply.isEmpty() || SimBootloader::commandName(command) == m_config.silentOn;
    if (command != 3 || m_config.programDelayMs <= 0) {
        if (!silent)
            sendBootReply(reply, from, port);
        return;
    }
    // Programming: nothing else is done until it is over; then the reply leaves and the
    // frame that waited, if any, is taken.
    m_busy = true;
    QTimer::singleShot(m_config.programDelayMs, this, [this, reply, silent, from, port] {
        if (!silent)
            sendBootReply(reply, from, port);
        m_busy = false;
        if (m_frameWaiting) {
            m_frameWaiting = false;
            handleBootFrame(m_waitingFrame, m_waitingFrom, m_waitingPort);
        }
    });
}

void SimDevice::sendBootReply(const QByteArray& body, const QHostAddress& to, quint16 port)
{
    QList<QByteArray> datagrams;
    QByteArray frame = SimBootloader::frame(body);
    if (m_config.junkBeforeSoh)
        frame.prepend("\x55\xaa\x04\x00", 4);
    if (m_config.splitReplies) {
        // Cut in the middle: an escape may be parted from the byte it escapes.
        const int cut = qMax(2, frame.size() / 2);
        datagrams << frame.left(cut) << frame.mid(cut);
    } else {
        datagrams << frame;
    }
    if (m_config.duplicateRate >= 1.0 || lose(m_config.duplicateRate, &m_duplicated))
        datagrams += datagrams;
    const int delay = m_config.bootDelayMs;
    for (const QByteArray& datagram : qAsConst(datagrams)) {
        if (lose(m_config.bootDropRate, &m_bootDropped))
            continue;
        if (delay <= 0)
            m_bootSocket->writeDatagram(datagram, to, port);
        else
            QTimer::singleShot(delay, m_bootSocket, [this, datagram, to, port] {
                m_bootSocket->writeDatagram(datagram, to, port);
            });
    }
}

QJsonObject SimDevice::summary() const
{
    QJsonObject byPort;
    for (auto it = m_pollsByPort.constBegin(); it != m_pollsByPort.constEnd(); ++it)
        byPort.insert(QString::number(it.key()), it.value());
    return QJsonObject{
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
    };
}
