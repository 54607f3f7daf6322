#pragma once

#include <QString>

// A lock between processes of one user, held as a kernel lock (flock) on a file: the
// kernel lets go when the holder ends, however it ends, so an empty or garbled file, a
// holder named under another host name or a dead one never blocks for good. The file
// names its holder as QLockFile does ("pid\napp\nhost\n"), so a program that uses
// QLockFile on the same file and this class keep each other out.
class CFileLock
{
public:
    enum Result
    {
        Locked,
        Busy,  // a live process holds it
        Failed // the file cannot be used (a link, another user's, no folder...)
    };

    explicit CFileLock(const QString& path);
    ~CFileLock();
    CFileLock(const CFileLock&) = delete;
    CFileLock& operator=(const CFileLock&) = delete;

    Result tryLock();
    void unlock();
    bool isLocked() const { return m_fd >= 0; }
    QString path() const { return m_path; }

    // After Busy: the holder as its file names it (pid 0 when it names none).
    qint64 holderPid() const { return m_holderPid; }
    QString holderHost() const { return m_holderHost; }
    // After Busy or Locked: what the file held, "held by process N on host H" or "an
    // unreadable lock file"; empty for a new or empty-because-new file.
    QString found() const { return m_found; }
    // After Locked: true when a lock left by a process that no longer holds it was taken over.
    bool tookOver() const { return m_tookOver; }
    // After Failed: why, as a sentence.
    QString error() const { return m_error; }

private:
    QString m_path;
    int m_fd = -1;
    qint64 m_holderPid = 0;
    QString m_holderHost;
    QString m_found;
    bool m_tookOver = false;
    QString m_error;
};
