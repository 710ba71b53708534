#include "SimProcess.h"
#include "net/Discovery.h"
#include "net/DiscoveryDatagram.h"
#include "net/Ethernet.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QtTest>
#include <memory>

namespace {
SimDevice wash(const QString& address, quint32 deviceId, const QString& name,
               const QString& version)
{
    return SimDevice(address, deviceId).name(name).type(1234, 5).version(version);
}

const SimScenario kThreeDevices{
    wash("192.168.1.52", 300, "Wash 3", "1.10").appPort(7003),
    wash("192.168.1.50", 100, "Wash 1", "1.2").appPort(7001),
    wash("192.168.1.51", 200, "Wash 2", "2.0"),
    SimDevice("192.168.1.60", 150).name("Spot").type(999, 1).version("1.0").fault("answerAnyPoll"),
};

// One device at 192.168.1.55 that runs its application.
SimDevice oneDevice(const QString& name = "Dev", quint32 typeId = 1234)
{
    return SimDevice("192.168.1.55", 77).name(name).type(typeId, 5).version("3.4").appPort(7077);
}

} // namespace

// The discovery of the test that runs, on a transport of its own (port 6400).
Discovery* s_discovery = nullptr;

// Brings discoverComplete into the test's thread before a QSignalSpy records it (the spy's
// list is not safe to fill from the discovery thread while the test reads it).
class CompletionSpy : public QObject
{
    Q_OBJECT
public:
    CompletionSpy() : spy(this, &CompletionSpy::completed)
    {
        connect(s_discovery, &Discovery::discoverComplete, this, &CompletionSpy::completed,
                Qt::QueuedConnection);
    }
    bool wait(int ms) { return spy.wait(ms); }
    int size() const { return spy.size(); }
    QList<QVariant> at(int i) const { return spy.at(i); }
    QList<QVariant> takeFirst() { return spy.takeFirst(); }

signals:
    void completed(quint8 cmd, bool success);

private:
    QSignalSpy spy;
};

namespace {
// Runs one discovery and returns the signal's arguments (cmd, success).
QList<QVariant> discoverAndWait(quint32 typeId, quint8 partId, int timeoutMs, int intervalMs)
{
    Discovery& d = *s_discovery;
    CompletionSpy spy;
    d.discover(typeId, partId, timeoutMs, intervalMs);
    if (!spy.wait(timeoutMs + 3000) || spy.size() != 1)
        return {};
    return spy.takeFirst();
}
} // namespace

class TestDiscovery : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void findsCompatibleDevicesInIdOrder();
    void repliesThatAddNothing_data();
    void repliesThatAddNothing();
    void lossyAndLateDevice();
    void longNameIsCut();
    void stopEndsPromptly();
    void enterProgram();
    void secondEnterProgramIsDropped();
    void floodOfDeviceIdsIsBounded();
    void spoofedProbeTokenHidesNoDevice();

private:
    std::unique_ptr<Discovery> m_discovery;
    std::unique_ptr<Ethernet> m_ethernet;
};

void TestDiscovery::initTestCase()
{
    REQUIRE_TEST_NETWORK();
    qRegisterMetaType<quint8>("quint8");
}

void TestDiscovery::init()
{
    // A fresh transport for every test: nothing an earlier test's devices sent late counts.
    m_ethernet = std::make_unique<Ethernet>(6400, true);
    m_discovery = std::make_unique<Discovery>(*m_ethernet);
    s_discovery = m_discovery.get();
}

void TestDiscovery::cleanup()
{
    s_discovery = nullptr;
    m_discovery.reset();
    m_ethernet.reset();
}

void TestDiscovery::findsCompatibleDevicesInIdOrder()
{
    SimProcess sim;
    QVERIFY(sim.start(kThreeDevices));
    const QList<QVariant> result = discoverAndWait(1234, 5, 1300, 400);
    QCOMPARE(result, (QList<QVariant>{QVariant::fromValue(quint8(1)), true}));
    Discovery& d = *s_discovery;
    QCOMPARE(d.progress(), 1.0f);
    QVERIFY(!d.isBusy());
    const QMap<quint32, FixtureInfo> fixtures = d.fixtures();
    QCOMPARE(fixtures.keys(), (QList<quint32>{100, 200, 300}));
    QCOMPARE(d.fixtureCount(), 3);
    const FixtureInfo& first = fixtures.first();
    QCOMPARE(first.name(), QStringLiteral("Wash 1"));
    QCOMPARE(QHostAddress(first.ipAddress).toString(), QStringLiteral("192.168.1.50"));
    QCOMPARE(quint16(first.appPort), quint16(7001));
    QCOMPARE(int(fixtures[300].minorVersion), 10);
    QCOMPARE(quint16(fixtures[200].appPort), quint16(0));

    // Every device saw the same 20-byte poll on all three ports, in several cycles, and
    // answered each one; still each is listed once.
    const QMap<quint32, QJsonObject> seen = sim.stop();
    QCOMPARE(seen.size(), 4);
    for (const QJsonObject& device : seen) {
        QCOMPARE(device.value("lastPoll").toString(),
                 QStringLiteral("42544c5f444953434f564552590001d204000005"));
        const QJsonObject byPort = device.value("pollsByPort").toObject();
        QCOMPARE(byPort.keys(), (QStringList{"3101", "5568", "6454"}));
        QVERIFY2(byPort.value("6454").toInt() >= 3, "polls repeat at the interval");
        QCOMPARE(byPort.value("6454").toInt(), byPort.value("5568").toInt());
        QVERIFY(device.value("replies").toInt() >= 9);
    }
}

