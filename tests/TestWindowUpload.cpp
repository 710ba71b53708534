/*
 * Drives the whole window against simulated devices started by SimProcess from a SimScenario,
 * through the same buttons a user clicks: the network search, the fixtures table, upload runs,
 * cancelation and Force Upload. Each test begins in init with a new window, the test firmware
 * loaded and the search page shown; search() runs a discovery until the expected count is listed,
 * then stops it. Checks needed during a run are registered with whenever before the click on the
 * upload button, since that click returns only when the run has ended. Afterwards sim.stop() gives
 * what each simulated device saw, keyed by device id, and the upload history file gives the
 * recorded results. initTestCase takes the host link down, and QtTest runs the slots in
 * declaration order, so searchWithoutNetworkSaysSo comes first and brings the link back up.
 */
#include "EncodedFirmware.h"
#include "SimProcess.h"
#include "TestSupport.h"
#include "WindowTest.h"
#include "app/MainWindow.h"
#include "app/Settings.h"
#include "net/Discovery.h"
#include "upload/UploadHistory.h"
#include "upload/UploadRules.h"

#include <QCheckBox>
#include <QLabel>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QTableWidget>
#include <QtTest>

#include <functional>
#include <memory>

namespace {

// Device `id` at 192.168.1.(50 + id % 10), of the test firmware's type.
SimDevice device(int id, const QString& version)
{
    // Only the last digit of the id picks the address: ids 1 to 4 get .51 to .54, 11 gets .51, and
    // 20 and 30 both get .50, while the application port is 7000 + id.
    return SimDevice(QStringLiteral("192.168.1.%1").arg(50 + id % 10), id)
        .name(QStringLiteral("Unit %1").arg(id))
        .type(1234, 5)
        .version(version)
        .appPort(7000 + id);
}

// True only when the ip command run through HostProcess exits with code 0.
bool ip(const QStringList& args)
{
    return HostProcess::run(QStringList{QStringLiteral("ip")} + args) == 0;
}

} // namespace

// The window end to end against fixture-sim, built as the program builds it and driven by its
// buttons: search, the fixture table, upload runs, Force Upload.
class TestWindowUpload : public QObject, protected WindowTest
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void searchWithoutNetworkSaysSo();
    void searchFillsTheTable();
    void uploadThreeRowsOneFailing();
    void cancelDuringTheFirstRow();
    void forceUploadWithoutTable();
    void hiddenPagesDoNothingDuringARun();
    void secondSearchKeepsMarksByPosition();

private:
    // Page 1, a search until `count` devices are listed, then Stop.
    void search(int count);
    // The status is column 5 of the fixtures table; these accessors use the item directly, so the
    // row must already exist.
    QString status(int row) { return child<QTableWidget>("fixturesTable")->item(row, 5)->text(); }
    QColor statusColor(int row)
    {
        return child<QTableWidget>("fixturesTable")->item(row, 5)->foreground().color();
    }
    Qt::CheckState mark(int row)
    {
        return child<QTableWidget>("fixturesTable")->item(row, 0)->checkState();
    }

    QTemporaryDir m_dir;
    QString m_firmwarePath;
    // SHA-256 of the firmware's image, compared with the programmedSha256 each simulated device
    // reports.
    QString m_sha256;
};

void TestWindowUpload::initTestCase()
{
    REQUIRE_TEST_NETWORK();
    useTemporarySettings(m_dir.path());
    m_firmwarePath = EncodedFirmware::write(m_dir.path(), "app", 200, 1234, 5, 16, "1.2");
    QVERIFY(!m_firmwarePath.isEmpty());
    HexManager firmware;
    QVERIFY(firmware.loadHexFile(m_firmwarePath));
    // The hash is taken from the image HexManager loads from the written file, the same content an
    // upload sends.
    m_sha256 = EncodedFirmware::imageSha256(firmware);
    // The first window starts without a network (see searchWithoutNetworkSaysSo).
    QVERIFY(ip({"link", "set", qEnvironmentVariable("FIXTURE_HOST_LINK"), "down"}));
}

