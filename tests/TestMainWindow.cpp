/*
 * Qt Test suite that drives the main window as a user would. Each test writes hex files into a
 * fresh temporary folder, answers the program's file dialogs through a hook and its encode dialog
 * through a modal-dialog watcher, then clicks buttons. It checks widgets, stored settings and
 * files on disk. initTestCase points settings at one temporary home for the whole run. init clears
 * the settings, makes a new folder holding a plain app.hex and opens a window, and cleanup closes
 * it, so every test starts on page 0 with nothing loaded. The helpers loadThroughBrowse and
 * encodeThroughButton set up the answers before the click, so they are in place when the dialog
 * opens.
 */
#include "EncodedFirmware.h"
#include "HexText.h"
#include "TestSupport.h"
#include "WindowTest.h"
#include "app/MainWindow.h"
#include "app/SameFile.h"
#include "app/Settings.h"
#include "firmware/EncodeHexDialog.h"
#include "firmware/FirmwareInfoRules.h"
#include "firmware/HexManager.h"
#include "upload/UploadRules.h"

#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

using namespace HexText;

namespace {

// Geometries of the 250 by 40 infoLabel message strip, centred in the 700-wide window since (700 -
// 250) / 2 = 225. kShown is where it rests after sliding in. kHidden is where it ends after
// sliding out, its full height above the top. kPlaced is where startState finds it before any
// message.
const QRect kShown(225, -1, 250, 40);
const QRect kHidden(225, -40, 250, 40);
const QRect kPlaced(225, -45, 250, 40);

// The information table as the firmware page fills it (an independent copy of the text).
const QString kTemplate = QStringLiteral(
    "<table><tr><td width='120'><strong>Manufacturer:</strong></td><td>%1</td></tr><tr><td>"
    "<strong>Device Name:</strong></td><td>%2</td></tr><tr><td><strong>Type ID:</strong></td>"
    "<td>%3</td></tr><tr><td><strong>Part ID:</strong></td><td>%4</td></tr><tr><td><strong>"
    "Version:</strong></td><td>%5.%6</td></tr><tr><td><strong>Release Note:</strong></td><td>"
    "%7</td></tr><tr><td><strong>File Size:</strong></td><td>%8</td></tr></table>");

using TestSupport::readFile;
using TestSupport::writeFile;

// Answers the next modal dialog of the encode command: fills what is given, then OK or Cancel.
struct DialogAnswer
{
    QMap<QString, QString> fields; // line edit object name -> text
    bool accept = true;
    bool okWasDisabled = false;  // OK could not be clicked: the dialog was cancelled instead
    QMap<QString, QString> seen; // what the dialog showed on opening
    // Set by the watcher after it has clicked a button; tests check it to prove the dialog opened
    // at all.
    bool answered = false;
};

// Registers a callback for the modal EncodeHexDialog that records, fills and closes it. The
// callback keeps only the pointer, so the DialogAnswer must live until the dialog has been
// answered.
void answerEncodeDialog(DialogAnswer* answer)
{
    TestSupport::whenModalDialogShows(QStringLiteral("EncodeHexDialog"), [answer](QWidget* modal) {
        auto* dialog = qobject_cast<QDialog*>(modal);
        // Every line edit is read before anything is typed, so tests can check the values the
        // dialog was prefilled with.
        for (QLineEdit* edit : dialog->findChildren<QLineEdit*>())
            answer->seen.insert(edit->objectName(), edit->text());
        for (auto it = answer->fields.cbegin(); it != answer->fields.cend(); ++it)
            dialog->findChild<QLineEdit*>(it.key())->setText(it.value());
        auto* box = dialog->findChild<QDialogButtonBox*>(QStringLiteral("buttonBox"));
        QPushButton* ok = box->button(QDialogButtonBox::Ok);
        answer->okWasDisabled = answer->accept && !ok->isEnabled();
        // OK is clicked only when accepting and enabled; otherwise Cancel is clicked. Either way
        // the modal loop ends and the test cannot hang on a dialog whose values were refused.
        QTest::mouseClick(answer->accept && ok->isEnabled() ? ok
                                                            : box->button(QDialogButtonBox::Cancel),
                          Qt::LeftButton);
        answer->answered = true;
    });
}

} // namespace

// Fixture for the window tests. From WindowTest it uses the window handle, child lookup by object
// name, the settings helpers and the file dialog hook.
class TestMainWindow : public QObject, protected WindowTest
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void programWritesItsDebugLogToAFile();
    void startState_data();
    void startState();
    void pagesSlide();
    void forceUploadPage();
    void messageStripHidesItself();
    void newerMessageCancelsPendingHide();
    void messageStripClicks();
    void loadFirmware_data();
    void loadFirmware();
    void longPathIsElided();
    void outputPath_data();
    void outputPath();
    void encodeFirstUse();
    void encodeRememberedValuesWin();
    void encodeCancelStoresNothing();
    void encodeVersion_data();
    void encodeVersion();
    void encodeDotOnlyInFolderName();
    void encodeReloadsLoadedFirmware();
    void encodeFailures();
    void encodeDialogOkNeedsAcceptableValues_data();
    void encodeDialogOkNeedsAcceptableValues();
    void encodeRefusesEncodedInput();
    void encodeReloadComparesExactPath();
    void loadKeepsFirmwareOfUnreadableFile();
    void loadRefusesInvalidAndPlainFiles();
    void realFileDialogRemembersChoice();

private:
    void loadThroughBrowse(const QString& path);
    void encodeThroughButton(const QString& input, DialogAnswer* answer);

    // Replaced in each init; resetting the unique_ptr destroys the previous QTemporaryDir, which
    // removes that test's folder and files.
    std::unique_ptr<QTemporaryDir> m_dir;
    // Path of the plain app.hex made by init; some tests overwrite it with other content before
    // encoding.
    QString m_plainHex;
};

