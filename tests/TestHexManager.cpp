/*
 * Checks HexManager from end to end. It covers loading Intel HEX text into a flash image at a
 * fixed base, the address range and CRC taken from that image, and parsing of ";Key: value"
 * information lines. It also covers sorting files into plain, encoded, either or invalid forms,
 * and deciding whether one can be uploaded. The writer side checks that encodeHexFile enciphers
 * plain files and leaves other files alone. init() gives each slot a fresh HexManager and
 * temporary folder, so no state carries over. HexText builds the record lines, encodedData builds
 * enciphered records, and TestSupport reads and writes files. Tests that need outside tools, test
 * files or a small file system skip when those are absent.
 */
#include "EncodedFirmware.h"
#include "HexText.h"
#include "TestSupport.h"
#include "firmware/Crc16.h"
#include "firmware/FirmwareCipher.h"
#include "firmware/HexManager.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

using namespace HexText;
using EncodedFirmware::encodedData;
using TestSupport::openFailure;
using TestSupport::readFile;
using TestSupport::writeFile;

namespace {

constexpr quint32 kBase = HexManager::kImageBase;

// Copies `n` bytes of the image from a flash address. The address minus kBase is the offset into
// image(), so callers must pass an address inside the image.
QByteArray imageBytes(const HexManager& hex, quint32 address, int n)
{
    return QByteArray(reinterpret_cast<const char*>(hex.image()) + (address - kBase), n);
}

// The same record enciphered with a key that is not the program's.
QByteArray foreignEncodedData(quint16 address, const QByteArray& plain)
{
    // Builds the plain record, drops the ':' and line ending, and enciphers from byte 4 on, past
    // the length, the two address bytes and the type. It uses a key that is not the program's. The
    // checksum still matches the plain bytes.
    AesContext ctx;
    const quint8 key[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    aesSetKey(&ctx, key, 16);
    QByteArray bytes = QByteArray::fromHex(data(address, plain).mid(1).trimmed());
    encipherRecordBlock(ctx, reinterpret_cast<quint8*>(bytes.data()) + 4);
    return ':' + bytes.toHex() + "\r\n";
}

// One hexadecimal digit of line `line` (0-based) changed.
QByteArray flipDigit(QByteArray text, int line, int column)
{
    // Finds the start of the wanted line by stepping past one '\n' per earlier line. `column`
    // counts from the ':' at the line's start.
    int at = 0;
    for (int i = 0; i < line; ++i)
        at = text.indexOf('\n', at) + 1;
    // Any digit other than '0' becomes '0' and a '0' becomes '1', so the digit always changes.
    text[at + column] = text[at + column] == '0' ? '1' : '0';
    return text;
}

} // namespace

class TestHexManager : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void crc_data();
    void crc();
    void imageRules_data();
    void imageRules();
    void longRecordsAreDeciphered();
    void plainImageIsItsBytes();
    void uploadability_data();
    void uploadability();
    void recordsTheCrcCovers();
    void informationTextEncoding_data();
    void informationTextEncoding();
    void unalignedStartCountsErasedBytes();
    void infoLine_data();
    void infoLine();
    void infoKeptFromEarlierLoad();
    void unreadableFileKeepsState();
    void getRecord();
    void ehexLayout();
    void ehexRoundTripMatchesObjcopy_data();
    void ehexRoundTripMatchesObjcopy();
    void fileForms_data();
    void fileForms();
    void specialFilesAreNotRead_data();
    void specialFilesAreNotRead();
    void writerFailures();
    void writerOverwritesReadOnlyOutput();
    void writerTouchesNothingElse();
    void writerKeepsOldOutputWhenDiskIsFull();

private:
    // Recreated in init() before every slot, so loaded state never leaks from one test into the
    // next.
    std::unique_ptr<HexManager> m_hex;
    std::unique_ptr<QTemporaryDir> m_dir;
};

void TestHexManager::init()
{
    m_hex = std::make_unique<HexManager>();
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
}

void TestHexManager::crc_data()
{
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<int>("expected");
    // Empty and all-zero inputs both give 0. The register starts at zero, and zero bytes leave it
    // there.
    QTest::newRow("empty") << QByteArray() << 0;
    QTest::newRow("check value") << QByteArray("123456789") << 0x31C3;
    QTest::newRow("one byte") << QByteArray("A") << 0x58E5;
    QTest::newRow("zeros") << QByteArray(4, '\0') << 0;
}

void TestHexManager::crc()
{
    QFETCH(QByteArray, input);
    QFETCH(int, expected);
    QCOMPARE(int(crc16(reinterpret_cast<const quint8*>(input.constData()), quint32(input.size()))),
             expected);
}

