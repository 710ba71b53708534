#include "app/MainWindow.h"

#include "app/FixtureTable.h"
#include "app/SameFile.h"
#include "app/Settings.h"
#include "app/UploadTexts.h"
#include "clock/LogCategories.h"
#include "firmware/EncodeHexDialog.h"
#include "firmware/FirmwareInfoRules.h"
#include "net/Discovery.h"
#include "ui_MainWindow.h"
#include "upload/UploadHistory.h"
#include "upload/UploadRules.h"
#include "upload/UploadSession.h"
#include "usb/HID_WIN.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QFontInfo>
#include <QFontMetrics>
#include <QPropertyAnimation>
#include <QTimer>

// The images live in this static library; register them before the first use.
static void initResources()
{
    Q_INIT_RESOURCE(resources);
}

namespace {

// The message strip: 250 x 40 when shown with its top border just outside the window. A text
// that needs more than its two lines makes it taller rather than being cut.
const int kInfoLeft = 225;
const int kInfoWidth = 250;
const int kInfoHeight = 40;
QRect infoShown(int height)
{
    return {kInfoLeft, -1, kInfoWidth, height};
}
QRect infoHidden(int height)
{
    return {kInfoLeft, -height, kInfoWidth, height};
}
QRect infoPlaced(int height)
{
    return {kInfoLeft, -height - 5, kInfoWidth, height};
}
const char kFailureColour[] = "#c81400";

const char kInfoTemplate[] =
    "<table><tr><td width='120'><strong>Manufacturer:</strong></td><td>%1</td></tr><tr><td>"
    "<strong>Device Name:</strong></td><td>%2</td></tr><tr><td><strong>Type ID:</strong></td>"
    "<td>%3</td></tr><tr><td><strong>Part ID:</strong></td><td>%4</td></tr><tr><td><strong>"
    "Version:</strong></td><td>%5.%6</td></tr><tr><td><strong>Release Note:</strong></td><td>"
    "%7</td></tr><tr><td><strong>File Size:</strong></td><td>%8</td></tr></table>";

const char kForceUploadHints[] =
    "<p><strong>Force Upload Mode</strong></p><p style='color:#000000;'>WARNING: Firmware will "
    "be uploaded to the device WITHOUT compatibility checking.</p><p style='color:#606060;'>To "
    "proceed, please follow these steps<br/>1. Connect the target device to your computer.<br/>"
    "2. Power on the device and enter 'Force Upgrade' mode.<br/>&nbsp;&nbsp;&nbsp;&nbsp;(Please "
    "refer to the device user manual.)<br/>3. Click the 'Upload Firmware' button to proceed.</p>";

} // namespace

QString elideToWidth(const QFont& font, QString text, int width, Qt::TextElideMode mode)
{
    const QFontMetrics metrics(font);
    if (metrics.horizontalAdvance(text) <= width)
        return text;
    return metrics.elidedText(text, mode, width);
}

void prepareHighDpi()
{
    QtDifferences::enableHighDpiScaling();
    QGuiApplication::setHighDpiScaleFactorRoundingPolicy(
        Qt::HighDpiScaleFactorRoundingPolicy::PassThrough);
}

void useCompactFont()
{
    QFont font = QApplication::font();
    bool changed = false;
    if (font.pointSizeF() > 9.0) {
        font.setPointSizeF(9.0);
        changed = true;
    }
    // Windows' dialog font is an alias that Windows maps to Tahoma. Where nothing maps it (a
    // wine prefix), the closest installed family could be anything, a math font with three
    // lines' height among them: take the font it stands for by name instead.
    if (font.family() == QLatin1String("MS Shell Dlg 2") && !QFontInfo(font).exactMatch()) {
        for (const char* family : {"Tahoma", "Segoe UI"}) {
            QFont named = font;
            named.setFamily(QLatin1String(family));
            if (QFontInfo(named).family() == QLatin1String(family)) {
                font = named;
                changed = true;
                break;
            }
        }
    }
    if (changed)
        QApplication::setFont(font);
}

QString MainWindow::windowTitleFor(Edition edition)
{
    const QString title = edition == Edition::EncoderUploader
                              ? QStringLiteral("Orvin PIC32 Firmware Encoder/Uploader - V%1.%2")
                              : QStringLiteral("Dozozudeduri Vadazede - V%1.%2");
    return title.arg(1).arg(1);
}

