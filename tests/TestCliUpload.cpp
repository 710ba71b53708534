/*
 * Drives the firmware-cli program end to end. Each test starts a SimProcess of simulated devices
 * with chosen faults, runs the program through TestSupport::runCli or a QProcess, then checks its
 * exit code and its text, JSON or JSON-lines output against the per-device summaries that
 * SimProcess::stop returns. initTestCase writes the shared encoded firmware (type 1234, part 5,
 * version 1.2) into m_dir and keeps its image hash, and the device helper builds devices of that
 * same type, so their version alone decides whether they are uploaded or skipped. Other tests
 * build their own images through encoded and withBootFlashTail, write history files and read them
 * back through UploadHistory or the history command, or call the program wrongly and match its
 * stderr. whatTheDeviceLacks checks that a reported pass left the whole image in the device's
 * flash.
 */
#include "EncodedFirmware.h"
#include "SimProcess.h"
#include "TestSupport.h"
#include "cli/UploadView.h"
#include "firmware/FileName.h"
#include "upload/UploadHistory.h"
#include "upload/UploadSession.h"
#include "upload/UploadTask.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QtTest>

#include <utility>

#ifndef Q_OS_WIN
#include <csignal>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>
#endif

namespace {
// Device n at 192.168.1.(50 + n), of the test firmware's type.
SimDevice device(int n, const QString& version)
{
    return SimDevice(QStringLiteral("192.168.1.%1").arg(50 + n), n)
        .name(QStringLiteral("Unit %1").arg(n))
        .type(1234, 5)
        .version(version)
        .appPort(7000 + n);
}

// What a device that reported "passed" did not get of `firmware`, as the simulator saw it
// (its summary's "bootloader" object); empty when it took every record, the end-of-file record
// included, and its flash holds the image.
QString whatTheDeviceLacks(const QJsonObject& boot, const HexManager& firmware)
{
    // Each shortfall adds its own ": ..." phrase, so a caller can print the address followed by
    // the result. An empty string means the pass holds.
    QString missing;
    // Example: a device that kept 990 distinct records of a 1003-record firmware adds ": 990 of
    // 1003 records".
    if (boot.value("distinctRecords").toInt() != firmware.recordCount())
        missing += QStringLiteral(": %1 of %2 records")
                       .arg(boot.value("distinctRecords").toInt())
                       .arg(firmware.recordCount());
    // A device can hold every data record and still have missed the end-of-file record, so that
    // record is checked on its own.
    if (!boot.value("endOfFileRecord").toBool())
        missing += QStringLiteral(": no end-of-file record");
    // The flash is compared with imageSha256 of the HexManager passed in, not with m_sha256,
    // because callers pass firmwares other than the shared one.
    if (boot.value("programmedSha256").toString() != EncodedFirmware::imageSha256(firmware))
        missing += QStringLiteral(": flash differs from the image");
    return missing;
}
} // namespace

// firmware-cli upload against simulated devices (this process opens no socket of its own).
class TestCliUpload : public QObject
{
    Q_OBJECT
private slots:
    // QtTest runs these slots in the order declared, except that initTestCase always runs before
    // the first. That is why progressFollowsItsStep can rely on m_firmwarePath. Each _data slot
    // supplies the rows of the slot named without the suffix.
    void progressFollowsItsStep_data();
    void progressFollowsItsStep();
    void initTestCase();
    void parallelUploadToEveryDevice();
    void namedTargetsAndTheirFailures();
    void forcedUpload();
    void forcedUploadToAnAddressThatAnswersNoSearch();
    void twoDevicesWithOneIdAreWarnedOf();
    void jsonLinesFollowARun();
    void duplicatedRepliesNeverSkipAFrame();
    void copiedAcknowledgementsNeverPassShort_data();
    void copiedAcknowledgementsNeverPassShort();
    void carefulUploadFromTheFirstFrame();
    void aFailedVerificationIsTriedOnceMoreOnAQuietLine();
    void interruptCancelsWhatHasNotBegunErasing();
    void aCanceledDeviceGoesBackOrIsNamed_data();
    void aCanceledDeviceGoesBackOrIsNamed();
    void fewerDevicesThanExpected_data();
    void fewerDevicesThanExpected();
    void aFileNameThatIsNotUtf8();
    void historyRecordsEveryResult();
    void historyKeepsWhatFinishedWhenKilled();
    void aPassedResultIsWrittenBeforeTheApplicationStarts();
    void aHistoryThatIsNoRegularFileIsRefused_data();
    void aHistoryThatIsNoRegularFileIsRefused();
    void csvOfTheHistoryIsSafeForASpreadsheet();
    void historySinceRefusesWhatItCannotRead_data();
    void historySinceRefusesWhatItCannotRead();
    void wrongCalls_data();
    void wrongCalls();
    void filesThatWouldNotProgramADevice_data();
    void filesThatWouldNotProgramADevice();

private:
    // A firmware whose last frames hold what no CRC sees: boot flash, configuration words
    // and the end-of-file record after 980 program-flash records.
    QString withBootFlashTail(HexManager* firmware);
    // A plain HEX file given a firmware information header, encoded; empty on failure.
    QString encoded(const QByteArray& plainHex, const QString& name, HexManager* firmware);

    // Lives for the whole test case. The shared firmware, the plain and encoded pairs from
    // encoded(), and most history files are written here and removed with it.
    QTemporaryDir m_dir;
    // Set by initTestCase and used by most tests. wrongCalls puts it in place of the FW
    // placeholder.
    QString m_firmwarePath;
    // Hash of the shared firmware's image, which a simulator reports as programmedSha256 after a
    // full upload. It differs from the file checksum that the history records as sha256.
    QString m_sha256;
    // Runs and passes summed over every row of copiedAcknowledgementsNeverPassShort run so far.
    // This makes the nine-in-ten rule hold for the table as a whole and not only for one row of
    // four devices.
    int m_tableRuns = 0;
    int m_tablePassed = 0;
};

void TestCliUpload::progressFollowsItsStep_data()
{
    // Both rows feed the same sequence of calls in progressFollowsItsStep. Only the display
    // differs, so the two expected lists describe the same four events.
    QTest::addColumn<int>("display");
    QTest::addColumn<QStringList>("lines");
    QTest::newRow("plain lines") << int(UploadView::Display::Lines)
                                 << QStringList{"192.168.1.50: Erasing...",
                                                "192.168.1.50: Programing...", "192.168.1.50: 62%",
                                                "192.168.1.50: 80%"};
    // Every JSON line for target 0 starts with the address and device id that the test gives the
    // session's one target.
    const QString head = R"({"address":"192.168.1.50","deviceId":7,"event":)";
    QTest::newRow("JSON lines") << int(UploadView::Display::JsonLines)
                                << QStringList{head + R"("step","step":"erasing"})",
                                               head + R"("step","step":"programming"})",
                                               head + R"("progress","percent":62})",
                                               head + R"("progress","percent":80})"};
}

void TestCliUpload::progressFollowsItsStep()
{
    // Progress is reported from the thread that reads the network, the step from the upload's
    // own thread: the first progress of a step may arrive before the step does.
    QFETCH(int, display);
    QFETCH(QStringList, lines);
    // The view needs a session with a target at index 0. The session is never started; only the
    // view's slots are called, directly and in a chosen order.
    HexManager firmware;
    QVERIFY(firmware.loadHexFile(m_firmwarePath));
    UploadSession session(&firmware, TransportMode::Ethernet, Transports());
    FixtureInfo device;
    device.ipAddress = QHostAddress(QStringLiteral("192.168.1.50")).toIPv4Address();
    device.deviceId = 7;
    session.addTarget(device);
    // Writing into a QString through setOutput lets the test compare exactly the lines the view
    // produces.
    UploadView view(session, UploadView::Display(display));
    QString text;
    QTextStream stream(&text);
    view.setOutput(&stream);
    // Trace of the calls below: "Erasing..." is shown. The 62 % that arrives while erasing comes
    // out only after "Programing...". 65 % lies in the same tenth as 62 % (60 to 69) and is
    // dropped. 80 % opens a new tenth and is shown, and 100 % is left to the next step. That gives
    // the four lines of each row.
    view.onStep(0, UploadTask::Step::Erasing);
    view.onProgress(0, 0.62);
    view.onStep(0, UploadTask::Step::Programming);
    view.onProgress(0, 0.65); // within the interval already shown
    view.onProgress(0, 0.80);
    view.onProgress(0, 1.0); // the step's end is the next step's to say
    // SkipEmptyParts drops the empty piece after the final newline, so only real lines are
    // compared.
    QCOMPARE(text.split('\n', Qt::SkipEmptyParts), lines);
}

void TestCliUpload::initTestCase()
{
    REQUIRE_TEST_NETWORK();
    // The type 1234, part 5 and version 1.2 given here are what the device helper, the history
    // checks and the hand-written headers elsewhere rely on. The other numbers are passed as they
    // stand.
    m_firmwarePath = EncodedFirmware::write(m_dir.path(), "app", 500, 1234, 5, 16, "1.2");
    QVERIFY(!m_firmwarePath.isEmpty());
    HexManager firmware;
    QVERIFY(firmware.loadHexFile(m_firmwarePath));
    // Kept once for the tests that upload the shared firmware; they compare each device's
    // programmedSha256 with it.
    m_sha256 = EncodedFirmware::imageSha256(firmware);
}

