/*
 * Tests the history window: how it orders, filters, counts and exports the upload records that
 * UploadHistory writes as JSON lines. Each test gets a fresh temporary folder and a history path
 * in it from init, writes records with writeHistory, then openDialog builds the dialog and waits
 * for its readingEnded signal before looking at named child widgets. cleanup destroys the dialog
 * and clears the file-dialog hook that the export tests install, so no test sees another's dialog
 * or save path. Expected exports are built with HistoryCsv and UploadHistory::read, so the window
 * and the command-line history must agree byte for byte.
 */
#include "app/HistoryDialog.h"

#include "TestSupport.h"
#include "app/Settings.h"
#include "upload/HistoryCsv.h"
#include "upload/HistoryReader.h"
#include "upload/UploadHistory.h"

#include <QCheckBox>
#include <QDateEdit>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTableView>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

#ifdef Q_OS_UNIX
#include <sys/stat.h>
#include <sys/types.h>
#endif

namespace {

// Generous: a bound against a hang, not a measure of speed.
constexpr int kReadingMs = 120000;

// Builds one record with every field the dialog shows. The file, address and name vary with the
// device id, the cause is empty only for "passed", and an "upload" key is added only when one is
// given.
QJsonObject upload(double deviceId, const QString& name, const QString& result, const QString& time,
                   const QString& key = QString())
{
    QJsonObject r{{QStringLiteral("time"), time},
                  {QStringLiteral("program"), QStringLiteral("firmware-cli")},
                  {QStringLiteral("file"), QStringLiteral("fw-%1.bin").arg(deviceId)},
                  {QStringLiteral("version"), QStringLiteral("1.4")},
                  {QStringLiteral("deviceId"), deviceId},
                  {QStringLiteral("name"), name},
                  {QStringLiteral("address"), QStringLiteral("192.168.1.%1").arg(deviceId)},
                  {QStringLiteral("deviceVersion"), QStringLiteral("1.3")},
                  {QStringLiteral("result"), result},
                  {QStringLiteral("cause"),
                   result == QLatin1String("passed") ? QString() : QStringLiteral("no reply")}};
    if (!key.isEmpty())
        r.insert(QStringLiteral("upload"), key);
    return r;
}

// The history the filters are tried on, in the order it was written (the oldest first).
QList<QJsonObject> sampleHistory()
{
    // The oldest record has its deviceVersion set to JSON null, which the window must show as
    // "unknown" in the Before column.
    QJsonObject unknownBefore = upload(44, QStringLiteral("spot"), QStringLiteral("passed"),
                                       QStringLiteral("2026-10-20T12:00:00.000+00:00"));
    unknownBefore.insert(QStringLiteral("deviceVersion"), QJsonValue());
    return {
        unknownBefore,
        upload(12, QStringLiteral("Stage Left"), QStringLiteral("passed"),
               QStringLiteral("2026-11-01T12:00:00.000+00:00")),
        upload(7, QStringLiteral("Bar 12"), QStringLiteral("failed"),
               QStringLiteral("2026-11-15T12:00:00.000+01:00")),
        // Begun and never ended: read as interrupted.
        upload(12, QStringLiteral("Stage Left"), QStringLiteral("begun"),
               QStringLiteral("2026-12-01T12:00:00.000+00:00"), QStringLiteral("run/0")),
        upload(30, QStringLiteral("=HYPERLINK(\"x\")"), QStringLiteral("passed"),
               QStringLiteral("2026-12-02T12:00:00.000-05:00")),
        upload(45, QStringLiteral("wash"), QStringLiteral("canceled"),
               QStringLiteral("2026-12-03T12:00:00.000+00:00")),
    };
}

// Appends the records in order through UploadHistory, stopping at the first failure. The problem
// text is dropped, and a second call adds to what an earlier call wrote.
bool writeHistory(const QString& path, const QList<QJsonObject>& records)
{
    const UploadHistory history(path);
    for (const QJsonObject& r : records) {
        QString problem;
        if (!history.append(r, &problem))
            return false;
    }
    return true;
}

// The device ids of the rows shown, top to bottom.
QList<int> shownIds(const QTableView* table)
{
    QList<int> ids;
    const QAbstractItemModel* model = table->model();
    for (int row = 0; row < model->rowCount(); ++row) {
        // Column 1 reads "name (id)". lastIndexOf finds the last '(' so that names with
        // parentheses, such as the HYPERLINK one, still parse. For "Stage Left (12)", open is 11
        // and mid(12, 15 - 11 - 2) gives "12".
        const QString device = model->index(row, 1).data().toString();
        const int open = device.lastIndexOf(QLatin1Char('('));
        ids << device.mid(open + 1, device.size() - open - 2).toInt();
    }
    return ids;
}

} // namespace

