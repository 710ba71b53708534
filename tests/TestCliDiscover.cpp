#include "SimProcess.h"

#include <QJsonArray>
#include <QProcess>
#include <QtTest>

namespace {
int runCli(const QStringList& args, QByteArray* out)
{
    QProcess p;
    p.start(QStringLiteral(FIRMWARE_CLI), args);
    if (!p.waitForFinished(30000))
        return -1;
    *out = p.readAllStandardOutput();
    return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
}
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
};

void TestCliDiscover::initTestCase()
{
    REQUIRE_TEST_NETWORK();
}

void TestCliDiscover::listsCompatibleDevices()
{
    SimProcess sim;
    QVERIFY(sim.start(R"({"devices": [
      {"address": "192.168.1.61", "deviceId": 30, "name": "C", "typeId": 7, "partId": 2,
       "version": "1.5", "appPort": 7030},
      {"address": "192.168.1.62", "deviceId": 10, "name": "A", "typeId": 7, "partId": 2,
       "version": "2.10"},
      {"address": "192.168.1.63", "deviceId": 20, "name": "B", "typeId": 8, "partId": 2}]})"));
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
    QCOMPARE(first.value("minorVersion").toInt(), 10);
    QCOMPARE(first.value("appPort").toInt(), 0);
    QCOMPARE(list[1].toObject().value("appPort").toInt(), 7030);
    sim.stop();
}

void TestCliDiscover::exitCodes_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("exitCode");
    QTest::newRow("nothing answers")
        << QStringList{"--type-id", "5", "--part-id", "5", "--timeout", "300"} << 1;
    QTest::newRow("part id missing") << QStringList{"--type-id", "5"} << 2;
    QTest::newRow("file and ids") << QStringList{"x.EHEX", "--type-id", "5", "--part-id", "1"} << 2;
    QTest::newRow("unreadable file") << QStringList{"/nonexistent/x.EHEX"} << 2;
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

QTEST_GUILESS_MAIN(TestCliDiscover)
#include "TestCliDiscover.moc"
