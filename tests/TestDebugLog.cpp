/*
 * Checks the file-backed debug log. initTestCase points Qt's test mode and XDG_STATE_HOME at a
 * temporary folder and pins where DebugLog::folder() lies; the second test relies on that
 * environment already being set. It then starts a log, sees qDebug output land in it, sees older
 * files of the same program pruned, and moves output to a file the caller names.
 */
#include "TestSupport.h"
#include "clock/DebugLog.h"

#include <QDir>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

// The debug log in a file: where it goes, what it holds, how many of a program's files stay.
class TestDebugLog : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void newFileKeepsTheNewestTen();

private:
    QTemporaryDir m_state;
};

void TestDebugLog::initTestCase()
{
    // Never the user's own folders.
    QStandardPaths::setTestModeEnabled(true);
    // Must be set before the first folder() call so that the log folder resolves under the
    // temporary directory; on Windows only the folder's ending is checked.
    qputenv("XDG_STATE_HOME", m_state.path().toUtf8());
    QVERIFY(DebugLog::folder().endsWith(QStringLiteral("/fixture-firmware-tools/logs")));
#ifndef Q_OS_WIN
    QCOMPARE(DebugLog::folder(), m_state.filePath(QStringLiteral("fixture-firmware-tools/logs")));
#endif
}

void TestDebugLog::newFileKeepsTheNewestTen()
{
    QDir dir(DebugLog::folder());
    QVERIFY(dir.mkpath(QStringLiteral(".")));
    // Twelve files of earlier starts, and one of another program.
    for (int i = 0; i < 12; ++i) {
        // i = 0..11, padded to two digits, gives prog-202001000 to prog-202001011; with the new
        // file that makes 13, so a keep count of 10 removes 000, 001 and 002 and leaves 003 first
        // by name.
        QVERIFY(TestSupport::writeFile(
            dir.filePath(
                QStringLiteral("prog-2020010%1-000000-000-1.log").arg(i, 2, 10, QLatin1Char('0'))),
            "old\n"));
    }
    QVERIFY(TestSupport::writeFile(dir.filePath(QStringLiteral("other-20200101-000000-000-1.log")),
                                   "other\n"));
    const QString path = DebugLog::startFile(QStringLiteral("prog"), 10);
    QVERIFY(!path.isEmpty());
    qDebug() << "Class Ethernet created.";
    qDebug().noquote() << QStringLiteral("M\u00fcller");
    QCOMPARE(TestSupport::readFile(path), QByteArray("Class Ethernet created.\nM\xc3\xbcller\n"));
    const QStringList kept = dir.entryList({QStringLiteral("prog-*.log")}, QDir::Files, QDir::Name);
    QCOMPARE(kept.size(), 10);
    QCOMPARE(kept.first(), QStringLiteral("prog-202001003-000000-000-1.log"));
    // entryList gives bare names, so the new path is cut to its name too; the newest file must
    // sort last.
    QCOMPARE(QFileInfo(kept.last()).fileName(), QFileInfo(path).fileName());
    QVERIFY(dir.exists(QStringLiteral("other-20200101-000000-000-1.log")));

    // A file of the caller's choosing takes over.
    QTemporaryDir other;
    const QString chosen = other.filePath(QStringLiteral("run.log"));
    QVERIFY(DebugLog::startFileAt(chosen));
    qDebug() << "next";
    QCOMPARE(TestSupport::readFile(chosen), QByteArray("next\n"));
    QVERIFY(!TestSupport::readFile(path).contains("next"));
    // A file in a folder that does not exist cannot be opened, so the call reports false.
    QVERIFY(!DebugLog::startFileAt(other.filePath(QStringLiteral("no/such/folder/x.log"))));
}

QTEST_GUILESS_MAIN(TestDebugLog)
#include "TestDebugLog.moc"
