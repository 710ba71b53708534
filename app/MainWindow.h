#pragma once

#include "HexManager.h"

#include <QMainWindow>
#include <QMap>

class QPropertyAnimation;
class QTimer;

namespace Ui {
class MainWindow;
}

// Progress of each target of the current upload run, by context (table row, or -1).
extern QMap<int, float> uploadProgress;

// True when both paths name the same existing file (letter case counts where the file
// system's names do).
bool isSameFile(const QString& a, const QString& b);

// The text fitted into `width` pixels: unchanged when it fits, else elided.
QString elideToWidth(const QFont& font, QString text, int width, Qt::TextElideMode mode);

// The window's fixed geometry is laid out for a 9-point user interface font (the Windows
// default); platforms whose default is larger would clip labels and the message strip.
void useCompactFont();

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

    explicit MainWindow(QWidget* parent = nullptr, Edition edition = Edition::EncoderUploader);
    ~MainWindow() override;

    void setCurrentPage(int page);
    void showInfo(const QString& html, int autoHideMs);
    void hideInfo(bool animated);
    void animateInfo(bool show, int autoHideMs);

    static QString windowTitleFor(Edition edition);

signals:
    void uploadCanceled();

protected:
    void timerEvent(QTimerEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private slots:
    void on_backButton_clicked();
    void on_nextButton_clicked();
    void on_loadFirmwareButton_clicked();
    void on_encodeHexFileButton_clicked();
    void on_infoLabel_clicked();

private:
    friend class TestMainWindow; // sets _currentOperation until the search and upload exist

    void layoutWidgets();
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
    QPropertyAnimation* m_infoAnimation = nullptr;
    QTimer* m_infoHideTimer = nullptr;
};
