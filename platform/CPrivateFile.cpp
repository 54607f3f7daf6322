/*
 * Creates, opens and replaces the user's private files and folders without following links another
 * local user could plant. makeFolder makes a folder 0700 or tightens one to it. createNew and
 * prepare make files of mode 0600 with O_EXCL and O_NOFOLLOW. openExisting refuses anything but a
 * regular file of ours with one link. write puts the bytes in "<path>.new", syncs them and hands
 * the descriptor to commit, which renames over the target and checks by device and inode that the
 * file landed there.
 */
#include "CPrivateFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QString systemError(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// Why a file found at `path` is not one we write: empty when it is a regular file of ours
// with one link.
QString refusal(const QString& path, const struct stat& st)
{
    // The first failing check decides the message: a link, then a non-regular file, then another
    // owner, then more than one hard link.
    if (S_ISLNK(st.st_mode))
        return QStringLiteral("%1 is a symbolic link; remove it and try again").arg(path);
    if (!S_ISREG(st.st_mode))
        return QStringLiteral("%1 is not a regular file; remove it and try again").arg(path);
    if (st.st_uid != ::geteuid())
        return QStringLiteral("%1 belongs to another user (uid %2); remove it and try again")
            .arg(path)
            .arg(st.st_uid);
    if (st.st_nlink != 1)
        return QStringLiteral("%1 has %2 hard links; remove it and try again")
            .arg(path)
            .arg(st.st_nlink);
    return QString();
}

void setError(QString* error, const QString& text)
{
    if (error)
        *error = text;
}

} // namespace

bool CPrivateFile::makeFolder(const QString& path, QString* error)
{
    // Cleaned first so the parent taken below is the real parent: "/a/b/" becomes "/a/b", whose
    // parent is "/a".
    const QString folder = QDir::cleanPath(path);
    const QByteArray name = QFile::encodeName(folder);
    struct stat st;
    if (::lstat(name.constData(), &st) != 0) {
        if (errno != ENOENT) {
            setError(
                error,
                QStringLiteral("Cannot use the folder %1: %2").arg(folder, systemError(errno)));
            return false;
        }
        const QString parent = QFileInfo(folder).path();
        // Missing parents are made by mkpath with ordinary modes; only the last component gets
        // 0700. The parent != folder test stops at "/", whose parent is itself.
        if (parent != folder && !QFileInfo::exists(parent) && !QDir().mkpath(parent)) {
            setError(error, QStringLiteral("Cannot create the folder %1").arg(parent));
            return false;
        }
        // mkdir's mode is narrowed by the umask, never widened: 0700 at most.
        if (::mkdir(name.constData(), 0700) != 0 && errno != EEXIST) {
            setError(
                error,
                QStringLiteral("Cannot create the folder %1: %2").arg(folder, systemError(errno)));
            return false;
        }
        // A fresh lstat after mkdir, or after EEXIST when another process made the folder
        // meanwhile, lets the checks below judge what is there now.
        if (::lstat(name.constData(), &st) != 0) {
            setError(
                error,
                QStringLiteral("Cannot use the folder %1: %2").arg(folder, systemError(errno)));
            return false;
        }
    }
    // A link to a folder of ours (a data folder moved to another disk) is the user's own
    // doing; its target is what has to be private.
    if (S_ISLNK(st.st_mode) && ::stat(name.constData(), &st) != 0) {
        setError(error,
                 QStringLiteral("The folder %1 is a broken symbolic link; remove it and try again")
                     .arg(folder));
        return false;
    }
    if (!S_ISDIR(st.st_mode)) {
        setError(error, QStringLiteral("%1 is not a folder; remove it and try again").arg(folder));
        return false;
    }
    if (st.st_uid != ::geteuid()) {
        setError(error, QStringLiteral("The folder %1 belongs to another user (uid %2); remove it "
                                       "or name another data folder")
                            .arg(folder)
                            .arg(st.st_uid));
        return false;
    }
    // Only permission bits count, so 0750 or a setgid bit both mean tightening. The folder is
    // opened and compared by device and inode with what was checked above, so fchmod acts only on
    // that same folder.
    if ((st.st_mode & 07777) != 0700) {
        const int fd = ::open(name.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        struct stat opened;
        const bool same = fd >= 0 && ::fstat(fd, &opened) == 0 && opened.st_dev == st.st_dev &&
                          opened.st_ino == st.st_ino;
        const bool tightened = same && ::fchmod(fd, 0700) == 0;
        // errno is kept before close so the message names the failure of open, fstat or fchmod.
        const int saved = errno;
        if (fd >= 0)
            ::close(fd);
        if (!tightened) {
            setError(error, QStringLiteral("Cannot make the folder %1 private: %2")
                                .arg(folder, systemError(saved)));
            return false;
        }
    }
    return true;
}

int CPrivateFile::createNew(const QString& path, QString* error)
{
    const QByteArray name = QFile::encodeName(path);
    struct stat st;
    if (::lstat(name.constData(), &st) == 0) {
        // A folder at the path cannot be unlinked and is refused. Any other entry, a link or a
        // file, is removed so the exclusive open below makes a fresh file.
        if (S_ISDIR(st.st_mode)) {
            setError(error, QStringLiteral("%1 is a folder; remove it and try again").arg(path));
            return -1;
        }
        // unlink removes a link itself, never what it points to.
        if (::unlink(name.constData()) != 0 && errno != ENOENT) {
            setError(error, QStringLiteral("Cannot replace %1: %2").arg(path, systemError(errno)));
            return -1;
        }
    }
    // O_EXCL with O_NOFOLLOW fails with EEXIST, rather than opening it, on anything that appears
    // at the name between the unlink and here.
    const int fd =
        ::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        const int saved = errno;
        setError(error, saved == EEXIST
                            ? QStringLiteral("Cannot write %1: something else was put there "
                                             "meanwhile; try again")
                                  .arg(path)
                            : QStringLiteral("Cannot write %1: %2").arg(path, systemError(saved)));
        return -1;
    }
    return fd;
}

