#include "app/UploadPage.h"

#include "app/MessageStrip.h"
#include "app/UploadTexts.h"
#include "clock/LogCategories.h"
#include "firmware/HexManager.h"
#include "ui_MainWindow.h"
#include "upload/UploadHistory.h"
#include "upload/UploadRules.h"

#include <QDebug>

namespace {
const char kForceUploadHints[] =
    "<p><strong>Force Upload Mode</strong></p><p style='color:#000000;'>WARNING: Firmware will "
    "be uploaded to the device WITHOUT compatibility checking.</p><p style='color:#606060;'>To "
    "proceed, please follow these steps<br/>1. Connect the target device to your computer.<br/>"
    "2. Power on the device and enter 'Force Upgrade' mode.<br/>&nbsp;&nbsp;&nbsp;&nbsp;(Please "
    "refer to the device user manual.)<br/>3. Click the 'Upload Firmware' button to proceed.</p>";
} // namespace

UploadPage::UploadPage(WindowState& state, HexManager& firmware, QString program, QObject* parent)
    : QObject(parent), m_state(state), ui(state.ui), m_firmware(firmware),
      m_program(std::move(program)), m_table(state.ui->fixturesTable)
{
    connect(ui->uploadButton, &QPushButton::clicked, this, &UploadPage::onUploadClicked);
    connect(ui->selectAllCheckBox, &QCheckBox::clicked, this, [this](bool checked) {
        m_table.checkAll(checked);
        ui->fixturesTable->setFocus(Qt::OtherFocusReason);
    });
    connect(ui->allowDowngradeCheckBox, &QCheckBox::clicked, this, &UploadPage::allowDowngrade);
    m_progressTimer.setInterval(200);
    connect(&m_progressTimer, &QTimer::timeout, this, &UploadPage::showProgress);
}

void UploadPage::enter(bool forced)
{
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
}

void UploadPage::showDevices(const QList<FixtureInfo>& fixtures)
{
    const FirmwareInfo& info = m_firmware.info();
    m_table.rebuild(fixtures, info.majorVersion, info.minorVersion,
                    ui->allowDowngradeCheckBox->isChecked());
}

bool UploadPage::isDowngradeRow(int row) const
{
    const FixtureInfo& f = m_table.fixtures()[row];
    const FirmwareInfo& info = m_firmware.info();
    return UploadRules::isDowngrade(info.majorVersion, info.minorVersion, f.majorVersion,
                                    f.minorVersion);
}

void UploadPage::allowDowngrade(bool allowed)
{
    for (int row = 0; row < m_table.rowCount(); ++row) {
        if (isDowngradeRow(row))
            m_table.setIgnored(row, !allowed, ui->selectAllCheckBox->isChecked());
    }
}

void UploadPage::onUploadClicked()
{
    if (m_run == Run::Canceling)
        return;
    if (m_run == Run::Running) {
        // Runs nested inside the run's wait.
        m_run = Run::Canceling;
        ui->uploadButton->setText(QStringLiteral("Canceling..."));
        ui->uploadButton->setEnabled(false);
        if (m_session)
            m_session->cancel();
        return;
    }
    run();
}

