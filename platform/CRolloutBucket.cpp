#include "CRolloutBucket.h"

#include "CPaths.h"
#include "CPrivateFile.h"

#include <QDir>
#include <QRandomGenerator>

#include <fcntl.h>
#include <unistd.h>

namespace {

// A bucket is at most two digits and a line break; more is no bucket of ours.
constexpr int kMaxBytes = 8;

} // namespace

QString CRolloutBucket::defaultPath()
{
    return QDir::cleanPath(CPaths::path(PathKind::Data) + QStringLiteral("/rollout-bucket"));
}

int CRolloutBucket::parse(const QByteArray& text)
{
    QByteArray digits = text;
    if (digits.endsWith('\n'))
        digits.chop(1);
    if (digits.isEmpty() || digits.size() > 2)
        return -1;
    for (const char c : digits) {
        if (c < '0' || c > '9')
            return -1;
    }
    // "07" is not what we write: a file changed by hand is made again.
    if (digits.size() == 2 && digits.at(0) == '0')
        return -1;
    return digits.toInt();
}

int CRolloutBucket::load(const QString& path, QString* error)
{
    error->clear();
    // Read once, without following a link; a file of someone else or with two names is no
    // bucket of ours.
    QString why;
    const int fd = CPrivateFile::openExisting(path, O_RDONLY, &why);
    if (fd >= 0) {
        char buffer[kMaxBytes + 1];
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        ::close(fd);
        const int kept = got > 0 && got <= kMaxBytes ? parse(QByteArray(buffer, int(got))) : -1;
        if (kept >= 0)
            return kept;
    }
    const int bucket = int(QRandomGenerator::system()->bounded(100));
    if (!CPrivateFile::write(path, QByteArray::number(bucket) + '\n', error))
        *error = QStringLiteral("the rollout bucket could not be kept (%1); a new one holds for "
                                "this run")
                     .arg(*error);
    return bucket;
}
