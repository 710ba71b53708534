/*
 * Runs the firmware-cli discover command as a child process against a simulated device set, and
 * checks its JSON list, its exit codes and its recovery when the network link comes up only after
 * it has started. kDevices offers three simulated devices, two of type 7 and part 2 and one of
 * type 8, so a query for 7/2 must list exactly two. initTestCase writes a plain HEX file for one
 * of the exit-code rows. networkThatComesUpLate needs the ip command and a host link named in
 * FIXTURE_HOST_LINK; it takes that link down and then brings it back up.
 */
#include "HexText.h"
#include "SimProcess.h"
#include "TestSupport.h"

#include <QJsonArray>
#include <QProcess>
#include <QtTest>

namespace {
// Copies the CLI's stdout into *out, which must not be null, and returns its exit code; each run
// is allowed 30 seconds.
int runCli(const QStringList& args, QByteArray* out)
{
    const TestSupport::CliResult r = TestSupport::runCli(args, 30000);
    *out = r.out;
    return r.exitCode;
}

// True only when the ip command exits with 0; any other outcome, failing to start included, gives
// false.
bool ip(const QStringList& args)
{
    return HostProcess::run(QStringList{QStringLiteral("ip")} + args) == 0;
}

// The second argument is the device id. listsCompatibleDevices expects the type-7/part-2 devices
// in id order (10, then 30), not in the order given here. Device B, of type 8, must be left out.
const SimScenario kDevices{
    SimDevice("192.168.1.61", 30).name("C").type(7, 2).version("1.5").appPort(7030),
    SimDevice("192.168.1.62", 10).name("A").type(7, 2).version("2.10"),
    SimDevice("192.168.1.63", 20).name("B").type(8, 2),
};
} // namespace

// firmware-cli discover against simulated devices (this process opens no socket of its own).
class TestCliDiscover : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void listsCompatibleDevices();
    void exitCodes_data();
    void exitCodes();
    void networkThatComesUpLate();

private:
    QTemporaryDir m_dir;
    QString m_plainHex;
};

void TestCliDiscover::initTestCase()
{
    REQUIRE_TEST_NETWORK();
    using namespace HexText;
    m_plainHex = m_dir.filePath(QStringLiteral("app.hex"));
    // Type 7 and part 2 match two of the simulated devices, but the "plain HEX file" row still
    // expects exit code 1 when this file is passed to discover.
    QVERIFY(TestSupport::writeFile(m_plainHex, ";Type Id: 7\r\n;Part Id: 2\r\n" + linear(0x1D00) +
                                                   data(0, counting(16)) + endOfFile()));
}

void TestCliDiscover::listsCompatibleDevices()
{
    SimProcess sim;
    QVERIFY(sim.start(kDevices));
    QByteArray out;
    QCOMPARE(runCli({"discover", "--type-id", "7", "--part-id", "2", "--timeout", "800", "--json"},
                    &out),
             0);
    const QJsonArray list = QJsonDocument::fromJson(out).array();
    QCOMPARE(list.size(), 2);
    const QJsonObject first = list[0].toObject();
    QCOMPARE(first.value("deviceId").toInt(), 10);
    QCOMPARE(first.value("name").toString(), QStringLiteral("A"));
    QCOMPARE(first.value("address").toString(), QStringLiteral("192.168.1.62"));
    // The version "2.10" is split at the dot and its minor part is read as the integer 10, not as
    // the fraction .1.
    QCOMPARE(first.value("minorVersion").toInt(), 10);
    // A device given no appPort reports 0, while device C reports the 7030 it was given.
    QCOMPARE(first.value("appPort").toInt(), 0);
    QCOMPARE(list[1].toObject().value("appPort").toInt(), 7030);
    sim.stop();
}

void TestCliDiscover::exitCodes_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("exitCode");
    // Exit code 1 means the search ran and failed (nothing answered, or the file was refused); 2
    // means the call itself was wrong: a missing part id, a file given together with ids, an
    // unreadable file, or a timeout that is not a number.
    QTest::newRow("nothing answers")
        << QStringList{"--type-id", "5", "--part-id", "5", "--timeout", "300"} << 1;
    QTest::newRow("part id missing") << QStringList{"--type-id", "5"} << 2;
    QTest::newRow("file and ids") << QStringList{"x.EHEX", "--type-id", "5", "--part-id", "1"} << 2;
    QTest::newRow("unreadable file") << QStringList{"/nonexistent/x.EHEX"} << 2;
    QTest::newRow("plain HEX file") << QStringList{m_plainHex} << 1;
    QTest::newRow("bad timeout") << QStringList{"--type-id", "5",         "--part-id",
                                                "1",         "--timeout", "soon"}
                                 << 2;
}

void TestCliDiscover::exitCodes()
{
    QFETCH(QStringList, args);
    QByteArray out;
    QTEST(runCli(QStringList{"discover"} + args, &out), "exitCode");
}

void TestCliDiscover::networkThatComesUpLate()
{
    // The cable is plugged in once the program has said that no network answers: it keeps
    // probing, and finds the devices once the link is up.
    const QString link = qEnvironmentVariable("FIXTURE_HOST_LINK");
    QVERIFY2(!link.isEmpty(), "scripts/netns-run names the host's link");
    SimProcess sim;
    QVERIFY(sim.start(kDevices));
    QVERIFY(ip({QStringLiteral("link"), QStringLiteral("set"), link, QStringLiteral("down")}));
    QProcess cli;
    cli.start(QStringLiteral(FIRMWARE_CLI),
              {QStringLiteral("discover"), QStringLiteral("--type-id"), QStringLiteral("7"),
               QStringLiteral("--part-id"), QStringLiteral("2"), QStringLiteral("--timeout"),
               QStringLiteral("120000"), QStringLiteral("--expect"), QStringLiteral("2"),
               QStringLiteral("--json")});
    QVERIFY(cli.waitForStarted());
    QByteArray err;
    // readAllStandardError drains what it returns, so each read is appended to err; without this,
    // a message split across two reads would never match.
    QTRY_VERIFY_WITH_TIMEOUT((err += cli.readAllStandardError()).contains("no network answers"),
                             60000);
    // The default route is replaced as well, because taking the link down drops any route through
    // it.
    const bool up =
        ip({QStringLiteral("link"), QStringLiteral("set"), link, QStringLiteral("up")}) &&
        ip({QStringLiteral("route"), QStringLiteral("replace"), QStringLiteral("default"),
            QStringLiteral("dev"), link});
    // This 150-second wait is longer than the 120000 ms timeout passed to the CLI, so a CLI that
    // never finds the devices still ends before the wait gives up.
    QVERIFY(cli.waitForFinished(150000));
    QVERIFY(up);
    QCOMPARE(cli.exitCode(), 0);
    const QJsonArray list = QJsonDocument::fromJson(cli.readAllStandardOutput()).array();
    QCOMPARE(list.size(), 2);
    sim.stop();
}

QTEST_GUILESS_MAIN(TestCliDiscover)
#include "TestCliDiscover.moc"
