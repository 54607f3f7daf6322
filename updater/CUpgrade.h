#pragma once

#include "CManifest.h"

#include <QString>
#include <QStringList>

class CUpgradeJournal;

// Replaces an application folder with the version of an unpacked, signed package once the
// program has exited, then starts the program again. The new version is built complete in a
// sibling folder (the package's files plus the old folder's files the package does not list)
// and switched with the old one in one atomic exchange; a journal in the data folder lets the
// next run of the program or of the updater finish or undo an update that was cut short.
//
// For the tests, $UVC_UPGRADE_TRACE names a file that gets each step's name as it is reached,
// $UVC_UPGRADE_KILL_AT a step at which the updater kills itself, and $UVC_UPGRADE_FAIL_AT a
// step whose system call fails as a refusing file system would make it fail.
class CUpgrade
{
public:
    // Exit codes of the updater, one per way it can end. After NotTrusted and SwapFailed the
    // old program is started again; after StillRunning it still runs.
    enum Result
    {
        Updated = 0,
        BadArguments = 1,
        StillRunning = 2, // the program (or another update of it) still runs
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
    bool checkArguments(const QStringList& arguments);
    bool waitForExit();
    bool verifyPackage();
    bool build();
    bool copyPackageFile(int packageFd, int newFd, const QString& file);
    bool copyOldTree(int oldFd, int newFd, const QString& prefix, int depth);
    bool switchFolders(CUpgradeJournal& journal);
    bool step(const QString& name);
    bool failure(const QString& reason, bool refused = false);
    bool startProgram(const QString& which);
    void removeOwnCopy();
    void log(const QString& line);
    void flushLog();

    QString m_package;
    QString m_app;
    QString m_name;
    QString m_data;
    QString m_new;
    QString m_old;
    QString m_from;
    QString m_to;
    QString m_reason;
    bool m_refused = false;
    quint64 m_newDevice = 0;
    quint64 m_newInode = 0;
    int m_files = 0;
    CManifest m_manifest;
    QStringList m_pendingLog;
    QString m_logFile;
};