void TestHexManager::imageRules_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<int>("records");
    QTest::addColumn<quint32>("start");
    QTest::addColumn<quint32>("end");

    const QByteArray four = counting(4, 0x10);
    // An upper address of 0x1D00 with data at 0x10 lands 0x10 bytes into the image. Four bytes
    // give the range kBase+0x10 to kBase+0x14.
    QTest::newRow("physical address under 1D00")
        << linear(0x1D00) + data(0x0010, four) + endOfFile() << true << 3 << kBase + 0x10
        << kBase + 0x14;
    QTest::newRow("kseg0 address under 9D00") << linear(0x9D00) + data(0x0010, four) + endOfFile()
                                              << true << 3 << kBase + 0x10 << kBase + 0x14;
    // Boot flash at 0x1FC0 is read and counted (6 records with the end-of-file), but it neither
    // fills the image nor widens the range.
    QTest::newRow("boot flash counts for nothing")
        << linear(0x1D00) + data(0x0010, four) + linear(0x1FC0) + data(0, counting(12)) +
               data(0x2FF0, four) + endOfFile()
        << true << 6 << kBase + 0x10 << kBase + 0x14;
    // Five bytes at 0x100 end at 0x105, and the end is rounded up to the next multiple of four,
    // 0x108.
    QTest::newRow("end rounded up to four")
        << linear(0x1D00) + data(0x0100, counting(5)) + endOfFile() << true << 3 << kBase + 0x100
        << kBase + 0x108;
    // 0x1D4FFFFC is the last word, so the window ends 0x500000 bytes past its start.
    QTest::newRow("last word of the flash") << linear(0x1D4F) + data(0xFFFC, four) + endOfFile()
                                            << true << 3 << kBase + 0x4FFFFC << kBase + 0x500000;
    // Eight bytes from 0x1D4FFFFC would cross the window's end, so the whole record is left out of
    // the image. It is still counted as one of the 5 records.
    QTest::newRow("past the flash end is skipped")
        << linear(0x1D00) + data(0, four) + linear(0x1D4F) + data(0xFFFC, counting(8)) + endOfFile()
        << true << 5 << kBase << kBase + 4;
    QTest::newRow("below the flash is skipped")
        << linear(0x1CFF) + data(0xFFF0, four) + linear(0x1D00) + data(0x20, four) + endOfFile()
        << true << 5 << kBase + 0x20 << kBase + 0x24;
    // A segment base of 0x1000 shifts addresses by 0x10000, far below the flash. A range with
    // nothing placed reads as 0 to 0.
    QTest::newRow("segment base cannot reach the flash")
        << segment(0x1000) + data(0x00F8, four) + endOfFile() << true << 3 << 0u << 0u;
    // The segment record resets the upper linear address, so data at 0x10 falls below the flash.
    QTest::newRow("segment record clears the linear base")
        << linear(0x1D00) + segment(0) + data(0x10, four) + endOfFile() << true << 4 << 0u << 0u;
    // Records after an end-of-file are still read. Data at 0x10 lands nowhere because the base was
    // cleared, and only the data at 0x40 after a new linear record counts.
    QTest::newRow("end of file clears the bases, reading goes on")
        << linear(0x1D00) + endOfFile() + data(0x10, four) + linear(0x1D00) + data(0x40, four)
        << true << 5 << kBase + 0x40 << kBase + 0x44;
    // Without an end-of-file record the file is invalid, yet the data read is still placed and
    // still sets the range.
    QTest::newRow("no end-of-file record: cut short")
        << linear(0x1D00) + data(0x10, four) + data(0x40, four) << false << 3 << kBase + 0x10
        << kBase + 0x44;
    // A type 05 start-address record also clears the base, so the data that follows misses the
    // flash.
    QTest::newRow("start address record clears the bases")
        << linear(0x1D00) + record(0x05, 0, counting(4)) + data(0x10, four) + endOfFile() << true
        << 4 << 0u << 0u;
    // Blanks, tabs and empty lines around records are skipped and are not counted as records.
    QTest::newRow("blank lines and blanks around lines")
        << "\r\n  " + linear(0x1D00).trimmed() + "  \r\n\r\n\t" + data(0x10, four).trimmed() +
               "\t\n\n" + endOfFile() + "\n\n"
        << true << 3 << kBase + 0x10 << kBase + 0x14;
    QTest::newRow("LF endings, lower case")
        << linear(0x1D00).toLower().replace("\r", "") +
               data(0x10, four).toLower().replace("\r", "") + endOfFile().replace("\r", "")
        << true << 3 << kBase + 0x10 << kBase + 0x14;
    // An unknown line ends reading: the data at 0x40 after it is neither counted nor placed.
    QTest::newRow("foreign line stops reading")
        << linear(0x1D00) + data(0x10, four) + "# comment\r\n" + data(0x40, four) << false << 2
        << kBase + 0x10 << kBase + 0x14;
    QTest::newRow("no records") << QByteArray(";Manufacturer: x\r\n\r\n") << false << 0 << 0u << 0u;
    QTest::newRow("empty file") << QByteArray() << false << 0 << 0u << 0u;
    QTest::newRow("only information and end of file")
        << ";Version: 1.0\r\n" + endOfFile() << true << 1 << 0u << 0u;
    // A length of 0x10 with only three bytes on the line stops reading at that line. The two
    // records before it stay.
    QTest::newRow("length byte claims more than the line holds")
        << linear(0x1D00) + data(0x10, four) + ":10001000AABBCC\r\n" + data(0x40, four) << false
        << 2 << kBase + 0x10 << kBase + 0x14;
    QTest::newRow("empty record line")
        << linear(0x1D00) + ":\r\n" + data(0x40, four) << false << 1 << 0u << 0u;
    // The line holds 1025 bytes' worth of digits, more than a record may hold, so reading stops
    // there.
    QTest::newRow("record longer than the working buffer")
        << linear(0x1D00) + ':' + QByteArray(2 * 1025, 'F') + "\r\n"
        << false << 1 << 0u << 0u;
    QTest::newRow("odd number of digits") << linear(0x1D00) + ":040010001011121387F" + "\r\n"
                                          << false << 1 << 0u << 0u;
    // A zero-length record places nothing but still moves the end to its address, 0x40.
    QTest::newRow("data record of length 0 counts for the range")
        << linear(0x1D00) + data(0x10, four) + data(0x40, QByteArray()) + endOfFile() << true << 4
        << kBase + 0x10 << kBase + 0x40;
}

// loadHexFile returns true whenever the file could be read, even if its contents are invalid.
// Validity shows in info().valid.
void TestHexManager::imageRules()
{
    QFETCH(QByteArray, text);
    QFETCH(bool, valid);
    QFETCH(int, records);
    QFETCH(quint32, start);
    QFETCH(quint32, end);
    const QString path = m_dir->filePath(QStringLiteral("in.hex"));
    QVERIFY(writeFile(path, text));
    QVERIFY(m_hex->loadHexFile(path));
    QCOMPARE(m_hex->info().valid, valid);
    QCOMPARE(m_hex->recordCount(), records);
    QCOMPARE(m_hex->info().fileSize, text.size());
    QCOMPARE(m_hex->filePath(), path);
    // Addresses are compared as hexadecimal text so that a failure prints readable addresses.
    QCOMPARE(QString::number(m_hex->startAddress(), 16), QString::number(start, 16));
    QCOMPARE(QString::number(m_hex->endAddress(), 16), QString::number(end, 16));
    const quint32 size = end - start;
    // The CRC covers exactly the bytes from start to end in the image, and is 0 when the range is
    // empty.
    QCOMPARE(m_hex->crc(), size ? crc16(m_hex->image() + (start - kBase), size) : quint16(0));
    if (size) {
        // The byte just before the range must still be erased (0xff). This shows nothing was
        // placed below the start.
        if (start > kBase)
            QCOMPARE(m_hex->image()[start - kBase - 1], quint8(0xff));
        const QByteArray placed = imageBytes(*m_hex, start, 4);
        QVERIFY2(placed != QByteArray(4, '\xff'), placed.toHex().constData());
    } else {
        // With an empty range, the first 64 bytes of the image must still be erased.
        QCOMPARE(imageBytes(*m_hex, kBase, 64), QByteArray(64, '\xff'));
    }
}