void TestWindowUpload::init()
{
    QVERIFY(openWindow());
    answerFileDialogs(m_firmwarePath);
    click("loadFirmwareButton");
    // Next is enabled only once a firmware file has been accepted, so every test starts from a
    // loaded firmware on the search page.
    QVERIFY(child<QPushButton>("nextButton")->isEnabled());
    click("nextButton");
}

void TestWindowUpload::cleanup()
{
    closeWindow();
}

void TestWindowUpload::search(int count)
{
    auto* button = child<QPushButton>("discoverButton");
    auto* label = child<QLabel>("discoveringLabel");
    click("discoverButton");
    // While the search runs, the button reads Stop and Back and Force Upload are disabled, so the
    // found list cannot be left mid-search.
    QCOMPARE(button->text(), QStringLiteral("Stop"));
    QVERIFY(!child<QPushButton>("backButton")->isEnabled());
    QVERIFY(!child<QCheckBox>("forceUploadCheckBox")->isEnabled());
    // Waits up to 8 s for exactly this count; a device listed twice or an extra device keeps the
    // text from ever matching.
    QTRY_COMPARE_WITH_TIMEOUT(label->text(), QStringLiteral("Found devices: %1").arg(count), 8000);
    click("discoverButton"); // Stop
    // Stopping is not immediate: the button gets its first text back and is enabled only once the
    // discovery has ended.
    QTRY_VERIFY(button->isEnabled() && button->text() == QLatin1String("Find Compatible Devices"));
    QVERIFY(child<QPushButton>("nextButton")->isEnabled());
    QVERIFY(!child<QProgressBar>("progressBar")->isVisible());
}

void TestWindowUpload::searchWithoutNetworkSaysSo()
{
    SimProcess sim;
    QVERIFY(sim.start(SimScenario{device(1, "1.0")}));
    auto* info = child<QLabel>("infoLabel");
    click("discoverButton");
    QTRY_VERIFY_WITH_TIMEOUT(info->text().contains("No network answers"), 5000);
    // The strip shows the message in the same colour the summary uses for the failed count.
    QVERIFY(info->text().contains("#c81400"));
    // A cable plugged in during the search: the devices are found all the same.
    const QString link = qEnvironmentVariable("FIXTURE_HOST_LINK");
    // Bringing the link up and replacing the default route while the search goes on stands for a
    // cable plugged in mid-search.
    QVERIFY(ip({"link", "set", link, "up"}) && ip({"route", "replace", "default", "dev", link}));
    QTRY_COMPARE_WITH_TIMEOUT(child<QLabel>("discoveringLabel")->text(),
                              QStringLiteral("Found devices: 1"), 10000);
    click("discoverButton");
    QTRY_VERIFY(child<QPushButton>("discoverButton")->isEnabled());
    // Once the network has answered, the strip slides until its top is at minus its height, out of
    // sight above the window.
    QTRY_COMPARE(info->y(), -info->height()); // the network answered: the message slides away
    sim.stop();
}

