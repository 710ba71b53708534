/*
 * Compares two paths by their canonical forms to tell whether they name the same existing file.
 */
#include "app/SameFile.h"

#include <QFileInfo>

bool isSameFile(const QString& a, const QString& b)
{
    const QString canonicalA = QFileInfo(a).canonicalFilePath();
    // An empty canonical path means the file does not exist, so a missing file never matches.
    if (canonicalA.isEmpty())
        return false;
#ifdef Q_OS_MACOS
    const Qt::CaseSensitivity cs = Qt::CaseInsensitive; // as its file systems compare names
#else
    const Qt::CaseSensitivity cs = Qt::CaseSensitive;
#endif
    return canonicalA.compare(QFileInfo(b).canonicalFilePath(), cs) == 0;
}
