#pragma once

#include "app/UploadTable.h"
#include "app/WindowState.h"
#include "upload/UploadSession.h"

#include <QObject>
#include <QTimer>

class FirmwarePage;
class KeepSearching;
class QCheckBox;
class QLabel;
class QSpinBox;
namespace TargetChoice {
struct Choice;
}

// Page 2: the devices found, which of them to upload to, and the upload run (also the run of
// a forced upload, and of a USB upload started from page 0). A run uploads to one device at
// a time unless "At once" asks for more, and with "Keep searching" it goes on to the devices
// that appear until Stop.
class UploadPage : public QObject
{
    Q_OBJECT
public:
    UploadPage(WindowState& state, FirmwarePage& firmware, QString program, QObject* parent);

    // Each time the page is shown; `forced`: the forced upload's hints instead of the table.
    void enter(bool forced);
    // The devices of the search that ended.
    void showDevices(const QList<FixtureInfo>& fixtures);
    // The same devices with the files chosen now (their file, whether each is a downgrade).
    void showFiles();
    // Places the page's own controls (beside those of the window's form).
    void layOut();

signals:
    // The controls outside this page that a run must not meet changed.
    void runStarted();
    void runEnded();
    // An upload of this window ended (its record is in the history).
    void uploadEnded();

private:
    enum class Run
    {
        Idle,
        Running,
        Canceling
    };

    void onUploadClicked();
    void run();
    void uploadToForcedTarget(UploadSession& session);
    void uploadToCheckedRows(UploadSession& session);
    // The table's rows of this run, and those that appear while "Keep searching" is on.
    void addCheckedRows(UploadSession& session, int* checked);
    void keepSearching(UploadSession& session);
    void onAppeared(UploadSession& session, const FixtureInfo& fixture,
                    const TargetChoice::Choice& choice);
    void showCounts(const UploadSession& session);
    void stopRun();
    // What a run is started with: Back and the choices of page 2.
    void setChoicesEnabled(bool enabled);
    void watch(UploadSession& session);
    // A row's status, or the message strip's for the forced target (row -1).
    void setStatus(int row, const QString& text, const QColor& color);
    void showResult(int row, const UploadSession::Result& result);
    void showProgress();
    void allowDowngrade(bool allowed);
    bool isDowngradeRow(int row) const;

    WindowState& m_state;
    Ui::MainWindow* ui;
    FirmwarePage& m_firmware;
    QCheckBox* m_keepSearchingBox;
    QLabel* m_atOnceLabel;
    QSpinBox* m_atOnceBox;
    KeepSearching* m_search = nullptr; // during a run that keeps searching
    int m_upToDate = 0;
    QString m_program;
    UploadTable m_table;
    Run m_run = Run::Idle;
    // The run under way, and the table row of each of its targets (-1: the forced target).
    UploadSession* m_session = nullptr;
    QVector<int> m_targetRows;
    QTimer m_progressTimer;
};
