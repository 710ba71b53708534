/*
 * Tests the upload history's append and read paths, its CSV export cells and its record filter
 * with Qt Test. Before each test, init() gives it a fresh temporary folder, and the history path
 * lies two folders below it, so the first append must create them. Records go in through
 * UploadHistory::append and come back through UploadHistory::read or HistoryReader. The tests
 * expect cut lines to be skipped, a begun record to be joined with its result by upload key, and
 * the rolled-over FILE.1 to be read before FILE. Concurrency is checked with two threads, and the
 * roll-over lock with two HISTORY_WRITER processes released together through a go file.
 */
#include "upload/UploadHistory.h"

#include "TestSupport.h"
#include "upload/HistoryCsv.h"
#include "upload/HistoryFilter.h"
#include "upload/HistoryReader.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSet>
#include <QTemporaryDir>
#include <QtTest>

#include <thread>

#ifndef Q_OS_WIN
#include <sys/stat.h>
#include <sys/types.h>
#endif

// The record of uploads: whole lines, nothing lost, readable after anything.
class TestUploadHistory : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void appendsWholeLinesAndReadsThemBack();
    void aLineCutByAKillIsLeftOut();
    void twoWritersNeverInterleave();
    void rollsOverAtTenMebibytes();
    void anUnwritableFolderIsAProblemNotAFailure();
    void aFullDiskLeavesNoBrokenLine();
    void readsOneRecordPerUpload_data();
    void readsOneRecordPerUpload();
    void onlyARegularFileIsWrittenOrRead_data();
    void onlyARegularFileIsWrittenOrRead();
    void twoProcessesRollOverAndLoseNothing();
    void aLockThatCannotBeMadeStillKeepsTheRecord();
    void csvCells_data();
    void csvCells();
    void filterKeeps_data();
    void filterKeeps();
    void aStoppedReaderReadsAsEnded();

private:
    // Held through a pointer so that init() can put a fresh folder in place before every test;
    // replacing it destroys the old QTemporaryDir, which removes its files.
    std::unique_ptr<QTemporaryDir> m_dir;
    // History file of the current test, below folders that do not exist yet.
    QString m_path;
};

namespace {
// The name holds a non-ASCII letter, quotes and a line break, so a line stays whole only if append
// escapes them. The same n always gives an equal object, so tests can compare what they read with
// a fresh record(n).
QJsonObject record(int n)
{
    return {{QStringLiteral("deviceId"), n},
            {QStringLiteral("name"), QStringLiteral("D\u00fcmmer \"%1\"\n").arg(n)},
            {QStringLiteral("result"), QStringLiteral("passed")}};
}
} // namespace

void TestUploadHistory::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    m_path = m_dir->filePath(QStringLiteral("state/fixture-firmware-tools/history.jsonl"));
}

void TestUploadHistory::appendsWholeLinesAndReadsThemBack()
{
    const UploadHistory history(m_path);
    QString problem;
    for (int n = 0; n < 3; ++n)
        QVERIFY2(history.append(record(n), &problem), qPrintable(problem));
    const QByteArray text = TestSupport::readFile(m_path);
    QCOMPARE(text.count('\n'), 3); // the name's line break is escaped inside its line
    QVERIFY(text.endsWith('\n'));
    // Starts at -1 so that the comparison below proves read() set the count, not that it was left
    // alone.
    int skipped = -1;
    const QList<QJsonObject> back = UploadHistory::read(m_path, &skipped);
    QCOMPARE(skipped, 0);
    QCOMPARE(back, (QList<QJsonObject>{record(0), record(1), record(2)}));
}

void TestUploadHistory::aLineCutByAKillIsLeftOut()
{
    const UploadHistory history(m_path);
    QString problem;
    QVERIFY(history.append(record(1), &problem));
    // What a writer killed inside its write would leave; the next writer goes on after it.
    QFile file(m_path);
    QVERIFY(file.open(QIODevice::Append));
    // No newline ends this fragment, so record(3) can only be read back if append starts it on a
    // line of its own. The fragment then counts as the one skipped line.
    file.write("{\"deviceId\":2,\"na");
    file.close();
    QVERIFY(history.append(record(3), &problem));
    int skipped = 0;
    const QList<QJsonObject> back = UploadHistory::read(m_path, &skipped);
    QCOMPARE(skipped, 1);
    QCOMPARE(back, (QList<QJsonObject>{record(1), record(3)}));
}

