/*
 * Runs fixture-sim with a test's scenario in the device namespace and collects what each device
 * saw. start() writes the scenario JSON into a temporary folder below HostProcess::sharedFolder().
 * It then launches the simulator through `ip netns exec` and waits until the simulator makes the
 * ready file. stop() ends the process, then reads the summary.json that the simulator wrote into
 * the same folder. Call start() before stop().
 */
#pragma once

#include "HostProcess.h"
#include "SimScenario.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

// fixture-sim with a scenario of the test's own, started in the device namespace of the
// private test network (see scripts/netns-run).
class SimProcess
{
public:
    static bool available() { return !qEnvironmentVariableIsEmpty("FIXTURE_DEVICE_NETNS"); }

    bool start(const SimScenario& scenario) { return start(scenario.json()); }

    bool start(const QByteArray& scenarioJson)
    {
        // The temporary folder could not be made, so there is nowhere to put the scenario.
        if (!m_dir.isValid())
            return false;
        QFile scenario(m_dir.filePath(QStringLiteral("scenario.json")));
        if (!scenario.open(QIODevice::WriteOnly) || scenario.write(scenarioJson) < 0)
            return false;
        scenario.close();
        const QString ready = m_dir.filePath(QStringLiteral("ready"));
        // Under wine the simulator is the Linux one that the test network runs.
        const QString sim = HostProcess::bridged() ? qEnvironmentVariable("FIXTURE_SIM")
                                                   : QStringLiteral(FIXTURE_SIM);
        // Every path goes through hostPath(), because the simulator reads and writes these files
        // under the names the host gives them.
        if (!m_process.start(
                {QStringLiteral("ip"), QStringLiteral("netns"), QStringLiteral("exec"),
                 qEnvironmentVariable("FIXTURE_DEVICE_NETNS"), sim, QStringLiteral("--scenario"),
                 HostProcess::hostPath(scenario.fileName()), QStringLiteral("--summary"),
                 HostProcess::hostPath(m_dir.filePath(QStringLiteral("summary.json"))),
                 QStringLiteral("--ready-file"), HostProcess::hostPath(ready)}))
            return false;
        // Waits at most 200 × 20 ms, about 4 s, for the ready file, and gives up at once if the
        // simulator has already ended.
        for (int i = 0; i < 200 && !QFile::exists(ready); ++i) {
            if (!m_process.isRunning())
                return false;
            QThread::msleep(20);
        }
        // False when the file never came. The simulator may still be running then, and is ended
        // with the object.
        return QFile::exists(ready);
    }

    // Stops the simulator and returns what each device saw, keyed by device id.
    QMap<quint32, QJsonObject> stop()
    {
        QMap<quint32, QJsonObject> result;
        // Ends the simulator first, so the summary is read only after the process is gone.
        m_process.stop();
        QFile summary(m_dir.filePath(QStringLiteral("summary.json")));
        // An empty map when the simulator wrote no summary.
        if (!summary.open(QIODevice::ReadOnly))
            return result;
        const QJsonArray devices =
            QJsonDocument::fromJson(summary.readAll()).object().value("devices").toArray();
        for (const QJsonValue& d : devices)
            result.insert(quint32(d.toObject().value("deviceId").toDouble()), d.toObject());
        return result;
    }

private:
    QTemporaryDir m_dir{HostProcess::sharedFolder() + QStringLiteral("/sim-XXXXXX")};
    HostProcess m_process; // ended before the folder goes
};

// Skips the current test, rather than failing it, when FIXTURE_DEVICE_NETNS is unset.
#define REQUIRE_TEST_NETWORK()                                                                     \
    do {                                                                                           \
        if (!SimProcess::available())                                                              \
            QSKIP("needs the private test network (run through scripts/netns-run)");               \
    } while (0)
