/*
 * Runs the firmware command-line tool (built at FIRMWARE_CLI) as a child process and checks its
 * info and encode commands through exit codes, standard output and the info command's JSON. Each
 * test gets a fresh temporary folder from init holding a small HEX file with header comment lines.
 * Encode's output is read back with info, so both commands are checked together. The real-image
 * rows read files under TESTDATA_DIR and skip when these are missing.
 */
#include "HexText.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

using namespace HexText;

namespace {
struct Result
{
    // Stays -1 when the process did not finish within the wait or did not exit normally, so a
    // crash never passes as a code.
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};

Result runCli(const QStringList& args)
{
    QProcess p;
    p.start(QStringLiteral(FIRMWARE_CLI), args);
    Result r;
    // On time-out the default Result, with exit code -1 and empty output, is returned.
    if (!p.waitForFinished(60000))
        return r;
    r.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.out = p.readAllStandardOutput();
    r.err = p.readAllStandardError();
    return r;
}

bool writeFile(const QString& path, const QByteArray& content)
{
    QFile f(path);
    // Succeeds only if the file opens and every byte is written.
    return f.open(QIODevice::WriteOnly) && f.write(content) == content.size();
}

QJsonObject infoJson(const QString& path, int* exitCode)
{
    const Result r = runCli({QStringLiteral("info"), path, QStringLiteral("--json")});
    *exitCode = r.exitCode;
    // Output that does not parse gives an empty object, so key checks fail rather than crash.
    return QJsonDocument::fromJson(r.out).object();
}
} // namespace

class TestFirmwareCli : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void infoJsonKeys();
    void infoExitCodes();
    void encodeThenInfo();
    void encodeRefuses_data();
    void encodeRefuses();
    void realImages_data();
    void realImages();

private:
    // Held by pointer so that init can replace it for each test; the old folder goes with the old
    // object.
    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_plain;
};

void TestFirmwareCli::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    m_plain = m_dir->filePath(QStringLiteral("app.hex"));
    // The header comment lines give manufacturer, device name, type 1234, part 5, version 1.10 and
    // a release note, which encode falls back on for any option it is not given.
    QVERIFY(writeFile(m_plain, ";Manufacturer: Orvin\r\n;Device Name: Bar\r\n;Type Id: 1234\r\n"
                               ";Part Id: 5\r\n;Version: 1.10\r\n;Release Note: first\r\n" +
                                   linear(0x1D00) + data(0x0002, counting(5)) + endOfFile()));
}

void TestFirmwareCli::infoJsonKeys()
{
    int code = -1;
    const QJsonObject o = infoJson(m_plain, &code);
    QCOMPARE(code, 0);
    QStringList keys = o.keys();
    QStringList expected{"manufacturer", "deviceName",  "typeId",   "partId", "majorVersion",
                         "minorVersion", "releaseNote", "fileSize", "valid",  "records",
                         "startAddress", "endAddress",  "size",     "crc"};
    keys.sort();
    expected.sort();
    // Both lists are sorted so that only the set of keys counts, not JSON order; exactly these
    // fourteen are expected.
    QCOMPARE(keys, expected);
    QCOMPARE(o.value("manufacturer").toString(), QStringLiteral("Orvin"));
    QCOMPARE(o.value("typeId").toDouble(), 1234.0);
    QCOMPARE(o.value("minorVersion").toInt(), 10);
    QCOMPARE(o.value("valid").toBool(), true);
    QCOMPARE(o.value("records").toInt(), 3);
    // Read as a double because 0x9D000000 is above the largest int; the expected range of
    // 0x9D000000 to 0x9D000008 (size 8) is wider than the five data bytes at offset 2.
    QCOMPARE(o.value("startAddress").toDouble(), double(0x9D000000u));
    QCOMPARE(o.value("endAddress").toDouble(), double(0x9D000008u));
    QCOMPARE(o.value("size").toInt(), 8);
    QCOMPARE(o.value("fileSize").toInt(), int(QFileInfo(m_plain).size()));
    QVERIFY(o.value("crc").isDouble());
}

void TestFirmwareCli::infoExitCodes()
{
    const QString invalid = m_dir->filePath(QStringLiteral("bad.hex"));
    QVERIFY(writeFile(invalid, linear(0x1D00) + "#oops\r\n"));
    int code = -1;
    // The default of true makes a missing valid key fail the check too.
    QCOMPARE(infoJson(invalid, &code).value("valid").toBool(true), false);
    QCOMPARE(code, 1);
    // Exit code 2 covers a missing file, a folder, a missing argument, an unknown option and an
    // unknown command; 1 is kept for a file that reads but is invalid.
    QCOMPARE(runCli({"info", m_dir->filePath("missing.hex")}).exitCode, 2);
    QCOMPARE(runCli({"info", m_dir->path()}).exitCode, 2);
    QCOMPARE(runCli({"info"}).exitCode, 2);
    QCOMPARE(runCli({"info", m_plain, "--bogus"}).exitCode, 2);
    QCOMPARE(runCli({"frobnicate"}).exitCode, 2);
    const Result help = runCli({"info", "--help"});
    QCOMPARE(help.exitCode, 0);
    QVERIFY(help.out.contains("--json"));
    const Result text = runCli({"info", m_plain});
    QCOMPARE(text.exitCode, 0);
    QVERIFY2(text.out.contains("0x9D000000"), text.out.constData());
    QVERIFY2(text.err.isEmpty(), text.err.constData()); // debug lines only with --verbose
}