void TestCliUpload::parallelUploadToEveryDevice()
{
    SimProcess sim;
    QVERIFY(sim.start(SimScenario{device(1, "1.0"), device(2, "1.2"), device(3, "1.1"),
                                  device(4, "0.9"), device(5, "1.3")}));
    const TestSupport::CliResult r = TestSupport::runCli(
        {"upload", m_firmwarePath, "--all", "--parallel", "4", "--timeout", "1500", "--json"});
    // Exit 1 although nothing failed: the skipped device alone makes the run unsuccessful.
    QVERIFY2(r.exitCode == 1, r.err.constData()); // the newer device is left out
    const QJsonObject result = QJsonDocument::fromJson(r.out).object();
    QCOMPARE(result.value("passed").toInt(), 4);
    QCOMPARE(result.value("failed").toInt(), 0);
    QCOMPARE(result.value("skipped").toInt(), 1);
    const QJsonArray results = result.value("results").toArray();
    QCOMPARE(results.size(), 5);
    // Results come in device order: index 0 is device 1 at .51, and index 4 is device 5, the
    // skipped one.
    QCOMPARE(results[0].toObject().value("address").toString(), QStringLiteral("192.168.1.51"));
    QCOMPARE(results[0].toObject().value("result").toString(), QStringLiteral("passed"));
    QCOMPARE(results[4].toObject().value("result").toString(), QStringLiteral("skipped"));
    QVERIFY(results[4].toObject().value("reason").toString().contains("newer"));

    // stop() ends the simulator and returns each device's summary keyed by its device id.
    const QMap<quint32, QJsonObject> seen = sim.stop();
    for (quint32 id : {1u, 2u, 3u, 4u}) {
        const QJsonObject boot = seen.value(id).value("bootloader").toObject();
        QCOMPARE(boot.value("programmedSha256").toString(), m_sha256);
        QVERIFY(boot.value("appStarted").toBool());
    }
    // The skipped device must never even have received an erase command, so skipping happens
    // before its flash is touched.
    QVERIFY(!seen.value(5)
                 .value("bootloader")
                 .toObject()
                 .value("commands")
                 .toObject()
                 .contains("ERASE_FLASH"));
}

void TestCliUpload::namedTargetsAndTheirFailures()
{
    SimProcess sim;
    // Three targets named three ways. Device id 1 is named by id. Device 2 is named by its
    // address, and its CRC never matches. Device id 3 reports 2.0, newer than the firmware, and
    // passes only because of --allow-downgrade.
    QVERIFY(sim.start(
        SimScenario{device(1, "1.0"), device(2, "1.0").fault("wrongCrc"), device(3, "2.0")}));
    const TestSupport::CliResult r = TestSupport::runCli(
        {"upload", m_firmwarePath, "--device", "1", "--address", "192.168.1.52", "--device", "3",
         "--allow-downgrade", "--parallel", "2", "--timeout", "5000"});
    QCOMPARE(r.exitCode, 1);
    // A target named by address is reported with its device id in brackets once it has been found.
    QVERIFY2(r.out.contains("192.168.1.52 (device id 2): FAILED: verification failed: the "
                            "device's CRC is"),
             r.out.constData());
    QVERIFY2(r.out.contains("Passed: 2, Failed: 1\n"), r.out.constData());
    QVERIFY2(r.out.contains("192.168.1.53: passed"), r.out.constData());

    // Only one named device, already found: exit 0, and the search ends as it answers.
    // (A time-out far beyond what any machine takes, so that the bound tells the two apart.)
    QElapsedTimer timer;
    timer.start();
    const TestSupport::CliResult one = TestSupport::runCli(
        {"upload", m_firmwarePath, "--device", "1", "--timeout", "300000"}, 400000);
    QCOMPARE(one.exitCode, 0);
    // 150000 ms is half of the 300000 given as --timeout. A run that waited out its time-out would
    // go past this bound.
    QVERIFY2(timer.elapsed() < 150000, "the search did not end when the named device answered");
    QVERIFY(one.out.contains("Passed: 1, Failed: 0\n"));

    // No device has id 99, so the search runs to its time-out. The target is reported as skipped,
    // not failed, yet the exit code is still 1.
    const TestSupport::CliResult missing =
        TestSupport::runCli({"upload", m_firmwarePath, "--device", "99", "--timeout", "800"});
    QCOMPARE(missing.exitCode, 1);
    QVERIFY2(missing.out.contains("device id 99: skipped, not found"), missing.out.constData());
    sim.stop();
}

void TestCliUpload::forcedUpload()
{
    SimProcess sim;
    QVERIFY(sim.start(SimScenario{SimDevice("192.168.1.1", 0).type(77, 0).inBootloader()}));
    const TestSupport::CliResult r = TestSupport::runCli({"upload", m_firmwarePath, "--force"});
    QCOMPARE(r.exitCode, 0);
    QVERIFY(r.out.contains("Passed: 1, Failed: 0\n"));
    // first() takes the summary of the only device.
    const QJsonObject boot = sim.stop().first().value("bootloader").toObject();
    QCOMPARE(boot.value("programmedSha256").toString(), m_sha256);
    QVERIFY(boot.value("appStarted").toBool());
}

void TestCliUpload::forcedUploadToAnAddressThatAnswersNoSearch()
{
    // Left in its bootloader by an interrupted upload: it answers no poll, and its address is
    // not the forced upload's 192.168.1.1.
    SimProcess sim;
    QVERIFY(sim.start(SimScenario{
        SimDevice("192.168.1.55", 5).type(1234, 5).appPort(7005).pollPorts({}).inBootloader()}));
    // Without --force the device is searched for first. Since it answers no poll, the result is
    // "skipped, not found" rather than a failure.
    const TestSupport::CliResult missing = TestSupport::runCli(
        {"upload", m_firmwarePath, "--address", "192.168.1.55", "--timeout", "1000"});
    QCOMPARE(missing.exitCode, 1);
    QVERIFY2(missing.out.contains("192.168.1.55: skipped, not found"), missing.out.constData());
    // With --force and --address the program skips the search and talks straight to the bootloader
    // at that address.
    const TestSupport::CliResult r =
        TestSupport::runCli({"upload", m_firmwarePath, "--force", "--address", "192.168.1.55"});
    QVERIFY2(r.exitCode == 0, r.out.constData());
    QVERIFY(r.out.contains("Passed: 1, Failed: 0\n"));
    const QJsonObject seen = sim.stop().value(5);
    // enterProgram stays 0: the device was never asked to leave an application, since it was in
    // its bootloader already.
    QCOMPARE(seen.value("enterProgram").toInt(), 0);
    const QJsonObject boot = seen.value("bootloader").toObject();
    QCOMPARE(boot.value("programmedSha256").toString(), m_sha256);
    QVERIFY(boot.value("appStarted").toBool());
}

void TestCliUpload::twoDevicesWithOneIdAreWarnedOf()
{
    SimProcess sim;
    // This device at .52 is given id 1, the same id as device(1) at .51. Its own port and name
    // keep the two otherwise apart.
    SimDevice sameId = SimDevice("192.168.1.52", 1).name("Unit 2").type(1234, 5);
    QVERIFY(sim.start(SimScenario{device(1, "1.0"), sameId.version("1.0").appPort(7002)}));
    const TestSupport::CliResult r =
        TestSupport::runCli({"upload", m_firmwarePath, "--all", "--timeout", "1500", "--json"});
    const QJsonArray warnings = QJsonDocument::fromJson(r.out).object().value("warnings").toArray();
    // Exactly one warning for the shared id. In JSON it lists both addresses separated by a comma.
    QCOMPARE(warnings.size(), 1);
    QVERIFY2(warnings[0].toString().startsWith(
                 "device id 1 answered from 192.168.1.51, 192.168.1.52: only"),
             r.out.constData());
    // discover reports the same clash on stderr, with the two addresses separated by a space
    // instead.
    const TestSupport::CliResult text = TestSupport::runCli(
        {"discover", "--type-id", "1234", "--part-id", "5", "--timeout", "1500"});
    QVERIFY2(text.err.contains("warning: device id 1 answered from 192.168.1.51 192.168.1.52"),
             text.err.constData());
    sim.stop();
}

