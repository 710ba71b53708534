/*
 * Drives UploadSession directly in this process against devices played by the simulator, and
 * checks both what the session reports and what each device saw. init gives each test a fresh
 * Ethernet, Discovery and UploadRecorder. A test builds a session over them, usually through
 * uploadAll, lets the recorder connect to its signals, and runs it to the end with exec(). cleanup
 * deletes them in reverse order. The simulator's report after stop(), keyed by device id, shows
 * the commands received, the programmed image's hash and whether the application started. From it
 * the tests check that failures and cancels stop before erasing and leave each device where they
 * should.
 */
#include "EncodedFirmware.h"
#include "SimProcess.h"
#include "net/BootLoader.h"
#include "net/Discovery.h"
#include "net/Ethernet.h"
#include "upload/UploadSession.h"
#include "upload/UploadTask.h"
#include "usb/HID_WIN.h"

#include <QtTest>

#include <memory>

namespace {

// A device of the simulator at `address`, of the test firmware's type.
SimDevice device(const QString& address, quint32 deviceId)
{
    // Every device reports type 1234, part 5, matching the firmware written in initTestCase, and
    // version 1.0.
    return SimDevice(address, deviceId).name("D").type(1234, 5).version("1.0");
}

// Sets only the address, device id, application port and type; an appPort of 0 means no
// ENTER_PROGRAM is sent, as uploadsAndStartsTheApplication checks.
FixtureInfo fixture(const char* address, quint32 deviceId, quint16 appPort, quint32 typeId = 1234)
{
    FixtureInfo f;
    f.ipAddress = QHostAddress(QString::fromLatin1(address)).toIPv4Address();
    f.deviceId = deviceId;
    f.appPort = appPort;
    f.typeId = typeId;
    return f;
}

} // namespace

// Lets FixtureInfo be a QTest data column.
Q_DECLARE_METATYPE(FixtureInfo)

// Stands in for a view of the session: records what it reports, and can cancel the run at a
// step of the first target.
class UploadRecorder : public QObject
{
    Q_OBJECT
public:
    QMap<int, QString> results; // "Done", the failure's status text or "Canceled"
    // Every status text of each target, in the order the steps were reported.
    QMap<int, QStringList> statuses;
    // Every progress value of each target as reported, later checked for range and order.
    QMap<int, QList<float>> progress;
    QMap<int, QString> reasons;
    QMap<int, bool> inBootloader;
    // Target indices in the order started was emitted; a target canceled before it started never
    // appears.
    QList<int> startOrder;
    // Whether discovery was busy with a request when the task began programming.
    QMap<int, bool> discoveryBusyAtProgramming;
    // Set by the test so the step handler can sample isBusy(); when null, false is recorded.
    Discovery* discovery = nullptr;
    // Compared with target 0's status texts; the matching step cancels the whole run.
    QString cancelOnStatus;
    QString releaseOnCancel; // made once the run is canceled (a device's silentUntilFile)
    UploadSession::Summary summary;

    void watch(UploadSession* session)
    {
        connect(session, &UploadSession::started, this, [this](int t) { startOrder << t; });
        connect(session, &UploadSession::stepChanged, this,
                [this, session](int t, UploadTask::Step step) {
                    const QString text = UploadTask::statusText(step);
                    statuses[t] << text;
                    // Sampled only at a target's first Programming step, so a repeat of that step
                    // does not overwrite it.
                    if (step == UploadTask::Step::Programming &&
                        !discoveryBusyAtProgramming.contains(t))
                        discoveryBusyAtProgramming[t] = discovery && discovery->isBusy();
                    if (t == 0 && text == cancelOnStatus) {
                        // Canceling inside stepChanged lets the test cancel at an exact step of
                        // target 0.
                        session->cancel();
                        // Creating the file ends the device's silence, so the device answers only
                        // after cancel() has been called.
                        if (!releaseOnCancel.isEmpty())
                            QFile(releaseOnCancel).open(QIODevice::WriteOnly);
                    }
                });
        connect(session, &UploadSession::progressChanged, this,
                [this](int t, double value) { progress[t] << float(value); });
        connect(session, &UploadSession::finished, this,
                [this](int t, const UploadSession::Result& r) {
                    // Any outcome other than Passed or Canceled records r.error, which the tests
                    // expect to read Failed.
                    results[t] = r.outcome == UploadSession::Outcome::Passed     ? "Done"
                                 : r.outcome == UploadSession::Outcome::Canceled ? "Canceled"
                                                                                 : r.error;
                    reasons[t] = r.reason;
                    inBootloader[t] = r.inBootloader;
                });
        connect(session, &UploadSession::runFinished, this,
                [this](const UploadSession::Summary& s) { summary = s; });
    }
};