void TestFirmwareCli::encodeThenInfo()
{
    // Given options win; the rest come from the input's own lines.
    const Result r = runCli({"encode", m_plain, "--type-id", "77", "--version", "2.50"});
    QCOMPARE(r.exitCode, 0);
    // With no -o, the output lands beside the input under the same base name with the EHEX suffix.
    const QString out = m_dir->filePath(QStringLiteral("app.EHEX"));
    QVERIFY(QFile::exists(out));
    int code = -1;
    const QJsonObject o = infoJson(out, &code);
    QCOMPARE(code, 0);
    QCOMPARE(o.value("manufacturer").toString(), QStringLiteral("Orvin"));
    QCOMPARE(o.value("typeId").toInt(), 77);
    QCOMPARE(o.value("partId").toInt(), 5);
    QCOMPARE(o.value("majorVersion").toInt(), 2);
    QCOMPARE(o.value("minorVersion").toInt(), 50);
    QCOMPARE(o.value("releaseNote").toString(), QStringLiteral("first"));
    QCOMPARE(o.value("size").toInt(), 8);

    // Again, onto the read-only result, with an explicit output path.
    const QString other = m_dir->filePath(QStringLiteral("other.bin"));
    QCOMPARE(runCli({"encode", m_plain, "-o", other, "--part-id", "9"}).exitCode, 0);
    // Repeating the same command checks that an existing output file does not make encode fail.
    QCOMPARE(runCli({"encode", m_plain, "-o", other, "--part-id", "9"}).exitCode, 0);
    QCOMPARE(infoJson(other, &code).value("partId").toInt(), 9);
}

void TestFirmwareCli::encodeRefuses_data()
{
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<int>("exitCode");
    // The rows mark the bounds: type id 0 and 100000000 are refused, as are part id 0 and 100;
    // each version part must stay below 100, with exactly two parts; and a 101-character
    // manufacturer is refused.
    QTest::newRow("type id 0") << QStringList{"--type-id", "0"} << 2;
    QTest::newRow("type id too big") << QStringList{"--type-id", "100000000"} << 2;
    QTest::newRow("type id not a number") << QStringList{"--type-id", "12a"} << 2;
    QTest::newRow("part id 0") << QStringList{"--part-id", "0"} << 2;
    QTest::newRow("part id 100") << QStringList{"--part-id", "100"} << 2;
    QTest::newRow("version 100.0") << QStringList{"--version", "100.0"} << 2;
    QTest::newRow("version 1.100") << QStringList{"--version", "1.100"} << 2;
    QTest::newRow("version 1.2.3") << QStringList{"--version", "1.2.3"} << 2;
    QTest::newRow("manufacturer of 101") << QStringList{"--manufacturer", QString(101, 'x')} << 2;
    QTest::newRow("line break") << QStringList{"--release-note", "a\nb"} << 2;
    QTest::newRow("missing value") << QStringList{"--part-id"} << 2;
}

void TestFirmwareCli::encodeRefuses()
{
    QFETCH(QStringList, options);
    const Result r = runCli(QStringList{"encode", m_plain} + options);
    QTEST(r.exitCode, "exitCode");
    QVERIFY2(!r.err.isEmpty(), "a refusal says why");
    // A refused encode must leave no output file behind.
    QVERIFY(!QFile::exists(m_dir->filePath(QStringLiteral("app.EHEX"))));
}

void TestFirmwareCli::realImages_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<double>("end");
    // Different record lengths must not change the decoded range end, 0x9D02E0A8.
    QTest::newRow("16-byte records")
        << "real_04_mx340_xc32v2_release_crlf.hex" << double(0x9D02E0A8u);
    QTest::newRow("32-byte records")
        << "syn_03_rec32_mixed_from_real_04.hex" << double(0x9D02E0A8u);
}

void TestFirmwareCli::realImages()
{
    QFETCH(QString, file);
    QFETCH(double, end);
    const QString source = QDir(QStringLiteral(TESTDATA_DIR)).filePath(file);
    if (!QFile::exists(source))
        QSKIP("the real HEX images are not beside the repository");
    const QString out = m_dir->filePath(QStringLiteral("fw.EHEX"));
    QCOMPARE(runCli({"encode", source, "-o", out, "--type-id", "1", "--part-id", "1"}).exitCode, 0);
    int code = -1;
    const QJsonObject o = infoJson(out, &code);
    QCOMPARE(code, 0);
    QCOMPARE(o.value("startAddress").toDouble(), double(0x9D000000u));
    QCOMPARE(o.value("endAddress").toDouble(), end);
    // Both files hold the same image, re-blocked: same range, same CRC.
    QCOMPARE(o.value("crc").toInt(), 6556);
}

QTEST_GUILESS_MAIN(TestFirmwareCli)
#include "TestFirmwareCli.moc"
