/*
 * Runs the fixture-sim executable as a child process on scenarios and command lines it has to
 * refuse. Each scenario row is written to one temporary file and passed with --scenario; the
 * simulator must exit with code 2 and name the offending key on stderr. Each command-line row
 * compares the exit code and the first line of output, taken from stdout on success and from
 * stderr on error.
 */
#include "TestSupport.h"

#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

// fixture-sim's reading of a scenario: a key or value it does not know ends it with the
// key's name, before it opens any socket, instead of playing something else than asked.
class TestSimScenario : public QObject
{
    Q_OBJECT
private slots:
    void simulatorRefusesBadScenarios_data();
    void simulatorRefusesBadScenarios();
    void commandLine_data();
    void commandLine();

private:
    // Holds bad.json; each row overwrites this same file before starting the simulator.
    QTemporaryDir m_dir;
};

void TestSimScenario::simulatorRefusesBadScenarios_data()
{
    QTest::addColumn<QByteArray>("scenario");
    QTest::addColumn<QByteArray>("key");
    // Start of a one-device scenario; each row adds the rest of that device object and the closing
    // brackets, so only the key under test is wrong.
    const QByteArray head = R"({"devices": [{"address": "192.168.1.50", )";
    QTest::newRow("port out of range") << head + R"("appPort": 70000}]})" << QByteArray("appPort");
    QTest::newRow("rate above 1") << head + R"("faults": {"dropRate": 7}}]})"
                                  << QByteArray("dropRate");
    QTest::newRow("negative rate")
        << head + R"("faults": {"bootDropRate": -1}}]})" << QByteArray("bootDropRate");
    QTest::newRow("misspelt fault")
        << head + R"("faults": {"dropRat": 0.5}}]})" << QByteArray("dropRat");
    QTest::newRow("misspelt key") << head + R"("verison": "1.0"}]})" << QByteArray("verison");
    QTest::newRow("text for a number") << head + R"("deviceId": "x"}]})" << QByteArray("deviceId");
    // These rows break the whole document rather than one key: a top-level array must name
    // devices, and unparsable text must name offset.
    QTest::newRow("top-level array") << QByteArray("[]") << QByteArray("devices");
    QTest::newRow("not JSON") << QByteArray("{") << QByteArray("offset");
    QTest::newRow("no series") << head + R"("series": 0}]})" << QByteArray("series");
    // Matched with its section, so the message has to name the afterUpload object as well as
    // version.
    QTest::newRow("bad version after the upload")
        << head + R"("afterUpload": {"version": "x"}}]})" << QByteArray(R"(afterUpload: "version")");
    QTest::newRow("unknown key after the upload")
        << head + R"("afterUpload": {"adress": "192.168.1.60"}}]})" << QByteArray("adress");
}

void TestSimScenario::simulatorRefusesBadScenarios()
{
    QFETCH(QByteArray, scenario);
    QFETCH(QByteArray, key);
    const QString path = m_dir.filePath(QStringLiteral("bad.json"));
    QVERIFY(TestSupport::writeFile(path, scenario));
    QProcess sim;
    sim.start(QStringLiteral(FIXTURE_SIM), {QStringLiteral("--scenario"), path});
    // The 60 s limit makes the test fail instead of hanging if the simulator keeps running.
    QVERIFY(sim.waitForFinished(60000));
    QCOMPARE(sim.exitCode(), 2);
    const QByteArray error = sim.readAllStandardError();
    // Passing stderr as the failure message shows what the simulator said when the key is missing
    // from it.
    QVERIFY2(error.contains(key), error.constData());
}

void TestSimScenario::commandLine_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QByteArray>("said"); // the first line of stdout, or of stderr on an error
    QTest::newRow("version") << QStringList{"--version"} << 0
                             << QByteArray("fixture-sim " FIRMWARE_TOOLS_VERSION);
    // A near miss of a known option also gets a suggestion; an option close to none gets only the
    // pointer to --help, as the next row shows.
    QTest::newRow("slip") << QStringList{"--scenari", "x.json"} << 2
                          << QByteArray("fixture-sim: unknown option '--scenari'; did you mean "
                                        "--scenario? (see fixture-sim --help)");
    QTest::newRow("unknown") << QStringList{"--frobnicate"} << 2
                             << QByteArray("fixture-sim: unknown option '--frobnicate' (see "
                                           "fixture-sim --help)");
    QTest::newRow("no scenario")
        << QStringList{} << 2 << QByteArray("fixture-sim: --scenario FILE is required");
}

void TestSimScenario::commandLine()
{
    QFETCH(QStringList, args);
    QFETCH(int, exitCode);
    QFETCH(QByteArray, said);
    QProcess sim;
    sim.start(QStringLiteral(FIXTURE_SIM), args);
    QVERIFY(sim.waitForFinished(60000));
    QCOMPARE(sim.exitCode(), exitCode);
    const QByteArray text = exitCode == 0 ? sim.readAllStandardOutput() : sim.readAllStandardError();
    // Only the first line is compared, and trimmed() removes a trailing carriage return or spaces
    // around it.
    QCOMPARE(text.split('\n').value(0).trimmed(), said);
}

QTEST_GUILESS_MAIN(TestSimScenario)
#include "TestSimScenario.moc"