void TestWindowUpload::searchFillsTheTable()
{
    SimProcess sim;
    QVERIFY(sim.start(SimScenario{device(1, "1.0"), device(2, "2.0"), device(3, "1.2")}));
    // The window refuses to close while it searches.
    bool closedDuringSearch = true;
    whenever(m_window.get(), [&] {
        // The check acts only once the discover button reads Stop, that is, while the search is
        // actually running.
        if (child<QPushButton>("discoverButton")->text() != QLatin1String("Stop"))
            return false;
        // A refused close logs the current operation; the message is expected here so the test
        // accounts for it.
        QTest::ignoreMessage(QtDebugMsg, "_currentOperation = 1");
        closedDuringSearch = m_window->close();
        return true;
    });
    search(3);
    QVERIFY(!closedDuringSearch);
    QVERIFY(m_window->isVisible());
    click("nextButton");
    auto* table = child<QTableWidget>("fixturesTable");
    // Device 2 runs 2.0, newer than the firmware's 1.2, so its row has "-" in place of a check
    // box, a gray version and the status Ignored.
    QCOMPARE(table->rowCount(), 3);
    QCOMPARE(table->item(0, 1)->text(), QStringLiteral("Unit 1"));
    QCOMPARE(table->item(1, 0)->text(), QStringLiteral("-"));
    QCOMPARE(table->item(1, 4)->foreground().color(), QColor(Qt::gray));
    QCOMPARE(status(1), QStringLiteral("Ignored"));

    tick("selectAllCheckBox");
    QCOMPARE(mark(0), Qt::Checked);
    // The ignored row has no check state at all, not even Unchecked; the same-version device 3 can
    // still be checked.
    QCOMPARE(table->item(1, 0)->data(Qt::CheckStateRole), QVariant()); // never checked
    QCOMPARE(mark(2), Qt::Checked);

    // Allowing downgrades makes the newer device's row eligible: with Select All on it is checked
    // at once, its version turns black and its status is cleared; unticking brings "-" and Ignored
    // back.
    tick("allowDowngradeCheckBox");
    QCOMPARE(mark(1), Qt::Checked); // Select All is checked
    QCOMPARE(table->item(1, 4)->foreground().color(), QColor(Qt::black));
    QCOMPARE(status(1), QString());
    tick("allowDowngradeCheckBox");
    QCOMPARE(table->item(1, 0)->text(), QStringLiteral("-"));
    QCOMPARE(status(1), QStringLiteral("Ignored"));
    sim.stop();
}

