/*
 * Runs one upload session: targets queue in m_targets, and exec creates the Uploader, wires its
 * signals, starts up to m_parallel tasks and spins a local event loop until none runs and release
 * has closed the queue. Each ending task calls end, which records and reports it and starts the
 * next queued target, so no more than m_parallel run at once. With a history set, record appends a
 * begun line at erasing and a result line per target, sharing an upload key made of a per-session
 * run id and the target's index.
 */
#include "upload/UploadSession.h"

#include "firmware/FileReplace.h"

#include "upload/Uploader.h"

#include "firmware/HexManager.h"
#include "upload/UploadHistory.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QJsonObject>
#include <QSysInfo>
#include <QUuid>

UploadSession::UploadSession(HexManager* firmware, TransportMode mode, const Transports& transports,
                             QObject* parent)
    : QObject(parent), m_firmware(firmware), m_mode(mode), m_transports(transports)
{
    qRegisterMetaType<UploadTask::Step>();
    qRegisterMetaType<UploadSession::Result>();
    qRegisterMetaType<UploadSession::Summary>();
}

UploadSession::~UploadSession()
{
    // exec deletes and clears m_uploader itself; deleting a null pointer does nothing.
    delete m_uploader; // waits for tasks that still run
}

int UploadSession::addTarget(const FixtureInfo& fixture, HexManager* firmware)
{
    Target t;
    t.fixture = fixture;
    t.firmware = firmware ? firmware : m_firmware;
    m_targets.push_back(t);
    const int target = int(m_targets.size()) - 1;
    // Before exec there is no uploader and a new target waits for exec's starts; during a run it
    // starts at once only while fewer than m_parallel are running.
    if (m_uploader && m_running < m_parallel)
        startNext();
    return target;
}

void UploadSession::release()
{
    m_open = false;
    // With nothing running, no end would come to quit the loop, so it is quit here.
    if (m_running == 0 && m_loop)
        m_loop->quit();
}

void UploadSession::setHistory(const UploadHistory* history, const QString& program,
                               const QString& version)
{
    m_history = history;
    m_program = program;
    m_version = version;
}

void UploadSession::exec()
{
    m_uploader = new Uploader(nullptr, m_mode, m_transports);
    m_uploader->setCareful(m_careful);
    connect(m_uploader, &Uploader::stepChanged, this, &UploadSession::stepChanged);
    connect(m_uploader, &Uploader::progressChanged, this, &UploadSession::onProgress);
    connect(m_uploader, &Uploader::secondAttempt, this, &UploadSession::onSecondAttempt);
    connect(m_uploader, &Uploader::failureReason, this, &UploadSession::onFailureReason);
    connect(m_uploader, &Uploader::erasing, this, [this](int t) { record(t, Outcome::Begun); });
    connect(m_uploader, &Uploader::verified, this, [this](int t) {
        // A passed target is timed and recorded when its check passes, before the device is told
        // to start; end later leaves both as they are.
        m_targets[t].result.elapsedMs = m_targets[t].started.elapsed();
        record(t, Outcome::Passed);
    });
    connect(m_uploader, &Uploader::leftInBootloader, this,
            [this](int t) { m_targets[t].result.inBootloader = true; });
    connect(m_uploader, &Uploader::done, this, [this](int t) { end(t, Outcome::Passed); });
    connect(m_uploader, &Uploader::failed, this,
            [this](int t, const QString& error) { end(t, Outcome::Failed, error); });

    QEventLoop loop;
    m_loop = &loop;
    // Each call starts one queued target if there is one; with fewer targets the extra calls
    // return at once.
    for (int i = 0; i < m_parallel; ++i)
        startNext();
    if (m_running > 0 || m_open)
        loop.exec();
    m_loop = nullptr;
    // The last task leaves the pool just after its final report.
    m_uploader->waitForDone();
    m_uploader->quit();
    delete m_uploader;
    m_uploader = nullptr;
    emit runFinished(summary());
}

void UploadSession::startNext()
{
    // Once canceled, the targets not yet started end as canceled where they stand in line.
    while (m_next < int(m_targets.size()) && m_canceled) {
        Target& t = m_targets[m_next++];
        t.result.outcome = Outcome::Canceled;
        t.result.reason = QStringLiteral("canceled before it started");
        record(m_next - 1, Outcome::Canceled);
        emit finished(m_next - 1, t.result);
    }
    if (m_next >= int(m_targets.size()))
        return;
    const int target = m_next++;
    Target& t = m_targets[target];
    // Hashing before the upload fills the cache record reads, so each file is hashed once, as it
    // was when its first upload began.
    if (m_history)
        fileSha256(t.firmware);
    t.result.outcome = Outcome::Running;
    t.started.start();
    ++m_running;
    emit started(target);
    m_uploader->upload(target, t.firmware, &t.fixture);
}

void UploadSession::cancel()
{
    if (m_canceled)
        return;
    m_canceled = true;
    // Running tasks are told to stop through the uploader; queued ones end as canceled the next
    // time startNext runs.
    if (m_uploader)
        m_uploader->cancel();
}

