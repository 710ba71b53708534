#include "EncodedFirmware.h"
#include "SimProcess.h"
#include "TestSupport.h"
#include "firmware/HexManager.h"
#include "upload/UploadHistory.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QProcess>
#include <QRegularExpression>
#include <QtTest>

#ifndef Q_OS_WIN
#include <csignal>
#include <sys/types.h>
#endif

namespace {
// A device at 192.168.1.(50 + n) with device id `id`.
SimDevice device(int n, quint32 id, quint32 typeId, int partId, const QString& version)
{
    return SimDevice(QStringLiteral("192.168.1.%1").arg(50 + n), id)
        .name(QStringLiteral("Unit %1").arg(id))
        .type(typeId, partId)
        .version(version)
        .appPort(7000 + n);
}

QList<QJsonObject> jsonLines(const QByteArray& out)
{
    QList<QJsonObject> events;
    for (const QByteArray& line : out.split('\n')) {
        if (!line.isEmpty())
            events << QJsonDocument::fromJson(line).object();
    }
    return events;
}

// Device ids of the events `event` whose "result" is `result` (any, when empty), in order.
QList<quint32> idsOf(const QList<QJsonObject>& events, const QString& event,
                     const QString& result = {})
{
    QList<quint32> ids;
    for (const QJsonObject& e : events) {
        if (e.value("event").toString() == event &&
            (result.isEmpty() || e.value("result").toString() == result))
            ids << quint32(e.value("deviceId").toDouble());
    }
    return ids;
}

QJsonObject summaryOf(const QList<QJsonObject>& events)
{
    return events.isEmpty() ? QJsonObject() : events.last();
}
} // namespace

// firmware-cli upload --watch and several firmware files in one run, against simulated devices.
class TestCliWatch : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void eachDeviceIsUploadedOnceAsItAppears();
    void aWatchEnds_data();
    void aWatchEnds();
    void aMixedRigTakesOneFilePerType();
    void twoDevicesWithOneIdAreWarnedOf();
    void devicesThatWaitedTheirTurnWhenTheWatchIsStopped();

private:
    QTemporaryDir m_dir;
    QString m_lamp;  // type 1234, part 5, version 1.2
    QString m_motor; // type 1234, part 6, version 2.0
    QString m_spot;  // type 77, part 1, version 3.1
};

void TestCliWatch::initTestCase()
{
    REQUIRE_TEST_NETWORK();
    // Of different lengths, so that each image is its own.
    m_lamp = EncodedFirmware::write(m_dir.path(), "lamp", 40, 1234, 5, 16, "1.2");
    m_motor = EncodedFirmware::write(m_dir.path(), "motor", 50, 1234, 6, 16, "2.0");
    m_spot = EncodedFirmware::write(m_dir.path(), "spot", 60, 77, 1, 16, "3.1");
    QVERIFY(!m_lamp.isEmpty() && !m_motor.isEmpty() && !m_spot.isEmpty());
}

