/*
 * Reads files out of a publication folder without following any link below the root. A relative
 * name must be at most one folder plus a file, all plain names. It is opened one part at a time
 * with openat and O_NOFOLLOW, starting from a descriptor of the root, and only a regular file is
 * accepted. isPublication and has use this opening to test for files; copyOut streams the opened
 * file in 1 MiB chunks into a ".part" file beside the target, keeps to a byte bound, and passes
 * the file to CPrivateFile::commit after fsync. Each failure after the part file is created
 * unlinks it.
 */
#include "CUpdateFolder.h"

#include "CFd.h"
#include "CPrivateFile.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Read buffer size for copyOut: 1 << 20 = 1,048,576 bytes.
constexpr qint64 kChunk = 1 << 20;

// A path part is plain when it is non-empty, not "." or "..", and has no control character (below
// 0x20 or 0x7F) and no slash or backslash, so "fw.xml" passes and "a\b" fails.
bool isPlainName(const QString& part)
{
    if (part.isEmpty() || part == QLatin1String(".") || part == QLatin1String(".."))
        return false;
    for (const QChar c : part) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7F || c == '/' || c == '\\')
            return false;
    }
    return true;
}


} // namespace

CUpdateFolder::CUpdateFolder(const QString& root) : m_root(QDir::cleanPath(root)) {}

bool CUpdateFolder::isPlainRelative(const QString& relative)
{
    // An empty string, "a//b" or a trailing slash each yield an empty part, which isPlainName
    // refuses.
    const QStringList parts = relative.split('/');
    // Three or more parts mean more than one folder level, so "a/b/c" is refused.
    if (parts.size() > 2)
        return false;
    for (const QString& part : parts) {
        if (!isPlainName(part))
            return false;
    }
    return true;
}

int CUpdateFolder::openRelative(const QString& relative) const
{
    if (!isPlainRelative(relative)) {
        errno = EINVAL;
        return -1;
    }
    // The root is the user's choice and may itself be a link (/media/stick); below it
    // nothing is.
    int dir = ::open(QFile::encodeName(m_root).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const QStringList parts = relative.split('/');
    // Each step opens the next folder relative to the current descriptor, closes the current one
    // and keeps the new one. "firmware/F" runs it once and "fw.xml" not at all; a failed open ends
    // it with dir at -1.
    for (int i = 0; dir >= 0 && i + 1 < parts.size(); ++i) {
        const int next = ::openat(dir, QFile::encodeName(parts.at(i)).constData(),
                                  O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        // close may change errno, so the openat error is saved and restored for the caller.
        const int error = errno;
        ::close(dir);
        dir = next;
        errno = error;
    }
    if (dir < 0)
        return -1;
    // O_NONBLOCK: a FIFO planted there must not hang the read; it is refused below.
    const int fd = ::openat(dir, QFile::encodeName(parts.last()).constData(),
                            O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    const int error = errno;
    ::close(dir);
    errno = error;
    if (fd < 0)
        return -1;
    struct stat st;
    // fstat on the open descriptor checks the very file that was opened; a FIFO, device or
    // directory gets EINVAL.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        errno = EINVAL;
        return -1;
    }
    return fd;
}

bool CUpdateFolder::isPublication(QString* why) const
{
    struct stat st;
    // stat rather than lstat, so a root that is itself a link to a folder is accepted.
    if (::stat(QFile::encodeName(m_root).constData(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        *why = QStringLiteral("%1 is no folder").arg(m_root);
        return false;
    }
    if (!has(QStringLiteral("fw.xml"))) {
        *why = QStringLiteral("%1 holds no fw.xml").arg(m_root);
        return false;
    }
    return true;
}

bool CUpdateFolder::has(const QString& relative) const
{
    // Present means openRelative succeeds, so a link, special file or malformed name counts as
    // absent.
    CFd fd(openRelative(relative));
    return fd.get() >= 0;
}

bool CUpdateFolder::copyOut(const QString& relative, const QString& target, qint64 bound,
                            QString* why, bool* missing) const
{
    if (missing)
        *missing = false;
    const QString shown = m_root + '/' + relative;
    CFd in(openRelative(relative));
    if (in.get() < 0) {
        const int error = errno;
        // Only ENOENT counts as missing. ELOOP from O_NOFOLLOW, ENOTDIR, and EINVAL from the name
        // check or a non-regular file get the link message.
        if (missing)
            *missing = error == ENOENT;
        *why = error == ENOENT ? QStringLiteral("%1 is not there").arg(shown)
               : error == ELOOP || error == ENOTDIR || error == EINVAL
                   ? QStringLiteral("%1 is no plain file inside the folder (a link or special "
                                    "file is not followed)")
                         .arg(shown)
                   : QStringLiteral("%1 cannot be read: %2")
                         .arg(shown, QString::fromLocal8Bit(std::strerror(error)));
        return false;
    }
    // Back to blocking reads for a regular file.
    ::fcntl(in.get(), F_SETFL, ::fcntl(in.get(), F_GETFL) & ~O_NONBLOCK);
    // The data is written to target + ".part" first; the target is replaced only by commit, after
    // the whole file has been written.
    const QString part = target + QStringLiteral(".part");
    QString error;
    CFd out(CPrivateFile::createNew(part, &error));
    if (out.get() < 0) {
        *why = error;
        return false;
    }
    QByteArray chunk(int(kChunk), Qt::Uninitialized);
    qint64 total = 0;
    for (;;) {
        const ssize_t n = ::read(in.get(), chunk.data(), size_t(chunk.size()));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            *why = QStringLiteral("%1 cannot be read: %2")
                       .arg(shown, QString::fromLocal8Bit(std::strerror(errno)));
            ::unlink(QFile::encodeName(part).constData());
            return false;
        }
        if (n == 0)
            break;
        total += n;
        // The running total is checked before the chunk is written, so at most bound bytes reach
        // the part file: with bound 1000, a 1001-byte file fails.
        if (total > bound) {
            *why = QStringLiteral("%1 is larger than %2 bytes").arg(shown).arg(bound);
            ::unlink(QFile::encodeName(part).constData());
            return false;
        }
        // write may accept fewer bytes than asked, so the rest is retried. A zero return is
        // treated as failure so that the loop cannot spin.
        for (ssize_t done = 0; done < n;) {
            const ssize_t w = ::write(out.get(), chunk.constData() + done, size_t(n - done));
            if (w < 0 && errno == EINTR)
                continue;
            if (w <= 0) {
                *why = QStringLiteral("%1 cannot be written: %2")
                           .arg(target, QString::fromLocal8Bit(std::strerror(errno)));
                ::unlink(QFile::encodeName(part).constData());
                return false;
            }
            done += w;
        }
    }
    // fsync puts the data on disk before the part file takes the target's place.
    if (::fsync(out.get()) != 0 || !CPrivateFile::commit(out.get(), part, target, &error)) {
        *why = error.isEmpty() ? QStringLiteral("%1 cannot be written").arg(target) : error;
        ::unlink(QFile::encodeName(part).constData());
        return false;
    }
    return true;
}