void TestCliUpload::jsonLinesFollowARun()
{
    SimProcess sim;
    QVERIFY(sim.start(
        SimScenario{device(1, "1.0"), device(2, "1.0").fault("wrongCrc"), device(3, "2.0")}));
    // The same three devices as in namedTargetsAndTheirFailures: one passes, one fails
    // verification, and one is skipped as newer.
    const TestSupport::CliResult r = TestSupport::runCli(
        {"upload", m_firmwarePath, "--all", "--timeout", "1500", "--json-lines"});
    QCOMPARE(r.exitCode, 1);
    QList<QJsonObject> events;
    // Every non-empty line must be one complete JSON object; a parse error fails the test and
    // names the offending line.
    for (const QByteArray& line : r.out.split('\n')) {
        if (line.isEmpty())
            continue;
        QJsonParseError error;
        events << QJsonDocument::fromJson(line, &error).object();
        QVERIFY2(error.error == QJsonParseError::NoError, line.constData());
    }
    QVERIFY(events.size() > 3);
    QCOMPARE(events.first().value("event").toString(), QStringLiteral("search"));
    // The last event sums up the run. canceled is present and 0 even though nothing was
    // interrupted.
    QCOMPARE(
        events.last(),
        (QJsonObject{
            {"event", "summary"}, {"passed", 1}, {"failed", 1}, {"canceled", 0}, {"skipped", 1}}));
    // Per key, step names and progress percents are kept as text in the order they arrived; the
    // checks below walk this list by index.
    QMap<QString, QStringList> steps; // by address, in the order they came
    QMap<QString, QJsonObject> results;
    QMap<QString, QJsonObject> attempts;
    QStringList found;
    for (const QJsonObject& e : std::as_const(events)) {
        const QString kind = e.value("event").toString();
        const QString who = e.value("address").toString() + e.value("target").toString();
        if (kind == "found")
            found << who;
        else if (kind == "step" || kind == "progress")
            steps[who] << (kind == "step" ? e.value("step").toString()
                                          : QString::number(e.value("percent").toInt()));
        else if (kind == "result")
            results[who] = e;
        else if (kind == "attempt")
            attempts[who] = e;
    }
    // One "found" event for each of the three devices, the skipped one included.
    QCOMPARE(found.size(), 3);
    QCOMPARE(results.value("192.168.1.51").value("result").toString(), QStringLiteral("passed"));
    QVERIFY(results.value("192.168.1.52").value("reason").toString().startsWith("verification"));
    // The device whose CRC never matches was tried once more, and the result says why.
    QCOMPARE(attempts.keys(), QStringList{"192.168.1.52"});
    QVERIFY(attempts.first().value("reason").toString().startsWith("verification failed"));
    // attempts counts the first try too: 2 for the device that was retried, 1 for the one that
    // passed at once.
    QCOMPARE(results.value("192.168.1.52").value("attempts").toInt(), 2);
    QCOMPARE(results.value("192.168.1.51").value("attempts").toInt(), 1);
    QVERIFY(
        results.value("192.168.1.53 (device id 3)").value("reason").toString().contains("newer"));
    for (const QString& address :
         {QStringLiteral("192.168.1.51"), QStringLiteral("192.168.1.52")}) {
        // For the retried device the list spans both attempts, so it ends in the second attempt's
        // verifying.
        QStringList seen = steps.value(address);
        QCOMPARE(seen.first(), QStringLiteral("connecting"));
        QCOMPARE(seen.last(), QStringLiteral("verifying"));
        // A second attempt goes through erasing, programming and verifying once more.
        const int verifying = seen.indexOf("verifying");
        if (attempts.contains(address)) {
            const QStringList again = seen.mid(verifying + 1);
            // More than three entries means erasing, programming and at least some progress came
            // before the final verifying.
            QVERIFY2(again.size() > 3 && again.first() == "erasing" && again[1] == "programming",
                     qPrintable(seen.join(' ')));
        }
        // From here on only the first attempt's steps and figures are checked.
        seen = seen.mid(0, verifying + 1);
        const int programming = seen.indexOf("programming");
        // Index 2 means connecting and erasing come first, with no progress between them. More
        // than four entries means at least one progress figure lies before the closing verifying.
        QVERIFY2(programming == 2 && seen.size() > 4, qPrintable(seen.join(' ')));
        // Each percent must fall in a later tenth than the one before it: 12 then 25 passes, 25
        // then 28 fails. The first figure after programming is exempt, because the entry before it
        // is the word "programming". The loop stops before the closing verifying.
        for (int i = programming + 1; i < seen.size() - 1; ++i) // every tenth, in order
            QVERIFY2(seen[i].toInt() / 10 > seen[i - 1].toInt() / 10 || i == programming + 1,
                     qPrintable(seen.join(' ')));
    }
    sim.stop();
}

void TestCliUpload::duplicatedRepliesNeverSkipAFrame()
{
    // Devices that send 30 % of their replies twice and stay busy while they program, with
    // room for one more frame: a host that took a copy for the next frame's acknowledgement
    // would run ahead and lose frames, the configuration words and the end-of-file record at
    // the end among them, where no CRC looks. Each device is one seeded run.
    QByteArray plain = EncodedFirmware::plainHex(2000, 1234, 5, 16, "1.2");
    // The replacement keys on the end-of-file text, so the new records land just before it and the
    // file still ends properly.
    plain.replace(HexText::endOfFile(), HexText::linear(0x1FC0) +
                                            HexText::data(0x2FF0, HexText::counting(16, 0xA0)) +
                                            HexText::endOfFile());
    const QString plainPath = m_dir.filePath(QStringLiteral("config.hex"));
    const QString path = m_dir.filePath(QStringLiteral("config.EHEX"));
    HexManager firmware;
    QVERIFY(TestSupport::writeFile(plainPath, plain));
    // The firmware is encoded next to the plain file and then loaded back. That way recordCount
    // and imageSha256 describe the very file the program uploads.
    QVERIFY(firmware.encodeHexFile(plainPath, path, nullptr));
    QVERIFY(firmware.loadHexFile(path));
    constexpr int kRuns = 20;
    SimScenario devices;
    for (int n = 0; n < kRuns; ++n) { // 192.168.1.50 to .69
        // Every device duplicates about 30 % of its replies and stays busy while it programs. The
        // seed n + 1 gives each run its own pattern, and the same one on every run of the test.
        devices.add(device(n, "1.0")
                        .fault("duplicateReplies", 0.3)
                        .fault("programDelayMs", 1)
                        .fault("seed", n + 1));
    }
    SimProcess sim;
    QVERIFY(sim.start(devices));
    const TestSupport::CliResult r = TestSupport::runCli(
        {"upload", path, "--all", "--parallel", "10", "--timeout", "3000", "--json"}, 300000);
    const QJsonObject result = QJsonDocument::fromJson(r.out).object();
    const QMap<quint32, QJsonObject> seen = sim.stop();
    int passed = 0;
    int duplicated = 0;
    for (const QJsonValue& v : result.value("results").toArray()) {
        const QJsonObject o = v.toObject();
        // The result's deviceId picks the simulator's summary of the same device.
        const QJsonObject device = seen.value(quint32(o.value("deviceId").toInt()));
        const QJsonObject boot = device.value("bootloader").toObject();
        duplicated += device.value("repliesDuplicated").toInt();
        // Failures are allowed and only logged, with how many records got through and how many
        // frames overflowed. What must never happen is a pass that is short.
        if (o.value("result").toString() != QLatin1String("passed")) {
            qInfo() << o.value("address").toString() << o.value("reason").toString() << "records"
                    << boot.value("distinctRecords").toInt() << "overflowed"
                    << device.value("framesOverflowed").toInt();
            continue;
        }
        ++passed;
        const QString missing = whatTheDeviceLacks(boot, firmware);
        QVERIFY2(missing.isEmpty(), qPrintable(o.value("address").toString() + missing));
    }
    qInfo() << "passed" << passed << "of" << kRuns << "runs;" << duplicated << "replies sent twice";
    // More than 200 duplicated replies across the 20 runs are required; otherwise the fault was
    // too weak for the test to mean anything.
    QVERIFY2(duplicated > kRuns * 10, "the devices hardly duplicated anything");
    // More than half of the 20 runs, so at least 11, must pass.
    QVERIFY2(passed > kRuns / 2, r.out.constData());
}

QString TestCliUpload::withBootFlashTail(HexManager* firmware)
{
    // A linear record comes first, so the data records below take their addresses under it and not
    // under the program records'.
    QByteArray tail = HexText::linear(0x1FC0);
    // Twenty 16-byte records at consecutive 16-byte offsets. Example: i = 3 gives offset 0x2E30
    // with the data counting(16, 48).
    for (int i = 0; i < 20; ++i)
        tail += HexText::data(quint16(0x2E00 + 16 * i), HexText::counting(16, quint8(16 * i)));
    // 980 program records. Together with the tail they make the 1003 records that
    // copiedAcknowledgementsNeverPassShort asserts.
    QByteArray plain = EncodedFirmware::plainHex(980, 1234, 5, 16, "1.2");
    plain.replace(HexText::endOfFile(), tail + HexText::endOfFile());
    return encoded(plain, QStringLiteral("tail"), firmware);
}

QString TestCliUpload::encoded(const QByteArray& plainHex, const QString& name,
                               HexManager* firmware)
{
    // Both files go into m_dir under the given name, so a second call with the same name
    // overwrites the first pair.
    const QString plainPath = m_dir.filePath(name + QStringLiteral(".hex"));
    const QString path = m_dir.filePath(name + QStringLiteral(".EHEX"));
    // Failing to write, to encode or to load all give an empty path. Callers check it before they
    // use firmware.
    if (!TestSupport::writeFile(plainPath, plainHex) ||
        !firmware->encodeHexFile(plainPath, path, nullptr) || !firmware->loadHexFile(path))
        return QString();
    return path;
}

void TestCliUpload::copiedAcknowledgementsNeverPassShort_data()
{
    // Every PROGRAM_FLASH reply copied, the copy a share of the round trip late (as the
    // device measures it), to devices that stay busy while they program; then three copies
    // near the end, and a copy of the first frame's acknowledgement alone. 1003 records make
    // 25 frames.
    QTest::addColumn<QJsonObject>("faults");
    QTest::addColumn<QString>("realImage"); // a real HEX file instead of the 1003 records
    // Fifteen rows: busy 0, 2 or 10 ms, each combined with copies 0, 0.25, 0.5, 1 or 2 round trips
    // late. The copy of each reply is what a host could mistake for the next frame's
    // acknowledgement.
    for (int busy : {0, 2, 10}) {
        for (double late : {0.0, 0.25, 0.5, 1.0, 2.0}) {
            QTest::addRow("busy %d ms, copies %.2f round trips late", busy, late)
                << QJsonObject{{"duplicateReplies", true},
                               {"duplicateDelayRoundTrips", late},
                               {"programDelayMs", busy}}
                << QString();
        }
    }
    // Only frames 20 to 22 of the 25 are copied, near the tail, where a lost frame is one that no
    // CRC would notice.
    QTest::newRow("busy 10 ms, copies of frames 20 to 22 half a round trip late")
        << QJsonObject{{"duplicateReplies", true},
                       {"duplicateDelayRoundTrips", 0.5},
                       {"programDelayMs", 10},
                       {"faultFromFrame", 20},
                       {"faultToFrame", 22}}
        << QString();
    // Only frame 1's reply is copied, which catches a host that would take that copy for frame 2's
    // acknowledgement.
    QTest::newRow("busy 10 ms, a copy of the first frame's acknowledgement")
        << QJsonObject{{"duplicateReplies", true},
                       {"duplicateDelayRoundTrips", 0.5},
                       {"programDelayMs", 10},
                       {"faultFromFrame", 1},
                       {"faultToFrame", 1}}
        << QString();
    // Copies without a set delay here. Instead 30 % of replies are held back 8 ms, so originals
    // and copies arrive out of step.
    QTest::newRow("busy 10 ms, copies, 30 % of replies held back 8 ms")
        << QJsonObject{{"duplicateReplies", true},
                       {"holdBackRate", 0.3},
                       {"holdBackMs", 8},
                       {"programDelayMs", 10}}
        << QString();
    // Copies in the other direction: the device receives 30 % of the host's frames twice.
    QTest::newRow("busy 10 ms, 30 % of frames arrive twice")
        << QJsonObject{{"inboundDuplicateRate", 0.3}, {"programDelayMs", 10}} << QString();
    // One frame in ten keeps the device busy 40 ms instead of 10, stretching some round trips
    // while copies arrive half a round trip late.
    QTest::newRow("busy 10 ms, 10 % of frames 40 ms, copies half a round trip late")
        << QJsonObject{{"duplicateReplies", true},
                       {"duplicateDelayRoundTrips", 0.5},
                       {"programDelayMs", 10},
                       {"programDelayLongRate", 0.1},
                       {"programDelayLongMs", 40}}
        << QString();
    // 11,870 records in 290 frames, the last with the configuration words and the end: once,
    // every run of this "passed" with the frame before it lost.
    QTest::newRow("large real image, busy 10 ms, copies of frames 285 to 287 half a round "
                  "trip late")
        << QJsonObject{{"duplicateReplies", true},
                       {"duplicateDelayRoundTrips", 0.5},
                       {"programDelayMs", 10},
                       {"faultFromFrame", 285},
                       {"faultToFrame", 287}}
        << QStringLiteral("real_04_mx340_xc32v2_release_crlf.hex");
}

