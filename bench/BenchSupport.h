#pragma once

#include <QString>
#include <QtGlobal>

#include <sys/resource.h>

// Small helpers of the benchmark programs.
namespace BenchSupport {

// CPU time of the whole process so far (user and system), in seconds.
inline double cpuSeconds()
{
    struct rusage u;
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// A message handler that drops the debug log, so that printing it costs nothing measured.
inline void quiet(QtMsgType, const QMessageLogContext&, const QString&) {}

} // namespace BenchSupport