void TestUploadHistory::twoWritersNeverInterleave()
{
    const UploadHistory history(m_path);
    // Each thread writes 300 records from its own first id. Failed appends are ignored here; they
    // would show as a count below 600.
    auto write = [&history](int from) {
        QString problem;
        for (int n = from; n < from + 300; ++n)
            history.append(record(n), &problem);
    };
    std::thread a(write, 0);
    std::thread b(write, 1000);
    a.join();
    b.join();
    int skipped = -1;
    const QList<QJsonObject> back = UploadHistory::read(m_path, &skipped);
    QCOMPARE(skipped, 0);
    // 600 lines with none skipped means no append mixed its bytes into another's line.
    QCOMPARE(back.size(), 600);
}

void TestUploadHistory::rollsOverAtTenMebibytes()
{
    QVERIFY(QDir().mkpath(QFileInfo(m_path).absolutePath()));
    const QByteArray line = QJsonDocument(record(0)).toJson(QJsonDocument::Compact) + '\n';
    QByteArray full;
    // Whole lines until the size reaches at least kRollOverBytes, so the next append finds the
    // file at or past its limit.
    while (full.size() < UploadHistory::kRollOverBytes)
        full += line;
    QVERIFY(TestSupport::writeFile(m_path, full));
    const UploadHistory history(m_path);
    QString problem;
    QVERIFY(history.append(record(7), &problem));
    // After the roll-over, the current file holds only the new line, and the old content has moved
    // unchanged to FILE.1.
    QCOMPARE(TestSupport::readFile(m_path),
             QJsonDocument(record(7)).toJson(QJsonDocument::Compact) + '\n');
    QCOMPARE(QFileInfo(m_path + QStringLiteral(".1")).size(), qint64(full.size()));
    const QList<QJsonObject> back = UploadHistory::read(m_path);
    // read() joins both files: every line of FILE.1, plus the one new record.
    QCOMPARE(back.size(), full.count('\n') + 1);
    QCOMPARE(back.last(), record(7)); // the rolled-over file first, then the new one
}

void TestUploadHistory::anUnwritableFolderIsAProblemNotAFailure()
{
    // A folder that cannot be made: a file stands where it would be.
    QVERIFY(TestSupport::writeFile(m_dir->filePath(QStringLiteral("state")), "not a folder"));
    const UploadHistory history(m_path);
    QString problem;
    // append reports the failure through its result and the problem text, and reading a path under
    // a file gives an empty list.
    QVERIFY(!history.append(record(1), &problem));
    QVERIFY(!problem.isEmpty());
    QVERIFY(UploadHistory::read(m_path).isEmpty());
}

void TestUploadHistory::aFullDiskLeavesNoBrokenLine()
{
    // A small file system of its own (scripts/small-disk-run) that fills up.
    const QString disk = qEnvironmentVariable("SMALL_DISK_DIR");
    if (disk.isEmpty())
        QSKIP("needs a small file system (run through scripts/small-disk-run)");
    const UploadHistory history(QDir(disk).filePath(QStringLiteral("history.jsonl")));
    QString problem;
    int written = 0;
    QJsonObject big = record(0);
    // A 3000-character cause makes each line large, so the small disk fills after few appends and
    // a write can fail partway through a line.
    big.insert(QStringLiteral("cause"), QString(3000, QLatin1Char('x')));
    // Appends until the first failure; written counts only the records append reported as kept.
    while (history.append(big, &problem))
        ++written;
    QVERIFY(written > 0);
    QVERIFY(!problem.isEmpty());
    int skipped = -1;
    // Every reported success must read back. The failed append must leave nothing behind, not even
    // a fragment to skip.
    QCOMPARE(UploadHistory::read(history.path(), &skipped).size(), written);
    QCOMPARE(skipped, 0);
}

namespace {
// A line of the history: device n's record with `result`, of upload `key` (none: a file
// written before uploads had keys).
QByteArray line(int n, const char* result, const char* key = nullptr)
{
    // Compact JSON plus a newline is one record per line, as the history stores it; the upload key
    // is added only when one is given.
    QJsonObject o{{QStringLiteral("deviceId"), n},
                  {QStringLiteral("name"), QStringLiteral("Unit %1").arg(n)},
                  {QStringLiteral("result"), QLatin1String(result)}};
    if (key)
        o.insert(QStringLiteral("upload"), QLatin1String(key));
    return QJsonDocument(o).toJson(QJsonDocument::Compact) + '\n';
}
} // namespace

