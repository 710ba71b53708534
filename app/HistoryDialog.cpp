/*
 * Shows the upload history in a filterable table backed by HistoryModel. reload starts a
 * std::thread that reads the history file and hands the result to the GUI thread through a queued
 * invokeMethod; a generation counter discards results from readings replaced by a later reload.
 * The filters (device text, failed only, since a date) go to the model without rereading the file,
 * and Export writes the shown records as CSV through QSaveFile. stopReading sets the reader's stop
 * flag and joins its thread, both before each new reading and in the destructor.
 */
#include "app/HistoryDialog.h"

#include "app/HistoryModel.h"
#include "app/Settings.h"
#include "upload/HistoryCsv.h"

#include <QCheckBox>
#include <QDateEdit>
#include <QDir>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSaveFile>
#include <QScreen>
#include <QTableView>
#include <QVBoxLayout>

#include <atomic>
#include <thread>

// One reading on its thread. The dialog joins the thread before it goes (the reader stops
// at its next line once told), so the thread never calls into a dialog that is gone.
struct HistoryDialog::Reading
{
    // Passed to readHistory by address, so it can be told to stop mid-file.
    std::atomic<bool> stop{false};
    std::thread thread;
};

HistoryDialog::HistoryDialog(QWidget* parent, const QString& historyPath)
    : QDialog(parent), m_path(historyPath), m_model(new HistoryModel(this)),
      m_table(new QTableView(this)), m_device(new QLineEdit(this)),
      m_failedOnly(new QCheckBox(tr("Failed only"), this)),
      m_sinceCheck(new QCheckBox(tr("Since"), this)), m_since(new QDateEdit(this)),
      m_status(new QLabel(this)), m_export(new QPushButton(tr("Export CSV..."), this))
{
    setObjectName(QStringLiteral("historyDialog"));
    setWindowTitle(tr("History"));
    setSizeGripEnabled(true);

    auto* deviceLabel = new QLabel(tr("&Device:"), this);
    deviceLabel->setBuddy(m_device);
    m_device->setObjectName(QStringLiteral("historyDeviceFilter"));
    m_device->setPlaceholderText(tr("id or name"));
    m_failedOnly->setObjectName(QStringLiteral("historyFailedOnly"));
    m_failedOnly->setToolTip(tr("Only uploads that did not pass (interrupted ones too)"));
    m_sinceCheck->setObjectName(QStringLiteral("historySinceCheck"));
    m_since->setObjectName(QStringLiteral("historySince"));
    m_since->setDisplayFormat(QStringLiteral("yyyy-MM-dd"));
    m_since->setCalendarPopup(true);
    m_since->setDate(QDate::currentDate());
    m_since->setEnabled(false);

    m_table->setObjectName(QStringLiteral("historyTable"));
    m_table->setModel(m_model);
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_table->setWordWrap(false);
    m_table->verticalHeader()->hide();
    // Rows of one height: a table of many thousand rows stays quick to scroll and to filter.
    m_table->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    // Rows are one font height plus 6 pixels.
    m_table->verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 6);
    m_table->horizontalHeader()->setStretchLastSection(true);

    m_status->setObjectName(QStringLiteral("historyStatus"));
    m_status->setWordWrap(true);
    m_status->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_status->setToolTip(QDir::toNativeSeparators(m_path));

    m_export->setObjectName(QStringLiteral("historyExportButton"));
    auto* close = new QPushButton(tr("Close"), this);
    close->setObjectName(QStringLiteral("historyCloseButton"));
    // Enter in the device filter closes nothing.
    m_export->setAutoDefault(false);
    close->setAutoDefault(false);

    // The filters in two lines: the dialog stays narrow enough for a small screen at 200 %.
    auto* deviceFilter = new QHBoxLayout;
    deviceFilter->addWidget(deviceLabel);
    deviceFilter->addWidget(m_device, 1);
    auto* otherFilters = new QHBoxLayout;
    otherFilters->addWidget(m_failedOnly);
    otherFilters->addSpacing(fontMetrics().averageCharWidth() * 2);
    otherFilters->addWidget(m_sinceCheck);
    otherFilters->addWidget(m_since);
    otherFilters->addStretch(1);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(m_export);
    buttons->addStretch(1);
    buttons->addWidget(close);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(deviceFilter);
    layout->addLayout(otherFilters);
    layout->addWidget(m_table, 1);
    layout->addWidget(m_status);
    layout->addLayout(buttons);

    connect(m_device, &QLineEdit::textChanged, this, &HistoryDialog::applyFilter);
    connect(m_failedOnly, &QCheckBox::toggled, this, &HistoryDialog::applyFilter);
    // The date editor is enabled only while Since is checked, and each toggle also filters again.
    connect(m_sinceCheck, &QCheckBox::toggled, m_since, &QWidget::setEnabled);
    connect(m_sinceCheck, &QCheckBox::toggled, this, &HistoryDialog::applyFilter);
    connect(m_since, &QDateEdit::dateChanged, this, &HistoryDialog::applyFilter);
    connect(m_export, &QPushButton::clicked, this, &HistoryDialog::exportCsv);
    connect(close, &QPushButton::clicked, this, &QDialog::reject);

    // Wide enough for the table's columns where the screen has room, never larger than the
    // screen (a small one, or one scaled to 200 %).
    const QSize wanted(fontMetrics().averageCharWidth() * 130, fontMetrics().height() * 32);
    QScreen* screen = parent ? parent->screen() : QGuiApplication::primaryScreen();
    QSize size = wanted;
    // For example, on a screen with 1000 pixels of available width the dialog is at most 900 wide;
    // the result is still grown to at least the layout's minimum size hint.
    if (screen)
        size = size.boundedTo(screen->availableGeometry().size() * 0.9);
    resize(size.expandedTo(minimumSizeHint()));

    // The first reading starts as the dialog is built, and the table fills once it ends.
    reload();
}