class TestUpload : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void uploadsAndStartsTheApplication_data();
    void uploadsAndStartsTheApplication();
    void copiesNeverPassAShortDevice_data();
    void copiesNeverPassAShortDevice();
    void failuresStopAtTheirStep();
    void enterProgramDoesNotStallOthers();
    void runInTurnAndCancel_data();
    void runInTurnAndCancel();
    void aCanceledDeviceLeavesItsBootloader_data();
    void aCanceledDeviceLeavesItsBootloader();

private:
    // Uploads the firmware to the fixtures, `parallel` at once (default: all), and waits for
    // the end of the run.
    void uploadAll(const QList<FixtureInfo>& fixtures, int parallel = 0);

    QTemporaryDir m_dir;
    HexManager m_firmware;
    HexManager m_bigFirmware;
    std::unique_ptr<Ethernet> m_ethernet;
    std::unique_ptr<Discovery> m_discovery;
    HID_WIN m_usb;
    // Created in init, deleted in cleanup, and replaced partway through
    // enterProgramDoesNotStallOthers.
    UploadRecorder* m_recorder = nullptr;
};

void TestUpload::initTestCase()
{
    REQUIRE_TEST_NETWORK();
    qRegisterMetaType<quint8>("quint8");
    // Both images are of type 1234, part 5, the kind every simulated device reports.
    const QString path = EncodedFirmware::write(m_dir.path(), "small", 100, 1234, 5);
    QVERIFY(!path.isEmpty());
    QVERIFY(m_firmware.loadHexFile(path) && m_firmware.isUploadable());
    const QString big = EncodedFirmware::write(m_dir.path(), "big", 600, 1234, 5);
    QVERIFY(m_bigFirmware.loadHexFile(big) && m_bigFirmware.isUploadable());
}

void TestUpload::init()
{
    m_ethernet = std::make_unique<Ethernet>(6500, true);
    // Fails early if the host has no address within 3 s, since every device is reached over this
    // link.
    QVERIFY(m_ethernet->waitForOwnAddress(3000));
    // Discovery works over the Ethernet object, so it is created after it and reset before it.
    m_discovery = std::make_unique<Discovery>(*m_ethernet);
    m_recorder = new UploadRecorder;
    m_recorder->discovery = m_discovery.get();
}

void TestUpload::cleanup()
{
    // The recorder is deleted first because it holds a raw pointer to the discovery object;
    // discovery is then reset before the Ethernet object it uses.
    delete m_recorder;
    m_recorder = nullptr;
    m_discovery.reset();
    m_ethernet.reset();
}

void TestUpload::uploadAll(const QList<FixtureInfo>& fixtures, int parallel)
{
    UploadSession session(&m_firmware, TransportMode::Ethernet,
                          Transports{m_ethernet.get(), m_discovery.get(), &m_usb});
    for (const FixtureInfo& f : fixtures)
        session.addTarget(f);
    // 0 means every target at once; for example, three fixtures with parallel 0 run three at a
    // time.
    session.setParallel(parallel > 0 ? parallel : fixtures.size());
    // Connected before exec(), so no signal of the run is missed.
    m_recorder->watch(&session);
    // exec() returns once the run has ended, so the recorder is complete when uploadAll returns.
    session.exec();
}