void TestMainWindow::initTestCase()
{
    // Static, so the settings home outlives every test function and is removed only at program
    // exit.
    static QTemporaryDir home;
    QVERIFY(home.isValid());
    useTemporarySettings(home.path());
}

void TestMainWindow::init()
{
    // Cleared first so values remembered by one test, such as FirmwareInfo fields or defaultDir,
    // never reach the next.
    clearSettings();
    m_dir = std::make_unique<QTemporaryDir>();
    m_plainHex = m_dir->filePath(QStringLiteral("app.hex"));
    // A small valid plain file built from HexText pieces: a linear address piece, one data piece
    // of 16 counting bytes and an end-of-file piece.
    QVERIFY(writeFile(m_plainHex, linear(0x1D00) + data(0, counting(16)) + endOfFile()));
    QVERIFY(openWindow());
}

void TestMainWindow::cleanup()
{
    closeWindow();
}

// The hook returns the path only for the firmware open dialog with the EHEX filter. Any other
// caption or filter gets an empty string, which the window treats like a cancelled dialog, so a
// test that wires the wrong command loads nothing.
void TestMainWindow::loadThroughBrowse(const QString& path)
{
    setFileDialogHook(
        [path](QWidget*, const QString& caption, const QString&, const QString& filter) {
            // Both caption and filter must match exactly; a change to either text in the window
            // makes this return an empty string.
            return caption == QLatin1String("Open Firmware File") &&
                           filter == QLatin1String("Encoded HEX Files (*.EHEX)")
                       ? path
                       : QString();
        });
    QTest::mouseClick(child<QPushButton>("loadFirmwareButton"), Qt::LeftButton);
}

// Same hook pattern for the encode command's open dialog. A null answer means no encode dialog is
// expected, for example on an open failure, a refusal or a cancelled file dialog.
void TestMainWindow::encodeThroughButton(const QString& input, DialogAnswer* answer)
{
    setFileDialogHook(
        [input](QWidget*, const QString& caption, const QString&, const QString& filter) {
            return caption == QLatin1String("Open HEX File") &&
                           filter == QLatin1String("HEX Files (*.hex)")
                       ? input
                       : QString();
        });
    // Without an answer no watcher is registered; a dialog that did open would then stay modal and
    // block the test.
    if (answer) {
        // The type and part id are needed for OK; tests that do not care take 1.
        for (const char* field : {"typeIdLineEdit", "partIdLineEdit"}) {
            // The dialog opens with type and part id 0, and OK stays disabled for 0, so "1" is
            // typed to make OK usable. A cancelling answer leaves them unset, which lets
            // encodeCancelStoresNothing check that no type id was stored.
            if (answer->accept && !answer->fields.contains(QLatin1String(field)))
                answer->fields.insert(QLatin1String(field), QStringLiteral("1"));
        }
        answerEncodeDialog(answer);
    }
    QTest::mouseClick(child<QPushButton>("encodeHexFileButton"), Qt::LeftButton);
}

void TestMainWindow::startState_data()
{
    QTest::addColumn<bool>("full");
    QTest::addColumn<QString>("title");
    QTest::newRow("full edition") << true << "Orvin PIC32 Firmware Encoder/Uploader - V1.1";
    QTest::newRow("upload-only edition") << false << "Dozozudeduri Vadazede - V1.1";
}

void TestMainWindow::startState()
{
    QFETCH(bool, full);
    // Drops the window that init opened, so the window under test is built with the edition of
    // this row.
    m_window.reset();
    QVERIFY(
        openWindow(full ? MainWindow::Edition::EncoderUploader : MainWindow::Edition::Uploader));
    MainWindow* w = window();
    QTEST(w->windowTitle(), "title");
    QCOMPARE(w->size(), QSize(700, 500));
    // Equal minimum and maximum sizes mean the window cannot be resized from 700 by 500.
    QCOMPARE(w->minimumSize(), w->maximumSize());
    QVERIFY(!w->windowIcon().isNull());

    QCOMPARE(child<QPushButton>("encodeHexFileButton")->isVisible(), full);
    QVERIFY(!child<QPushButton>("backButton")->isVisible());
    QVERIFY(child<QPushButton>("nextButton")->isVisible());
    QVERIFY(!child<QPushButton>("nextButton")->isEnabled());
    QVERIFY(!child<QPushButton>("uploadButton")->isVisible());
    QVERIFY(!child<QProgressBar>("progressBar")->isVisible());
    for (const char* hidden :
         {"imageLabel", "communicationLabel", "ethernetCheckBox", "usbCheckBox"})
        QVERIFY2(!child<QWidget>(hidden)->isVisible(), hidden);
    QVERIFY(child<QCheckBox>("ethernetCheckBox")->isChecked());
    // The body holds three 700-wide pages side by side, 3 × 700 = 2100. Page n is shown by moving
    // it to x = -700 × n, which pagesSlide checks as -700 and -1400.
    QCOMPARE(child<QWidget>("body")->geometry(), QRect(0, 0, 2100, 500));
    QCOMPARE(child<QWidget>("infoLabel")->geometry(), kPlaced);
    QCOMPARE(child<QLabel>("hexInfoLabel")->text(), QStringLiteral("Select a firmware file..."));
    QCOMPARE(child<QLabel>("imageLabel")->pixmap(Qt::ReturnByValue).size(), QSize(128, 128));

    // children() lists siblings in stacking order, later ones painted on top, so infoLabel and
    // uploadButton lie above the sliding body.
    QStringList order;
    for (QObject* o : child<QWidget>("centralWidget")->children())
        order << o->objectName();
    QCOMPARE(order, (QStringList{"bottomPane", "progressBar", "body", "backButton", "nextButton",
                                 "encodeHexFileButton", "infoLabel", "uploadButton"}));

    // Coming back to page 0 never shows the encode button in the upload-only edition.
    w->setCurrentPage(1);
    // Leaving page 0 and coming back re-runs the page setup, which must keep the edition's choice
    // for the encode button.
    w->setCurrentPage(0);
    QCOMPARE(child<QPushButton>("encodeHexFileButton")->isVisible(), full);
}