int CPrivateFile::openExisting(const QString& path, int flags, QString* error)
{
    const QByteArray name = QFile::encodeName(path);
    // O_NONBLOCK: a planted FIFO must not hang the open; fstat refuses it below.
    const int fd = ::open(name.constData(),
                          (flags & ~O_CREAT) | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        const int saved = errno;
        struct stat st;
        // A link, a FIFO without a reader, a folder: say what is there.
        if (::lstat(name.constData(), &st) == 0 && !refusal(path, st).isEmpty())
            setError(error, refusal(path, st));
        else
            setError(error, QStringLiteral("Cannot open %1: %2").arg(path, systemError(saved)));
        return -1;
    }
    struct stat st;
    if (::fstat(fd, &st) != 0) {
        setError(error, QStringLiteral("Cannot open %1: %2").arg(path, systemError(errno)));
        ::close(fd);
        return -1;
    }
    // The checks run on the opened descriptor, so what is judged is exactly what will be read or
    // written.
    const QString why = refusal(path, st);
    if (!why.isEmpty()) {
        setError(error, why);
        ::close(fd);
        return -1;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

bool CPrivateFile::prepare(const QString& path, QString* error)
{
    const QByteArray name = QFile::encodeName(path);
    // A new file is made 0600. An existing one is opened read-only through openExisting, only to
    // get a descriptor for fchmod, and its mode is forced to 0600 as well.
    int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0 && errno == EEXIST)
        fd = openExisting(path, O_RDONLY, error);
    else if (fd < 0)
        setError(error, QStringLiteral("Cannot write %1: %2").arg(path, systemError(errno)));
    if (fd < 0)
        return false;
    const bool ok = ::fchmod(fd, 0600) == 0;
    if (!ok)
        setError(error, QStringLiteral("Cannot make %1 private: %2").arg(path, systemError(errno)));
    ::close(fd);
    return ok;
}

bool CPrivateFile::write(const QString& path, const QByteArray& bytes, QString* error)
{
    // The temporary name sits beside the target in the same folder; for "keys.kept" it is
    // "keys.kept.new".
    const QString temporary = path + QStringLiteral(".new");
    const int fd = createNew(temporary, error);
    if (fd < 0)
        return false;
    const char* data = bytes.constData();
    qint64 left = bytes.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, data, size_t(left));
        // A write interrupted by a signal is retried. A return of 0 counts as failure, so the loop
        // cannot spin forever.
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            setError(error, QStringLiteral("Cannot write %1: %2").arg(path, systemError(errno)));
            ::close(fd);
            ::unlink(QFile::encodeName(temporary).constData());
            return false;
        }
        data += n;
        left -= n;
    }
    // fsync before the rename makes the bytes durable before the target name points at them. When
    // either step fails, the temporary name is removed.
    const bool ok = ::fsync(fd) == 0 && commit(fd, temporary, path, error);
    ::close(fd);
    if (!ok)
        ::unlink(QFile::encodeName(temporary).constData());
    return ok;
}

bool CPrivateFile::commit(int fd, const QString& from, const QString& to, QString* error)
{
    // The descriptor's device and inode are taken before the rename, so the file at the target
    // afterwards can be matched against them.
    struct stat ours;
    if (::fstat(fd, &ours) != 0) {
        setError(error, QStringLiteral("Cannot write %1: %2").arg(to, systemError(errno)));
        return false;
    }
    const QByteArray target = QFile::encodeName(to);
    // rename(2) replaces a link at the target by the file, where a copy would follow it.
    if (::rename(QFile::encodeName(from).constData(), target.constData()) != 0) {
        setError(error, QStringLiteral("Cannot write %1: %2").arg(to, systemError(errno)));
        return false;
    }
    struct stat st;
    if (::lstat(target.constData(), &st) != 0 || st.st_dev != ours.st_dev ||
        st.st_ino != ours.st_ino) {
        // Something was swapped in under the temporary name: it is not ours to keep.
        ::unlink(target.constData());
        setError(error, QStringLiteral("Cannot write %1: the file was replaced while it was "
                                       "written; try again")
                            .arg(to));
        return false;
    }
    return true;
}