void TestHexManager::longRecordsAreDeciphered()
{
    const QByteArray p16 = counting(16, 0x00);
    const QByteArray p32 = counting(32, 0x40);
    const QByteArray p15 = counting(15, 0x80);
    const QByteArray text = ";Manufacturer: m\r\n" + linear(0x1D00) + encodedData(0x0000, p16) +
                            encodedData(0x0010, p32) + encodedData(0x0030, p15) + endOfFile();
    const QString path = m_dir->filePath(QStringLiteral("in.EHEX"));
    QVERIFY(writeFile(path, text));
    QVERIFY(m_hex->loadHexFile(path));
    QVERIFY(m_hex->info().valid);
    QCOMPARE(imageBytes(*m_hex, kBase, 63).toHex(), (p16 + p32 + p15).toHex());
    QCOMPARE(m_hex->endAddress(), kBase + 64);
    QCOMPARE(quint8(m_hex->image()[63]), quint8(0xff));
    // The records stay as the file holds them: enciphered.
    QCOMPARE(m_hex->record(1).mid(4, 16), QByteArray::fromHex(encodedData(0, p16).mid(9, 32)));
    // Only the first 16 data bytes of a record are enciphered. Bytes 20 to 35 of the 32-byte
    // record therefore hold p32's second half in plain.
    QCOMPARE(m_hex->record(2).mid(20, 16), p32.mid(16));
}

void TestHexManager::plainImageIsItsBytes()
{
    // 64 records of 16 bytes: the image and CRC of the plain file and of its encoded file
    // are those of the data itself.
    QByteArray plainText = linear(0x1D00);
    QByteArray encodedText = linear(0x1D00);
    QByteArray flat;
    // 64 records of 16 bytes each fill 1024 contiguous bytes from the image base.
    for (int r = 0; r < 64; ++r) {
        const QByteArray bytes = counting(16, quint8(r * 3));
        plainText += data(quint16(r * 16), bytes);
        encodedText += encodedData(quint16(r * 16), bytes);
        flat += bytes;
    }
    plainText += endOfFile();
    encodedText += endOfFile();
    const quint16 expected = crc16(reinterpret_cast<const quint8*>(flat.constData()), 1024);
    // Both forms must decode to the same image and CRC.
    for (const QByteArray& text : {plainText, encodedText}) {
        m_hex->loadHexText(text);
        QVERIFY(m_hex->info().valid);
        QCOMPARE(imageBytes(*m_hex, kBase, 1024).toHex(), flat.toHex());
        QCOMPARE(m_hex->crc(), expected);
    }
}

void TestHexManager::uploadability_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<bool>("uploadable");
    QTest::addColumn<QString>("problem");
    QTest::addColumn<int>("outside");
    QTest::addColumn<int>("straddling");

    const QByteArray p16 = counting(16, 0x30);
    const QByteArray program = linear(0x1D00) + encodedData(0, p16) + encodedData(0x10, p16);
    const QByteArray config = linear(0x1FC0) + encodedData(0x2FF0, p16);
    // The configuration record at 0x1FC02FF0 lies outside the image, which makes one outside
    // record. The file is still uploadable.
    QTest::newRow("program flash and configuration words")
        << program + config + endOfFile() << true << QString() << 1 << 0;
    QTest::newRow("only boot flash")
        << config + endOfFile() << false << QStringLiteral("nothing in it lies") << 1 << 0;
    // 0x1D600000 lies past the window, which ends 0x500000 bytes after its start.
    QTest::newRow("only 0x1D600000") << linear(0x1D60) + encodedData(0, p16) + endOfFile() << false
                                     << QStringLiteral("nothing in it lies") << 1 << 0;
    // With no linear record, the address 0x1000 is far below the flash.
    QTest::newRow("only 0x00001000") << encodedData(0x1000, p16) + endOfFile() << false
                                     << QStringLiteral("nothing in it lies") << 1 << 0;
    // The linear record for the program flash has no data after it, so nothing lands in the
    // window.
    QTest::newRow("cut before the first program flash record")
        << config + linear(0x1D00) + endOfFile() << false << QStringLiteral("nothing in it lies")
        << 1 << 0;
    QTest::newRow("cut at a line boundary")
        << program << false
        << QStringLiteral("not a valid firmware file: line 3: the file ends without an "
                          "end-of-file record; it may be cut short")
        << 0 << 0;
    QTest::newRow("data after the end-of-file record is read")
        << config + endOfFile() + program << true << QString() << 1 << 0;
    // A 16-byte record at 0x1D4FFFF8 crosses the window's end. It is counted as straddling rather
    // than outside, and the file stays uploadable.
    QTest::newRow("a record straddling the end of the window")
        << program + linear(0x1D4F) + encodedData(0xFFF8, p16) + endOfFile() << true << QString()
        << 0 << 1;
    // A plain file loads as valid but is refused for upload.
    QTest::newRow("plain file") << linear(0x1D00) + data(0, p16) + endOfFile() << false
                                << QStringLiteral("not an encoded firmware file") << 0 << 0;
}

void TestHexManager::uploadability()
{
    QFETCH(QByteArray, text);
    QFETCH(bool, uploadable);
    QFETCH(QString, problem);
    QFETCH(int, outside);
    QFETCH(int, straddling);
    m_hex->loadHexText(text);
    QCOMPARE(m_hex->isUploadable(), uploadable);
    // The expected problem is a prefix, so the rest of the message may vary. The next check still
    // requires that no problem means an empty text.
    QVERIFY2(m_hex->uploadProblem().startsWith(problem), qPrintable(m_hex->uploadProblem()));
    QCOMPARE(m_hex->uploadProblem().isEmpty(), problem.isEmpty());
    QCOMPARE(m_hex->recordsOutsideImage(), outside);
    QCOMPARE(m_hex->recordsStraddlingImage(), straddling);
}

void TestHexManager::recordsTheCrcCovers()
{
    // What a device's CRC over the image range would show lost: data in the image, and an
    // address record that such data follows. Not boot flash, nor its address record, nor the
    // end of the file.
    using namespace HexText;
    const QByteArray p16 = counting(16, 0x40);
    m_hex->loadHexText(linear(0x1D00) + data(0, p16) + data(0x10, p16) + linear(0x1FC0) +
                       data(0x2FF0, p16) + linear(0x1D00) + data(0x20, p16) + linear(0x1D00) +
                       endOfFile());
    QCOMPARE(m_hex->recordCount(), 9);
    QList<bool> covered;
    for (int i = 0; i < m_hex->recordCount(); ++i)
        covered << m_hex->crcCovers(i);
    // The 9 records are: linear, data, data (covered); boot linear, boot data (not); linear
    // followed by image data, data (covered); a trailing linear followed only by end-of-file, and
    // the end-of-file itself (not).
    QCOMPARE(covered, (QList<bool>{true, true, true, false, false, true, true, false, false}));
    // Indices outside 0 to recordCount()-1 are not covered.
    QVERIFY(!m_hex->crcCovers(-1));
    QVERIFY(!m_hex->crcCovers(9));
}

