// Renders the pages of the window and the encode dialog to PNG files, so that anyone can see
// what a person sees: window-screenshots OUTPUT_DIR (with QT_QPA_PLATFORM=offscreen). The
// window opens its socket, so it runs in the private test network, with the simulated devices
// of scripts/screenshots for the search and the upload.
#include "HexText.h"
#include "app/MainWindow.h"
#include "app/Settings.h"
#include "firmware/EncodeHexDialog.h"
#include "firmware/HexManager.h"
#include "upload/UploadRules.h"

#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdio>
#include <memory>

namespace {
void wait(int ms)
{
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms)
        QApplication::processEvents(QEventLoop::AllEvents, 10);
}

bool save(QWidget* w, const QString& path)
{
    const bool ok = w->grab().save(path);
    std::printf("%s %s\n", ok ? "wrote" : "FAILED", qPrintable(path));
    return ok;
}
// The sample firmware's information, as the pictures show it.
FirmwareInfo sampleInfo()
{
    FirmwareInfo info;
    info.manufacturer = QStringLiteral("Orvin");
    info.deviceName = QStringLiteral("Dimmer 4ch");
    info.typeId = 1234;
    info.partId = 5;
    info.majorVersion = 2;
    info.minorVersion = 10;
    info.releaseNote = QStringLiteral("Smoother fades, DMX hold-last-look");
    return info;
}

// A small firmware in `folder`, encoded as the encode command would write it; returns the
// EHEX file's path, empty when it could not be written.
QString writeSampleFirmware(const QString& folder, const FirmwareInfo& info)
{
    const QString hexPath = folder + QStringLiteral("/dimmer.hex");
    QFile hexFile(hexPath);
    if (!hexFile.open(QIODevice::WriteOnly))
        return QString();
    // 100 records of 16 bytes: three PROGRAM_FLASH frames, so that a percentage shows.
    hexFile.write(HexText::linear(0x1D00));
    for (int r = 0; r < 100; ++r)
        hexFile.write(HexText::data(quint16(r * 16), HexText::counting(16, quint8(r))));
    hexFile.write(HexText::endOfFile());
    hexFile.close();
    const QString ehexPath = folder + QStringLiteral("/dimmer.EHEX");
    // It holds a 5 MiB flash image: too big for the stack.
    auto encoder = std::make_unique<HexManager>();
    const bool ok = encoder->encodeHexFile(hexPath, ehexPath, &info);
    QFile::remove(hexPath);
    return ok ? ehexPath : QString();
}

// Page 2 with its devices, during an upload (three at once, two of them programming) and
// after it.
void uploadPictures(MainWindow& window, const QString& out)
{
    auto* table = window.findChild<QTableWidget*>(QStringLiteral("fixturesTable"));
    window.findChild<QCheckBox*>(QStringLiteral("selectAllCheckBox"))->click();
    window.findChild<QSpinBox*>(QStringLiteral("atOnceSpinBox"))->setValue(3);
    // One picture while two rows program, taken from inside the run's wait.
    bool during = false;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        int programming = 0;
        for (int row = 0; row < table->rowCount(); ++row)
            programming += table->item(row, 5)->text().endsWith(QLatin1Char('%'));
        if (!during && programming >= 2) {
            during = true;
            save(&window, out + QStringLiteral("/page2-uploading.png"));
        }
    });
    poll.start(10);
    window.findChild<QPushButton*>(QStringLiteral("uploadButton"))->click();
    poll.stop();
    wait(500);
    save(&window, out + QStringLiteral("/page2-uploaded.png"));
    window.findChild<QPushButton*>(QStringLiteral("historyButton"))->click();
    auto* history = window.findChild<QDialog*>(QStringLiteral("historyDialog"));
    wait(800);
    if (history) {
        save(history, out + QStringLiteral("/history.png"));
        history->close();
    }
}

// Every page in turn, as a person goes through them.
void windowPictures(MainWindow& window, const QString& out, const QString& ehexPath)
{
    save(&window, out + QStringLiteral("/page0-empty.png"));
    setFileDialogHook(
        [=](QWidget*, const QString&, const QString&, const QString&) { return ehexPath; });
    window.findChild<QPushButton*>(QStringLiteral("loadFirmwareButton"))->click();
    wait(100);
    save(&window, out + QStringLiteral("/page0-loaded.png"));
    window.showInfo(QStringLiteral("HEX file successfully encoded."), 0);
    wait(500);
    save(&window, out + QStringLiteral("/message.png"));
    auto* next = window.findChild<QPushButton*>(QStringLiteral("nextButton"));
    auto* discover = window.findChild<QPushButton*>(QStringLiteral("discoverButton"));
    next->click();
    wait(400);
    save(&window, out + QStringLiteral("/page1.png"));
    discover->click();
    wait(1500);
    save(&window, out + QStringLiteral("/page1-searching.png"));
    discover->click(); // Stop
    wait(600);
    next->click();
    wait(400);
    save(&window, out + QStringLiteral("/page2-devices.png"));
    uploadPictures(window, out);
    window.findChild<QPushButton*>(QStringLiteral("backButton"))->click();
    wait(400);
    window.findChild<QCheckBox*>(QStringLiteral("forceUploadCheckBox"))->click();
    next->click();
    wait(400);
    save(&window, out + QStringLiteral("/page2-force.png"));
}
} // namespace

int main(int argc, char** argv)
{
    QTemporaryDir config;
    qputenv("XDG_CONFIG_HOME", config.path().toLocal8Bit());
    // The history the pictures show is that of this run only.
    qputenv("XDG_STATE_HOME", (config.path() + QStringLiteral("/state")).toLocal8Bit());
    prepareHighDpi(); // as the programs do: QT_SCALE_FACTOR or the display's scale apply
    QApplication app(argc, argv);
    useCompactFont();
    const QString out = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("screenshots");
    QDir().mkpath(out);

    // In a folder whose name reads well in the pictures.
    const QString folder = QDir::tempPath() + QStringLiteral("/firmware");
    QDir().mkpath(folder);
    FirmwareInfo info = sampleInfo();
    const QString ehexPath = writeSampleFirmware(folder, info);
    if (ehexPath.isEmpty())
        return 1;
    auto window = std::make_unique<MainWindow>(nullptr, MainWindow::Edition::EncoderUploader,
                                               UploadRules::processTransports());
    window->show();
    windowPictures(*window, out, ehexPath);

    EncodeHexDialog dialog(window.get());
    dialog.setFirmwareInfo(&info);
    dialog.show();
    wait(100);
    save(&dialog, out + QStringLiteral("/encode-dialog.png"));
    QFile::remove(ehexPath);
    QDir().rmdir(folder); // only when nothing else is in it
    return 0;
}
