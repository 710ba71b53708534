#include "EncodedFirmware.h"
#include "SimProcess.h"
#include "TestSupport.h"
#include "WindowTest.h"
#include "app/MainWindow.h"
#include "net/Discovery.h"
#include "upload/HistoryCsv.h"
#include "upload/UploadHistory.h"

#include <QCheckBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTableView>
#include <QTableWidget>
#include <QtTest>

#include <functional>

namespace {

// Device `id` at 192.168.1.(50 + id), version 1.0.
SimDevice device(int id, quint32 typeId, int partId)
{
    return SimDevice(QStringLiteral("192.168.1.%1").arg(50 + id), id)
        .name(QStringLiteral("Unit %1").arg(id))
        .type(typeId, partId)
        .version(QStringLiteral("1.0"))
        .appPort(7000 + id);
}

bool touch(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly);
}

} // namespace

// The window on a rig or a bench: several files, several devices at once, a search that goes
// on during the run, and the history of it all.
class TestWindowRig : public QObject, protected WindowTest
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void twoFilesForOneKindAreRefused();
    void severalAtOnceEachWithItsFile();
    void keepSearchingTakesEachNewDeviceOnce();
    void choicesWaitForTheRunsEnd();
    void retryHintOnlyAfterSearchingOn();
    void searchRightAfterSearchingOn();
    void filesChangedAfterTheSearch_data();
    void filesChangedAfterTheSearch();

private:
    void loadFiles(const QStringList& paths) const
    {
        answerFileDialogs(paths.join(QLatin1Char('\n')));
        click("loadFirmwareButton");
    }
    // Page 1, a search until `count` devices are listed, then Stop, then page 2.
    void searchAndGoOn(int count);
    QTableWidget* table() const { return child<QTableWidget>("fixturesTable"); }
    QString cell(int row, int column) const { return table()->item(row, column)->text(); }
    QString status(int row) const { return cell(row, table()->columnCount() - 1); }
    QStringList paths(const QStringList& names) const
    {
        QStringList list;
        for (const QString& name : names)
            list << (name == QLatin1String("wash") ? m_wash : m_spot);
        return list;
    }

    QTemporaryDir m_dir{HostProcess::sharedFolder() + QStringLiteral("/rig-XXXXXX")};
    QString m_wash;  // type 1234, part 5, version 1.2
    QString m_spot;  // type 777, part 1, version 2.0
    QString m_wash2; // another file for type 1234, part 5
    QString m_washSha256;
    QString m_spotSha256;
};

void TestWindowRig::initTestCase()
{
    REQUIRE_TEST_NETWORK();
    QVERIFY(m_dir.isValid());
    useTemporarySettings(m_dir.path());
    m_wash = EncodedFirmware::write(m_dir.path(), "wash", 120, 1234, 5, 16, "1.2");
    m_spot = EncodedFirmware::write(m_dir.path(), "spot", 90, 777, 1, 16, "2.0");
    m_wash2 = EncodedFirmware::write(m_dir.path(), "wash-old", 60, 1234, 5, 16, "1.1");
    QVERIFY(!m_wash.isEmpty() && !m_spot.isEmpty() && !m_wash2.isEmpty());
    HexManager wash;
    HexManager spot;
    QVERIFY(wash.loadHexFile(m_wash) && spot.loadHexFile(m_spot));
    m_washSha256 = EncodedFirmware::imageSha256(wash);
    m_spotSha256 = EncodedFirmware::imageSha256(spot);
    QVERIFY(m_washSha256 != m_spotSha256);
}

void TestWindowRig::init()
{
    clearSettings();
    QFile::remove(UploadHistory::defaultPath());
    QVERIFY(openWindow());
}

void TestWindowRig::cleanup()
{
    closeWindow();
}

void TestWindowRig::searchAndGoOn(int count)
{
    click("nextButton");
    click("discoverButton");
    QTRY_COMPARE_WITH_TIMEOUT(child<QLabel>("discoveringLabel")->text(),
                              QStringLiteral("Found devices: %1").arg(count), 10000);
    click("discoverButton"); // Stop
    auto* button = child<QPushButton>("discoverButton");
    QTRY_VERIFY(button->isEnabled() && button->text() == QLatin1String("Find Compatible Devices"));
    click("nextButton");
}

