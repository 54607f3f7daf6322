/*
 * Registers the run type, the run result and the check failure with Qt so queued signals can carry
 * them.
 */
#include "CRunResult.h"

void CRunResult::registerMetaTypes()
{
    qRegisterMetaType<ENUM_RUN_TYPE>("ENUM_RUN_TYPE");
    qRegisterMetaType<CRunResult>("CRunResult");
    qRegisterMetaType<CheckFailure>("CheckFailure");
}