void TestUpload::uploadsAndStartsTheApplication_data()
{
    QTest::addColumn<SimDevice>("device");
    QTest::addColumn<FixtureInfo>("target");

    // Only this row has an application port, so only this device is asked into its bootloader
    // first.
    QTest::newRow("enter program first")
        << device("192.168.1.50", 1).appPort(7001) << fixture("192.168.1.50", 1, 7001);
    QTest::newRow("forced: waits in its bootloader at 192.168.1.1")
        << device("192.168.1.1", 2) << fixture("192.168.1.1", 0, 0, 0);
    QTest::newRow("10% loss each way")
        << device("192.168.1.51", 3).fault("bootDropRate", 0.1).fault("seed", 7)
        << fixture("192.168.1.51", 3, 0);
    QTest::newRow("duplicated replies")
        << device("192.168.1.52", 4).fault("duplicateReplies") << fixture("192.168.1.52", 4, 0);
    QTest::newRow("replies in two datagrams")
        << device("192.168.1.53", 5).fault("splitReplies") << fixture("192.168.1.53", 5, 0);
    QTest::newRow("bytes before SOH, late")
        << device("192.168.1.54", 6).fault("junkBeforeSoh").fault("bootDelayMs", 30)
        << fixture("192.168.1.54", 6, 0);
}

void TestUpload::uploadsAndStartsTheApplication()
{
    QFETCH(SimDevice, device);
    QFETCH(FixtureInfo, target);
    SimProcess sim;
    QVERIFY(sim.start(SimScenario{device}));
    QList<FixtureInfo> targets{target};
    uploadAll(targets);
    QCOMPARE(m_recorder->results.value(0), QStringLiteral("Done"));
    // Exactly these four steps, in this order, for every passing row.
    QCOMPARE(m_recorder->statuses.value(0),
             (QStringList{"Connecting...", "Erasing...", "Programing...", "Verifying..."}));
    const QList<float> progress = m_recorder->progress.value(0);
    QVERIFY(!progress.isEmpty());
    QCOMPARE(progress.last(), 1.0f);
    // Progress must stay within 0..1, never go back, and end at exactly 1.
    for (int i = 0; i < progress.size(); ++i) {
        QVERIFY2(progress[i] >= 0.0f && progress[i] <= 1.0f, "progress outside 0..1");
        QVERIFY2(i == 0 || progress[i] >= progress[i - 1], "progress went back");
    }

    const QJsonObject seen = sim.stop().first();
    const QJsonObject boot = seen.value("bootloader").toObject();
    QCOMPARE(boot.value("programmedSha256").toString(), EncodedFirmware::imageSha256(m_firmware));
    QCOMPARE(boot.value("appStarted").toBool(), true);
    QCOMPARE(boot.value("badRecords").toInt(), 0);
    // ENTER_PROGRAM is seen exactly when the target has an application port, so a forced device is
    // never asked.
    QCOMPARE(seen.value("enterProgram").toInt() > 0, target.appPort != 0);
}

