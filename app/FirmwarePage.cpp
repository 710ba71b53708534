/*
 * Drives the firmware page: it loads one or several encoded HEX files into a FirmwareSet, shows
 * their details in the info label, encodes a plain HEX file through EncodeHexDialog, and switches
 * between Ethernet and USB transport. The shared WindowState supplies the UI, the message strip,
 * the USB transport and the current operation, and loading and encoding return early while an
 * operation runs. Each change to the set emits filesChanged. Next serves Ethernet and Upload
 * serves USB, and Upload also needs an open USB device, tracked through the transport's connect
 * and disconnect signals and a delayed check after watching begins.
 */
#include "app/FirmwarePage.h"

#include "app/MessageStrip.h"
#include "app/SameFile.h"
#include "app/Settings.h"
#include "clock/LogCategories.h"
#include "firmware/EncodeHexDialog.h"
#include "firmware/FirmwareInfoRules.h"
#include "ui_MainWindow.h"
#include "usb/HID_WIN.h"

#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QFontMetrics>
#include <QMainWindow>
#include <QTimer>

namespace {
// An HTML table with eight placeholders, %1 to %8, filled in order by showFirmwareInfo in a single
// multi-argument arg call; %5.%6 shows the version as major.minor.
const char kInfoTemplate[] =
    "<table><tr><td width='120'><strong>Manufacturer:</strong></td><td>%1</td></tr><tr><td>"
    "<strong>Device Name:</strong></td><td>%2</td></tr><tr><td><strong>Type ID:</strong></td>"
    "<td>%3</td></tr><tr><td><strong>Part ID:</strong></td><td>%4</td></tr><tr><td><strong>"
    "Version:</strong></td><td>%5.%6</td></tr><tr><td><strong>Release Note:</strong></td><td>"
    "%7</td></tr><tr><td><strong>File Size:</strong></td><td>%8</td></tr></table>";

// Returns the text unchanged when it fits the widget's current width; otherwise it cuts the middle
// and puts an ellipsis there, so both the start and the file name of a long path stay visible. The
// width is read at call time, so a later resize does not elide the text again.
QString elided(const QWidget* widget, const QString& text)
{
    const QFontMetrics metrics(widget->font());
    if (metrics.horizontalAdvance(text) <= widget->width())
        return text;
    return metrics.elidedText(text, Qt::ElideMiddle, widget->width());
}
} // namespace

// Connects the page's buttons, check boxes and the USB transport's connect and disconnect signals
// once; the window is the QObject parent, so the page lives as long as the window.
FirmwarePage::FirmwarePage(WindowState& state, QMainWindow* window, bool canEncode)
    : QObject(window), m_state(state), ui(state.ui), m_window(window), m_canEncode(canEncode),
      m_none(nullptr)
{
    connect(ui->loadFirmwareButton, &QPushButton::clicked, this, &FirmwarePage::loadFirmware);
    connect(ui->encodeHexFileButton, &QPushButton::clicked, this, &FirmwarePage::encodeHexFile);
    connect(ui->ethernetCheckBox, &QCheckBox::clicked, this, &FirmwarePage::useEthernet);
    connect(ui->usbCheckBox, &QCheckBox::clicked, this, &FirmwarePage::useUsb);
    HID_WIN* usb = m_state.transports.usb;
    connect(usb, &HID_WIN::deviceConnected, this, &FirmwarePage::onUsbDeviceConnected);
    connect(usb, &HID_WIN::deviceDisconnected, this, &FirmwarePage::onUsbDeviceDisconnected);
}

// Derives the button states again from the check boxes each time the page is shown: Next needs
// Ethernet and uploadable files, and Upload is visible only with USB. In USB mode a closed device
// leaves Upload disabled and starts watching for one.
void FirmwarePage::enter()
{
    ui->encodeHexFileButton->setVisible(m_canEncode);
    ui->nextButton->setEnabled(isUploadable() && ui->ethernetCheckBox->isChecked());
    ui->uploadButton->setVisible(ui->usbCheckBox->isChecked());
    if (!ui->usbCheckBox->isChecked())
        return;
    if (m_state.transports.usb->isOpen()) {
        ui->uploadButton->setEnabled(true);
    } else {
        ui->uploadButton->setEnabled(false);
        watchForUsbDevice();
    }
}

void FirmwarePage::setRunControlsEnabled(bool enabled)
{
    // In USB mode the run starts from this page: its choices wait for the end.
    ui->loadFirmwareButton->setEnabled(enabled);
    ui->encodeHexFileButton->setEnabled(enabled);
    ui->ethernetCheckBox->setEnabled(enabled);
    ui->usbCheckBox->setEnabled(enabled);
}

