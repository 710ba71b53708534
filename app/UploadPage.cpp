/*
 * Drives page 2: it adds the page's own Keep searching and At once controls, keeps their values in
 * the settings, and runs uploads. onUploadClicked starts a run, or stops the run under way,
 * because the same button reads Stop during a run. run builds an UploadSession on the stack, gives
 * it either the forced target or the ticked rows, and blocks in session.exec. Meanwhile the
 * session's signals, routed by watch through m_targetRows, update the table rows or the message
 * strip, and the progress timer polls m_session. With Keep searching, a KeepSearching object turns
 * each device that appears into a new row and target until Stop. m_session and m_search are set
 * only for the length of run.
 */
#include "app/UploadPage.h"

#include "app/FirmwarePage.h"
#include "app/KeepSearching.h"
#include "app/MessageStrip.h"
#include "app/Settings.h"
#include "app/UploadTexts.h"
#include "clock/LogCategories.h"
#include "firmware/HexManager.h"
#include "net/Discovery.h"
#include "ui_MainWindow.h"
#include "upload/UploadHistory.h"
#include "upload/UploadRules.h"

#include <QCheckBox>
#include <QDebug>
#include <QFileInfo>
#include <QLabel>
#include <QSpinBox>

namespace {
// Rich text that enter(true) shows in place of the table, read as Latin-1 there.
const char kForceUploadHints[] =
    "<p><strong>Force Upload Mode</strong></p><p style='color:#000000;'>WARNING: Firmware will "
    "be uploaded to the device WITHOUT compatibility checking.</p><p style='color:#606060;'>To "
    "proceed, please follow these steps<br/>1. Connect the target device to your computer.<br/>"
    "2. Power on the device and enter 'Force Upgrade' mode.<br/>&nbsp;&nbsp;&nbsp;&nbsp;(Please "
    "refer to the device user manual.)<br/>3. Click the 'Upload Firmware' button to proceed.</p>";
// Settings keys of the two run options. kMostAtOnce caps both the spin box and any value read back
// from the store.
const QString kKeepSearchingKey = QStringLiteral("keepSearching");
const QString kAtOnceKey = QStringLiteral("uploadAtOnce");
constexpr int kMostAtOnce = 10;

// Whether the file for `f` would take it back to an older version.
bool isDowngrade(const FixtureInfo& f, const FirmwareSet& files)
{
    // Calls TargetChoice::choose with an empty third argument and keeps only the verdict. The same
    // test serves existing rows (isDowngradeRow) and rows that appear during a run (onAppeared).
    return TargetChoice::choose(f, files, {}).verdict == TargetChoice::Verdict::Newer;
}
} // namespace