MainWindow::MainWindow(QWidget* parent, Edition edition, const Transports& transports)
    : QMainWindow(parent), ui(new Ui::MainWindow), _hexManager(nullptr), m_edition(edition),
      m_transports(transports)
{
    initResources();
    ui->setupUi(this);
    _timerId = 0;
    _currentPage = 0;
    _currentOperation = Operation::None;
    _firmwareInfo = &_hexManager.info();
    _transportMode = TransportMode::Ethernet;
    connect(m_transports.discovery, &Discovery::discoverComplete, this,
            &MainWindow::onDiscoverComplete);
    connect(m_transports.discovery, &Discovery::networkUnavailable, this, [this] {
        m_noNetwork = true;
        showNoNetwork();
    });
    connect(m_transports.usb, &HID_WIN::deviceConnected, this, &MainWindow::onUSBDeviceConnected);
    connect(m_transports.usb, &HID_WIN::deviceDisconnected, this,
            &MainWindow::onUSBDeviceDisconnected);
    setWindowTitle(windowTitleFor(edition));
    layoutWidgets();
    setCurrentPage(0);
}

MainWindow::~MainWindow()
{
    delete ui;
}

void MainWindow::layoutWidgets()
{
    setFixedSize(700, 500);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setWindowIcon(QIcon(QStringLiteral(":/images/upload.png")));

    const struct
    {
        QWidget* widget;
        QRect geometry;
    } places[] = {
        {ui->bottomPane, {0, 448, 700, 52}},
        {ui->progressBar, {0, 445, 700, 3}},
        {ui->body, {0, 0, 2100, 500}},
        {ui->page1, {0, 0, 700, 500}},
        {ui->hexPathEdit, {50, 50, 520, 22}},
        {ui->loadFirmwareButton, {580, 49, 80, 24}},
        {ui->hexInfoLabel, {50, 100, 600, 300}},
        {ui->imageLabel, {286, 230, 128, 128}},
        {ui->communicationLabel, {160, 380, 120, 40}},
        {ui->ethernetCheckBox, {300, 380, 90, 40}},
        {ui->usbCheckBox, {390, 380, 90, 40}},
        {ui->page2, {700, 0, 700, 500}},
        {ui->discoverButton, {240, 50, 220, 28}},
        {ui->discoveringLabel, {50, 100, 600, 300}},
        {ui->forceUploadCheckBox, {300, 350, 120, 40}},
        {ui->page3, {1400, 0, 700, 500}},
        {ui->selectAllCheckBox, {15, 15, 150, 30}},
        {ui->allowDowngradeCheckBox, {555, 15, 150, 30}},
        {ui->fixturesTable, {15, 45, 670, 395}},
        {ui->forceUploadHintsLabel, {50, 50, 600, 300}},
        {ui->backButton, {30, 462, 100, 28}},
        {ui->encodeHexFileButton, {30, 462, 150, 28}},
        {ui->nextButton, {570, 462, 100, 28}},
        {ui->uploadButton, {520, 462, 150, 28}},
        {ui->infoLabel, infoHidden(kInfoHeight)},
    };
    for (const auto& p : places)
        p.widget->setGeometry(p.geometry);
    styleWidgets();
}

