#include "SimProcess.h"
#include "net/Ethernet.h"

#include <QRegularExpression>
#include <QScopeGuard>
#include <QUdpSocket>
#include <QtTest>

#include <atomic>
#include <mutex>
#include <thread>
#include <utility>

namespace {
QStringList s_lines;
std::mutex s_linesLock;

void captureDebug(QtMsgType, const QMessageLogContext&, const QString& message)
{
    std::lock_guard<std::mutex> lock(s_linesLock);
    s_lines.append(message);
}

QStringList takeLines(const QString& prefix)
{
    std::lock_guard<std::mutex> lock(s_linesLock);
    QStringList matching;
    for (const QString& l : std::as_const(s_lines)) {
        if (l.startsWith(prefix))
            matching.append(l);
    }
    s_lines.clear();
    return matching;
}

const QHostAddress kHost(QStringLiteral("192.168.1.10"));
const QHostAddress kLoopback(QStringLiteral("127.0.0.1"));

bool acceptAll(const char*, int, quint32)
{
    return true;
}

// Makes `eth` learn the host's address as if its probe had come back.
bool learnHostAddress(Ethernet& eth, quint16 port)
{
    QUdpSocket own;
    if (!own.bind(kHost, 0))
        return false;
    own.writeDatagram(QByteArray(Ethernet::kProbeToken, 16), kHost, port);
    return eth.waitForOwnAddress(2000);
}

// Waits for the datagram and reads it.
int receiveOne(EthernetReader& reader, char* buffer, int size, QHostAddress* sender)
{
    if (!reader.wait(2000))
        return -100;
    return reader.receive(buffer, size, sender);
}
} // namespace

class TestEthernet : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void learnsOwnAddressOnlyFromExactProbe();
    void logLines();
    void startupProbeLearnsHostAddress();
    void readersShareTheSocket();
    void twoReadersLoseNothing();
};

void TestEthernet::initTestCase()
{
    REQUIRE_TEST_NETWORK();
    qInstallMessageHandler(captureDebug);
}

void TestEthernet::cleanupTestCase()
{
    qInstallMessageHandler(nullptr);
}

void TestEthernet::learnsOwnAddressOnlyFromExactProbe()
{
    const quint16 port = 6301;
    Ethernet eth(port, false);
    EthernetReader reader(eth, acceptAll);
    QVERIFY(eth.isBound());
    QUdpSocket own;
    QUdpSocket other;
    QVERIFY(own.bind(kHost, 0));
    QVERIFY(other.bind(kLoopback, 0));
    char buffer[64];
    QHostAddress sender(QStringLiteral("1.2.3.4"));

    // Nothing waiting: 0, buffer and sender untouched.
    memset(buffer, 'z', sizeof buffer);
    QCOMPARE(reader.receive(buffer, sizeof buffer, &sender), 0);
    QCOMPARE(buffer[0], 'z');
    QCOMPARE(sender.toString(), QStringLiteral("1.2.3.4"));

    // Before the probe is back nothing is handed up, a well-formed datagram neither; a
    // 15- or 17-byte datagram that starts like the probe is no probe.
    const QByteArray token(Ethernet::kProbeToken, 16);
    other.writeDatagram("BTL_DISCOVERY", kLoopback, port);
    own.writeDatagram(token.left(15), kHost, port);
    own.writeDatagram(token + 'x', kHost, port);
    QVERIFY(!eth.waitForOwnAddress(300));
    QVERIFY(!reader.wait(0));

    own.writeDatagram(token, kHost, port);
    QVERIFY(eth.waitForOwnAddress(2000));
    QCOMPARE(eth.ownAddress(), kHost.toIPv4Address());

    // Now our own datagrams (a later probe included) are dropped, others handed up whole or
    // cut to the buffer.
    own.writeDatagram(token, kHost, port);
    own.writeDatagram("mine", kHost, port);
    other.writeDatagram("theirs", kLoopback, port);
    QCOMPARE(receiveOne(reader, buffer, sizeof buffer, &sender), 6);
    QCOMPARE(QByteArray(buffer, 6), QByteArray("theirs"));
    QCOMPARE(sender, kLoopback);
    other.writeDatagram("0123456789", kLoopback, port);
    QCOMPARE(receiveOne(reader, buffer, 4, &sender), 4);
    QCOMPARE(QByteArray(buffer, 4), QByteArray("0123"));
    QVERIFY(!reader.wait(50)); // its rest is gone, and ours never came
    takeLines(QString());
}