UploadPage::UploadPage(WindowState& state, FirmwarePage& firmware, QString program, QObject* parent)
    : QObject(parent), m_state(state), ui(state.ui), m_firmware(firmware),
      m_program(std::move(program)), m_table(state.ui->fixturesTable)
{
    // The page's own controls are children of ui->page3 and are placed by layOut, not by the form.
    // Each control saves its value to the settings on every change, so the next start of the
    // program restores it.
    m_keepSearchingBox = new QCheckBox(QStringLiteral("Keep searching"), ui->page3);
    m_keepSearchingBox->setObjectName(QStringLiteral("keepSearchingCheckBox"));
    m_keepSearchingBox->setToolTip(
        QStringLiteral("After the ticked devices, go on searching and upload to each compatible "
                       "device that appears, once, until Stop."));
    m_keepSearchingBox->setChecked(settingsValue(kKeepSearchingKey, false).toBool());
    connect(m_keepSearchingBox, &QCheckBox::toggled, this,
            [](bool on) { setSettingsValue(kKeepSearchingKey, on); });
    m_atOnceLabel = new QLabel(QStringLiteral("At once:"), ui->page3);
    m_atOnceLabel->setObjectName(QStringLiteral("atOnceLabel"));
    m_atOnceLabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    m_atOnceBox = new QSpinBox(ui->page3);
    m_atOnceBox->setObjectName(QStringLiteral("atOnceSpinBox"));
    m_atOnceBox->setRange(1, kMostAtOnce);
    m_atOnceBox->setToolTip(QStringLiteral("How many devices are uploaded to at the same time."));
    // A stored value outside the range is clamped: a stored 0 gives 1, and a stored 25 gives
    // kMostAtOnce, which is 10.
    m_atOnceBox->setValue(qBound(1, settingsValue(kAtOnceKey, 1).toInt(), kMostAtOnce));
    m_atOnceLabel->setBuddy(m_atOnceBox);
    connect(m_atOnceBox, QOverload<int>::of(&QSpinBox::valueChanged), this,
            [](int n) { setSettingsValue(kAtOnceKey, n); });
    connect(ui->uploadButton, &QPushButton::clicked, this, &UploadPage::onUploadClicked);
    // Select all ticks or unticks every row, then hands focus back to the table.
    connect(ui->selectAllCheckBox, &QCheckBox::clicked, this, [this](bool checked) {
        m_table.checkAll(checked);
        ui->fixturesTable->setFocus(Qt::OtherFocusReason);
    });
    connect(ui->allowDowngradeCheckBox, &QCheckBox::clicked, this, &UploadPage::allowDowngrade);
    // During a run, showProgress polls the session every 200 ms; run starts the timer before the
    // uploads and stops it after exec returns.
    m_progressTimer.setInterval(200);
    connect(&m_progressTimer, &QTimer::timeout, this, &UploadPage::showProgress);
}

void UploadPage::layOut()
{
    // In the row of the window's buttons, between Back, History and Upload Firmware: the top
    // of the page is the message strip's.
    m_keepSearchingBox->setGeometry(140, 462, 150, 28);
    m_atOnceLabel->setGeometry(405, 462, 55, 28);
    m_atOnceBox->setGeometry(463, 464, 50, 24);
}

void UploadPage::enter(bool forced)
{
    // A forced upload uses none of the device choices, so all of them are hidden and the hints
    // label is shown instead. Either way, the upload button ends up shown and enabled.
    for (QWidget* w :
         {static_cast<QWidget*>(ui->fixturesTable), static_cast<QWidget*>(ui->selectAllCheckBox),
          static_cast<QWidget*>(ui->allowDowngradeCheckBox),
          static_cast<QWidget*>(m_keepSearchingBox), static_cast<QWidget*>(m_atOnceLabel),
          static_cast<QWidget*>(m_atOnceBox)})
        w->setVisible(!forced);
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
    // Rows and their downgrade marks are worked out against the files chosen now and the current
    // Allow downgrade tick.
    m_table.rebuild(fixtures, m_firmware.files(), ui->allowDowngradeCheckBox->isChecked());
}

void UploadPage::showFiles()
{
    // With no devices listed there is nothing to redo. Otherwise the same devices are rebuilt, so
    // file names and downgrade marks follow a new choice of files.
    if (!m_table.fixtures().isEmpty())
        showDevices(m_table.fixtures());
}

bool UploadPage::isDowngradeRow(int row) const
{
    // Indexes the table's fixture list directly, so row must be below rowCount().
    return isDowngrade(m_table.fixtures()[row], m_firmware.files());
}

void UploadPage::allowDowngrade(bool allowed)
{
    // Only downgrade rows change. Forbidding marks them ignored, and allowing makes them choices
    // again, with the Select all tick passed on as the third argument.
    for (int row = 0; row < m_table.rowCount(); ++row) {
        if (isDowngradeRow(row))
            m_table.setIgnored(row, !allowed, ui->selectAllCheckBox->isChecked());
    }
}