void TestHexManager::informationTextEncoding_data()
{
    // UTF-8 where the bytes are that, else the platform's 8-bit encoding (as written).
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("text");
    QTest::newRow("ASCII") << QByteArray("Orvin") << QStringLiteral("Orvin");
    QTest::newRow("UTF-8") << QByteArray("M\xc3\xbcller \xe2\x82\xac")
                           << QStringLiteral("M\u00fcller \u20ac");
    QTest::newRow("8-bit") << QByteArray("M\xfcller")
                           << QString::fromLocal8Bit(QByteArray("M\xfcller"));
    // The overlong pair C0 AF is not valid UTF-8, so the whole text falls back to the local 8-bit
    // encoding.
    QTest::newRow("overlong UTF-8 is not UTF-8") << QByteArray("a\xc0\xaf"
                                                               "b")
                                                 << QString::fromLocal8Bit(QByteArray("a\xc0\xaf"
                                                                                      "b"));
    // A lead byte with its continuation cut off also rules out UTF-8.
    QTest::newRow("a sequence cut short")
        << QByteArray("ab\xc3") << QString::fromLocal8Bit(QByteArray("ab\xc3"));
}

void TestHexManager::informationTextEncoding()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, text);
    m_hex->loadHexText(";Manufacturer: " + bytes + "\r\n" + HexText::linear(0x1D00) +
                       HexText::endOfFile());
    QCOMPARE(m_hex->info().manufacturer, text);
}

void TestHexManager::unalignedStartCountsErasedBytes()
{
    const QString path = m_dir->filePath(QStringLiteral("in.hex"));
    // Three bytes at offset 2 with no end-of-file record. Loading still returns true and places
    // them.
    QVERIFY(writeFile(path, linear(0x1D00) + data(0x0002, QByteArray("\x01\x02\x03", 3))));
    QVERIFY(m_hex->loadHexFile(path));
    // The start is aligned down to the base and the end (offset 5) up to 8. The CRC therefore
    // covers two erased bytes before the data and three after it.
    QCOMPARE(m_hex->startAddress(), kBase);
    QCOMPARE(m_hex->endAddress(), kBase + 8);
    const QByteArray expected("\xff\xff\x01\x02\x03\xff\xff\xff", 8);
    QCOMPARE(m_hex->crc(), crc16(reinterpret_cast<const quint8*>(expected.constData()), 8));
}

void TestHexManager::infoLine_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<QString>("manufacturer");
    QTest::addColumn<QString>("deviceName");
    QTest::addColumn<quint32>("typeId");
    QTest::addColumn<int>("partId");
    QTest::addColumn<int>("major");
    QTest::addColumn<int>("minor");
    QTest::addColumn<QString>("releaseNote");
    // Start: manufacturer "M", device "D", type 7, part 8, version 1.9, note "N".
    QTest::newRow("manufacturer") << ";Manufacturer:  Orvin Ltd "
                                  << "Orvin Ltd"
                                  << "D" << 7u << 8 << 1 << 9 << "N";
    QTest::newRow("key in any case, runs of blanks") << ";DEVICE    NAME: Lamp"
                                                     << "M"
                                                     << "Lamp" << 7u << 8 << 1 << 9 << "N";
    QTest::newRow("blank before the key spoils it") << "; Manufacturer: X"
                                                    << "M"
                                                    << "D" << 7u << 8 << 1 << 9 << "N";
    QTest::newRow("colon in the value spoils it") << ";Release Note: fixes: many"
                                                  << "M"
                                                  << "D" << 7u << 8 << 1 << 9 << "N";
    QTest::newRow("type id") << ";Type Id: 4000"
                             << "M"
                             << "D" << 4000u << 8 << 1 << 9 << "N";
    QTest::newRow("type id not a number") << ";Type Id: x1"
                                          << "M"
                                          << "D" << 0u << 8 << 1 << 9 << "N";
    // Only the low byte is kept: 300 & 0xFF = 44.
    QTest::newRow("part id keeps the low byte") << ";Part Id: 300"
                                                << "M"
                                                << "D" << 7u << 44 << 1 << 9 << "N";
    QTest::newRow("version") << ";Version: 2.50"
                             << "M"
                             << "D" << 7u << 8 << 2 << 50 << "N";
    // A version with no minor part leaves the old minor (9) in place.
    QTest::newRow("version without minor") << ";Version: 3"
                                           << "M"
                                           << "D" << 7u << 8 << 3 << 9 << "N";
    // A third version part is ignored.
    QTest::newRow("version with three parts") << ";Version: 1.2.3"
                                              << "M"
                                              << "D" << 7u << 8 << 1 << 2 << "N";
    QTest::newRow("unknown key") << ";Build: 5"
                                 << "M"
                                 << "D" << 7u << 8 << 1 << 9 << "N";
    QTest::newRow("release note") << ";Release Note: <b>bold</b>"
                                  << "M"
                                  << "D" << 7u << 8 << 1 << 9 << "<b>bold</b>";
}

void TestHexManager::infoLine()
{
    QFETCH(QString, line);
    FirmwareInfo& info = m_hex->info();
    // Every field gets a known value first, so a field a line does not set shows up unchanged in
    // the checks.
    info.manufacturer = QStringLiteral("M");
    info.deviceName = QStringLiteral("D");
    info.typeId = 7;
    info.partId = 8;
    info.majorVersion = 1;
    info.minorVersion = 9;
    info.releaseNote = QStringLiteral("N");
    // parseInfoLine writes into the same FirmwareInfo that info() returned by reference above.
    m_hex->parseInfoLine(line);
    QTEST(info.manufacturer, "manufacturer");
    QTEST(info.deviceName, "deviceName");
    QTEST(info.typeId, "typeId");
    QTEST(int(info.partId), "partId");
    QTEST(int(info.majorVersion), "major");
    QTEST(int(info.minorVersion), "minor");
    QTEST(info.releaseNote, "releaseNote");
}

void TestHexManager::infoKeptFromEarlierLoad()
{
    const QString a = m_dir->filePath(QStringLiteral("a.hex"));
    const QString b = m_dir->filePath(QStringLiteral("b.hex"));
    QVERIFY(writeFile(a, ";Manufacturer: First\r\n;Part Id: 4\r\n" + linear(0x1D00)));
    QVERIFY(writeFile(b, ";Part Id: 5\r\n" + linear(0x1D00)));
    QVERIFY(m_hex->loadHexFile(a));
    QVERIFY(m_hex->loadHexFile(b));
    // Loading b does not reset the manufacturer read from a. Only keys present in the new file
    // overwrite.
    QCOMPARE(m_hex->info().manufacturer, QStringLiteral("First"));
    QCOMPARE(int(m_hex->info().partId), 5);
}

