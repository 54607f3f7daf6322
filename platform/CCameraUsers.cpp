/*
 * Maps a camera serial to the video nodes that belong to it, then to the processes that hold those
 * nodes open. nodesOf() reads only sysfs serial files, reached through canonical device paths.
 * usersOf() reads the fd links of each numeric process directory. Both walks are bounded by the
 * class limits, so a very large tree cannot make them run without end.
 */
#include "CCameraUsers.h"

#include "CPrintable.h"
#include "CSysFile.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>

#include <unistd.h>

namespace {

constexpr int kSerialBytes = 256;
constexpr int kLinkBytes = 256;
constexpr int kCommBytes = 64;
// From the video node's device (the USB interface) up to the USB device.
constexpr int kLevelsUp = 3;

// A pid or a node number: one to ten ASCII digits, with no sign.
bool isNumber(const QString& name)
{
    if (name.isEmpty() || name.size() > 10)
        return false;
    for (const QChar c : name) {
        if (c < '0' || c > '9')
            return false;
    }
    return true;
}

} // namespace

QString CCameraUsers::defaultSysRoot()
{
    const QString root = qEnvironmentVariable("UVC_SYSFS_ROOT");
    return root.isEmpty() ? QStringLiteral("/sys") : root;
}

QString CCameraUsers::defaultProcRoot()
{
    const QString root = qEnvironmentVariable("UVC_PROC_ROOT");
    return root.isEmpty() ? QStringLiteral("/proc") : root;
}

QStringList CCameraUsers::nodesOf(const QString& sysRoot, const QString& serial)
{
    QStringList nodes;
    const QString wanted = serial.trimmed();
    if (wanted.isEmpty())
        return nodes;
    const QString classDir = sysRoot + QStringLiteral("/class/video4linux");
    const QStringList names = QDir(classDir).entryList(
        {QStringLiteral("video*")}, QDir::Dirs | QDir::Files | QDir::System | QDir::NoDotAndDotDot,
        QDir::Name);
    // Names come sorted, and MaxNodes counts every name that matched video*, including ones
    // skipped below.
    for (int i = 0; i < names.size() && i < MaxNodes; ++i) {
        const QString name = names.at(i);
        // "video12" leaves "12" and is kept. "video-x" is skipped.
        if (!isNumber(name.mid(5)))
            continue;
        // The links of sysfs lead into its device tree; only the serial file is read.
        QString dir = QFileInfo(classDir + '/' + name + QStringLiteral("/device")).canonicalFilePath();
        // Checks the device directory itself and then up to two parents. The first serial file
        // found ends the walk, whether or not it matches, so a serial further up is never read.
        for (int up = 0; up < kLevelsUp && !dir.isEmpty(); ++up) {
            QByteArray text;
            if (CSysFile::read(dir + QStringLiteral("/serial"), kSerialBytes, &text)) {
                // Serials are compared after trimming and without regard to case.
                if (QString::fromUtf8(text).trimmed().compare(wanted, Qt::CaseInsensitive) == 0)
                    nodes.append(QStringLiteral("/dev/") + name);
                break;
            }
            dir = QFileInfo(dir).path();
        }
    }
    return nodes;
}

QList<CCameraUsers::User> CCameraUsers::usersOf(const QString& procRoot, const QStringList& nodes,
                                                const QSet<qint64>& skip)
{
    QList<User> users;
    if (nodes.isEmpty())
        return users;
    const qint64 own = qint64(::getpid());
    QDirIterator processes(procRoot, QDir::Dirs | QDir::NoDotAndDotDot);
    // p counts every entry the iterator returns, numeric or not, so at most MaxProcesses entries
    // are looked at.
    for (int p = 0; p < MaxProcesses && processes.hasNext(); ++p) {
        processes.next();
        const QString name = processes.fileName();
        if (!isNumber(name))
            continue;
        const qint64 pid = name.toLongLong();
        if (pid == own || skip.contains(pid))
            continue;
        QDirIterator fds(processes.filePath() + QStringLiteral("/fd"),
                         QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot);
        bool holds = false;
        // The loop stops at the first fd that points at a node, so each process is listed at most
        // once.
        for (int f = 0; f < MaxFdsPerProcess && !holds && fds.hasNext(); ++f) {
            fds.next();
            const QByteArray target = CSysFile::linkTarget(fds.filePath(), kLinkBytes);
            // An empty target, meaning an unreadable link, never counts as a match.
            holds = !target.isEmpty() && nodes.contains(QString::fromUtf8(target));
        }
        if (!holds)
            continue;
        User user;
        user.pid = pid;
        QByteArray comm;
        if (CSysFile::read(processes.filePath() + QStringLiteral("/comm"), kCommBytes, &comm))
            user.name = CPrintable::text(QString::fromUtf8(comm).trimmed(), 32);
        // A process whose comm cannot be read is still listed, under "?".
        if (user.name.isEmpty())
            user.name = QStringLiteral("?");
        users.append(user);
    }
    return users;
}