void UploadPage::onUploadClicked()
{
    // While canceling, a click does nothing; during a run, the button reads Stop, so a click stops
    // the run.
    if (m_run == Run::Canceling)
        return;
    if (m_run == Run::Running) {
        stopRun(); // nested inside the run's wait
        return;
    }
    // A device of unknown type takes the one file chosen; which of several is unknown.
    if (m_firmware.files().size() > 1 &&
        (ui->forceUploadCheckBox->isChecked() || ui->usbCheckBox->isChecked())) {
        m_state.strip->showFailure(
            QStringLiteral("A forced or USB upload takes one firmware file; choose one."));
        return;
    }
    // Reached only when idle and when the file count suits the kind of upload.
    run();
}

void UploadPage::stopRun()
{
    // Canceling is set first, so further clicks are ignored. This runs while run() is still
    // blocked in session.exec, and run finishes its clean-up once exec returns.
    m_run = Run::Canceling;
    ui->uploadButton->setText(QStringLiteral("Canceling..."));
    ui->uploadButton->setEnabled(false);
    // In a keep-searching run, the search is finished and the session released from the holdOpen
    // made in keepSearching, so that exec can end. Then the session itself is canceled.
    if (m_search) {
        m_search->finish();
        m_session->release();
    }
    if (m_session)
        m_session->cancel();
}

void UploadPage::setChoicesEnabled(bool enabled)
{
    // A run reads these once as it starts: changed during the run they would do nothing.
    for (QWidget* w :
         {static_cast<QWidget*>(ui->backButton), static_cast<QWidget*>(ui->selectAllCheckBox),
          static_cast<QWidget*>(ui->allowDowngradeCheckBox),
          static_cast<QWidget*>(m_keepSearchingBox), static_cast<QWidget*>(m_atOnceLabel),
          static_cast<QWidget*>(m_atOnceBox)})
        w->setEnabled(enabled);
}

void UploadPage::run()
{
    // The steps up to exec mark the window busy. The steps after exec undo them once the session
    // has ended, and only then is the run back to Idle.
    m_run = Run::Running;
    ui->uploadButton->setText(QStringLiteral("Stop"));
    m_state.strip->hide(true);
    m_state.operation = Operation::Uploading;
    emit runStarted();
    setChoicesEnabled(false);
    ui->progressBar->setValue(0);
    ui->progressBar->show();

    // A forced or USB upload has only the forced target and never keeps searching, even with the
    // box ticked.
    const bool forced = ui->forceUploadCheckBox->isChecked() || ui->usbCheckBox->isChecked();
    Transports transports = m_state.transports;
    // A search that goes on holds the window's discovery for the whole run: the uploads ask
    // their devices to enter the bootloader through a discovery object of their own.
    std::unique_ptr<Discovery> enterRequests;
    // enterRequests is declared before the session, so it is destroyed after it.
    if (!forced && m_keepSearchingBox->isChecked()) {
        enterRequests = std::make_unique<Discovery>(*transports.ethernet);
        transports.discovery = enterRequests.get();
    }
    // The session is a local: m_session and the lambdas in watch and keepSearching reach it only
    // while exec runs inside this call.
    UploadSession session(&m_firmware.firmware(), m_state.transportMode, transports);
    session.setParallel(m_atOnceBox->value());
    connect(&session, &UploadSession::finished, this, &UploadPage::uploadEnded);
    // A history failure reaches the page as historyProblem. It is logged, kept, and shown only
    // after the run, appended to whatever the strip says then.
    const UploadHistory history(UploadHistory::defaultPath());
    session.setHistory(&history, m_program, QStringLiteral(FIRMWARE_TOOLS_VERSION));
    QString historyProblem;
    connect(&session, &UploadSession::historyProblem, this, [&historyProblem](const QString& p) {
        qCDebug(lcApp).noquote() << "Warning:" << p;
        historyProblem = p;
    });
    m_session = &session;
    // Emptied before any target is added, so a session target index maps straight to its row.
    m_targetRows.clear();
    m_progressTimer.start();
    if (forced)
        uploadToForcedTarget(session);
    else
        uploadToCheckedRows(session);
    // The search is deleted only after exec has returned. showCounts and showResult test m_search
    // to know whether a search is running.
    delete m_search;
    m_search = nullptr;

    m_progressTimer.stop();
    m_session = nullptr;
    ui->progressBar->hide();
    setChoicesEnabled(true);
    ui->uploadButton->setText(QStringLiteral("Upload Firmware"));
    ui->uploadButton->setEnabled(true);
    m_state.operation = Operation::None;
    m_run = Run::Idle;
    // Emitted only after every control is restored, so listeners see the page idle.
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
    // The forced target has no row, so it is recorded as -1, and its statuses go to the message
    // strip.
    m_state.strip->show(QStringLiteral("Uploading..."), 0);
    session.addTarget(UploadRules::forcedTarget());
    m_targetRows << -1;
    watch(session);
    session.exec();
}

