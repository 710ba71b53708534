#include "EncodedFirmware.h"
#include "net/BootFrame.h"
#include "net/BootLoader.h"
#include "net/Ethernet.h"
#include "upload/HexRecords.h"

#include <QElapsedTimer>
#include <QRegularExpression>
#include <QtTest>

#include <atomic>
#include <cstring>
#include <mutex>
#include <thread>

namespace {

QByteArray frameOf(const QByteArray& body)
{
    quint8 staging[300] = {};
    quint8 frame[700] = {};
    std::memcpy(staging, body.constData(), size_t(body.size()));
    const int n = BootFrame::encode(staging, body.size(), frame, int(sizeof frame));
    return QByteArray(reinterpret_cast<const char*>(frame), n);
}

// The debug lines written while a test runs, from any thread.
std::mutex s_linesLock;
QStringList s_lines;
void collect(QtMsgType, const QMessageLogContext&, const QString& message)
{
    std::lock_guard<std::mutex> lock(s_linesLock);
    s_lines << message;
}
QStringList linesMatching(const QString& pattern)
{
    std::lock_guard<std::mutex> lock(s_linesLock);
    return s_lines.filter(QRegularExpression(pattern));
}

// A link that keeps every frame the bootloader sends.
class RecordingLink : public FrameLink
{
public:
    int send(const quint8* data, int length) override
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_frames.append(QByteArray(reinterpret_cast<const char*>(data), length));
        return length;
    }
    QList<QByteArray> frames() const
    {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_frames;
    }

private:
    mutable std::mutex m_lock;
    QList<QByteArray> m_frames;
};

// A bootloader whose frames go to a recording link; replies are fed by the test.
struct Harness
{
    explicit Harness(HexManager* firmware) : records(firmware), loader(&records, Transports{})
    {
        loader.setUsbLink(&link);
        loader.setTransport(BootLoader::Usb);
    }
    // A test that failed half-way leaves no thread running.
    ~Harness()
    {
        if (thread.joinable()) {
            loader.cancel();
            thread.join();
        }
    }

    // Runs sendCommand on a thread of its own, as an upload task does.
    void start(quint8 code, int timeoutMs, int intervalMs)
    {
        finished = false;
        thread = std::thread([=] {
            result = loader.sendCommand(code, timeoutMs, intervalMs);
            finished = true;
        });
    }
    void feed(const QByteArray& bytes, qint64 arrivalNs = 0)
    {
        QByteArray copy = bytes;
        loader.receiveAt(reinterpret_cast<quint8*>(copy.data()), copy.size(), arrivalNs);
    }
    bool join()
    {
        thread.join();
        return result;
    }

    RecordingLink link; // outlives the bootloader that sends to it
    HexRecords records;
    BootLoader loader;
    std::thread thread;
    std::atomic<bool> finished{false};
    std::atomic<bool> result{false};
};

} // namespace

class TestBootLoader : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void fixedFrames_data();
    void fixedFrames();
    void stuffingInPayloadAndCrc();
    void decoder_data();
    void decoder();
    void decoderAtEveryCut();
    void commandNames();
    void timeoutAndLogLines();
    void replyCompletesOnlyItsCommand();
    void programFlashFrames_data();
    void programFlashFrames();
    void acknowledgementsThatAreNotTheFramesOwn();
    void nothingToSendFailsAtOnce();
    void cancel();
};

void TestBootLoader::init()
{
    {
        std::lock_guard<std::mutex> lock(s_linesLock);
        s_lines.clear();
    }
    qInstallMessageHandler(collect);
}

void TestBootLoader::cleanup()
{
    qInstallMessageHandler(nullptr);
}

void TestBootLoader::fixedFrames_data()
{
    QTest::addColumn<int>("code");
    QTest::addColumn<QByteArray>("frame");
    QTest::newRow("READ_BOOT_INFO") << 1 << QByteArray::fromHex("01100121101004");
    QTest::newRow("ERASE_FLASH") << 2 << QByteArray::fromHex("0102422004");
    QTest::newRow("JMP_TO_APP") << 5 << QByteArray::fromHex("0105a55004");
}