// The window's view of the upload history: what it shows, what it keeps, what it exports.
class TestHistoryDialog : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void showsTheNewestFirst();
    void filters_data();
    void filters();
    void exportsWhatTheCliWrites_data();
    void exportsWhatTheCliWrites();
    void aFailedExportIsShown();
    void reloadShowsANewRecord();
    void aMissingHistoryIsEmpty();
    void linesThatAreNoRecordsAreCounted();
    void onlyARegularFileIsRead_data();
    void onlyARegularFileIsRead();
    void aBigHistoryCanBeClosedAndReloadedWhileRead();
    void fitsASmallScreen();

private:
    // Opens the dialog on m_path and waits for its reading.
    void openDialog();
    // Looks up the named child of the open dialog through TestSupport, so a renamed widget shows
    // up as a failed lookup rather than a null pointer.
    template <typename T> T* child(const char* name) const
    {
        return TestSupport::requireChild<T>(m_dialog.get(), name);
    }

    // The temporary folder is replaced in every init, so each test row starts with no history file
    // and its own settings folder.
    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_path;
    std::unique_ptr<HistoryDialog> m_dialog;
};

void TestHistoryDialog::initTestCase()
{
    // Qt's test mode sends standard locations to test-only folders, so running the tests leaves
    // the user's own files alone.
    QStandardPaths::setTestModeEnabled(true);
}

void TestHistoryDialog::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    // The settings the save dialog remembers its folder in, below the test's folder only.
    qputenv("XDG_CONFIG_HOME", m_dir->filePath(QStringLiteral("config")).toLocal8Bit());
    m_path = m_dir->filePath(QStringLiteral("history.jsonl"));
}

void TestHistoryDialog::cleanup()
{
    // The dialog is destroyed before the next init replaces the folder it reads from. The hook is
    // then cleared so a fixed save path cannot leak into a later test.
    m_dialog.reset();
    setFileDialogHook({});
}

void TestHistoryDialog::openDialog()
{
    m_dialog = std::make_unique<HistoryDialog>(nullptr, m_path);
    // The spy is attached before show(). If reading ends while the window is being exposed, the
    // count check then passes without a wait that would never return.
    QSignalSpy ended(m_dialog.get(), &HistoryDialog::readingEnded);
    m_dialog->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_dialog.get()));
    QVERIFY2(ended.count() > 0 || ended.wait(kReadingMs), "the history was never shown");
}

void TestHistoryDialog::showsTheNewestFirst()
{
    QVERIFY(writeHistory(m_path, sampleHistory()));
    openDialog();
    QCOMPARE(m_dialog->objectName(), QStringLiteral("historyDialog"));
    QCOMPARE(m_dialog->windowTitle(), QStringLiteral("History"));
    const auto* table = child<QTableView>("historyTable");
    const QAbstractItemModel* model = table->model();
    QStringList headers;
    for (int c = 0; c < model->columnCount(); ++c)
        headers << model->headerData(c, Qt::Horizontal).toString();
    QCOMPARE(headers, (QStringList{"Time", "Device", "Address", "File", "Before", "After",
                                   "Outcome", "Cause"}));
    // Shown newest first: the reverse of the order written, so the second entry for device 12
    // comes above device 7 and the first entry for 12.
    QCOMPARE(shownIds(table), (QList<int>{45, 30, 12, 7, 12, 44}));

    auto row = [model](int r) {
        QStringList cells;
        for (int c = 0; c < model->columnCount(); ++c)
            cells << model->index(r, c).data().toString();
        return cells;
    };
    // The record is stored with a UTC offset but shown in local time, so the expected cell is
    // converted here instead of being written as a literal.
    const QString interruptedTime =
        QDateTime::fromString(QStringLiteral("2026-12-01T12:00:00Z"), Qt::ISODate)
            .toLocalTime()
            .toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    // A "begun" record with no end is shown with the outcome "interrupted" and the reader's fixed
    // cause, while its own cause text is not shown.
    QCOMPARE(row(2), (QStringList{interruptedTime, "Stage Left (12)", "192.168.1.12", "fw-12.bin",
                                  "1.3", "1.4", "interrupted", HistoryReader::kInterruptedCause}));
    // A device asked nothing before its upload: its version before is not known.
    QCOMPARE(row(5).mid(1, 6),
             (QStringList{"spot (44)", "192.168.1.44", "fw-44.bin", "unknown", "1.4", "passed"}));
    QCOMPARE(child<QLabel>("historyStatus")->text(), QStringLiteral("6 of 6 uploads shown."));
}