void TestUpload::copiesNeverPassAShortDevice_data()
{
    // The small firmware goes in three frames, the last (with the end-of-file record) one
    // READ_CRC cannot see. Each row once gave a pass with the device short of it.
    QTest::addColumn<QJsonObject>("faults");
    QTest::addColumn<bool>("careful");
    QTest::addColumn<bool>("lastFrameLost");
    // The same lost-frame case, with the copied replies held back by three different delays.
    for (int late : {60, 150, 400}) {
        // The third, last frame is lost once, and only replies to frames 1 and 2 are copied, so
        // the late copies arrive while that frame is outstanding.
        QTest::addRow("last frame lost, copies of the replies before it %d ms late", late)
            << QJsonObject{{"dropFrameOnce", 3},
                           {"duplicateReplies", true},
                           {"duplicateDelayMs", late},
                           {"faultFromFrame", 1},
                           {"faultToFrame", 2}}
            << false << true;
    }
    QTest::newRow("every frame delivered again 100 ms later")
        << QJsonObject{{"inboundDuplicateRate", 1.0}, {"inboundDuplicateDelayMs", 100}} << false
        << false;
    QTest::newRow("careful, every reply copied 400 ms late")
        << QJsonObject{{"duplicateReplies", true}, {"duplicateDelayMs", 400}} << true << false;
    QTest::newRow("careful, last frame lost, every reply copied 400 ms late")
        << QJsonObject{{"dropFrameOnce", 3}, {"duplicateReplies", true}, {"duplicateDelayMs", 400}}
        << true << true;
}

void TestUpload::copiesNeverPassAShortDevice()
{
    QFETCH(QJsonObject, faults);
    QFETCH(bool, careful);
    QFETCH(bool, lastFrameLost);
    SimProcess sim;
    QVERIFY(sim.start(SimScenario{device("192.168.1.67", 50).faults(faults)}));
    UploadSession session(&m_firmware, TransportMode::Ethernet,
                          Transports{m_ethernet.get(), m_discovery.get(), &m_usb});
    session.addTarget(fixture("192.168.1.67", 50, 0));
    session.setCareful(careful);
    m_recorder->watch(&session);
    session.exec();
    const QJsonObject seen = sim.stop().value(50);
    const QJsonObject boot = seen.value("bootloader").toObject();
    // The device must have seen at least the three frames of the image.
    QCOMPARE(seen.value("programFlashFrames").toInt() >= 3, true);
    // Confirms that the fault fired as the row intends, so a pass here cannot come from a run that
    // lost nothing.
    QCOMPARE(seen.value("frameDropped").toBool(), lastFrameLost);
    qInfo().noquote() << m_recorder->results.value(0) << m_recorder->reasons.value(0)
                      << "copies:" << seen.value("repliesDuplicated").toInt();
    // Failing is allowed; passing is only ever a device that holds the whole image.
    if (m_recorder->results.value(0) != QLatin1String("Done"))
        return;
    // A pass must hold the exact image and the end-of-file record, with as many distinct records
    // as the file has, so duplicates cannot stand in for missing records.
    QCOMPARE(boot.value("programmedSha256").toString(), EncodedFirmware::imageSha256(m_firmware));
    QVERIFY2(boot.value("endOfFileRecord").toBool(), "passed without the end-of-file record");
    QCOMPARE(boot.value("distinctRecords").toInt(), m_firmware.recordCount());
}

