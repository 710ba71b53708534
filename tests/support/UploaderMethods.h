#pragma once

#include "Uploader.h"

#include <QMetaObject>
#include <QtTest>

// The uploader finds a window's slots and cancel signal by their names at run time, where a
// renamed one would only show as a debug line: a test checks a window type against them.
// The slots for failure reasons and second attempts are optional: `withReasons` says whether
// the type has them.
inline void verifyUploaderFindsItsMethods(const QMetaObject& window, bool withReasons)
{
    QList<const char*> names{Uploader::kProgressSlot, Uploader::kStatusSlot, Uploader::kDoneSlot,
                             Uploader::kFailedSlot};
    if (withReasons)
        names << Uploader::kFailureReasonSlot << Uploader::kSecondAttemptSlot;
    for (const char* slot : qAsConst(names)) {
        QVERIFY2(window.indexOfSlot(QMetaObject::normalizedSignature(slot)) >= 0,
                 qPrintable(QStringLiteral("%1 has no slot %2")
                                .arg(QLatin1String(window.className()), QLatin1String(slot))));
    }
    QVERIFY2(window.indexOfSignal(QMetaObject::normalizedSignature(Uploader::kCancelSignal)) >= 0,
             qPrintable(QStringLiteral("%1 has no signal %2")
                            .arg(QLatin1String(window.className()),
                                 QLatin1String(Uploader::kCancelSignal))));
}