void TestEthernet::logLines()
{
    const quint16 port = 6302;
    Ethernet eth(port, true);
    EthernetReader reader(eth, acceptAll);
    QVERIFY(eth.waitForOwnAddress(2000));
    QCOMPARE(eth.ownAddress(), kHost.toIPv4Address());
    QVERIFY(!reader.wait(200)); // the later probe echoes are not handed up
    takeLines(QString());

    QUdpSocket peer;
    QVERIFY(peer.bind(kLoopback, 0));
    QCOMPARE(eth.send("ping", 4, kLoopback, peer.localPort()), 4);
    QVERIFY(peer.waitForReadyRead(2000));
    char buffer[64];
    QHostAddress sender;

    const QStringList sent = takeLines(QStringLiteral(">>>"));
    QCOMPARE(sent.size(), 1);
    QVERIFY2(QRegularExpression(QStringLiteral("^>>>>>>> Data sent to:  \"127\\.0\\.0\\.1\" : %1 @ "
                                               "\\d+$")
                                    .arg(peer.localPort()))
                 .match(sent[0])
                 .hasMatch(),
             qPrintable(sent[0]));
    peer.writeDatagram("pong", kLoopback, port);
    QCOMPARE(receiveOne(reader, buffer, sizeof buffer, &sender), 4);
    const QStringList received = takeLines(QStringLiteral("<<<"));
    QCOMPARE(received.size(), 1);
    QVERIFY2(QRegularExpression(
                 QStringLiteral("^<<<<<<< Data received from:  \"127\\.0\\.0\\.1\" @ \\d+$"))
                 .match(received[0])
                 .hasMatch(),
             qPrintable(received[0]));
}

void TestEthernet::startupProbeLearnsHostAddress()
{
    Ethernet eth(6304, true);
    QVERIFY(!takeLines(QStringLiteral("UDP receive buffer:")).isEmpty());
    EthernetReader reader(eth, acceptAll);
    // Three probes went out; the first echo teaches the address, the others are dropped
    // silently.
    QVERIFY(eth.waitForOwnAddress(2000));
    QCOMPARE(eth.ownAddress(), kHost.toIPv4Address());
    QVERIFY(!reader.wait(300));
    QVERIFY(takeLines(QStringLiteral("<<<")).isEmpty());
    // Room for hundreds of devices answering at once (the test network runs as root, which
    // may go beyond the system's default limit).
    QVERIFY2(eth.receiveBufferBytes() >= Ethernet::kReceiveBufferBytes,
             qPrintable(QString::number(eth.receiveBufferBytes())));
}

void TestEthernet::readersShareTheSocket()
{
    // A party waiting on one reader is woken by what arrives for it even while another
    // party waits on its own reader; a disabled reader is handed nothing.
    const quint16 port = 6305;
    Ethernet eth(port, false);
    QVERIFY(learnHostAddress(eth, port));
    EthernetReader first(eth, [](const char* d, int, quint32) { return d[0] == '1'; });
    EthernetReader second(
        eth, [](const char* d, int, quint32) { return d[0] == '2'; }, false);
    QUdpSocket peer;
    QVERIFY(peer.bind(kLoopback, 0));
    peer.writeDatagram("2-early", kLoopback, port);
    peer.writeDatagram("1-a", kLoopback, port);
    char buffer[16];
    QHostAddress sender;
    QCOMPARE(receiveOne(first, buffer, sizeof buffer, &sender), 3);
    QVERIFY(!second.wait(50));
    second.setEnabled(true);
    peer.writeDatagram("2-b", kLoopback, port);
    QCOMPARE(receiveOne(second, buffer, sizeof buffer, &sender), 3);
    QCOMPARE(QByteArray(buffer, 3), QByteArray("2-b"));
    // interrupt() ends a wait at once.
    QElapsedTimer t;
    t.start();
    std::thread([&first] {
        QThread::msleep(50);
        first.interrupt();
    }).join();
    QVERIFY(!first.wait(120000));
    QVERIFY(t.elapsed() < 60000); // not at the wait's end
    takeLines(QString());
}

