/*
 * Runs firmware-cli on files: info and encode, the help and version output, wrong options and
 * values, and how paths, non-ASCII text and names that are not UTF-8 appear in its output. Before
 * each test, init creates a new temporary folder with a plain HEX file that carries header lines
 * and one data record; most tests read that file or rewrite it. Results are checked through the
 * exit code (0 for success, 1 for content that is invalid or refused, 2 for a wrong call or an I/O
 * failure), the JSON printed by info --json, and the text on stdout and stderr. Some cases run
 * only on Unix, and realImages is skipped when its sample images are missing.
 */
#include "HexText.h"
#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QtTest>

#ifndef Q_OS_WIN
#include <unistd.h>
#endif

#include <memory>

#ifdef Q_OS_UNIX
#include <sys/stat.h>
#endif

using namespace HexText;

namespace {
using Result = TestSupport::CliResult;
using TestSupport::openFailure;
using TestSupport::readFile;
using TestSupport::runCli;
using TestSupport::writeFile;

// Runs "info PATH --json" and stores the exit code. If stdout holds no JSON object, the result is
// an empty object, so value() then returns its default.
QJsonObject infoJson(const QString& path, int* exitCode)
{
    const Result r = runCli({QStringLiteral("info"), path, QStringLiteral("--json")});
    *exitCode = r.exitCode;
    return QJsonDocument::fromJson(r.out).object();
}
} // namespace

// firmware-cli on files: info and encode, and the program's own help and version.
class TestCliInfoEncode : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void infoJsonKeys();
    void infoExitCodes();
    void helpVersionAndVerbose_data();
    void helpVersionAndVerbose();
    void encodeThenInfo();
    void encodedFileIsReadOnlyAsTheUmaskAllows_data();
    void encodedFileIsReadOnlyAsTheUmaskAllows();
    void encodeWarnsOfNothingForTheFlash();
    void encodeRefuses_data();
    void encodeRefuses();
    void defaultOutputName_data();
    void defaultOutputName();
    void encodedInputAndErrorsSayWhy();
    void untrustedTextIsEscaped();
    void pathsAndTextAsThePlatformWritesThem();
    void logFileTakesTheWholeDebugLog();
    void fileNamesThatAreNotUtf8_data();
    void fileNamesThatAreNotUtf8();
    void realImages_data();
    void realImages();

private:
    // Held by pointer so that init can replace it: each test function gets a new, empty folder,
    // and the previous one is deleted with its contents.
    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_plain;
};

void TestCliInfoEncode::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    m_plain = m_dir->filePath(QStringLiteral("app.hex"));
    // The file has six header lines, one linear-address record, one data record and the
    // end-of-file record. info therefore counts 3 records, and the header lines decide the
    // manufacturer, type, part, version and release note that later tests expect.
    QVERIFY(writeFile(m_plain, ";Manufacturer: Orvin\r\n;Device Name: Bar\r\n;Type Id: 1234\r\n"
                               ";Part Id: 5\r\n;Version: 1.10\r\n;Release Note: first\r\n" +
                                   linear(0x1D00) + data(0x0002, counting(5)) + endOfFile()));
}

