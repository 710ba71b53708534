#include "app/SearchPage.h"

#include "app/MessageStrip.h"
#include "net/DiscoveryDatagram.h"
#include "ui_MainWindow.h"

namespace {
const QString kFindText = QStringLiteral("Find Compatible Devices");
constexpr int kSearchMs = 15000;
constexpr int kPollIntervalMs = 3000;
} // namespace

SearchPage::SearchPage(WindowState& state, QObject* parent)
    : QObject(parent), m_state(state), ui(state.ui)
{
    Discovery* discovery = m_state.transports.discovery;
    connect(discovery, &Discovery::discoverComplete, this, &SearchPage::onDiscoverComplete);
    connect(discovery, &Discovery::networkUnavailable, this, [this] {
        m_noNetwork = true;
        showNoNetwork();
    });
    connect(ui->discoverButton, &QPushButton::clicked, this, &SearchPage::onDiscoverClicked);
    connect(ui->forceUploadCheckBox, &QCheckBox::clicked, this, &SearchPage::updateNext);
    m_progressTimer.setInterval(200);
    connect(&m_progressTimer, &QTimer::timeout, this, &SearchPage::showProgress);
}

bool SearchPage::isForced() const
{
    return ui->forceUploadCheckBox->isChecked();
}

void SearchPage::enter()
{
    ui->uploadButton->hide();
    const int n = m_state.transports.discovery->fixtureCount();
    ui->discoveringLabel->setText(
        n > 0 ? QStringLiteral("Found devices: %1").arg(n)
              : QStringLiteral("Click to discover connected compatible devices...\nTo upload to "
                               "a malfunctioned device, please select 'Force Upload' below."));
    ui->nextButton->setEnabled(n >= 1 || isForced());
}

void SearchPage::updateNext()
{
    ui->nextButton->setEnabled(isForced() || m_found > 0);
}

void SearchPage::onDiscoverClicked()
{
    // A search never starts under an upload; during a search the button is its Stop.
    if (m_state.operation == Operation::Uploading || m_search == Search::Stopping)
        return;
    if (m_search == Search::Running) {
        m_search = Search::Stopping;
        ui->discoverButton->setText(kFindText);
        // Until the search has ended, a second click would start nothing.
        ui->discoverButton->setEnabled(false);
        m_state.transports.discovery->stop();
        return;
    }
    start();
}

void SearchPage::start()
{
    m_search = Search::Running;
    ui->discoverButton->setText(QStringLiteral("Stop"));
    m_state.operation = Operation::Discovering;
    m_progressTimer.start();
    ui->progressBar->setValue(0);
    ui->progressBar->show();
    ui->backButton->setEnabled(false);
    ui->nextButton->setEnabled(false);
    ui->forceUploadCheckBox->setEnabled(false);
    m_state.strip->show(QStringLiteral("Discovering..."), 0);
    ui->discoveringLabel->setText(QStringLiteral("Found devices: 0"));
    m_noNetwork = false;
    if (!m_state.transports.discovery->discover(m_kinds, kSearchMs, kPollIntervalMs)) {
        // Another exchange holds the network: no end will be reported, so end here.
        end();
        m_state.strip->showFailure(QStringLiteral("The network is busy; try again."));
    }
}

void SearchPage::showProgress()
{
    const Discovery& discovery = *m_state.transports.discovery;
    ui->progressBar->setValue(int(discovery.progress() * float(ui->progressBar->maximum())));
    ui->discoveringLabel->setText(
        QStringLiteral("Found devices: %1").arg(discovery.fixtureCount()));
}

void SearchPage::onDiscoverComplete(quint8 command)
{
    // The end of a device's ENTER_PROGRAM, or of a search that another part of the window
    // began, is not this page's; nor is an end still on its way while this page's search
    // runs (discovery is idle before it reports an end).
    if (command != DiscoveryDatagram::DISCOVER_POLL || m_search == Search::Idle ||
        m_state.transports.discovery->isBusy())
        return;
    end();
}

void SearchPage::end()
{
    m_progressTimer.stop();
    ui->progressBar->hide();
    m_found = m_state.transports.discovery->fixtures().size();
    m_search = Search::Idle;
    m_state.operation = Operation::None;
    emit searchEnded();
    ui->backButton->setEnabled(true);
    ui->forceUploadCheckBox->setEnabled(true);
    updateNext();
    ui->discoveringLabel->setText(QStringLiteral("Found devices: %1").arg(m_found));
    if (m_noNetwork && m_state.transports.ethernet->ownAddress() == 0)
        showNoNetwork(); // still none: say so instead of sliding the message away
    else
        m_state.strip->hide(true);
    ui->discoverButton->setText(kFindText);
    ui->discoverButton->setEnabled(true);
}

void SearchPage::showNoNetwork()
{
    m_state.strip->showFailure(QStringLiteral("No network answers: no network adapter with IPv4 "
                                              "is up. Searching on..."));
}
