/*
 * Tells whether the installation is package-managed by reading a small ini file once, through a
 * single non-link, non-blocking descriptor, and looking up updates in the [Install] section. A
 * missing file is quietly not package-managed. Any other problem also leaves it not
 * package-managed and is recorded in problem().
 */
#include "CInstallKind.h"

#include <QByteArray>
#include <QFile>
#include <QList>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The value of `key` in `[section]`, in the plain ini form the package writes.
QByteArray iniValue(const QByteArray& text, const QByteArray& section, const QByteArray& key)
{
    // Works line by line: blank and comment lines are skipped, and a header turns inSection on
    // only for exactly "[Install]". The first matching key in that section wins, compared
    // case-sensitively. For example, "updates = package-manager" gives "package-manager".
    bool inSection = false;
    for (QByteArray line : text.split('\n')) {
        line = line.trimmed();
        if (line.isEmpty() || line.startsWith(';') || line.startsWith('#'))
            continue;
        if (line.startsWith('[')) {
            inSection = line == '[' + section + ']';
            continue;
        }
        const int eq = line.indexOf('=');
        if (inSection && eq > 0 && line.left(eq).trimmed() == key)
            return line.mid(eq + 1).trimmed();
    }
    return QByteArray();
}

} // namespace

CInstallKind CInstallKind::read(const QString& path)
{
    CInstallKind kind;
    const QByteArray name = QFile::encodeName(path);
    // O_NONBLOCK: a planted FIFO must not hold the start.
    const int fd = ::open(name.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        // ENOENT is the ordinary case of no file: no problem is recorded.
        if (errno != ENOENT)
            kind.m_problem = QStringLiteral("'%1' is not read (%2)")
                                 .arg(path, QString::fromLocal8Bit(std::strerror(errno)));
        return kind;
    }
    struct stat info = {};
    QByteArray text;
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        kind.m_problem = QStringLiteral("'%1' is not a regular file").arg(path);
    } else if (info.st_size > MaxBytes) {
        kind.m_problem = QStringLiteral("'%1' is larger than %2 bytes").arg(path).arg(MaxBytes);
    } else {
        // One byte more than the bound, so a file that grew after fstat shows itself by filling
        // the buffer.
        char buffer[MaxBytes + 1];
        qint64 total = 0;
        // Reads until end of file or until MaxBytes + 1 bytes have arrived. A 4096-byte file stops
        // at end of file with total 4096; a 4097-byte one reaches 4097 and is refused.
        while (total <= MaxBytes) {
            const ssize_t got = ::read(fd, buffer + total, size_t(MaxBytes + 1 - total));
            if (got < 0 && errno == EINTR)
                continue;
            if (got <= 0)
                break;
            total += got;
        }
        if (total > MaxBytes)
            kind.m_problem = QStringLiteral("'%1' is larger than %2 bytes").arg(path).arg(MaxBytes);
        else
            text = QByteArray(buffer, int(total));
    }
    ::close(fd);
    // Only a clean read can make the installation package-managed, and the value must match
    // exactly.
    if (kind.m_problem.isEmpty())
        kind.m_packageManaged =
            iniValue(text, "Install", "updates") == QByteArrayLiteral("package-manager");
    return kind;
}