void TestHistoryDialog::filters_data()
{
    QTest::addColumn<QString>("device");
    QTest::addColumn<bool>("failedOnly");
    QTest::addColumn<QString>("since"); // empty: the date filter off
    QTest::addColumn<QList<int>>("ids");

    // Six records and no filter: every device id, newest first.
    QTest::newRow("everything") << "" << false << "" << QList<int>{45, 30, 12, 7, 12, 44};
    // An id matches whole; a name in part, in any case.
    QTest::newRow("id 12, or 12 in a name") << "12" << false << "" << QList<int>{12, 7, 12};
    // The spaces are trimmed: "Bar 12" contains "1" but not " 1 ", yet it matches, and no device
    // has id 1.
    QTest::newRow("id 1 is no device; 1 in a name") << " 1 " << false << "" << QList<int>{7};
    QTest::newRow("a name in another case") << "sTAGE l" << false << "" << QList<int>{12, 12};
    QTest::newRow("id 45") << "45" << false << "" << QList<int>{45};
    QTest::newRow("no such device") << "fog" << false << "" << QList<int>{};
    // Not passed: failed, interrupted, canceled.
    QTest::newRow("failed only") << "" << true << "" << QList<int>{45, 12, 7};
    // Only the three records dated on or after 20 November are kept: 45, 30 and 12.
    QTest::newRow("since a date") << "" << false << "2026-11-20" << QList<int>{45, 30, 12};
    // All three filters apply together: the interrupted Stage Left record is the one record that
    // passes each.
    QTest::newRow("since a date, failed only, a name")
        << "stage" << true << "2026-11-20" << QList<int>{12};
}

void TestHistoryDialog::filters()
{
    QFETCH(QString, device);
    QFETCH(bool, failedOnly);
    QFETCH(QString, since);
    QFETCH(QList<int>, ids);
    QVERIFY(writeHistory(m_path, sampleHistory()));
    openDialog();
    auto* sinceCheck = child<QCheckBox>("historySinceCheck");
    auto* sinceDate = child<QDateEdit>("historySince");
    // The date filter starts off, with its date field disabled, so rows that do not set it test
    // the other filters alone.
    QVERIFY2(!sinceCheck->isChecked() && !sinceDate->isEnabled(), "the date filter is on");

    // Typing and clicking go through the widgets' own signals. The table is checked straight
    // afterwards, so filtering must update it at once, without a new reading.
    QTest::keyClicks(child<QLineEdit>("historyDeviceFilter"), device);
    if (failedOnly)
        QTest::mouseClick(child<QCheckBox>("historyFailedOnly"), Qt::LeftButton);
    if (!since.isEmpty()) {
        QTest::mouseClick(sinceCheck, Qt::LeftButton);
        QVERIFY(sinceDate->isEnabled());
        sinceDate->setDate(QDate::fromString(since, Qt::ISODate));
    }
    QCOMPARE(shownIds(child<QTableView>("historyTable")), ids);
    QCOMPARE(child<QLabel>("historyStatus")->text(),
             QStringLiteral("%1 of 6 uploads shown.").arg(ids.size()));
}

void TestHistoryDialog::exportsWhatTheCliWrites_data()
{
    QTest::addColumn<QString>("device");
    QTest::addColumn<bool>("failedOnly");
    // These are positions in UploadHistory::read's list, oldest first. For example, failed only
    // selects 2 (device 7), 3 (begun) and 5 (canceled).
    QTest::addColumn<QList<int>>("indexes"); // of the records as read, oldest first

    QTest::newRow("everything") << "" << false << QList<int>{0, 1, 2, 3, 4, 5};
    QTest::newRow("failed only") << "" << true << QList<int>{2, 3, 5};
    QTest::newRow("a name that reads as a formula") << "=hyper" << false << QList<int>{4};
    QTest::newRow("nothing") << "fog" << false << QList<int>{};
}

