#pragma once

#include <QString>
#include <QStringList>
#include <QtGlobal>

// What the updater tells the next run of the program or of itself, in "upgrade.state" of the
// per-user data folder: that an update of an application folder is switching folders (so an
// interruption can be finished or undone), or how the last update ended. Both the updater and
// the program use it; whoever repairs holds the lock "upgrade.lock" beside it, which the
// kernel releases when its holder dies, however it dies.
class CUpgradeJournal
{
public:
    enum Kind
    {
        None,     // no journal (or one that was refused and removed)
        Switching, // the new folder is complete, the switch may or may not have happened
        Updated,   // the update ended with the new version in place
        Failed,    // the update was refused or failed; the old version stays
    };
    struct Entry
    {
        Kind kind = None;
        QString folder; // the application folder
        QString from;   // version before
        QString to;     // version offered
        QString reason; // why it failed
        quint64 device = 0; // of the new folder, which the switch moves to `folder`
        quint64 inode = 0;
    };
    // A journal is a few short lines; anything larger is not one.
    static constexpr qint64 maxSize = 8192;

    explicit CUpgradeJournal(const QString& dataFolder);
    ~CUpgradeJournal();
    CUpgradeJournal(const CUpgradeJournal&) = delete;
    CUpgradeJournal& operator=(const CUpgradeJournal&) = delete;

    QString path() const;
    QString logPath() const;
    // Takes the lock without waiting; false (with the reason) while another process holds it.
    bool lock(QString* reason = nullptr);
    void unlock();

    // Written to a new file (0600, no link followed), synced, then renamed over the journal.
    bool write(const Entry& entry, QString* reason = nullptr) const;
    // The journal as written; None when there is none. A damaged journal is None with a reason.
    Entry read(QString* reason = nullptr) const;
    bool remove() const;

    // The folders an update leaves beside the application folder while it runs.
    static QStringList leftovers(const QString& appFolder);
    // With the lock held: finishes or undoes an interrupted update of appFolder and removes
    // what it left beside the folder. Returns the sentence for the user, or empty when there
    // was nothing to repair.
    QString repair(const QString& appFolder);
    // The result an updater left for the program in appFolder, as a sentence for the user
    // (empty when none), and removes it. failed says whether the update failed, and
    // version the version it was to (empty when the journal does not say).
    QString takeResult(const QString& appFolder, bool* failed = nullptr,
                       QString* version = nullptr);
    // Appends a stamped line to upgrade.log in the data folder.
    bool appendLog(const QString& line) const;

    // The application version a folder holds, from its configs/app.xml, or empty.
    static QString folderVersion(const QString& folder);
    // Removes this user's private start folders ("uvc-start-*") in runtimeFolder that are
    // older than minAgeSeconds and from which no process runs. Returns how many it removed.
    static int removeStaleStartFolders(const QString& runtimeFolder, qint64 minAgeSeconds);

private:
    QString m_data;
    int m_lockFd = -1;
};
