#pragma once

#include <QByteArray>
#include <QObject>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QtTest>

#include <functional>

class QWidget;

// Small helpers shared by the tests and the benchmarks.
namespace TestSupport {

// Writes `content` to `path`, replacing whatever file was there (a read-only one too).
bool writeFile(const QString& path, const QByteArray& content);
// The whole file, or an empty array when it cannot be read.
QByteArray readFile(const QString& path);

// What the system says when `path` cannot be opened in `mode` (its words differ between
// systems); empty when it can.
QString openFailure(const QString& path, QIODevice::OpenMode mode = QIODevice::ReadOnly);

struct CliResult
{
    int exitCode = -1; // -1: crashed or did not finish in time
    QByteArray out;
    QByteArray err;
    QByteArray rawOut; // as written, line ends untouched (out has Windows' CR LF as LF)
};
// Runs the firmware-cli of this build.
CliResult runCli(const QStringList& args, int timeoutMs = 60000);
// What firmware-cli started by a test runs with: its state (the uploads' history, logs) in
// a folder of the test run's, never in the user's.
QProcessEnvironment cliEnvironment();

// Calls `handle` with the next modal dialog whose object name is `objectName`, as soon as it
// is up (from the event loop that the dialog runs); gives up after timeoutMs.
void whenModalDialogShows(const QString& objectName, std::function<void(QWidget*)> handle,
                          int timeoutMs = 10000);

// The widget of type T named `name` below `parent`. A missing one ends the test run at once
// with its type and name, where a null pointer would only crash later without either.
template <typename T> T* requireChild(const QObject* parent, const char* name)
{
    T* widget = parent->findChild<T*>(QString::fromLatin1(name));
    if (!widget)
        qFatal("no %s named %s", T::staticMetaObject.className(), name);
    return widget;
}

} // namespace TestSupport