void TestHexManager::unreadableFileKeepsState()
{
    const QString a = m_dir->filePath(QStringLiteral("a.hex"));
    QVERIFY(writeFile(a, ";Manufacturer: First\r\n" + linear(0x1D00) + data(0, counting(4)) +
                             endOfFile()));
    QVERIFY(m_hex->loadHexFile(a));
    // QTest fails the slot unless exactly this debug message is printed.
    QTest::ignoreMessage(QtDebugMsg, "Cannot open input file.");
    QVERIFY(!m_hex->loadHexFile(m_dir->filePath(QStringLiteral("missing.hex"))));
    QVERIFY(m_hex->info().valid);
    // A failed load leaves the validity, size, path, records and range of the earlier file
    // untouched.
    QCOMPARE(m_hex->info().fileSize, int(QFileInfo(a).size())); // nothing of the old file changes
    QCOMPARE(m_hex->filePath(), a);
    QCOMPARE(m_hex->recordCount(), 3);
    QCOMPARE(m_hex->endAddress(), kBase + 4);
}

void TestHexManager::getRecord()
{
    const QString a = m_dir->filePath(QStringLiteral("a.hex"));
    QVERIFY(writeFile(a, linear(0x1D00) + data(0x10, counting(32))));
    QVERIFY(m_hex->loadHexFile(a));
    quint8 buffer[HexManager::kMaxRecordBytes];
    // A linear record is 7 bytes: length, two address bytes, type, two data bytes and checksum.
    // The 32-byte data record is 4 + 32 + 1 = 37.
    QCOMPARE(m_hex->getRecord(0, buffer), 7);
    QCOMPARE(QByteArray(reinterpret_cast<char*>(buffer), 7).toHex(), QByteArray("020000041d00dd"));
    QCOMPARE(m_hex->getRecord(1, buffer), 37);
    // An index past the last record, or a negative one, yields 0 bytes.
    QCOMPARE(m_hex->getRecord(2, buffer), 0);
    QCOMPARE(m_hex->getRecord(-1, buffer), 0);
}

void TestHexManager::ehexLayout()
{
    const QString in = m_dir->filePath(QStringLiteral("app.hex"));
    const QString out = m_dir->filePath(QStringLiteral("app.EHEX"));
    const QByteArray plain32 = counting(32, 0x20);
    QVERIFY(writeFile(in, ";Manufacturer: FromFile\r\n" + linear(0x1D00) + data(0, plain32) +
                              data(0x20, counting(8)) + endOfFile()));
    FirmwareInfo info;
    info.manufacturer = QStringLiteral(" Orvin ");
    info.deviceName = QStringLiteral("Dimmer: 4ch");
    // 4000000000 − 2^32 = −294967296 is written, and reading it back into a quint32 restores
    // 4000000000.
    info.typeId = 4000000000u; // written as the parser reads it back: signed
    info.partId = 12;
    info.majorVersion = 1;
    info.minorVersion = 5;
    info.releaseNote = QStringLiteral("two\nlines");
    QVERIFY(m_hex->encodeHexFile(in, out, &info));
    const QByteArray text = readFile(out);
    QList<QByteArray> lines = text.split('\n');
    QCOMPARE(lines.takeLast(), QByteArray()); // nothing after the last CR LF
    QCOMPARE(lines.size(), 10);
    for (const QByteArray& l : lines)
        QVERIFY2(l.endsWith('\r'), l.constData());
    // The value is written as given, so ": " plus " Orvin " gives two blanks after the colon.
    QCOMPARE(lines[0], QByteArray(";Manufacturer:  Orvin \r"));
    QCOMPARE(lines[1], QByteArray(";Device Name: Dimmer: 4ch\r"));
    QCOMPARE(lines[2], QByteArray(";Type Id: -294967296\r"));
    QCOMPARE(lines[3], QByteArray(";Part Id: 12\r"));
    QCOMPARE(lines[4], QByteArray(";Version: 1.5\r"));
    // The newline in the release note becomes a blank, keeping the note on one line.
    QCOMPARE(lines[5], QByteArray(";Release Note: two lines\r"));
    QCOMPARE(lines[6], QByteArray(":020000041d00dd\r"));
    // 32-byte record: first 16 data bytes enciphered, the rest and the checksum as in the source.
    const QByteArray source = data(0, plain32).trimmed().toLower();
    // The line is one longer than the trimmed source because of its '\r'. Digits 9 to 40 are the
    // first 16 data bytes.
    QCOMPARE(lines[7].size(), source.size() + 1);
    QCOMPARE(lines[7].left(9), source.left(9));
    QVERIFY(lines[7].mid(9, 32) != source.mid(9, 32));
    QCOMPARE(lines[7].mid(41), source.mid(41) + '\r');
    // An 8-byte record is not enciphered. chopped(1) drops the '\n' and keeps the '\r'.
    QCOMPARE(lines[8], data(0x20, counting(8)).toLower().chopped(1));
    QCOMPARE(lines[9], QByteArray(":00000001ff\r"));
    // From the first record on, the output is all lower case.
    QCOMPARE(text.mid(text.indexOf("\r\n:")), text.mid(text.indexOf("\r\n:")).toLower());
    // The written file has no write permission for anyone.
    QCOMPARE(QFile::permissions(out) & (QFile::WriteOwner | QFile::WriteGroup | QFile::WriteOther),
             QFile::Permissions());

    // Read back: the colon in the device name spoils its line, the rest is as written.
    HexManager back;
    QVERIFY(back.loadHexFile(out));
    QVERIFY(back.info().valid);
    QCOMPARE(back.info().manufacturer, QStringLiteral("Orvin"));
    // The second colon in "Dimmer: 4ch" makes the reader ignore the device name line, so the name
    // stays empty.
    QCOMPARE(back.info().deviceName, QString());
    QCOMPARE(back.info().typeId, 4000000000u);
    QCOMPARE(int(back.info().minorVersion), 5);
    QCOMPARE(imageBytes(back, kBase, 40).toHex(), (plain32 + counting(8)).toHex());
}

void TestHexManager::ehexRoundTripMatchesObjcopy_data()
{
    QTest::addColumn<QString>("file");
    QTest::newRow("XC32, 16-byte records, CRLF") << "real_04_mx340_xc32v2_release_crlf.hex";
    QTest::newRow("32-byte records") << "syn_03_rec32_mixed_from_real_04.hex";
    QTest::newRow("unordered, odd lengths") << "real_03_mz2048efh_mikroc_unordered.hex";
    QTest::newRow("redundant address records") << "real_05_mx795_xc32_large.hex";
    QTest::newRow("kseg virtual addresses") << "real_02_mz2048efm_rust_llvm_kseg_9d00.hex";
}

