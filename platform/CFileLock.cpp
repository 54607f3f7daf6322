/*
 * Takes an exclusive kernel lock (flock) on a lock file, so only one process of the user holds the
 * file at a time. The file is created with O_EXCL or, if it exists, opened without following
 * links, and it must be a regular file owned by the effective user. Before deciding, tryLock reads
 * what the file says of its holder, so that a Busy result or a takeover can name that holder. On
 * success it rewrites the file with this process's pid, program name and host. unlock removes the
 * file while still holding it, so after locking, tryLock checks that the path still leads to the
 * locked inode and retries if it was replaced.
 */
#include "CFileLock.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QList>
#include <QSysInfo>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A lock file names its holder in a few short lines; more is not a lock file of ours.
constexpr int kMaxContent = 4096;

QString systemError(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// Reads at most kMaxContent bytes from offset 0 with pread, so the descriptor's offset is not
// used. EINTR retries, while an error or end of file stops the loop. The buffer is then cut to
// what actually arrived.
QByteArray readAll(int fd)
{
    QByteArray bytes(kMaxContent, '\0');
    qint64 total = 0;
    while (total < kMaxContent) {
        const ssize_t n = ::pread(fd, bytes.data() + total, size_t(kMaxContent - total), total);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        total += n;
    }
    bytes.truncate(int(total));
    return bytes;
}

// Truncates first, so a shorter new content leaves none of the old lines behind. pwrite loops over
// partial writes from offset 0, and a zero-byte write counts as failure rather than looping
// forever.
bool writeAll(int fd, const QByteArray& bytes)
{
    if (::ftruncate(fd, 0) != 0)
        return false;
    qint64 done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::pwrite(fd, bytes.constData() + done, size_t(bytes.size() - done), done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += n;
    }
    return true;
}

// Host names and application names are shown to the user: printable and short.
QString shown(const QByteArray& bytes)
{
    // Only the first 64 bytes are decoded, and every character that is not printable becomes '?',
    // so a garbled file cannot put control characters into messages.
    QString text = QString::fromUtf8(bytes.left(64));
    for (QChar& c : text) {
        if (!c.isPrint())
            c = QLatin1Char('?');
    }
    return text;
}

} // namespace

CFileLock::CFileLock(const QString& path) : m_path(path) {}

CFileLock::~CFileLock()
{
    unlock();
}

