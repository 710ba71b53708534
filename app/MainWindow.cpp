/*
 * Sets up fonts and scaling before the window exists, and builds the three-page wizard window. The
 * constructor fills a shared WindowState (ui, transports, message strip) before creating the page
 * objects that read it. It then wires those pages to each other and to the buttons. Each widget
 * gets a fixed pixel rectangle: the three 700-pixel pages sit side by side on a body 2100 pixels
 * wide. setCurrentPage slides that body to show one page and disables the other two. A close is
 * refused while a search or upload runs.
 */
#include "app/MainWindow.h"

#include "app/FirmwarePage.h"
#include "app/HistoryDialog.h"
#include "app/MessageStrip.h"
#include "app/SearchPage.h"
#include "app/UploadPage.h"
#include "clock/LogCategories.h"
#include "ui_MainWindow.h"
#include "upload/UploadHistory.h"
#include "usb/HID_WIN.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDebug>
#include <QFontInfo>
#include <QPropertyAnimation>

// The images live in this static library; register them before the first use.
static void initResources()
{
    Q_INIT_RESOURCE(resources);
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
    // Only larger fonts shrink: 10.5 points becomes 9, while 8 points stays as it is.
    if (font.pointSizeF() > 9.0) {
        font.setPointSizeF(9.0);
        changed = true;
    }
    // Windows' dialog font is an alias that Windows maps to Tahoma. Where nothing maps it (a
    // wine prefix), the closest installed family could be anything, a math font with three
    // lines' height among them: take the font it stands for by name instead.
    if (font.family() == QLatin1String("MS Shell Dlg 2") && !QFontInfo(font).exactMatch()) {
        // Tahoma is tried before Segoe UI. A family is taken only when QFontInfo reports it really
        // resolved; if neither does, the font keeps its family.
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
    // The application font is replaced only when something changed, so a font that already fits is
    // left alone.
    if (changed)
        QApplication::setFont(font);
}

QString MainWindow::windowTitleFor(Edition edition)
{
    const QString title = edition == Edition::EncoderUploader
                              ? QStringLiteral("Orvin PIC32 Firmware Encoder/Uploader - V%1.%2")
                              : QStringLiteral("Dozozudeduri Vadazede - V%1.%2");
    // The two arguments fill %1 and %2 in turn, giving "V1.1".
    return title.arg(1).arg(1);
}

MainWindow::MainWindow(QWidget* parent, Edition edition, const Transports& transports)
    : QMainWindow(parent), ui(new Ui::MainWindow)
{
    // This must run before any ":/images" path is used, as layoutWidgets and styleWidgets do.
    initResources();
    ui->setupUi(this);
    // The state must hold ui, transports and strip before the pages are built, because their
    // constructors read these from it.
    m_state.ui = ui;
    m_state.transports = transports;
    m_state.strip = new MessageStrip(ui->infoLabel, this);
    m_firmwarePage = new FirmwarePage(m_state, this, edition == Edition::EncoderUploader);
    m_searchPage = new SearchPage(m_state, this);
    m_uploadPage = new UploadPage(m_state, *m_firmwarePage,
                                  edition == Edition::EncoderUploader
                                      ? QStringLiteral("firmware-encoder-uploader")
                                      : QStringLiteral("firmware-uploader"),
                                  this);
    // setCurrentPage ignores pages outside 0 to 2, so an out-of-range Back or Next does nothing.
    connect(ui->backButton, &QPushButton::clicked, this,
            [this] { setCurrentPage(m_state.currentPage - 1); });
    connect(ui->nextButton, &QPushButton::clicked, this,
            [this] { setCurrentPage(m_state.currentPage + 1); });
    // When a search ends, the upload page gets the list of every fixture discovery holds.
    connect(m_searchPage, &SearchPage::searchEnded, this, [this] {
        m_uploadPage->showDevices(m_state.transports.discovery->fixtures().values());
    });
    connect(m_firmwarePage, &FirmwarePage::filesChanged, m_uploadPage, &UploadPage::showFiles);
    // The firmware page's run controls stay disabled from the start of an upload run until its
    // end.
    connect(m_uploadPage, &UploadPage::runStarted, this,
            [this] { m_firmwarePage->setRunControlsEnabled(false); });
    connect(m_uploadPage, &UploadPage::runEnded, this,
            [this] { m_firmwarePage->setRunControlsEnabled(true); });
    // On the bottom pane, beside Back and Next on every page.
    m_historyButton = new QPushButton(QStringLiteral("History"), ui->bottomPane);
    m_historyButton->setObjectName(QStringLiteral("historyButton"));
    m_historyButton->setToolTip(QStringLiteral("Every upload recorded on this computer"));
    connect(m_historyButton, &QPushButton::clicked, this, &MainWindow::showHistory);
    // Only a history dialog that is already open is reloaded; until the button is first clicked,
    // m_history is null.
    connect(m_uploadPage, &UploadPage::uploadEnded, this, [this] {
        if (m_history)
            m_history->reload();
    });
    setWindowTitle(windowTitleFor(edition));
    layoutWidgets();
    // This runs the first page's enter and leaves only page1 enabled.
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

    // Pages 2 and 3 start at x 700 and 1400 on the body. The progress bar's 3 pixels end at 448,
    // where the bottom pane begins. backButton and encodeHexFileButton share one place, and
    // nextButton overlaps uploadButton; styleWidgets hides one of each pair. The strip waits out
    // of sight.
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
        {ui->infoLabel, MessageStrip::hiddenGeometry()},
    };
    for (const auto& p : places)
        p.widget->setGeometry(p.geometry);
    // The upload page places its own widgets after the shared ones.
    m_uploadPage->layOut();
    m_historyButton->setGeometry(300, 14, 100, 28); // 462 in the window
    styleWidgets();
}

