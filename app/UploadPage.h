#pragma once

#include "app/UploadTable.h"
#include "app/WindowState.h"
#include "upload/UploadSession.h"

#include <QObject>
#include <QTimer>

class HexManager;

// Page 2: the devices found, which of them to upload to, and the upload run (also the run of
// a forced upload, and of a USB upload started from page 0).
class UploadPage : public QObject
{
    Q_OBJECT
public:
    UploadPage(WindowState& state, HexManager& firmware, QString program, QObject* parent);

    // Each time the page is shown; `forced`: the forced upload's hints instead of the table.
    void enter(bool forced);
    // The devices of the search that ended.
    void showDevices(const QList<FixtureInfo>& fixtures);

signals:
    // The controls outside this page that a run must not meet changed.
    void runStarted();
    void runEnded();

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
    void watch(UploadSession& session);
    // A row's status, or the message strip's for the forced target (row -1).
    void setStatus(int row, const QString& text, const QColor& color);
    void showResult(int row, const UploadSession::Result& result);
    void showProgress();
    void allowDowngrade(bool allowed);
    bool isDowngradeRow(int row) const;

    WindowState& m_state;
    Ui::MainWindow* ui;
    HexManager& m_firmware;
    QString m_program;
    UploadTable m_table;
    Run m_run = Run::Idle;
    // The run under way, and the table row of each of its targets (-1: the forced target).
    UploadSession* m_session = nullptr;
    QVector<int> m_targetRows;
    QTimer m_progressTimer;
};