void TestMainWindow::pagesSlide()
{
    MainWindow* w = window();
    const QString ehex = m_dir->filePath(QStringLiteral("fw.EHEX"));
    // Encoding the plain file with no FirmwareInfo gives a valid EHEX, so Next is enabled once it
    // is loaded.
    QVERIFY(HexManager().encodeHexFile(m_plainHex, ehex, nullptr));
    loadThroughBrowse(ehex);
    auto* next = child<QPushButton>("nextButton");
    auto* back = child<QPushButton>("backButton");
    QWidget* body = child<QWidget>("body");
    QVERIFY(next->isEnabled());

    QTest::mouseClick(next, Qt::LeftButton);
    // Read right after the click: the slide is animated, so the body has not moved yet and only
    // the QTRY below sees the end position.
    QCOMPARE(body->x(), 0); // the slide has only begun
    QTRY_COMPARE(body->geometry(), QRect(-700, 0, 2100, 500));
    QVERIFY(back->isVisible());
    QVERIFY(next->isVisible());
    QVERIFY(!child<QPushButton>("encodeHexFileButton")->isVisible());
    QVERIFY(!child<QPushButton>("uploadButton")->isVisible());
    // No device found yet and no Force Upload: Next waits for a search.
    QVERIFY(!next->isEnabled());
    QCOMPARE(child<QLabel>("discoveringLabel")->text(),
             QStringLiteral("Click to discover connected compatible devices...\nTo upload to a "
                            "malfunctioned device, please select 'Force Upload' below."));

    w->setCurrentPage(2);
    QTRY_COMPARE(body->geometry(), QRect(-1400, 0, 2100, 500));
    QVERIFY(!next->isVisible());
    QVERIFY(child<QPushButton>("uploadButton")->isVisible());
    QVERIFY(child<QPushButton>("uploadButton")->isEnabled());
    QVERIFY(child<QTableWidget>("fixturesTable")->isVisible());
    QVERIFY(!child<QLabel>("forceUploadHintsLabel")->isVisible());

    // Pages outside 0 to 2 are ignored in both directions; the body stays on page 2 at -1400.
    w->setCurrentPage(3); // ignored
    w->setCurrentPage(-1);
    QCOMPARE(body->geometry(), QRect(-1400, 0, 2100, 500));

    QTest::mouseClick(back, Qt::LeftButton);
    // The second Back arrives while the first slide is still running. The final x of 0 shows that
    // both steps, 2 to 1 to 0, take effect.
    QTest::mouseClick(back, Qt::LeftButton); // before the first slide ended
    QTRY_COMPARE(body->geometry(), QRect(0, 0, 2100, 500));
    QVERIFY(!back->isVisible());
    // Next is enabled again on page 0 because the firmware loaded earlier is still in place.
    QVERIFY(next->isEnabled());
}

// Reaches page 2 through setCurrentPage with no firmware loaded and no device found. With Force
// Upload checked, the hints replace the fixtures table and Upload is enabled regardless.
void TestMainWindow::forceUploadPage()
{
    MainWindow* w = window();
    child<QCheckBox>("forceUploadCheckBox")->setChecked(true);
    w->setCurrentPage(2);
    auto* hints = child<QLabel>("forceUploadHintsLabel");
    QVERIFY(hints->isVisible());
    QVERIFY(hints->text().startsWith(QStringLiteral("<p><strong>Force Upload Mode</strong></p>")));
    QVERIFY(hints->text().contains(QStringLiteral("WITHOUT compatibility checking")));
    QVERIFY(!child<QTableWidget>("fixturesTable")->isVisible());
    QVERIFY(!child<QCheckBox>("selectAllCheckBox")->isVisible());
    QVERIFY(child<QPushButton>("uploadButton")->isEnabled());
}

void TestMainWindow::messageStripHidesItself()
{
    QWidget* strip = child<QWidget>("infoLabel");
    QElapsedTimer t;
    t.start();
    // The 1500 ms is the time the strip stays shown, counted after its 300 ms slide in, as the
    // checks below trace.
    m_window->showInfo(QStringLiteral("Saved."), 1500);
    QCOMPARE(child<QLabel>("infoLabel")->text(), QStringLiteral("Saved."));
    QTRY_COMPARE(strip->geometry(), kShown);
    // Waits until 1000 ms after the call, well inside the 300 + 1500 = 1800 ms before the hide
    // begins.
    QTest::qWait(qMax<qint64>(0, 1000 - t.elapsed()));
    QCOMPARE(strip->geometry(), kShown); // the hide starts only at 300 + 1500 ms
    QTRY_COMPARE_WITH_TIMEOUT(strip->geometry(), kHidden, 5000);
    // Adding the 200 ms slide out to 1800 gives at least 2000 ms before the hidden geometry can be
    // reached.
    QVERIFY2(t.elapsed() >= 1800 + 200, "slides in 300 ms, stays 1500 ms, slides out 200 ms");
}