void TestCliWatch::eachDeviceIsUploadedOnceAsItAppears()
{
    // A bench where three devices follow one another, one that appears late and comes back
    // from its new application under another address, one up to date, one newer, and one
    // that fails its check.
    SimProcess sim;
    QVERIFY(sim.start(SimScenario{
        device(0, 100, 1234, 5, "1.0").series(3).afterUpload("1.2", 200),
        device(1, 200, 1234, 5, "1.0").appearAfter(1500).afterUpload("1.2", 200, "192.168.1.60"),
        device(2, 300, 1234, 5, "1.2"),
        device(3, 400, 1234, 5, "2.0"),
        device(4, 500, 1234, 5, "1.0").appearAfter(1000).fault("wrongCrc"),
    }));
    const QString history = m_dir.filePath("watch-history.jsonl");
    // Far longer than a poll interval and a restart, so that the next bench device is seen
    // however busy the machine.
    const TestSupport::CliResult r =
        TestSupport::runCli({"upload", m_lamp, "--watch", "--parallel", "2", "--idle", "15000",
                             "--json-lines", "--history", history},
                            120000);
    QCOMPARE(r.exitCode, 1); // a device failed
    const QList<QJsonObject> events = jsonLines(r.out);
    QList<quint32> passed = idsOf(events, "result", "passed");
    std::sort(passed.begin(), passed.end());
    QCOMPARE(passed, (QList<quint32>{100, 101, 102, 200}));
    QCOMPARE(idsOf(events, "result", "failed"), QList<quint32>{500});
    QCOMPARE(idsOf(events, "result", "skipped"), QList<quint32>{400});
    QCOMPARE(idsOf(events, "uptodate"), QList<quint32>{300});
    QCOMPARE(idsOf(events, "started").size(), 5);
    bool hinted = false;
    for (const QJsonObject& e : events)
        hinted |= e.value("event") == "warning" &&
                  e.value("text").toString().contains("--force --address 192.168.1.54") &&
                  // The file as it was given (with the system's separators), so that the command
                  // works from anywhere.
                  e.value("text").toString().contains(
                      "firmware-cli upload " + QDir::toNativeSeparators(m_lamp) + " --device 500");
    QVERIFY2(hinted, r.out.constData());
    const QJsonObject summary = summaryOf(events);
    QCOMPARE(summary.value("event").toString(), QStringLiteral("summary"));
    QCOMPARE(summary.value("passed").toInt(), 4);
    QCOMPARE(summary.value("failed").toInt(), 1);
    QCOMPARE(summary.value("skipped").toInt(), 1);
    QCOMPARE(summary.value("uptodate").toInt(), 1);

    const QMap<quint32, QJsonObject> seen = sim.stop();
    QCOMPARE(seen.value(102).value("applicationStarts").toInt(), 3);
    // Back at .60 with the new version, it was not asked again.
    QCOMPARE(seen.value(200).value("applicationStarts").toInt(), 1);
    QCOMPARE(seen.value(200).value("enterProgram").toInt(), 1);
    QCOMPARE(seen.value(300).value("enterProgram").toInt(), 0);
    QCOMPARE(seen.value(400).value("enterProgram").toInt(), 0);

    QFile file(history);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QList<QByteArray> records = file.readAll().split('\n');
    // Each of the five uploads began erasing and ended: a begun record and a result each,
    // and the last line's end; read as one record per upload, none of them interrupted.
    QCOMPARE(records.size(), 11);
    const QList<QJsonObject> uploads = UploadHistory::read(history);
    QCOMPARE(uploads.size(), 5);
    for (const QJsonObject& u : uploads)
        QVERIFY2(u.value("result") == "passed" || u.value("result") == "failed",
                 QJsonDocument(u).toJson().constData());
}

void TestCliWatch::aWatchEnds_data()
{
    QTest::addColumn<QStringList>("ending");
    QTest::addColumn<int>("passed");
    QTest::addColumn<int>("skipped");
    // Two devices at once, one upload at a time: the count leaves the second alone.
    QTest::newRow("count") << QStringList{"--count", "1"} << 1 << 1;
    QTest::newRow("idle") << QStringList{"--idle", "1000"} << 2 << 0;
#ifndef Q_OS_WIN
    QTest::newRow("Ctrl+C") << QStringList{} << 1 << 0;
#endif
}

void TestCliWatch::aWatchEnds()
{
    QFETCH(QStringList, ending);
    QFETCH(int, passed);
    QFETCH(int, skipped);
    const bool interrupt = ending.isEmpty();
    SimProcess sim;
    QVERIFY(sim.start(
        interrupt ? SimScenario{device(0, 1, 1234, 5, "1.0")}
                  : SimScenario{device(0, 1, 1234, 5, "1.0"), device(1, 2, 1234, 5, "1.0")}));
    QProcess cli;
    cli.setProcessEnvironment(TestSupport::cliEnvironment());
    cli.start(QStringLiteral(FIRMWARE_CLI),
              QStringList{"upload", m_lamp, "--watch", "--json-lines", "--no-history"} + ending);
    QVERIFY(cli.waitForStarted());
    QByteArray out;
    if (interrupt) {
#ifndef Q_OS_WIN
        // Interrupted once the one device has passed: the watch ends with its summary.
        QTRY_VERIFY_WITH_TIMEOUT((out += cli.readAllStandardOutput()).contains("\"passed\""),
                                 30000);
        QVERIFY(cli.state() == QProcess::Running && cli.processId() > 0);
        ::kill(pid_t(cli.processId()), SIGINT);
#endif
    }
    QVERIFY2(cli.waitForFinished(60000), "the watch did not end");
    out += cli.readAllStandardOutput();
    QCOMPARE(cli.exitCode(), 0);
    const QJsonObject summary = summaryOf(jsonLines(out));
    QCOMPARE(summary.value("event").toString(), QStringLiteral("summary"));
    QCOMPARE(summary.value("passed").toInt(), passed);
    QCOMPARE(summary.value("failed").toInt(), 0);
    QCOMPARE(summary.value("skipped").toInt(), skipped);
    sim.stop();
}

