/*
 * Each candidate's distance is found with a full table of prefix edit costs. A swap of neighbours
 * counts as one slip, and the first candidate that is strictly nearer than those before it is
 * kept.
 */
#include "clock/NearestWord.h"

#include <QVector>

namespace {
// Edits (insert, delete, change, swap of neighbours) that make `a` into `b`.
int slips(const QString& a, const QString& b)
{
    const int n = a.size();
    const int m = b.size();
    QVector<QVector<int>> d(n + 1, QVector<int>(m + 1, 0));
    for (int i = 0; i <= n; ++i)
        d[i][0] = i;
    for (int j = 0; j <= m; ++j)
        d[0][j] = j;
    for (int i = 1; i <= n; ++i) {
        for (int j = 1; j <= m; ++j) {
            const int change = a[i - 1] == b[j - 1] ? 0 : 1;
            d[i][j] = qMin(qMin(d[i - 1][j] + 1, d[i][j - 1] + 1), d[i - 1][j - 1] + change);
            // Neighbour swap costs one: "teh" to "the" is 1, not 2.
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
                d[i][j] = qMin(d[i][j], d[i - 2][j - 2] + 1);
        }
    }
    return d[n][m];
}
} // namespace

QString nearestWord(const QString& typed, const QStringList& candidates)
{
    QString best;
    // Starting at 3 admits only distances 0 to 2; on a tie the earlier candidate stays.
    int bestSlips = 3;
    for (const QString& candidate : candidates) {
        const int s = slips(typed, candidate);
        // A 6-letter candidate allows at most 1 slip (2*3 is not below 6), and a 3-letter one
        // allows none.
        if (s < bestSlips && s * 3 < candidate.size()) {
            best = candidate;
            bestSlips = s;
        }
    }
    return best;
}