void TestMainWindow::newerMessageCancelsPendingHide()
{
    QWidget* strip = child<QWidget>("infoLabel");
    // Alone, this message would start hiding at 300 + 300 = 600 ms.
    m_window->showInfo(QStringLiteral("first"), 300);
    QTest::qWait(200);
    // Comes at 200 ms, before that hide begins, and with 0 as its time the strip is still shown
    // 1200 ms later, at 1400 ms. The pending hide was cancelled and 0 keeps the strip up.
    m_window->showInfo(QStringLiteral("second"), 0);
    QTest::qWait(1200);
    QCOMPARE(strip->geometry(), kShown);
    QCOMPARE(child<QLabel>("infoLabel")->text(), QStringLiteral("second"));
}

void TestMainWindow::messageStripClicks()
{
    QWidget* strip = child<QWidget>("infoLabel");
    m_window->showInfo(QStringLiteral("note"), 0);
    QTRY_COMPARE(strip->geometry(), kShown);
    QTest::mousePress(strip, Qt::LeftButton, {}, QPoint(10, 10));
    // Release at y 60, below the 40-high strip, so press and release together do not count as a
    // click.
    QTest::mouseRelease(strip, Qt::LeftButton, {}, QPoint(10, 60)); // released outside
    QTest::qWait(400);
    QCOMPARE(strip->geometry(), kShown);
    // A press and release inside the strip hides it.
    QTest::mouseClick(strip, Qt::LeftButton, {}, QPoint(10, 10));
    QTRY_COMPARE(strip->geometry(), kHidden);
}

void TestMainWindow::loadFirmware_data()
{
    QTest::addColumn<QByteArray>("info");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<QStringList>("cells");
    // Info lines of the form ";Key: value" precede the records. The expected cells are
    // manufacturer, device name, type id, part id, major version, minor version and release note.
    QTest::newRow("valid") << QByteArray(";Manufacturer: Orvin\r\n;Device Name: Bar\r\n"
                                         ";Type Id: 1234\r\n;Part Id: 5\r\n;Version: 1.10\r\n"
                                         ";Release Note: first\r\n")
                           << true << QStringList{"Orvin", "Bar", "1234", "5", "1", "10", "first"};
    // Markup in a value is escaped for the rich-text label. A type id of -294967296 is shown as
    // 4000000000, which is 4294967296 - 294967296, its unsigned 32-bit reading. Version 1.0 splits
    // into 1 and 0.
    QTest::newRow("markup, big type id, version 1.0")
        << QByteArray(";Manufacturer: <b>Bold</b>\r\n;Type Id: -294967296\r\n;Version: 1.0\r\n")
        << true << QStringList{"&lt;b&gt;Bold&lt;/b&gt;", "", "4000000000", "0", "1", "0", ""};
    // The value keeps "%3" literally. The expected text below is built with one multi-argument
    // QString::arg call, which substitutes in a single pass and never re-reads inserted values.
    QTest::newRow("percent signs stay") << QByteArray(";Manufacturer: M 100%3\r\n") << true
                                        << QStringList{"M 100%3", "", "0", "0", "0", "0", ""};
    // A "#" line makes the file invalid, yet the info read before it is still shown; only Next is
    // off.
    QTest::newRow("invalid") << QByteArray(";Device Name: Broken\r\n#\r\n") << false
                             << QStringList{"", "Broken", "0", "0", "0", "0", ""};
}

void TestMainWindow::loadFirmware()
{
    QFETCH(QByteArray, info);
    QFETCH(bool, valid);
    QFETCH(QStringList, cells);
    const QString path = m_dir->filePath(QStringLiteral("fw.EHEX"));
    const QByteArray content = info + linear(0x1D00) + data(0, counting(4)) + endOfFile();
    QVERIFY(writeFile(path, content));
    loadThroughBrowse(path);
    // Pins the length of the copied table text, so an accidental edit of the copy fails on its own
    // line instead of in the comparison.
    QCOMPARE(kTemplate.size(), 424);
    // The eighth placeholder is the file size in bytes, which is the size of the content written,
    // records and info lines together.
    const QString expected = kTemplate.arg(cells[0], cells[1], cells[2], cells[3], cells[4],
                                           cells[5], cells[6], QString::number(content.size()));
    QCOMPARE(child<QLabel>("hexInfoLabel")->text(), expected);
    QCOMPARE(child<QLineEdit>("hexPathEdit")->text(), QDir::toNativeSeparators(path));
    QCOMPARE(child<QPushButton>("nextButton")->isEnabled(), valid);
}

void TestMainWindow::longPathIsElided()
{
    // A 120-character folder name makes the path longer than the edit can show.
    const QString folder = m_dir->filePath(QString(120, QLatin1Char('d')));
    QVERIFY(QDir().mkpath(folder));
    const QString path = folder + QStringLiteral("/firmware.EHEX");
    QVERIFY(HexManager().encodeHexFile(m_plainHex, path, nullptr));
    loadThroughBrowse(path);
    auto* edit = child<QLineEdit>("hexPathEdit");
    QVERIFY(edit->text() != path);
    // U+2026 is the ellipsis character put where the path was cut.
    QVERIFY(edit->text().contains(QChar(0x2026)));
    QVERIFY(edit->text().endsWith(QStringLiteral("firmware.EHEX")));
    // The shown text must fit the edit's width in its own font.
    QVERIFY(edit->fontMetrics().horizontalAdvance(edit->text()) <= edit->width());
    QVERIFY(child<QPushButton>("nextButton")->isEnabled()); // the full path loaded
}

