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

// Why a check of the update server did not get the catalogs, by what the user can do about it.
enum class CheckFailure
{
    None = 0,
    // No network, the connection refused or closed, no answer in time.
    Unreachable = 1,
    // The server's host name is not known.
    NameNotResolved = 2,
    // The secure connection was refused (certificate, protocol).
    TlsRefused = 3,
    // The server refused the account.
    LoginRefused = 4,
    // A catalog came but was refused (signature, rollback, size).
    CatalogRefused = 5,
    // The server answered with an error status.
    ServerError = 6,
    // An update folder (instead of the server): not one uvc-publish wrote, or unreadable.
    FolderUnusable = 7,
    // Its catalog's signature is missing or does not verify.
    FolderTampered = 8,
    // Its catalog is older than the last one accepted here.
    FolderOlder = 9,
    // Its catalog was refused otherwise (product, channel, time, form).
    FolderRefused = 10
};
Q_DECLARE_METATYPE(CheckFailure)

// Why the device SDK library could not be used.
enum class SdkProblem
{
    None = 0,
    // No library at the path where it is expected.
    Missing = 1,
    // A file is there but the loader refused it (wrong architecture, missing dependency).
    LoadFailed = 2
};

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
    // A burn: the SDK's status when one of its calls failed (0: it gave none).
    int sdkStatus = 0;
    // A burn: how long the camera took from the end of the burn until it answered again
    // (-1: it did not, or the burn failed).
    qint64 restartMs = -1;

    // A file download: the transfer's status (0: none failed), the server's HTTP status (0:
    // no answer), what the network layer said, and whether the file came but did not match
    // its checksum.
    int downloadStatus = 0;
    int downloadHttpStatus = 0;
    QString downloadError;
    bool checksumMismatch = false;

    // A catalog check: the catalogs to use (the new one, or after a refusal the last good
    // one). A catalog that is neither is not handed back and the one in use stays.
    bool hasAppCatalog = false;
    AArray appCatalog;
    bool hasFirmwareCatalog = false;
    AArray firmwareCatalog;
    // A catalog check: the first failure on the way, also when a refused catalog left the
    // last good one in use (the run then still succeeds). checkDetail is what the network
    // layer or the catalog check said, or the host name that was not found; checkStatus the
    // transfer's status and httpStatus the server's answer (0: none).
    CheckFailure checkFailure = CheckFailure::None;
    QString checkDetail;
    int checkStatus = 0;
    int httpStatus = 0;
    // A scan or a burn: the SDK library could not be used; where it was expected and, when
    // a file was there, what the loader said.
    SdkProblem sdkProblem = SdkProblem::None;
    QString sdkPath;
    QString sdkError;
    // A catalog check: what became of the publisher's key list. keysChange 1: a new list was
    // accepted (keysVersion), -1: one was refused (keysRefusal: CKeyStore::Refusal as int,
    // keysDetail the reason); 0: none, or no change.
    int keysChange = 0;
    qint64 keysVersion = 0;
    int keysRefusal = 0;
    QString keysDetail;
};
Q_DECLARE_METATYPE(CRunResult)
