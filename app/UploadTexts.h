#pragma once

#include <QColor>
#include <QString>
#include <QVector>

// The texts and colours an upload run shows.
namespace UploadTexts {

// "Done" and failure texts.
const QColor doneColor(40, 160, 0);
const QColor failedColor(200, 20, 0);

// The progress of one row: the share times 100, truncated ("42%" for 0.425, "99%" for 0.999).
QString percent(float progress);

// The progress bar's value during a run: the mean of the targets' progress times `maximum`,
// truncated; -1 when there is no target yet (the bar stays as it is).
int barValue(const QVector<double>& progress, int maximum);

// The summary at the end of a table run: counts above zero in their colour, else black.
QString summary(int passed, int failed);
// The same with the devices left alone because they run the file's version already.
QString summary(int passed, int failed, int upToDate);

// One status of a single-target run, as a paragraph in the message strip.
QString stripStatus(const QColor& color, const QString& text);

} // namespace UploadTexts