void TestCliUpload::copiedAcknowledgementsNeverPassShort()
{
    // faults is this row's own copy, so setting the seed below changes only the devices of this
    // run.
    QFETCH(QJsonObject, faults);
    QFETCH(QString, realImage);
    HexManager firmware;
    QString path;
    // Without a real image the generated firmware with its tail is used. The record count guards
    // the premise of 25 frames that the rows are built on.
    if (realImage.isEmpty()) {
        path = withBootFlashTail(&firmware);
        QVERIFY(!path.isEmpty());
        QCOMPARE(firmware.recordCount(), 1003);
    } else {
        // The real image is read from TESTDATA_DIR. When it cannot be opened the row is skipped,
        // not failed.
        QFile real(QStringLiteral(TESTDATA_DIR "/") + realImage);
        if (!real.open(QIODevice::ReadOnly))
            QSKIP("the real HEX images are not here");
        // The three header lines are put before the real file's text, so the encoded image has the
        // type, part and version that the simulated devices expect.
        path = encoded(";Type Id: 1234\r\n;Part Id: 5\r\n;Version: 1.2\r\n" + real.readAll(),
                       QStringLiteral("real"), &firmware);
        QVERIFY(!path.isEmpty());
    }
    // Four devices per row, with seeds 1 to 4, all uploaded in parallel.
    constexpr int kSeeds = 4;
    SimScenario devices;
    for (int n = 0; n < kSeeds; ++n) {
        faults.insert("seed", n + 1);
        devices.add(device(n, "1.0").faults(faults));
    }
    SimProcess sim;
    QVERIFY(sim.start(devices));
    const TestSupport::CliResult r =
        TestSupport::runCli({"upload", path, "--all", "--parallel", QString::number(kSeeds),
                             "--timeout", "1500", "--json"},
                            300000);
    const QMap<quint32, QJsonObject> seen = sim.stop();
    const QJsonArray results = QJsonDocument::fromJson(r.out).object().value("results").toArray();
    QCOMPARE(results.size(), kSeeds);
    int passed = 0;
    QStringList figures;
    for (const QJsonValue& v : results) {
        const QJsonObject o = v.toObject();
        const QJsonObject dev = seen.value(quint32(o.value("deviceId").toInt()));
        const QJsonObject boot = dev.value("bootloader").toObject();
        const bool ok = o.value("result").toString() == QLatin1String("passed");
        // Figures for every device, pass or fail, are printed after the loop, so a failing row
        // shows its round trips, copies and overflows alongside.
        figures << QStringLiteral("%1 %2 in %3 s, attempts %4, round trip %5 ms, %6 copies, %7 "
                                  "frames dropped at a full buffer")
                       .arg(o.value("address").toString(), o.value("result").toString())
                       .arg(o.value("seconds").toDouble())
                       .arg(o.value("attempts").toInt())
                       .arg(dev.value("roundTripMs").toDouble(), 0, 'f', 1)
                       .arg(dev.value("repliesDuplicated").toInt())
                       .arg(dev.value("framesOverflowed").toInt());
        if (!ok)
            continue;
        ++passed;
        // A pass is only ever a device that took everything.
        const QString missing = whatTheDeviceLacks(boot, firmware);
        QVERIFY2(missing.isEmpty(), qPrintable(o.value("address").toString() + missing));
        QVERIFY2(boot.value("appStarted").toBool(), qPrintable(o.value("address").toString()));
    }
    for (const QString& line : std::as_const(figures))
        qInfo().noquote() << line;
    // Exit 0 exactly when all four devices passed; any failure must show as exit 1.
    QCOMPARE(r.exitCode == 0, passed == kSeeds);
    m_tableRuns += kSeeds;
    m_tablePassed += passed;
    qInfo() << "so far" << m_tablePassed << "of" << m_tableRuns << "runs passed";
    // At least nine runs in ten pass: here, at most one of the four may fail.
    QVERIFY2(passed >= kSeeds - 1, r.out.constData());
    // Example: after three rows, 12 runs, at least 11 must have passed, since 110 >= 108 while 10
    // passes give 100 < 108.
    QVERIFY2(m_tablePassed * 10 >= m_tableRuns * 9, "fewer than nine runs in ten passed");
}

void TestCliUpload::carefulUploadFromTheFirstFrame()
{
    // --careful: every frame on a quiet line, so copies at any delay never count.
    HexManager firmware;
    const QString path = withBootFlashTail(&firmware);
    QVERIFY(!path.isEmpty());
    SimProcess sim;
    // The same faults as one of the rows of copiedAcknowledgementsNeverPassShort: copies half a
    // round trip late to a device busy 10 ms.
    QVERIFY(sim.start(SimScenario{device(1, "1.0").faults(
        {{"duplicateReplies", true}, {"duplicateDelayRoundTrips", 0.5}, {"programDelayMs", 10}})}));
    const TestSupport::CliResult r = TestSupport::runCli(
        {"upload", path, "--device", "1", "--careful", "--timeout", "3000", "--json"}, 300000);
    const QJsonObject boot = sim.stop().value(1).value("bootloader").toObject();
    QVERIFY2(r.exitCode == 0, r.out.constData());
    const QJsonObject result =
        QJsonDocument::fromJson(r.out).object().value("results").toArray().first().toObject();
    // A single attempt: with every frame on a quiet line, a retry would show here as 2.
    QCOMPARE(result.value("attempts").toInt(), 1);
    // Every distinct record reached the device, and its flash hash matches the tail firmware
    // rather than m_sha256.
    QCOMPARE(boot.value("distinctRecords").toInt(), firmware.recordCount());
    QCOMPARE(boot.value("programmedSha256").toString(), EncodedFirmware::imageSha256(firmware));
}

void TestCliUpload::aFailedVerificationIsTriedOnceMoreOnAQuietLine()
{
    // The device acknowledges frame 5 once without programming it: the CRC shows it, and the
    // second attempt, which erases and sends everything again, passes.
    SimProcess sim;
    QVERIFY(sim.start(SimScenario{device(1, "1.0").fault("forgetFrameOnce", 5)}));
    const TestSupport::CliResult r =
        TestSupport::runCli({"upload", m_firmwarePath, "--device", "1", "--timeout", "3000"});
    const QJsonObject seen = sim.stop().value(1);
    QVERIFY2(r.exitCode == 0, r.out.constData());
    QVERIFY(seen.value("frameForgotten").toBool());
    const QJsonObject boot = seen.value("bootloader").toObject();
    // Two erases: the first attempt's, and the second's, which starts over from erasing.
    QCOMPARE(boot.value("commands").toObject().value("ERASE_FLASH").toInt(), 2);
    QCOMPARE(boot.value("programmedSha256").toString(), m_sha256);
    // The text names the retry and its cause as the retry starts; the final result then names the
    // first attempt's failure.
    QVERIFY2(r.out.contains("192.168.1.51: second attempt, every frame on a quiet line: "
                            "verification failed: the device's CRC is"),
             r.out.constData());
    QVERIFY2(r.out.contains("192.168.1.51 (device id 1): passed on the second attempt (the "
                            "first: verification failed"),
             r.out.constData());
    QVERIFY(r.out.contains("Passed: 1, Failed: 0\n"));
}

void TestCliUpload::interruptCancelsWhatHasNotBegunErasing()
{
#ifdef Q_OS_WIN
    QSKIP("Ctrl+C reaches a Windows console program as a console event, not a signal");
#else
    // The first device never answers the connect step; the second waits its turn.
    SimProcess sim;
    QVERIFY(sim.start(
        SimScenario{device(1, "1.0").fault("silentOn", "READ_BOOT_INFO"), device(2, "1.0")}));
    QProcess cli;
    // Run through QProcess rather than runCli, so the test can read its output and signal it while
    // it runs.
    cli.start(QStringLiteral(FIRMWARE_CLI),
              {"upload", m_firmwarePath, "--all", "--timeout", "1000"});
    QVERIFY(cli.waitForStarted());
    // Plain output names each step: interrupt once the first device is connecting.
    QByteArray out;
    // Standard output is gathered across polls, since each read returns only what arrived since
    // the last one.
    QTRY_VERIFY_WITH_TIMEOUT(
        (out += cli.readAllStandardOutput()).contains("192.168.1.51: Connecting..."), 15000);
    // Never a signal to pid 0, which is this test's whole process group.
    QVERIFY2(cli.state() == QProcess::Running && cli.processId() > 0,
             cli.readAllStandardError().constData());
    ::kill(pid_t(cli.processId()), SIGINT);
    // Canceled, not ended by the connect step's time-out: the cause below tells the two apart.
    QVERIFY(cli.waitForFinished(60000));
    // Exit 1 because the run was canceled.
    QCOMPARE(cli.exitCode(), 1);
    out += cli.readAllStandardOutput();
    // Device 1 is reported failed, because its upload had begun when the cancel came.
    QVERIFY2(out.contains("192.168.1.51: FAILED: canceled before erasing\n"), out.constData());
    // Device 2 is reported canceled, because it never started.
    QVERIFY2(out.contains("192.168.1.52 (device id 2): canceled before it started\n"),
             out.constData());
    // Counted as the window counts them: the one that never started apart.
    QVERIFY2(out.contains("Passed: 0, Failed: 1, Canceled: 1\n"), out.constData());
    const QMap<quint32, QJsonObject> seen = sim.stop();
    // Device 2 was never asked into its bootloader.
    QCOMPARE(seen.value(2).value("enterProgram").toInt(), 0);
#endif
}