void TestHistoryDialog::exportsWhatTheCliWrites()
{
    QFETCH(QString, device);
    QFETCH(bool, failedOnly);
    QFETCH(QList<int>, indexes);
    QVERIFY(writeHistory(m_path, sampleHistory()));
    openDialog();
    // Here the filters are set directly rather than by typing, so the export is checked apart from
    // the input path.
    m_dialog->findChild<QLineEdit*>(QStringLiteral("historyDeviceFilter"))->setText(device);
    child<QCheckBox>("historyFailedOnly")->setChecked(failedOnly);

    const QString csv = m_dir->filePath(QStringLiteral("out.csv"));
    // The hook answers the save dialog with a fixed path so that the click does not wait on a real
    // file dialog.
    setFileDialogHook(
        [csv](QWidget*, const QString&, const QString&, const QString&) { return csv; });
    QTest::mouseClick(child<QPushButton>("historyExportButton"), Qt::LeftButton);

    // The records as firmware-cli's history reads them, in its order.
    const QList<QJsonObject> records = UploadHistory::read(m_path);
    QCOMPARE(records.size(), 6);
    QString expected = HistoryCsv::header();
    for (int i : indexes)
        expected += HistoryCsv::row(records[i]);
    const QByteArray written = TestSupport::readFile(csv);
    QCOMPARE(written, expected.toUtf8());
    QVERIFY(written.endsWith("\r\n"));
    if (device.startsWith(QLatin1Char('=')))
        QVERIFY2(written.contains("\"'=HYPERLINK(\"\"x\"\")\""), written.constData());
}

void TestHistoryDialog::aFailedExportIsShown()
{
    QVERIFY(writeHistory(m_path, sampleHistory()));
    openDialog();
    // The folder does not exist, so writing the export must fail.
    const QString csv = m_dir->filePath(QStringLiteral("no such folder/out.csv"));
    setFileDialogHook(
        [csv](QWidget*, const QString&, const QString&, const QString&) { return csv; });
    QString said;
    // The handler is registered before the click because the message box is modal and blocks it.
    // Accepting the box lets the click return.
    TestSupport::whenModalDialogShows(QStringLiteral("historyExportProblem"),
                                      [&said](QWidget* box) {
                                          said = static_cast<QMessageBox*>(box)->text();
                                          static_cast<QMessageBox*>(box)->accept();
                                      });
    QTest::mouseClick(child<QPushButton>("historyExportButton"), Qt::LeftButton);
    // The message must name the path in the platform's own separators.
    QVERIFY2(said.contains(QDir::toNativeSeparators(csv)), qPrintable(said));
    QVERIFY(!QFile::exists(csv));
}

void TestHistoryDialog::reloadShowsANewRecord()
{
    QVERIFY(writeHistory(m_path, sampleHistory()));
    openDialog();
    // This appends to the file the dialog already read, and the new record is the newest.
    QVERIFY(writeHistory(m_path, {upload(99, QStringLiteral("new"), QStringLiteral("failed"),
                                         QStringLiteral("2026-12-04T12:00:00.000+00:00"))}));
    // The spy is made after openDialog so it counts only the reading that reload starts.
    QSignalSpy ended(m_dialog.get(), &HistoryDialog::readingEnded);
    m_dialog->reload();
    // Reload reads in the background: right after the call the status says "Reading..." and the
    // table is not yet updated.
    QCOMPARE(child<QLabel>("historyStatus")->text(), QStringLiteral("Reading..."));
    QVERIFY(ended.wait(kReadingMs));
    QCOMPARE(shownIds(child<QTableView>("historyTable")), (QList<int>{99, 45, 30, 12, 7, 12, 44}));
}

void TestHistoryDialog::aMissingHistoryIsEmpty()
{
    // Nothing is written, so the history file does not exist. That counts as an empty history, not
    // as an error.
    openDialog();
    QCOMPARE(child<QTableView>("historyTable")->model()->rowCount(), 0);
    QCOMPARE(child<QLabel>("historyStatus")->text(), QStringLiteral("No uploads recorded yet."));
}

void TestHistoryDialog::linesThatAreNoRecordsAreCounted()
{
    QVERIFY(writeHistory(m_path, sampleHistory()));
    QFile file(m_path);
    QVERIFY(file.open(QIODevice::Append));
    // A truncated JSON line: it must be left out and counted, while the six good records stay.
    file.write("{\"deviceId\": 5, \"na\n");
    file.close();
    openDialog();
    QCOMPARE(child<QTableView>("historyTable")->model()->rowCount(), 6);
    QCOMPARE(child<QLabel>("historyStatus")->text(),
             QStringLiteral("6 of 6 uploads shown. 1 line(s) of the file are not records and were "
                            "left out."));
}

void TestHistoryDialog::onlyARegularFileIsRead_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("FIFO") << "fifo";
    QTest::newRow("folder") << "folder";
}

