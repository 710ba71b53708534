/*
 * Runs a host command either directly through QProcess or, when bridged, through marker files in a
 * shared folder. When bridged, start makes a cmd-XXXXXX request directory, writes argv one
 * argument per line, then a run marker, and waits up to 10 s for the bridge to write pid. A
 * finished run is marked by an exit file holding the code, and stop writes a stop marker. An empty
 * m_request selects the direct QProcess path in every method, and the destructor stops a running
 * command and removes the request directory.
 */
#include "HostProcess.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>

namespace {
QString bridgeFolder()
{
    const QString unixPath = qEnvironmentVariable("FIXTURE_HOST_BRIDGE");
#ifdef Q_OS_WIN
    return QStringLiteral("Z:") + unixPath; // wine shows the Linux root as drive Z:
#else
    return unixPath;
#endif
}

// Polls every 10 ms and gives up once elapsed time passes timeoutMs, so a file appearing just
// after the deadline is missed.
bool waitForFile(const QString& path, int timeoutMs)
{
    QElapsedTimer clock;
    clock.start();
    while (!QFile::exists(path)) {
        if (clock.elapsed() > timeoutMs)
            return false;
        QThread::msleep(10);
    }
    return true;
}

bool touch(const QString& path, const QByteArray& content = QByteArray())
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(content) == content.size();
}
} // namespace

QString HostProcess::sharedFolder()
{
    return bridged() ? bridgeFolder() : QDir::tempPath();
}

QString HostProcess::hostPath(const QString& path)
{
    QString p = QDir::fromNativeSeparators(path);
#ifdef Q_OS_WIN
    // Drops the drive prefix to turn a bridged Windows path back into the Linux path; drive
    // letters may come in either case.
    if (p.startsWith(QLatin1String("Z:"), Qt::CaseInsensitive))
        p.remove(0, 2);
#endif
    return p;
}

int HostProcess::run(const QStringList& argv, int timeoutMs)
{
    HostProcess process;
    if (!process.start(argv))
        return -1;
    // A timeout stops the process and returns -1, the same value as a failed start.
    if (!process.waitForFinished(timeoutMs)) {
        process.stop(1000);
        return -1;
    }
    return process.exitCode();
}

bool HostProcess::start(const QStringList& argv)
{
    if (argv.isEmpty())
        return false;
    if (!bridged()) {
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.start(argv.first(), argv.mid(1));
        return m_process.waitForStarted(5000);
    }
    QTemporaryDir request(bridgeFolder() + QStringLiteral("/cmd-XXXXXX"));
    if (!request.isValid())
        return false;
    // Keeps the directory after the QTemporaryDir goes out of scope; the destructor removes it.
    request.setAutoRemove(false);
    m_request = request.path();
    // The run marker is created only after argv has been written in full.
    if (!touch(m_request + QStringLiteral("/argv"), argv.join(QLatin1Char('\n')).toUtf8() + '\n') ||
        !touch(m_request + QStringLiteral("/run")))
        return false;
    // The bridge answers with the process id once the command runs.
    return waitForFile(m_request + QStringLiteral("/pid"), 10000);
}

bool HostProcess::isRunning() const
{
    if (m_request.isEmpty())
        return m_process.state() != QProcess::NotRunning;
    return !QFile::exists(m_request + QStringLiteral("/exit"));
}

bool HostProcess::waitForFinished(int timeoutMs)
{
    if (m_request.isEmpty())
        return m_process.state() == QProcess::NotRunning || m_process.waitForFinished(timeoutMs);
    return waitForFile(m_request + QStringLiteral("/exit"), timeoutMs);
}

void HostProcess::stop(int timeoutMs)
{
    if (!isRunning())
        return;
    if (m_request.isEmpty()) {
        m_process.terminate();
        if (!m_process.waitForFinished(timeoutMs)) {
            m_process.kill();
            m_process.waitForFinished(2000);
        }
        return;
    }
    touch(m_request + QStringLiteral("/stop")); // the bridge kills it after 5 s
    // The wait adds 6 s to cover the bridge's 5 s kill delay with a margin.
    waitForFinished(timeoutMs + 6000);
}

int HostProcess::exitCode() const
{
    // Only a normal exit yields its code; a crash or a process still running gives -1.
    if (m_request.isEmpty())
        return m_process.state() == QProcess::NotRunning &&
                       m_process.exitStatus() == QProcess::NormalExit
                   ? m_process.exitCode()
                   : -1;
    QFile f(m_request + QStringLiteral("/exit"));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    // An unreadable or non-numeric exit file gives -1.
    bool ok = false;
    const int code = f.readAll().trimmed().toInt(&ok);
    return ok && code < 128 ? code : -1; // 128 + N: ended by signal N
}

HostProcess::~HostProcess()
{
    if (isRunning())
        stop(2000);
    if (!m_request.isEmpty())
        QDir(m_request).removeRecursively();
}