void TestUploadHistory::readsOneRecordPerUpload_data()
{
    QTest::addColumn<QByteArray>("rolledOver"); // FILE.1
    QTest::addColumn<QByteArray>("current");    // FILE
    QTest::addColumn<QStringList>("read");      // device:result, in the order read
    QTest::newRow("results only, as files were before")
        << QByteArray() << line(1, "passed") + line(2, "failed") + line(3, "canceled")
        << QStringList{"1:passed", "2:failed", "3:canceled"};
    QTest::newRow("begun and its result")
        << QByteArray() << line(1, "begun", "r/0") + line(1, "passed", "r/0")
        << QStringList{"1:passed"};
    // 9 has no key and stands alone. r/0 and r/2 never get a result, so each reads as interrupted
    // where its begun line stood, and r/1 collapses into its failed line.
    QTest::newRow("begun without a result, where it began")
        << QByteArray()
        << line(9, "passed") + line(1, "begun", "r/0") + line(2, "begun", "r/1") +
               line(2, "failed", "r/1") + line(3, "begun", "r/2")
        << QStringList{"9:passed", "1:interrupted", "2:failed", "3:interrupted"};
    // The key pairs records, not the device: device 1's a/0 has no result and reads as
    // interrupted, while b/0's begun and passed become one record.
    QTest::newRow("two runs, one key each")
        << QByteArray()
        << line(1, "begun", "a/0") + line(1, "begun", "b/0") + line(1, "passed", "b/0")
        << QStringList{"1:interrupted", "1:passed"};
    // The pairing crosses from FILE.1 into FILE. A finished upload is placed where its result line
    // stands, so 1:passed comes after 2:interrupted even though r/0 began first.
    QTest::newRow("across the roll-over") << line(1, "begun", "r/0") + line(2, "begun", "r/1")
                                          << line(1, "passed", "r/0") + line(3, "failed")
                                          << QStringList{"2:interrupted", "1:passed", "3:failed"};
}

void TestUploadHistory::readsOneRecordPerUpload()
{
    QFETCH(QByteArray, rolledOver);
    QFETCH(QByteArray, current);
    QFETCH(QStringList, read);
    QVERIFY(QDir().mkpath(QFileInfo(m_path).absolutePath()));
    if (!rolledOver.isEmpty())
        QVERIFY(TestSupport::writeFile(m_path + QStringLiteral(".1"), rolledOver));
    QVERIFY(TestSupport::writeFile(m_path, current));
    QStringList got;
    // Every record read, paired or not, must carry the name its device was given.
    for (const QJsonObject& r : UploadHistory::read(m_path)) {
        got << QStringLiteral("%1:%2")
                   .arg(r.value(QStringLiteral("deviceId")).toInt())
                   .arg(r.value(QStringLiteral("result")).toString());
        // An interrupted upload is told by what its begun record knew.
        QCOMPARE(r.value(QStringLiteral("name")).toString(),
                 QStringLiteral("Unit %1").arg(r.value(QStringLiteral("deviceId")).toInt()));
        if (r.value(QStringLiteral("result")).toString() == QLatin1String("interrupted"))
            QCOMPARE(r.value(QStringLiteral("cause")).toString(), HistoryReader::kInterruptedCause);
    }
    QCOMPARE(got, read);
}

void TestUploadHistory::onlyARegularFileIsWrittenOrRead_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("folder") << "folder";
#ifndef Q_OS_WIN
    QTest::newRow("FIFO") << "fifo";
#endif
}