void TestCliUpload::aCanceledDeviceGoesBackOrIsNamed_data()
{
    QTest::addColumn<bool>("answers"); // READ_BOOT_INFO, late; otherwise never
    QTest::addColumn<QString>("output");
    // Six rows: each output form, once with a device that answers late and once with one that
    // never answers.
    for (const char* output : {"", "--json", "--json-lines"}) {
        QTest::addRow("answers in its bootloader %s", output) << true << output;
        QTest::addRow("never answers there %s", output) << false << output;
    }
}

void TestCliUpload::aCanceledDeviceGoesBackOrIsNamed()
{
#ifdef Q_OS_WIN
    QSKIP("Ctrl+C reaches a Windows console program as a console event, not a signal");
#else
    // Asked into its bootloader and canceled before erasing: a device that shows it is there
    // holds its whole application and is sent back to it; one that never answers may still
    // wait there, and every output says how to go on with it.
    QFETCH(bool, answers);
    QFETCH(QString, output);
    // Held silent in the connect step; one that answers does so once the program has said
    // that it cancels, when the canceled upload asks once more.
    QTemporaryDir dir(HostProcess::sharedFolder() + QStringLiteral("/release-XXXXXX"));
    const QString release = dir.filePath(QStringLiteral("release"));
    SimDevice held = device(1, "1.0").fault("silentOn", "READ_BOOT_INFO");
    // silentUntilFile lets the held device answer once the release file exists. Without it the
    // device stays silent on READ_BOOT_INFO for good.
    if (answers)
        held.fault("silentUntilFile", HostProcess::hostPath(release));
    SimProcess sim;
    QVERIFY(sim.start(SimScenario{held}));
    // -v turns on the debug log on stderr that the waits below watch. --no-history keeps these
    // runs out of any history file.
    QStringList args{"upload", m_firmwarePath, "--all", "--timeout", "1000", "--no-history", "-v"};
    if (!output.isEmpty())
        args << output;
    QProcess cli;
    cli.setProcessEnvironment(TestSupport::cliEnvironment());
    cli.start(QStringLiteral(FIRMWARE_CLI), args);
    QVERIFY(cli.waitForStarted());
    // The debug log names the bootloader's first command as it leaves: READ_BOOT_INFO.
    QByteArray err;
    QTRY_VERIFY_WITH_TIMEOUT((err += cli.readAllStandardError()).contains("Sending command:"),
                             15000);
    QVERIFY2(cli.state() == QProcess::Running && cli.processId() > 0, err.constData());
    ::kill(pid_t(cli.processId()), SIGINT);
    // The release file is created only after the program says it is canceling, so an answering
    // device replies to the canceled upload's second request, not to the first.
    QTRY_VERIFY_WITH_TIMEOUT((err += cli.readAllStandardError()).contains("canceling;"), 30000);
    // Opening the file for writing creates it; its content plays no part.
    QFile(release).open(QIODevice::WriteOnly);
    QVERIFY(cli.waitForFinished(30000));
    QCOMPARE(cli.exitCode(), 1);
    const QByteArray out = cli.readAllStandardOutput();
    // A device that answers shows it is in its bootloader and is sent back to its application. A
    // silent one gets the plain reason and a hint naming the --force command that finishes the
    // upload.
    const QString reason =
        answers ? QStringLiteral("canceled before erasing; sent back to its application")
                : QStringLiteral("canceled before erasing");
    const QString hint = QStringLiteral("may still wait in its bootloader (switching it off and on "
                                        "starts its application); to upload to it there: "
                                        "firmware-cli upload %1 --force --address 192.168.1.51")
                             .arg(m_firmwarePath);
    QStringList reasons;
    QStringList hints;
    // Each output form puts the reason and the hint in a different place. Gathering them into the
    // same two lists lets one comparison serve every row.
    if (output == "--json") {
        const QJsonObject all = QJsonDocument::fromJson(out).object();
        reasons << all.value("results").toArray().at(0).toObject().value("reason").toString();
        for (const QJsonValue& w : all.value("warnings").toArray())
            hints << w.toString();
    } else if (output == "--json-lines") {
        for (const QByteArray& line : out.split('\n')) {
            const QJsonObject e = QJsonDocument::fromJson(line).object();
            if (e.value("event") == "result")
                reasons << e.value("reason").toString();
            // A JSON-lines warning carries its text without the address, so the prefix is added
            // back to match the text form.
            if (e.value("event") == "warning" && e.value("address") == "192.168.1.51")
                hints << "192.168.1.51: " + e.value("text").toString();
        }
    } else {
        for (const QString& line : QString::fromUtf8(out).split('\n')) {
            if (line.startsWith("192.168.1.51 (device id 1): FAILED: "))
                reasons << line.section(": FAILED: ", 1);
            if (line.startsWith("192.168.1.51: may"))
                hints << line;
        }
    }
    // Exactly one result, and it has the expected reason.
    QCOMPARE(reasons, QStringList{reason});
    QCOMPARE(hints, answers ? QStringList() : QStringList{"192.168.1.51: " + hint});

    const QJsonObject seen = sim.stop().value(1);
    const QJsonObject commands = seen.value("bootloader").toObject().value("commands").toObject();
    // The device was asked into its bootloader at least once but never erased. JMP_TO_APP and an
    // application start appear only for the device that answered.
    QVERIFY(seen.value("enterProgram").toInt() >= 1);
    QVERIFY(!commands.contains("ERASE_FLASH"));
    QCOMPARE(commands.contains("JMP_TO_APP"), answers);
    QCOMPARE(seen.value("applicationStarts").toInt(), answers ? 1 : 0);
#endif
}

void TestCliUpload::fewerDevicesThanExpected_data()
{
    QTest::addColumn<QString>("output");
    QTest::newRow("text") << "";
    QTest::newRow("JSON") << "--json";
    QTest::newRow("JSON lines") << "--json-lines";
}

void TestCliUpload::fewerDevicesThanExpected()
{
    // A line that expects five devices and finds three uploads those and fails the run.
    QFETCH(QString, output);
    SimProcess sim;
    QVERIFY(sim.start(SimScenario{device(1, "1.0"), device(2, "1.0"), device(3, "1.0")}));
    // --expect 5 with three devices: all three still pass, but the run exits 1.
    QStringList args{"upload", m_firmwarePath, "--all", "--expect",
                     "5",      "--timeout",    "1500",  "--no-history"};
    if (!output.isEmpty())
        args << output;
    const TestSupport::CliResult r = TestSupport::runCli(args);
    QCOMPARE(r.exitCode, 1);
    const QString shortfall = QStringLiteral("3 of 5 expected devices answered");
    if (output == "--json") {
        const QJsonObject all = QJsonDocument::fromJson(r.out).object();
        QCOMPARE(all.value("passed").toInt(), 3);
        QCOMPARE(all.value("expected").toInt(), 5);
        QCOMPARE(all.value("answered").toInt(), 3);
        // The shortfall is the only warning, and the summary reports both the expected and the
        // answered counts.
        QCOMPARE(all.value("warnings").toArray(), QJsonArray{shortfall});
    } else if (output == "--json-lines") {
        QStringList warnings;
        QJsonObject summary;
        for (const QByteArray& line : r.out.split('\n')) {
            const QJsonObject e = QJsonDocument::fromJson(line).object();
            if (e.value("event") == "warning")
                warnings << e.value("text").toString();
            if (e.value("event") == "summary")
                summary = e;
        }
        QCOMPARE(warnings, QStringList{shortfall});
        QCOMPARE(summary.value("passed").toInt(), 3);
        QCOMPARE(summary.value("answered").toInt(), 3);
    } else {
        // In text the warning is printed right before the totals line.
        QVERIFY2(r.out.contains(("Warning: " + shortfall + "\nPassed: 3, Failed: 0\n").toUtf8()),
                 r.out.constData());
    }
    sim.stop();
}