void TestDiscovery::repliesThatAddNothing_data()
{
    QTest::addColumn<SimDevice>("device");
    QTest::newRow("another type answers every poll") << oneDevice("Dev", 42).fault("answerAnyPoll");
    QTest::newRow("reply carries another part") << oneDevice().fault("replyPartId", 6);
    QTest::newRow("15-byte reply") << oneDevice().fault("shortReply");
}

void TestDiscovery::repliesThatAddNothing()
{
    QFETCH(SimDevice, device);
    SimProcess sim;
    QVERIFY(sim.start(SimScenario{device}));
    QCOMPARE(discoverAndWait(1234, 5, 700, 300),
             (QList<QVariant>{QVariant::fromValue(quint8(1)), true}));
    QVERIFY(s_discovery->fixtures().isEmpty());
    QCOMPARE(s_discovery->fixtureCount(), 0);
    QVERIFY(sim.stop().value(77).value("replies").toInt() > 0);
}

void TestDiscovery::lossyAndLateDevice()
{
    SimProcess sim;
    QVERIFY(sim.start(SimScenario{
        oneDevice().fault("dropRate", 0.5).fault("seed", 3).fault("replyDelayMs", 250)}));
    QCOMPARE(discoverAndWait(1234, 5, 2000, 300),
             (QList<QVariant>{QVariant::fromValue(quint8(1)), true}));
    const QMap<quint32, FixtureInfo> fixtures = s_discovery->fixtures();
    QCOMPARE(fixtures.keys(), QList<quint32>{77});
    QCOMPARE(int(fixtures[77].majorVersion), 3);
    QVERIFY(sim.stop().value(77).value("dropped").toInt() > 0);
}

void TestDiscovery::longNameIsCut()
{
    SimProcess sim;
    QVERIFY(sim.start(SimScenario{oneDevice("ABCD").fault("longName")}));
    discoverAndWait(1234, 5, 500, 300);
    const QString name = s_discovery->fixtures().value(77).name();
    QCOMPARE(name.size(), 128);
    QVERIFY(name.startsWith(QStringLiteral("ABCDABCD")));
    sim.stop();
}

void TestDiscovery::stopEndsPromptly()
{
    SimProcess sim;
    QVERIFY(sim.start(SimScenario{oneDevice()}));
    Discovery& d = *s_discovery;
    CompletionSpy spy;
    // One poll, then nothing until the time-out, so that the end of the run tells a stop from
    // the next deadline on any machine.
    d.discover(1234, 5, 120000, 120000);
    QVERIFY(d.isBusy());
    QTRY_COMPARE(d.fixtureCount(), 1); // readable while the run goes on
    d.discover(1, 1, 100, 100);        // ignored: a run is going on
    QElapsedTimer t;
    t.start();
    d.stop();
    QTRY_COMPARE_WITH_TIMEOUT(spy.size(), 1, 60000);
    QVERIFY2(t.elapsed() < 60000, "stop() ends the run at once, not at the next deadline");
    QCOMPARE(spy.size(), 1);
    QCOMPARE(spy.at(0), (QList<QVariant>{QVariant::fromValue(quint8(1)), true}));
    QCOMPARE(d.progress(), 1.0f);
    QCOMPARE(d.fixtures().keys(), QList<quint32>{77});
    sim.stop();

    // A new search empties the table at once.
    d.discover(1234, 5, 200, 100);
    QCOMPARE(d.fixtureCount(), 0);
    QTRY_COMPARE_WITH_TIMEOUT(spy.size(), 2, 2000);
}