void TestBootLoader::fixedFrames()
{
    QFETCH(int, code);
    QFETCH(QByteArray, frame);
    QCOMPARE(frameOf(QByteArray(1, char(code))).toHex(), frame.toHex());
    // And exactly these bytes leave through the link when the command runs (no device here).
    HexManager firmware;
    Harness h(&firmware);
    h.start(quint8(code), 100, 1000);
    QVERIFY(!h.join());
    const QList<QByteArray> sent = h.link.frames();
    QCOMPARE(sent.size(), 1);
    QCOMPARE(sent.first().toHex(), frame.toHex());
}

void TestBootLoader::stuffingInPayloadAndCrc()
{
    const QByteArray body = QByteArray::fromHex("03010410200a");
    const QByteArray frame = frameOf(body);
    QVERIFY(frame.startsWith(QByteArray::fromHex("0103100110041010200a")));
    QCOMPARE(frame.at(frame.size() - 1), char(BootFrame::EOT));
    // Every 0x01, 0x04 and 0x10 between SOH and EOT comes after a DLE.
    const QByteArray inner = frame.mid(1, frame.size() - 2);
    for (int i = 0; i < inner.size(); ++i) {
        if (BootFrame::needsEscape(quint8(inner[i]))) {
            QCOMPARE(inner[i], char(BootFrame::DLE));
            ++i;
        }
    }
    BootFrame::Decoder decoder;
    QVERIFY(
        decoder.feed(reinterpret_cast<const quint8*>(frame.constData()), quint16(frame.size())));
    QCOMPARE(QByteArray(reinterpret_cast<const char*>(decoder.body()), decoder.length() - 2), body);

    // A body whose CRC itself needs escaping: search one, then check it decodes.
    for (int b = 0; b < 256; ++b) {
        const QByteArray probe = QByteArray::fromHex("04") + char(b);
        const QByteArray f = frameOf(probe);
        if (f.size() > 2 + 2 + 2 + (BootFrame::needsEscape(quint8(b)) ? 1 : 0)) {
            BootFrame::Decoder d;
            QVERIFY(d.feed(reinterpret_cast<const quint8*>(f.constData()), quint16(f.size())));
            QCOMPARE(d.body()[1], quint8(b));
            return;
        }
    }
    QFAIL("no body with an escaped CRC byte found");
}

void TestBootLoader::decoder_data()
{
    QTest::addColumn<QList<QByteArray>>("pieces");
    QTest::addColumn<QByteArray>("body"); // without CRC; empty: no frame completes

    const QByteArray a = frameOf(QByteArray::fromHex("01aabb"));
    const QByteArray b = frameOf(QByteArray::fromHex("02"));
    QByteArray badCrc = a;
    badCrc[badCrc.size() - 2] = char(badCrc[badCrc.size() - 2] ^ 0x40);

    QTest::newRow("one datagram") << QList<QByteArray>{a} << QByteArray::fromHex("01aabb");
    QTest::newRow("two frames: the first only")
        << QList<QByteArray>{a + b} << QByteArray::fromHex("01aabb");
    QTest::newRow("bytes before SOH")
        << QList<QByteArray>{QByteArray::fromHex("55aa0400") + b} << QByteArray::fromHex("02");
    QTest::newRow("wrong CRC") << QList<QByteArray>{badCrc} << QByteArray();
    QTest::newRow("wrong CRC, then a good frame")
        << QList<QByteArray>{badCrc, b} << QByteArray::fromHex("02");
    QTest::newRow("DLE DLE is one 0x10")
        << QList<QByteArray>{frameOf(QByteArray::fromHex("011010"))}
        << QByteArray::fromHex("011010");
    QTest::newRow("escape at the end of a piece")
        << QList<QByteArray>{QByteArray::fromHex("010310"),
                             frameOf(QByteArray::fromHex("0310")).mid(3)}
        << QByteArray::fromHex("0310");
    QTest::newRow("252 bytes with CRC complete")
        << QList<QByteArray>{frameOf(QByteArray(250, 'x'))} << QByteArray(250, 'x');
    QTest::newRow("253 bytes with CRC never complete")
        << QList<QByteArray>{frameOf(QByteArray(251, 'x'))} << QByteArray();
}