void TestWindowUpload::uploadThreeRowsOneFailing()
{
    SimProcess sim;
    QVERIFY(sim.start(SimScenario{device(1, "1.0"), device(2, "1.1").fault("wrongCrc"),
                                  device(3, "1.2"), device(4, "1.3")}));
    QFile::remove(UploadHistory::defaultPath());
    search(4);
    click("nextButton");
    tick("selectAllCheckBox");
    // During the run: close refused, rows waiting, the controls that change rows disabled.
    QStringList duringRun;
    whenever(m_window.get(), [&] {
        if (child<QPushButton>("uploadButton")->text() != QLatin1String("Stop"))
            return false;
        QTest::ignoreMessage(QtDebugMsg, "_currentOperation = 3");
        duringRun << QString::fromLatin1(m_window->close() ? "closed" : "stayed open") << status(2)
                  << QString::fromLatin1(statusColor(2) == QColor(Qt::gray) ? "gray" : "not gray")
                  << QString::fromLatin1(child<QTableWidget>("fixturesTable")->isEnabled()
                                             ? "table on"
                                             : "table off")
                  << QString::fromLatin1(
                         child<QCheckBox>("selectAllCheckBox")->isEnabled() ? "all on" : "all off")
                  << child<QPushButton>("uploadButton")->text();
        return true;
    });
    // The failing device is tried once more, every frame on a quiet line, and the log says so.
    QTest::ignoreMessage(QtDebugMsg,
                         QRegularExpression("^Second attempt, every PROGRAM_FLASH frame on a "
                                            "quiet line: \"verification failed: "));
    click("uploadButton"); // returns when the run has ended
    // Taken while the run is under way: row 2 still waits, gray, behind the rows ahead of it.
    QCOMPARE(duringRun,
             (QStringList{"stayed open", "Waiting...", "gray", "table off", "all off", "Stop"}));
    QCOMPARE((QStringList{status(0), status(1), status(2), status(3)}),
             (QStringList{"Done", "Failed", "Done", ""})); // a run clears what it skips
    QCOMPARE(statusColor(0), QColor(40, 160, 0));
    QCOMPARE(statusColor(1), QColor(200, 20, 0));
    // Passed rows lose their mark and the failed row keeps it, so a new run takes only the failed
    // device; Select All is unticked to match.
    QCOMPARE((QList<int>{mark(0), mark(1), mark(2)}),
             (QList<int>{Qt::Unchecked, Qt::Checked, Qt::Unchecked}));
    QVERIFY(!child<QCheckBox>("selectAllCheckBox")->isChecked());
    QCOMPARE(
        child<QLabel>("infoLabel")->text(),
        QStringLiteral("<p>Passed: <font color='#28a000'><strong>2</strong></font>&nbsp;&nbsp;"
                       "&nbsp;&nbsp;Failed: <font color='#c81400'><strong>1</strong></font></p>"));
    QCOMPARE(child<QPushButton>("uploadButton")->text(), QStringLiteral("Upload Firmware"));
    QVERIFY(child<QTableWidget>("fixturesTable")->isEnabled());
    QVERIFY(m_window->close());

    const QMap<quint32, QJsonObject> seen = sim.stop();
    for (quint32 id : {1u, 3u}) {
        const QJsonObject boot = seen.value(id).value("bootloader").toObject();
        QCOMPARE(boot.value("programmedSha256").toString(), m_sha256);
        QVERIFY(boot.value("appStarted").toBool());
    }
    const QJsonObject failing = seen.value(2).value("bootloader").toObject();
    QVERIFY(!failing.value("appStarted").toBool());
    // Two erases mean the failing device had its first attempt and the second one, and it never
    // started its application.
    QCOMPARE(failing.value("commands").toObject().value("ERASE_FLASH").toInt(), 2);
    // Device 4 was never asked to enter its programming mode.
    QCOMPARE(seen.value(4).value("enterProgram").toInt(), 0);

    // Each result is in the history, in the order the run took the rows.
    QStringList recorded;
    // Each record gives device id, result and number of attempts; device 4, skipped, has no
    // record.
    for (const QJsonObject& r : UploadHistory::read(UploadHistory::defaultPath())) {
        QCOMPARE(r.value("program").toString(), QStringLiteral("firmware-encoder-uploader"));
        recorded << QStringLiteral("%1 %2 %3")
                        .arg(r.value("deviceId").toInt())
                        .arg(r.value("result").toString())
                        .arg(r.value("attempts").toInt());
    }
    QCOMPARE(recorded, (QStringList{"1 passed 1", "2 failed 2", "3 passed 1"}));
}

void TestWindowUpload::cancelDuringTheFirstRow()
{
    SimProcess sim;
    // Device 1 never answers READ_BOOT_INFO, so its row stays on Connecting... until the run is
    // stopped.
    QVERIFY(sim.start(SimScenario{device(1, "1.0").fault("silentOn", "READ_BOOT_INFO"),
                                  device(2, "1.0"), device(3, "1.0")}));
    search(3);
    click("nextButton");
    tick("selectAllCheckBox");
    QString textAfterStop;
    whenever(m_window.get(), [&] {
        if (status(0) != QLatin1String("Connecting..."))
            return false;
        click("uploadButton"); // Stop
        textAfterStop = child<QPushButton>("uploadButton")->text();
        return true;
    });
    click("uploadButton");
    // Between Stop and the run's end the button reads Canceling...
    QCOMPARE(textAfterStop, QStringLiteral("Canceling..."));
    // The row being connected counts as failed; rows not yet started are Canceled, shown gray, and
    // keep their marks.
    QCOMPARE((QStringList{status(0), status(1), status(2)}),
             (QStringList{"Failed", "Canceled", "Canceled"}));
    QCOMPARE(statusColor(1), QColor(Qt::gray));
    QCOMPARE(mark(1), Qt::Checked);
    // The rows that never started are not counted as failed (firmware-cli counts them apart).
    QVERIFY2(child<QLabel>("infoLabel")
                 ->text()
                 .contains("Failed: <font color='#c81400'><strong>1</strong>"),
             qPrintable(child<QLabel>("infoLabel")->text()));
    const QMap<quint32, QJsonObject> seen = sim.stop();
    QCOMPARE(seen.value(2).value("enterProgram").toInt(), 0);
    // The stop came before device 1 was erased, and device 2 never entered its programming mode.
    QVERIFY(!seen.value(1)
                 .value("bootloader")
                 .toObject()
                 .value("commands")
                 .toObject()
                 .contains("ERASE_FLASH"));
    // The cancel ended the connect step: its own time-out would have given another cause.
    QString cause;
    // The last history record for device 1 gives the cause that is checked.
    for (const QJsonObject& r : UploadHistory::read(UploadHistory::defaultPath()))
        if (r.value("deviceId").toInt() == 1)
            cause = r.value("cause").toString();
    QVERIFY2(cause.startsWith(QLatin1String("canceled before erasing")), qPrintable(cause));
}