CFileLock::Result CFileLock::tryLock()
{
    // Already held by this object: a second call keeps the lock instead of opening the file again.
    if (m_fd >= 0)
        return Locked;
    // Clears what an earlier attempt reported, so the accessors describe only this call.
    m_holderPid = 0;
    m_holderHost.clear();
    m_found.clear();
    m_tookOver = false;
    m_error.clear();
    const QByteArray name = QFile::encodeName(m_path);
    // A releaser removes the file: whoever locked that file meanwhile tries again.
    for (int attempt = 0; attempt < 5; ++attempt) {
        const int flags = O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY;
        // O_EXCL decides who made the file; created later tells a fresh lock from a takeover of a
        // leftover file.
        int fd = ::open(name.constData(), flags | O_CREAT | O_EXCL, 0600);
        const bool created = fd >= 0;
        if (fd < 0 && errno == EEXIST) {
            fd = ::open(name.constData(), flags);
            // The file vanished between the two opens, because a holder unlocked and removed it:
            // go around and try to create it.
            if (fd < 0 && errno == ENOENT)
                continue;
        }
        if (fd < 0) {
            const int saved = errno;
            struct stat found;
            // lstat only shapes the message. O_NOFOLLOW refuses a link, and lstat lets the reason
            // name a link or a non-regular file instead of the bare system error.
            const bool there = ::lstat(name.constData(), &found) == 0;
            if (there && S_ISLNK(found.st_mode))
                m_error =
                    QStringLiteral("%1 is a symbolic link; remove it and try again").arg(m_path);
            else if (there && !S_ISREG(found.st_mode))
                m_error =
                    QStringLiteral("%1 is not a regular file; remove it and try again").arg(m_path);
            else
                m_error = QStringLiteral("Cannot open %1: %2").arg(m_path, systemError(saved));
            return Failed;
        }
        struct stat st;
        if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) {
            m_error = !S_ISREG(st.st_mode)
                          ? QStringLiteral("%1 is not a regular file; remove it and try again")
                                .arg(m_path)
                          : QStringLiteral("%1 belongs to another user (uid %2); remove it and "
                                           "try again")
                                .arg(m_path)
                                .arg(st.st_uid);
            ::close(fd);
            return Failed;
        }
        // Non-blocking, so a held lock fails at once. errno is saved before readAll can overwrite
        // it.
        const bool held = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
        const int flockError = errno;

        // What the file says of its holder.
        const QByteArray content = readAll(fd);
        const QList<QByteArray> lines = content.split('\n');
        bool pidOk = false;
        // A holder needs at least three lines. For example, "123\napp\nhost\n" splits into four
        // parts, the last one empty, which gives pid 123 and host "host". A pid of zero or less
        // names nobody.
        const qint64 pid = lines.size() >= 3 ? lines.at(0).trimmed().toLongLong(&pidOk) : 0;
        if (pidOk && pid > 0) {
            m_holderPid = pid;
            m_holderHost = shown(lines.at(2).trimmed());
            m_found = QStringLiteral("held by process %1 on host %2").arg(pid).arg(m_holderHost);
        } else if (!content.isEmpty() || st.st_size > 0) {
            m_found = QStringLiteral("an unreadable lock file");
        } else {
            // Empty: a holder that has not written its name yet, or a write cut short.
            m_found = QStringLiteral("an empty lock file");
        }

        // EWOULDBLOCK (and EINTR) mean another descriptor holds the lock, which is Busy; any other
        // flock error is Failed.
        if (!held) {
            ::close(fd);
            if (flockError == EWOULDBLOCK || flockError == EINTR)
                return Busy;
            m_error = QStringLiteral("Cannot lock %1: %2").arg(m_path, systemError(flockError));
            return Failed;
        }
        struct stat now;
        // A releaser may have unlinked this file between open and flock, and someone may have
        // created a new one at the path. A lock on the orphaned inode would keep nobody out, so
        // the path must still name the same device and inode; otherwise try again.
        if (::lstat(name.constData(), &now) != 0 || now.st_dev != st.st_dev ||
            now.st_ino != st.st_ino) {
            ::close(fd);
            continue;
        }
        // Ours now. Whatever the file held was left by a process that no longer holds it.
        m_tookOver = !created;
        // A file this call created held nothing worth reporting. An existing file keeps its
        // description for found() beside tookOver.
        if (created)
            m_found.clear();
        m_holderPid = 0;
        m_holderHost.clear();
        // The same "pid\napp\nhost\n" form that the parsing above reads back.
        const QByteArray mine =
            QByteArray::number(QCoreApplication::applicationPid()) + '\n' +
            QFileInfo(QCoreApplication::applicationFilePath()).fileName().toUtf8() + '\n' +
            QSysInfo::machineHostName().toUtf8() + '\n';
        // fchmod sets 0600 again on a file that existed with another mode.
        if (!writeAll(fd, mine) || ::fchmod(fd, 0600) != 0) {
            m_error = QStringLiteral("Cannot write %1: %2").arg(m_path, systemError(errno));
            ::close(fd);
            return Failed;
        }
        // m_fd is set only on full success, and every earlier return closes the descriptor.
        m_fd = fd;
        return Locked;
    }
    // Reached after five attempts in a row found the path replaced or removed.
    m_error = QStringLiteral("Cannot lock %1: it is replaced again and again").arg(m_path);
    return Failed;
}

// Does nothing when not held, so the destructor can call it unconditionally.
void CFileLock::unlock()
{
    if (m_fd < 0)
        return;
    // Removed while still held, so nobody locks a file that is about to go.
    ::unlink(QFile::encodeName(m_path).constData());
    ::close(m_fd);
    m_fd = -1;
}
