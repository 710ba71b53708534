/*
 * Tests the platform-free logic behind the USB monitor: splitting Windows device paths into parts
 * and vendor/product ids, cutting a byte stream into fixed-size reports, and sorting device-change
 * notices into arrival, removal, ignored or unrelated. Each data function builds a table of rows
 * and its matching test function fetches one row at a time and checks the HidLogic result.
 * devicePaths also checks that HID_WIN::deviceInfoFromPath agrees with HidLogic::parseDevicePath
 * on the ids. inertMonitor builds an HID_WIN that can never open a device and checks that sending
 * and reading return 0 while an arrival is still announced.
 */
#include "usb/HID_WIN.h"
#include "usb/HidLogic.h"

#include <QtTest>

// The platform-free parts of the USB monitor: device paths, reports, device-change notices.
class TestHidLogic : public QObject
{
    Q_OBJECT
private slots:
    void devicePaths_data();
    void devicePaths();
    void reports_data();
    void reports();
    void deviceChange_data();
    void deviceChange();
    void inertMonitor();
};

void TestHidLogic::devicePaths_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("enumerator");
    QTest::addColumn<QString>("deviceId");
    QTest::addColumn<QString>("instanceId");
    QTest::addColumn<int>("vid");
    QTest::addColumn<int>("pid");
    // A trailing '#{...}' part that the parser is expected to skip. It goes after the instance id
    // in the rows that use it.
    const QString guid = QStringLiteral("#{4d1e55b2-f16f-11cf-88cb-001111000030}");
    // In C++ source "\\\\?\\" is the four characters \\?\, and the expected enumerator leaves that
    // prefix out. The ids are read as hexadecimal: 0x0CD8 is 3288 and 0x25F9 is 9721.
    QTest::newRow("our device") << QStringLiteral("\\\\?\\HID#VID_0CD8&PID_25F9#7&1a2b3c&0&0000") +
                                       guid
                                << "HID"
                                << "VID_0CD8&PID_25F9"
                                << "7&1a2b3c&0&0000" << 3288 << 9721;
    QTest::newRow("lower case") << QStringLiteral("\\\\?\\hid#vid_0cd8&pid_25f9#1&2&3") + guid
                                << "hid"
                                << "vid_0cd8&pid_25f9"
                                << "1&2&3" << 3288 << 9721;
    // The device id has a third '&' field, and the table expects the product id to be 0 in that
    // case while the vendor id is still read.
    QTest::newRow("one interface of a composite device: no product id")
        << QStringLiteral("\\\\?\\HID#VID_0CD8&PID_25F9&MI_00#8&1&0&0000") + guid << "HID"
        << "VID_0CD8&PID_25F9&MI_00"
        << "8&1&0&0000" << 3288 << 0;
    QTest::newRow("no '&' in the device id")
        << QStringLiteral("\\\\?\\HID#VID_0CD8#1") + guid << "HID"
        << "VID_0CD8"
        << "1" << 0 << 0;
    // "XYZ" and "12G4" do not parse as hexadecimal, so both ids must come back as 0 rather than
    // some partial value.
    QTest::newRow("not hexadecimal") << QStringLiteral("\\\\?\\HID#VID_XYZ&PID_12G4#1") << "HID"
                                     << "VID_XYZ&PID_12G4"
                                     << "1" << 0 << 0;
    QTest::newRow("without the device prefix") << QStringLiteral("USB#VID_046D&PID_C077#5") << "USB"
                                               << "VID_046D&PID_C077"
                                               << "5" << 0x046d << 0xc077;
    // With only two '#' fields, every part is empty and both ids are 0. A partial split is not
    // kept.
    QTest::newRow("fewer than three parts") << QStringLiteral("\\\\?\\HID#VID_0CD8&PID_25F9") << ""
                                            << ""
                                            << "" << 0 << 0;
    QTest::newRow("empty") << QString() << ""
                           << ""
                           << "" << 0 << 0;
}

void TestHidLogic::devicePaths()
{
    QFETCH(QString, path);
    QFETCH(QString, enumerator);
    QFETCH(QString, deviceId);
    QFETCH(QString, instanceId);
    QFETCH(int, vid);
    QFETCH(int, pid);
    const HidLogic::PathParts parts = HidLogic::parseDevicePath(path.toStdWString());
    QCOMPARE(QString::fromStdWString(parts.enumerator), enumerator);
    QCOMPARE(QString::fromStdWString(parts.deviceId), deviceId);
    QCOMPARE(QString::fromStdWString(parts.instanceId), instanceId);
    QCOMPARE(parts.vid, vid);
    QCOMPARE(parts.pid, pid);
    // The monitor's path-based lookup must report the same ids as the pure parser for every row,
    // including the rows where parsing fails.
    const USBDeviceInfo info = HID_WIN::deviceInfoFromPath(path.toStdWString().c_str());
    QCOMPARE(info.vid, vid);
    QCOMPARE(info.pid, pid);
    QCOMPARE(info.name, QString()); // no device registry here
}