void UploadPage::run()
{
    m_run = Run::Running;
    ui->uploadButton->setText(QStringLiteral("Stop"));
    m_state.strip->hide(true);
    m_state.operation = Operation::Uploading;
    emit runStarted();
    ui->backButton->setEnabled(false);
    ui->selectAllCheckBox->setEnabled(false);
    ui->allowDowngradeCheckBox->setEnabled(false);
    ui->progressBar->setValue(0);
    ui->progressBar->show();

    UploadSession session(&m_firmware, m_state.transportMode, m_state.transports);
    const UploadHistory history(UploadHistory::defaultPath());
    session.setHistory(&history, m_program, QStringLiteral(FIRMWARE_TOOLS_VERSION));
    QString historyProblem;
    connect(&session, &UploadSession::historyProblem, this, [&historyProblem](const QString& p) {
        qCDebug(lcApp).noquote() << "Warning:" << p;
        historyProblem = p;
    });
    m_session = &session;
    m_targetRows.clear();
    m_progressTimer.start();
    if (ui->forceUploadCheckBox->isChecked() || ui->usbCheckBox->isChecked())
        uploadToForcedTarget(session);
    else
        uploadToCheckedRows(session);

    m_progressTimer.stop();
    m_session = nullptr;
    ui->progressBar->hide();
    ui->backButton->setEnabled(true);
    ui->selectAllCheckBox->setEnabled(true);
    ui->allowDowngradeCheckBox->setEnabled(true);
    ui->uploadButton->setText(QStringLiteral("Upload Firmware"));
    ui->uploadButton->setEnabled(true);
    m_state.operation = Operation::None;
    m_run = Run::Idle;
    emit runEnded();
    // The uploads stand; the record of them is what failed.
    if (!historyProblem.isEmpty())
        m_state.strip->show(m_state.strip->text() +
                                QStringLiteral("<br/><small><font color='%1'>%2</font></small>")
                                    .arg(QLatin1String(MessageStrip::kFailureColour),
                                         historyProblem.toHtmlEscaped()),
                            0);
}

void UploadPage::uploadToForcedTarget(UploadSession& session)
{
    m_state.strip->show(QStringLiteral("Uploading..."), 0);
    session.addTarget(UploadRules::forcedTarget());
    m_targetRows << -1;
    watch(session);
    session.exec();
}

void UploadPage::uploadToCheckedRows(UploadSession& session)
{
    int checked = 0;
    for (int row = 0; row < m_table.rowCount(); ++row) {
        if (m_table.isChecked(row)) {
            m_table.setStatus(row, QStringLiteral("Waiting..."), Qt::gray);
            ++checked;
            if (m_table.isChoice(row)) {
                session.addTarget(m_table.fixtures()[row]);
                m_targetRows << row;
            }
        } else {
            m_table.statusItem(row)->setText(QString());
        }
    }
    if (checked == 0) {
        m_state.strip->show(QStringLiteral("No item selected."), 3000);
        return;
    }
    QTableWidget* table = ui->fixturesTable;
    table->setEnabled(false);
    m_state.strip->show(QStringLiteral("Uploading to <strong>%1</strong> targets...").arg(checked),
                        0);
    watch(session);
    session.exec();
    table->setEnabled(true);
    table->setFocus(Qt::OtherFocusReason);
    const UploadSession::Summary summary = session.summary();
    m_state.strip->show(UploadTexts::summary(summary.passed, summary.failed), 0);
}

void UploadPage::watch(UploadSession& session)
{
    connect(&session, &UploadSession::started, this, [this](int target) {
        if (m_targetRows[target] >= 0)
            m_table.highlight(m_targetRows[target], true);
    });
    connect(&session, &UploadSession::stepChanged, this, [this](int target, UploadTask::Step step) {
        setStatus(m_targetRows[target], UploadTask::statusText(step), Qt::black);
    });
    connect(&session, &UploadSession::progressChanged, this, [this](int target, double progress) {
        if (m_targetRows[target] >= 0)
            m_table.setPercent(m_targetRows[target], progress);
    });
    connect(&session, &UploadSession::finished, this,
            [this](int target, const UploadSession::Result& result) {
                showResult(m_targetRows[target], result);
            });
}

void UploadPage::setStatus(int row, const QString& text, const QColor& color)
{
    if (row < 0)
        m_state.strip->show(UploadTexts::stripStatus(color, text), 0);
    else
        m_table.setStatus(row, text, color);
}

void UploadPage::showResult(int row, const UploadSession::Result& result)
{
    switch (result.outcome) {
    case UploadSession::Outcome::Passed:
        setStatus(row, QStringLiteral("Done"), UploadTexts::doneColor);
        if (row >= 0) {
            m_table.setChecked(row, false);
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
        m_table.highlight(row, false);
}

void UploadPage::showProgress()
{
    if (!m_session)
        return;
    QVector<double> progress;
    for (int target = 0; target < m_session->targetCount(); ++target)
        progress << m_session->progress(target);
    const int value = UploadTexts::barValue(progress, ui->progressBar->maximum());
    if (value >= 0)
        ui->progressBar->setValue(value);
}