void TestCliWatch::aMixedRigTakesOneFilePerType()
{
    // Four devices of three kinds and one of a kind no file is for (it answers every poll).
    SimProcess sim;
    QVERIFY(sim.start(SimScenario{
        device(0, 1, 1234, 5, "1.0"),
        device(1, 2, 1234, 6, "1.0"),
        device(2, 3, 77, 1, "1.0"),
        device(3, 4, 1234, 6, "1.0"),
        device(4, 5, 555, 1, "1.0").fault("answerAnyPoll"),
    }));
    const QStringList files{m_lamp, m_motor, m_spot};
    // Found in one poll: --expect ends the search long before its time-out.
    TestSupport::CliResult r =
        TestSupport::runCli(QStringList{"discover"} + files +
                            QStringList{"--expect", "4", "--timeout", "600000", "--json"});
    QCOMPARE(r.exitCode, 0);
    const QJsonArray listed = QJsonDocument::fromJson(r.out).array();
    QCOMPARE(listed.size(), 4);
    QCOMPARE(listed[1].toObject().value("file").toString(), QStringLiteral("motor.EHEX"));

    r = TestSupport::runCli(QStringList{"upload"} + files +
                            QStringList{"--all", "--expect", "4", "--timeout", "600000",
                                        "--parallel", "4", "--json", "--no-history"});
    QCOMPARE(r.exitCode, 0);
    QCOMPARE(QJsonDocument::fromJson(r.out).object().value("passed").toInt(), 4);
    r = TestSupport::runCli(QStringList{"upload"} + files +
                            QStringList{"--device", "5", "--timeout", "1500", "--no-history"});
    QCOMPARE(r.exitCode, 1);
    QVERIFY2(r.out.contains("device id 5: skipped, no file fits it (type id 555, part id 1)"),
             r.out.constData());

    // Of several files, one that no device took is named.
    r = TestSupport::runCli(QStringList{"upload", m_lamp, m_spot, "--device", "1", "--timeout",
                                        "1500", "--no-history"});
    QVERIFY2(r.exitCode == 0, (r.out + r.err).constData());
    QVERIFY2(r.out.contains(
                 ("No device took " + QDir::toNativeSeparators(m_spot) + "\nPassed: 1, Failed: 0\n")
                     .toUtf8()),
             r.out.constData());
    r = TestSupport::runCli(QStringList{"upload", m_lamp, m_spot, "--device", "1", "--timeout",
                                        "1500", "--no-history", "--json"});
    QCOMPARE(QJsonDocument::fromJson(r.out).object().value("filesNotTaken").toArray(),
             QJsonArray{m_spot});

    // Each device holds the image of its own file.
    const QMap<quint32, QJsonObject> seen = sim.stop();
    const QMap<quint32, QString> expected{{1, m_lamp}, {2, m_motor}, {3, m_spot}, {4, m_motor}};
    for (auto it = expected.cbegin(); it != expected.cend(); ++it) {
        HexManager file;
        QVERIFY(file.loadHexFile(it.value()));
        QCOMPARE(seen.value(it.key()).value("bootloader").toObject().value("programmedSha256"),
                 QJsonValue(EncodedFirmware::imageSha256(file)));
    }
    QCOMPARE(seen.value(5).value("enterProgram").toInt(), 0);

    // Two files for one type id and part id: refused, both named.
    const QString other = EncodedFirmware::write(m_dir.path(), "lamp-b", 30, 1234, 5, 16, "1.3");
    r = TestSupport::runCli({"upload", m_lamp, other, "--all"});
    QCOMPARE(r.exitCode, 2);
    QVERIFY2(r.err.contains("lamp.EHEX") && r.err.contains("lamp-b.EHEX"), r.err.constData());
}