void TestWindowUpload::forceUploadWithoutTable()
{
    SimProcess sim;
    // A single device, of a type other than the firmware's, reachable only through Force Upload;
    // its programming is slowed by 30 ms so the strip's states last long enough to be seen.
    QVERIFY(sim.start(
        SimScenario{SimDevice("192.168.1.1", 9).type(77, 0).fault("programDelayMs", 30)}));
    tick("forceUploadCheckBox");
    QVERIFY(child<QPushButton>("nextButton")->isEnabled());
    click("nextButton");
    // With Force Upload there is no search: Next leads straight to the upload page, which shows
    // its hints.
    QTRY_VERIFY(child<QLabel>("forceUploadHintsLabel")->isVisible());
    QStringList strip;
    auto* info = child<QLabel>("infoLabel");
    // The check never returns true, so it records each change of the strip's text for the whole
    // run, dropping repeats in a row.
    whenever(m_window.get(), [&] {
        if (strip.isEmpty() || strip.last() != info->text())
            strip << info->text();
        return false;
    });
    click("uploadButton");
    QCOMPARE(info->text(), QStringLiteral("<p style='color:rgb(40,160,0)'>Done</p>"));
    // Whatever the strip showed came in this order, each status as a black paragraph.
    const QStringList order{"Uploading...",
                            "<p style='color:rgb(0,0,0)'>Connecting...</p>",
                            "<p style='color:rgb(0,0,0)'>Erasing...</p>",
                            "<p style='color:rgb(0,0,0)'>Programing...</p>",
                            "<p style='color:rgb(0,0,0)'>Verifying...</p>",
                            "<p style='color:rgb(40,160,0)'>Done</p>"};
    // Each recorded text must be found at or after the previous one's place, so states may be
    // missed but never come out of order: Uploading..., Erasing..., Done passes; Erasing...,
    // Connecting... fails.
    int at = 0;
    for (const QString& text : strip) {
        while (at < order.size() && order[at] != text)
            ++at;
        QVERIFY2(at < order.size(), qPrintable(strip.join(" | ")));
    }
    // At least two texts must have been seen, so the strip actually changed during the run.
    QVERIFY2(strip.size() >= 2, qPrintable(strip.join(" | ")));
    // There is a single device, so the first entry is it.
    const QJsonObject boot = sim.stop().first().value("bootloader").toObject();
    QCOMPARE(boot.value("programmedSha256").toString(), m_sha256);
    QVERIFY(boot.value("appStarted").toBool());
}