void TestMainWindow::outputPath_data()
{
    QTest::addColumn<QString>("input");
    QTest::addColumn<QString>("output");
    // The rows pin how encodedFilePath derives the output name: the part from the last dot is
    // replaced by ".EHEX".
    QTest::newRow("extension") << "C:/fw/app.hex"
                               << "C:/fw/app.EHEX";
    // The last dot here lies in the folder name "fw.v2", so everything from that dot is cut,
    // giving "C:/fw" plus ".EHEX".
    QTest::newRow("dot only in a folder") << "C:/fw.v2/app"
                                          << "C:/fw.EHEX";
    QTest::newRow("no dot") << "app"
                            << "app.EHEX";
    // A dot at position 0 does not count as an extension, so ".EHEX" is appended instead.
    QTest::newRow("dot first") << ".hex"
                               << ".hex.EHEX";
    QTest::newRow("two dots") << "a.b.hex"
                              << "a.b.EHEX";
}

void TestMainWindow::outputPath()
{
    QFETCH(QString, input);
    QTEST(encodedFilePath(input), "output");
}

void TestMainWindow::encodeFirstUse()
{
    DialogAnswer answer;
    // Leading and trailing spaces are kept. The file line shows two spaces, the separator's and
    // the value's own, and settings store " Orvin " as typed.
    answer.fields = {{"manufacturerLineEdit", " Orvin "},
                     {"deviceNameLineEdit", "Bar"},
                     {"typeIdLineEdit", "77"},
                     {"partIdLineEdit", "5"},
                     {"versionLineEdit", "1.2"},
                     {"releaseNoteLineEdit", "note"}};
    encodeThroughButton(m_plainHex, &answer);
    QVERIFY(answer.answered);
    // First-use values with nothing remembered: empty text, 0 for both ids and 0.0 for the
    // version.
    QCOMPARE(answer.seen.value("manufacturerLineEdit"), QString());
    QCOMPARE(answer.seen.value("typeIdLineEdit"), QStringLiteral("0"));
    QCOMPARE(answer.seen.value("partIdLineEdit"), QStringLiteral("0"));
    QCOMPARE(answer.seen.value("versionLineEdit"), QStringLiteral("0.0"));

    // Output sits next to the input: app.hex gives app.EHEX.
    const QByteArray text = readFile(m_dir->filePath(QStringLiteral("app.EHEX")));
    QVERIFY2(text.startsWith(";Manufacturer:  Orvin \r\n;Device Name: Bar\r\n;Type Id: 77\r\n"
                             ";Part Id: 5\r\n;Version: 1.2\r\n;Release Note: note\r\n"),
             text.left(200).constData());
    QCOMPARE(child<QLabel>("infoLabel")->text(), QStringLiteral("HEX file successfully encoded."));
    QCOMPARE(settingsValue("FirmwareInfo.manufacturer").toString(), QStringLiteral(" Orvin "));
    QCOMPARE(settingsValue("FirmwareInfo.typeId").toUInt(), 77u);
    QCOMPARE(settingsValue("FirmwareInfo.minorVersion").toInt(), 2);
}

void TestMainWindow::encodeRememberedValuesWin()
{
    // Remembered settings outweigh the file's own info lines. The manufacturer is shown trimmed as
    // "Remembered" rather than "FromFile".
    setSettingsValue("FirmwareInfo.manufacturer", " Remembered ");
    setSettingsValue("FirmwareInfo.partId", 9);
    QVERIFY(writeFile(m_plainHex, ";Manufacturer: FromFile\r\n;Device Name: FileDevice\r\n" +
                                      linear(0x1D00) + data(0, counting(4))));
    DialogAnswer answer;
    encodeThroughButton(m_plainHex, &answer);
    QVERIFY(answer.answered);
    // Device name has no remembered value, so the file's "FileDevice" is shown, while part id 9
    // comes from settings.
    QCOMPARE(answer.seen.value("manufacturerLineEdit"), QStringLiteral("Remembered"));
    QCOMPARE(answer.seen.value("deviceNameLineEdit"), QStringLiteral("FileDevice"));
    QCOMPARE(answer.seen.value("partIdLineEdit"), QStringLiteral("9"));
}

void TestMainWindow::encodeCancelStoresNothing()
{
    setSettingsValue("FirmwareInfo.manufacturer", "Kept");
    DialogAnswer answer;
    answer.accept = false;
    answer.fields = {{"manufacturerLineEdit", "Changed"}};
    encodeThroughButton(m_plainHex, &answer);
    QVERIFY(answer.answered);
    QCOMPARE(settingsValue("FirmwareInfo.manufacturer").toString(), QStringLiteral("Kept"));
    // The type id was never typed by encodeThroughButton, since the answer cancels, and Cancel
    // must not store it either.
    QVERIFY(!settingsValue("FirmwareInfo.typeId").isValid());
    QVERIFY(!QFile::exists(m_dir->filePath(QStringLiteral("app.EHEX"))));
}

void TestMainWindow::encodeVersion_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<int>("major");
    QTest::addColumn<int>("minor");
    QTest::newRow("2") << "2" << 2 << 0;
    QTest::newRow("2.5") << "2.5" << 2 << 5;
    // The digits after the dot are read as a whole number, so "2.50" gives minor 50 while "2.5"
    // gives 5.
    QTest::newRow("2.50") << "2.50" << 2 << 50;
}

void TestMainWindow::encodeVersion()
{
    QFETCH(QString, typed);
    DialogAnswer answer;
    answer.fields = {{"versionLineEdit", typed}};
    encodeThroughButton(m_plainHex, &answer);
    QVERIFY(answer.answered);
    // Reads the output back through HexManager to see the version as stored in the file.
    HexManager back;
    QVERIFY(back.loadHexFile(m_dir->filePath(QStringLiteral("app.EHEX"))));
    QTEST(int(back.info().majorVersion), "major");
    QTEST(int(back.info().minorVersion), "minor");
}