void TestCliUpload::aFileNameThatIsNotUtf8()
{
#ifdef Q_OS_WIN
    QSKIP("Windows names are UTF-16: every name reaches the program whole");
#else
    // Byte 0xff in the firmware's name and in the history's: both are the files named.
    SimProcess sim;
    QVERIFY(sim.start(SimScenario{device(1, "1.0")}));
    QTemporaryDir dir;
    // A copy with a plain name comes first. The shell renames it, so the name with byte 0xff is
    // made from raw bytes and not through Qt.
    QVERIFY(QFile::copy(m_firmwarePath, dir.filePath("fw.EHEX")));
    const QByteArray raw = QFile::encodeName(dir.path()) + "/";
    // Removes both files by their raw bytes when the test returns, whether it passed or failed.
    const auto removeThem = qScopeGuard([&raw] {
        for (const char* name : {"a\xff"
                                 "b.EHEX",
                                 "h\xff"
                                 ".jsonl"})
            ::unlink((raw + name).constData());
    });
    QProcess shell;
    QProcessEnvironment env = TestSupport::cliEnvironment();
    env.insert("CLI", QStringLiteral(FIRMWARE_CLI));
    // A UTF-8 locale, in which a lone byte 0xff is never valid text.
    env.insert("LANG", "C.UTF-8");
    shell.setProcessEnvironment(env);
    shell.setWorkingDirectory(dir.path());
    // printf turns the octal escape into byte 0xff. exec puts the program in the shell's place, so
    // the exit code read below is the program's own.
    shell.start("/bin/sh",
                {"-c", R"(N=$(printf 'a\377b.EHEX'); H=$(printf 'h\377.jsonl'); )"
                       R"(mv fw.EHEX "$N" && exec "$CLI" upload "$N" --all --timeout 1500 )"
                       R"(--history "$H")"});
    QVERIFY(shell.waitForFinished(60000));
    const QByteArray out = shell.readAllStandardOutput();
    QVERIFY2(shell.exitCode() == 0, (out + shell.readAllStandardError()).constData());
    // The name is shown with the byte escaped as \xff rather than printed raw.
    QVERIFY2(out.contains("Uploading a\\xffb.EHEX to 1 device(s)...\n"), out.constData());
    // Read by its own bytes: Qt would name another file.
    const QList<QJsonObject> records =
        UploadHistory::read(FileName::fromNative(raw + "h\xff.jsonl"));
    QCOMPARE(records.size(), 1);
    QCOMPARE(records.first().value("result").toString(), QStringLiteral("passed"));
    // The file's checksum, read by its name's bytes too.
    QCOMPARE(records.first().value("sha256").toString(),
             QString::fromLatin1(QCryptographicHash::hash(TestSupport::readFile(m_firmwarePath),
                                                          QCryptographicHash::Sha256)
                                     .toHex()));
    // The simulator's flash hash is still the shared firmware's, since the renamed file is a
    // byte-for-byte copy of it.
    QCOMPARE(
        sim.stop().value(1).value("bootloader").toObject().value("programmedSha256").toString(),
        m_sha256);
#endif
}

void TestCliUpload::historyRecordsEveryResult()
{
    // A record per target, written before the result is shown, and read back as a person,
    // a script and a spreadsheet want it.
    SimProcess sim;
    // Device 2's bootloader reports type 99, so it fails before erasing and leaves no begun
    // record.
    QVERIFY(sim.start(SimScenario{device(1, "1.0"), device(2, "1.0").fault("bootTypeId", 99)}));
    // Nothing here creates the history subfolder beforehand, so the upload has to create it.
    const QString history = m_dir.filePath(QStringLiteral("history/uploads.jsonl"));
    TestSupport::CliResult r = TestSupport::runCli(
        {"upload", m_firmwarePath, "--all", "--timeout", "1500", "--history", history});
    QCOMPARE(r.exitCode, 1);
    const QList<QByteArray> lines = TestSupport::readFile(history).split('\n');
    // Device 1's begun record and its result, device 2's result (it failed before erasing, so
    // it never began), and the end of the last line.
    QCOMPARE(lines.size(), 4);
    QMap<int, QJsonObject> byDevice;
    QJsonObject begun;
    // The first three lines are records. Each is either device 1's begun record or a result, filed
    // by its device id.
    for (const QByteArray& line : lines.mid(0, 3)) {
        const QJsonObject o = QJsonDocument::fromJson(line).object();
        QVERIFY2(!o.value("upload").toString().isEmpty(), line.constData());
        (o.value("result").toString() == "begun" ? begun : byDevice[o.value("deviceId").toInt()]) =
            o;
    }
    QCOMPARE(begun.value("deviceId").toInt(), 1);
    QCOMPARE(begun.value("name").toString(), QStringLiteral("Unit 1"));
    QCOMPARE(begun.value("deviceVersion").toString(), QStringLiteral("1.0"));
    QVERIFY(!begun.contains("seconds")); // what only the end knows
    // The begun record and the result of one upload share their upload value, and the two devices'
    // uploads differ.
    QCOMPARE(begun.value("upload"), byDevice.value(1).value("upload"));
    QVERIFY(byDevice.value(1).value("upload") != byDevice.value(2).value("upload"));
    const QJsonObject passed = byDevice.value(1);
    QCOMPARE(passed.value("result").toString(), QStringLiteral("passed"));
    QCOMPARE(passed.value("address").toString(), QStringLiteral("192.168.1.51"));
    QCOMPARE(passed.value("name").toString(), QStringLiteral("Unit 1"));
    QCOMPARE(passed.value("deviceVersion").toString(), QStringLiteral("1.0"));
    QCOMPARE(passed.value("version").toString(), QStringLiteral("1.2"));
    QCOMPARE(passed.value("typeId").toInt(), 1234);
    QCOMPARE(passed.value("partId").toInt(), 5);
    QCOMPARE(passed.value("file").toString(), QFileInfo(m_firmwarePath).fileName());
    // sha256 is the hash of the file's bytes, which differs from m_sha256, the image's hash.
    QCOMPARE(passed.value("sha256").toString(),
             QString::fromLatin1(QCryptographicHash::hash(TestSupport::readFile(m_firmwarePath),
                                                          QCryptographicHash::Sha256)
                                     .toHex()));
    QCOMPARE(passed.value("program").toString(), QStringLiteral("firmware-cli"));
    QCOMPARE(passed.value("attempts").toInt(), 1);
    QVERIFY(passed.value("seconds").toDouble() > 0);
    const QDateTime time =
        QDateTime::fromString(passed.value("time").toString(), Qt::ISODateWithMs);
    // The time must lie within ten minutes of now, a loose bound for a slow run.
    QVERIFY2(time.isValid() && qAbs(time.secsTo(QDateTime::currentDateTime())) < 600,
             qPrintable(passed.value("time").toString()));
    QVERIFY(QRegularExpression(QStringLiteral("([+-]\\d\\d:\\d\\d|Z)$"))
                .match(passed.value("time").toString())
                .hasMatch()); // with its offset
    QCOMPARE(byDevice.value(2).value("result").toString(), QStringLiteral("failed"));
    // The cause names both type ids: the one the device's bootloader reports and the firmware's.
    QCOMPARE(byDevice.value(2).value("cause").toString(),
             QStringLiteral("the device's type id is 99, the firmware's 1234"));
    sim.stop();

    // --failed --json gives an array holding only device 2's record.
    r = TestSupport::runCli({"history", "--history", history, "--failed", "--json"});
    QCOMPARE(r.exitCode, 0);
    const QJsonArray failed = QJsonDocument::fromJson(r.out).array();
    QCOMPARE(failed.size(), 1);
    QCOMPARE(failed[0].toObject().value("deviceId").toInt(), 2);
    r = TestSupport::runCli({"history", "--history", history, "--csv", "--device", "1"});
    QCOMPARE(r.exitCode, 0);
    // CSV lines end in CRLF: every newline has a carriage return before it, none is doubled, and
    // the last line ends the same way.
    QVERIFY2(r.rawOut.endsWith("\r\n") && r.rawOut.count('\n') == r.rawOut.count("\r\n") &&
                 !r.rawOut.contains("\r\r"),
             r.rawOut.constData());
    const QList<QByteArray> rows = r.out.trimmed().split('\n');
    // A header and device 1's single row.
    QCOMPARE(rows.size(), 2);
    QVERIFY2(rows[0].startsWith("time,program,programVersion,host,user,file,sha256,typeId"),
             rows[0].constData());
    QVERIFY2(rows[1].contains(",1234,5,1.2,1,Unit 1,192.168.1.51,1.0,passed,,1,"),
             rows[1].constData());
    // A --since later than every record gives an empty listing, with exit 0.
    r = TestSupport::runCli({"history", "--history", history, "--since", "2999-01-01"});
    QCOMPARE(r.exitCode, 0);
    QVERIFY2(r.out.startsWith("No uploads in "), r.out.constData());
    // A word given to --since is a usage error, exit 2.
    QCOMPARE(TestSupport::runCli({"history", "--since", "yesterday"}).exitCode, 2);

    // A history that cannot be written is a warning; the upload's result stands.
    SimProcess again;
    QVERIFY(again.start(SimScenario{device(1, "1.0")}));
    // A regular file named "blocked" stands where the history's folder would have to be, so the
    // history cannot be written.
    QVERIFY(TestSupport::writeFile(m_dir.filePath(QStringLiteral("blocked")), "a file"));
    r = TestSupport::runCli({"upload", m_firmwarePath, "--device", "1", "--timeout", "3000",
                             "--history", m_dir.filePath(QStringLiteral("blocked/h.jsonl"))});
    QCOMPARE(r.exitCode, 0);
    QVERIFY2(r.err.contains("Warning: the history ") && r.err.contains(" was not written: "),
             r.err.constData());
    again.stop();
}

