#pragma once

#include "clock/QtDifferences.h"
#include "firmware/HexManager.h"
#include "net/FixtureInfo.h"
#include "net/Transports.h"
#include "upload/UploadSession.h"
#include "usb/USBDeviceInfo.h"

#include <QList>
#include <QMainWindow>
#include <QMap>

class QPropertyAnimation;
class QTableWidgetItem;
class QTimer;
class UploadSession;

namespace Ui {
class MainWindow;
}

// The text fitted into `width` pixels: unchanged when it fits, else elided.
QString elideToWidth(const QFont& font, QString text, int width, Qt::TextElideMode mode);

// The window's fixed geometry is laid out for a 9-point user interface font (the Windows
// default); platforms whose default is larger would clip labels and the message strip.
void useCompactFont();
// Before the application object exists: the whole fixed-size window scales as one with the
// display (125 % and 150 % as they are, not rounded to whole steps), so that fonts and
// widgets grow together and no text is cut.
void prepareHighDpi();

// The wizard window: choose the firmware, find the devices, upload.
class MainWindow : public QMainWindow
{
    Q_OBJECT
public:
    enum class Edition
    {
        EncoderUploader, // everything
        Uploader,        // the encode command is never shown
    };

    MainWindow(QWidget* parent, Edition edition, const Transports& transports);
    ~MainWindow() override;

    void setCurrentPage(int page);
    void showInfo(const QString& html, int autoHideMs);
    void hideInfo(bool animated);
    void animateInfo(bool show, int autoHideMs);

    static QString windowTitleFor(Edition edition);

    void setStatus(int context, const QString& text, const QColor& color);
    QTableWidgetItem* statusItem(int row);
    void highlightRow(int row, bool on);

protected:
    void timerEvent(QTimerEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    bool nativeEvent(const QByteArray& eventType, void* message,
                     QtDifferences::NativeEventResult* result) override;

private slots:
    void on_backButton_clicked();
    void on_nextButton_clicked();
    void on_loadFirmwareButton_clicked();
    void on_encodeHexFileButton_clicked();
    void on_infoLabel_clicked();
    void on_discoverButton_clicked();
    void onDiscoverComplete(quint8 cmd, bool success);
    void on_forceUploadCheckBox_clicked(bool checked);
    void on_selectAllCheckBox_clicked(bool checked);
    void on_allowDowngradeCheckBox_clicked(bool checked);
    void on_uploadButton_clicked();
    void updateFixturesTable();
    void on_ethernetCheckBox_clicked();
    void on_usbCheckBox_clicked();
    void onUSBDeviceConnected(USBDeviceInfo deviceInfo);
    void onUSBDeviceDisconnected(USBDeviceInfo deviceInfo);
    void detectUSBDeviceTimeout();

private:
    // The controls outside the shown page that a run must not meet changed.
    void setRunControlsEnabled(bool enabled);
    // Every widget in its place, then its looks and first state.
    void layoutWidgets();
    void styleWidgets();
    // The two kinds of upload run, what the window draws of one, and what ends every run.
    void uploadToForcedTarget();
    void uploadToCheckedRows();
    void watchSession();
    void showResult(int row, const UploadSession::Result& result);
    void endUploadRun();
    // Whether row i of the table is a downgrade target.
    bool isDowngradeRow(int row) const;
    void showNoNetwork();
    // Watches for the USB device and schedules the check whether it is there.
    void watchForUsbDevice();
    void showTransportImage(const QString& resource);
    void showFirmwareInfo();
    // A failure in the message strip, in the failure colour, until dismissed.
    void showFailure(const QString& text);

    Ui::MainWindow* ui;
    HexManager _hexManager;
    // What runs: nothing, a search or an upload (the numbers the debug log shows).
    enum class Operation
    {
        None = 0,
        Discovering = 1,
        Uploading = 3
    };

    TransportMode _transportMode = TransportMode::Ethernet;
    int _currentPage = 0;
    FirmwareInfo* _firmwareInfo = nullptr;
    int _timerId = 0;
    Operation _currentOperation = Operation::None;

    Edition m_edition;
    Transports m_transports;
    // The devices of the last search, in table row order (ascending device id).
    QList<FixtureInfo> m_fixtures;
    bool m_noNetwork = false;
    // The upload run under way, and the table row of each of its targets (-1: the forced
    // target, shown in the message strip).
    UploadSession* m_session = nullptr;
    QVector<int> m_targetRows;
    QPropertyAnimation* m_infoAnimation = nullptr;
    int m_infoHeight = 40; // the message strip's height for its current text
    QTimer* m_infoHideTimer = nullptr;
};
