#pragma once

#include "CManifest.h"

#include <QString>
#include <QStringList>
#include <QVector>

// Replaces an application folder's files with those of an unpacked, signed package once the
// program has exited, then starts the updated program. Nothing in the application folder
// changes unless the whole package verifies; a failure while swapping puts the old files back.
class CUpgrade
{
public:
    // Exit codes of the updater, one per way it can end.
    enum Result
    {
        Updated = 0,
        BadArguments = 1,
        StillRunning = 2,
        NotTrusted = 3,
        SwapFailed = 4,
        NotStarted = 5,
    };

    // arguments: the unpacked package folder, the application folder, the application name.
    int run(const QStringList& arguments);

    // How long to wait for the program's exit: $UVC_UPGRADE_WAIT_MS, else 30 s.
    static int waitLimitMs();
    // True while a process runs the given executable (by /proc/<pid>/exe).
    static bool isRunning(const QString& executable);

private:
    struct Step
    {
        QString file;
        bool moved = false;  // the old file went to the backup
        bool placed = false; // the new file is in place
    };

    bool checkArguments(const QStringList& arguments);
    bool waitForExit();
    bool verifyPackage();
    bool stage();
    bool swap();
    void rollback();
    void cleanUp();
    void log(const QString& line);
    void flushLog();

    QString m_package;
    QString m_app;
    QString m_name;
    QString m_stage;
    QString m_backup;
    CManifest m_manifest;
    QVector<Step> m_steps;
    QStringList m_createdDirs;
    QStringList m_pendingLog;
    QString m_logFile;
};