void TestMainWindow::encodeDotOnlyInFolderName()
{
    // Exercises the "dot only in a folder" rule on disk: fw.v2/app is encoded to fw.EHEX in the
    // test folder.
    QVERIFY(QDir().mkpath(m_dir->filePath(QStringLiteral("fw.v2"))));
    const QString input = m_dir->filePath(QStringLiteral("fw.v2/app"));
    QVERIFY(QFile::copy(m_plainHex, input));
    DialogAnswer answer;
    encodeThroughButton(input, &answer);
    QVERIFY(answer.answered);
    QVERIFY(QFile::exists(m_dir->filePath(QStringLiteral("fw.EHEX"))));
}

void TestMainWindow::encodeReloadsLoadedFirmware()
{
    const QString ehex = m_dir->filePath(QStringLiteral("app.EHEX"));
    FirmwareInfo old;
    old.majorVersion = 1;
    old.minorVersion = 0;
    // Version 1.0 is written and loaded first, so the table shows "1.0" before the encode.
    QVERIFY(HexManager().encodeHexFile(m_plainHex, ehex, &old));
    loadThroughBrowse(ehex);
    QVERIFY(child<QLabel>("hexInfoLabel")->text().contains("<td>1.0</td>"));

    DialogAnswer answer;
    answer.fields = {{"versionLineEdit", "3.4"}};
    // The reload of the loaded file must log this debug line, which QTest matches instead of
    // printing.
    QTest::ignoreMessage(QtDebugMsg, "File changed, reload...");
    encodeThroughButton(m_plainHex, &answer);
    QVERIFY(answer.answered);
    // Encoding app.hex rewrote the loaded app.EHEX, so the table now shows the new version 3.4 and
    // Next stays enabled.
    QVERIFY(child<QLabel>("hexInfoLabel")->text().contains("<td>3.4</td>"));
    QVERIFY(child<QPushButton>("nextButton")->isEnabled());
}

void TestMainWindow::encodeFailures()
{
    auto* strip = child<QLabel>("infoLabel");
    // A file that cannot be opened: no dialog, a message that stays.
    encodeThroughButton(m_dir->filePath(QStringLiteral("missing.hex")), nullptr);
    QCOMPARE(strip->text(), QStringLiteral("<font color='#c81400'>Invalid HEX file.</font>"));
    // After 700 ms the error strip is still in its shown position; it does not hide itself.
    QTest::qWait(700);
    QCOMPARE(strip->geometry(), kShown);

    // An invalid file is found only after the dialog; the values are stored all the same.
    QVERIFY(writeFile(m_plainHex, linear(0x1D00) + "garbage\r\n"));
    DialogAnswer answer;
    answer.fields = {{"deviceNameLineEdit", "Entered"}};
    encodeThroughButton(m_plainHex, &answer);
    QVERIFY(answer.answered);
    QVERIFY2(strip->text().startsWith(QStringLiteral("<font color='red'>Operation failed!</font>")),
             qPrintable(strip->text()));
    QVERIFY2(strip->text().contains(QStringLiteral("line 2: neither a record")),
             qPrintable(strip->text()));
    QCOMPARE(settingsValue("FirmwareInfo.deviceName").toString(), QStringLiteral("Entered"));
    QVERIFY(!QFile::exists(m_dir->filePath(QStringLiteral("app.EHEX"))));

    // Cancel in the file dialog: nothing happens.
    strip->setText(QStringLiteral("unchanged"));
    // An empty path stands for a cancelled file dialog, so the strip keeps its text.
    encodeThroughButton(QString(), nullptr);
    QCOMPARE(strip->text(), QStringLiteral("unchanged"));
}

void TestMainWindow::encodeDialogOkNeedsAcceptableValues_data()
{
    QTest::addColumn<QString>("typeId");
    QTest::addColumn<QString>("partId");
    QTest::addColumn<QString>("version");
    QTest::addColumn<bool>("ok");
    QTest::newRow("all acceptable") << "1234"
                                    << "5"
                                    << "1.10" << true;
    QTest::newRow("empty type id") << ""
                                   << "5"
                                   << "1.0" << false;
    QTest::newRow("type id 0") << "0"
                               << "5"
                               << "1.0" << false;
    QTest::newRow("empty part id") << "1234"
                                   << ""
                                   << "1.0" << false;
    QTest::newRow("part id 0") << "1234"
                               << "0"
                               << "1.0" << false;
    QTest::newRow("version 100") << "1234"
                                 << "5"
                                 << "100" << false;
    QTest::newRow("empty version") << "1234"
                                   << "5"
                                   << "" << false;
    // Upper values that are still accepted: 99.99 as version, 99 as part id and 99999999 as type
    // id, whereas a version of 100 is refused.
    QTest::newRow("version 99.99") << "99999999"
                                   << "99"
                                   << "99.99" << true;
}

void TestMainWindow::encodeDialogOkNeedsAcceptableValues()
{
    QFETCH(QString, typeId);
    QFETCH(QString, partId);
    QFETCH(QString, version);
    EncodeHexDialog dialog(m_window.get());
    FirmwareInfo info;
    // All-zero info gives type and part id 0, so OK starts disabled.
    dialog.setFirmwareInfo(&info);
    auto* type = child<QLineEdit>(&dialog, "typeIdLineEdit");
    auto* part = child<QLineEdit>(&dialog, "partIdLineEdit");
    auto* ver = child<QLineEdit>(&dialog, "versionLineEdit");
    auto* box = child<QDialogButtonBox>(&dialog, "buttonBox");
    QVERIFY(!box->button(QDialogButtonBox::Ok)->isEnabled()); // type and part id 0
    type->setText(typeId);
    part->setText(partId);
    ver->setText(version);
    QTEST(box->button(QDialogButtonBox::Ok)->isEnabled(), "ok");
}

