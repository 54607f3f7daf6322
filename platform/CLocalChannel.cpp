#include "CLocalChannel.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>

#include <cerrno>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

Q_LOGGING_CATEGORY(lcChannel, "uvc.platform.channel")

namespace {

// Tries beside a folder another user took before giving up.
constexpr int kFolderTries = 10;

// A folder of ours that nobody else may write: nobody else can put or replace a socket
// there. `follow`: the runtime folder the session names may be reached through a link; a
// folder in the shared temporary folder may not.
bool isPrivateFolder(const QByteArray& path, bool follow)
{
    struct stat st;
    const int rc = follow ? ::stat(path.constData(), &st) : ::lstat(path.constData(), &st);
    return rc == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 022) == 0;
}

} // namespace

QString CLocalChannel::privateFolder()
{
    const QString base =
        QDir::cleanPath(QDir::tempPath() + QStringLiteral("/uvc-updater-%1").arg(::geteuid()));
    for (int n = 0; n < kFolderTries; ++n) {
        const QString folder = n == 0 ? base : base + QStringLiteral("-%1").arg(n);
        const QByteArray name = QFile::encodeName(folder);
        // mkdir never follows a link at the name, and its mode only narrows with the umask.
        if (::mkdir(name.constData(), 0700) != 0 && errno != EEXIST)
            continue;
        if (isPrivateFolder(name, false))
            return folder;
        qCWarning(lcChannel) << folder << "is not a private folder of this user; not used";
    }
    return QString();
}

QString CLocalChannel::fullName(const QString& base)
{
    // $XDG_RUNTIME_DIR is the user's own (mode 0700): nobody else can squat the name there.
    const QString runtime = QString::fromLocal8Bit(qgetenv("XDG_RUNTIME_DIR"));
    if (!runtime.isEmpty() && isPrivateFolder(QFile::encodeName(runtime), true))
        return QDir::cleanPath(runtime + "/" + base);
    const QString folder = privateFolder();
    if (folder.isEmpty()) {
        qCWarning(lcChannel) << "no private folder for the channel" << base;
        return QString();
    }
    return folder + "/" + base;
}

bool CLocalChannel::isOwnSocket(const QString& path)
{
    struct stat st;
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 && S_ISSOCK(st.st_mode) &&
           st.st_uid == ::geteuid();
}

qint64 CLocalChannel::peerPid(qintptr descriptor)
{
    struct ucred peer = {};
    socklen_t size = sizeof(peer);
    if (descriptor < 0 ||
        ::getsockopt(int(descriptor), SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 ||
        size != sizeof(peer))
        return 0;
    return qint64(peer.pid);
}

bool CLocalChannel::isOwnPeer(qintptr descriptor)
{
    struct ucred peer = {};
    socklen_t size = sizeof(peer);
    return descriptor >= 0 &&
           ::getsockopt(int(descriptor), SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 &&
           size == sizeof(peer) && peer.uid == ::geteuid();
}
