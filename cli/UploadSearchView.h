#pragma once

#include "cli/UploadChoice.h"
#include "net/Discovery.h"

#include <QJsonObject>
#include <QMap>
#include <QSet>
#include <QVector>

namespace UploadCli {

// What the user sees of the search as it goes: the heading; on a terminal, the count and the
// time left on the heading's line; as JSON lines, an event per device as it answers.
class SearchView
{
public:
    SearchView(const QVector<Discovery::Kind>& kinds, int timeoutMs, Output output);

    void begin();
    void update(const QMap<quint32, FixtureInfo>& found, qint64 elapsedMs);
    void end(const QMap<quint32, FixtureInfo>& found);

private:
    QString heading() const;
    void redraw(const QString& state);
    static QJsonObject foundFields(const FixtureInfo& f);

    const QVector<Discovery::Kind> m_kinds;
    const int m_timeoutMs;
    const Output m_output;
    const bool m_live;
    QSet<quint32> m_reported;
    QString m_shown;
};

} // namespace UploadCli