void TestUpload::failuresStopAtTheirStep()
{
    // All at once, routed by address; the silent device sets the pace (its 8 s time-out).
    SimProcess sim;
    // One fault per device: a wrong type id, a wrong CRC, a different key, and silence to
    // READ_BOOT_INFO; the fifth device is sound.
    QVERIFY(sim.start(SimScenario{
        device("192.168.1.55", 10).fault("bootTypeId", 99),
        device("192.168.1.56", 11).fault("wrongCrc"),
        device("192.168.1.57", 12).key("00112233445566778899aabbccddeeff"),
        device("192.168.1.58", 13).fault("silentOn", "READ_BOOT_INFO"),
        device("192.168.1.59", 14),
    }));
    QList<FixtureInfo> targets{fixture("192.168.1.55", 10, 0), fixture("192.168.1.56", 11, 0),
                               fixture("192.168.1.57", 12, 0), fixture("192.168.1.58", 13, 0),
                               fixture("192.168.1.59", 14, 0)};
    uploadAll(targets);
    const QMap<int, QString>& results = m_recorder->results;
    // QMap values come out by key, so targets 0 to 4 appear in the order of the device list above.
    QCOMPARE(results.values(), (QStringList{"Failed", "Failed", "Failed", "Failed", "Done"}));
    QCOMPARE(m_recorder->reasons.value(0),
             QStringLiteral("the device's type id is 99, the firmware's 1234"));
    QVERIFY(m_recorder->reasons.value(1).startsWith("verification failed"));
    QVERIFY(m_recorder->reasons.value(2).startsWith("verification failed"));
    QCOMPARE(m_recorder->reasons.value(3),
             QStringLiteral("no response to READ_BOOT_INFO within 8000 ms"));
    // The type mismatch and the silent device both end at Connecting..., before any erase.
    QCOMPARE(m_recorder->statuses.value(0), QStringList{"Connecting..."});
    QCOMPARE(m_recorder->statuses.value(3), QStringList{"Connecting..."});

    const QMap<quint32, QJsonObject> seen = sim.stop();
    auto commands = [&](quint32 id) {
        return seen.value(id).value("bootloader").toObject().value("commands").toObject();
    };
    auto started = [&](quint32 id) {
        return seen.value(id).value("bootloader").toObject().value("appStarted").toBool();
    };
    QVERIFY2(!commands(10).contains("ERASE_FLASH"), "a device of another type was erased");
    QVERIFY(!commands(11).contains("JMP_TO_APP") && !started(11));
    QVERIFY(commands(12).contains("READ_CRC") && !started(12));
    QVERIFY(seen.value(12).value("bootloader").toObject().value("badRecords").toInt() > 0);
    // Repeated every 200 ms for 8 s.
    QVERIFY(commands(13).value("READ_BOOT_INFO").toInt() >= 30);
    QVERIFY(started(14));
}

void TestUpload::enterProgramDoesNotStallOthers()
{
    // A never acknowledges ENTER_PROGRAM (it enters its bootloader all the same), so its
    // exchange holds the discovery object for its whole time-out; B needs none; C's request
    // waits its turn.
    SimProcess sim;
    QVERIFY(sim.start(SimScenario{
        device("192.168.1.60", 20).appPort(7020).fault("ackEnterProgram", false),
        device("192.168.1.61", 21),
        device("192.168.1.62", 22).appPort(7022),
    }));
    // B goes through its whole upload while the discovery object is busy: held here by a
    // search of the test's own (for a kind no device is) until B has ended, not by a time-out
    // that a busy machine may outlast.
    QVERIFY(m_discovery->discover(4321, 9, 600000, 600000));
    uploadAll({fixture("192.168.1.61", 21, 0)});
    // Sampled after B's run and before stop(), to show the search lasted through all of it.
    const bool heldToTheEnd = m_discovery->isBusy();
    m_discovery->stop();
    // Waits for isBusy() to clear, since the second run below needs the discovery object again.
    QTRY_VERIFY(!m_discovery->isBusy());
    QCOMPARE(m_recorder->results.values(), QStringList{"Done"});
    QVERIFY2(m_recorder->discoveryBusyAtProgramming.value(0) && heldToTheEnd,
             "B should have been programmed while the discovery object was busy");

    // A and C both need the discovery object: C's request is handed over after A's.
    delete m_recorder;
    m_recorder = new UploadRecorder;
    m_recorder->discovery = m_discovery.get();
    uploadAll({fixture("192.168.1.60", 20, 7020), fixture("192.168.1.62", 22, 7022)});
    QCOMPARE(m_recorder->results.values(), (QStringList{"Done", "Done"}));
    const QMap<quint32, QJsonObject> seen = sim.stop();
    QVERIFY(seen.value(20).value("enterProgram").toInt() >= 1);
    // C acknowledged its ENTER_PROGRAM exactly once.
    QCOMPARE(seen.value(22).value("acks").toInt(), 1);
    QVERIFY(seen.value(21).value("bootloader").toObject().value("appStarted").toBool());
}

