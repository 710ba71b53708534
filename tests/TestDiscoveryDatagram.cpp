/*
 * Checks the discovery datagram codec byte by byte: the poll and enter-program requests it builds,
 * isDatagram's test of head and code, and parseReply against a hand-built reply, including short
 * buffers and a name that fills its whole field. discoverReply is checked as parseReply's inverse.
 */
#include "net/DiscoveryDatagram.h"

#include <QHostAddress>
#include <QtTest>

using namespace DiscoveryDatagram;

class TestDiscoveryDatagram : public QObject
{
    Q_OBJECT
private slots:
    void requests();
    void recognise_data();
    void recognise();
    void reply();
    void shortReplyReadsZero();
    void nameWithoutZeroIsCut();
};

void TestDiscoveryDatagram::requests()
{
    // 20 bytes: the 14-byte head, code 1, type 1234 (0x04D2) little-endian as D2 04 00 00, then
    // part 5.
    QCOMPARE(discoverPoll(1234, 5).toHex(' ').toUpper(),
             QByteArray("42 54 4C 5F 44 49 53 43 4F 56 45 52 59 00 01 D2 04 00 00 05"));
    // 19 bytes: the head, code 3, then 305419896 = 0x12345678 little-endian as 78 56 34 12.
    QCOMPARE(enterProgram(305419896).toHex(' ').toUpper(),
             QByteArray("42 54 4C 5F 44 49 53 43 4F 56 45 52 59 00 03 78 56 34 12"));
}

void TestDiscoveryDatagram::recognise_data()
{
    QTest::addColumn<QByteArray>("datagram");
    QTest::addColumn<int>("code");
    QTest::addColumn<bool>("expected");
    // The explicit length keeps the trailing zero byte, which the C-string constructor would stop
    // at.
    const QByteArray head("BTL_DISCOVERY\0", 14);
    QTest::newRow("15-byte reply") << head + '\x02' << 2 << true;
    QTest::newRow("ack with a tail") << head + "\x04whatever" << 4 << true;
    QTest::newRow("other code") << head + '\x02' << 4 << false;
    QTest::newRow("14 bytes") << head << 2 << false;
    // A space where the zero byte belongs, so the head does not match even though the code does.
    QTest::newRow("no zero byte") << QByteArray("BTL_DISCOVERY \x02") << 2 << false;
    QTest::newRow("lower case") << QByteArray("btl_discovery\0\x02", 15) << 2 << false;
}

void TestDiscoveryDatagram::recognise()
{
    QFETCH(QByteArray, datagram);
    QFETCH(int, code);
    QTEST(isDatagram(datagram.constData(), datagram.size(), quint8(code)), "expected");
}

void TestDiscoveryDatagram::reply()
{
    QByteArray d("BTL_DISCOVERY\0\x02", 15);
    d += QByteArray::fromHex("C0A80132"); // 192.168.1.50, network order
    d += QByteArray::fromHex("581B");     // port 7000, little-endian
    QByteArray name("Wash 1");
    name.resize(128);
    d += name;
    d += QByteArray::fromHex("D2040000"); // type 1234
    d += QByteArray::fromHex("78563412"); // device id
    d += QByteArray::fromHex("05010A");   // part 5, version 1.10
    // 15 for head and code, plus 4 address, 2 port, 128 name, 4 type, 4 id and 3 for part and
    // version, gives 160.
    QCOMPARE(d.size(), kReplySize);
    const FixtureInfo f = parseReply(d.constData(), d.size());
    QCOMPARE(QHostAddress(f.ipAddress).toString(), QStringLiteral("192.168.1.50"));
    QCOMPARE(quint16(f.appPort), quint16(7000));
    QCOMPARE(f.name(), QStringLiteral("Wash 1"));
    QCOMPARE(quint32(f.typeId), 1234u);
    QCOMPARE(quint32(f.deviceId), 305419896u);
    QCOMPARE(int(f.partId), 5);
    QCOMPARE(int(f.majorVersion), 1);
    QCOMPARE(int(f.minorVersion), 10);
    // The record is the reply's bytes 15 to 159, and writing it back gives the same datagram.
    QCOMPARE(discoverReply(f), d);
}

void TestDiscoveryDatagram::shortReplyReadsZero()
{
    // Bytes past the datagram's end are garbage in the caller's buffer; they must not show.
    QByteArray buffer(1500, '\x5a');
    buffer.replace(0, 15, QByteArray("BTL_DISCOVERY\0\x02", 15));
    buffer.replace(15, 4, QByteArray::fromHex("C0A80133"));
    for (int size : {15, 19, 100}) {
        const FixtureInfo f = parseReply(buffer.constData(), size);
        QCOMPARE(quint32(f.typeId), 0u);
        QCOMPARE(quint32(f.deviceId), 0u);
        QCOMPARE(int(f.minorVersion), 0);
        QCOMPARE(quint32(f.ipAddress),
                 size >= 19 ? QHostAddress("192.168.1.51").toIPv4Address() : 0u);
        // The name field starts at byte 21 (15 + 4 + 2), so a reply of 15 or 19 bytes allows no
        // name, and one of 100 bytes at most 79 characters.
        QVERIFY(f.name().size() <= qMax(0, size - 21));
    }
}

void TestDiscoveryDatagram::nameWithoutZeroIsCut()
{
    FixtureInfo f;
    // Filling all 128 bytes leaves no terminating zero; the round trip must still stop at 128
    // characters and leave the device id after the name intact.
    memset(f.deviceName, 'N', sizeof f.deviceName);
    f.deviceId = 9;
    const QByteArray d = discoverReply(f);
    const FixtureInfo back = parseReply(d.constData(), d.size());
    QCOMPARE(back.name(), QString(128, QLatin1Char('N')));
    QCOMPARE(quint32(back.deviceId), 9u);
}

QTEST_APPLESS_MAIN(TestDiscoveryDatagram)
#include "TestDiscoveryDatagram.moc"