void TestWindowRig::twoFilesForOneKindAreRefused()
{
    loadFiles({m_wash, m_spot, m_wash2});
    const QString text = child<QLabel>("infoLabel")->text();
    QVERIFY2(text.contains(QDir::toNativeSeparators(m_wash)) &&
                 text.contains(QDir::toNativeSeparators(m_wash2)) &&
                 text.contains("both for type id 1234, part id 5"),
             qPrintable(text));
    QVERIFY(!child<QPushButton>("nextButton")->isEnabled()); // nothing was taken

    // One file after the refusal: the page as it always was.
    loadFiles({m_wash});
    QVERIFY(child<QPushButton>("nextButton")->isEnabled());
    QVERIFY(
        child<QLabel>("hexInfoLabel")->text().contains("<strong>Type ID:</strong></td><td>1234"));
    // Two files of two kinds: both listed.
    loadFiles({m_wash, m_spot});
    QVERIFY(child<QPushButton>("nextButton")->isEnabled());
    const QString info = child<QLabel>("hexInfoLabel")->text();
    QVERIFY2(info.contains("wash.EHEX") && info.contains("spot.EHEX") && info.contains("777"),
             qPrintable(info));
}

void TestWindowRig::severalAtOnceEachWithItsFile()
{
    // Each device stays silent on READ_BOOT_INFO until four of them wait there together: the
    // run can only pass if four uploads are under way at once.
    QJsonObject held{{"silentOn", "READ_BOOT_INFO"}, {"silentUntilHeld", 4}};
    SimScenario scenario;
    for (int id = 1; id <= 6; ++id)
        scenario.add(device(id, id <= 3 ? 1234 : 777, id <= 3 ? 5 : 1).faults(held));
    SimProcess sim;
    QVERIFY(sim.start(scenario));
    loadFiles({m_wash, m_spot});
    searchAndGoOn(6);
    QCOMPARE(table()->horizontalHeaderItem(5)->text(), QStringLiteral("File"));
    for (int row = 0; row < 6; ++row)
        QCOMPARE(cell(row, 5), QString::fromLatin1(row < 3 ? "wash.EHEX" : "spot.EHEX"));
    auto* atOnce = child<QSpinBox>("atOnceSpinBox");
    QCOMPARE(atOnce->value(), 1);
    atOnce->setValue(4);
    tick("selectAllCheckBox");
    // At the moment four wait, the other two have not begun.
    QStringList whileHeld;
    whenever(m_window.get(), [&] {
        int waiting = 0;
        for (int row = 0; row < 6; ++row)
            waiting += status(row) == QLatin1String("Waiting...");
        if (waiting != 2)
            return false;
        for (int row = 0; row < 6; ++row)
            whileHeld << status(row);
        return true;
    });
    click("uploadButton"); // returns when the run has ended
    for (int row = 0; row < 6; ++row)
        QCOMPARE(status(row), QStringLiteral("Done"));
    QVERIFY(!whileHeld.isEmpty());
    QCOMPARE(whileHeld.mid(4), (QStringList{"Waiting...", "Waiting..."}));

    const QMap<quint32, QJsonObject> seen = sim.stop();
    for (quint32 id = 1; id <= 6; ++id) {
        const QJsonObject boot = seen.value(id).value("bootloader").toObject();
        QCOMPARE(boot.value("programmedSha256").toString(), id <= 3 ? m_washSha256 : m_spotSha256);
        QCOMPARE(seen.value(id).value("mostUploadingAtOnce").toInt(), 4);
    }
    // Kept for the next start.
    QCOMPARE(settingsValue(QStringLiteral("uploadAtOnce")).toInt(), 4);
}

