#include "Ethernet.h"
#include "SimProcess.h"

#include <QRegularExpression>
#include <QUdpSocket>
#include <QtTest>

#include <atomic>
#include <mutex>
#include <thread>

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
    for (const QString& l : qAsConst(s_lines)) {
        if (l.startsWith(prefix))
            matching.append(l);
    }
    s_lines.clear();
    return matching;
}

const QHostAddress kHost(QStringLiteral("192.168.1.10"));
const QHostAddress kLoopback(QStringLiteral("127.0.0.1"));

// Waits for the datagram and reads it.
int receiveOne(Ethernet& eth, char* buffer, int size, QHostAddress* sender)
{
    if (!eth.waitForDatagram(2000))
        return -100;
    return eth.receive(buffer, size, sender);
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
    void oneReaderPerDatagram();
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
    QVERIFY(eth.isBound());
    QUdpSocket own;
    QUdpSocket other;
    QVERIFY(own.bind(kHost, 0));
    QVERIFY(other.bind(kLoopback, 0));
    char buffer[64];
    QHostAddress sender(QStringLiteral("1.2.3.4"));

    // Nothing pending: 0, buffer and sender untouched.
    memset(buffer, 'z', sizeof buffer);
    QCOMPARE(eth.receive(buffer, sizeof buffer, &sender), 0);
    QCOMPARE(buffer[0], 'z');
    QCOMPARE(sender.toString(), QStringLiteral("1.2.3.4"));

    // Before the probe is back nothing is handed up, a well-formed datagram neither; a
    // 15- or 17-byte datagram that starts like the probe is no probe.
    const QByteArray token(Ethernet::kProbeToken, 16);
    other.writeDatagram("BTL_DISCOVERY", kLoopback, port);
    own.writeDatagram(token.left(15), kHost, port);
    own.writeDatagram(token + 'x', kHost, port);
    for (int i = 0; i < 3; ++i)
        QCOMPARE(receiveOne(eth, buffer, sizeof buffer, &sender), 0);
    QCOMPARE(eth.ownAddress(), 0u);

    own.writeDatagram(token, kHost, port);
    QCOMPARE(receiveOne(eth, buffer, sizeof buffer, &sender), 0);
    QCOMPARE(eth.ownAddress(), kHost.toIPv4Address());

    // Now our own datagrams (a later probe included) are dropped, others handed up whole or
    // cut to the buffer.
    own.writeDatagram(token, kHost, port);
    own.writeDatagram("mine", kHost, port);
    other.writeDatagram("theirs", kLoopback, port);
    QCOMPARE(receiveOne(eth, buffer, sizeof buffer, &sender), 0);
    QCOMPARE(receiveOne(eth, buffer, sizeof buffer, &sender), 0);
    QCOMPARE(receiveOne(eth, buffer, sizeof buffer, &sender), 6);
    QCOMPARE(QByteArray(buffer, 6), QByteArray("theirs"));
    QCOMPARE(sender, kLoopback);
    other.writeDatagram("0123456789", kLoopback, port);
    QCOMPARE(receiveOne(eth, buffer, 4, &sender), 4);
    QCOMPARE(QByteArray(buffer, 4), QByteArray("0123"));
    QVERIFY(!eth.waitForDatagram(50)); // its rest is gone
    takeLines(QString());
}

void TestEthernet::logLines()
{
    const quint16 port = 6302;
    Ethernet eth(port, true);
    char buffer[64];
    QHostAddress sender;
    while (eth.waitForDatagram(500) && eth.ownAddress() == 0)
        eth.receive(buffer, sizeof buffer, &sender);
    QCOMPARE(eth.ownAddress(), kHost.toIPv4Address());
    while (eth.waitForDatagram(200))
        eth.receive(buffer, sizeof buffer, &sender); // the later probe echoes
    takeLines(QString());

    QUdpSocket peer;
    QVERIFY(peer.bind(kLoopback, 0));
    QCOMPARE(eth.send("ping", 4, kLoopback, peer.localPort()), 4);
    QVERIFY(peer.waitForReadyRead(2000));
    peer.writeDatagram("pong", kLoopback, port);
    QCOMPARE(receiveOne(eth, buffer, sizeof buffer, &sender), 4);

    const QStringList sent = takeLines(QStringLiteral(">>>"));
    QCOMPARE(sent.size(), 1);
    QVERIFY2(QRegularExpression(QStringLiteral("^>>>>>>> Data sent to:  \"127\\.0\\.0\\.1\" : %1 @ "
                                               "\\d+$")
                                    .arg(peer.localPort()))
                 .match(sent[0])
                 .hasMatch(),
             qPrintable(sent[0]));
    eth.send("pong", 4, kLoopback, port);
    QCOMPARE(receiveOne(eth, buffer, sizeof buffer, &sender), 4);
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
    Ethernet& eth = Ethernet::instance();
    char buffer[64];
    QHostAddress sender;
    // Three probes went out; the first echo teaches the address, the others are dropped
    // silently.
    int handedUp = 0;
    while (eth.waitForDatagram(300))
        handedUp += qMax(0, eth.receive(buffer, sizeof buffer, &sender));
    QCOMPARE(eth.ownAddress(), kHost.toIPv4Address());
    QCOMPARE(handedUp, 0);
    QVERIFY(takeLines(QStringLiteral("<<<")).isEmpty());
}

void TestEthernet::oneReaderPerDatagram()
{
    const quint16 port = 6303;
    Ethernet eth(port, false);
    QUdpSocket own;
    QVERIFY(own.bind(kHost, 0));
    own.writeDatagram(QByteArray(Ethernet::kProbeToken, 16), kHost, port);
    char buffer[64];
    QHostAddress sender;
    QCOMPARE(receiveOne(eth, buffer, sizeof buffer, &sender), 0);
    QCOMPARE(eth.ownAddress(), kHost.toIPv4Address());

    constexpr int kCount = 300;
    std::atomic<bool> done{false};
    std::atomic<int> total{0};
    QVector<int> seen[2];
    auto reader = [&](int index) {
        char b[16];
        QHostAddress s;
        while (!done.load()) {
            if (!eth.waitForDatagram(20))
                continue;
            const int n = eth.receive(b, sizeof b, &s);
            if (n == 4) {
                int value;
                memcpy(&value, b, 4);
                seen[index].append(value);
                ++total;
            }
        }
    };
    std::thread a(reader, 0);
    std::thread b(reader, 1);
    QUdpSocket peer;
    QVERIFY(peer.bind(kLoopback, 0));
    for (int i = 0; i < kCount; ++i) {
        peer.writeDatagram(reinterpret_cast<const char*>(&i), 4, kLoopback, port);
        if (i % 50 == 49)
            QThread::msleep(5); // stay within the socket's receive buffer
    }
    QTRY_COMPARE_WITH_TIMEOUT(total.load(), kCount, 5000);
    done = true;
    a.join();
    b.join();
    QVector<int> all = seen[0] + seen[1];
    std::sort(all.begin(), all.end());
    for (int i = 0; i < kCount; ++i)
        QCOMPARE(all[i], i);
    takeLines(QString());
}

QTEST_GUILESS_MAIN(TestEthernet)
#include "TestEthernet.moc"
