/*
 * Drives the main window's USB upload mode against a fake HID device that the test opens, closes
 * and announces by emitting its connect and disconnect signals. Each test gets a fresh fake
 * device, handed to the window in place of the USB transport, while one encoded firmware file,
 * written once in initTestCase, answers every file dialog. The fake turns each frame the uploader
 * sends into a queued encoded reply that read hands out as 64-byte reports, and it records the
 * command names so the upload test can check their order and counts. The tests judge the window by
 * its info label text and by which buttons are visible or enabled.
 */
#include "EncodedFirmware.h"
#include "SimProcess.h"
#include "TestSupport.h"
#include "WindowTest.h"
#include "app/MainWindow.h"
#include "app/Settings.h"
#include "net/BootFrame.h"
#include "net/BootLoader.h"
#include "upload/UploadRules.h"
#include "usb/HID_WIN.h"

#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QtTest>

#include <deque>
#include <memory>
#include <mutex>

// A USB device that the test plugs in and out: while open it answers each bootloader frame
// written to it with the reply a device gives, in 64-byte input reports.
class FakeUsbDevice : public HID_WIN
{
public:
    // Stands for device presence: while false, send accepts nothing and isOpen reports false.
    bool open = false;
    // Counts registerNotification calls; deviceMissing expects exactly one after USB is selected.
    int registrations = 0;
    // Sent back in READ_CRC replies, low byte first; uploadOverUsb sets it from the decoded
    // firmware so the CRC check can match.
    quint16 crc = 0;

    bool isOpen() const override { return open; }
    void registerNotification(quintptr) override { ++registrations; }
    void unregisterNotification() override {}

    // Takes one complete encoded frame and builds the reply from its command byte alone: the
    // echoed command plus any payload, encoded and queued for read. A closed device or empty frame
    // returns 0, meaning nothing was written.
    int send(const quint8* data, int len) override
    {
        std::lock_guard<std::mutex> lock(m_lock);
        if (!open || len < 1)
            return 0;
        const QByteArray frame(reinterpret_cast<const char*>(data), len);
        // Recorded before the switch, so JMP_TO_APP, which queues no reply, still appears in
        // sentCommands.
        commands << BootLoader::commandName(command(frame));
        QByteArray body(1, char(command(frame)));
        switch (command(frame)) {
        case BootFrame::READ_BOOT_INFO:
            body += QByteArray::fromHex("d2040000c0a80101ffffff00");
            break;
        case BootFrame::READ_CRC:
            body.append(char(crc & 0xff)).append(char(crc >> 8));
            break;
        case BootFrame::JMP_TO_APP:
            return len; // no reply
        default:
            break;
        }
        // The longest body is 13 bytes, the command plus 12 boot-info bytes, so staging is large
        // enough; the encoded reply, escapes included, has to fit one 64-byte report.
        quint8 staging[32];
        quint8 reply[64];
        std::memcpy(staging, body.constData(), size_t(body.size()));
        const int n = BootFrame::encode(staging, body.size(), reply, int(sizeof reply));
        m_replies.emplace_back(reinterpret_cast<const char*>(reply), n);
        return len;
    }

    // With nothing queued it releases the lock before sleeping 5 ms, so send can queue meanwhile,
    // and returns 0 for no report.
    int read(quint8* buffer, int) override
    {
        std::unique_lock<std::mutex> lock(m_lock);
        if (m_replies.empty()) {
            lock.unlock();
            QThread::msleep(5);
            return 0;
        }
        // One queued frame per report, padded after the frame with 0xff up to 64 bytes.
        QByteArray report = m_replies.front().leftJustified(64, char(0xff));
        m_replies.pop_front();
        std::memcpy(buffer, report.constData(), 64);
        return 64;
    }

    // Returns a copy taken under the lock, so the list can be read while frames still arrive.
    QStringList sentCommands()
    {
        std::lock_guard<std::mutex> lock(m_lock);
        return commands;
    }

private:
    static quint8 command(const QByteArray& frame)
    {
        // The code follows SOH, escaped when it is 0x01 or 0x04.
        return quint8(frame.at(1) == char(BootFrame::DLE) ? frame.at(2) : frame.at(1));
    }