void TestDiscovery::enterProgram()
{
    SimProcess sim;
    QVERIFY(sim.start(SimScenario{oneDevice()}));
    discoverAndWait(1234, 5, 400, 300);
    QCOMPARE(s_discovery->fixtureCount(), 1);
    Discovery& d = *s_discovery;
    CompletionSpy spy;
    QElapsedTimer t;
    t.start();
    d.enterProgram(77, QHostAddress(QStringLiteral("192.168.1.55")), 7077, 120000, 500);
    QVERIFY(spy.wait(60000));
    QCOMPARE(spy.at(0), (QList<QVariant>{QVariant::fromValue(quint8(3)), true}));
    QVERIFY2(t.elapsed() < 60000, "the run ends at the acknowledgement, not at its time-out");
    QCOMPARE(d.fixtures().keys(), QList<quint32>{77}); // left untouched
    const QJsonObject seen = sim.stop().value(77);
    QCOMPARE(seen.value("enterProgram").toInt(), 1);
    QCOMPARE(seen.value("lastEnterProgram").toString(),
             QString::fromLatin1(DiscoveryDatagram::enterProgram(77).toHex()));
}

void TestDiscovery::secondEnterProgramIsDropped()
{
    SimProcess sim;
    QVERIFY(sim.start(SimScenario{
        SimDevice("192.168.1.56", 1).type(1, 1).appPort(7001).fault("ackEnterProgram", false),
        SimDevice("192.168.1.57", 2).type(1, 1).appPort(7002)}));
    Discovery& d = *s_discovery;
    CompletionSpy spy;
    d.enterProgram(1, QHostAddress(QStringLiteral("192.168.1.56")), 7001, 1000, 300);
    d.enterProgram(2, QHostAddress(QStringLiteral("192.168.1.57")), 7002, 1000, 300);
    QVERIFY(spy.wait(3000));
    QTest::qWait(200);
    QCOMPARE(spy.size(), 1);
    QCOMPARE(spy.at(0), (QList<QVariant>{QVariant::fromValue(quint8(3)), false}));
    const QMap<quint32, QJsonObject> seen = sim.stop();
    QVERIFY2(seen.value(1).value("enterProgram").toInt() >= 3, "repeated at the interval");
    QCOMPARE(seen.value(2).value("enterProgram").toInt(), 0);
}

void TestDiscovery::floodOfDeviceIdsIsBounded()
{
    // One sender answers every poll as 6,000 different devices. (Thousands of debug lines
    // are not the subject here; they would only slow the test's own output down.)
    const QtMessageHandler previous =
        qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
    SimProcess sim;
    QVERIFY(sim.start(SimScenario{oneDevice().fault("replyCopies", 6000)}));
    CompletionSpy spy;
    QElapsedTimer t;
    t.start();
    s_discovery->discover(1234, 5, 3000, 1000);
    const bool ended = spy.wait(3000 + 3000);
    qInstallMessageHandler(previous);
    QVERIFY(ended); // the run ends by its own clock, not after working through a backlog
    // What discovery decides: the table stops at its cap, and the replies of further
    // devices that reached it are counted, never more than were sent. How many the
    // simulator gets out in the time is the machine's business.
    QCOMPARE(s_discovery->fixtureCount(), Discovery::kMaxFixtures);
    QCOMPARE(s_discovery->fixtures().size(), Discovery::kMaxFixtures);
    QCOMPARE(s_discovery->fixtures().firstKey(), 77u);
    const int dropped = s_discovery->droppedReplies();
    QVERIFY2(dropped > 0, qPrintable(QString::number(dropped)));
    // A simulator still busy flooding when it is stopped is killed and writes no summary.
    const QMap<quint32, QJsonObject> seen = sim.stop();
    if (!seen.isEmpty()) {
        const int sent = seen.first().value("replies").toInt() * 6000;
        QVERIFY2(dropped <= sent - Discovery::kMaxFixtures,
                 qPrintable(QStringLiteral("%1 dropped of %2 sent").arg(dropped).arg(sent)));
    }
}

void TestDiscovery::spoofedProbeTokenHidesNoDevice()
{
    // A device broadcasts our probe token before we probe: it must not become "our own
    // address" (which would hide it and hand our own broadcasts up).
    m_discovery.reset();
    m_ethernet = std::make_unique<Ethernet>(6401, false);
    m_discovery = std::make_unique<Discovery>(*m_ethernet);
    s_discovery = m_discovery.get();
    SimProcess sim;
    QVERIFY(sim.start(SimScenario{oneDevice().fault("probeTokenTo", 6401)}));
    QTest::qWait(300);
    QCOMPARE(m_ethernet->ownAddress(), 0u);
    QCOMPARE(discoverAndWait(1234, 5, 800, 300),
             (QList<QVariant>{QVariant::fromValue(quint8(1)), true}));
    QCOMPARE(QHostAddress(m_ethernet->ownAddress()).toString(), QStringLiteral("192.168.1.10"));
    QCOMPARE(s_discovery->fixtures().keys(), QList<quint32>{77});
    sim.stop();
}

QTEST_GUILESS_MAIN(TestDiscovery)
#include "TestDiscovery.moc"
