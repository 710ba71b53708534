#pragma once

#include "upload/UploadOutcome.h"

#include <QDateTime>
#include <QJsonObject>
#include <QString>

// What a view of the history needs of one record to choose it, read once: a view that
// filters the same records again and again (the window's, at each key) keeps these beside
// them instead of asking the JSON each time.
struct HistoryFacts
{
    double deviceId = -1; // -1: none recorded
    QString name;
    UploadOutcome outcome = UploadOutcome::Failed;
    QDateTime time; // invalid when none or unreadable

    static HistoryFacts of(const QJsonObject& record);
};

namespace HistoryRecords {
// A record's outcome; a word this program does not know reads as not passed.
UploadOutcome outcomeOf(const QJsonObject& record);
// When it was recorded (with the writer's offset from UTC); invalid when it cannot be read.
QDateTime timeOf(const QJsonObject& record);
} // namespace HistoryRecords

// Which records a view of the history keeps: one rule for firmware-cli's history and for the
// window's. Every part left at its default keeps every record.
struct HistoryFilter
{
    bool byDeviceId = false; // only the device with deviceId
    quint32 deviceId = 0;
    // A device id (the whole number) or a part of a name, in any case; empty: every device.
    QString device;
    QDateTime since;         // invalid: from the first; a record without a time is not after it
    bool failedOnly = false; // only uploads that did not pass (interrupted ones too)

    bool keeps(const HistoryFacts& facts) const;
    bool keeps(const QJsonObject& record) const { return keeps(HistoryFacts::of(record)); }
};
