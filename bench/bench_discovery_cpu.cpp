// CPU use of a discovery run.
//
// Runs one discovery (15 s, poll every 3 s, as the window does) and prints the process's CPU
// time divided by the wall time. Run it in the private test network with 20 simulated
// devices through bench/run-discovery-bench.sh. A loop that polls without pause reads about
// 1.0; the goal is at most 0.02.
#include "BenchSupport.h"
#include "net/Discovery.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <cstdio>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    qInstallMessageHandler(BenchSupport::quiet);
    const int timeoutMs = argc > 1 ? QByteArray(argv[1]).toInt() : 15000;
    Discovery& discovery = Discovery::instance();
    QObject::connect(&discovery, &Discovery::discoverComplete, &app, &QCoreApplication::quit,
                     Qt::QueuedConnection);
    const double cpuBefore = BenchSupport::cpuSeconds();
    QElapsedTimer wall;
    wall.start();
    discovery.discover(1234, 5, timeoutMs, 3000);
    app.exec();
    const double seconds = double(wall.elapsed()) / 1000.0;
    const double cpu = BenchSupport::cpuSeconds() - cpuBefore;
    std::printf("discovery: %.1f s wall, %.3f s CPU, %d device(s) found\n", seconds, cpu,
                discovery.fixtureCount());
    std::printf("CPU time / wall time: %.4f (goal: at most 0.02)\n", cpu / seconds);
    return 0;
}