void TestCliInfoEncode::infoJsonKeys()
{
    int code = -1;
    const QJsonObject o = infoJson(m_plain, &code);
    QCOMPARE(code, 0);
    QStringList keys = o.keys();
    QStringList expected{"manufacturer",
                         "deviceName",
                         "typeId",
                         "partId",
                         "majorVersion",
                         "minorVersion",
                         "releaseNote",
                         "fileSize",
                         "valid",
                         "records",
                         "startAddress",
                         "endAddress",
                         "size",
                         "crc",
                         "form",
                         "error",
                         "uploadable",
                         "uploadProblem",
                         "recordsOutsideImage",
                         "recordsStraddlingImage"};
    // Both lists are sorted so that key order in the JSON does not matter, but the sets must match
    // exactly: adding or renaming a key makes this test fail.
    keys.sort();
    expected.sort();
    QCOMPARE(keys, expected);
    QCOMPARE(o.value("manufacturer").toString(), QStringLiteral("Orvin"));
    // JSON numbers are doubles. Addresses such as 0x9D000000 do not fit in an int, so numeric
    // fields are compared as doubles.
    QCOMPARE(o.value("typeId").toDouble(), 1234.0);
    QCOMPARE(o.value("minorVersion").toInt(), 10);
    QCOMPARE(o.value("valid").toBool(), true);
    QCOMPARE(o.value("form").toString(), QStringLiteral("plain or encoded"));
    QCOMPARE(o.value("records").toInt(), 3);
    QCOMPARE(o.value("startAddress").toDouble(), double(0x9D000000u));
    QCOMPARE(o.value("endAddress").toDouble(), double(0x9D000008u));
    QCOMPARE(o.value("size").toInt(), 8);
    QCOMPARE(o.value("fileSize").toInt(), int(QFileInfo(m_plain).size()));
    QVERIFY(o.value("crc").isDouble());
    // Without long records the plain and the encoded file are the same bytes.
    QCOMPARE(o.value("uploadable").toBool(), true);
    QCOMPARE(o.value("uploadProblem").toString(), QString());
}