void TestBootLoader::decoder()
{
    QFETCH(QList<QByteArray>, pieces);
    QFETCH(QByteArray, body);
    BootFrame::Decoder decoder;
    bool complete = false;
    for (const QByteArray& piece : pieces)
        complete =
            decoder.feed(reinterpret_cast<const quint8*>(piece.constData()), quint16(piece.size()));
    QCOMPARE(complete, !body.isEmpty());
    if (complete)
        QCOMPARE(
            QByteArray(reinterpret_cast<const char*>(decoder.body()), decoder.length() - 2).toHex(),
            body.toHex());
}

void TestBootLoader::decoderAtEveryCut()
{
    const QByteArray body = QByteArray::fromHex("0410011004aa1010");
    const QByteArray frame = frameOf(body);
    for (int cut = 0; cut <= frame.size(); ++cut) {
        BootFrame::Decoder decoder;
        const QByteArray first = frame.left(cut);
        const QByteArray second = frame.mid(cut);
        QVERIFY(!decoder.feed(reinterpret_cast<const quint8*>(first.constData()),
                              quint16(first.size())) ||
                cut == frame.size());
        if (cut < frame.size())
            QVERIFY2(decoder.feed(reinterpret_cast<const quint8*>(second.constData()),
                                  quint16(second.size())),
                     qPrintable(QStringLiteral("cut at %1").arg(cut)));
        QCOMPARE(QByteArray(reinterpret_cast<const char*>(decoder.body()), decoder.length() - 2),
                 body);
    }
}

void TestBootLoader::commandNames()
{
    QCOMPARE(BootLoader::commandName(1), QStringLiteral("READ_BOOT_INFO"));
    QCOMPARE(BootLoader::commandName(3), QStringLiteral("PROGRAM_FLASH"));
    QCOMPARE(BootLoader::commandName(5), QStringLiteral("JMP_TO_APP"));
    QCOMPARE(BootLoader::commandName(0), QStringLiteral("Unknown command 0"));
    QCOMPARE(BootLoader::commandName(200), QStringLiteral("Unknown command 200"));
}

void TestBootLoader::timeoutAndLogLines()
{
    HexManager firmware;
    Harness h(&firmware);
    h.start(BootFrame::READ_BOOT_INFO, 60, 10);
    QVERIFY(!h.join());
    QCOMPARE(h.loader.progress(), -1.0f);
    QCOMPARE(linesMatching("Sending command"),
             QStringList{"Sending command:  \"READ_BOOT_INFO\" ( len = 7 )"});
    QCOMPARE(linesMatching("timeout").size(), 1);
    QCOMPARE(linesMatching("timeout").first(), QStringLiteral("Command timeout expired."));
}

void TestBootLoader::replyCompletesOnlyItsCommand()
{
    HexManager firmware;
    Harness h(&firmware);
    h.start(BootFrame::READ_BOOT_INFO, 5000, 100);
    h.feed(frameOf(QByteArray::fromHex("02")));                 // another command's reply
    h.feed(frameOf(QByteArray::fromHex("01d2040000")).left(4)); // half a reply
    QTest::qWait(150);
    QVERIFY(!h.finished);
    h.feed(frameOf(QByteArray::fromHex("01d2040000")).mid(4));
    QVERIFY(h.join());
    QCOMPARE(h.loader.replyLength(), 5 + 2);
    QCOMPARE(QByteArray(reinterpret_cast<const char*>(h.loader.reply()), 5).toHex(),
             QByteArray("01d2040000"));
}