void TestMainWindow::encodeRefusesEncodedInput()
{
    // A file whose long records check only once deciphered is encoded already: no dialog.
    const QString ehexAsHex = m_dir->filePath(QStringLiteral("encoded.hex"));
    QVERIFY(HexManager().encodeHexFile(m_plainHex, ehexAsHex, nullptr));
    const QByteArray before = readFile(ehexAsHex);
    bool dialogShown = false;
    // The watcher closes the dialog if it shows, so a failure here cannot hang the test. The 300
    // ms passed to it is waited out below with 400 ms.
    TestSupport::whenModalDialogShows(
        QStringLiteral("EncodeHexDialog"),
        [&](QWidget* d) {
            dialogShown = true;
            d->close();
        },
        300);
    encodeThroughButton(ehexAsHex, nullptr);
    // Gives the watcher its full 300 ms window before dialogShown is checked.
    QTest::qWait(400);
    auto* strip = child<QLabel>("infoLabel");
    QCOMPARE(strip->text(), QStringLiteral("<font color='#c81400'>Already an encoded firmware "
                                           "file; choose the plain HEX file.</font>"));
    QVERIFY(!dialogShown);
    QVERIFY(!QFile::exists(m_dir->filePath(QStringLiteral("encoded.EHEX"))));
    QCOMPARE(readFile(ehexAsHex), before);
}

void TestMainWindow::encodeReloadComparesExactPath()
{
    // App.EHEX is loaded; encoding app.hex writes app.EHEX: another file where names differ by
    // case, the same one where they do not (Windows), which is then loaded anew.
    const QString loaded = m_dir->filePath(QStringLiteral("App.EHEX"));
    FirmwareInfo old;
    old.majorVersion = 1;
    QVERIFY(HexManager().encodeHexFile(m_plainHex, loaded, &old));
    // Probes the file system: if a differently cased name finds App.EHEX, names are case-blind. In
    // that case writing app.EHEX replaces the loaded file and the table reloads as 3.4; otherwise
    // a second file appears and the table keeps 1.0.
    const bool caseBlind = QFile::exists(m_dir->filePath(QStringLiteral("aPP.ehex")));
    loadThroughBrowse(loaded);
    DialogAnswer answer;
    answer.fields = {{"versionLineEdit", "3.4"}};
    encodeThroughButton(m_plainHex, &answer);
    QVERIFY(answer.answered);
    QVERIFY(QFile::exists(m_dir->filePath(QStringLiteral("app.EHEX"))));
    auto* table = child<QLabel>("hexInfoLabel");
    const QString shown =
        caseBlind ? QStringLiteral("<td>3.4</td>") : QStringLiteral("<td>1.0</td>");
    QVERIFY2(table->text().contains(shown), qPrintable(table->text()));
    QVERIFY(isSameFile(loaded, loaded));
    // isSameFile must agree with that probe, since the window decides on reload by comparing paths
    // with it.
    QCOMPARE(isSameFile(loaded, m_dir->filePath(QStringLiteral("app.EHEX"))), caseBlind);
}

void TestMainWindow::loadKeepsFirmwareOfUnreadableFile()
{
    const QString good = m_dir->filePath(QStringLiteral("good.EHEX"));
    QVERIFY(HexManager().encodeHexFile(m_plainHex, good, nullptr));
    loadThroughBrowse(good);
    auto* path = child<QLineEdit>("hexPathEdit");
    auto* table = child<QLabel>("hexInfoLabel");
    auto* next = child<QPushButton>("nextButton");
    auto* strip = child<QLabel>("infoLabel");
    const QString tableBefore = table->text();
    QVERIFY(next->isEnabled());

    const QString gone = m_dir->filePath(QStringLiteral("gone.EHEX"));
    loadThroughBrowse(gone);
    // A failed open leaves the previous path, table and Next as they were; only the error strip
    // changes.
    QCOMPARE(path->text(), QDir::toNativeSeparators(good));
    QCOMPARE(table->text(), tableBefore);
    QVERIFY(next->isEnabled());
    QCOMPARE(strip->text(), QStringLiteral("<font color='#c81400'>Cannot open the file: %1</font>")
                                .arg(TestSupport::openFailure(gone)));
    QTRY_COMPARE(strip->geometry(), kShown);
}

