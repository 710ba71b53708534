#include "TestSupport.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTimer>
#include <QWidget>

#include <memory>

namespace TestSupport {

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

CliResult runCli(const QStringList& args, int timeoutMs)
{
    QProcess p;
    p.start(QStringLiteral(FIRMWARE_CLI), args);
    CliResult r;
    if (!p.waitForFinished(timeoutMs)) {
        p.kill();
        p.waitForFinished(2000);
        return r;
    }
    r.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.out = p.readAllStandardOutput();
    r.err = p.readAllStandardError();
#ifdef Q_OS_WIN
    // A console program's lines end in CR LF there.
    r.out.replace("\r\n", "\n");
    r.err.replace("\r\n", "\n");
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
