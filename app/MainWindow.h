#pragma once

#include "FixtureInfo.h"
#include "HexManager.h"
#include "Transports.h"
#include "USBDeviceInfo.h"

#include <QList>
#include <QMainWindow>
#include <QMap>

class QPropertyAnimation;
class QTableWidgetItem;
class QTimer;
class Uploader;

namespace Ui {
class MainWindow;
}

// Progress of each target of the current upload run, by context (table row, or -1).
extern QMap<int, float> uploadProgress;

// The target of a forced upload: the device that waits in its bootloader at 192.168.1.1, of
// any type, asked for nothing before.
extern FixtureInfo forceUploadTarget;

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

signals:
    void uploadCanceled();

public slots:
    void onUploadStatusChanged(int context, QString status);
    void onUploadProgressChanged(int context, float progress);
    void onUploadDone(int context);
    void onUploadFailed(int context, QString error);

protected:
    void timerEvent(QTimerEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    bool nativeEvent(const QByteArray& eventType, void* message, long* result) override;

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
    void layoutWidgets();
    // The two kinds of upload run, and what ends every run.
    void uploadToForcedTarget(Uploader* uploader);
    void uploadToCheckedRows(Uploader* uploader);
    void endUploadRun(Uploader* uploader);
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
    int _transportMode = 0;
    int _currentPage = 0;
    FirmwareInfo* _firmwareInfo = nullptr;
    int _timerId = 0;
    int _currentOperation = 0;
    int _passedCount = 0;
    int _failedCount = 0;
    bool _cancelRequested = false;

    Edition m_edition;
    Transports m_transports;
    // The devices of the last search, in table row order (ascending device id).
    QList<FixtureInfo> m_fixtures;
    bool m_noNetwork = false;
    QPropertyAnimation* m_infoAnimation = nullptr;
    int m_infoHeight = 40; // the message strip's height for its current text
    QTimer* m_infoHideTimer = nullptr;
};
