/*
 * Keeps discovery running during an upload run and hands on each new device it finds. begin stores
 * the options, with the devices already seen marked as handled, starts a search, then starts a 100
 * ms timer. Each tick restarts discovery if it is idle, weighs every fixture found so far with
 * TargetChoice::choose, and emits appeared for each one that is not AlreadyDone and has a file. A
 * queued handler for discoverComplete also starts the next search while m_searching is set. finish
 * stops the timer and discovery and blocks until discovery has stopped; the destructor calls it.
 */
#include "app/KeepSearching.h"

#include "net/Discovery.h"
#include "upload/FirmwareSet.h"

namespace {
// One search run lasts this long; the next begins as it ends.
constexpr int kSearchRunMs = 3600 * 1000;
constexpr int kPollIntervalMs = 3000;
constexpr int kLookMs = 100;
} // namespace

KeepSearching::KeepSearching(Discovery& discovery, const FirmwareSet& files, QObject* parent)
    : QObject(parent), m_discovery(discovery), m_files(files)
{
    connect(&m_look, &QTimer::timeout, this, &KeepSearching::look);
    connect(
        &m_discovery, &Discovery::discoverComplete, this,
        [this] {
            if (m_searching)
                search();
        },
        Qt::QueuedConnection);
}

KeepSearching::~KeepSearching()
{
    finish();
}

void KeepSearching::begin(const QSet<quint32>& seen, bool allowDowngrade)
{
    m_options.allowDowngrade = allowDowngrade;
    m_options.leaveUpToDate = true;
    // Devices the user already chose among are marked handled from the start, so they are not
    // handed on again.
    m_options.handled = seen;
    m_searching = true;
    search();
    m_look.start(kLookMs);
}

void KeepSearching::finish()
{
    // This guard lets finish run twice, for example once explicitly and once from the destructor,
    // at no cost.
    if (!m_searching)
        return;
    m_searching = false;
    m_look.stop();
    m_discovery.stop();
    // wait blocks until discovery has stopped, so nothing is left running once the object is gone.
    m_discovery.wait();
}

void KeepSearching::search()
{
    // Refused only while another exchange holds the network; the next look tries again.
    m_discovery.discover(m_files.kinds(), kSearchRunMs, kPollIntervalMs);
}

void KeepSearching::look()
{
    if (!m_discovery.isBusy())
        search();
    const QMap<quint32, FixtureInfo> found = m_discovery.fixtures();
    for (const FixtureInfo& f : found) {
        const TargetChoice::Choice choice = TargetChoice::choose(f, m_files, m_options);
        if (choice.verdict == TargetChoice::Verdict::AlreadyDone ||
            choice.verdict == TargetChoice::Verdict::NoFile)
            continue;
        // The id goes into handled before the emit, and choose sees handled on every later tick;
        // this is what keeps each device from being handed on twice.
        m_options.handled.insert(quint32(f.deviceId));
        emit appeared(f, choice);
    }
}