void TestUpload::runInTurnAndCancel_data()
{
    // Three devices; the run is canceled (or not) at a step of the first. Faults of the first,
    // then of the two others.
    QTest::addColumn<int>("parallel");
    QTest::addColumn<QString>("cancelOn");
    QTest::addColumn<QJsonObject>("firstFaults");
    QTest::addColumn<QJsonObject>("otherFaults");
    QTest::addColumn<QStringList>("results");
    QTest::addColumn<QStringList>("reasons");
    QTest::addColumn<bool>("firstErased");

    const QJsonObject none;
    // silent never answers READ_BOOT_INFO; slow stretches programming so a cancel lands while the
    // first device programs.
    const QJsonObject silent{{"silentOn", "READ_BOOT_INFO"}};
    const QJsonObject slow{{"programDelayMs", 20}};
    const QString beforeErasing = QStringLiteral("canceled before erasing");
    const QString beforeStart = QStringLiteral("canceled before it started");
    QTest::newRow("one at a time, no cancel")
        << 1 << "" << none << none << QStringList{"Done", "Done", "Done"} << QStringList{"", "", ""}
        << true;
    // Target 0 was already under way, so it fails rather than being canceled; the two waiting
    // targets never start.
    QTest::newRow("one at a time, canceled while the first connects")
        << 1 << "Connecting..." << silent << none << QStringList{"Failed", "Canceled", "Canceled"}
        << QStringList{beforeErasing, beforeStart, beforeStart} << false;
    // Once erased and programming, the first device is carried to the end and passes; only the
    // waiting targets are canceled.
    QTest::newRow("one at a time, canceled while the first programs")
        << 1 << "Programing..." << slow << none << QStringList{"Done", "Canceled", "Canceled"}
        << QStringList{"", beforeStart, beforeStart} << true;
    // All three start together; the other two are silent while connecting, so the cancel fails
    // them before they erase.
    QTest::newRow("all at once, canceled while the first programs")
        << 3 << "Programing..." << slow << silent << QStringList{"Done", "Failed", "Failed"}
        << QStringList{"", beforeErasing, beforeErasing} << true;
}

void TestUpload::runInTurnAndCancel()
{
    QFETCH(int, parallel);
    QFETCH(QString, cancelOn);
    QFETCH(QJsonObject, firstFaults);
    QFETCH(QJsonObject, otherFaults);
    QFETCH(QStringList, results);
    QFETCH(QStringList, reasons);
    QFETCH(bool, firstErased);
    SimProcess sim;
    QVERIFY(sim.start(SimScenario{device("192.168.1.63", 30).faults(firstFaults),
                                  device("192.168.1.64", 31).faults(otherFaults),
                                  device("192.168.1.65", 32).faults(otherFaults)}));
    m_recorder->cancelOnStatus = cancelOn;
    uploadAll({fixture("192.168.1.63", 30, 0), fixture("192.168.1.64", 31, 0),
               fixture("192.168.1.65", 32, 0)},
              parallel);
    QCOMPARE(m_recorder->results.values(), results);
    for (int t = 0; t < reasons.size(); ++t) {
        if (!reasons[t].isEmpty())
            QCOMPARE(m_recorder->reasons.value(t), reasons[t]);
    }
    // Targets that never started were never reported as started; the others in order.
    QCOMPARE(m_recorder->startOrder.size(), 3 - results.count("Canceled"));
    for (int i = 0; i < m_recorder->startOrder.size(); ++i)
        QCOMPARE(m_recorder->startOrder[i], i);
    QCOMPARE(m_recorder->summary.passed, results.count("Done"));
    QCOMPARE(m_recorder->summary.failed, results.count("Failed"));
    QCOMPARE(m_recorder->summary.canceled, results.count("Canceled"));

    const QMap<quint32, QJsonObject> seen = sim.stop();
    auto commands = [&](quint32 id) {
        return seen.value(id).value("bootloader").toObject().value("commands").toObject();
    };
    QCOMPARE(commands(30).contains("ERASE_FLASH"), firstErased);
    for (quint32 id : {31u, 32u}) {
        // A canceled target was never asked anything; one canceled while connecting never
        // erased.
        if (results[int(id - 30)] == QLatin1String("Canceled"))
            QVERIFY2(commands(id).isEmpty(), qPrintable(QString::number(id)));
        if (results[int(id - 30)] == QLatin1String("Failed"))
            QVERIFY(!commands(id).contains("ERASE_FLASH"));
    }
}