void TestWindowRig::keepSearchingTakesEachNewDeviceOnce()
{
    const QString appear = m_dir.filePath(QStringLiteral("appear"));
    QFile::remove(appear);
    const QString hostAppear = HostProcess::hostPath(appear);
    SimProcess sim;
    QVERIFY(sim.start(SimScenario{
        device(1, 1234, 5).name("=SUM(1)"),
        // Comes back from its new application at another address.
        device(2, 1234, 5).appearWith(hostAppear).afterUpload("1.2", 300, "192.168.1.60"),
        device(3, 1234, 5).version("1.2").appearWith(hostAppear), // up to date
        device(4, 1234, 5).version("3.0").appearWith(hostAppear), // newer
        device(5, 1234, 5).appearWith(hostAppear).fault("wrongCrc")}));
    loadFiles({m_wash});
    searchAndGoOn(1);
    QCOMPARE(table()->columnCount(), 6); // one file: no File column
    tick("keepSearchingCheckBox");
    tick("selectAllCheckBox");
    bool cameBack = false;
    whenever(m_window.get(), [&] {
        if (table()->rowCount() < 1 || status(0) != QLatin1String("Done"))
            return false;
        touch(appear); // the next devices are switched on
        return true;
    });
    whenever(m_window.get(), [&] {
        // Device 2 answers from its new address; device 5 has failed.
        const FixtureInfo two = Discovery::instance().fixtures().value(2);
        if (table()->rowCount() < 5 || two.ipAddress != 0xC0A8013C ||
            status(4) == QLatin1String("Waiting..."))
            return false;
        const QString five = status(4);
        if (five.endsWith(QLatin1Char('%')) || five != QLatin1String("Failed"))
            return false;
        cameBack = true;
        click("uploadButton"); // Stop
        return true;
    });
    click("uploadButton"); // returns after Stop
    QVERIFY(cameBack);
    QCOMPARE(table()->rowCount(), 5); // each device once
    QCOMPARE((QStringList{status(0), status(1), status(2), status(3), status(4)}),
             (QStringList{"Done", "Done", "Up to date", "Ignored", "Failed"}));
    QVERIFY(!table()->item(4, 5)->toolTip().isEmpty()); // how to retry
    QCOMPARE(table()->item(4, 0)->checkState(), Qt::Checked);
    const QString summary = child<QLabel>("infoLabel")->text();
    QVERIFY2(summary.contains("<strong>2</strong>") && summary.contains("Up to date: <strong>1"),
             qPrintable(summary));
    QVERIFY(settingsValue(QStringLiteral("keepSearching")).toBool());

    const QMap<quint32, QJsonObject> seen = sim.stop();
    for (quint32 id : {1u, 2u, 5u}) {
        const QJsonObject commands =
            seen.value(id).value("bootloader").toObject().value("commands").toObject();
        QVERIFY2(commands.value("ERASE_FLASH").toInt() == (id == 5 ? 2 : 1),
                 qPrintable(QString::number(id))); // a failed one has its second attempt only
    }
    for (quint32 id : {3u, 4u})
        QVERIFY(!seen.value(id)
                     .value("bootloader")
                     .toObject()
                     .value("commands")
                     .toObject()
                     .contains("ERASE_FLASH"));

    // The history of the run, in the window: the device whose name a spreadsheet would run.
    click("historyButton");
    auto* dialog = m_window->findChild<QDialog*>(QStringLiteral("historyDialog"));
    QVERIFY(dialog && dialog->isVisible());
    auto* view = TestSupport::requireChild<QTableView>(dialog, "historyTable");
    QTRY_COMPARE(view->model()->rowCount(), 3);
    auto* filter = TestSupport::requireChild<QLineEdit>(dialog, "historyDeviceFilter");
    filter->setText(QStringLiteral("=SUM"));
    QTRY_COMPARE(view->model()->rowCount(), 1);
    const QString csv = m_dir.filePath(QStringLiteral("export.csv"));
    answerFileDialogs(csv);
    QTest::mouseClick(TestSupport::requireChild<QPushButton>(dialog, "historyExportButton"),
                      Qt::LeftButton);
    QFile file(csv);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    QVERIFY2(bytes.startsWith(HistoryCsv::header().toUtf8()) && bytes.contains(",\"'=SUM(1)\","),
             bytes.constData());
    QCOMPARE(bytes.count("\r\n"), 2);
}

void TestWindowRig::choicesWaitForTheRunsEnd()
{
    // The device holds the run at its erasing until the test lets it go.
    const QString release = m_dir.filePath(QStringLiteral("release"));
    QFile::remove(release);
    SimProcess sim;
    QVERIFY(sim.start(SimScenario{
        device(1, 1234, 5)
            .faults(QJsonObject{{"silentOn", "ERASE_FLASH"},
                                {"silentUntilFile", HostProcess::hostPath(release)}})}));
    loadFiles({m_wash});
    searchAndGoOn(1);
    const char* choices[] = {"backButton", "selectAllCheckBox", "allowDowngradeCheckBox",
                             "keepSearchingCheckBox", "atOnceSpinBox"};
    tick("keepSearchingCheckBox");
    tick("selectAllCheckBox");
    QStringList enabledDuringRun;
    QString stopButton;
    whenever(m_window.get(), [&] {
        if (status(0) != QLatin1String("Erasing..."))
            return false;
        for (const char* name : choices) {
            if (child<QWidget>(name)->isEnabled())
                enabledDuringRun << QLatin1String(name);
        }
        click("uploadButton"); // Stop
        click("uploadButton"); // a second click while canceling does nothing more
        auto* button = child<QPushButton>("uploadButton");
        stopButton = button->text() + QLatin1String(button->isEnabled() ? " enabled" : " disabled");
        touch(release);
        return true;
    });
    click("uploadButton"); // returns after Stop
    QCOMPARE(stopButton, QStringLiteral("Canceling... disabled"));
    QCOMPARE(enabledDuringRun, QStringList());
    for (const char* name : choices)
        QVERIFY2(child<QWidget>(name)->isEnabled(), name);
    QCOMPARE(child<QPushButton>("uploadButton")->text(), QStringLiteral("Upload Firmware"));
    QVERIFY(child<QPushButton>("uploadButton")->isEnabled());
}

