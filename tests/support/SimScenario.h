#pragma once

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMetaType>
#include <QString>

#include <initializer_list>

// One device of a fixture-sim scenario, built in code so that the scenario's keys are written
// here only. A field left unset is the simulator's default; a fault is one key of "faults".
class SimDevice
{
public:
    SimDevice() = default;
    SimDevice(const QString& address, quint32 deviceId)
    {
        m_json.insert(QStringLiteral("address"), address);
        m_json.insert(QStringLiteral("deviceId"), double(deviceId));
    }

    SimDevice& name(const QString& name) { return set(QStringLiteral("name"), name); }
    SimDevice& type(quint32 typeId, int partId)
    {
        set(QStringLiteral("typeId"), double(typeId));
        return set(QStringLiteral("partId"), partId);
    }
    SimDevice& version(const QString& version) { return set(QStringLiteral("version"), version); }
    // The application's port; 0: a device that waits in its bootloader.
    SimDevice& appPort(int port) { return set(QStringLiteral("appPort"), port); }
    // Waiting in its bootloader from the start (as a forced upload expects).
    SimDevice& inBootloader() { return set(QStringLiteral("inBootloader"), true); }
    // The ports it answers polls on (none: it answers no search).
    SimDevice& pollPorts(const QJsonArray& ports)
    {
        return set(QStringLiteral("pollPorts"), ports);
    }
    // The bootloader's AES key, 32 hex digits (default: the product's).
    SimDevice& key(const QString& hex) { return set(QStringLiteral("key"), hex); }
    // Switched on this long after the simulator starts.
    SimDevice& appearAfter(int ms) { return set(QStringLiteral("appearAfterMs"), ms); }
    // Switched on when the test makes the file (a path as the simulator sees it).
    SimDevice& appearWith(const QString& file)
    {
        return set(QStringLiteral("appearWithFile"), file);
    }
    // Once its new application starts: a restart of restartMs, then this version and, when
    // given, this address.
    SimDevice& afterUpload(const QString& version, int restartMs, const QString& address = {})
    {
        QJsonObject after{{QStringLiteral("version"), version},
                          {QStringLiteral("restartMs"), restartMs}};
        if (!address.isEmpty())
            after.insert(QStringLiteral("address"), address);
        return set(QStringLiteral("afterUpload"), after);
    }
    // Keeps the content of `path` as it is when the device is first told to start its
    // application (the summary's "fileAtAppStart"): what was written before that moment.
    SimDevice& readAtAppStart(const QString& path)
    {
        return set(QStringLiteral("readAtAppStart"), path);
    }
    // n devices at this place one after another, device ids counting up.
    SimDevice& series(int n) { return set(QStringLiteral("series"), n); }
    SimDevice& fault(const QString& fault, const QJsonValue& value = true)
    {
        QJsonObject faults = m_json.value(QStringLiteral("faults")).toObject();
        faults.insert(fault, value);
        return set(QStringLiteral("faults"), faults);
    }
    // Every fault at once, as the simulator reads them (a table of cases may hold them so).
    SimDevice& faults(const QJsonObject& faults) { return set(QStringLiteral("faults"), faults); }

    const QJsonObject& json() const { return m_json; }

private:
    SimDevice& set(const QString& key, const QJsonValue& value)
    {
        m_json.insert(key, value);
        return *this;
    }

    QJsonObject m_json;
};
Q_DECLARE_METATYPE(SimDevice)

// A scenario: the devices that one fixture-sim plays.
class SimScenario
{
public:
    SimScenario(std::initializer_list<SimDevice> devices = {})
    {
        for (const SimDevice& d : devices)
            add(d);
    }
    SimScenario& add(const SimDevice& device)
    {
        m_devices.append(device.json());
        return *this;
    }
    QByteArray json() const
    {
        return QJsonDocument(QJsonObject{{QStringLiteral("devices"), m_devices}}).toJson();
    }

private:
    QJsonArray m_devices;
};
