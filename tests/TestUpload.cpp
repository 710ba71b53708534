#include "BootLoader.h"
#include "Discovery.h"
#include "EncodedFirmware.h"
#include "Ethernet.h"
#include "HID_WIN.h"
#include "SimProcess.h"
#include "UploadTask.h"
#include "Uploader.h"

#include <QtTest>

#include <memory>

namespace {

// A device of the simulator at `address`, of the test firmware's type.
SimDevice device(const QString& address, quint32 deviceId)
{
    return SimDevice(address, deviceId).name("D").type(1234, 5).version("1.0");
}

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

Q_DECLARE_METATYPE(FixtureInfo)

// Stands in for the window: records what the tasks report, and can cancel on a status.
class UploadRecorder : public QObject
{
    Q_OBJECT
public:
    QMap<int, QString> results;
    QMap<int, QStringList> statuses;
    QMap<int, QList<float>> progress;
    QMap<int, QString> reasons;
    // Whether discovery was busy with a request when the task began programming.
    QMap<int, bool> discoveryBusyAtProgramming;
    Discovery* discovery = nullptr;
    QString cancelOnStatus;

signals:
    void uploadCanceled();

public slots:
    void onUploadStatusChanged(int context, QString text)
    {
        statuses[context] << text;
        if (text == UploadTask::statusText(UploadTask::Step::Programming) &&
            !discoveryBusyAtProgramming.contains(context))
            discoveryBusyAtProgramming[context] = discovery && discovery->isBusy();
        if (text == cancelOnStatus)
            emit uploadCanceled();
    }
    void onUploadProgressChanged(int context, float value) { progress[context] << value; }
    void onUploadDone(int context) { record(context, QStringLiteral("Done")); }
    void onUploadFailed(int context, QString error) { record(context, error); }
    void onUploadFailureReason(int context, QString reason) { reasons[context] = reason; }

private:
    void record(int context, const QString& result) { results[context] = result; }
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
    void failuresStopAtTheirStep();
    void enterProgramDoesNotStallOthers();
    void cancel_data();
    void cancel();

private:
    // Uploads `firmware` to every fixture at once (context = index) and waits for the end.
    void uploadAll(QList<FixtureInfo>& fixtures);

