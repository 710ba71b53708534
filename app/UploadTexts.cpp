/*
 * Builds the texts an upload run shows: a row's percentage, the bar's mean value, the HTML
 * pass/fail summary and a coloured strip paragraph. The three-count summary is the two-count one
 * with a field spliced in before its closing tag.
 */
#include "app/UploadTexts.h"

namespace UploadTexts {

QString percent(float progress)
{
    return QString::asprintf("%d%%", int(progress * 100.0));
}

int barValue(const QVector<double>& progress, int maximum)
{
    if (progress.isEmpty())
        return -1;
    float sum = 0.0f;
    for (double p : progress)
        sum += float(p);
    // The mean is taken in float. For example, progress {0.5, 1.0} with maximum 1000 gives 0.75 ×
    // 1000 = 750.
    return int(sum / float(progress.size()) * float(maximum));
}

QString summary(int passed, int failed)
{
    return QStringLiteral("<p>Passed: <font color='%1'><strong>%2</strong></font>&nbsp;&nbsp;"
                          "&nbsp;&nbsp;Failed: <font color='%3'><strong>%4</strong></font></p>")
        .arg(passed >= 1 ? QStringLiteral("#28a000") : QStringLiteral("#000000"))
        .arg(passed)
        .arg(failed >= 1 ? QStringLiteral("#c81400") : QStringLiteral("#000000"))
        .arg(failed);
}

QString summary(int passed, int failed, int upToDate)
{
    QString text = summary(passed, failed);
    // sizeof counts the literal's terminating zero, so the offset is size minus 4, and the insert
    // lands just before the closing "</p>".
    text.insert(
        text.size() - int(sizeof("</p>") - 1),
        QStringLiteral("&nbsp;&nbsp;&nbsp;&nbsp;Up to date: <strong>%1</strong>").arg(upToDate));
    return text;
}

QString stripStatus(const QColor& color, const QString& text)
{
    return QStringLiteral("<p style='color:rgb(%1,%2,%3)'>%4</p>")
        .arg(color.red())
        .arg(color.green())
        .arg(color.blue())
        .arg(text.toHtmlEscaped());
}

} // namespace UploadTexts