void TestUploadHistory::onlyARegularFileIsWrittenOrRead()
{
    // A FIFO without a reader would hold an open for good: refused at once instead (the
    // test's time limit is the bound against a hang).
    QFETCH(QString, kind);
    QVERIFY(QDir().mkpath(QFileInfo(m_path).absolutePath()));
    if (kind == QLatin1String("folder")) {
        // A folder stands at the history's own path.
        QVERIFY(QDir().mkpath(m_path));
    } else {
#ifndef Q_OS_WIN
        // mkfifo exists only off Windows, and the fifo row is added only there, so only that
        // platform reaches this branch.
        QVERIFY(::mkfifo(QFile::encodeName(m_path).constData(), 0600) == 0);
#endif
    }
    QString problem;
    // Appending must fail with exactly this text and return, not block on the FIFO.
    QVERIFY(!UploadHistory(m_path).append(record(1), &problem));
    QCOMPARE(problem, QStringLiteral("not a regular file"));
    HistoryReader reader(m_path);
    QString where;
    // On failure, open reports both the path it refused and the reason.
    QVERIFY(!reader.open(&where, &problem));
    QCOMPARE(where, m_path);
    QCOMPARE(problem, QStringLiteral("not a regular file"));
    // A missing file is an empty history.
    HistoryReader none(m_path + QStringLiteral(".none"));
    QVERIFY(none.open(&where, &problem));
    QJsonObject r;
    // The missing file opens, but yields no record at all.
    QVERIFY(!none.next(&r));
}

void TestUploadHistory::aLockThatCannotBeMadeStillKeepsTheRecord()
{
    // The lock guards the roll-over only: where it cannot be made (here a folder stands in
    // its place; elsewhere a folder that takes no new file), the record is appended all the
    // same, and the file, past its limit, is not rolled over.
    const UploadHistory history(m_path, 16);
    QString problem;
    QVERIFY2(history.append(record(1), &problem), qPrintable(problem));
    // The folder is made under another name and renamed into place, so the lock path ends up a
    // folder. The remove clears any lock file the first append may have left, since the rename
    // would fail onto an existing file.
    QVERIFY(QDir().mkpath(m_path + QStringLiteral(".lock.x")));
    QFile::remove(m_path + QStringLiteral(".lock"));
    QVERIFY(QDir().rename(m_path + QStringLiteral(".lock.x"), m_path + QStringLiteral(".lock")));
    QVERIFY2(history.append(record(2), &problem), qPrintable(problem));
    // No FILE.1 proves the roll-over was skipped, and both records stay in the one file.
    QVERIFY(!QFile::exists(m_path + QStringLiteral(".1")));
    QCOMPARE(UploadHistory::read(m_path), (QList<QJsonObject>{record(1), record(2)}));
}

void TestUploadHistory::twoProcessesRollOverAndLoseNothing()
{
    // Two programs append at once to a history at its limit: one of them rolls it over, under
    // the lock, and the other appends after that roll instead of rolling again (which would
    // drop the file just rolled over). Rounds, so that the two often meet at the roll.
    constexpr qint64 kRoll = 4096;
    constexpr int kEach = 40; // both together stay below kRoll: exactly one roll-over
    // Each round starts from a fresh folder and a file just past kRoll.
    for (int round = 0; round < 20; ++round) {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("history.jsonl"));
        QByteArray full;
        // Ids from 100000 keep these lines apart from the writers' own ids.
        for (int n = 100000; full.size() < kRoll; ++n)
            full += QJsonDocument(record(n)).toJson(QJsonDocument::Compact) + '\n';
        QVERIFY(TestSupport::writeFile(path, full));
        // Passed to both writers and written only after both have started, to release them at the
        // same moment.
        const QString go = dir.filePath(QStringLiteral("go"));
        QProcess a;
        QProcess b;
        a.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        b.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        // Arguments: history path, roll-over limit, first device id, record count and the go file.
        // The expected set below gives writer a ids 0 to 39 and writer b ids 1000 to 1039.
        a.start(QStringLiteral(HISTORY_WRITER),
                {path, QString::number(kRoll), QStringLiteral("0"), QString::number(kEach), go});
        b.start(QStringLiteral(HISTORY_WRITER),
                {path, QString::number(kRoll), QStringLiteral("1000"), QString::number(kEach), go});
        QVERIFY(a.waitForStarted() && b.waitForStarted());
        QVERIFY(TestSupport::writeFile(go, "go"));
        QVERIFY(a.waitForFinished(60000) && b.waitForFinished(60000));
        QCOMPARE(a.exitCode(), 0);
        QCOMPARE(b.exitCode(), 0);
        // The file rolled over whole, and every line of both writers is in the new one.
        QCOMPARE(TestSupport::readFile(path + QStringLiteral(".1")), full);
        QSet<int> ids;
        // Reads FILE raw, without the reader's pairing, so a lost line shows as a missing id.
        for (const QByteArray& l : TestSupport::readFile(path).split('\n')) {
            if (!l.isEmpty())
                ids.insert(QJsonDocument::fromJson(l).object().value("deviceId").toInt(-1));
        }
        QSet<int> expected;
        for (int n = 0; n < kEach; ++n)
            expected << n << 1000 + n;
        QCOMPARE(ids, expected);
        // The total catches a line written twice, which the id set alone would hide.
        QCOMPARE(UploadHistory::read(path).size(), full.count('\n') + 2 * kEach);
    }
}