void TestHexManager::ehexRoundTripMatchesObjcopy()
{
    QFETCH(QString, file);
    // TESTDATA_DIR is a build-time path. Slots skip when the images or objcopy are absent.
    const QString source = QDir(QStringLiteral(TESTDATA_DIR)).filePath(file);
    if (!QFile::exists(source))
        QSKIP("the real HEX images are not beside the repository");
    if (QStandardPaths::findExecutable(QStringLiteral("objcopy")).isEmpty())
        QSKIP("objcopy is not installed");

    const QString out = m_dir->filePath(QStringLiteral("fw.EHEX"));
    QVERIFY(m_hex->encodeHexFile(source, out, nullptr));
    HexManager ehex;
    QVERIFY(ehex.loadHexFile(out));
    QVERIFY(ehex.info().valid);
    QCOMPARE(ehex.recordCount(), m_hex->recordCount());
    // The start must fall in the image window's top 12 address bits.
    QCOMPARE(ehex.startAddress() & 0xFFF00000u, kBase);
    QVERIFY(ehex.endAddress() > ehex.startAddress());

    // objcopy lays out only the program flash part: boot flash and configuration words are
    // removed by keeping the sections that start in the program flash window.
    QProcess sections;
    // objdump -h lists each section with its name in field 1 and its address in field 3.
    sections.start(QStringLiteral("objdump"), {QStringLiteral("-h"), source});
    QVERIFY(sections.waitForFinished(60000));
    QStringList args{QStringLiteral("-I"),         QStringLiteral("ihex"),
                     QStringLiteral("-O"),         QStringLiteral("binary"),
                     QStringLiteral("--gap-fill"), QStringLiteral("0xff")};
    for (const QByteArray& line : sections.readAllStandardOutput().split('\n')) {
        const QList<QByteArray> f = line.simplified().split(' ');
        if (f.size() < 4 || !f[1].startsWith(".sec"))
            continue;
        // Setting the top bit maps a physical address onto the virtual one, so either kind
        // compares against kBase.
        const quint32 vma = f[3].toUInt(nullptr, 16) | 0x80000000u;
        if (vma < kBase || vma >= kBase + HexManager::kImageSize)
            args << QStringLiteral("--remove-section=") + QString::fromLatin1(f[1]);
    }
    const QString bin = m_dir->filePath(QStringLiteral("fw.bin"));
    args << source << bin;
    QCOMPARE(QProcess::execute(QStringLiteral("objcopy"), args), 0);
    const QByteArray flat = readFile(bin);
    // The binary starts at the lowest program flash address; our range starts aligned down.
    int lead = 0;
    while (lead < 4 && ehex.image()[ehex.startAddress() - kBase + quint32(lead)] == 0xff)
        ++lead;
    const QByteArray ours = imageBytes(ehex, ehex.startAddress() + quint32(lead),
                                       int(ehex.endAddress() - ehex.startAddress()) - lead);
    // Our end is rounded up to four, so objcopy's output may be shorter. Any tail beyond it must
    // be erased.
    QVERIFY(flat.size() <= ours.size());
    QCOMPARE(ours.left(flat.size()) == flat, true);
    QCOMPARE(ours.mid(flat.size()), QByteArray(ours.size() - flat.size(), '\xff'));
}

void TestHexManager::fileForms_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<int>("form");
    QTest::addColumn<QString>("error");

    const QByteArray p16 = counting(16, 0x30);
    const QByteArray plain = linear(0x1D00) + data(0, p16) + data(0x10, counting(32)) +
                             data(0x30, counting(4)) + endOfFile();
    // The last data record is 4 bytes in both texts. Records that short are never enciphered.
    const QByteArray encoded = linear(0x1D00) + encodedData(0, p16) +
                               encodedData(0x10, counting(32)) + data(0x30, counting(4)) +
                               endOfFile();
    using F = HexManager::Form;
    QTest::newRow("plain") << plain << int(F::Plain) << QString();
    QTest::newRow("encoded") << encoded << int(F::Encoded) << QString();
    // With only short records nothing tells the forms apart, so the file counts as both and can be
    // encoded or uploaded.
    QTest::newRow("only short records") << linear(0x1D00) + data(0, counting(8)) + endOfFile()
                                        << int(F::PlainOrEncoded) << QString();
    QTest::newRow("one digit flipped in a plain record")
        << flipDigit(plain, 1, 20) << int(F::Invalid) << QStringLiteral("line 2: checksum");
    // Column 50 of the 32-byte record lies past digit 40, in its plain second half.
    QTest::newRow("one digit flipped in an encoded record")
        << flipDigit(encoded, 2, 50) << int(F::Invalid) << QStringLiteral("line 3: checksum");
    QTest::newRow("one digit flipped in a short record")
        << flipDigit(encoded, 3, 12) << int(F::Invalid) << QStringLiteral("line 4: checksum");
    // The checksum fits the plain bytes, but the enciphered bytes do not decode under the
    // program's key, so neither reading passes.
    QTest::newRow("encoded with another key")
        << linear(0x1D00) + foreignEncodedData(0, p16) << int(F::Invalid)
        << QStringLiteral("line 2: checksum");
    QTest::newRow("encoded record after plain ones")
        << linear(0x1D00) + data(0, p16) + encodedData(0x10, p16) << int(F::Invalid)
        << QStringLiteral("line 3: encoded record in a plain HEX file");
    QTest::newRow("plain record after encoded ones")
        << linear(0x1D00) + encodedData(0, p16) + data(0x10, p16) << int(F::Invalid)
        << QStringLiteral("line 3: plain record in an encoded file");
    QByteArray loneCr = encoded;
    loneCr.replace(loneCr.indexOf("\r\n:20001000"), 2, "\r");
    QTest::newRow("a lone CR between two records")
        << loneCr << int(F::Invalid) << QStringLiteral("line 2: character that is not");
    QByteArray crOnly = encoded;
    crOnly.replace("\r\n", "\r");
    QTest::newRow("CR only") << crOnly << int(F::Invalid)
                             << QStringLiteral("line 1: character that is not");
    // Four data bytes follow the header, but the length byte says 5.
    QTest::newRow("length byte says more than the line holds")
        << linear(0x1D00) + ":0500100010111213A2\r\n"
        << int(F::Invalid)
        << QStringLiteral("line 2: length byte 5 does not match the 4 data bytes");
    QTest::newRow("a character that is no digit")
        << linear(0x1D00) + ":04001000101112G35F\r\n"
        << int(F::Invalid) << QStringLiteral("line 2: character that is not a hexadecimal digit");
    QTest::newRow("foreign line") << linear(0x1D00) + "#x\r\n"
                                  << int(F::Invalid)
                                  << QStringLiteral(
                                         "line 2: neither a record nor an information line");
    QTest::newRow("no records") << QByteArray(";Version: 1.0\r\n") << int(F::Invalid)
                                << QStringLiteral("no records");
}

