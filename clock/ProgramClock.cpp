/*
 * A function-local static timer starts on the first call; each call returns its elapsed time.
 */
#include "clock/ProgramClock.h"

#include <QElapsedTimer>

int elapsedMs()
{
    static const QElapsedTimer clock = [] {
        QElapsedTimer t;
        t.start();
        return t;
    }();
    return int(clock.elapsed());
}
