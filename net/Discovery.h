#pragma once

#include "firmware/Wire.h"
#include "net/Ethernet.h"
#include "net/FixtureInfo.h"

#include <QHostAddress>
#include <QMap>
#include <QMutex>
#include <QSet>
#include <QThread>
#include <QVector>

#include <atomic>

// Finds devices by broadcasting DISCOVER_POLL, or asks one device to enter its bootloader
// with ENTER_PROGRAM; one run at a time, on its own thread, through the transport it is given.
// Requests made while a run is going on are ignored.
class Discovery : public QThread
{
    Q_OBJECT
public:
    // What a poll asks for: devices of one type id and part id.
    struct Kind
    {
        quint32 typeId = 0;
        quint8 partId = 0;
        bool operator==(const Kind& o) const { return typeId == o.typeId && partId == o.partId; }
    };

    static constexpr const quint16 (&kPollPorts)[3] = Wire::kPollPorts;
    // No real network holds more devices; a sender that invents device ids is not followed
    // further.
    static constexpr int kMaxFixtures = 4096;
    // How long a run waits for the probe's echo when the own address is not known yet.
    static constexpr int kProbeWaitMs = 300;

    // The process-wide discovery object, on the process-wide transport.
    static Discovery& instance();

    explicit Discovery(Ethernet& transport);
    ~Discovery() override;

    // False (and nothing started) while another run goes on.
    bool discover(quint32 typeId, quint8 partId, int timeoutMs, int intervalMs)
    {
        return discover(QVector<Kind>{{typeId, partId}}, timeoutMs, intervalMs);
    }
    // Polls for every kind in turn at each repeat, and keeps the devices of any of them.
    bool discover(const QVector<Kind>& kinds, int timeoutMs, int intervalMs);
    // False (and nothing sent) while another run goes on.
    bool enterProgram(quint32 deviceId, const QHostAddress& address, quint16 port, int timeoutMs,
                      int intervalMs);
    // Ends the running run at its next check.
    void stop();
    // Polls go out through this interface only (its broadcast addresses, and
    // 255.255.255.255 only when it holds the route for it); empty: every adapter.
    void setInterface(const QString& name);

    float progress() const { return m_progress.load(); }
    bool isBusy() const { return m_busy.load(); }
    // Safe to read while a run is adding to the table.
    int fixtureCount() const { return m_fixtureCount.load(); }
    // The devices of the latest discovery run, in ascending device id order.
    QMap<quint32, FixtureInfo> fixtures() const;
    // Devices that answered the latest discovery run with a type id or part id it did not
    // poll for (a device that answers any poll), in ascending device id order.
    QMap<quint32, FixtureInfo> otherDevices() const;
    // Replies of new devices that the latest discovery run ignored because the table was full.
    int droppedReplies() const { return m_droppedReplies.load(); }
    // Device ids that more than one address answered with in the latest discovery run (the
    // table keeps one of them), each with every such address (host byte order).
    QMap<quint32, QSet<quint32>> sharedDeviceIds() const;

signals:
    void discoverComplete(quint8 cmd, bool success);
    // A run started while no network answers the transport's probe: nothing can be found or
    // reached until one does (the run goes on and probes again with every request).
    void networkUnavailable();

public slots:
    void run() override;

private:
    // Takes the one run slot and sets the run's common fields; false while a run goes on.
    bool claim(quint8 command, int timeoutMs, int intervalMs);
    void sendRequest();
    void handleDatagram(const char* data, int size);

    Ethernet& m_transport;
    EthernetReader m_reader;
    mutable QMutex m_fixturesLock;
    QMap<quint32, FixtureInfo> m_fixtures;
    QMap<quint32, QSet<quint32>> m_sharedIds;
    QMap<quint32, FixtureInfo> m_others;
    std::atomic<bool> m_busy{false};
    std::atomic<int> m_fixtureCount{0};
    std::atomic<int> m_droppedReplies{0};
    QVector<Kind> m_kinds; // set before a run starts
    std::atomic<float> m_progress{0.0f};
    std::atomic<int> m_timeoutMs{0};
    int m_intervalMs = 0;
    QHostAddress m_target;
    quint16 m_targetPort = 0;
    quint32 m_deviceId = 0;
    quint8 m_command = 0;
    QString m_interface; // set before a run starts
    bool m_success = false;
};