void TestUploadHistory::csvCells_data()
{
    QTest::addColumn<QJsonValue>("value");
    QTest::addColumn<QString>("cell");
    // Text that starts with =, +, - or @ gets a leading apostrophe inside quotes, so a spreadsheet
    // takes it as text. Inner quotes are doubled.
    QTest::newRow("a link formula")
        << QJsonValue(QStringLiteral("=HYPERLINK(\"http://x\",\"y\")"))
        << QStringLiteral("\"'=HYPERLINK(\"\"http://x\"\",\"\"y\"\")\"");
    QTest::newRow("plus") << QJsonValue(QStringLiteral("+1+2")) << QStringLiteral("\"'+1+2\"");
    QTest::newRow("minus") << QJsonValue(QStringLiteral("-2+3")) << QStringLiteral("\"'-2+3\"");
    QTest::newRow("at") << QJsonValue(QStringLiteral("@SUM(A1:A9)"))
                        << QStringLiteral("\"'@SUM(A1:A9)\"");
    // Control characters become \xNN escapes rather than raw bytes.
    QTest::newRow("ESC and BEL") << QJsonValue(QStringLiteral("a\x1b[31mb\x07"))
                                 << QStringLiteral("a\\x1b[31mb\\x07");
    // Once the break is escaped, the cell no longer starts with =, so no apostrophe is added.
    QTest::newRow("a line break starts no formula")
        << QJsonValue(QStringLiteral("\n=1")) << QStringLiteral("\\x0a=1");
    QTest::newRow("comma") << QJsonValue(QStringLiteral("a,b")) << QStringLiteral("\"a,b\"");
    QTest::newRow("quotes") << QJsonValue(QStringLiteral("say \"hi\""))
                            << QStringLiteral("\"say \"\"hi\"\"\"");
    // A backslash is doubled, so an escape written for a control character can be told apart from
    // literal text.
    QTest::newRow("backslash") << QJsonValue(QStringLiteral("a\\b")) << QStringLiteral("a\\\\b");
    QTest::newRow("plain") << QJsonValue(QStringLiteral("Unit 1")) << QStringLiteral("Unit 1");
    // A number, even a negative one, is written as it is: the apostrophe guard applies only to
    // strings.
    QTest::newRow("a number of ours") << QJsonValue(-5) << QStringLiteral("-5");
    QTest::newRow("seconds") << QJsonValue(1.25) << QStringLiteral("1.25");
    // An undefined value gives an empty cell.
    QTest::newRow("unknown") << QJsonValue() << QString();
}

void TestUploadHistory::csvCells()
{
    QFETCH(QJsonValue, value);
    QFETCH(QString, cell);
    QCOMPARE(HistoryCsv::cell(value), cell);
    // The same cell in its row, and every line ended as RFC 4180 says.
    const QString row = HistoryCsv::row({{QStringLiteral("name"), value}});
    QVERIFY(row.endsWith(QLatin1String("\r\n")) && row.count(QLatin1Char('\n')) == 1);
    // The cell must stand between commas, so the name column is neither the first nor the last in
    // a row.
    QVERIFY2(row.contains(QLatin1Char(',') + cell + QLatin1Char(',')), qPrintable(row));
    QVERIFY(HistoryCsv::header().endsWith(QLatin1String("\r\n")));
}