void UploadPage::addCheckedRows(UploadSession& session, int* checked)
{
    // A ticked row gets Waiting... and is counted even when it is then left out as ignored or
    // fileless, so the caller's count includes such rows. Unticked rows lose the last run's
    // status.
    for (int row = 0; row < m_table.rowCount(); ++row) {
        if (m_table.isChecked(row)) {
            m_table.setStatus(row, QStringLiteral("Waiting..."), Qt::gray);
            ++*checked;
            if (m_table.isChoice(row)) {
                const FixtureInfo& f = m_table.fixtures()[row];
                // The files may have changed since the search: a device whose kind has no
                // file now must never be given the session's own file instead.
                HexManager* file = m_firmware.files().fileFor(f.typeId, f.partId);
                if (!file) {
                    m_table.setStatus(row,
                                      QStringLiteral("No file for type id %1, part id %2")
                                          .arg(f.typeId)
                                          .arg(f.partId),
                                      UploadTexts::failedColor);
                    continue;
                }
                m_table.setHint(row, QString()); // an earlier run's
                // The row goes into m_targetRows just before its target is added, keeping both
                // lists in the same order.
                m_targetRows << row;
                session.addTarget(f, file);
            }
        } else {
            m_table.statusItem(row)->setText(QString());
        }
    }
}

void UploadPage::uploadToCheckedRows(UploadSession& session)
{
    // With Keep searching, nothing ticked is allowed: the run then waits for devices to appear.
    const bool keepOn = m_keepSearchingBox->isChecked();
    int checked = 0;
    watch(session);
    addCheckedRows(session, &checked);
    if (checked == 0 && !keepOn) {
        m_state.strip->show(QStringLiteral("No item selected."), 3000);
        return;
    }
    QTableWidget* table = ui->fixturesTable;
    // The table stays disabled for the whole of exec, so ticks cannot change under the run.
    table->setEnabled(false);
    m_upToDate = 0;
    if (keepOn)
        keepSearching(session);
    else
        m_state.strip->show(
            QStringLiteral("Uploading to <strong>%1</strong> targets...").arg(checked), 0);
    session.exec();
    table->setEnabled(true);
    table->setFocus(Qt::OtherFocusReason);
    const UploadSession::Summary summary = session.summary();
    // Devices found up to date are counted only while searching on, so only that summary includes
    // them.
    m_state.strip->show(keepOn ? UploadTexts::summary(summary.passed, summary.failed, m_upToDate)
                               : UploadTexts::summary(summary.passed, summary.failed),
                        0);
}

void UploadPage::keepSearching(UploadSession& session)
{
    // The device id of every row already in the table, ticked or not, is handed to the search as
    // seen.
    QSet<quint32> seen;
    for (const FixtureInfo& f : m_table.fixtures())
        seen.insert(quint32(f.deviceId));
    m_search = new KeepSearching(*m_state.transports.discovery, m_firmware.files(), this);
    connect(m_search, &KeepSearching::appeared, this,
            [this, &session](const FixtureInfo& f, const TargetChoice::Choice& choice) {
                onAppeared(session, f, choice);
            });
    // A second connection to finished refreshes the counts after each target. It does nothing once
    // m_search has been cleared.
    connect(&session, &UploadSession::finished, this, [this, &session] { showCounts(session); });
    // Keeps exec from returning while the session has no targets left; stopRun later calls
    // release.
    session.holdOpen();
    m_search->begin(seen, ui->allowDowngradeCheckBox->isChecked());
    // The counts are shown once at the start, before any device has appeared.
    showCounts(session);
}

