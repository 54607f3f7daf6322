/*
 * Reads small kernel files with plain POSIX calls. read wraps readBytes and strips trailing line
 * breaks. readBytes reads one byte past the limit to tell a file that fits from an oversized one,
 * and linkTarget does the same with readlink.
 */
#include "CSysFile.h"

#include <QFile>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

bool CSysFile::read(const QString& path, int limit, QByteArray* text)
{
    QByteArray bytes;
    if (!readBytes(path, limit, &bytes))
        return false;
    // Every trailing break goes, so "1\n\n" gives "1".
    while (bytes.endsWith('\n'))
        bytes.chop(1);
    *text = bytes;
    return true;
}

bool CSysFile::readBytes(const QString& path, int limit, QByteArray* out)
{
    const QByteArray name = QFile::encodeName(path);
    // O_NONBLOCK keeps open from waiting on a FIFO planted at the path; fstat then refuses
    // anything that is not a regular file.
    const int fd = ::open(name.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return false;
    }
    // sysfs gives a page's size for every attribute: the bytes read decide.
    QByteArray bytes(limit + 1, '\0');
    qint64 got = 0;
    while (got <= limit) {
        const ssize_t n = ::read(fd, bytes.data() + got, size_t(limit + 1 - got));
        if (n < 0) {
            ::close(fd);
            return false;
        }
        if (n == 0)
            break;
        got += n;
    }
    ::close(fd);
    if (got > limit)
        return false;
    bytes.truncate(int(got));
    *out = bytes;
    return true;
}

QByteArray CSysFile::linkTarget(const QString& path, int limit)
{
    const QByteArray name = QFile::encodeName(path);
    QByteArray target(limit + 1, '\0');
    const ssize_t n = ::readlink(name.constData(), target.data(), size_t(limit + 1));
    // A result of n == limit + 1 means the target may have been cut short, so it is refused just
    // like a failure.
    if (n <= 0 || n > limit)
        return QByteArray();
    target.truncate(int(n));
    return target;
}