void TestHexManager::fileForms()
{
    QFETCH(QByteArray, text);
    QFETCH(int, form);
    QFETCH(QString, error);
    m_hex->loadHexText(text);
    QCOMPARE(int(m_hex->form()), form);
    QCOMPARE(m_hex->info().valid, form != int(HexManager::Form::Invalid));
    // Only Encoded and PlainOrEncoded files can be uploaded.
    QCOMPARE(m_hex->isUploadable(), form == int(HexManager::Form::Encoded) ||
                                        form == int(HexManager::Form::PlainOrEncoded));
    QVERIFY2(error.isEmpty() ? m_hex->errorString().isEmpty()
                             : m_hex->errorString().startsWith(error),
             qPrintable(m_hex->errorString()));

    // A plain file is encoded; an encoded one is refused rather than enciphered twice.
    const QString in = m_dir->filePath(QStringLiteral("in.hex"));
    const QString out = m_dir->filePath(QStringLiteral("out.EHEX"));
    QVERIFY(writeFile(in, text));
    const bool plain =
        form == int(HexManager::Form::Plain) || form == int(HexManager::Form::PlainOrEncoded);
    // Refused inputs print a debug message that starts with "HEX file is", which the slot must
    // expect.
    if (!plain)
        QTest::ignoreMessage(QtDebugMsg, QRegularExpression(QStringLiteral("^HEX file is")));
    const bool written = m_hex->encodeHexFile(in, out, nullptr);
    QCOMPARE(written, plain);
    if (!written) {
        // A refused input leaves no output file behind.
        QVERIFY(!QFile::exists(out));
        return;
    }
    HexManager back;
    QVERIFY(back.loadHexFile(out));
    QVERIFY(back.isUploadable());
    // Encoding must keep every record and yield a file that can be uploaded.
    QCOMPARE(back.recordCount(), m_hex->recordCount());
}

void TestHexManager::specialFilesAreNotRead_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("error");
#ifdef Q_OS_UNIX
    // /dev/zero never ends, so it is refused before any reading.
    QTest::newRow("device that never ends")
        << QStringLiteral("/dev/zero") << QStringLiteral("Not a regular file");
    QTest::newRow("pipe") << QStringLiteral("fifo") << QStringLiteral("Not a regular file");
#endif
    QTest::newRow("folder") << QStringLiteral(".") << QStringLiteral("Is a directory");
    // The system's own words.
    QTest::newRow("missing") << QStringLiteral("none.EHEX") << QString();
    // The file is made one byte over kMaxFileSize by resize, without writing any data.
    QTest::newRow("too large") << QStringLiteral("huge.EHEX")
                               << QStringLiteral("Larger than the 256 MiB");
}

void TestHexManager::specialFilesAreNotRead()
{
    QFETCH(QString, path);
    QFETCH(QString, error);
    // Relative names are placed in the test's temporary folder.
    if (!path.startsWith(QLatin1Char('/')))
        path = m_dir->filePath(path);
    if (path.endsWith(QLatin1String("fifo")))
        QCOMPARE(QProcess::execute(QStringLiteral("mkfifo"), {path}), 0);
    if (error.isEmpty())
        error = openFailure(path);
    if (path.endsWith(QLatin1String("huge.EHEX"))) {
        QFile huge(path);
        QVERIFY(huge.open(QIODevice::WriteOnly) && huge.resize(HexManager::kMaxFileSize + 1));
    }
    const QString loaded = m_dir->filePath(QStringLiteral("a.EHEX"));
    // A good file is loaded first, so the failed load can be shown to keep it.
    QVERIFY(writeFile(loaded, linear(0x1D00) + data(0, counting(4)) + endOfFile()));
    QVERIFY(m_hex->loadHexFile(loaded));
    QTest::ignoreMessage(QtDebugMsg, "Cannot open input file.");
    QVERIFY(!m_hex->loadHexFile(path));
    QVERIFY2(m_hex->errorString().startsWith(error), qPrintable(m_hex->errorString()));
    QCOMPARE(m_hex->filePath(), loaded); // the firmware loaded before stays
    QVERIFY(m_hex->isUploadable());
}

void TestHexManager::writerFailures()
{
    const QString in = m_dir->filePath(QStringLiteral("in.hex"));
    const QString out = m_dir->filePath(QStringLiteral("in.EHEX"));
    QVERIFY(writeFile(in, linear(0x1D00) + data(0, counting(4)) + endOfFile()));

    QTest::ignoreMessage(QtDebugMsg, "Cannot open input file.");
    // A missing input creates no output.
    QVERIFY(!m_hex->encodeHexFile(m_dir->filePath(QStringLiteral("none.hex")), out, nullptr));
    QVERIFY(!QFile::exists(out));

    const QString bad = m_dir->filePath(QStringLiteral("bad.hex"));
    QVERIFY(writeFile(bad, linear(0x1D00) + "garbage\r\n"));
    // A stale output must stay byte for byte when the input is invalid.
    QVERIFY(writeFile(out, "old"));
    QTest::ignoreMessage(QtDebugMsg, "HEX file is INVALID.");
    QVERIFY(!m_hex->encodeHexFile(bad, out, nullptr));
    QCOMPARE(readFile(out), QByteArray("old"));

    // An output that cannot be removed (here a folder that holds a file) stays as it was.
    const QString folder = m_dir->filePath(QStringLiteral("taken.EHEX"));
    QVERIFY(QDir().mkpath(folder));
    QVERIFY(writeFile(folder + QStringLiteral("/keep"), "x"));
    QTest::ignoreMessage(QtDebugMsg, "Cannot overwrite existing file.");
    QVERIFY(!m_hex->encodeHexFile(in, folder, nullptr));
    QVERIFY(QFile::exists(folder + QStringLiteral("/keep")));

    // The input is never written over.
    QTest::ignoreMessage(QtDebugMsg, "Cannot overwrite the input file.");
    // Writing onto the input itself is refused, and the input stays unchanged.
    QVERIFY(!m_hex->encodeHexFile(in, in, nullptr));
    QCOMPARE(readFile(in), linear(0x1D00) + data(0, counting(4)) + endOfFile());

    // An output that cannot be created is a failure, not a success.
    QTest::ignoreMessage(QtDebugMsg, "Cannot write output file.");
    // A folder that does not exist makes the write fail.
    QVERIFY(
        !m_hex->encodeHexFile(in, m_dir->filePath(QStringLiteral("no/such/dir/x.EHEX")), nullptr));
}

