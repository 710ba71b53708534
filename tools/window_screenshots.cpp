// Renders the pages of the window and the encode dialog to PNG files, so that anyone can see
// what a person sees: window-screenshots OUTPUT_DIR (with QT_QPA_PLATFORM=offscreen).
#include "EncodeHexDialog.h"
#include "HexManager.h"
#include "MainWindow.h"
#include "Settings.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QPushButton>
#include <QTemporaryDir>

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
} // namespace

int main(int argc, char** argv)
{
    QTemporaryDir config;
    qputenv("XDG_CONFIG_HOME", config.path().toLocal8Bit());
    QApplication app(argc, argv);
    useCompactFont();
    const QString out = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("screenshots");
    QDir().mkpath(out);

    // A small firmware, encoded as the encode command would write it.
    const QString hexPath = config.filePath(QStringLiteral("dimmer.hex"));
    QFile hexFile(hexPath);
    if (!hexFile.open(QIODevice::WriteOnly))
        return 1;
    hexFile.write(":020000041D00DD\r\n:10000000000102030405060708090A0B0C0D0E0F78\r\n"
                  ":00000001FF\r\n");
    hexFile.close();
    const QString ehexPath = config.filePath(QStringLiteral("dimmer.EHEX"));
    FirmwareInfo info;
    info.manufacturer = QStringLiteral("Orvin");
    info.deviceName = QStringLiteral("Dimmer 4ch");
    info.typeId = 1234;
    info.partId = 5;
    info.majorVersion = 2;
    info.minorVersion = 10;
    info.releaseNote = QStringLiteral("Smoother fades, DMX hold-last-look");
    // Both hold a 5 MiB flash image: too big for the stack.
    auto encoder = std::make_unique<HexManager>();
    if (!encoder->encodeHexFile(hexPath, ehexPath, &info))
        return 1;

    auto windowOwner = std::make_unique<MainWindow>(nullptr, MainWindow::Edition::EncoderUploader,
                                                    processTransports());
    MainWindow& window = *windowOwner;
    window.show();
    save(&window, out + QStringLiteral("/page0-empty.png"));
    setFileDialogHook(
        [&](QWidget*, const QString&, const QString&, const QString&) { return ehexPath; });
    window.findChild<QPushButton*>(QStringLiteral("loadFirmwareButton"))->click();
    wait(100);
    save(&window, out + QStringLiteral("/page0-loaded.png"));
    window.showInfo(QStringLiteral("HEX file successfully encoded."), 0);
    wait(500);
    save(&window, out + QStringLiteral("/message.png"));
    window.setCurrentPage(1);
    wait(400);
    save(&window, out + QStringLiteral("/page1.png"));
    window.setCurrentPage(2);
    wait(400);
    save(&window, out + QStringLiteral("/page2.png"));

    EncodeHexDialog dialog(&window);
    dialog.setFirmwareInfo(&info);
    dialog.show();
    wait(100);
    save(&dialog, out + QStringLiteral("/encode-dialog.png"));
    return 0;
}
