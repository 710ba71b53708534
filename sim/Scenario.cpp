#include "Scenario.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace {

bool readVersion(const QString& text, DeviceConfig* d)
{
    const QStringList parts = text.split(QLatin1Char('.'));
    bool okMajor = false;
    bool okMinor = parts.size() < 2;
    const uint major = parts.value(0).toUInt(&okMajor);
    const uint minor = parts.size() > 1 ? parts[1].toUInt(&okMinor) : 0;
    if (!okMajor || !okMinor || major > 255 || minor > 255 || parts.size() > 2)
        return false;
    d->majorVersion = quint8(major);
    d->minorVersion = quint8(minor);
    return true;
}

} // namespace

bool loadScenario(const QString& path, Scenario* scenario, QString* error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("cannot open %1").arg(path);
        return false;
    }
    QJsonParseError parseError;
    const QJsonDocument doc = QJsonDocument::fromJson(file.readAll(), &parseError);
    if (!doc.isObject()) {
        *error = QStringLiteral("%1: %2").arg(path, parseError.errorString());
        return false;
    }
    const QJsonArray devices = doc.object().value(QStringLiteral("devices")).toArray();
    for (int i = 0; i < devices.size(); ++i) {
        const QJsonObject o = devices[i].toObject();
        const QJsonObject f = o.value(QStringLiteral("faults")).toObject();
        DeviceConfig d;
        const QString where = QStringLiteral("device %1").arg(i);
        if (!d.address.setAddress(o.value(QStringLiteral("address")).toString()) ||
            d.address.protocol() != QAbstractSocket::IPv4Protocol) {
            *error = where + QStringLiteral(": \"address\" must be an IPv4 address");
            return false;
        }
        d.deviceId = quint32(o.value(QStringLiteral("deviceId")).toDouble());
        d.name = o.value(QStringLiteral("name")).toString();
        d.typeId = quint32(o.value(QStringLiteral("typeId")).toDouble());
        d.partId = quint8(o.value(QStringLiteral("partId")).toInt());
        d.appPort = quint16(o.value(QStringLiteral("appPort")).toInt());
        if (!readVersion(o.value(QStringLiteral("version")).toString(QStringLiteral("1.0")), &d)) {
            *error = where + QStringLiteral(": \"version\" must be MAJOR.MINOR");
            return false;
        }
        if (o.contains(QStringLiteral("pollPorts"))) {
            d.pollPorts.clear();
            for (const QJsonValue& p : o.value(QStringLiteral("pollPorts")).toArray())
                d.pollPorts.append(quint16(p.toInt()));
        }
        d.answerAnyPoll = f.value(QStringLiteral("answerAnyPoll")).toBool();
        d.replyDelayMs = f.value(QStringLiteral("replyDelayMs")).toInt();
        d.dropRate = f.value(QStringLiteral("dropRate")).toDouble();
        d.seed = quint32(f.value(QStringLiteral("seed")).toInt(1));
        d.replyTypeId = qint64(f.value(QStringLiteral("replyTypeId")).toDouble(-1));
        d.replyPartId = f.value(QStringLiteral("replyPartId")).toInt(-1);
        d.shortReply = f.value(QStringLiteral("shortReply")).toBool();
        d.longName = f.value(QStringLiteral("longName")).toBool();
        d.ackEnterProgram = f.value(QStringLiteral("ackEnterProgram")).toBool(true);
        d.replyCopies = qBound(1, f.value(QStringLiteral("replyCopies")).toInt(1), 100000);
        d.probeTokenTo = quint16(f.value(QStringLiteral("probeTokenTo")).toInt());
        d.key = QByteArray::fromHex(o.value(QStringLiteral("key")).toString().toLatin1());
        d.mask = QByteArray::fromHex(o.value(QStringLiteral("mask")).toString().toLatin1());
        if ((o.contains(QStringLiteral("key")) && d.key.size() != 16) ||
            (o.contains(QStringLiteral("mask")) && d.mask.size() != 4)) {
            *error = where + QStringLiteral(": \"key\" takes 32 hex digits, \"mask\" 8");
            return false;
        }
        d.inBootloader = o.value(QStringLiteral("inBootloader")).toBool(d.appPort == 0);
        d.bootDropRate = f.value(QStringLiteral("bootDropRate")).toDouble();
        d.duplicateReplies = f.value(QStringLiteral("duplicateReplies")).toBool();
        d.bootDelayMs = f.value(QStringLiteral("bootDelayMs")).toInt();
        d.programDelayMs = f.value(QStringLiteral("programDelayMs")).toInt();
        d.splitReplies = f.value(QStringLiteral("splitReplies")).toBool();
        d.junkBeforeSoh = f.value(QStringLiteral("junkBeforeSoh")).toBool();
        d.bootTypeId = qint64(f.value(QStringLiteral("bootTypeId")).toDouble(-1));
        d.wrongCrc = f.value(QStringLiteral("wrongCrc")).toBool();
        d.silentOn = f.value(QStringLiteral("silentOn")).toString();
        scenario->devices.append(d);
    }
    return true;
}
