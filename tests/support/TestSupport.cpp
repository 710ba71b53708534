#include "TestSupport.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>
#include <QWidget>

#include <memory>

namespace TestSupport {

QProcessEnvironment cliEnvironment()
{
    static QTemporaryDir state;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_STATE_HOME"), state.path());
    return env;
}

bool writeFile(const QString& path, const QByteArray& content)
{
    QFile::remove(path);
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(content) == content.size();
}

QByteArray readFile(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

QString openFailure(const QString& path, QIODevice::OpenMode mode)
{
    QFile f(path);
    return f.open(mode) ? QString() : f.errorString();
}

namespace {
enum class CliEnd
{
    Exited,  // by itself, with an exit code
    Lost,    // did not start, or crashed
    TimedOut // killed after the time-out
};

CliEnd runCliOnce(const QStringList& args, int timeoutMs, CliResult* r)
{
    QProcess p;
    p.setProcessEnvironment(cliEnvironment());
    p.start(QStringLiteral(FIRMWARE_CLI), args);
    const bool finished = p.waitForFinished(timeoutMs);
    if (!finished && p.state() != QProcess::NotRunning) {
        p.kill();
        p.waitForFinished(2000);
    }
    *r = CliResult();
    r->out = p.readAllStandardOutput();
    r->err = p.readAllStandardError();
    r->rawOut = r->out;
#ifdef Q_OS_WIN
    // A console program's lines end in CR LF there.
    r->out.replace("\r\n", "\n");
    r->err.replace("\r\n", "\n");
#endif
    if (finished && p.exitStatus() == QProcess::NormalExit) {
        r->exitCode = p.exitCode();
        return CliEnd::Exited;
    }
    // Say what happened, so that a failing comparison of -1 is explained.
    qWarning("firmware-cli %s: %s (exit code 0x%x); its error output: %s",
             qPrintable(args.join(QLatin1Char(' '))),
             finished ? "crashed" : qPrintable(p.errorString()), unsigned(p.exitCode()),
             r->err.constData());
    return p.error() == QProcess::Timedout ? CliEnd::TimedOut : CliEnd::Lost;
}
} // namespace

CliResult runCli(const QStringList& args, int timeoutMs)
{
    CliResult r;
    const CliEnd end = runCliOnce(args, timeoutMs, &r);
#ifdef Q_OS_WIN
    // Under wine on a busy machine a program has now and then been lost before it printed
    // anything (once in some thousands of runs). A second run tells that apart from a fault of
    // ours, which happens again; a hang is not retried.
    if (end == CliEnd::Lost) {
        qWarning("firmware-cli %s: running it once more", qPrintable(args.join(QLatin1Char(' '))));
        runCliOnce(args, timeoutMs, &r);
    }
#else
    Q_UNUSED(end)
#endif
    return r;
}

namespace {
void pollForModalDialog(const QString& objectName, std::function<void(QWidget*)> handle,
                        qint64 deadlineMs, std::shared_ptr<QElapsedTimer> clock)
{
    QTimer::singleShot(10, [=] {
        QWidget* modal = QApplication::activeModalWidget();
        if (modal && modal->objectName() == objectName)
            handle(modal);
        else if (clock->elapsed() < deadlineMs)
            pollForModalDialog(objectName, handle, deadlineMs, clock); // not up yet
    });
}
} // namespace

void whenModalDialogShows(const QString& objectName, std::function<void(QWidget*)> handle,
                          int timeoutMs)
{
    auto clock = std::make_shared<QElapsedTimer>();
    clock->start();
    pollForModalDialog(objectName, std::move(handle), timeoutMs, clock);
}

} // namespace TestSupport