void TestHexManager::writerOverwritesReadOnlyOutput()
{
    const QString in = m_dir->filePath(QStringLiteral("in.hex"));
    const QString out = m_dir->filePath(QStringLiteral("in.EHEX"));
    QVERIFY(
        writeFile(in, ";Version: 1.0\r\n" + linear(0x1D00) + data(0, counting(4)) + endOfFile()));
    // The first encode leaves the output read-only, and the second encode must still replace it.
    QVERIFY(m_hex->encodeHexFile(in, out, nullptr));
    FirmwareInfo info = m_hex->info();
    info.minorVersion = 7;
    QVERIFY(m_hex->encodeHexFile(in, out, &info));
    // The second run writes the changed minor version from the passed info, giving 1.7.
    QVERIFY(readFile(out).contains(";Version: 1.7\r\n"));
    QVERIFY(!(QFile::permissions(out) & QFile::WriteOwner));
}

void TestHexManager::writerTouchesNothingElse()
{
    const QString in = m_dir->filePath(QStringLiteral("in.hex"));
    const QByteArray source = linear(0x1D00) + data(0, counting(16)) + endOfFile();
    QVERIFY(writeFile(in, source));
    // Owner-only read and write. QFile::permissions also reports the User flags for a file the
    // test owns, hence the extra flags in the comparisons.
    const QFile::Permissions privateMode = QFile::ReadOwner | QFile::WriteOwner;
    QVERIFY(QFile::setPermissions(in, privateMode));

#ifdef Q_OS_UNIX
    // A link in the output's place: neither the link's target nor the link changes.
    const QString secret = m_dir->filePath(QStringLiteral("secret"));
    QVERIFY(writeFile(secret, "private"));
    QVERIFY(QFile::setPermissions(secret, privateMode));
    const QString link = m_dir->filePath(QStringLiteral("link.EHEX"));
    QVERIFY(QFile::link(secret, link));
    QTest::ignoreMessage(QtDebugMsg, "Cannot overwrite existing file.");
    QVERIFY(!m_hex->encodeHexFile(in, link, nullptr));
    QCOMPARE(m_hex->errorString(), QStringLiteral("Not a regular file"));
    // Neither the target's mode nor its contents change, and the link itself stays a link.
    QCOMPARE(QFile::permissions(secret), privateMode | QFile::ReadUser | QFile::WriteUser);
    QCOMPARE(readFile(secret), QByteArray("private"));
    QVERIFY(QFileInfo(link).isSymLink());
#endif

    // A folder keeps its mode.
    const QString folder = m_dir->filePath(QStringLiteral("folder.EHEX"));
    QVERIFY(QDir().mkpath(folder));
    const QFile::Permissions folderMode = QFile::permissions(folder);
    QTest::ignoreMessage(QtDebugMsg, "Cannot overwrite existing file.");
    QVERIFY(!m_hex->encodeHexFile(in, folder, nullptr));
    QCOMPARE(m_hex->errorString(), QStringLiteral("Is a directory"));
    QCOMPARE(QFile::permissions(folder), folderMode);

#ifdef Q_OS_UNIX
    // A second name of the input is replaced by a new file; the input keeps content and mode.
    const QString hardLink = m_dir->filePath(QStringLiteral("hard.EHEX"));
    // `ln` gives the input a second name. Encoding replaces that name with a new file instead of
    // writing through it.
    QCOMPARE(QProcess::execute(QStringLiteral("ln"), {in, hardLink}), 0);
    QVERIFY(m_hex->encodeHexFile(in, hardLink, nullptr));
    QCOMPARE(readFile(in), source);
    QCOMPARE(QFile::permissions(in), privateMode | QFile::ReadUser | QFile::WriteUser);
    QVERIFY(readFile(hardLink) != source);
    QVERIFY(!(QFile::permissions(hardLink) &
              (QFile::WriteOwner | QFile::WriteGroup | QFile::WriteOther)));
#endif

    // Nothing half-written is left beside the outputs.
    const QStringList left = QDir(m_dir->path()).entryList(QDir::Files | QDir::Hidden);
#ifdef Q_OS_UNIX
    // Only the files the test made remain. No temporary file from the writer is left in the
    // folder.
    QCOMPARE(left, (QStringList{QStringLiteral("hard.EHEX"), QStringLiteral("in.hex"),
                                QStringLiteral("link.EHEX"), QStringLiteral("secret")}));
#else
    QCOMPARE(left, QStringList{QStringLiteral("in.hex")});
#endif
}

void TestHexManager::writerKeepsOldOutputWhenDiskIsFull()
{
    // A small file system of its own (scripts/small-disk-run) that the new output cannot fit.
    const QString disk = qEnvironmentVariable("SMALL_DISK_DIR");
    // SMALL_DISK_DIR must name a file system too small for the new output. Without it the slot
    // skips.
    if (disk.isEmpty())
        QSKIP("needs a small file system (run through scripts/small-disk-run)");
    const QString out = QDir(disk).filePath(QStringLiteral("app.EHEX"));
    const QByteArray old = "old firmware\r\n";
    QVERIFY(writeFile(out, old));
    QVERIFY(QFile::setPermissions(out, QFile::ReadOwner | QFile::ReadOther));
    QByteArray big = linear(0x1D00);
    // 4096 records of 16 bytes fill 64 KiB of flash. Their enciphered text is what must not fit.
    for (int a = 0; a < 0x10000; a += 16)
        big += data(quint16(a), counting(16, quint8(a)));
    const QString in = m_dir->filePath(QStringLiteral("app.hex"));
    QVERIFY(writeFile(in, big + endOfFile()));

    QTest::ignoreMessage(QtDebugMsg, "Cannot write output file.");
    QVERIFY(!m_hex->encodeHexFile(in, out, nullptr));
    QCOMPARE(m_hex->errorString(), QStringLiteral("No space left on device"));
    QCOMPARE(readFile(out), old);
    // The User flags are masked off, since they follow the owner's. The old file must keep its
    // read-only mode.
    QCOMPARE(QFile::permissions(out) & ~(QFile::ReadUser | QFile::WriteUser),
             QFile::ReadOwner | QFile::ReadOther);
    QCOMPARE(QDir(disk).entryList(QDir::Files | QDir::Hidden),
             QStringList{QStringLiteral("app.EHEX")});
}

QTEST_GUILESS_MAIN(TestHexManager)
#include "TestHexManager.moc"