void TestWindowUpload::hiddenPagesDoNothingDuringARun()
{
    SimProcess sim;
    QVERIFY(sim.start(
        SimScenario{SimDevice("192.168.1.1", 9).type(77, 0).fault("programDelayMs", 30)}));
    tick("forceUploadCheckBox");
    click("nextButton");
    // During a Force Upload run pages 1 and 2 have slid away; nothing on them may act.
    QWidget* hidden[] = {child<QWidget>("page1"), child<QWidget>("page2")};
    auto* info = child<QLabel>("infoLabel");
    QStringList reachable; // what Tab could reach on the pages slid away
    bool checked = false;
    bool closed = true;
    QString refusal;
    bool searchStarted = true;
    whenever(m_window.get(), [&] {
        if (!info->text().contains(QLatin1String("Programing...")))
            return false;
        // The focus chain from the upload button, all the way round.
        QWidget* start = child<QPushButton>("uploadButton");
        // Walks the focus chain once round from the upload button, stopping at a null link;
        // enabled widgets on a hidden page that accept Tab are collected.
        for (QWidget* w = start->nextInFocusChain(); w && w != start; w = w->nextInFocusChain()) {
            const bool takesTab = w->isEnabled() && (w->focusPolicy() & Qt::TabFocus);
            for (QWidget* page : hidden)
                if (takesTab && page->isAncestorOf(w))
                    reachable << w->objectName();
        }
        // A click on a hidden page's button, and its slot called all the same.
        QTest::mouseClick(child<QPushButton>("discoverButton"), Qt::LeftButton);
        QMetaObject::invokeMethod(m_window.get(), "on_discoverButton_clicked");
        QMetaObject::invokeMethod(m_window.get(), "on_loadFirmwareButton_clicked");
        // Neither the click nor the direct slot calls may start a search, read here from the
        // discovery's busy state.
        searchStarted = UploadRules::processTransports().discovery->isBusy();
        closed = m_window->close();
        // Close is refused, and the strip tells the user why.
        refusal = info->text();
        checked = true;
        return true;
    });
    int dialogs = 0;
    // Installed before the run, the hook counts every file dialog and answers each one with an
    // empty path.
    setFileDialogHook([&dialogs](QWidget*, const QString&, const QString&, const QString&) {
        ++dialogs;
        return QString();
    });
    click("uploadButton");
    QVERIFY(checked);
    QVERIFY2(reachable.isEmpty(), qPrintable(reachable.join(QLatin1Char(' '))));
    QVERIFY(!searchStarted);
    QCOMPARE(dialogs, 0);
    QVERIFY(!closed);
    QVERIFY2(refusal.contains(QLatin1String("An upload is running; stop it first.")),
             qPrintable(refusal));
    QCOMPARE(info->text(), QStringLiteral("<p style='color:rgb(40,160,0)'>Done</p>"));
    // After the run the pages come back as the user goes to them.
    click("backButton");
    // Back leads to the search page, which is enabled again once the run is over.
    QTRY_VERIFY(child<QWidget>("page2")->isEnabled());
    QVERIFY(child<QPushButton>("discoverButton")->isEnabled());
    sim.stop();
}

void TestWindowUpload::secondSearchKeepsMarksByPosition()
{
    {
        SimProcess sim;
        QVERIFY(sim.start(SimScenario{device(20, "1.0"), device(30, "1.0")}));
        search(2);
        sim.stop();
    }
    click("nextButton");
    auto* table = child<QTableWidget>("fixturesTable");
    // The first row, Unit 20, is marked by hand.
    table->item(0, 0)->setCheckState(Qt::Checked);
    click("backButton");
    SimProcess sim;
    QVERIFY(sim.start(SimScenario{device(11, "1.0"), device(20, "1.0"), device(30, "1.0")}));
    search(3);
    click("nextButton");
    // In the second search device 11 is listed first, and row 0's mark stays on row 0, now Unit
    // 11: marks follow the row's position, not the device.
    QCOMPARE(table->item(0, 1)->text(), QStringLiteral("Unit 11"));
    QCOMPARE((QList<int>{mark(0), mark(1), mark(2)}),
             (QList<int>{Qt::Checked, Qt::Unchecked, Qt::Unchecked}));
    sim.stop();
}

QTEST_MAIN(TestWindowUpload)
#include "TestWindowUpload.moc"