HexManager& FirmwarePage::firmware()
{
    // Before any load the set is empty and the placeholder m_none is returned, so callers always
    // get a reference; with several files the first in the set's order is returned.
    return m_files.isEmpty() ? m_none : *m_files.files().front();
}

bool FirmwarePage::isUploadable() const
{
    // An empty set is never uploadable, and one file that is not uploadable makes the whole set
    // fail; for example, two files where the second is not uploadable give false.
    if (m_files.isEmpty())
        return false;
    for (const std::unique_ptr<HexManager>& file : m_files.files()) {
        if (!file->isUploadable())
            return false;
    }
    return true;
}

void FirmwarePage::loadFirmware()
{
    // The firmware may not change under a search or an upload that reads it.
    if (m_state.operation != Operation::None)
        return;
    // One path goes to loadOne and more than one to loadSeveral; an empty list, as from a
    // cancelled dialog, changes nothing.
    const QStringList paths = selectFilesToOpen(m_window, QStringLiteral("Open Firmware File"),
                                                QStringLiteral("Encoded HEX Files (*.EHEX)"));
    if (paths.size() == 1)
        loadOne(paths.first());
    else if (paths.size() > 1)
        loadSeveral(paths);
}

void FirmwarePage::loadOne(const QString& path)
{
    MessageStrip& strip = *m_state.strip;
    auto hex = std::make_unique<HexManager>();
    // A file that cannot be read leaves the current set and the display untouched.
    if (!hex->loadHexFile(path)) {
        strip.showFailure(QStringLiteral("Cannot open the file: %1").arg(hex->errorString()));
        return;
    }
    // The previous set is replaced once the file has been read, even if it is invalid or plain, so
    // that its details and its problem can be shown.
    m_files = FirmwareSet();
    m_files.add(std::move(hex));
    emit filesChanged();
    // As the platform writes paths: backslashes on Windows.
    ui->hexPathEdit->setText(elided(ui->hexPathEdit, QDir::toNativeSeparators(path)));
    showFirmwareInfo();
    // firmware() now returns the file just added, since it is the set's only member.
    const HexManager& file = firmware();
    const FirmwareInfo& info = file.info();
    // Only a valid encoded file may go on to a device.
    if (!ui->usbCheckBox->isChecked())
        ui->nextButton->setEnabled(file.isUploadable());
    else if (info.valid)
        ui->uploadButton->setEnabled(file.isUploadable() && m_state.transports.usb->isOpen());
    // At most one problem is reported, checked in this order: invalid, then not encoded, then no
    // uploadable image. A file with none of these problems shows no message here.
    if (!info.valid)
        strip.showFailure(QStringLiteral("Invalid firmware file: %1").arg(file.errorString()));
    else if (!file.isEncoded())
        strip.showFailure(QStringLiteral("Not an encoded firmware file; encode it first."));
    else if (!file.hasImage())
        strip.showFailure(
            QStringLiteral("This firmware cannot be uploaded: %1.").arg(file.uploadProblem()));
}

void FirmwarePage::loadSeveral(const QStringList& paths)
{
    MessageStrip& strip = *m_state.strip;
    // Filled locally, so that a failure at any file leaves m_files and the display as they were.
    FirmwareSet files;
    for (const QString& path : paths) {
        const QString name = QDir::toNativeSeparators(path);
        auto hex = std::make_unique<HexManager>();
        QString problem;
        // The checks run in the same order as in loadOne; the first problem with any file stops
        // the whole load and names that file.
        if (!hex->loadHexFile(path))
            problem = QStringLiteral("cannot open the file: %1").arg(hex->errorString());
        else if (!hex->info().valid)
            problem = QStringLiteral("invalid firmware file: %1").arg(hex->errorString());
        else if (!hex->isEncoded())
            problem = QStringLiteral("not an encoded firmware file; encode it first");
        else if (!hex->hasImage())
            problem =
                QStringLiteral("this firmware cannot be uploaded: %1").arg(hex->uploadProblem());
        if (!problem.isEmpty()) {
            strip.showFailure(QStringLiteral("%1: %2.").arg(name, problem));
            return;
        }
        // Copied before the move, because hex is empty once handed to the set and the message
        // below still needs the type and part ids.
        const FirmwareInfo info = hex->info();
        // A non-null result is the file already in the set with the same type and part; a
        // duplicate aborts the whole load.
        if (const HexManager* same = files.add(std::move(hex))) {
            strip.showFailure(QStringLiteral("%1 and %2 are both for type id %3, part id %4: "
                                             "choose one file for each type and part.")
                                  .arg(QDir::toNativeSeparators(same->filePath()), name)
                                  .arg(info.typeId)
                                  .arg(info.partId));
            return;
        }
    }
    // Reached only when every file passed all checks, so Next is enabled without checking each
    // file again; Upload still needs the USB device open.
    m_files = std::move(files);
    emit filesChanged();
    QStringList names;
    for (const std::unique_ptr<HexManager>& file : m_files.files())
        names << QFileInfo(file->filePath()).fileName();
    // Shows a count and the file names, for example three files give "3 files: a.ehex; b.ehex;
    // c.ehex", elided in the middle if too wide.
    ui->hexPathEdit->setText(elided(
        ui->hexPathEdit,
        QStringLiteral("%1 files: %2").arg(names.size()).arg(names.join(QStringLiteral("; ")))));
    showFilesInfo();
    if (!ui->usbCheckBox->isChecked())
        ui->nextButton->setEnabled(true);
    else
        ui->uploadButton->setEnabled(m_state.transports.usb->isOpen());
}