void MainWindow::styleWidgets()
{
    ui->bottomPane->setStyleSheet(QStringLiteral("background-color:rgba(40, 40, 40, 0.05);"));
    ui->progressBar->setRange(0, 100);
    ui->progressBar->setValue(0);
    ui->progressBar->setTextVisible(false);
    ui->progressBar->setStyleSheet(QStringLiteral(
        "QProgressBar{border:0px;border-radius:0px;background-color:#f8f8f8;}QProgressBar:chunk{"
        "background-color:#a0a0a0;}"));
    ui->progressBar->hide();
    for (QLabel* label : {ui->hexInfoLabel, ui->communicationLabel, ui->discoveringLabel})
        label->setStyleSheet(QStringLiteral("color: #606060;"));
    ui->hexInfoLabel->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    ui->discoveringLabel->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    ui->forceUploadHintsLabel->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    ui->fixturesTable->setStyleSheet(
        QStringLiteral("QTableWidget,QTableWidget::disabled{background-color:#ffffff;}"));
    ui->imageLabel->setPixmap(QPixmap(QStringLiteral(":images/ethernet.png"))
                                  .scaled(128, 128, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    for (QWidget* w :
         {static_cast<QWidget*>(ui->imageLabel), static_cast<QWidget*>(ui->communicationLabel),
          static_cast<QWidget*>(ui->ethernetCheckBox), static_cast<QWidget*>(ui->usbCheckBox),
          static_cast<QWidget*>(ui->encodeHexFileButton), static_cast<QWidget*>(ui->uploadButton)})
        w->hide();
    ui->nextButton->setEnabled(false);
    ui->uploadButton->setEnabled(false);
    ui->infoLabel->setStyleSheet(QStringLiteral("background-color: #F8F8F8"));
    ui->infoLabel->setFrameShape(QFrame::StyledPanel);
    ui->infoLabel->setFrameShadow(QFrame::Plain);
    ui->infoLabel->setAlignment(Qt::AlignCenter);
    ui->infoLabel->setWordWrap(true);
}

void MainWindow::setCurrentPage(int page)
{
    if (page < 0 || page > 2)
        return;
    hideInfo(false);
    ui->encodeHexFileButton->setVisible(page == 0 && m_edition == Edition::EncoderUploader);
    ui->backButton->setVisible(page >= 1);
    ui->nextButton->setVisible(page <= 1);
    ui->progressBar->hide();
    if (page == 1) {
        ui->uploadButton->hide();
        const int n = m_transports.discovery->fixtureCount();
        ui->discoveringLabel->setText(
            n > 0 ? QStringLiteral("Found devices: %1").arg(n)
                  : QStringLiteral("Click to discover connected compatible devices...\nTo upload "
                                   "to a malfunctioned device, please select 'Force Upload' "
                                   "below."));
        ui->nextButton->setEnabled(n >= 1 || ui->forceUploadCheckBox->isChecked());
    } else if (page == 2) {
        const bool forced = ui->forceUploadCheckBox->isChecked();
        ui->fixturesTable->setVisible(!forced);
        ui->selectAllCheckBox->setVisible(!forced);
        ui->allowDowngradeCheckBox->setVisible(!forced);
        ui->forceUploadHintsLabel->setVisible(forced);
        if (forced)
            ui->forceUploadHintsLabel->setText(QString::fromLatin1(kForceUploadHints));
        else
            ui->fixturesTable->setFocus(Qt::OtherFocusReason);
        ui->uploadButton->show();
        ui->uploadButton->setEnabled(true);
    } else {
        ui->nextButton->setEnabled(_hexManager.isUploadable() && ui->ethernetCheckBox->isChecked());
        ui->uploadButton->setVisible(ui->usbCheckBox->isChecked());
        if (ui->usbCheckBox->isChecked()) {
            if (m_transports.usb->isOpen()) {
                ui->uploadButton->setEnabled(true);
            } else {
                ui->uploadButton->setEnabled(false);
                watchForUsbDevice();
            }
        }
    }
    // The pages that are slid away take no focus and no click: nothing of them may act while
    // the shown page searches or uploads.
    ui->page1->setEnabled(page == 0);
    ui->page2->setEnabled(page == 1);
    ui->page3->setEnabled(page == 2);
    if (page == _currentPage)
        return;
    _currentPage = page;
    auto* slide = new QPropertyAnimation(ui->body, "geometry", this);
    slide->setDuration(200);
    slide->setStartValue(ui->body->geometry());
    slide->setEndValue(QRect(-700 * page, 0, 2100, 500));
    slide->start(QAbstractAnimation::DeleteWhenStopped);
}

void MainWindow::on_backButton_clicked()
{
    setCurrentPage(_currentPage - 1);
}

void MainWindow::on_nextButton_clicked()
{
    setCurrentPage(_currentPage + 1);
}

void MainWindow::showInfo(const QString& html, int autoHideMs)
{
    ui->infoLabel->setText(html);
    m_infoHeight = qMax(kInfoHeight, ui->infoLabel->heightForWidth(kInfoWidth));
    animateInfo(true, autoHideMs);
}

void MainWindow::hideInfo(bool animated)
{
    if (animated)
        animateInfo(false, 0);
    else
        ui->infoLabel->setGeometry(infoPlaced(m_infoHeight));
}

void MainWindow::animateInfo(bool show, int autoHideMs)
{
    if (!m_infoAnimation)
        m_infoAnimation = new QPropertyAnimation(ui->infoLabel, "geometry", this);
    if (m_infoAnimation->state() == QAbstractAnimation::Running)
        m_infoAnimation->stop();
    if (m_infoHideTimer) {
        m_infoHideTimer->stop();
        m_infoHideTimer->deleteLater();
        m_infoHideTimer = nullptr;
    }
    m_infoAnimation->setStartValue(ui->infoLabel->geometry());
    if (show) {
        m_infoAnimation->setDuration(300);
        m_infoAnimation->setEndValue(infoShown(m_infoHeight));
        if (autoHideMs > 0) {
            m_infoHideTimer = new QTimer(this);
            m_infoHideTimer->setSingleShot(true);
            // A coarse timer may fire up to 5 % early; the strip stays its full time.
            m_infoHideTimer->setTimerType(Qt::PreciseTimer);
            m_infoHideTimer->setInterval(m_infoAnimation->duration() + autoHideMs);
            connect(m_infoHideTimer, &QTimer::timeout, this, &MainWindow::on_infoLabel_clicked);
            m_infoHideTimer->start();
        }
    } else {
        m_infoAnimation->setDuration(200);
        m_infoAnimation->setEndValue(infoHidden(m_infoHeight));
    }
    m_infoAnimation->start();
}

void MainWindow::on_infoLabel_clicked()
{
    hideInfo(true);
}

void MainWindow::timerEvent(QTimerEvent*)
{
    if (_currentOperation == Operation::Discovering) {
        const Discovery& discovery = *m_transports.discovery;
        ui->progressBar->setValue(int(discovery.progress() * float(ui->progressBar->maximum())));
        ui->discoveringLabel->setText(
            QStringLiteral("Found devices: %1").arg(discovery.fixtureCount()));
    } else if (_currentOperation == Operation::Uploading && m_session) {
        QVector<double> progress;
        for (int target = 0; target < m_session->targetCount(); ++target)
            progress << m_session->progress(target);
        const int value = UploadTexts::barValue(progress, ui->progressBar->maximum());
        if (value >= 0)
            ui->progressBar->setValue(value);
    }
}

void MainWindow::closeEvent(QCloseEvent* event)
{
    qCDebug(lcApp) << "_currentOperation =" << int(_currentOperation);
    if (_currentOperation != Operation::None) {
        QApplication::beep();
        showFailure(_currentOperation == Operation::Uploading
                        ? QStringLiteral("An upload is running; stop it first.")
                        : QStringLiteral("A search is running; stop it first."));
        event->ignore();
        return;
    }
    m_transports.usb->shutdown();
    event->accept();
}

void MainWindow::on_loadFirmwareButton_clicked()
{
    // The firmware may not change under a search or an upload that reads it.
    if (_currentOperation != Operation::None)
        return;
    const QString path = selectFileToOpen(this, QStringLiteral("Open Firmware File"),
                                          QStringLiteral("Encoded HEX Files (*.EHEX)"));
    if (path.isEmpty())
        return;
    // A file that cannot be read changes nothing: the firmware loaded before stays, and so
    // does the name shown for it.
    if (!_hexManager.loadHexFile(path)) {
        showFailure(QStringLiteral("Cannot open the file: %1").arg(_hexManager.errorString()));
        return;
    }
    // As the platform writes paths: backslashes on Windows.
    ui->hexPathEdit->setText(elideToWidth(ui->hexPathEdit->font(), QDir::toNativeSeparators(path),
                                          ui->hexPathEdit->width(), Qt::ElideMiddle));
    showFirmwareInfo();
    // Only a valid encoded file may go on to a device.
    if (!ui->usbCheckBox->isChecked())
        ui->nextButton->setEnabled(_hexManager.isUploadable());
    else if (_firmwareInfo->valid)
        ui->uploadButton->setEnabled(_hexManager.isUploadable() && m_transports.usb->isOpen());
    if (!_firmwareInfo->valid)
        showFailure(QStringLiteral("Invalid firmware file: %1").arg(_hexManager.errorString()));
    else if (!_hexManager.isEncoded())
        showFailure(QStringLiteral("Not an encoded firmware file; encode it first."));
    else if (!_hexManager.hasImage())
        showFailure(QStringLiteral("This firmware cannot be uploaded: %1.")
                        .arg(_hexManager.uploadProblem()));
}

void MainWindow::showFailure(const QString& text)
{
    showInfo(QStringLiteral("<font color='%1'>%2</font>")
                 .arg(QLatin1String(kFailureColour), text.toHtmlEscaped()),
             0);
}

void MainWindow::showFirmwareInfo()
{
    // One pass, so that a "%3" in a text stays as it is; the file's texts are shown as text,
    // never as markup.
    const FirmwareInfo& info = *_firmwareInfo;
    ui->hexInfoLabel->setText(
        QString::fromLatin1(kInfoTemplate)
            .arg(info.manufacturer.toHtmlEscaped(), info.deviceName.toHtmlEscaped(),
                 QString::number(info.typeId), QString::number(info.partId),
                 QString::number(info.majorVersion), QString::number(info.minorVersion),
                 info.releaseNote.toHtmlEscaped(), QString::number(info.fileSize)));
}

void MainWindow::on_encodeHexFileButton_clicked()
{
    if (_currentOperation != Operation::None)
        return;
    const QString input = selectFileToOpen(this, QStringLiteral("Open HEX File"),
                                           QStringLiteral("HEX Files (*.hex)"));
    if (input.isEmpty())
        return;
    const QString output = encodedFilePath(input);

    auto* hex = new HexManager(this);
    if (!hex->loadHexFile(input)) {
        showInfo(QStringLiteral("<font color='%1'>Invalid HEX file.</font>")
                     .arg(QLatin1String(kFailureColour)),
                 0);
        hex->deleteLater();
        return;
    }
    // An encoded file enciphered again could never be read by a device.
    if (hex->info().valid && !hex->isPlain()) {
        showFailure(QStringLiteral("Already an encoded firmware file; choose the plain HEX file."));
        hex->deleteLater();
        return;
    }

    FirmwareInfo info = rememberedFirmwareInfo(hex->info());
    EncodeHexDialog dialog(this);
    dialog.setFirmwareInfo(&info);
    if (dialog.exec() == QDialog::Accepted) {
        if (hex->encodeHexFile(input, output, &info)) {
            if (hex->hasImage())
                showInfo(QStringLiteral("HEX file successfully encoded."), 5000);
            else
                showFailure(QStringLiteral("HEX file encoded, but it holds nothing for the "
                                           "device's program flash (0x9D000000 to 0x9D4FFFFF): "
                                           "it cannot be uploaded."));
            if (isSameFile(output, _hexManager.filePath())) {
                _hexManager.loadHexFile(output);
                qCDebug(lcApp) << "File changed, reload...";
                // Keep the table in step with the firmware that an upload would now send.
                showFirmwareInfo();
            }
        } else {
            showInfo(
                QStringLiteral("<font color='red'>Operation failed!</font><br/><small>%1</small>")
                    .arg(hex->errorString().toHtmlEscaped()),
                0);
        }
        rememberFirmwareInfo(info);
    }
    hex->deleteLater();
}

void MainWindow::showNoNetwork()
{
    showFailure(QStringLiteral("No network answers: no network adapter with IPv4 is up. "
                               "Searching on..."));
}

void MainWindow::on_discoverButton_clicked()
{
    // A search never starts under an upload; during a search the button is its Stop.
    if (_currentOperation == Operation::Uploading ||
        (_currentOperation == Operation::Discovering &&
         ui->discoverButton->text() != QLatin1String("Stop")))
        return;
    Discovery& discovery = *m_transports.discovery;
    if (ui->discoverButton->text() == QLatin1String("Stop")) {
        ui->discoverButton->setText(QStringLiteral("Find Compatible Devices"));
        // Until the search has ended, a second click would start nothing.
        ui->discoverButton->setEnabled(false);
        discovery.stop();
        return;
    }
    ui->discoverButton->setText(QStringLiteral("Stop"));
    _currentOperation = Operation::Discovering;
    _timerId = startTimer(200);
    ui->progressBar->setValue(0);
    ui->progressBar->show();
    ui->backButton->setEnabled(false);
    ui->nextButton->setEnabled(false);
    ui->forceUploadCheckBox->setEnabled(false);
    showInfo(QStringLiteral("Discovering..."), 0);
    ui->discoveringLabel->setText(QStringLiteral("Found devices: 0"));
    m_noNetwork = false;
    if (!discovery.discover(_firmwareInfo->typeId, _firmwareInfo->partId, 15000, 3000)) {
        // Another exchange holds the network: no end will be reported, so end here.
        onDiscoverComplete(1, false);
        showFailure(QStringLiteral("The network is busy; try again."));
    }
}

void MainWindow::onDiscoverComplete(quint8 cmd, bool)
{
    if (cmd != 1)
        return;
    killTimer(_timerId);
    _timerId = 0;
    ui->progressBar->hide();
    updateFixturesTable();
    ui->backButton->setEnabled(true);
    ui->forceUploadCheckBox->setEnabled(true);
    if (ui->forceUploadCheckBox->isChecked() || !m_fixtures.isEmpty())
        ui->nextButton->setEnabled(true);
    ui->discoveringLabel->setText(QStringLiteral("Found devices: %1").arg(m_fixtures.size()));
    if (m_noNetwork && m_transports.ethernet->ownAddress() == 0)
        showNoNetwork(); // still none: say so instead of sliding the message away
    else
        hideInfo(true);
    _currentOperation = Operation::None;
    ui->discoverButton->setText(QStringLiteral("Find Compatible Devices"));
    ui->discoverButton->setEnabled(true);
}

void MainWindow::on_forceUploadCheckBox_clicked(bool checked)
{
    ui->nextButton->setEnabled(checked || !m_fixtures.isEmpty());
}

void MainWindow::updateFixturesTable()
{
    m_fixtures = m_transports.discovery->fixtures().values();
    FixtureTable::rebuild(ui->fixturesTable, m_fixtures, _firmwareInfo->majorVersion,
                          _firmwareInfo->minorVersion, ui->allowDowngradeCheckBox->isChecked());
}

void MainWindow::on_selectAllCheckBox_clicked(bool checked)
{
    FixtureTable::checkAll(ui->fixturesTable, checked);
    ui->fixturesTable->setFocus(Qt::OtherFocusReason);
}

bool MainWindow::isDowngradeRow(int row) const
{
    const FixtureInfo& f = m_fixtures[row];
    return UploadRules::isDowngrade(_firmwareInfo->majorVersion, _firmwareInfo->minorVersion,
                                    f.majorVersion, f.minorVersion);
}

void MainWindow::on_allowDowngradeCheckBox_clicked(bool checked)
{
    for (int row = 0; row < m_fixtures.size() && row < ui->fixturesTable->rowCount(); ++row) {
        if (isDowngradeRow(row))
            FixtureTable::setIgnored(ui->fixturesTable, row, !checked,
                                     ui->selectAllCheckBox->isChecked());
    }
}

void MainWindow::on_uploadButton_clicked()
{
    if (ui->uploadButton->text() == QLatin1String("Stop")) {
        // Runs nested inside the run's wait below.
        ui->uploadButton->setText(QStringLiteral("Canceling..."));
        ui->uploadButton->setEnabled(false);
        if (m_session)
            m_session->cancel();
        return;
    }
    ui->uploadButton->setText(QStringLiteral("Stop"));
    hideInfo(true);
    _currentOperation = Operation::Uploading;
    setRunControlsEnabled(false);
    ui->backButton->setEnabled(false);
    ui->selectAllCheckBox->setEnabled(false);
    ui->allowDowngradeCheckBox->setEnabled(false);
    ui->progressBar->setValue(0);
    ui->progressBar->show();
    UploadSession session(&_hexManager, _transportMode, m_transports);
    const UploadHistory history(UploadHistory::defaultPath());
    session.setHistory(&history,
                       m_edition == Edition::EncoderUploader
                           ? QStringLiteral("firmware-encoder-uploader")
                           : QStringLiteral("firmware-uploader"),
                       QStringLiteral(FIRMWARE_TOOLS_VERSION));
    QString historyProblem;
    connect(&session, &UploadSession::historyProblem, this, [&historyProblem](const QString& p) {
        qCDebug(lcApp).noquote() << "Warning:" << p;
        historyProblem = p;
    });
    m_session = &session;
    m_targetRows.clear();
    _timerId = startTimer(200);
    if (ui->forceUploadCheckBox->isChecked() || ui->usbCheckBox->isChecked())
        uploadToForcedTarget();
    else
        uploadToCheckedRows();
    endUploadRun();
    // The uploads stand; the record of them is what failed.
    if (!historyProblem.isEmpty())
        showInfo(ui->infoLabel->text() +
                     QStringLiteral("<br/><small><font color='%1'>%2</font></small>")
                         .arg(QLatin1String(kFailureColour), historyProblem.toHtmlEscaped()),
                 0);
}

void MainWindow::watchSession()
{
    UploadSession* session = m_session;
    connect(session, &UploadSession::started, this, [this](int target) {
        if (m_targetRows[target] >= 0)
            highlightRow(m_targetRows[target], true);
    });
    connect(session, &UploadSession::stepChanged, this, [this](int target, UploadTask::Step step) {
        setStatus(m_targetRows[target], UploadTask::statusText(step), Qt::black);
    });
    connect(session, &UploadSession::progressChanged, this, [this](int target, double progress) {
        const int row = m_targetRows[target];
        if (row >= 0) {
            QTableWidgetItem* item = statusItem(row);
            item->setForeground(QColor(Qt::black));
            item->setText(UploadTexts::percent(float(progress)));
        }
    });
    connect(session, &UploadSession::finished, this,
            [this](int target, const UploadSession::Result& result) {
                showResult(m_targetRows[target], result);
            });
}

void MainWindow::showResult(int row, const UploadSession::Result& result)
{
    switch (result.outcome) {
    case UploadSession::Outcome::Passed:
        setStatus(row, QStringLiteral("Done"), UploadTexts::doneColor);
        if (row >= 0) {
            ui->fixturesTable->item(row, 0)->setCheckState(Qt::Unchecked);
            ui->selectAllCheckBox->setChecked(false);
        }
        break;
    case UploadSession::Outcome::Failed:
        setStatus(row, result.error, UploadTexts::failedColor);
        break;
    case UploadSession::Outcome::Canceled:
        setStatus(row, QStringLiteral("Canceled"), Qt::gray);
        return; // it never started
    default:
        return;
    }
    if (row >= 0)
        highlightRow(row, false);
}

void MainWindow::uploadToForcedTarget()
{
    showInfo(QStringLiteral("Uploading..."), 0);
    m_session->addTarget(UploadRules::forcedTarget());
    m_targetRows << -1;
    watchSession();
    m_session->exec();
}

void MainWindow::uploadToCheckedRows()
{
    QTableWidget* table = ui->fixturesTable;
    const int n = qMin(m_fixtures.size(), table->rowCount());
    int checked = 0;
    for (int row = 0; row < n; ++row) {
        if (table->item(row, 0)->checkState() == Qt::Checked) {
            setStatus(row, QStringLiteral("Waiting..."), Qt::gray);
            ++checked;
            if (FixtureTable::isChoice(table, row)) {
                m_session->addTarget(m_fixtures[row]);
                m_targetRows << row;
            }
        } else {
            statusItem(row)->setText(QString());
        }
    }
    if (checked == 0) {
        showInfo(QStringLiteral("No item selected."), 3000);
        return;
    }
    table->setEnabled(false);
    showInfo(QStringLiteral("Uploading to <strong>%1</strong> targets...").arg(checked), 0);
    watchSession();
    m_session->exec();
    table->setEnabled(true);
    table->setFocus(Qt::OtherFocusReason);
    const UploadSession::Summary summary = m_session->summary();
    showInfo(UploadTexts::summary(summary.passed, summary.failed), 0);
}

void MainWindow::endUploadRun()
{
    killTimer(_timerId);
    _timerId = 0;
    m_session = nullptr;
    ui->progressBar->hide();
    ui->backButton->setEnabled(true);
    ui->selectAllCheckBox->setEnabled(true);
    ui->allowDowngradeCheckBox->setEnabled(true);
    ui->uploadButton->setText(QStringLiteral("Upload Firmware"));
    ui->uploadButton->setEnabled(true);
    _currentOperation = Operation::None;
    setRunControlsEnabled(true);
}

void MainWindow::setRunControlsEnabled(bool enabled)
{
    // In USB mode the run starts from page 0: its file and transport choices wait for the end.
    ui->loadFirmwareButton->setEnabled(enabled);
    ui->encodeHexFileButton->setEnabled(enabled);
    ui->ethernetCheckBox->setEnabled(enabled);
    ui->usbCheckBox->setEnabled(enabled);
}

void MainWindow::setStatus(int context, const QString& text, const QColor& color)
{
    if (context < 0) {
        showInfo(UploadTexts::stripStatus(color, text), 0);
        return;
    }
    QTableWidgetItem* item = statusItem(context);
    item->setText(text);
    item->setForeground(color);
}

QTableWidgetItem* MainWindow::statusItem(int row)
{
    return ui->fixturesTable->item(row, ui->fixturesTable->columnCount() - 1);
}

void MainWindow::highlightRow(int row, bool on)
{
    // One saved background serves every row: rows are highlighted one at a time.
    static QBrush saved;
    QTableWidget* table = ui->fixturesTable;
    for (int column = 0; column < table->columnCount(); ++column) {
        QTableWidgetItem* item = table->item(row, column);
        if (!item)
            continue;
        if (on) {
            saved = item->background();
            item->setBackground(palette().brush(QPalette::Active, QPalette::Highlight).color());
        } else {
            item->setBackground(saved);
        }
    }
    if (on)
        table->scrollToItem(table->item(row, 0));
}

void MainWindow::showTransportImage(const QString& resource)
{
    ui->imageLabel->setPixmap(QPixmap(resource).scaled(ui->imageLabel->size(), Qt::KeepAspectRatio,
                                                       Qt::SmoothTransformation));
}

void MainWindow::watchForUsbDevice()
{
    m_transports.usb->registerNotification(quintptr(winId()));
    // A device attached before the watching began is never announced: look again later.
    QTimer::singleShot(3000, this, &MainWindow::detectUSBDeviceTimeout);
}

void MainWindow::on_ethernetCheckBox_clicked()
{
    ui->usbCheckBox->setChecked(false);
    ui->ethernetCheckBox->setChecked(true);
    ui->uploadButton->hide();
    ui->nextButton->show();
    ui->nextButton->setEnabled(_hexManager.isUploadable());
    hideInfo(true);
    m_transports.usb->unregisterNotification();
    _transportMode = TransportMode::Ethernet;
    showTransportImage(QStringLiteral(":images/ethernet.png"));
}

void MainWindow::on_usbCheckBox_clicked()
{
    if (ui->ethernetCheckBox->isChecked()) {
        ui->uploadButton->show();
        ui->nextButton->hide();
        if (!m_transports.usb->isOpen()) {
            ui->uploadButton->setEnabled(false);
            showInfo(QStringLiteral("Detecting USB devices..."), 0);
            watchForUsbDevice();
        } else {
            m_transports.usb->registerNotification(quintptr(winId()));
            ui->uploadButton->setEnabled(_hexManager.isUploadable());
        }
    }
    ui->usbCheckBox->setChecked(true);
    ui->ethernetCheckBox->setChecked(false);
    _transportMode = TransportMode::Usb;
    showTransportImage(QStringLiteral(":images/usb.png"));
}

void MainWindow::onUSBDeviceConnected(USBDeviceInfo deviceInfo)
{
    if (_currentPage != 0 || !ui->usbCheckBox->isChecked())
        return;
    showInfo(QStringLiteral("%1 connected.").arg(deviceInfo.name.toHtmlEscaped()), 5000);
    if (_currentOperation == Operation::None) // during a run the button is its Stop
        ui->uploadButton->setEnabled(_hexManager.isUploadable());
}

void MainWindow::onUSBDeviceDisconnected(USBDeviceInfo deviceInfo)
{
    if (_currentPage != 0 || !ui->usbCheckBox->isChecked())
        return;
    showInfo(QStringLiteral("<font color='%1'>%2 removed.</font>")
                 .arg(QLatin1String(kFailureColour), deviceInfo.name.toHtmlEscaped()),
             5000);
    if (_currentOperation == Operation::None)
        ui->uploadButton->setEnabled(false);
}

void MainWindow::detectUSBDeviceTimeout()
{
    if (ui->usbCheckBox->isChecked() && !m_transports.usb->isOpen())
        showInfo(QStringLiteral("<font color='%1'>USB device not found.</font>")
                     .arg(QLatin1String(kFailureColour)),
                 0);
}

bool MainWindow::nativeEvent(const QByteArray&, void* message, QtDifferences::NativeEventResult*)
{
    return m_transports.usb && m_transports.usb->handleNativeMessage(message);
}
