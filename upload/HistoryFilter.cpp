/*
 * Reads the few fields a history filter needs out of a JSON record and tests them against each
 * condition of a filter; every condition that is set must hold for a record to be kept.
 */
#include "upload/HistoryFilter.h"

namespace HistoryRecords {

UploadOutcome outcomeOf(const QJsonObject& record)
{
    UploadOutcome outcome = UploadOutcome::Failed;
    // fromName leaves outcome untouched for an unknown or missing word, so it stays Failed.
    Outcomes::fromName(record.value(QStringLiteral("result")).toString(), &outcome);
    return outcome;
}

QDateTime timeOf(const QJsonObject& record)
{
    return QDateTime::fromString(record.value(QStringLiteral("time")).toString(),
                                 Qt::ISODateWithMs);
}

} // namespace HistoryRecords

HistoryFacts HistoryFacts::of(const QJsonObject& record)
{
    HistoryFacts facts;
    // A missing or non-numeric deviceId reads as -1, which no unsigned filter id equals.
    facts.deviceId = record.value(QStringLiteral("deviceId")).toDouble(-1);
    facts.name = record.value(QStringLiteral("name")).toString();
    facts.outcome = HistoryRecords::outcomeOf(record);
    facts.time = HistoryRecords::timeOf(record);
    return facts;
}

bool HistoryFilter::keeps(const HistoryFacts& facts) const
{
    if (byDeviceId && facts.deviceId != double(deviceId))
        return false;
    if (!device.isEmpty()) {
        bool isNumber = false;
        // A text such as "42" keeps the device with id 42 or any name containing "42"; a text such
        // as "lab" matches by name only.
        const qulonglong id = device.toULongLong(&isNumber);
        const bool sameId = isNumber && facts.deviceId == double(id);
        if (!sameId && !facts.name.contains(device, Qt::CaseInsensitive))
            return false;
    }
    // Only a pass counts as passed: a failure, an interruption and a word this program does
    // not know are all shown as not passed.
    if (failedOnly && facts.outcome == UploadOutcome::Passed)
        return false;
    if (since.isValid() && (!facts.time.isValid() || facts.time < since))
        return false;
    return true;
}