void TestMainWindow::loadRefusesInvalidAndPlainFiles()
{
    const QString good = m_dir->filePath(QStringLiteral("good.EHEX"));
    QVERIFY(HexManager().encodeHexFile(m_plainHex, good, nullptr));
    auto* next = child<QPushButton>("nextButton");
    auto* strip = child<QLabel>("infoLabel");

    // A '#' line after the first record: Next goes off, the first bad line is named.
    loadThroughBrowse(good);
    QVERIFY(next->isEnabled());
    const QString cut = m_dir->filePath(QStringLiteral("cut.EHEX"));
    QVERIFY(writeFile(cut, readFile(good).replace(":00000001ff", "#\r\n:00000001ff")));
    loadThroughBrowse(cut);
    QVERIFY(!next->isEnabled());
    QVERIFY2(strip->text().contains(QStringLiteral("Invalid firmware file: line 9: neither")),
             qPrintable(strip->text()));

    // A plain HEX file would be sent as garbage: refused.
    loadThroughBrowse(good);
    QVERIFY(next->isEnabled());
    // A plain HEX file is valid hex but not encoded, so it is refused and Next turns off.
    loadThroughBrowse(m_plainHex);
    QVERIFY(!next->isEnabled());
    QCOMPARE(strip->text(), QStringLiteral("<font color='#c81400'>Not an encoded firmware file; "
                                           "encode it first.</font>"));
    // Entering the page again keeps it so.
    m_window->setCurrentPage(0);
    QVERIFY(!next->isEnabled());

    // Valid files that would leave a device erased or half programmed.
    using namespace HexText;
    const QByteArray p16 = counting(16, 0x40);
    // Each pair is a file and the start of the error it must produce. The first has data only
    // outside the device's program flash; the second lacks the end-of-file record.
    const QList<QPair<QByteArray, QString>> cases{
        {linear(0x1FC0) + EncodedFirmware::encodedData(0x2FF0, p16) + endOfFile(),
         QStringLiteral("This firmware cannot be uploaded: nothing in it lies in the device's "
                        "program flash")},
        {linear(0x1D00) + EncodedFirmware::encodedData(0, p16),
         QStringLiteral("Invalid firmware file: line 2: the file ends without an end-of-file "
                        "record; it may be cut short")},
    };
    // Before each case a good file is loaded, so Next turning off is proven to come from the bad
    // file.
    for (const auto& c : cases) {
        loadThroughBrowse(good);
        QVERIFY(next->isEnabled());
        const QString bad = m_dir->filePath(QStringLiteral("bad.EHEX"));
        QVERIFY(writeFile(bad, c.first));
        loadThroughBrowse(bad);
        QVERIFY(!next->isEnabled());
        QVERIFY2(strip->text().startsWith(QStringLiteral("<font color='#c81400'>") + c.second),
                 qPrintable(strip->text()));
        m_window->setCurrentPage(0);
        QVERIFY(!next->isEnabled());
    }
}

void TestMainWindow::realFileDialogRemembersChoice()
{
#ifdef Q_OS_WIN
    QSKIP("the file dialog is the system's own there, no Qt widget that a test can answer");
#endif
    const QString ehex = m_dir->filePath(QStringLiteral("picked.EHEX"));
    QVERIFY(HexManager().encodeHexFile(m_plainHex, ehex, nullptr));
    QString startedIn;
    bool answered = false;
    // The click below blocks in the dialog's own event loop, so this runs from a timer inside that
    // loop. It polls every 20 ms until the QFileDialog is the active modal widget.
    std::function<void()> pick = [&] {
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        if (!dialog) {
            QTimer::singleShot(20, pick);
            return;
        }
        startedIn = dialog->directory().absolutePath();
        dialog->selectFile(ehex);
        QMetaObject::invokeMethod(dialog, "accept");
        answered = true;
    };
    // Queued before the click, so it first runs once the dialog's modal loop is processing events.
    QTimer::singleShot(0, pick);
    QTest::mouseClick(child<QPushButton>("loadFirmwareButton"), Qt::LeftButton);
    QVERIFY(answered);
    // With settings cleared, the first dialog opens in the home folder.
    QCOMPARE(startedIn, QDir(QDir::homePath()).absolutePath());
    QCOMPARE(settingsValue("defaultDir").toString(), ehex);
    QVERIFY(child<QPushButton>("nextButton")->isEnabled());

    // The next dialog, in either command, starts at the file chosen last.
    answered = false;
    std::function<void()> cancel = [&] {
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        if (!dialog) {
            QTimer::singleShot(20, cancel);
            return;
        }
        startedIn = dialog->directory().absolutePath();
        dialog->reject();
        answered = true;
    };
    QTimer::singleShot(0, cancel);
    QTest::mouseClick(child<QPushButton>("encodeHexFileButton"), Qt::LeftButton);
    QVERIFY(answered);
    // defaultDir keeps the full file path, and the encode command's dialog opens in that file's
    // folder. Rejecting it leaves defaultDir unchanged.
    QCOMPARE(startedIn, QDir(m_dir->path()).absolutePath());
    QCOMPARE(settingsValue("defaultDir").toString(), ehex);
}

void TestMainWindow::programWritesItsDebugLogToAFile()
{
#ifdef Q_OS_WIN
    QSKIP("a started program's log folder is the user's own on Windows (TestDebugLog covers it)");
#else
    // The program as a technician starts it: its log is in $XDG_STATE_HOME from the first
    // line the transport writes during static initialisation.
    QTemporaryDir state;
    QProcess program;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Sends the program's state folder to a temporary one, where its log folder is created.
    env.insert(QStringLiteral("XDG_STATE_HOME"), state.path());
    // The offscreen platform lets the window be created without a display.
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    program.setProcessEnvironment(env);
    program.start(QStringLiteral(APP_PROGRAM), QStringList());
    QVERIFY(program.waitForStarted());
    const QDir logs(state.filePath(QStringLiteral("fixture-firmware-tools/logs")));
    QByteArray log;
    // Waits up to 30 s for exactly one matching log file containing the Discovery line. log is
    // assigned inside the condition, so the last read is kept for the checks below.
    QTRY_VERIFY_WITH_TIMEOUT(
        logs.entryList({QStringLiteral("firmware-encoder-uploader-*.log")}).size() == 1 &&
            (log = TestSupport::readFile(logs.filePath(logs.entryList(QDir::Files).first())))
                .contains("Class Discovery created."),
        30000);
    // The Ethernet line must be the first line or a whole line of its own, not part of some other
    // text.
    QVERIFY2(log.startsWith("Class Ethernet created.") ||
                 log.contains("\nClass Ethernet created.\n"),
             log.constData());
    program.terminate(); // the window closes as its close button does
    QVERIFY(program.waitForFinished(30000));
#endif
}

// Creates the QApplication and runs each private slot in turn, with init and cleanup around every
// one. The moc output is included because Q_OBJECT is declared in this file.
QTEST_MAIN(TestMainWindow)
#include "TestMainWindow.moc"