void TestEthernet::twoReadersLoseNothing()
{
    // Discovery takes its datagrams by kind, an upload by sender; two threads wait at once
    // and each gets every datagram meant for it.
    const quint16 port = 6303;
    Ethernet eth(port, false);
    QVERIFY(learnHostAddress(eth, port));

    QUdpSocket device;
    QVERIFY(device.bind(kLoopback, 0));
    QUdpSocket bootloader;
    QVERIFY(bootloader.bind(QHostAddress(QStringLiteral("127.0.0.2")), 0));
    const quint32 bootloaderAddress = bootloader.localAddress().toIPv4Address();
    {
        // The two senders differ by their address only, so the system must send from the
        // loopback address a socket is bound to (wine sends from 127.0.0.1 whatever it is).
        QUdpSocket listener;
        QVERIFY(listener.bind(kLoopback, 0));
        QCOMPARE(bootloader.writeDatagram("?", 1, kLoopback, listener.localPort()), qint64(1));
        QTRY_VERIFY(listener.hasPendingDatagrams());
        QHostAddress from;
        char c;
        QCOMPARE(listener.readDatagram(&c, 1, &from), qint64(1));
        if (from.toIPv4Address() != bootloaderAddress)
            QSKIP(qPrintable(QStringLiteral("this system sends from %1 through a socket bound to "
                                            "127.0.0.2")
                                 .arg(from.toString())));
    }
    EthernetReader byKind(
        eth, [](const char* d, int n, quint32) { return n >= 4 && memcmp(d, "BTL_", 4) == 0; });
    EthernetReader bySender(eth, [bootloaderAddress](const char*, int, quint32 from) {
        return from == bootloaderAddress;
    });

    constexpr int kCount = 300;
    std::atomic<bool> done{false};
    std::atomic<int> total{0};
    QVector<int> seen[2];
    auto reader = [&](EthernetReader* r, int index) {
        char b[32];
        QHostAddress s;
        while (!done.load()) {
            if (!r->wait(20))
                continue;
            const int n = r->receive(b, sizeof b, &s);
            if (n == 8) {
                int value;
                memcpy(&value, b + 4, 4);
                seen[index].append(value);
                ++total;
            }
        }
    };
    std::thread a(reader, &byKind, 0);
    std::thread b(reader, &bySender, 1);
    // The readers end however the test ends.
    const auto finish = [&] {
        done = true;
        if (a.joinable())
            a.join();
        if (b.joinable())
            b.join();
    };
    const auto stop = qScopeGuard(finish);
    for (int i = 0; i < kCount; ++i) {
        QByteArray d("BTL_");
        d.append(reinterpret_cast<const char*>(&i), 4);
        QCOMPARE(device.writeDatagram(d, kLoopback, port), qint64(d.size()));
        QByteArray r("BOOT");
        r.append(reinterpret_cast<const char*>(&i), 4);
        QCOMPARE(bootloader.writeDatagram(r, kLoopback, port), qint64(r.size()));
    }
    QTRY_VERIFY2_WITH_TIMEOUT(total.load() >= 2 * kCount,
                              qPrintable(QStringLiteral("%1 of %2 read, %3 + %4 overflowed")
                                             .arg(total.load())
                                             .arg(2 * kCount)
                                             .arg(byKind.overflowCount())
                                             .arg(bySender.overflowCount())),
                              5000);
    finish();
    for (QVector<int>& v : seen) {
        QCOMPARE(v.size(), kCount);
        for (int i = 0; i < kCount; ++i)
            QCOMPARE(v[i], i); // in the order sent
    }
    QCOMPARE(byKind.overflowCount() + bySender.overflowCount(), 0);
    takeLines(QString());
}

QTEST_GUILESS_MAIN(TestEthernet)
#include "TestEthernet.moc"