void TestWindowRig::retryHintOnlyAfterSearchingOn()
{
    SimProcess sim;
    QVERIFY(sim.start(SimScenario{device(1, 1234, 5).fault("wrongCrc")}));
    loadFiles({m_wash});
    searchAndGoOn(1);
    tick("keepSearchingCheckBox");
    tick("selectAllCheckBox");
    whenever(m_window.get(), [&] {
        if (status(0) != QLatin1String("Failed"))
            return false;
        click("uploadButton"); // Stop
        return true;
    });
    click("uploadButton"); // returns after Stop
    QVERIFY(!table()->item(0, 1)->toolTip().isEmpty());
    QCOMPARE(table()->item(0, 0)->checkState(), Qt::Checked);

    // Tried again in a run that does not search on: nothing is said of searching on.
    tick("keepSearchingCheckBox");
    click("uploadButton");
    QCOMPARE(status(0), QStringLiteral("Failed"));
    for (int column = 0; column < table()->columnCount(); ++column)
        QCOMPARE(table()->item(0, column)->toolTip(), QString());
    const QJsonObject commands =
        sim.stop().value(1).value("bootloader").toObject().value("commands").toObject();
    QCOMPARE(commands.value("ERASE_FLASH").toInt(), 4); // two runs of two attempts
}

void TestWindowRig::searchRightAfterSearchingOn()
{
    SimProcess sim;
    QVERIFY(sim.start(SimScenario{device(1, 1234, 5), device(2, 1234, 5)}));
    loadFiles({m_wash});
    searchAndGoOn(2);
    tick("keepSearchingCheckBox");
    whenever(m_window.get(), [&] {
        if (child<QPushButton>("uploadButton")->text() != QLatin1String("Stop"))
            return false;
        click("uploadButton"); // Stop
        return true;
    });
    click("uploadButton"); // returns after Stop
    // At once a new search, before the end of the run's own search has been delivered: that
    // end is not the new search's.
    click("backButton");
    click("discoverButton");
    QTRY_COMPARE_WITH_TIMEOUT(child<QLabel>("discoveringLabel")->text(),
                              QStringLiteral("Found devices: 2"), 10000);
    QCOMPARE(child<QPushButton>("discoverButton")->text(), QStringLiteral("Stop"));
    click("discoverButton"); // Stop
    QTRY_COMPARE(child<QPushButton>("discoverButton")->text(),
                 QStringLiteral("Find Compatible Devices"));
    click("nextButton");
    QCOMPARE(table()->rowCount(), 2);
    sim.stop();
}

void TestWindowRig::filesChangedAfterTheSearch_data()
{
    QTest::addColumn<QStringList>("searchedWith");
    QTest::addColumn<QStringList>("uploadedWith");
    QTest::addColumn<QStringList>("statuses"); // device 1 (type 1234), then device 2 (777)
    QTest::newRow("two files, then one")
        << QStringList{"wash", "spot"} << QStringList{"wash"}
        << QStringList{"Done", "No file for type id 777, part id 1"};
    QTest::newRow("one file, then another kind")
        << QStringList{"wash"} << QStringList{"spot"}
        << QStringList{"No file for type id 1234, part id 5"};
}

void TestWindowRig::filesChangedAfterTheSearch()
{
    QFETCH(QStringList, searchedWith);
    QFETCH(QStringList, uploadedWith);
    QFETCH(QStringList, statuses);
    SimProcess sim;
    QVERIFY(sim.start(SimScenario{device(1, 1234, 5), device(2, 777, 1)}));
    loadFiles(paths(searchedWith));
    searchAndGoOn(statuses.size());
    // Back to the first page for other files; the devices found stay, with no new search.
    click("backButton");
    click("backButton");
    loadFiles(paths(uploadedWith));
    click("nextButton");
    QVERIFY(child<QPushButton>("nextButton")->isEnabled());
    click("nextButton");
    // The table shows the files chosen now: a "File" column only with several.
    QCOMPARE(table()->columnCount(), uploadedWith.size() > 1 ? 7 : 6);
    tick("selectAllCheckBox");
    click("uploadButton"); // returns when the run has ended
    QStringList shown;
    for (int row = 0; row < table()->rowCount(); ++row)
        shown << status(row);
    QCOMPARE(shown, statuses);

    // A device is never given a file made for another kind.
    const QMap<quint32, QJsonObject> seen = sim.stop();
    for (int row = 0; row < statuses.size(); ++row) {
        const QJsonObject boot = seen.value(quint32(row + 1)).value("bootloader").toObject();
        if (statuses[row] == QLatin1String("Done"))
            QCOMPARE(boot.value("programmedSha256").toString(), m_washSha256);
        else
            QVERIFY2(!boot.value("commands").toObject().contains("ERASE_FLASH"),
                     qPrintable(statuses[row]));
    }
}

QTEST_MAIN(TestWindowRig)
#include "TestWindowRig.moc"