void FirmwarePage::showFilesInfo()
{
    // Header row of the several-file table.
    QString rows = QStringLiteral(
        "<tr><th align='left'>File</th><th align='left'>Type ID</th><th align='left'>Part "
        "ID</th><th align='left'>Version</th><th align='left'>Manufacturer</th></tr>");
    for (const std::unique_ptr<HexManager>& file : m_files.files()) {
        const FirmwareInfo& info = file->info();
        // One row per file, in the set's order; the file name and manufacturer are escaped, so a
        // file's text never becomes markup.
        rows +=
            QStringLiteral("<tr><td>%1</td><td>%2</td><td>%3</td><td>%4.%5</td><td>%6</td></tr>")
                .arg(QFileInfo(file->filePath()).fileName().toHtmlEscaped())
                .arg(info.typeId)
                .arg(info.partId)
                .arg(info.majorVersion)
                .arg(info.minorVersion)
                .arg(info.manufacturer.toHtmlEscaped());
    }
    ui->hexInfoLabel->setText(QStringLiteral("<table cellspacing='4'>%1</table>").arg(rows));
}

void FirmwarePage::showFirmwareInfo()
{
    // One pass, so that a "%3" in a text stays as it is; the file's texts are shown as text,
    // never as markup.
    const FirmwareInfo& info = firmware().info();
    ui->hexInfoLabel->setText(
        QString::fromLatin1(kInfoTemplate)
            .arg(info.manufacturer.toHtmlEscaped(), info.deviceName.toHtmlEscaped(),
                 QString::number(info.typeId), QString::number(info.partId),
                 QString::number(info.majorVersion), QString::number(info.minorVersion),
                 info.releaseNote.toHtmlEscaped(), QString::number(info.fileSize)));
}

// Loads a plain HEX file, lets EncodeHexDialog edit the firmware details, and writes the encoded
// file to the path that encodedFilePath derives from the input. Nothing happens while an operation
// runs.
void FirmwarePage::encodeHexFile()
{
    if (m_state.operation != Operation::None)
        return;
    const QString input = selectFileToOpen(m_window, QStringLiteral("Open HEX File"),
                                           QStringLiteral("HEX Files (*.hex)"));
    if (input.isEmpty())
        return;
    const QString output = encodedFilePath(input);
    MessageStrip& strip = *m_state.strip;

    HexManager hex;
    // A file that cannot be read stops here, before the dialog opens.
    if (!hex.loadHexFile(input)) {
        strip.show(QStringLiteral("<font color='%1'>Invalid HEX file.</font>")
                       .arg(QLatin1String(MessageStrip::kFailureColour)),
                   0);
        return;
    }
    // An encoded file enciphered again could never be read by a device.
    if (hex.info().valid && !hex.isPlain()) {
        strip.showFailure(
            QStringLiteral("Already an encoded firmware file; choose the plain HEX file."));
        return;
    }

    // The starting details come from rememberedFirmwareInfo applied to the file's own info; the
    // dialog edits info in place through the pointer.
    FirmwareInfo info = rememberedFirmwareInfo(hex.info());
    EncodeHexDialog dialog(m_window);
    dialog.setFirmwareInfo(&info);
    // A cancel returns before anything is written and before the details are remembered.
    if (dialog.exec() != QDialog::Accepted)
        return;
    // A file that encodes with no image is still written, with a failure message instead of the
    // success one.
    if (hex.encodeHexFile(input, output, &info)) {
        if (hex.hasImage())
            strip.show(QStringLiteral("HEX file successfully encoded."), 5000);
        else
            strip.showFailure(QStringLiteral("HEX file encoded, but it holds nothing for the "
                                             "device's program flash (0x9D000000 to "
                                             "0x9D4FFFFF): it cannot be uploaded."));
        // If the output overwrote a file in the current set, that entry is reloaded in place and
        // the info label and listeners are refreshed, so a later upload sends the new content.
        for (const std::unique_ptr<HexManager>& file : m_files.files()) {
            if (!isSameFile(output, file->filePath()))
                continue;
            file->loadHexFile(output);
            qCDebug(lcApp) << "File changed, reload...";
            // Keep the page in step with the firmware that an upload would now send.
            if (m_files.size() == 1)
                showFirmwareInfo();
            else
                showFilesInfo();
            emit filesChanged();
        }
    } else {
        strip.show(
            QStringLiteral("<font color='red'>Operation failed!</font><br/><small>%1</small>")
                .arg(hex.errorString().toHtmlEscaped()),
            0);
    }
    // Remembered whether or not the encode succeeded, but not after a cancel.
    rememberFirmwareInfo(info);
}