void TestBootLoader::programFlashFrames_data()
{
    QTest::addColumn<int>("records");
    QTest::addColumn<int>("bytes");
    QTest::addColumn<int>("frames");
    // The file adds two records to the data records: its base and its end.
    QTest::newRow("41 records: one frame") << 39 << 16 << 1;
    QTest::newRow("42 records: 41 and 1") << 40 << 16 << 2;
    QTest::newRow("82 records") << 80 << 16 << 2;
    QTest::newRow("83 records") << 81 << 16 << 3;
    // 260 bytes each on the wire: a fourth would pass the 1000-byte frame.
    QTest::newRow("255-byte records: three to a frame") << 7 << 255 << 3;
}

void TestBootLoader::programFlashFrames()
{
    QFETCH(int, records);
    QFETCH(int, bytes);
    QFETCH(int, frames);
    QTemporaryDir dir;
    HexManager firmware;
    QVERIFY(firmware.loadHexFile(EncodedFirmware::write(dir.path(), "fw", records, 1, 1, bytes)));
    Harness h(&firmware);
    h.start(BootFrame::PROGRAM_FLASH, 3000, 1000);
    QTRY_VERIFY(!linesMatching("PROGRAM_FLASH").isEmpty());
    // Acknowledge whatever was sent, once, as a device does, until the transfer ends.
    QList<float> progress;
    const QByteArray ack = frameOf(QByteArray::fromHex("03"));
    int acknowledged = 0;
    while (!h.finished) {
        const int sent = h.link.frames().size();
        if (sent > acknowledged) {
            acknowledged = sent;
            h.feed(ack);
        }
        progress << h.loader.progress();
        QThread::msleep(2);
    }
    QVERIFY(h.join());
    QCOMPARE(h.loader.progress(), 1.0f);
    for (float p : progress)
        QVERIFY(p >= 0.0f && p <= 1.0f);
    QCOMPARE(linesMatching("Sending command.*PROGRAM_FLASH").size(), frames);
    // What went out: whole frames that fit the frame buffer, each new one sent at least once
    // (a repeat is the same bytes again).
    QList<QByteArray> distinct;
    for (const QByteArray& frame : h.link.frames()) {
        QVERIFY(frame.size() >= 5 && frame.size() <= BootLoader::kFrameCapacity);
        QCOMPARE(frame.front(), '\x01');
        QCOMPARE(frame.back(), '\x04');
        if (distinct.isEmpty() || distinct.last() != frame)
            distinct.append(frame);
    }
    QCOMPARE(distinct.size(), frames);
}

