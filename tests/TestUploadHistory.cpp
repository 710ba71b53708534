#include "upload/UploadHistory.h"

#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QtTest>

#include <thread>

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

private:
    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_path;
};

namespace {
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
    QCOMPARE(back.size(), 600);
}

void TestUploadHistory::rollsOverAtTenMebibytes()
{
    QVERIFY(QDir().mkpath(QFileInfo(m_path).absolutePath()));
    const QByteArray line = QJsonDocument(record(0)).toJson(QJsonDocument::Compact) + '\n';
    QByteArray full;
    while (full.size() < UploadHistory::kRollOverBytes)
        full += line;
    QVERIFY(TestSupport::writeFile(m_path, full));
    const UploadHistory history(m_path);
    QString problem;
    QVERIFY(history.append(record(7), &problem));
    QCOMPARE(TestSupport::readFile(m_path),
             QJsonDocument(record(7)).toJson(QJsonDocument::Compact) + '\n');
    QCOMPARE(QFileInfo(m_path + QStringLiteral(".1")).size(), qint64(full.size()));
    const QList<QJsonObject> back = UploadHistory::read(m_path);
    QCOMPARE(back.size(), full.count('\n') + 1);
    QCOMPARE(back.last(), record(7)); // the rolled-over file first, then the new one
}

void TestUploadHistory::anUnwritableFolderIsAProblemNotAFailure()
{
    // A folder that cannot be made: a file stands where it would be.
    QVERIFY(TestSupport::writeFile(m_dir->filePath(QStringLiteral("state")), "not a folder"));
    const UploadHistory history(m_path);
    QString problem;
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
    big.insert(QStringLiteral("cause"), QString(3000, QLatin1Char('x')));
    while (history.append(big, &problem))
        ++written;
    QVERIFY(written > 0);
    QVERIFY(!problem.isEmpty());
    int skipped = -1;
    QCOMPARE(UploadHistory::read(history.path(), &skipped).size(), written);
    QCOMPARE(skipped, 0);
}

QTEST_GUILESS_MAIN(TestUploadHistory)
#include "TestUploadHistory.moc"
