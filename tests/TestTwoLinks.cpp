/*
 * Runs firmware-cli against two simulated devices on a bench with two network adapters, whose
 * names arrive through environment variables. The discovery tests read the verbose DISCOVER_POLL
 * lines from stderr and the simulator's poll counts. They check where polls go with and without
 * --interface. A last test uploads to both devices, checks the programmed image and the
 * application start, and then checks that an unknown interface name is refused.
 */
#include "EncodedFirmware.h"
#include "SimProcess.h"
#include "TestSupport.h"

#include <QJsonArray>
#include <QtTest>

namespace {
// Both devices are of the one kind the tests search for (1234, 5); the poll counts read later are
// those of device 1, A.
const SimScenario kDevices{
    SimDevice("192.168.1.50", 1).name("A").type(1234, 5).version("1.0").appPort(7001),
    SimDevice("192.168.1.51", 2).name("B").type(1234, 5).version("1.0"),
};

QStringList pollLines(const QByteArray& err)
{
    QStringList lines;
    for (const QByteArray& line : err.split('\n')) {
        if (line.startsWith("DISCOVER_POLL to:"))
            lines << QString::fromUtf8(line);
    }
    // Repeated identical poll lines count once, so the tests compare distinct lists of addresses.
    lines.removeDuplicates();
    return lines;
}
} // namespace

// A bench whose default route leads to an office network without devices, while the devices
// are cabled to a second adapter (scripts/netns-run --two-links). firmware-cli runs in the
// host namespace; this process opens no socket of its own.
class TestTwoLinks : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void everyAdapterIsSearched();
    void oneInterface_data();
    void oneInterface();
    void uploadBehindTheSecondAdapter();

private:
    QString m_office;
    QString m_fixture;
    QTemporaryDir m_dir;
};

void TestTwoLinks::initTestCase()
{
    REQUIRE_TEST_NETWORK();
    m_office = qEnvironmentVariable("FIXTURE_OFFICE_LINK");
    m_fixture = qEnvironmentVariable("FIXTURE_HOST_LINK");
    QVERIFY2(!m_office.isEmpty(), "run through scripts/netns-run --two-links");
}

void TestTwoLinks::everyAdapterIsSearched()
{
    SimProcess sim;
    QVERIFY(sim.start(kDevices));
    const TestSupport::CliResult r = TestSupport::runCli(
        {"discover", "--type-id", "1234", "--part-id", "5", "--timeout", "1500", "--json", "-v"});
    QCOMPARE(r.exitCode, 0);
    QCOMPARE(QJsonDocument::fromJson(r.out).array().size(), 2);
    const QStringList polls = pollLines(r.err);
    // The single distinct line must list all three addresses: the limited broadcast and the
    // broadcast address of each adapter.
    QCOMPARE(polls.size(), 1);
    QVERIFY2(polls.first().contains("255.255.255.255") && polls.first().contains("192.168.1.255") &&
                 polls.first().contains("10.20.0.255"),
             qPrintable(polls.first()));
    // 255.255.255.255 left through the office adapter: the devices heard the poll through
    // their adapter's broadcast address.
    QVERIFY(sim.stop().value(1).value("polls").toInt() >= 1);
}

void TestTwoLinks::oneInterface_data()
{
    QTest::addColumn<bool>("office");
    QTest::addColumn<int>("found");
    QTest::addColumn<QString>("pollLine");
    QTest::newRow("the office adapter holds the route: no devices there")
        << true << 0 << "DISCOVER_POLL to: 255.255.255.255 10.20.0.255";
    QTest::newRow("the fixture adapter: its broadcast address only")
        << false << 2 << "DISCOVER_POLL to: 192.168.1.255";
}

void TestTwoLinks::oneInterface()
{
    QFETCH(bool, office);
    QFETCH(int, found);
    QFETCH(QString, pollLine);
    SimProcess sim;
    QVERIFY(sim.start(kDevices));
    const TestSupport::CliResult r =
        TestSupport::runCli({"discover", "--type-id", "1234", "--part-id", "5", "--timeout", "1500",
                             "--json", "-v", "--interface", office ? m_office : m_fixture});
    // discover exits with 1 when it finds nothing and with 0 otherwise.
    QCOMPARE(r.exitCode, found > 0 ? 0 : 1);
    QCOMPARE(QJsonDocument::fromJson(r.out).array().size(), found);
    // With --interface, polls go only to that adapter's addresses; the office adapter, which holds
    // the route, also sends to 255.255.255.255.
    QCOMPARE(pollLines(r.err), QStringList{pollLine});
    // A search limited to the office adapter must not reach device A, so its poll count stays 0.
    if (office)
        QCOMPARE(sim.stop().value(1).value("polls").toInt(), 0); // never disturbed
}

void TestTwoLinks::uploadBehindTheSecondAdapter()
{
    const QString path = EncodedFirmware::write(m_dir.path(), "app", 300, 1234, 5);
    HexManager firmware;
    QVERIFY(firmware.loadHexFile(path));
    SimProcess sim;
    QVERIFY(sim.start(kDevices));
    const TestSupport::CliResult r =
        TestSupport::runCli({"upload", path, "--all", "--parallel", "2", "--timeout", "1500"});
    QVERIFY2(r.exitCode == 0, r.out.constData());
    QVERIFY(r.out.contains("Passed: 2, Failed: 0"));
    const QMap<quint32, QJsonObject> seen = sim.stop();
    for (quint32 id : {1u, 2u}) {
        const QJsonObject boot = seen.value(id).value("bootloader").toObject();
        // The simulator's hash of what each device programmed must equal the hash of the loaded
        // image.
        QCOMPARE(boot.value("programmedSha256").toString(), EncodedFirmware::imageSha256(firmware));
        QVERIFY(boot.value("appStarted").toBool());
    }
    const TestSupport::CliResult bad =
        TestSupport::runCli({"upload", path, "--all", "--interface", "nosuch"});
    QCOMPARE(bad.exitCode, 2);
    // The refusal, with exit code 2, must mention the fixture adapter's name.
    QVERIFY(bad.err.contains(m_fixture.toUtf8()));
}

QTEST_GUILESS_MAIN(TestTwoLinks)
#include "TestTwoLinks.moc"