void MainWindow::styleWidgets()
{
    // The pane's own shade only: the History button on it keeps the look of the others.
    ui->bottomPane->setStyleSheet(
        QStringLiteral("#bottomPane{background-color:rgba(40, 40, 40, 0.05);}"));
    // The range must be 0 to 100, because SearchPage scales progress by the bar's maximum.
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
    // Any message is put away at once, without sliding, before the new page shows.
    m_state.strip->hide(false);
    ui->encodeHexFileButton->setVisible(false);
    ui->backButton->setVisible(page >= 1);
    ui->nextButton->setVisible(page <= 1);
    ui->progressBar->hide();
    if (page == 0) {
        m_firmwarePage->enter();
    } else if (page == 1) {
        // The search page gets the kinds of the chosen firmware files before it is entered.
        m_searchPage->setKinds(m_firmwarePage->files().kinds());
        m_searchPage->enter();
    } else {
        m_uploadPage->enter(m_searchPage->isForced());
    }
    // The pages that are slid away take no focus and no click: nothing of them may act while
    // the shown page searches or uploads.
    ui->page1->setEnabled(page == 0);
    ui->page2->setEnabled(page == 1);
    ui->page3->setEnabled(page == 2);
    // Entering the page that is already shown still runs its enter, but starts no slide.
    if (page == m_state.currentPage)
        return;
    m_state.currentPage = page;
    auto* slide = new QPropertyAnimation(ui->body, "geometry", this);
    slide->setDuration(200);
    slide->setStartValue(ui->body->geometry());
    // The body moves left by 700 pixels per page: page 2 ends at x -1400, which brings page3 (at
    // 1400) to x 0.
    slide->setEndValue(QRect(-700 * page, 0, 2100, 500));
    // DeleteWhenStopped frees the animation once the slide ends, so repeated page changes leave
    // nothing behind.
    slide->start(QAbstractAnimation::DeleteWhenStopped);
}

void MainWindow::showHistory()
{
    // The dialog is created on the first click and kept; later clicks only show it and bring it to
    // the front.
    if (!m_history)
        m_history = new HistoryDialog(this, UploadHistory::defaultPath());
    m_history->show();
    m_history->raise();
    m_history->activateWindow();
}

void MainWindow::showInfo(const QString& html, int autoHideMs)
{
    m_state.strip->show(html, autoHideMs);
}

void MainWindow::closeEvent(QCloseEvent* event)
{
    qCDebug(lcApp) << "_currentOperation =" << int(m_state.operation);
    // While a search or upload runs, the close is ignored with a beep and a failure message.
    if (m_state.operation != Operation::None) {
        QApplication::beep();
        m_state.strip->showFailure(m_state.operation == Operation::Uploading
                                       ? QStringLiteral("An upload is running; stop it first.")
                                       : QStringLiteral("A search is running; stop it first."));
        event->ignore();
        return;
    }
    // The USB transport is shut down only once the close is certain to go ahead.
    m_state.transports.usb->shutdown();
    event->accept();
}

bool MainWindow::nativeEvent(const QByteArray&, void* message, QtDifferences::NativeEventResult*)
{
    // With no USB transport this returns false, and Qt handles the message as usual.
    return m_state.transports.usb && m_state.transports.usb->handleNativeMessage(message);
}
