#pragma once

#include <QDialog>
#include <QString>

#include <memory>

class HistoryModel;
class QCheckBox;
class QDateEdit;
class QLabel;
class QLineEdit;
class QPushButton;
class QTableView;
struct HistoryReading;

// The record of past uploads (the windows' and firmware-cli's), newest first, with the
// filters of firmware-cli's history (a device, failed only, since a date) and its CSV. The
// file is read on a thread of its own, so that a long history never stops the window; the
// records stay in memory while the dialog is open, so that filtering never rereads it.
class HistoryDialog : public QDialog
{
    Q_OBJECT
public:
    HistoryDialog(QWidget* parent, const QString& historyPath);
    ~HistoryDialog() override;

    QString historyPath() const { return m_path; }

public slots:
    // Reads the file again (uploads have ended); a reading still running is given up.
    void reload();

signals:
    // The newest reading's records (or its problem) are shown.
    void readingEnded();

private:
    struct Reading;

    void stopReading();
    void showReading(int generation, const std::shared_ptr<HistoryReading>& reading);
    void applyFilter();
    void showCount();
    void exportCsv();

    QString m_path;
    HistoryModel* m_model;
    QTableView* m_table;
    QLineEdit* m_device;
    QCheckBox* m_failedOnly;
    QCheckBox* m_sinceCheck;
    QDateEdit* m_since;
    QLabel* m_status;
    QPushButton* m_export;
    std::unique_ptr<Reading> m_reading;
    int m_generation = 0;
    int m_skipped = 0;
    bool m_readable = true;
};