void TestCliWatch::twoDevicesWithOneIdAreWarnedOf()
{
    // Both answer every poll; the watch uploads to one of them and names both.
    SimProcess sim;
    QVERIFY(sim.start(SimScenario{device(0, 7, 1234, 5, "1.0"), device(1, 7, 1234, 5, "1.0")}));
    const TestSupport::CliResult r = TestSupport::runCli(
        {"upload", m_lamp, "--watch", "--count", "1", "--json-lines", "--no-history"});
    QCOMPARE(r.exitCode, 0);
    QStringList warnings;
    for (const QJsonObject& e : jsonLines(r.out)) {
        if (e.value("event") == "warning")
            warnings << e.value("text").toString();
    }
    QCOMPARE(warnings.size(), 1);
    QVERIFY2(QRegularExpression("^device id 7 answered from 192\\.168\\.1\\.50, "
                                "192\\.168\\.1\\.51: only 192\\.168\\.1\\.5[01] is uploaded to$")
                 .match(warnings.value(0))
                 .hasMatch(),
             r.out.constData());
    QCOMPARE(idsOf(jsonLines(r.out), "result", "passed"), QList<quint32>{7});
    sim.stop();
}

void TestCliWatch::devicesThatWaitedTheirTurnWhenTheWatchIsStopped()
{
#ifdef Q_OS_WIN
    QSKIP("Ctrl+C reaches a Windows console program as a console event, not a signal");
#else
    // Four devices that never answer in their bootloader, one upload at a time: three are the
    // session's (one connecting, two waiting), the fourth waits for --count. Ctrl+C names what
    // ended it.
    SimProcess sim;
    SimScenario scenario;
    for (int n = 0; n < 4; ++n)
        scenario.add(device(n, quint32(n + 1), 1234, 5, "1.0").fault("silentOn", "READ_BOOT_INFO"));
    QVERIFY(sim.start(scenario));
    QProcess cli;
    cli.setProcessEnvironment(TestSupport::cliEnvironment());
    cli.start(QStringLiteral(FIRMWARE_CLI),
              {"upload", m_lamp, "--watch", "--count", "3", "--json-lines", "--no-history"});
    QVERIFY(cli.waitForStarted());
    QByteArray out;
    QTRY_VERIFY_WITH_TIMEOUT(idsOf(jsonLines(out += cli.readAllStandardOutput()), "found").size() ==
                                     4 &&
                                 idsOf(jsonLines(out), "started").size() == 1,
                             30000);
    QVERIFY(cli.state() == QProcess::Running && cli.processId() > 0);
    ::kill(pid_t(cli.processId()), SIGINT);
    QVERIFY2(cli.waitForFinished(30000), "the watch did not end");
    out += cli.readAllStandardOutput();
    QCOMPARE(cli.exitCode(), 1);
    QStringList skipped;
    QStringList hints;
    for (const QJsonObject& e : jsonLines(out)) {
        if (e.value("event") == "result" && e.value("result") == "skipped")
            skipped << e.value("reason").toString();
        if (e.value("event") == "warning")
            hints << e.value("text").toString();
    }
    QCOMPARE(skipped, QStringList{"not uploaded: the watch was stopped"});
    // The one that was connecting may still wait in its bootloader.
    QCOMPARE(hints.size(), 1);
    QVERIFY2(hints[0].startsWith("may still wait in its bootloader"), out.constData());
    const QJsonObject summary = summaryOf(jsonLines(out));
    QCOMPARE(summary.value("passed").toInt(), 0);
    // The one connecting failed; the two that waited in the session never started.
    QCOMPARE(summary.value("failed").toInt(), 1);
    QCOMPARE(summary.value("canceled").toInt(), 2);
    QCOMPARE(summary.value("skipped").toInt(), 1);
    sim.stop();
#endif
}

QTEST_MAIN(TestCliWatch)
#include "TestCliWatch.moc"