void TestCliUpload::historyKeepsWhatFinishedWhenKilled()
{
#ifdef Q_OS_WIN
    QSKIP("the kill is a signal of Linux");
#else
    // Killed while the second device programs: the first one's record is whole and on disk.
    SimProcess sim;
    QVERIFY(
        sim.start(SimScenario{device(1, "1.0"), device(2, "1.0").fault("programDelayMs", 400)}));
    const QString history = m_dir.filePath(QStringLiteral("killed.jsonl"));
    QProcess cli;
    cli.start(QStringLiteral(FIRMWARE_CLI),
              {"upload", m_firmwarePath, "--all", "--timeout", "1500", "--history", history});
    QVERIFY(cli.waitForStarted());
    QByteArray out;
    QTRY_VERIFY2_WITH_TIMEOUT(
        (out += cli.readAllStandardOutput()).contains("192.168.1.52: Programing..."),
        out.constData(), 30000);
    // By then device 1 has finished, and its pass has been printed.
    QVERIFY2(out.contains("192.168.1.51: passed\n"), out.constData());
    // SIGKILL gives the program no chance to finish writing, so whatever is in the file was
    // written before the kill.
    QVERIFY(cli.state() == QProcess::Running && cli.processId() > 0);
    ::kill(pid_t(cli.processId()), SIGKILL);
    QVERIFY(cli.waitForFinished(5000));
    int skipped = -1;
    const QList<QJsonObject> records = UploadHistory::read(history, &skipped);
    // No line was cut short by the kill: read skipped none.
    QCOMPARE(skipped, 0);
    // Two uploads: device 1's begun and passed lines come back as one record, and device 2's lone
    // begun line as the second.
    QCOMPARE(records.size(), 2);
    QCOMPARE(records[0].value("deviceId").toInt(), 1);
    QCOMPARE(records[0].value("result").toString(), QStringLiteral("passed"));
    // The device killed while it was programmed left its trace: begun, and no result.
    QCOMPARE(records[1].value("deviceId").toInt(), 2);
    QCOMPARE(records[1].value("result").toString(), QStringLiteral("interrupted"));
    sim.stop();

    // Each form of the history shows it, and --failed keeps it.
    TestSupport::CliResult r = TestSupport::runCli({"history", "--history", history});
    QCOMPARE(r.exitCode, 0);
    QVERIFY2(QRegularExpression(QStringLiteral("device 2 Unit 2 .*  interrupted: "))
                 .match(QString::fromUtf8(r.out))
                 .hasMatch(),
             r.out.constData());
    // Two lines of text, one per upload.
    QCOMPARE(r.out.count('\n'), 2);
    r = TestSupport::runCli({"history", "--history", history, "--failed", "--json"});
    QCOMPARE(r.exitCode, 0);
    const QJsonArray failed = QJsonDocument::fromJson(r.out).array();
    QCOMPARE(failed.size(), 1);
    QCOMPARE(failed[0].toObject().value("deviceId").toInt(), 2);
    QCOMPARE(failed[0].toObject().value("result").toString(), QStringLiteral("interrupted"));
    r = TestSupport::runCli({"history", "--history", history, "--failed", "--csv"});
    QCOMPARE(r.exitCode, 0);
    const QList<QByteArray> rows = r.out.trimmed().split('\n');
    QCOMPARE(rows.size(), 2);
    // Row 1 shows device 2 as interrupted, with its id, name, address and version before the
    // result.
    QVERIFY2(rows[1].contains(",2,Unit 2,192.168.1.52,1.0,interrupted,"), rows[1].constData());
#endif
}

void TestCliUpload::aPassedResultIsWrittenBeforeTheApplicationStarts()
{
    // The device keeps what the history held when it was told to start its application: the
    // result is there already, so no kill from then on can lose it. (In a folder that the
    // simulator sees too.)
    QTemporaryDir shared(HostProcess::sharedFolder() + QStringLiteral("/before-start-XXXXXX"));
    const QString history = shared.filePath(QStringLiteral("before-start.jsonl"));
    SimProcess sim;
    // readAtAppStart makes the simulator save the history file's text when the device is told to
    // start its application. That text comes back as fileAtAppStart in its summary.
    QVERIFY(
        sim.start(SimScenario{device(1, "1.0").readAtAppStart(HostProcess::hostPath(history))}));
    const TestSupport::CliResult r = TestSupport::runCli(
        {"upload", m_firmwarePath, "--device", "1", "--timeout", "3000", "--history", history});
    QVERIFY2(r.exitCode == 0, r.err.constData());
    const QJsonObject seen = sim.stop().value(1);
    QVERIFY(seen.value("bootloader").toObject().value("appStarted").toBool());
    QVERIFY2(seen.contains("fileAtAppStart"), "the device was never told to start");
    const QList<QByteArray> lines = seen.value("fileAtAppStart").toString().toUtf8().split('\n');
    QCOMPARE(lines.size(), 3); // begun, passed, the end of the last line
    const QJsonObject begun = QJsonDocument::fromJson(lines[0]).object();
    const QJsonObject passed = QJsonDocument::fromJson(lines[1]).object();
    QCOMPARE(begun.value("result").toString(), QStringLiteral("begun"));
    QCOMPARE(passed.value("result").toString(), QStringLiteral("passed"));
    QCOMPARE(passed.value("deviceId").toInt(), 1);
    // Both lines belong to the same upload.
    QCOMPARE(passed.value("upload"), begun.value("upload"));
    // Nothing is written after the start: the file is as the device saw it.
    QCOMPARE(QString::fromUtf8(TestSupport::readFile(history)),
             seen.value("fileAtAppStart").toString());
}

void TestCliUpload::aHistoryThatIsNoRegularFileIsRefused_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("folder") << "folder";
#ifndef Q_OS_WIN
    // FIFOs exist only outside Windows, so that row is added only there.
    QTest::newRow("FIFO") << "fifo";
#endif
}

void TestCliUpload::aHistoryThatIsNoRegularFileIsRefused()
{
    QFETCH(QString, kind);
    const QString path = m_dir.filePath(QStringLiteral("not-a-file-") + kind);
    if (kind == "folder") {
        QVERIFY(QDir().mkpath(path));
    } else {
#ifndef Q_OS_WIN
        // Nothing ever opens the other end of this FIFO, so any open of it for reading would
        // block.
        QVERIFY(::mkfifo(QFile::encodeName(path).constData(), 0600) == 0);
#endif
    }
    // `history` says which path and ends with exit 2; the generous bound is against a hang.
    TestSupport::CliResult r = TestSupport::runCli({"history", "--history", path}, 20000);
    QCOMPARE(r.exitCode, 2);
    // The path is quoted with native separators, and the reason follows the closing quote.
    QVERIFY2(r.err.contains(QDir::toNativeSeparators(path).toUtf8() + "': not a regular file"),
             r.err.constData());
    QVERIFY(r.out.isEmpty());
    // An upload goes on with a warning, and its result is shown.
    SimProcess sim;
    QVERIFY(sim.start(SimScenario{device(1, "1.0")}));
    r = TestSupport::runCli(
        {"upload", m_firmwarePath, "--device", "1", "--timeout", "3000", "--history", path}, 60000);
    QVERIFY2(r.exitCode == 0, r.err.constData());
    QVERIFY2(r.err.contains("Warning: the history ") && r.err.contains("not a regular file"),
             r.err.constData());
    QVERIFY2(r.out.contains("192.168.1.51: passed\n"), r.out.constData());
    // With --json, the warning is in the object's list as well.
    r = TestSupport::runCli({"upload", m_firmwarePath, "--device", "1", "--timeout", "3000",
                             "--history", path, "--json"},
                            60000);
    QVERIFY2(r.exitCode == 0, r.err.constData());
    const QJsonArray warnings = QJsonDocument::fromJson(r.out).object().value("warnings").toArray();
    QVERIFY2(warnings.size() == 1 && warnings.at(0).toString().contains("not a regular file"),
             r.out.constData());
    // Neither run replaced the folder or the FIFO with a regular file.
    QCOMPARE(QFileInfo(path).isFile(), false);
    sim.stop();
}

void TestCliUpload::csvOfTheHistoryIsSafeForASpreadsheet()
{
    // A name from the network that a spreadsheet would run, and one with ESC and BEL.
    const QString history = m_dir.filePath(QStringLiteral("csv.jsonl"));
    // Records are appended directly through UploadHistory, each with only a time, device id, name
    // and result.
    const UploadHistory writer(history);
    QString problem;
    for (const QString& name :
         {QStringLiteral("=HYPERLINK(\"http://x\",\"y\")"), QStringLiteral("a\x1b[2Jb\x07")}) {
        // append returns false and fills in problem when it cannot write.
        QVERIFY(writer.append({{"time", "2026-03-01T10:00:00.000+00:00"},
                               {"deviceId", 7},
                               {"name", name},
                               {"result", "passed"}},
                              &problem));
    }
    const TestSupport::CliResult r =
        TestSupport::runCli({"history", "--history", history, "--csv"});
    QCOMPARE(r.exitCode, 0);
    // A header and two rows, each ending in CRLF, with no bare newline anywhere.
    QCOMPARE(r.rawOut.count("\r\n"), 3);
    QCOMPARE(r.rawOut.count('\n'), 3);
    QVERIFY(!r.rawOut.contains("\r\r"));
    // The formula gets a leading apostrophe so a spreadsheet takes it as text, and its quotes are
    // doubled inside a quoted field.
    QVERIFY2(r.out.contains(",7,\"'=HYPERLINK(\"\"http://x\"\",\"\"y\"\")\",,,passed,"),
             r.out.constData());
    // Control characters come out as \x escapes, so no raw ESC or BEL reaches a terminal or a
    // sheet.
    QVERIFY2(r.out.contains(",7,a\\x1b[2Jb\\x07,,,passed,"), r.out.constData());
    QVERIFY(!r.out.contains('\x1b') && !r.out.contains('\x07'));
}

void TestCliUpload::historySinceRefusesWhatItCannotRead_data()
{
    QTest::addColumn<QString>("since");
    QTest::addColumn<QString>("quoted"); // as the message names it
    // An hour of 25, a minute of 61, a second of 99, a word after the T, a day February lacks,
    // digits without padding, and a plain word. Each is refused and quoted exactly as given.
    for (const char* v : {"2026-03-01T25:00", "2026-03-01T10:61", "2026-03-01T10:00:99",
                          "2026-03-01Tgarbage", "2026-02-30", "2026-3-1", "yesterday"})
        QTest::newRow(v) << QString::fromLatin1(v) << QString::fromLatin1(v);
    // The value is 511 characters long. The message keeps its first 200 and ends them with an
    // ellipsis before the closing quote.
    const QString longValue = QStringLiteral("2026-03-01T") + QString(500, QLatin1Char('9'));
    QTest::newRow("long") << longValue << longValue.left(200) + QStringLiteral("...'");
}

