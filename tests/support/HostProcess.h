#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>

// A command of the Linux machine that runs the tests: the simulator in the device namespace,
// `ip`. Built for Windows and run under wine, a test cannot start one itself; it hands it to
// scripts/host-command-bridge through the folder that FIXTURE_HOST_BRIDGE names.
class HostProcess
{
public:
    HostProcess() = default;
    HostProcess(const HostProcess&) = delete;
    HostProcess& operator=(const HostProcess&) = delete;
    ~HostProcess();

    static bool bridged() { return !qEnvironmentVariableIsEmpty("FIXTURE_HOST_BRIDGE"); }
    // A folder that this program and the host's commands both see (for their files).
    static QString sharedFolder();
    // `path` (in sharedFolder() or any folder the host sees) as the host names it.
    static QString hostPath(const QString& path);
    // Runs `argv` and returns its exit status, or -1 when it could not run or did not end.
    static int run(const QStringList& argv, int timeoutMs = 30000);

    bool start(const QStringList& argv);
    bool isRunning() const;
    bool waitForFinished(int timeoutMs);
    // Asks the command to end (SIGTERM) and waits for it; kills it after timeoutMs.
    void stop(int timeoutMs = 5000);
    // The exit status once it has ended; -1 before, or when it crashed or was killed.
    int exitCode() const;

private:
    QString m_request; // the bridge's folder of this command
    QProcess m_process;
};
