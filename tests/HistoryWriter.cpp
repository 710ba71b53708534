// A writer of the history in a process of its own, for TestUploadHistory: waits until the GO
// file is there, then appends COUNT records (device ids FIRST on) to PATH, which rolls over
// at ROLL bytes. Exit status 0 when every record was written.
#include "upload/UploadHistory.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonObject>
#include <QThread>

#include <cstdio>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 6) {
        std::fprintf(stderr, "usage: HistoryWriter PATH ROLL FIRST COUNT GO\n");
        return 2;
    }
    const UploadHistory history(args[1], args[2].toLongLong());
    const int first = args[3].toInt();
    const int count = args[4].toInt();
    // Both writers start together, so that their roll-overs meet.
    QElapsedTimer waited;
    waited.start();
    while (!QFile::exists(args[5]) && waited.elapsed() < 60000)
        QThread::usleep(200);
    int failed = 0;
    for (int n = first; n < first + count; ++n) {
        QString problem;
        if (!history.append({{QStringLiteral("deviceId"), n},
                             {QStringLiteral("result"), QStringLiteral("passed")}},
                            &problem)) {
            std::fprintf(stderr, "HistoryWriter: %s\n", qPrintable(problem));
            ++failed;
        }
    }
    return failed == 0 ? 0 : 1;
}