void TestUploadHistory::filterKeeps_data()
{
    QTest::addColumn<QJsonObject>("record");
    QTest::addColumn<bool>("byDeviceId"); // with device id 12
    QTest::addColumn<QString>("device");
    QTest::addColumn<bool>("failedOnly");
    QTest::addColumn<QString>("since"); // empty: from the first
    QTest::addColumn<bool>("keeps");

    const QJsonObject passed{{QStringLiteral("deviceId"), 12},
                             {QStringLiteral("name"), QStringLiteral("Stage Left")},
                             {QStringLiteral("result"), QStringLiteral("passed")},
                             {QStringLiteral("time"), QStringLiteral("2026-12-01T12:00:00+00:00")}};
    QJsonObject other = passed;
    other.insert(QStringLiteral("deviceId"), 120);
    QJsonObject interrupted = passed;
    interrupted.insert(QStringLiteral("result"), QStringLiteral("interrupted"));
    QJsonObject unknownWord = passed;
    unknownWord.insert(QStringLiteral("result"), QStringLiteral("vanished"));
    QJsonObject noTime = passed;
    noTime.remove(QStringLiteral("time"));

    QTest::newRow("no filter") << passed << false << "" << false << "" << true;
    QTest::newRow("no filter, no time") << noTime << false << "" << false << "" << true;
    QTest::newRow("by id") << passed << true << "" << false << "" << true;
    QTest::newRow("by id, another") << other << true << "" << false << "" << false;
    // A device text made only of digits must match the id whole: 12 keeps id 12 but not id 120.
    QTest::newRow("an id whole") << passed << false << "12" << false << "" << true;
    QTest::newRow("an id not in part") << other << false << "12" << false << "" << false;
    // Otherwise the text matches part of the name, ignoring case: "age l" is found in "Stage
    // Left".
    QTest::newRow("a name in part, any case") << other << false << "age l" << false << "" << true;
    QTest::newRow("a name not there") << passed << false << "right" << false << "" << false;
    QTest::newRow("failed only, passed") << passed << false << "" << true << "" << false;
    // Failed only drops a passed result alone: interrupted and an unknown result word both stay.
    QTest::newRow("failed only, interrupted") << interrupted << false << "" << true << "" << true;
    QTest::newRow("failed only, a word not known")
        << unknownWord << false << "" << true << "" << true;
    QTest::newRow("since, on the time")
        << passed << false << "" << false << "2026-12-01T12:00:00+00:00" << true;
    QTest::newRow("since, after the time")
        << passed << false << "" << false << "2026-12-01T12:00:01+00:00" << false;
    // since compares instants, not text: 13:00 at +01:00 is the record's 12:00 at +00:00.
    QTest::newRow("since, another offset")
        << passed << false << "" << false << "2026-12-01T13:00:00+01:00" << true;
    // A record without a time is dropped once since is set, but kept when it is not.
    QTest::newRow("since, no time")
        << noTime << false << "" << false << "2026-01-01T00:00:00+00:00" << false;
}

void TestUploadHistory::filterKeeps()
{
    QFETCH(QJsonObject, record);
    QFETCH(bool, byDeviceId);
    QFETCH(QString, device);
    QFETCH(bool, failedOnly);
    QFETCH(QString, since);
    QFETCH(bool, keeps);
    HistoryFilter filter;
    filter.byDeviceId = byDeviceId;
    // The id is fixed at 12; byDeviceId decides whether it counts.
    filter.deviceId = 12;
    filter.device = device;
    filter.failedOnly = failedOnly;
    if (!since.isEmpty())
        filter.since = QDateTime::fromString(since, Qt::ISODate);
    QCOMPARE(filter.keeps(record), keeps);
    // The filter must give the same answer for the record and for the HistoryFacts drawn from it.
    QCOMPARE(filter.keeps(HistoryFacts::of(record)), keeps);
}

void TestUploadHistory::aStoppedReaderReadsAsEnded()
{
    const UploadHistory history(m_path);
    QString problem;
    for (int n = 0; n < 3; ++n)
        QVERIFY2(history.append(record(n), &problem), qPrintable(problem));
    // The reader sees this flag through the pointer set below. Setting it after the first record
    // must make next() return false while two records remain.
    std::atomic<bool> stop{false};
    HistoryReader reader(m_path);
    reader.setStop(&stop);
    QString where;
    QVERIFY(reader.open(&where, &problem));
    QJsonObject r;
    QVERIFY(reader.next(&r));
    QCOMPARE(r.value(QStringLiteral("deviceId")).toInt(), 0);
    stop = true;
    QVERIFY(!reader.next(&r));
}

// Runs the tests with a core application only, no GUI.
QTEST_GUILESS_MAIN(TestUploadHistory)
#include "TestUploadHistory.moc"
