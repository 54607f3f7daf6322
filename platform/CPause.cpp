/*
 * Maps each pause kind to its normal length and to the environment variable that may shorten it.
 * ms() reads that variable on every call.
 */
#include "CPause.h"

#include <QByteArray>
#include <QtGlobal>

namespace {

struct Entry
{
    const char* variable;
    int normalMs;
};

Entry entryOf(CPause::Kind kind)
{
    switch (kind) {
    case CPause::MinimumTask:
        return {"UVC_PAUSE_MINIMUM_TASK_MS", 2000};
    case CPause::BurnSettle:
        return {"UVC_PAUSE_BURN_SETTLE_MS", 4000};
    case CPause::CompanionLetGo:
        return {"UVC_PAUSE_COMPANION_LET_GO_MS", 500};
    }
    return {"", 0};
}

} // namespace

int CPause::normalMs(Kind kind)
{
    return entryOf(kind).normalMs;
}

int CPause::ms(Kind kind)
{
    const Entry entry = entryOf(kind);
    const QByteArray text = qgetenv(entry.variable).trimmed();
    bool ok = false;
    // Text longer than nine characters is refused before parsing. For BurnSettle, "100" gives 100
    // and "9000" gives 4000.
    const int value = text.size() <= 9 ? text.toInt(&ok) : 0;
    if (!ok || value < 0)
        return entry.normalMs;
    return qMin(value, entry.normalMs);
}