void UploadPage::onAppeared(UploadSession& session, const FixtureInfo& f,
                            const TargetChoice::Choice& choice)
{
    // A choice without a file gives the new row an empty file name.
    const QString fileName =
        choice.file ? QFileInfo(choice.file->filePath()).fileName() : QString();
    const bool allowed = ui->allowDowngradeCheckBox->isChecked();
    // Every device that appears gets a row, whatever its verdict, but only an Upload verdict also
    // becomes a session target.
    const int row = m_table.append(f, isDowngrade(f, m_firmware.files()), fileName, allowed);
    switch (choice.verdict) {
    case TargetChoice::Verdict::Upload:
        m_table.setChecked(row, true);
        m_table.setStatus(row, QStringLiteral("Waiting..."), Qt::gray);
        m_targetRows << row;
        session.addTarget(f, choice.file);
        break;
    case TargetChoice::Verdict::UpToDate:
        // An up-to-date row is marked ignored and unticked, and is counted for the summary and the
        // strip.
        m_table.setIgnored(row, true, false);
        m_table.setStatus(row, QStringLiteral("Up to date"), UploadTexts::doneColor);
        ++m_upToDate;
        showCounts(session);
        break;
    default: // a newer version, left as "Ignored" unless downgrades are allowed
        break;
    }
}

void UploadPage::showCounts(const UploadSession& session)
{
    // Only during a keep-searching run; otherwise the strip keeps the message it has.
    if (!m_search)
        return;
    const UploadSession::Summary s = session.summary();
    m_state.strip->show(QStringLiteral("<p>Searching on for devices...</p>") +
                            UploadTexts::summary(s.passed, s.failed, m_upToDate),
                        0);
}

void UploadPage::watch(UploadSession& session)
{
    // Maps each session target index to its row through m_targetRows. Highlight and percent skip
    // the forced target's -1, while step texts and results go through setStatus, which sends row
    // -1 to the strip.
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
    // A negative row stands for the forced target, so its status goes to the message strip.
    if (row < 0)
        m_state.strip->show(UploadTexts::stripStatus(color, text), 0);
    else
        m_table.setStatus(row, text, color);
}

void UploadPage::showResult(int row, const UploadSession::Result& result)
{
    // Passed unticks the row and clears Select all, so a later run does not upload to it again.
    // Failed keeps the tick, so the next run retries it.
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
        // A search that goes on never tries a device twice; the row stays ticked.
        if (row >= 0 && m_search)
            m_table.setHint(row, QStringLiteral("Not tried again while searching on. To retry, "
                                                "click Stop, then Upload Firmware: the row "
                                                "stays ticked."));
        break;
    case UploadSession::Outcome::Canceled:
        setStatus(row, QStringLiteral("Canceled"), Qt::gray);
        return; // it never started
    default:
        return;
    }
    // Only Passed and Failed get here, and they clear the highlight that started set.
    if (row >= 0)
        m_table.highlight(row, false);
}

void UploadPage::showProgress()
{
    if (!m_session)
        return;
    // One value per target, in target order, taken from the session rather than from the table.
    QVector<double> progress;
    for (int target = 0; target < m_session->targetCount(); ++target)
        progress << m_session->progress(target);
    // A negative value from barValue leaves the bar where it is.
    const int value = UploadTexts::barValue(progress, ui->progressBar->maximum());
    if (value >= 0)
        ui->progressBar->setValue(value);
}