void TestHistoryDialog::onlyARegularFileIsRead()
{
#ifdef Q_OS_LINUX
    QFETCH(QString, kind);
    if (kind == QLatin1String("fifo"))
        QCOMPARE(mkfifo(QFile::encodeName(m_path).constData(), 0600), 0);
    else
        QVERIFY(QDir().mkdir(m_path));
    // What the reader says of it, as firmware-cli's history says it too.
    QString where;
    QString problem;
    // The reader itself must refuse the path. Its where and problem texts become the expected
    // status message.
    QVERIFY(!HistoryReader(m_path).open(&where, &problem));

    openDialog();
    const QString said = child<QLabel>("historyStatus")->text();
    // The window must report the same where and problem as the reader, with no rows.
    QVERIFY2(said.contains(QDir::toNativeSeparators(where)) && said.contains(problem),
             qPrintable(said));
    QCOMPARE(child<QTableView>("historyTable")->model()->rowCount(), 0);
#else
    QSKIP("FIFOs and folders as the history are tried on Linux");
#endif
}

void TestHistoryDialog::aBigHistoryCanBeClosedAndReloadedWhileRead()
{
    // Written whole, as many records as years of uploads leave.
    constexpr int kRecords = 100000;
    QByteArray lines;
    // All 100000 records go in one write, so the file exists in full before any dialog starts
    // reading it.
    for (int n = 0; n < kRecords; ++n)
        lines += QJsonDocument(upload(n, QStringLiteral("dev %1").arg(n), QStringLiteral("passed"),
                                      QStringLiteral("2026-12-01T12:00:00.000+00:00")))
                     .toJson(QJsonDocument::Compact) +
                 '\n';
    QVERIFY(TestSupport::writeFile(m_path, lines));

    // Closed while its reading runs.
    for (int i = 0; i < 3; ++i)
        HistoryDialog(nullptr, m_path);

    // Reloaded while its reading runs: only the newest reading is shown.
    auto dialog = std::make_unique<HistoryDialog>(nullptr, m_path);
    QSignalSpy ended(dialog.get(), &HistoryDialog::readingEnded);
    dialog->show();
    // The two reloads replace the reading the constructor started, so only the newest may signal
    // an end.
    dialog->reload();
    dialog->reload();
    QVERIFY(ended.wait(kReadingMs));
    // Events still queued after the wait are processed so that a late readingEnded from a replaced
    // reading would be counted before the check.
    QCoreApplication::processEvents();
    QCOMPARE(ended.count(), 1);
    auto* table = TestSupport::requireChild<QTableView>(dialog.get(), "historyTable");
    QCOMPARE(table->model()->rowCount(), kRecords);

    // Filtered without reading again: "dev 9999" and "dev 99990" to "dev 99999".
    TestSupport::requireChild<QLineEdit>(dialog.get(), "historyDeviceFilter")
        ->setText(QStringLiteral("Dev 9999"));
    QCOMPARE(table->model()->rowCount(), 11);
    // The count is unchanged, so filtering used the rows already read and did not start another
    // reading.
    QCOMPARE(ended.count(), 1);

    // And closed in the middle of another.
    dialog->reload();
    // The dialog is destroyed while the last reload is still reading.
    dialog.reset();
}

void TestHistoryDialog::fitsASmallScreen()
{
    QVERIFY(writeHistory(m_path, sampleHistory()));
    openDialog();
    // 1024 x 768 at 200 %: 512 x 384 device-independent pixels, less the title bar and a
    // task bar.
    const QSize smallest = m_dialog->minimumSizeHint();
    // The smallest size the layout asks for must fit 500 x 320, which leaves room inside 512 x
    // 384.
    QVERIFY2(smallest.width() <= 500 && smallest.height() <= 320,
             qPrintable(QStringLiteral("%1 x %2").arg(smallest.width()).arg(smallest.height())));
    // The size the window opens at must also fit the space the screen makes available.
    const QRect available = m_dialog->screen()->availableGeometry();
    QVERIFY2(m_dialog->width() <= available.width() && m_dialog->height() <= available.height(),
             qPrintable(QStringLiteral("%1 x %2 on %3 x %4")
                            .arg(m_dialog->width())
                            .arg(m_dialog->height())
                            .arg(available.width())
                            .arg(available.height())));
    QVERIFY(m_dialog->layout());
}

QTEST_MAIN(TestHistoryDialog)
#include "TestHistoryDialog.moc"