void TestBootLoader::acknowledgementsThatAreNotTheFramesOwn()
{
    // 400 records: ten frames, the last (with the end-of-file record) one the CRC cannot see.
    QTemporaryDir dir;
    HexManager firmware;
    QVERIFY(firmware.loadHexFile(EncodedFirmware::write(dir.path(), "fw", 398, 1, 1)));
    QCOMPARE(firmware.recordCount(), 400);
    Harness h(&firmware);
    h.start(BootFrame::PROGRAM_FLASH, 20000, 10000);
    auto framesBuilt = [] { return linesMatching("Sending command.*PROGRAM_FLASH").size(); };
    QTRY_COMPARE(h.link.frames().size(), 1);
    const QByteArray ack = frameOf(QByteArray::fromHex("03"));
    // A reply that reached the machine before the frame left answers something else.
    h.feed(ack, Ethernet::monotonicNs() - 1000000000);
    QCOMPARE(h.loader.uncountedAcknowledgements(), 1);
    QCOMPARE(framesBuilt(), 1);
    // Replies that take their time (200 ms here) each move the transfer on at once.
    for (int frame = 2; frame <= 4; ++frame) {
        QThread::msleep(200);
        h.feed(ack);
        QCOMPARE(framesBuilt(), frame);
    }
    QCOMPARE(h.loader.suspectedCopies(), 0);
    // A copy right behind the reply that moved the transfer on is held; the frame's own
    // reply, when it comes, counts instead; nothing went out meanwhile.
    const int sent = h.link.frames().size();
    h.feed(ack);
    QCOMPARE(h.loader.suspectedCopies(), 1);
    QThread::msleep(200);
    h.feed(ack);
    QCOMPARE(framesBuilt(), 5);
    QCOMPARE(h.link.frames().size(), sent + 1);
    // A quick reply that nothing follows was the frame's own after all: the transfer goes on
    // once the frame's own reply would have come.
    QThread::msleep(200);
    h.feed(ack);
    QCOMPARE(framesBuilt(), 6);
    h.feed(ack);
    QCOMPARE(h.loader.suspectedCopies(), 2);
    QTRY_COMPARE_WITH_TIMEOUT(framesBuilt(), 7, 5000);
    for (int frame = 8; frame <= 9; ++frame) {
        QThread::msleep(200);
        h.feed(ack);
        QCOMPARE(framesBuilt(), frame);
    }
    QCOMPARE(h.loader.drainedFrames(), 0);
    // The acknowledgement of frame 9: frame 10 holds the end-of-file record and waits for a
    // quiet line. A copy during the wait keeps it waiting and is no acknowledgement.
    QThread::msleep(200);
    const int beforeLast = h.link.frames().size();
    h.feed(ack);
    QCOMPARE(framesBuilt(), 10);
    QCOMPARE(h.loader.drainedFrames(), 1);
    const int guard = h.loader.guardMs();
    QVERIFY2(guard >= 4 * 200 - 50, qPrintable(QString::number(guard)));
    h.feed(ack);
    QCOMPARE(h.link.frames().size(), beforeLast);
    QTRY_COMPARE_WITH_TIMEOUT(h.link.frames().size(), beforeLast + 1, 3 * guard + 5000);
    QVERIFY(!h.finished);
    // A datagram handed over only now that arrived just before the frame left: the line was
    // not quiet after all, and the frame goes once more once it is.
    h.feed(ack, Ethernet::monotonicNs() - qint64(guard) * 1000000 / 2);
    QVERIFY(!h.finished);
    QTRY_COMPARE_WITH_TIMEOUT(h.link.frames().size(), beforeLast + 2, 3 * guard + 5000);
    QCOMPARE(h.link.frames().last(), h.link.frames().at(beforeLast));
    // Its first reply after it left is its acknowledgement: the transfer is complete.
    h.feed(ack);
    QVERIFY(h.join());
    QCOMPARE(h.loader.progress(), 1.0f);
}

void TestBootLoader::nothingToSendFailsAtOnce()
{
    HexManager empty;
    Harness h(&empty);
    QElapsedTimer timer;
    timer.start();
    h.start(BootFrame::PROGRAM_FLASH, 120000, 500);
    QVERIFY(!h.join());
    QVERIFY(timer.elapsed() < 60000); // not at the time-out
    QVERIFY(linesMatching("Sending command").isEmpty());
    h.start(0, 5000, 500);
    QVERIFY(!h.join());
    QVERIFY(linesMatching("Sending command").isEmpty());
}

void TestBootLoader::cancel()
{
    HexManager firmware;
    Harness h(&firmware);
    // Before a command: no effect on the next one, which sets its own time-out.
    h.loader.cancel();
    QElapsedTimer timer;
    timer.start();
    h.start(BootFrame::ERASE_FLASH, 150, 50);
    QVERIFY(!h.join());
    QVERIFY(timer.elapsed() >= 140);

    // During a command: it ends as a time-out.
    h.start(BootFrame::READ_BOOT_INFO, 60000, 200);
    QTest::qWait(50);
    timer.restart();
    h.loader.cancel();
    QVERIFY(!h.join());
    QVERIFY(timer.elapsed() < 30000); // not at the time-out
}

QTEST_GUILESS_MAIN(TestBootLoader)
#include "TestBootLoader.moc"