    QTemporaryDir m_dir;
    HexManager m_firmware;
    HexManager m_bigFirmware;
    std::unique_ptr<Ethernet> m_ethernet;
    std::unique_ptr<Discovery> m_discovery;
    HID_WIN m_usb;
    UploadRecorder* m_recorder = nullptr;
};

void TestUpload::initTestCase()
{
    REQUIRE_TEST_NETWORK();
    qRegisterMetaType<quint8>("quint8");
    const QString path = EncodedFirmware::write(m_dir.path(), "small", 100, 1234, 5);
    QVERIFY(!path.isEmpty());
    QVERIFY(m_firmware.loadHexFile(path) && m_firmware.isUploadable());
    const QString big = EncodedFirmware::write(m_dir.path(), "big", 600, 1234, 5);
    QVERIFY(m_bigFirmware.loadHexFile(big) && m_bigFirmware.isUploadable());
}

void TestUpload::init()
{
    m_ethernet = std::make_unique<Ethernet>(6500, true);
    QVERIFY(m_ethernet->waitForOwnAddress(3000));
    m_discovery = std::make_unique<Discovery>(*m_ethernet);
    m_recorder = new UploadRecorder;
    m_recorder->discovery = m_discovery.get();
}

void TestUpload::cleanup()
{
    delete m_recorder;
    m_recorder = nullptr;
    m_discovery.reset();
    m_ethernet.reset();
}

void TestUpload::uploadAll(QList<FixtureInfo>& fixtures)
{
    auto* uploader =
        new Uploader(m_recorder, 0, Transports{m_ethernet.get(), m_discovery.get(), &m_usb});
    for (int i = 0; i < fixtures.size(); ++i)
        uploader->upload(i, &m_firmware, &fixtures[i]);
    uploader->waitForDone();
    uploader->quit();
    delete uploader;
}

void TestUpload::uploadsAndStartsTheApplication_data()
{
    QTest::addColumn<SimDevice>("device");
    QTest::addColumn<FixtureInfo>("target");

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
    QCOMPARE(m_recorder->statuses.value(0),
             (QStringList{"Connecting...", "Erasing...", "Programing...", "Verifying..."}));
    const QList<float> progress = m_recorder->progress.value(0);
    QVERIFY(!progress.isEmpty());
    QCOMPARE(progress.last(), 1.0f);
    for (int i = 0; i < progress.size(); ++i) {
        QVERIFY2(progress[i] >= 0.0f && progress[i] <= 1.0f, "progress outside 0..1");
        QVERIFY2(i == 0 || progress[i] >= progress[i - 1], "progress went back");
    }

    const QJsonObject seen = sim.stop().first();
    const QJsonObject boot = seen.value("bootloader").toObject();
    QCOMPARE(boot.value("programmedSha256").toString(), EncodedFirmware::imageSha256(m_firmware));
    QCOMPARE(boot.value("appStarted").toBool(), true);
    QCOMPARE(boot.value("badRecords").toInt(), 0);
    QCOMPARE(seen.value("enterProgram").toInt() > 0, target.appPort != 0);
}

void TestUpload::failuresStopAtTheirStep()
{
    // All at once, routed by address; the silent device sets the pace (its 8 s time-out).
    SimProcess sim;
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
    QCOMPARE(results.values(), (QStringList{"Failed", "Failed", "Failed", "Failed", "Done"}));
    QCOMPARE(m_recorder->reasons.value(0),
             QStringLiteral("the device's type id is 99, the firmware's 1234"));
    QVERIFY(m_recorder->reasons.value(1).startsWith("verification failed"));
    QVERIFY(m_recorder->reasons.value(2).startsWith("verification failed"));
    QCOMPARE(m_recorder->reasons.value(3),
             QStringLiteral("no response to READ_BOOT_INFO within 8000 ms"));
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
    // exchange holds the discovery object for 3 s; B needs none; C's request waits its turn.
    SimProcess sim;
    QVERIFY(sim.start(SimScenario{
        device("192.168.1.60", 20).appPort(7020).fault("ackEnterProgram", false),
        device("192.168.1.61", 21).fault("programDelayMs", 2),
        device("192.168.1.62", 22).appPort(7022),
    }));
    QList<FixtureInfo> targets{fixture("192.168.1.60", 20, 7020), fixture("192.168.1.61", 21, 0),
                               fixture("192.168.1.62", 22, 7022)};
    uploadAll(targets);
    QCOMPARE(m_recorder->results.values(), (QStringList{"Done", "Done", "Done"}));
    // B went on to program while A's exchange held discovery (asked at B's programming step,
    // not at its end, whose time depends on how busy the machine is).
    QVERIFY2(m_recorder->discoveryBusyAtProgramming.value(1),
             "B should have been programming while A's ENTER_PROGRAM exchange went on");
    const QMap<quint32, QJsonObject> seen = sim.stop();
    QVERIFY(seen.value(20).value("enterProgram").toInt() >= 1);
    QCOMPARE(seen.value(22).value("acks").toInt(), 1);
}

void TestUpload::cancel_data()
{
    QTest::addColumn<QString>("cancelOn");
    QTest::addColumn<QJsonObject>("faults");
    QTest::addColumn<QString>("result");
    QTest::addColumn<bool>("erased");

    QTest::newRow("while connecting")
        << "Connecting..." << QJsonObject{{"silentOn", "READ_BOOT_INFO"}} << "Failed" << false;
    QTest::newRow("while programming is ignored")
        << "Programing..." << QJsonObject{{"programDelayMs", 20}} << "Done" << true;
}

void TestUpload::cancel()
{
    QFETCH(QString, cancelOn);
    QFETCH(QJsonObject, faults);
    QFETCH(QString, result);
    QFETCH(bool, erased);
    SimProcess sim;
    QVERIFY(sim.start(SimScenario{device("192.168.1.63", 30).faults(faults)}));
    m_recorder->cancelOnStatus = cancelOn;
    QList<FixtureInfo> targets{fixture("192.168.1.63", 30, 0)};
    QElapsedTimer timer;
    timer.start();
    uploadAll(targets);
    QCOMPARE(m_recorder->results.value(0), result);
    if (!erased) {
        QCOMPARE(m_recorder->reasons.value(0), QStringLiteral("canceled before erasing"));
        QVERIFY2(timer.elapsed() < 6000, "the cancel did not end the connect step");
    }
    const QJsonObject commands =
        sim.stop().value(30).value("bootloader").toObject().value("commands").toObject();
    QCOMPARE(commands.contains("ERASE_FLASH"), erased);
}

QTEST_GUILESS_MAIN(TestUpload)
#include "TestUpload.moc"