void TestCliInfoEncode::infoExitCodes()
{
    const QString invalid = m_dir->filePath(QStringLiteral("bad.hex"));
    // A line starting with '#' is not a record, so the file is invalid: info still prints JSON
    // with valid set to false, and exits with 1 rather than 2.
    QVERIFY(writeFile(invalid, linear(0x1D00) + "#oops\r\n"));
    int code = -1;
    // toBool(true) defaults to true, so a missing "valid" key fails this check instead of passing
    // it.
    QCOMPARE(infoJson(invalid, &code).value("valid").toBool(true), false);
    QCOMPARE(code, 1);
    // Code 2 covers every call that never gets to read a file: a missing file, a directory, no
    // argument, an unknown option and an unknown command.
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

void TestCliInfoEncode::helpVersionAndVerbose_data()
{
    QTest::addColumn<QStringList>("args"); // "FILE": the plain test file
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("firstLine"); // of stdout, or of stderr when the call is wrong
    QTest::addColumn<QString>("log");       // what stderr holds too
    // Usage line shared by the "help upload" and "upload --help" rows; both forms must print the
    // same first line.
    const QString upload =
        QStringLiteral("^Usage: firmware-cli upload \\[options\\] FILE\\.EHEX\\.\\.\\.$");
    QTest::newRow("--version") << QStringList{"--version"} << 0 << "^firmware-cli \\d+\\.\\d+$"
                               << QString();
    QTest::newRow("version") << QStringList{"version"} << 0 << "^firmware-cli \\d+\\.\\d+$"
                             << QString();
    QTest::newRow("help upload") << QStringList{"help", "upload"} << 0 << upload << QString();
    QTest::newRow("upload --help") << QStringList{"upload", "--help"} << 0 << upload << QString();
    QTest::newRow("encode -h") << QStringList{"encode", "-h"} << 0
                               << "^Usage: firmware-cli encode \\[options\\] INPUT$" << QString();
    QTest::newRow("help") << QStringList{"help"} << 0 << "^Usage: firmware-cli \\[-v\\] COMMAND"
                          << QString();
    QTest::newRow("/? as on Windows")
        << QStringList{"/?"} << 0 << "^Usage: firmware-cli \\[-v\\] COMMAND" << QString();
    QTest::newRow("help of no command")
        << QStringList{"help", "frobnicate"} << 2 << "^firmware-cli help: no command 'frobnicate'$"
        << QString();
    // -v works both before the command and after its arguments; with it, the "CRC = " debug line
    // appears on stderr.
    QTest::newRow("-v before the command") << QStringList{"-v", "info", "FILE"} << 0 << "^File: "
                                           << "CRC = ";
    QTest::newRow("--verbose after it")
        << QStringList{"info", "FILE", "--verbose"} << 0 << "^File: "
        << "CRC = ";
    QTest::newRow("wrong option") << QStringList{"info", "--bogus"} << 2
                                  << "^firmware-cli info: unknown option '--bogus' \\(see "
                                     "firmware-cli help info\\)$"
                                  << QString();
    QTest::newRow("option slip") << QStringList{"upload", "FILE", "--al"} << 2
                                 << "^firmware-cli upload: unknown option '--al'; did you mean "
                                    "--all\\? \\(see firmware-cli help upload\\)$"
                                 << QString();
    QTest::newRow("option slip with a value")
        << QStringList{"upload", "FILE", "--all", "--paralel=3"} << 2
        << "^firmware-cli upload: unknown option '--paralel'; did you mean --parallel\\?"
        << QString();
    QTest::newRow("swapped letters") << QStringList{"--verison"} << 2
                                     << "^firmware-cli: unknown option '--verison'; did you "
                                        "mean --version\\?$"
                                     << QString();
    // An argument pasted by mistake is quoted by its first 200 characters.
    const QString longText(3000, QLatin1Char('x'));
    const QString cut = "'" + QString(200, QLatin1Char('x')) + "\\.\\.\\.' \\(3000 characters\\)";
    QTest::newRow("long unknown command")
        << QStringList{longText} << 2 << "^firmware-cli: unknown command " + cut + "$" << QString();
    // "--" plus 2998 x's is 3000 characters; the first 200 are quoted, so after the dashes 198 x's
    // appear before the ellipsis.
    QTest::newRow("long unknown option")
        << QStringList{"info", "--" + longText.mid(2)} << 2
        << "^firmware-cli info: unknown option '--" + QString(198, QLatin1Char('x')) +
               "\\.\\.\\.' \\(3000 characters\\) \\(see firmware-cli help info\\)$"
        << QString();
    QTest::newRow("long help topic") << QStringList{"help", longText} << 2
                                     << "^firmware-cli help: no command " + cut + "$" << QString();
    // For a file that cannot be read, the quoted name is followed by the system's reason, which
    // the pattern leaves open.
    QTest::newRow("long missing file")
        << QStringList{"info", longText} << 2
        << "^firmware-cli info: " + cut + ": cannot read: " << QString();
    QTest::newRow("long number") << QStringList{"encode", "FILE", "--type-id", longText} << 2
                                 << "^firmware-cli encode: --type-id must be a number from "
                                    "\\d+ to \\d+, not " +
                                        cut + "$"
                                 << QString();
    QTest::newRow("command slip") << QStringList{"uplod", "FILE"} << 2
                                  << "^firmware-cli: unknown command 'uplod'; did you mean "
                                     "upload\\?$"
                                  << QString();
}

void TestCliInfoEncode::helpVersionAndVerbose()
{
    QFETCH(QStringList, args);
    QFETCH(int, exitCode);
    QFETCH(QString, firstLine);
    QFETCH(QString, log);
    // Only an argument that is exactly "FILE" is replaced with the plain file's path; the anchors
    // keep other arguments as they are.
    args.replaceInStrings(QRegularExpression("^FILE$"), m_plain);
    const Result r = runCli(args);
    QCOMPARE(r.exitCode, exitCode);
    // Only the first line is matched: of stdout when the row expects success, otherwise of stderr.
    const QString shown = QString::fromUtf8(exitCode == 0 ? r.out : r.err);
    QVERIFY2(QRegularExpression(firstLine).match(shown.section('\n', 0, 0)).hasMatch(),
             qPrintable(shown));
    QVERIFY2(!shown.contains("--help-all"), "Qt's own help options are not ours to offer");
    if (!log.isEmpty())
        QVERIFY2(r.err.contains(log.toUtf8()), r.err.constData());
}

void TestCliInfoEncode::encodeThenInfo()
{
    // Given options win; the rest come from the input's own lines.
    const Result r = runCli({"encode", m_plain, "--type-id", "77", "--version", "2.50"});
    QCOMPARE(r.exitCode, 0);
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
    // The same command runs twice on purpose: the second run must overwrite the read-only file the
    // first one wrote and still exit with 0.
    QCOMPARE(runCli({"encode", m_plain, "-o", other, "--part-id", "9"}).exitCode, 0);
    QCOMPARE(runCli({"encode", m_plain, "-o", other, "--part-id", "9"}).exitCode, 0);
    QCOMPARE(infoJson(other, &code).value("partId").toInt(), 9);
}

void TestCliInfoEncode::encodedFileIsReadOnlyAsTheUmaskAllows_data()
{
    QTest::addColumn<int>("umask");
    QTest::addColumn<int>("mode");
    // The expected mode is 0444 with the umask's bits removed: 0444 & ~022 = 0444, & ~027 = 0440,
    // & ~077 = 0400.
    QTest::newRow("022") << 0022 << 0444;
    QTest::newRow("027") << 0027 << 0440;
    QTest::newRow("077") << 0077 << 0400;
}

void TestCliInfoEncode::encodedFileIsReadOnlyAsTheUmaskAllows()
{
#ifndef Q_OS_UNIX
    QSKIP("Windows files have a read-only attribute, not read bits");
#else
    QFETCH(int, umask);
    QFETCH(int, mode);
    const QString out = m_dir->filePath(QStringLiteral("app.EHEX"));
    // The previous umask is restored right after the run, so later tests and files in this process
    // are not affected by it.
    const mode_t before = ::umask(mode_t(umask)); // firmware-cli inherits it
    const TestSupport::CliResult r = TestSupport::runCli({"encode", m_plain, "-o", out});
    ::umask(before);
    QCOMPARE(r.exitCode, 0);
    struct stat st = {};
    QCOMPARE(::stat(QFile::encodeName(out).constData(), &st), 0);
    // 07777 keeps the permission bits and the setuid, setgid and sticky bits, and drops the
    // file-type bits that st_mode also holds.
    QCOMPARE(int(st.st_mode & 07777), mode);
#endif
}

void TestCliInfoEncode::encodeWarnsOfNothingForTheFlash()
{
    // Rewrites the input so that its only data record lies outside the region the device takes.
    // encode still succeeds but warns, and info marks the result as not uploadable, with one
    // record outside the image.
    QVERIFY(writeFile(m_plain, ";Type Id: 3\r\n;Part Id: 1\r\n" + linear(0x1FC0) +
                                   data(0x2FF0, counting(16)) + endOfFile()));
    const Result r = runCli({"encode", m_plain});
    QCOMPARE(r.exitCode, 0);
    QVERIFY2(r.err.contains("holds nothing for the device's program flash"), r.err.constData());
    int code = -1;
    const QJsonObject o = infoJson(m_dir->filePath(QStringLiteral("app.EHEX")), &code);
    QCOMPARE(code, 0); // valid, but not for a device
    QCOMPARE(o.value("uploadable").toBool(true), false);
    QCOMPARE(o.value("recordsOutsideImage").toInt(), 1);
}

void TestCliInfoEncode::encodeRefuses_data()
{
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<int>("exitCode");
    // Values at the edges of their ranges: type id 0 or 100000000, part id 0 or 100, a version
    // part of 100 or three parts, a 101-character manufacturer, a line break in text, and an
    // option with no value. Every one is refused with code 2.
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

void TestCliInfoEncode::encodeRefuses()
{
    QFETCH(QStringList, options);
    const Result r = runCli(QStringList{"encode", m_plain} + options);
    QTEST(r.exitCode, "exitCode");
    QVERIFY2(!r.err.isEmpty(), "a refusal says why");
    // A refused encode writes no output file, not even a partial one.
    QVERIFY(!QFile::exists(m_dir->filePath(QStringLiteral("app.EHEX"))));
}

void TestCliInfoEncode::defaultOutputName_data()
{
    QTest::addColumn<QString>("input");
    QTest::addColumn<QString>("output");
    // The extension is the part after the last dot of the file name itself. A dot in a folder
    // name, or a leading dot as in ".app", is not an extension, so ".EHEX" is appended instead.
    // "sub/../firmware" resolves to the top folder, and the output lands there.
    QTest::newRow("extension replaced") << "fw.hex"
                                        << "fw.EHEX";
    QTest::newRow("no extension") << "firmware"
                                  << "firmware.EHEX";
    QTest::newRow("dot only in a folder name") << "fw.v2/app"
                                               << "fw.v2/app.EHEX";
    QTest::newRow("hidden file") << ".app"
                                 << ".app.EHEX";
    QTest::newRow("through the parent folder") << "sub/../firmware"
                                               << "firmware.EHEX";
}

void TestCliInfoEncode::defaultOutputName()
{
    QFETCH(QString, input);
    QFETCH(QString, output);
    QDir dir(m_dir->path());
    // The folders are created for every row, because init gave this row a new, empty folder.
    QVERIFY(dir.mkpath(QStringLiteral("fw.v2")) && dir.mkpath(QStringLiteral("sub")));
    QVERIFY(QFile::copy(m_plain, dir.filePath(input)));
    // Taken before the run so the comparison below also catches temporary files that were left
    // behind or an input that was removed.
    const QStringList before = dir.entryList(QDir::Files | QDir::Hidden);
    const Result r = runCli({QStringLiteral("encode"), dir.filePath(input)});
    QCOMPARE(r.exitCode, 0);
    QVERIFY2(QFile::exists(dir.filePath(output)), r.out.constData());
    // Nothing else appeared or went away.
    QStringList after = dir.entryList(QDir::Files | QDir::Hidden);
    after.removeOne(output);
    QCOMPARE(after, before);
}

void TestCliInfoEncode::encodedInputAndErrorsSayWhy()
{
    const QString ehex = m_dir->filePath(QStringLiteral("app.EHEX"));
    QCOMPARE(runCli({"encode", m_plain, "--type-id", "1", "--part-id", "1"}).exitCode, 0);
    QByteArray withLongRecord = TestSupport::readFile(m_plain);
    // Inserts a 16-byte data record before the end-of-file line. As the note in infoJsonKeys
    // implies, such a record makes the encoded file differ from the plain one, so info can report
    // form "encoded" and encode can refuse it.
    withLongRecord.replace(":00000001FF", data(0x20, counting(16)).trimmed() + "\r\n:00000001FF");
    QVERIFY(writeFile(m_plain, withLongRecord));
    QCOMPARE(runCli({"encode", m_plain}).exitCode, 0);

    // An encoded file is not enciphered twice.
    Result r = runCli({"encode", ehex, "-o", m_dir->filePath(QStringLiteral("twice.EHEX"))});
    QCOMPARE(r.exitCode, 1);
    QVERIFY2(r.err.contains("already an encoded firmware file"), r.err.constData());
    QVERIFY(!QFile::exists(m_dir->filePath(QStringLiteral("twice.EHEX"))));
    int code = -1;
    QCOMPARE(infoJson(ehex, &code).value("form").toString(), QStringLiteral("encoded"));

    // A corrupt file names its first bad line, with the same exit code everywhere.
    QByteArray corrupt = withLongRecord;
    // Moves 12 characters past the start of the 16-byte record: 9 for ':', the length, the address
    // and the type, then 3 into the data. It puts 'F' there so the record's checksum no longer
    // matches.
    corrupt[corrupt.indexOf(":10002000") + 12] = 'F';
    QVERIFY(writeFile(m_plain, corrupt));
    r = runCli({"encode", m_plain});
    QCOMPARE(r.exitCode, 1);
    QVERIFY2(r.err.contains("line 9: checksum does not match"), r.err.constData());
    QCOMPARE(infoJson(m_plain, &code).value("error").toString().left(7), QStringLiteral("line 9:"));
    QCOMPARE(code, 1);

    // The system's reason for what cannot be read or written.
    r = runCli({"encode", m_dir->path()});
    QCOMPARE(r.exitCode, 2);
    QVERIFY2(r.err.contains("Is a directory"), r.err.constData());
    QVERIFY(writeFile(m_plain, withLongRecord));
    r = runCli({"encode", m_plain, "-o", m_dir->path()});
    QCOMPARE(r.exitCode, 2);
    QVERIFY2(r.err.contains("Is a directory"), r.err.constData());
    const QString nowhere = m_dir->filePath(QStringLiteral("no/such/x.EHEX"));
    r = runCli({"encode", m_plain, "-o", nowhere});
    QCOMPARE(r.exitCode, 2);
    // openFailure gets the system's message for opening this path for writing, so the test does
    // not depend on the wording of the platform or locale.
    const QString reason = openFailure(nowhere, QIODevice::WriteOnly);
    QVERIFY(!reason.isEmpty());
    QVERIFY2(r.err.contains(reason.toUtf8()), r.err.constData());
}

void TestCliInfoEncode::untrustedTextIsEscaped()
{
    // An escape byte and a backslash in the header text. The text output shows them as \x1b and
    // \\, so nothing reaches the terminal as a control sequence, while the JSON keeps the raw
    // string.
    QVERIFY(writeFile(m_plain, ";Manufacturer: \x1b[31mRed\r\n;Release Note: a\\b\r\n" +
                                   linear(0x1D00) + endOfFile()));
    const Result r = runCli({"info", m_plain});
    QCOMPARE(r.exitCode, 0);
    QVERIFY2(r.out.contains("Manufacturer:  \\x1b[31mRed\n"), r.out.constData());
    QVERIFY2(r.out.contains("Release note:  a\\\\b\n"), r.out.constData());
    QVERIFY(!r.out.contains('\x1b'));
    int code = -1;
    QCOMPARE(infoJson(m_plain, &code).value("manufacturer").toString(),
             QStringLiteral("\x1b[31mRed"));
}

void TestCliInfoEncode::pathsAndTextAsThePlatformWritesThem()
{
    // Paths with the platform's separators (backslashes on Windows), none doubled; letters
    // beyond ASCII as UTF-8, on a console (set to it on Windows) and in a pipe alike.
    QVERIFY(QDir(m_dir->path()).mkdir(QStringLiteral("Firmware M\u00fcller")));
    const QString folder = m_dir->filePath(QStringLiteral("Firmware M\u00fcller"));
    const QString missing = folder + QStringLiteral("/Fehlt.EHEX");
    Result r = runCli({"info", missing});
    QCOMPARE(r.exitCode, 2);
    QVERIFY2(r.err.startsWith(
                 ("firmware-cli info: '" + QDir::toNativeSeparators(missing) + "': cannot read")
                     .toUtf8()),
             r.err.constData());
    // Non-ASCII letters in both folder and file name; the "Written:" line must show them as UTF-8
    // with native separators.
    const QString written = folder + QStringLiteral("/\u00e4\u00f6\u00fc\u00df.EHEX");
    r = runCli({"encode", m_plain, "-o", written});
    QCOMPARE(r.exitCode, 0);
    QCOMPARE(r.out, ("Written: " + QDir::toNativeSeparators(written) + "\n").toUtf8());
    QVERIFY(writeFile(m_plain, ";Manufacturer: M\xc3\xbcller \xc3\xa4\xc3\xb6\xc3\xbc\xc3\x9f\r\n" +
                                   linear(0x1D00) + endOfFile()));
    r = runCli({"info", m_plain});
    QCOMPARE(r.exitCode, 0);
    QVERIFY2(r.out.contains("Manufacturer:  M\xc3\xbcller \xc3\xa4\xc3\xb6\xc3\xbc\xc3\x9f\n"),
             r.out.constData());

    // A path longer than Windows' old limit of 260 characters, written and read back.
    QString deep = folder;
    // Adds folder levels until the path is longer than 270 characters. Each level's name includes
    // the path's current length, so no two levels share a name.
    while (deep.size() < 270) {
        deep += QStringLiteral("/Lieferung %1 f\u00fcr die B\u00fchne").arg(deep.size());
        QVERIFY2(QDir().mkpath(deep), qPrintable(deep));
    }
    const QString far = deep + QStringLiteral("/Firmware 2.10 f\u00fcr alle Dimmer.EHEX");
    QVERIFY2(far.size() >= 294, qPrintable(QString::number(far.size())));
    r = runCli({"encode", m_plain, "-o", far, "--type-id", "1", "--part-id", "1"});
    QVERIFY2(r.exitCode == 0, r.err.constData());
    QCOMPARE(r.out, ("Written: " + QDir::toNativeSeparators(far) + "\n").toUtf8());
    r = runCli({"info", far});
    QCOMPARE(r.exitCode, 0);
    QVERIFY2(r.out.contains("Manufacturer:  M\xc3\xbcller"), r.out.constData());
}

void TestCliInfoEncode::logFileTakesTheWholeDebugLog()
{
    // Every debug line goes to the file, with or without -v; stderr shows them only with -v.
    const QString log = m_dir->filePath(QStringLiteral("run.log"));
    // Without -v the debug line reaches only the log file; stderr must stay empty.
    Result r = runCli({"--log-file", log, "info", m_plain});
    QCOMPARE(r.exitCode, 0);
    QVERIFY2(r.err.isEmpty(), r.err.constData());
    QVERIFY2(TestSupport::readFile(log).contains("SIZE = 8 ,  CRC ="),
             TestSupport::readFile(log).constData());
    r = runCli({"-v", "--log-file", log, "info", m_plain});
    QCOMPARE(r.exitCode, 0);
    QVERIFY(r.err.contains("SIZE = 8"));
    // The second run wrote "SIZE = 8" once more. A count of 1 shows the file is truncated at each
    // run, not appended to.
    QCOMPARE(TestSupport::readFile(log).count("SIZE = 8"), 1); // a new file for every run
    // A log file that cannot be created ends the run with code 2 before the command does anything.
    r = runCli({"--log-file", m_dir->filePath(QStringLiteral("no/such/run.log")), "info", m_plain});
    QCOMPARE(r.exitCode, 2);
    QVERIFY2(r.err.contains("cannot write the log file"), r.err.constData());
    QCOMPARE(runCli({"--log-file"}).exitCode, 2);
}

void TestCliInfoEncode::fileNamesThatAreNotUtf8_data()
{
    // A name with byte 0xff, which is not UTF-8 whatever the locale: $N in the shell line.
    QTest::addColumn<QString>("shellLine");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("shown"); // a line of stdout, or of stderr when it fails
    QTest::addColumn<QByteArray>("written");
    // Each shell line builds the name from $N. The "shown" text is raw: the CLI must print the
    // 0xff byte as the four characters \xff.
    QTest::newRow("info") << R"(cp app.hex "$N.hex" && exec "$CLI" info "$N.hex")" << 0
                          << R"(File:          a\xffb.hex)" << QByteArray();
    // Given a bare input name, the output beside it is printed with a leading "./".
    QTest::newRow("encode, the output beside it")
        << R"(cp app.hex "$N.hex" && exec "$CLI" encode "$N.hex" --type-id 1234 --part-id 5 )"
           R"(--version 1.2)"
        << 0 << R"(Written: ./a\xffb.EHEX)"
        << QByteArray("a\xff"
                      "b.EHEX");
    QTest::newRow("encode, the output named")
        << R"(exec "$CLI" encode app.hex -o "$N.EHEX" --type-id 1234 --part-id 5 --version 1.2)"
        << 0 << R"(Written: a\xffb.EHEX)"
        << QByteArray("a\xff"
                      "b.EHEX");
    QTest::newRow("info of what encode wrote")
        << R"("$CLI" encode "app.hex" -o "$N.EHEX" --type-id 1234 --part-id 5 --version 1.2 )"
           R"(>/dev/null && exec "$CLI" info "$N.EHEX")"
        << 0 << R"(File:          a\xffb.EHEX)" << QByteArray();
    QTest::newRow("missing") << R"(exec "$CLI" info "$N.hex")" << 2
                             << R"(firmware-cli info: 'a\xffb.hex': cannot read: No such file or )"
                                R"(directory)"
                             << QByteArray();
}

void TestCliInfoEncode::fileNamesThatAreNotUtf8()
{
#ifdef Q_OS_WIN
    QSKIP("Windows names are UTF-16: every name reaches the program whole");
#else
    QFETCH(QString, shellLine);
    QFETCH(int, exitCode);
    QFETCH(QString, shown);
    QFETCH(QByteArray, written);
    // Qt cannot name these files to remove them with their folder.
    const QByteArray dir = QFile::encodeName(m_dir->path()) + '/';
    // Runs on every exit from the test, failures included, and removes the files by their raw byte
    // names with unlink.
    const auto removeThem = qScopeGuard([&dir] {
        for (const char* name : {"a\xff"
                                 "b.hex",
                                 "a\xff"
                                 "b.EHEX"})
            ::unlink((dir + name).constData());
    });
    QProcess shell;
    QProcessEnvironment env = TestSupport::cliEnvironment();
    env.insert("CLI", QStringLiteral(FIRMWARE_CLI));
    // A UTF-8 locale, in which byte 0xff on its own is still invalid, so the name cannot be read
    // as text.
    env.insert("LANG", "C.UTF-8");
    shell.setProcessEnvironment(env);
    shell.setWorkingDirectory(m_dir->path());
    // The name is made by the shell because QProcess takes QString arguments, which cannot carry a
    // lone 0xff byte. printf's octal escape creates it.
    shell.start("/bin/sh", {"-c", R"(N=$(printf 'a\377b'); )" + shellLine});
    QVERIFY(shell.waitForFinished(30000));
    const QString out = QString::fromUtf8(shell.readAllStandardOutput());
    const QString err = QString::fromUtf8(shell.readAllStandardError());
    QCOMPARE(shell.exitCode(), exitCode);
    QVERIFY2((exitCode == 0 ? out : err).split('\n').contains(shown), qPrintable(out + err));
    if (!written.isEmpty()) {
        // Under its own name, not under Qt's reading of it (0xff as U+FFFD).
        QCOMPARE(::access((dir + written).constData(), F_OK), 0);
        QVERIFY(::access((dir + "a\xef\xbf\xbd"
                                "b.EHEX")
                             .constData(),
                         F_OK) != 0);
    }
#endif
}

void TestCliInfoEncode::realImages_data()
{
    QTest::addColumn<QString>("file");
    // End addresses are doubles for the same reason as in infoJsonKeys: they do not fit in an int.
    QTest::addColumn<double>("end");
    QTest::newRow("16-byte records")
        << "real_04_mx340_xc32v2_release_crlf.hex" << double(0x9D02E0A8u);
    QTest::newRow("32-byte records")
        << "syn_03_rec32_mixed_from_real_04.hex" << double(0x9D02E0A8u);
}

void TestCliInfoEncode::realImages()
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
    QCOMPARE(o.value("uploadable").toBool(), true);

    // Its first half, as a copy cut short at a line boundary would hold.
    const QList<QByteArray> lines = readFile(out).split('\n');
    // Keeps the first half of the lines, so the end-of-file record is lost. The error must name
    // line "half", the last line the cut file holds.
    const int half = lines.size() / 2;
    const QString cut = m_dir->filePath(QStringLiteral("cut.EHEX"));
    QVERIFY(writeFile(cut, lines.mid(0, half).join('\n') + '\n'));
    const QJsonObject c = infoJson(cut, &code);
    QCOMPARE(code, 1);
    QCOMPARE(c.value("error").toString(),
             QStringLiteral("line %1: the file ends without an end-of-file record; it may be "
                            "cut short")
                 .arg(half));
}

QTEST_GUILESS_MAIN(TestCliInfoEncode)
#include "TestCliInfoEncode.moc"
