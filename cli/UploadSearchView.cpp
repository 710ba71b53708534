/*
 * Shows a device search in one of three ways, chosen at construction: as JSON lines, as a heading
 * line rewritten in place on a live terminal, or as a plain heading alone. The caller calls
 * begin() once, update() as results arrive, and end() once with the final map. end() goes through
 * update(), so JSON output also reports devices that answered last; the live line then settles on
 * the final count.
 */
#include "cli/UploadSearchView.h"

#include "cli/CliCommon.h"
#include "cli/Terminal.h"
#include "cli/UploadView.h"

#include <QJsonArray>
#include <QStringList>

namespace UploadCli {

SearchView::SearchView(const QVector<Discovery::Kind>& kinds, int timeoutMs, Output output)
    : m_kinds(kinds), m_timeoutMs(timeoutMs), m_output(output),
      m_live(output == Output::Text && stdoutTakesLiveView())
{
}

void SearchView::begin()
{
    // Reads m_kinds[0], so the search needs at least one kind. The full list of kinds is added
    // only when there are several.
    if (m_output == Output::JsonLines) {
        QJsonObject fields{{QStringLiteral("typeId"), double(m_kinds[0].typeId)},
                           {QStringLiteral("partId"), int(m_kinds[0].partId)},
                           {QStringLiteral("timeoutMs"), m_timeoutMs}};
        if (m_kinds.size() > 1) {
            QJsonArray kinds;
            for (const Discovery::Kind& kind : m_kinds)
                kinds.append(QJsonObject{{QStringLiteral("typeId"), double(kind.typeId)},
                                         {QStringLiteral("partId"), int(kind.partId)}});
            fields.insert(QStringLiteral("kinds"), kinds);
        }
        UploadView::printEvent(out(), QStringLiteral("search"), fields);
    } else if (m_output == Output::Text)
        out() << heading() << (m_live ? "" : "\n") << Qt::flush;
}

void SearchView::update(const QMap<quint32, FixtureInfo>& found, qint64 elapsedMs)
{
    if (m_output == Output::JsonLines) {
        // A device is reported the first time its id appears in any update; m_reported keeps the
        // ids across calls.
        for (auto it = found.cbegin(); it != found.cend(); ++it) { // keyed by device id
            if (!m_reported.contains(it.key()))
                UploadView::printEvent(out(), QStringLiteral("found"), foundFields(it.value()));
            m_reported.insert(it.key());
        }
    } else if (m_live) {
        // Seconds left, rounded up: with a 5000 ms timeout and 3200 ms elapsed, (1800 + 999) /
        // 1000 gives 2. Past the timeout, qMax clamps the result to 0.
        const qint64 left = qMax<qint64>(0, (m_timeoutMs - elapsedMs + 999) / 1000);
        redraw(QStringLiteral(" %1 found, %2 s left").arg(found.size()).arg(left));
    }
}

void SearchView::end(const QMap<quint32, FixtureInfo>& found)
{
    // Passing the timeout as the elapsed time lets JSON output report devices found after the last
    // update.
    update(found, m_timeoutMs);
    if (m_live) {
        redraw(QStringLiteral(" %1 found").arg(found.size()));
        out() << "\n" << Qt::flush;
    }
}

QString SearchView::heading() const
{
    QStringList kinds;
    for (const Discovery::Kind& kind : m_kinds)
        kinds << QStringLiteral("type %1, part %2").arg(kind.typeId).arg(kind.partId);
    return QStringLiteral("Searching for devices of %1...").arg(kinds.join(QStringLiteral("; ")));
}

void SearchView::redraw(const QString& state)
{
    // Skips writing when the text is unchanged. \r and ESC[2K return to the line's start and clear
    // it, so the heading is rewritten in place.
    if (state == m_shown)
        return;
    m_shown = state;
    out() << "\r\x1b[2K" << heading() << state << Qt::flush;
}

QJsonObject SearchView::foundFields(const FixtureInfo& f)
{
    return {{QStringLiteral("address"), QHostAddress(f.ipAddress).toString()},
            {QStringLiteral("deviceId"), double(f.deviceId)},
            {QStringLiteral("name"), f.name()},
            {QStringLiteral("version"), versionText(f.majorVersion, f.minorVersion)}};
}

} // namespace UploadCli
