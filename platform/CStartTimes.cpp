/*
 * Prints start-up timing lines to stderr when the environment variable is set; all state lives in
 * function-local statics, so the first call fixes whether marking is on and starts the clock.
 */
#include "CStartTimes.h"

#include <QElapsedTimer>

#include <cstdio>
#include <cstdlib>

void CStartTimes::mark(const char* what)
{
    static const bool on = std::getenv("UVC_START_TIMES") != nullptr;
    if (!on)
        return;
    static QElapsedTimer clock;
    static qint64 last = 0;
    if (!clock.isValid())
        clock.start();
    const qint64 now = clock.nsecsElapsed();
    std::fprintf(stderr, "start-up: %-28s %8.1f ms (+%.1f)\n", what, double(now) / 1e6,
                 double(now - last) / 1e6);
    last = now;
}