void FirmwarePage::showTransportImage(const QString& resource)
{
    // Scaled to the label's current size, keeping the aspect ratio.
    ui->imageLabel->setPixmap(QPixmap(resource).scaled(ui->imageLabel->size(), Qt::KeepAspectRatio,
                                                       Qt::SmoothTransformation));
}

void FirmwarePage::watchForUsbDevice()
{
    // Device notifications are registered against the main window's native handle.
    m_state.transports.usb->registerNotification(quintptr(m_window->winId()));
    // A device attached before the watching began is never announced: look again later.
    QTimer::singleShot(3000, this, &FirmwarePage::checkUsbDeviceFound);
}

void FirmwarePage::useEthernet()
{
    // Both check boxes are set here and in useUsb, so together they act as an exclusive pair.
    ui->usbCheckBox->setChecked(false);
    ui->ethernetCheckBox->setChecked(true);
    ui->uploadButton->hide();
    ui->nextButton->show();
    ui->nextButton->setEnabled(isUploadable());
    m_state.strip->hide(true);
    // Ethernet needs no USB notifications, so they stop here.
    m_state.transports.usb->unregisterNotification();
    m_state.transportMode = TransportMode::Ethernet;
    showTransportImage(QStringLiteral(":images/ethernet.png"));
}

void FirmwarePage::useUsb()
{
    HID_WIN* usb = m_state.transports.usb;
    // Upload and Next change only on a switch from Ethernet; clicking USB while already in USB
    // mode only sets the check boxes again.
    if (ui->ethernetCheckBox->isChecked()) {
        ui->uploadButton->show();
        ui->nextButton->hide();
        if (!usb->isOpen()) {
            ui->uploadButton->setEnabled(false);
            m_state.strip->show(QStringLiteral("Detecting USB devices..."), 0);
            watchForUsbDevice();
        } else {
            // With the device already open, notifications are registered again without the delayed
            // check, since the earlier switch to Ethernet unregistered them.
            usb->registerNotification(quintptr(m_window->winId()));
            ui->uploadButton->setEnabled(isUploadable());
        }
    }
    ui->usbCheckBox->setChecked(true);
    ui->ethernetCheckBox->setChecked(false);
    m_state.transportMode = TransportMode::Usb;
    showTransportImage(QStringLiteral(":images/usb.png"));
}

void FirmwarePage::onUsbDeviceConnected(const USBDeviceInfo& device)
{
    // Events are ignored unless page 0 is shown in USB mode.
    if (m_state.currentPage != 0 || !ui->usbCheckBox->isChecked())
        return;
    m_state.strip->show(QStringLiteral("%1 connected.").arg(device.name.toHtmlEscaped()), 5000);
    if (m_state.operation == Operation::None) // during a run the button is its Stop
        ui->uploadButton->setEnabled(isUploadable());
}

void FirmwarePage::onUsbDeviceDisconnected(const USBDeviceInfo& device)
{
    if (m_state.currentPage != 0 || !ui->usbCheckBox->isChecked())
        return;
    m_state.strip->show(
        QStringLiteral("<font color='%1'>%2 removed.</font>")
            .arg(QLatin1String(MessageStrip::kFailureColour), device.name.toHtmlEscaped()),
        5000);
    // Outside a run, Upload is disabled whatever the files are.
    if (m_state.operation == Operation::None)
        ui->uploadButton->setEnabled(false);
}

void FirmwarePage::checkUsbDeviceFound()
{
    // Runs 3000 ms after watching began and shows a lasting failure only if USB is still chosen
    // and no device is open, so a switch to Ethernet in the meantime leaves it silent.
    if (ui->usbCheckBox->isChecked() && !m_state.transports.usb->isOpen())
        m_state.strip->show(QStringLiteral("<font color='%1'>USB device not found.</font>")
                                .arg(QLatin1String(MessageStrip::kFailureColour)),
                            0);
}