void TestCliUpload::historySinceRefusesWhatItCannotRead()
{
    QFETCH(QString, since);
    QFETCH(QString, quoted);
    const QString history = m_dir.filePath(QStringLiteral("since.jsonl"));
    QString problem;
    // One valid record is written, so the refusal comes from --since and not from an empty
    // history.
    QVERIFY(UploadHistory(history).append(
        {{"time", "2026-03-01T10:00:00.000+00:00"}, {"deviceId", 3}, {"result", "passed"}},
        &problem));
    const TestSupport::CliResult r =
        TestSupport::runCli({"history", "--history", history, "--since", since}, 20000);
    QCOMPARE(r.exitCode, 2);
    QVERIFY2(r.err.contains("--since: '" + quoted.toUtf8()), r.err.constData());
    // Under 400 bytes of stderr even for the 511-character value, so a long argument is never
    // echoed whole.
    QVERIFY(r.err.size() < 400);
    QVERIFY(r.out.isEmpty());
}

void TestCliUpload::wrongCalls_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("message"); // a pattern stderr matches; empty: any message
    // 5000 nines, long enough that every message quoting it must cut it.
    const QString longText(5000, QLatin1Char('9'));
    // The expected quote as a pattern: 200 nines, an ellipsis and the closing quote, then the full
    // length in brackets.
    const QString cut = "'" + QString(200, QLatin1Char('9')) + "\\.\\.\\.' \\(5000 characters\\)";
    // Each row gives the arguments, the exit code and a regular expression. "^" and "\n$" pin the
    // whole message where the exact text matters.
    QTest::newRow("unspecified address")
        << QStringList{"upload", "FW", "--address", "0.0.0.0"} << 2
        << "^firmware-cli upload: --address takes the address of one device, not the "
           "unspecified address '0\\.0\\.0\\.0'\n$";
    QTest::newRow("broadcast address")
        << QStringList{"upload", "FW", "--address", "255.255.255.255"} << 2
        << "not the broadcast address '255\\.255\\.255\\.255'\n$";
    QTest::newRow("multicast address, lowest")
        << QStringList{"upload", "FW", "--address", "224.0.0.1"} << 2
        << "not the multicast address '224\\.0\\.0\\.1'";
    QTest::newRow("multicast address, highest")
        << QStringList{"upload", "FW", "--force", "--address", "239.255.255.255"} << 2
        << "not the multicast address";
    QTest::newRow("address with a leading zero, which some read as octal")
        << QStringList{"upload", "FW", "--address", "192.168.1.050"} << 2
        << "--address takes an IPv4 address, not '192\\.168\\.1\\.050'\n$";
    QTest::newRow("the link's broadcast address")
        << QStringList{"upload", "FW", "--force", "--address", "192.168.1.255"} << 2
        << "not the broadcast address '192\\.168\\.1\\.255'\n$";
    // An empty --history is refused as a usage error before any search.
    QTest::newRow("empty history")
        << QStringList{"upload", "FW", "--all", "--history", ""} << 2 << "--history takes a file";
    QTest::newRow("history: a word")
        << QStringList{"history", "1001"} << 2 << "^firmware-cli history: history takes no '1001'";
    QTest::newRow("history: empty history")
        << QStringList{"history", "--history", ""} << 2 << "--history takes a file\n$";
    QTest::newRow("history: long --since")
        << QStringList{"history", "--since", longText} << 2 << "--since: " + cut + " is not a date";
    QTest::newRow("long address") << QStringList{"upload", "FW", "--address", longText} << 2
                                  << "--address takes an IPv4 address, not " + cut + "\n$";
    QTest::newRow("long number") << QStringList{"upload", "FW", "--all", "--parallel", longText}
                                 << 2 << "--parallel must be 1 to 10, not " + cut + "\n$";
    QTest::newRow("long device id") << QStringList{"upload", "FW", "--device", longText} << 2
                                    << "from 0 to 4294967295, not " + cut + "\n$";
    // "/" plus 5000 nines makes 5001 characters. The quote keeps the separator and 199 nines, 200
    // characters in all, before the ellipsis, and the separator may be either slash.
    QTest::newRow("long missing file")
        << QStringList{"upload", "/" + longText, "--all"} << 2
        << "^firmware-cli upload: '[/\\\\]" + QString(199, QLatin1Char('9')) +
               "\\.\\.\\.' \\(5001 characters\\): cannot read";
    // Rows with an empty pattern check only the exit code and that stderr is not empty.
    QTest::newRow("no target") << QStringList{"upload", "FW"} << 2 << QString();
    QTest::newRow("two kinds of target")
        << QStringList{"upload", "FW", "--all", "--force"} << 2 << QString();
    QTest::newRow("parallel 0") << QStringList{"upload", "FW", "--all", "--parallel", "0"} << 2
                                << QString();
    QTest::newRow("parallel 11") << QStringList{"upload", "FW", "--all", "--parallel", "11"} << 2
                                 << QString();
    QTest::newRow("bad address") << QStringList{"upload", "FW", "--address", "1.2.3"} << 2
                                 << QString();
    QTest::newRow("force with a device id")
        << QStringList{"upload", "FW", "--force", "--device", "3"} << 2 << QString();
    QTest::newRow("force with all")
        << QStringList{"upload", "FW", "--force", "--address", "192.168.1.50", "--all"} << 2
        << QString();
    QTest::newRow("force with two files")
        << QStringList{"upload", "FW", "FW", "--force"} << 2 << QString();
    QTest::newRow("one file twice") << QStringList{"upload", "FW", "FW", "--all"} << 2 << QString();
    QTest::newRow("expect without all")
        << QStringList{"upload", "FW", "--device", "1", "--expect", "1"} << 2 << QString();
    QTest::newRow("expect 0") << QStringList{"upload", "FW", "--all", "--expect", "0"} << 2
                              << QString();
    QTest::newRow("count without watch")
        << QStringList{"upload", "FW", "--all", "--count", "1"} << 2 << QString();
    QTest::newRow("idle 0") << QStringList{"upload", "FW", "--watch", "--idle", "0"} << 2
                            << QString();
    QTest::newRow("watch and all")
        << QStringList{"upload", "FW", "--watch", "--all"} << 2 << QString();
    QTest::newRow("missing file") << QStringList{"upload", "/nonexistent.EHEX", "--all"} << 2
                                  << QString();
    // The only row with exit 1: the call itself is well formed, but the file it names is a plain
    // HEX file.
    QTest::newRow("plain file") << QStringList{"upload", "PLAIN", "--all"} << 1 << QString();
}

void TestCliUpload::wrongCalls()
{
    QFETCH(QStringList, args);
    QFETCH(int, exitCode);
    QFETCH(QString, message);
    // Placeholders replace whole arguments only: FW becomes the shared encoded firmware, and PLAIN
    // the app.hex beside it in m_dir.
    args.replaceInStrings(QRegularExpression("^FW$"), m_firmwarePath);
    args.replaceInStrings(QRegularExpression("^PLAIN$"), m_dir.filePath("app.hex"));
    // No simulator is started, so every call must end on its own within the bound.
    const TestSupport::CliResult r = TestSupport::runCli(args, 10000);
    QCOMPARE(r.exitCode, exitCode);
    QVERIFY(!r.err.isEmpty());
    if (!message.isEmpty())
        QVERIFY2(QRegularExpression(message).match(QString::fromUtf8(r.err)).hasMatch(),
                 r.err.constData());
}

void TestCliUpload::filesThatWouldNotProgramADevice_data()
{
    using namespace HexText;
    using EncodedFirmware::encodedData;
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QByteArray>("reason");
    // The header every row starts with; it makes three lines before any record.
    const QByteArray head = ";Type Id: 1234\r\n;Part Id: 5\r\n;Version: 1.2\r\n";
    const QByteArray p16 = counting(16, 0x40);
    // A linear record and two 16-byte records, with no end-of-file record after them.
    const QByteArray program = linear(0x1D00) + encodedData(0, p16) + encodedData(0x10, p16);
    // The first three rows hold data only outside the device's program flash; they differ only in
    // where it lies.
    QTest::newRow("only boot flash")
        << head + linear(0x1FC0) + encodedData(0x2FF0, p16) + endOfFile()
        << QByteArray("nothing in it lies in the device's program flash");
    QTest::newRow("only 0x1D600000") << head + linear(0x1D60) + encodedData(0, p16) + endOfFile()
                                     << QByteArray("nothing in it lies");
    QTest::newRow("only 0x00001000")
        << head + encodedData(0x1000, p16) + endOfFile() << QByteArray("nothing in it lies");
    QTest::newRow("cut at a line boundary")
        << head + program
        << QByteArray("line 6: the file ends without an end-of-file record; it may be cut short");
}

void TestCliUpload::filesThatWouldNotProgramADevice()
{
    QFETCH(QByteArray, text);
    QFETCH(QByteArray, reason);
    const QString path = m_dir.filePath(QStringLiteral("bad.EHEX"));
    QVERIFY(TestSupport::writeFile(path, text));
    SimProcess sim;
    QVERIFY(sim.start(SimScenario{device(1, "1.0")}));
    // info explains, without any device, why the file cannot be uploaded.
    const TestSupport::CliResult info = TestSupport::runCli({"info", path});
    QVERIFY2(info.out.contains("Uploadable:    no (") && info.out.contains(reason),
             info.out.constData());
    // upload and discover both refuse the file with exit 1 and the same reason on stderr.
    for (const QString& command : {QStringLiteral("upload"), QStringLiteral("discover")}) {
        QStringList args{command, path, QStringLiteral("--timeout"), QStringLiteral("1000")};
        if (command == QLatin1String("upload"))
            args << QStringLiteral("--all");
        const TestSupport::CliResult r = TestSupport::runCli(args);
        QCOMPARE(r.exitCode, 1);
        QVERIFY2(r.err.contains(reason), r.err.constData());
    }
    // The device was never asked to leave its application, let alone erased.
    const QJsonObject seen = sim.stop().value(1);
    QCOMPARE(seen.value("enterProgram").toInt(), 0);
    // The command list is empty: the bootloader received no command at all.
    QVERIFY(seen.value("bootloader").toObject().value("commands").toObject().isEmpty());
}

// Runs the tests without a GUI application object. The moc include that follows is needed because
// the Q_OBJECT class is declared in this .cpp file.
QTEST_GUILESS_MAIN(TestCliUpload)
#include "TestCliUpload.moc"