UploadSession::Summary UploadSession::summary() const
{
    Summary s;
    for (const Target& t : m_targets) {
        s.passed += t.result.outcome == Outcome::Passed;
        s.failed += t.result.outcome == Outcome::Failed;
        s.canceled += t.result.outcome == Outcome::Canceled;
    }
    return s;
}

void UploadSession::onProgress(int target, float progress)
{
    m_targets[target].progress = double(progress);
    emit progressChanged(target, double(progress));
}

void UploadSession::onSecondAttempt(int target, const QString& cause)
{
    Target& t = m_targets[target];
    t.result.attempts = 2;
    t.result.firstAttemptReason = cause;
    t.progress = 0.0;
    emit secondAttempt(target, cause);
}

void UploadSession::onFailureReason(int target, const QString& reason)
{
    m_targets[target].result.reason = reason;
}

void UploadSession::end(int target, Outcome outcome, const QString& error)
{
    Target& t = m_targets[target];
    t.result.outcome = outcome;
    t.result.error = error;
    // A passed target's time is up to its check: that is when its record was written.
    if (!t.recorded)
        t.result.elapsedMs = t.started.elapsed();
    t.progress = 1.0;
    if (!t.recorded)
        record(target, outcome);
    emit finished(target, t.result);
    --m_running;
    startNext();
    // The loop quits only after the last task ends and release has closed the queue; an open
    // session keeps waiting for addTarget.
    if (m_running == 0 && !m_open && m_loop)
        m_loop->quit();
}

QString UploadSession::fileSha256(const HexManager* firmware)
{
    auto known = m_fileSha256.constFind(firmware);
    // An empty hash is cached too when the file cannot be read, so that file is tried only once.
    if (known != m_fileSha256.constEnd())
        return known.value();
    QFile file;
    QString problem;
    QCryptographicHash hash(QCryptographicHash::Sha256);
    // By the name's own bytes, which need not be UTF-8.
    const QString sha = openForReading(file, firmware->filePath(), &problem) && hash.addData(&file)
                            ? QString::fromLatin1(hash.result().toHex())
                            : QString();
    m_fileSha256.insert(firmware, sha);
    return sha;
}

void UploadSession::record(int target, Outcome result)
{
    if (!m_history)
        return;
    Target& t = m_targets[target];
    const bool begun = result == Outcome::Begun;
    // Only a result line marks the target recorded; a begun line leaves it false so end still
    // writes the result.
    t.recorded = !begun;
    if (m_runId.isEmpty())
        m_runId = QUuid::createUuid().toString(QUuid::WithoutBraces);
    const FirmwareInfo& file = t.firmware->info();
    QString user = qEnvironmentVariable("USER");
    if (user.isEmpty())
        user = qEnvironmentVariable("USERNAME");
    QJsonObject o{
        {QStringLiteral("time"), QDateTime::currentDateTime()
                                     .toOffsetFromUtc(QDateTime::currentDateTime().offsetFromUtc())
                                     .toString(Qt::ISODateWithMs)},
        {QStringLiteral("program"), m_program},
        {QStringLiteral("programVersion"), m_version},
        {QStringLiteral("host"), QSysInfo::machineHostName()},
        {QStringLiteral("user"), user},
        {QStringLiteral("file"), QFileInfo(t.firmware->filePath()).fileName()},
        {QStringLiteral("sha256"), fileSha256(t.firmware)},
        {QStringLiteral("typeId"), double(file.typeId)},
        {QStringLiteral("partId"), int(file.partId)},
        {QStringLiteral("version"),
         QStringLiteral("%1.%2").arg(file.majorVersion).arg(file.minorVersion)},
        {QStringLiteral("deviceId"), double(t.fixture.deviceId)},
        {QStringLiteral("name"), t.fixture.name()},
        {QStringLiteral("address"), QHostAddress(t.fixture.ipAddress).toString()},
        // A forced target was asked nothing before: what it ran is not known.
        {QStringLiteral("deviceVersion"), t.fixture.appPort == 0 && t.fixture.deviceId == 0
                                              ? QJsonValue()
                                              : QJsonValue(QStringLiteral("%1.%2")
                                                               .arg(t.fixture.majorVersion)
                                                               .arg(t.fixture.minorVersion))},
        {QStringLiteral("result"), Outcomes::name(result)},
        {QStringLiteral("upload"), QStringLiteral("%1/%2").arg(m_runId).arg(target)},
    };
    // What only the end knows.
    if (!begun) {
        o.insert(QStringLiteral("cause"), t.result.reason);
        o.insert(QStringLiteral("attempts"), t.result.attempts);
        o.insert(QStringLiteral("seconds"), double(t.result.elapsedMs) / 1000.0);
    }
    QString problem;
    // A failed append is reported once per session; later failures stay silent and the upload goes
    // on.
    if (!m_history->append(o, &problem) && !m_historyProblemSaid) {
        m_historyProblemSaid = true;
        emit historyProblem(QStringLiteral("the history %1 was not written: %2")
                                .arg(QDir::toNativeSeparators(m_history->path()), problem));
    }
}
