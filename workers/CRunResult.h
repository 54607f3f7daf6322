#pragma once

#include "AArray.h"

#include <QMetaType>
#include <QString>

// The worker run types; they travel in queued signals, so they are a registered meta-type.
enum ENUM_RUN_TYPE
{
    RUN_FETCH_CATALOGS = 0,
    RUN_DOWNLOAD_FILE = 1,
    RUN_SCAN_DEVICES = 2,
    RUN_BURN_FIRMWARE = 3,
    RUN_INSTALL = 4,
    RUN_NONE = 5
};
Q_DECLARE_METATYPE(ENUM_RUN_TYPE)

// What one worker run hands back with its finish: whether it worked, why not, and what it
// produced. The controller applies it to the model and the history; workers write neither.
class CRunResult
{
public:
    CRunResult() = default;
    CRunResult(ENUM_RUN_TYPE type, bool ok) : runType(type), ok(ok) {}

    // Registers the record and the run type for queued connections; safe to call again.
    static void registerMetaTypes();

    ENUM_RUN_TYPE runType = RUN_NONE;
    bool ok = false;
    // The last failure the run reported, as the sentence the user sees; empty when none.
    QString reason;

    // A scan: the devices found, set only when the scan went through its whole list (a
    // stopped scan keeps the last complete list in use).
    bool scanned = false;
    AArray devices;

    // A burn: the version the camera reports afterwards; empty when it could not be read.
    QString versionRead;
    // A burn: the camera did not come back, or could not be read, after the burn.
    bool deviceLost = false;

    // A catalog check: the catalogs to use (the new one, or after a refusal the last good
    // one). A catalog that is neither is not handed back and the one in use stays.
    bool hasAppCatalog = false;
    AArray appCatalog;
    bool hasFirmwareCatalog = false;
    AArray firmwareCatalog;
};
Q_DECLARE_METATYPE(CRunResult)