HistoryDialog::~HistoryDialog()
{
    stopReading();
}

void HistoryDialog::stopReading()
{
    if (!m_reading)
        return;
    // The join can block until the reader reaches its next check of the flag.
    m_reading->stop = true;
    m_reading->thread.join();
    m_reading.reset();
}

void HistoryDialog::reload()
{
    stopReading();
    // Each reading gets a number, and only the one still equal to m_generation when it is
    // delivered is shown.
    const int generation = ++m_generation;
    m_status->setText(tr("Reading..."));
    m_export->setEnabled(false);
    m_reading = std::make_unique<Reading>();
    // The thread gets the flag's address rather than the Reading; the Reading outlives the thread
    // because stopReading and showReading join before reset.
    const std::atomic<bool>* stop = &m_reading->stop;
    const QString path = m_path;
    m_reading->thread = std::thread([this, path, stop, generation] {
        // A stopped reading posts nothing; otherwise the result, held in a shared_ptr that the
        // queued call owns, is posted to the dialog's thread.
        auto reading = std::make_shared<HistoryReading>(readHistory(path, stop));
        if (stop->load())
            return;
        QMetaObject::invokeMethod(
            this, [this, generation, reading] { showReading(generation, reading); },
            Qt::QueuedConnection);
    });
}

void HistoryDialog::showReading(int generation, const std::shared_ptr<HistoryReading>& reading)
{
    // A reading given up for a newer one may still have been delivered.
    if (generation != m_generation || !m_reading)
        return;
    m_reading->thread.join(); // it ends right after handing over its records
    m_reading.reset();
    m_readable = reading->readable;
    m_skipped = reading->skipped;
    // The entries are moved out of the shared reading into the model.
    m_model->setEntries(std::move(reading->entries));
    m_table->resizeColumnsToContents();
    // Export stays disabled when the file could not be read.
    m_export->setEnabled(m_readable);
    if (m_readable)
        showCount();
    else
        m_status->setText(tr("The history %1 cannot be read: %2")
                              .arg(QDir::toNativeSeparators(reading->where), reading->problem));
    emit readingEnded();
}

void HistoryDialog::applyFilter()
{
    HistoryFilter filter;
    filter.device = m_device->text().trimmed();
    filter.failedOnly = m_failedOnly->isChecked();
    if (m_sinceCheck->isChecked())
        filter.since = QDateTime(m_since->date(), QTime(0, 0));
    // A new filter keeps the widths the user gave the columns.
    QHeaderView* header = m_table->horizontalHeader();
    QList<int> widths;
    for (int c = 0; c < header->count(); ++c)
        widths << header->sectionSize(c);
    m_model->setFilter(filter);
    // Widths are restored after the model changes, only for columns that still exist.
    for (int c = 0; c < widths.size() && c < header->count(); ++c)
        header->resizeSection(c, widths[c]);
    // While a reading runs the status keeps "Reading...", and an unreadable file keeps its problem
    // text.
    if (!m_reading && m_readable)
        showCount();
}

void HistoryDialog::showCount()
{
    // total counts every record and rowCount only those passing the filter, as in "12 of 340
    // uploads shown."
    QString text =
        m_model->total() == 0
            ? tr("No uploads recorded yet.")
            : tr("%1 of %2 uploads shown.").arg(m_model->rowCount()).arg(m_model->total());
    if (m_skipped > 0)
        text += QLatin1Char(' ') +
                tr("%1 line(s) of the file are not records and were left out.").arg(m_skipped);
    m_status->setText(text);
}

void HistoryDialog::exportCsv()
{
    const QString path =
        selectFileToSave(this, tr("Export CSV"), tr("CSV files (*.csv);;All files (*)"));
    if (path.isEmpty())
        return;
    // Byte for byte what firmware-cli's history --csv writes for the same records.
    QByteArray bytes = HistoryCsv::header().toUtf8();
    // Only the rows passing the current filter are written, in the file's order rather than the
    // table's newest-first order.
    for (const QJsonObject& record : m_model->shownInFileOrder())
        bytes += HistoryCsv::row(record).toUtf8();
    QSaveFile file(path);
    // QSaveFile replaces the target only on commit, so a failed open or write leaves any existing
    // file as it was; a short write also counts as failure.
    if (file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size() && file.commit())
        return;
    QMessageBox box(QMessageBox::Warning, tr("Export CSV"),
                    tr("The history was not written to %1: %2")
                        .arg(QDir::toNativeSeparators(path), file.errorString()),
                    QMessageBox::Ok, this);
    box.setObjectName(QStringLiteral("historyExportProblem"));
    box.exec();
}
