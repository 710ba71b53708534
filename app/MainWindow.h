#pragma once

#include "app/WindowState.h"
#include "clock/QtDifferences.h"
#include "net/Transports.h"

#include <QMainWindow>

class FirmwarePage;
class HistoryDialog;
class QPushButton;
class SearchPage;
class UploadPage;

namespace Ui {
class MainWindow;
}

// The window's fixed geometry is laid out for a 9-point user interface font (the Windows
// default); platforms whose default is larger would clip labels and the message strip.
void useCompactFont();
// Before the application object exists: the whole fixed-size window scales as one with the
// display (125 % and 150 % as they are, not rounded to whole steps), so that fonts and
// widgets grow together and no text is cut.
void prepareHighDpi();

// The wizard window: choose the firmware, find the devices, upload. Each page is a class of
// its own; the window lays them out, slides between them and wires them together.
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

    static QString windowTitleFor(Edition edition);

protected:
    void closeEvent(QCloseEvent* event) override;
    bool nativeEvent(const QByteArray& eventType, void* message,
                     QtDifferences::NativeEventResult* result) override;

private:
    // Every widget in its place, then its looks and first state.
    void layoutWidgets();
    void styleWidgets();
    // The record of every upload, in a window of its own beside this one.
    void showHistory();

    Ui::MainWindow* ui;
    WindowState m_state;
    FirmwarePage* m_firmwarePage = nullptr;
    SearchPage* m_searchPage = nullptr;
    UploadPage* m_uploadPage = nullptr;
    QPushButton* m_historyButton = nullptr;
    HistoryDialog* m_history = nullptr;
};