void TestUpload::aCanceledDeviceLeavesItsBootloader_data()
{
    // Canceled while connecting: a device asked into its bootloader that answers there is
    // sent back to its application; one that does not answer, or one that waited there
    // before (forced), may still wait there.
    QTest::addColumn<quint16>("appPort"); // 0: forced, no ENTER_PROGRAM
    QTest::addColumn<QJsonObject>("faults");
    QTest::addColumn<QString>("reason");
    QTest::addColumn<bool>("inBootloader");
    // Held silent in the connect step until the run has been canceled: whichever ask it
    // answers then, the upload has been stopped before anything was erased.
    const QJsonObject late{{"silentOn", "READ_BOOT_INFO"}, {"silentUntilFile", "release"}};
    const QJsonObject silent{{"silentOn", "READ_BOOT_INFO"}};
    QTest::newRow("asked in, answers once canceled")
        << quint16(7040) << late << "canceled before erasing; sent back to its application"
        << false;
    // Without a reply the session cannot send the device back, so it is reported as still in its
    // bootloader.
    QTest::newRow("asked in, never answers")
        << quint16(7040) << silent << "canceled before erasing" << true;
    // A forced device was not asked in, so even when it answers it is left waiting in its
    // bootloader.
    QTest::newRow("forced, answers once canceled")
        << quint16(0) << late << "canceled before erasing" << true;
}

void TestUpload::aCanceledDeviceLeavesItsBootloader()
{
    QFETCH(quint16, appPort);
    QFETCH(QJsonObject, faults);
    QFETCH(QString, reason);
    QFETCH(bool, inBootloader);
    // The release file is made in the shared folder, and hostPath gives the simulator the path to
    // the same file.
    QTemporaryDir dir(HostProcess::sharedFolder() + QStringLiteral("/release-XXXXXX"));
    const QString release = dir.filePath(QStringLiteral("release"));
    // Only the late rows have silentUntilFile; its value is replaced with the real path, and the
    // recorder creates the file once it cancels.
    if (faults.contains(QLatin1String("silentUntilFile"))) {
        faults.insert(QStringLiteral("silentUntilFile"), HostProcess::hostPath(release));
        m_recorder->releaseOnCancel = release;
    }
    SimProcess sim;
    QVERIFY(sim.start(SimScenario{device("192.168.1.66", 40).appPort(appPort).faults(faults)}));
    m_recorder->cancelOnStatus = QStringLiteral("Connecting...");
    uploadAll({fixture("192.168.1.66", 40, appPort)});
    QCOMPARE(m_recorder->results.value(0), QStringLiteral("Failed"));
    QCOMPARE(m_recorder->reasons.value(0), reason);
    QCOMPARE(m_recorder->inBootloader.value(0), inBootloader);
    const QJsonObject seen = sim.stop().value(40);
    const QJsonObject commands = seen.value("bootloader").toObject().value("commands").toObject();
    QVERIFY(!commands.contains("ERASE_FLASH"));
    // JMP_TO_APP is sent exactly when the device ends outside its bootloader, and then its
    // application starts once.
    QCOMPARE(commands.contains("JMP_TO_APP"), !inBootloader);
    QCOMPARE(seen.value("applicationStarts").toInt(), inBootloader ? 0 : 1);
}

QTEST_GUILESS_MAIN(TestUpload)
#include "TestUpload.moc"