    // Guards commands and m_replies, which send, read and sentCommands all touch.
    std::mutex m_lock;
    QStringList commands;
    std::deque<QByteArray> m_replies;
};

// The window's USB mode through its hidden transport selector, with a fake device.
class TestWindowUsb : public QObject, protected WindowTest
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void deviceMissing();
    void deviceComesAndGoes();
    void noticesOnAnotherPageChangeNothing();
    void uploadOverUsb();

private:
    QString strip() { return child<QLabel>("infoLabel")->text(); }

    QTemporaryDir m_dir;
    QString m_firmwarePath;
    std::unique_ptr<FakeUsbDevice> m_usb;
};

// One firmware file serves every test: 100 records of the default 16 bytes, type id 1234, part id
// 5.
void TestWindowUsb::initTestCase()
{
    REQUIRE_TEST_NETWORK(); // the window opens its UDP socket all the same
    useTemporarySettings(m_dir.path());
    m_firmwarePath = EncodedFirmware::write(m_dir.path(), "app", 100, 1234, 5);
    QVERIFY(!m_firmwarePath.isEmpty());
}

// A fresh device per test keeps registration counts and queued replies from carrying over; only
// the USB entry of the process transports is replaced.
void TestWindowUsb::init()
{
    m_usb = std::make_unique<FakeUsbDevice>();
    Transports transports = UploadRules::processTransports();
    transports.usb = m_usb.get();
    QVERIFY(openWindow(MainWindow::Edition::EncoderUploader, transports));
    answerFileDialogs(m_firmwarePath);
}

// The window holds the raw pointer from m_usb.get(), so it is closed before the device is
// destroyed.
void TestWindowUsb::cleanup()
{
    closeWindow();
    m_usb.reset();
}

// With the device closed, selecting USB registers for notices once, shows a disabled Upload button
// in place of Next, and reports detection and then, within 4 s, that no device was found.
void TestWindowUsb::deviceMissing()
{
    child<QCheckBox>("usbCheckBox")->click(); // hidden, but it is the selector
    QCOMPARE(m_usb->registrations, 1);
    QVERIFY(child<QPushButton>("uploadButton")->isVisible());
    QVERIFY(!child<QPushButton>("uploadButton")->isEnabled());
    QVERIFY(!child<QPushButton>("nextButton")->isVisible());
    QCOMPARE(strip(), QStringLiteral("Detecting USB devices..."));
    QTRY_COMPARE_WITH_TIMEOUT(
        strip(), QStringLiteral("<font color='#c81400'>USB device not found.</font>"), 4000);
    // Back to Ethernet: Next again, no Upload button.
    child<QCheckBox>("ethernetCheckBox")->click();
    QVERIFY(!child<QCheckBox>("usbCheckBox")->isChecked());
    QVERIFY(!child<QPushButton>("uploadButton")->isVisible());
    QVERIFY(child<QPushButton>("nextButton")->isVisible());
}

// Upload is enabled only while a valid file is loaded and the device is open; arrival and removal
// notices flip it both ways.
void TestWindowUsb::deviceComesAndGoes()
{
    child<QCheckBox>("usbCheckBox")->click();
    child<QPushButton>("loadFirmwareButton")->click();
    auto* upload = child<QPushButton>("uploadButton");
    QVERIFY(!upload->isEnabled()); // a valid file, but no device
    USBDeviceInfo info;
    info.name = QStringLiteral("Bootloader <HID>");
    m_usb->open = true;
    emit m_usb->deviceConnected(info);
    // The device name is HTML-escaped in the label, so its angle brackets appear as entities.
    QCOMPARE(strip(), QStringLiteral("Bootloader &lt;HID&gt; connected."));
    QVERIFY(upload->isEnabled());
    m_usb->open = false;
    emit m_usb->deviceDisconnected(info);
    QCOMPARE(strip(),
             QStringLiteral("<font color='#c81400'>Bootloader &lt;HID&gt; removed.</font>"));
    QVERIFY(!upload->isEnabled());
    // A load while the device is there follows isOpen() and the file.
    m_usb->open = true;
    child<QPushButton>("loadFirmwareButton")->click();
    QVERIFY(upload->isEnabled());
}