void TestHidLogic::reports_data()
{
    QTest::addColumn<int>("length");
    QTest::addColumn<int>("reports");
    QTest::newRow("nothing") << 0 << 0;
    QTest::newRow("one byte") << 1 << 1;
    QTest::newRow("64 bytes") << 64 << 1;
    QTest::newRow("65 bytes") << 65 << 2;
    QTest::newRow("a 1000-byte frame") << 1000 << 16;
}

void TestHidLogic::reports()
{
    QFETCH(int, length);
    QFETCH(int, reports);
    // Each byte is i % 251, so the values run 0..250 and never equal 0xff, which keeps data apart
    // from padding. The pattern also does not repeat on 64-byte boundaries, so a chunk put in the
    // wrong place changes the joined bytes.
    QByteArray data(length, '\0');
    for (int i = 0; i < length; ++i)
        data[i] = char(i % 251);
    const auto cut =
        HidLogic::cutIntoReports(reinterpret_cast<const unsigned char*>(data.constData()), length);
    // The count is the length rounded up to whole 64-byte payloads. For example, 1000 bytes are 15
    // full reports (960 bytes) plus 40 bytes in a 16th, and 65 bytes need 2.
    QCOMPARE(int(cut.size()), reports);
    QByteArray joined;
    for (const HidLogic::Report& r : cut) {
        // Each report is read as a report-id byte followed by 64 payload bytes, so a Report must
        // hold at least 65 bytes.
        QCOMPARE(int(r[0]), 0); // report id
        joined += QByteArray(reinterpret_cast<const char*>(r.data()) + 1, 64);
    }
    // Joining the payloads in order must give back the input exactly, and every byte after it in
    // the last report must be 0xff padding.
    QCOMPARE(joined.left(length), data);
    QCOMPARE(joined.mid(length), QByteArray(joined.size() - length, char(0xff)));
}

void TestHidLogic::deviceChange_data()
{
    QTest::addColumn<uint>("message");
    QTest::addColumn<quint64>("event");
    QTest::addColumn<bool>("header");
    QTest::addColumn<int>("deviceType");
    QTest::addColumn<int>("meaning");
    using C = HidLogic::DeviceChange;
    // The event codes used here are those named by the row labels. The codes for "query remove",
    // "remove complete" and "type specific" all count as a removal, while the one just after them,
    // 0x8006, is ignored.
    QTest::newRow("arrival") << 0x219u << quint64(0x8000) << true << 5 << int(C::Arrival);
    QTest::newRow("query remove") << 0x219u << quint64(0x8001) << true << 5 << int(C::Removal);
    QTest::newRow("remove complete") << 0x219u << quint64(0x8004) << true << 5 << int(C::Removal);
    QTest::newRow("type specific") << 0x219u << quint64(0x8005) << true << 5 << int(C::Removal);
    QTest::newRow("0x8006") << 0x219u << quint64(0x8006) << true << 5 << int(C::Ignored);
    // With no header there is no device type to look at, so even an arrival code is ignored.
    QTest::newRow("no header") << 0x219u << quint64(0x8000) << false << 0 << int(C::Ignored);
    QTest::newRow("a volume, not an interface")
        << 0x219u << quint64(0x8000) << true << 2 << int(C::Ignored);
    // Any other message number is sorted out before the event and header are looked at, and it
    // gives NotDeviceChange rather than Ignored.
    QTest::newRow("another message")
        << 0x0010u << quint64(0x8000) << true << 5 << int(C::NotDeviceChange);
}

void TestHidLogic::deviceChange()
{
    QFETCH(uint, message);
    QFETCH(quint64, event);
    QFETCH(bool, header);
    QFETCH(int, deviceType);
    QFETCH(int, meaning);
    // The enum result is compared as an int because the table column holds ints.
    QCOMPARE(int(HidLogic::classifyDeviceChange(message, std::uintptr_t(event), header,
                                                static_cast<unsigned long>(deviceType))),
             meaning);
}

void TestHidLogic::inertMonitor()
{
    // Without the Windows HID interfaces the device is never there.
    HID_WIN monitor;
    // The buffer is zeroed so that send has defined bytes to pass, even though nothing is sent.
    quint8 buffer[64] = {};
    QVERIFY(!monitor.isOpen());
    QCOMPARE(monitor.send(buffer, 10), 0);
    QCOMPARE(monitor.read(buffer, 64), 0);
    QSignalSpy connected(&monitor, &HID_WIN::deviceConnected);
    // The expected debug text shows an empty name with the ids read from the path (0x0CD8 is 3288,
    // 0x25F9 is 9721). The test fails if the message differs.
    QTest::ignoreMessage(QtDebugMsg, "USB device arrived:  \"\" ( VID = 3288 ,  PID = 9721 )");
    // "#{x}" is enough for the parser, because the ids come from the second '#' field alone.
    monitor.onDeviceArrived(L"\\\\?\\HID#VID_0CD8&PID_25F9#1#{x}");
    QCOMPARE(connected.size(), 1); // the attempt is announced, whatever it found
    QVERIFY(!monitor.isOpen());
}

QTEST_GUILESS_MAIN(TestHidLogic)
#include "TestHidLogic.moc"
