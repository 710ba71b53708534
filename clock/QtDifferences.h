#pragma once

// What differs between Qt 5 and Qt 6, in one place, so that the rest of the code reads the
// same against both.

#include <QCoreApplication>
#include <QTextStream>
#include <QtGlobal>

#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
#include <QStringConverter>
#endif

namespace QtDifferences {

// The type of the result that a widget's nativeEvent() hands back.
#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
using NativeEventResult = qintptr;
#else
using NativeEventResult = long;
#endif

// Text written to `stream` leaves it as UTF-8.
inline void writeUtf8(QTextStream& stream)
{
#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
    stream.setEncoding(QStringConverter::Utf8);
#else
    stream.setCodec("UTF-8");
#endif
}

// Scaling by the display's factor, and pixmaps at its resolution: asked for before the
// application object is made in Qt 5, always so in Qt 6.
inline void enableHighDpiScaling()
{
#if QT_VERSION < QT_VERSION_CHECK(6, 0, 0)
    QCoreApplication::setAttribute(Qt::AA_EnableHighDpiScaling);
    QCoreApplication::setAttribute(Qt::AA_UseHighDpiPixmaps);
#endif
}

} // namespace QtDifferences
