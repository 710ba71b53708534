/*
 * Loads a simulation scenario from a JSON file into a list of device configurations. Each JSON
 * object is read through a Fields reader: it records every key asked for, keeps only the first
 * error, and then refuses any key nobody asked for. loadScenario checks the top object, then reads
 * each device in turn with readDevice, which hands the nested "faults" and "afterUpload" objects
 * to their own readers. The first device that fails stops the load with its message.
 */
#include "sim/Scenario.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cmath>

namespace {

// Reads the keys of one JSON object, each checked for its type and range; the first problem
// is kept, named after the key, and every key the object holds must have been asked for.
class Fields
{
public:
    Fields(const QJsonObject& object, const QString& where) : m_object(object), m_where(where) {}

    bool ok() const { return m_error.isEmpty(); }
    QString error() const { return m_error; }

    // Accepts only a JSON number with no fraction inside [min, max], then converts it to T. For a
    // 0..65535 key, 3.5 and 70000 both fail. An absent key leaves *out untouched, so its default
    // stands.
    template <typename T> void number(const char* key, double min, double max, T* out)
    {
        const QJsonValue v = take(key);
        if (v.isUndefined())
            return;
        const double d = v.toDouble();
        if (!v.isDouble() || std::floor(d) != d || d < min || d > max)
            fail(key,
                 QStringLiteral("a whole number from %1 to %2").arg(qint64(min)).arg(qint64(max)));
        else
            *out = T(d);
    }
    // Both bounds are inclusive: 0 and 1 are accepted, and fractions are allowed.
    void rate(const char* key, double* out)
    {
        const QJsonValue v = take(key);
        if (v.isUndefined())
            return;
        if (!v.isDouble() || v.toDouble() < 0.0 || v.toDouble() > 1.0)
            fail(key, QStringLiteral("a share from 0 to 1"));
        else
            *out = v.toDouble();
    }
    void flag(const char* key, bool* out)
    {
        const QJsonValue v = take(key);
        if (v.isUndefined())
            return;
        if (!v.isBool())
            fail(key, QStringLiteral("true or false"));
        else
            *out = v.toBool();
    }
    void text(const char* key, QString* out)
    {
        const QJsonValue v = take(key);
        if (v.isUndefined())
            return;
        if (!v.isString())
            fail(key, QStringLiteral("a string"));
        else
            *out = v.toString();
    }
    // Every read goes through here, so a key counts as known even when it is missing or has the
    // wrong type. refuseUnknown relies on this.
    QJsonValue take(const char* key)
    {
        const QString name = QLatin1String(key);
        m_known.append(name);
        return m_object.value(name);
    }
    // Only the first failure is kept, so the message names the earliest bad key in reading order.
    void fail(const char* key, const QString& what)
    {
        if (m_error.isEmpty())
            m_error =
                QStringLiteral("%1: \"%2\" must be %3").arg(m_where, QLatin1String(key), what);
    }
    // Call after every key was asked for: a misspelt key would otherwise pass unnoticed.
    void refuseUnknown()
    {
        // keys() is sorted alphabetically. With several unknown keys, the first one in that order
        // is reported, and an earlier type error wins over all of them.
        for (const QString& key : m_object.keys()) {
            if (!m_known.contains(key) && m_error.isEmpty())
                m_error = QStringLiteral("%1: unknown key \"%2\"").arg(m_where, key);
        }
    }

private:
    QJsonObject m_object;
    QString m_where;
    QStringList m_known;
    QString m_error;
};

// The largest quint32, used for keys that span 32 bits.
constexpr double kMaxU32 = 4294967295.0;
// Ten minutes in milliseconds, the cap on every delay key.
constexpr double kMaxDelayMs = 600000.0;

// Accepts "MAJOR" or "MAJOR.MINOR", each part from 0 to 255. "2" gives 2.0 and "1.10" gives 1.10,
// while "1.2.3", "1." and "256.0" fail. d is written only on success.
bool readVersion(const QString& text, DeviceConfig* d)
{
    const QStringList parts = text.split(QLatin1Char('.'));
    bool okMajor = false;
    // A missing minor part counts as read, so a bare major is accepted.
    bool okMinor = parts.size() < 2;
    const uint major = parts.value(0).toUInt(&okMajor);
    const uint minor = parts.size() > 1 ? parts[1].toUInt(&okMinor) : 0;
    if (!okMajor || !okMinor || major > 255 || minor > 255 || parts.size() > 2)
        return false;
    d->majorVersion = quint8(major);
    d->minorVersion = quint8(minor);
    return true;
}

// Any key left out keeps DeviceConfig's default. -1 is allowed only for replyTypeId, replyPartId
// and bootTypeId.
void readFaults(Fields& f, DeviceConfig* d)
{
    f.flag("answerAnyPoll", &d->answerAnyPoll);
    f.number("replyDelayMs", 0, kMaxDelayMs, &d->replyDelayMs);
    f.rate("dropRate", &d->dropRate);
    f.number("seed", 0, kMaxU32, &d->seed);
    f.number("replyTypeId", -1, kMaxU32, &d->replyTypeId);
    f.number("replyPartId", -1, 255, &d->replyPartId);
    f.flag("shortReply", &d->shortReply);
    f.flag("longName", &d->longName);
    f.flag("ackEnterProgram", &d->ackEnterProgram);
    f.number("replyCopies", 1, 100000, &d->replyCopies);
    f.number("probeTokenTo", 0, 65535, &d->probeTokenTo);
    f.rate("bootDropRate", &d->bootDropRate);
    // true (every reply twice) or the share of replies sent twice.
    const QJsonValue duplicates = f.take("duplicateReplies");
    // A bool maps to 1.0 or 0.0, and a number must lie in [0, 1]. Any other value that is present
    // fails.
    if (duplicates.isBool())
        d->duplicateRate = duplicates.toBool() ? 1.0 : 0.0;
    else if (duplicates.isDouble() && duplicates.toDouble() >= 0.0 && duplicates.toDouble() <= 1.0)
        d->duplicateRate = duplicates.toDouble();
    else if (!duplicates.isUndefined())
        f.fail("duplicateReplies", QStringLiteral("true, false or a share from 0 to 1"));
    f.number("duplicateDelayMs", 0, kMaxDelayMs, &d->duplicateDelayMs);
    const QJsonValue copyRoundTrips = f.take("duplicateDelayRoundTrips");
    // Unlike the number() keys, this one may hold a fraction, for example 2.5 round trips.
    if (copyRoundTrips.isDouble() && copyRoundTrips.toDouble() >= 0.0 &&
        copyRoundTrips.toDouble() <= 1000.0)
        d->duplicateDelayRoundTrips = copyRoundTrips.toDouble();
    else if (!copyRoundTrips.isUndefined())
        f.fail("duplicateDelayRoundTrips", QStringLiteral("a number from 0 to 1000"));
    f.rate("holdBackRate", &d->holdBackRate);
    f.number("holdBackMs", 0, kMaxDelayMs, &d->holdBackMs);
    f.rate("inboundDuplicateRate", &d->inboundDuplicateRate);
    f.number("inboundDuplicateDelayMs", 0, kMaxDelayMs, &d->inboundDuplicateDelayMs);
    f.number("bootDelayMs", 0, kMaxDelayMs, &d->bootDelayMs);
    f.number("programDelayMs", 0, kMaxDelayMs, &d->programDelayMs);
    f.rate("programDelayLongRate", &d->programDelayLongRate);
    f.number("programDelayLongMs", 0, kMaxDelayMs, &d->programDelayLongMs);
    f.number("faultFromFrame", 0, 1e9, &d->faultFromFrame);
    f.number("faultToFrame", 0, 1e9, &d->faultToFrame);
    f.number("forgetFrameOnce", 0, 1e9, &d->forgetFrameOnce);
    f.number("dropFrameOnce", 0, 1e9, &d->dropFrameOnce);
    f.flag("splitReplies", &d->splitReplies);
    f.flag("junkBeforeSoh", &d->junkBeforeSoh);
    f.number("bootTypeId", -1, kMaxU32, &d->bootTypeId);
    f.flag("wrongCrc", &d->wrongCrc);
    f.text("silentOn", &d->silentOn);
    f.text("silentUntilFile", &d->silentUntilFile);
    f.number("silentUntilHeld", 0, 4096, &d->silentUntilHeld);
    // Called last, so every fault key read above counts as known.
    f.refuseUnknown();
}

// A given array replaces the default port list. A bad element fails, but the good ones are still
// appended. A non-array reads as an empty array in the loop and then fails through the check after
// it.
void readPollPorts(Fields& f, DeviceConfig* d)
{
    const QJsonValue ports = f.take("pollPorts");
    if (ports.isUndefined())
        return;
    d->pollPorts.clear();
    for (const QJsonValue& p : ports.toArray()) {
        const double port = p.toDouble(-1);
        if (std::floor(port) != port || port < 1 || port > 65535)
            f.fail("pollPorts", QStringLiteral("an array of ports from 1 to 65535"));
        else
            d->pollPorts.append(quint16(port));
    }
    if (!ports.isArray())
        f.fail("pollPorts", QStringLiteral("an array of ports from 1 to 65535"));
}

// The device's own cipher key and block mask, where it has other ones than the program.
void readCipher(Fields& f, const QJsonObject& o, DeviceConfig* d)
{
    QString key;
    QString mask;
    f.text("key", &key);
    f.text("mask", &mask);
    // An absent key leaves the text empty, so the result is an empty array. fromHex skips
    // characters that are not hex, so only the byte count is checked: 16 for key, 4 for mask. When
    // both are wrong, the message names "key".
    d->key = QByteArray::fromHex(key.toLatin1());
    d->mask = QByteArray::fromHex(mask.toLatin1());
    if ((o.contains(QStringLiteral("key")) && d->key.size() != 16) ||
        (o.contains(QStringLiteral("mask")) && d->mask.size() != 4))
        f.fail(d->key.size() != 16 && o.contains(QStringLiteral("key")) ? "key" : "mask",
               QStringLiteral("hex digits: 32 for \"key\", 8 for \"mask\""));
}

// What the device does once its new application has started.
void readAfterUpload(const QJsonValue& value, const QString& where, DeviceConfig* d, QString* error)
{
    if (value.isUndefined())
        return;
    if (!value.isObject()) {
        *error = where + QStringLiteral(": \"afterUpload\" must be an object");
        return;
    }
    // Errors leave through *error only. readDevice judges success by whether *error stays empty.
    Fields f(value.toObject(), where + QStringLiteral(" afterUpload"));
    f.number("restartMs", 0, 600000, &d->restartMs);
    QString version;
    f.text("version", &version);
    // A scratch config lets readVersion be reused without touching the device's current version.
    DeviceConfig after;
    if (f.ok() && !version.isEmpty()) {
        if (readVersion(version, &after)) {
            d->versionAfterUpload = true;
            d->majorAfterUpload = after.majorVersion;
            d->minorAfterUpload = after.minorVersion;
        } else {
            f.fail("version", QStringLiteral("MAJOR.MINOR"));
        }
    }
    QString address;
    f.text("address", &address);
    if (f.ok() && !address.isEmpty() &&
        (!d->addressAfterUpload.setAddress(address) ||
         d->addressAfterUpload.protocol() != QAbstractSocket::IPv4Protocol))
        f.fail("address", QStringLiteral("an IPv4 address"));
    f.refuseUnknown();
    if (!f.ok())
        *error = f.error();
}

// address is required: when it is absent, the empty string fails setAddress.
bool readDevice(const QJsonValue& value, const QString& where, DeviceConfig* d, QString* error)
{
    if (!value.isObject()) {
        *error = where + QStringLiteral(": must be an object");
        return false;
    }
    const QJsonObject o = value.toObject();
    Fields f(o, where);
    QString address;
    f.text("address", &address);
    if (f.ok() &&
        (!d->address.setAddress(address) || d->address.protocol() != QAbstractSocket::IPv4Protocol))
        f.fail("address", QStringLiteral("an IPv4 address"));
    f.number("deviceId", 0, kMaxU32, &d->deviceId);
    f.text("name", &d->name);
    f.number("typeId", 0, kMaxU32, &d->typeId);
    f.number("partId", 0, 255, &d->partId);
    f.number("appPort", 0, 65535, &d->appPort);
    // The version is 1.0 when the key is absent.
    QString version = QStringLiteral("1.0");
    f.text("version", &version);
    if (f.ok() && !readVersion(version, d))
        f.fail("version", QStringLiteral("MAJOR.MINOR"));
    readPollPorts(f, d);
    readCipher(f, o, d);
    // inBootloader defaults to true exactly when appPort is 0, whether absent or given as 0. An
    // explicit flag overrides that, so this must come after appPort is read.
    d->inBootloader = d->appPort == 0;
    f.flag("inBootloader", &d->inBootloader);
    f.number("appearAfterMs", 0, 24 * 3600 * 1000, &d->appearAfterMs);
    f.text("appearWithFile", &d->appearWithFile);
    f.text("readAtAppStart", &d->readAtAppStart);
    f.number("series", 1, 100000, &d->series);
    // Taken now so that refuseUnknown counts them as known. They are read only after the device's
    // own keys pass.
    const QJsonValue afterUpload = f.take("afterUpload");
    const QJsonValue faults = f.take("faults");
    if (!faults.isUndefined() && !faults.isObject())
        f.fail("faults", QStringLiteral("an object"));
    f.refuseUnknown();
    if (f.ok() && faults.isObject()) {
        Fields ff(faults.toObject(), where + QStringLiteral(" faults"));
        readFaults(ff, d);
        if (!ff.ok()) {
            *error = ff.error();
            return false;
        }
    }
    if (!f.ok()) {
        *error = f.error();
        return false;
    }
    readAfterUpload(afterUpload, where, d, error);
    return error->isEmpty();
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
    if (parseError.error != QJsonParseError::NoError) {
        *error = QStringLiteral("%1: %2 at offset %3")
                     .arg(path, parseError.errorString())
                     .arg(parseError.offset);
        return false;
    }
    if (!doc.isObject()) {
        *error = QStringLiteral("%1: the scenario must be an object with \"devices\"").arg(path);
        return false;
    }
    // The top object may hold only "devices"; refuseUnknown rejects anything else.
    Fields top(doc.object(), path);
    const QJsonValue devices = top.take("devices");
    if (!devices.isArray())
        top.fail("devices", QStringLiteral("an array of devices"));
    top.refuseUnknown();
    if (!top.ok()) {
        *error = top.error();
        return false;
    }
    // Devices are appended without clearing scenario->devices first. On a failure, the devices
    // read before the bad one stay in the list.
    const QJsonArray list = devices.toArray();
    for (int i = 0; i < list.size(); ++i) {
        DeviceConfig d;
        // Each device is named by its index, for example "device 2", in every message about it.
        if (!readDevice(list[i], QStringLiteral("device %1").arg(i), &d, error))
            return false;
        scenario->devices.append(d);
    }
    return true;
}