// USB is never selected here, so on page 1 with Ethernet the notices must leave the label and the
// hidden Upload button as they were.
void TestWindowUsb::noticesOnAnotherPageChangeNothing()
{
    child<QPushButton>("loadFirmwareButton")->click();
    child<QPushButton>("nextButton")->click(); // page 1, Ethernet
    const QString before = strip();
    USBDeviceInfo info;
    info.name = QStringLiteral("Bootloader");
    emit m_usb->deviceConnected(info);
    emit m_usb->deviceDisconnected(info);
    QCOMPARE(strip(), before);
    QVERIFY(!child<QPushButton>("uploadButton")->isVisible());
}

void TestWindowUsb::uploadOverUsb()
{
    HexManager firmware;
    QVERIFY(firmware.loadHexFile(m_firmwarePath));
    // The fake answers READ_CRC with this firmware's CRC, matching what the window expects for the
    // file it loads.
    m_usb->crc = firmware.crc();
    m_usb->open = true;
    child<QPushButton>("loadFirmwareButton")->click();
    child<QCheckBox>("usbCheckBox")->click();
    auto* upload = child<QPushButton>("uploadButton");
    QVERIFY(upload->isEnabled());
    // During the run page 0 is the page shown: its file and transport choices wait, and a
    // device notice leaves the run's Stop button as it is.
    bool checked = false;
    QStringList wrong;
    QTimer during;
    connect(&during, &QTimer::timeout, this, [&] {
        if (checked || upload->text() != QLatin1String("Stop"))
            return;
        checked = true;
        for (const char* name : {"loadFirmwareButton", "encodeHexFileButton"})
            if (child<QPushButton>(name)->isEnabled())
                wrong << QLatin1String(name);
        for (const char* name : {"ethernetCheckBox", "usbCheckBox"})
            if (child<QCheckBox>(name)->isEnabled())
                wrong << QLatin1String(name);
        USBDeviceInfo info;
        // An empty info is enough: the notice itself must not stop or disable the running upload.
        emit m_usb->deviceDisconnected(info);
        if (!upload->isEnabled())
            wrong << QStringLiteral("uploadButton after a removal notice");
        emit m_usb->deviceConnected(info);
        if (!upload->isEnabled() || upload->text() != QLatin1String("Stop"))
            wrong << QStringLiteral("uploadButton after an arrival notice");
    });
    // The checks can only run from this timer, because the click returns only after the run;
    // QVERIFY(checked) proves at least one tick fell inside it.
    during.start(5);
    QTest::mouseClick(upload, Qt::LeftButton); // one target, task id 0, over the reports
    during.stop();
    QVERIFY(checked);
    QVERIFY2(wrong.isEmpty(), qPrintable(wrong.join(QLatin1Char(' '))));
    QVERIFY(child<QPushButton>("loadFirmwareButton")->isEnabled());
    // Success is read from the label and from loadFirmwareButton being enabled again.
    QCOMPARE(strip(), QStringLiteral("<p style='color:rgb(40,160,0)'>Done</p>"));
    const QStringList sent = m_usb->sentCommands();
    QCOMPARE(sent.first(), QStringLiteral("READ_BOOT_INFO"));
    QCOMPARE(sent.count(QStringLiteral("PROGRAM_FLASH")), 3); // 102 records, 41 to a frame
    QVERIFY(sent.contains(QStringLiteral("READ_CRC")));
    QCOMPARE(sent.last(), QStringLiteral("JMP_TO_APP"));
    QCOMPARE(sent.count(QStringLiteral("READ_BOOT_INFO")), 1); // one target: the device on USB
}

QTEST_MAIN(TestWindowUsb)
#include "TestWindowUsb.moc"
