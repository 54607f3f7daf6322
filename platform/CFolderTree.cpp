/*
 * Removes a path and everything under it without following symbolic links. It walks the tree
 * through descriptors with the *at calls, so each entry is resolved relative to its already opened
 * parent and never through a path again. remove starts from the current folder and removeAt from a
 * given open folder, both at depth zero; syncFolder flushes a folder's own entries.
 */
#include "CFolderTree.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Deep enough for any application folder; a deeper tree is left rather than overflow the stack.
constexpr int kMaxDepth = 64;

bool removeEntry(int dirFd, const char* name, int depth)
{
    struct stat st;
    // An entry that is already gone counts as removed.
    if (::fstatat(dirFd, name, &st, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT;
    // Links, files, sockets and FIFOs are unlinked as entries; a link's target is never touched.
    if (!S_ISDIR(st.st_mode))
        return ::unlinkat(dirFd, name, 0) == 0 || errno == ENOENT;
    // At 64 levels the walk stops and reports ELOOP instead of going deeper.
    if (depth >= kMaxDepth) {
        errno = ELOOP;
        return false;
    }
    // O_NOFOLLOW: a folder swapped for a link after the fstatat is refused, not entered.
    const int fd = ::openat(dirFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return false;
    DIR* dir = ::fdopendir(fd);
    if (!dir) {
        ::close(fd);
        return false;
    }
    bool ok = true;
    while (struct dirent* entry = ::readdir(dir)) {
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0)
            continue;
        // The call comes before && ok, so the walk goes on after a failure and removes as much as
        // it can.
        ok = removeEntry(fd, entry->d_name, depth + 1) && ok;
    }
    ::closedir(dir);
    // A folder with an entry that could not be removed is not empty, so removing it is not tried.
    if (!ok)
        return false;
    return ::unlinkat(dirFd, name, AT_REMOVEDIR) == 0 || errno == ENOENT;
}

} // namespace

bool CFolderTree::removeAt(int dirFd, const char* name)
{
    return removeEntry(dirFd, name, 0);
}

bool CFolderTree::remove(const QString& path, QString* reason)
{
    const QByteArray encoded = QFile::encodeName(path);
    if (removeEntry(AT_FDCWD, encoded.constData(), 0))
        return true;
    if (reason)
        *reason = QStringLiteral("cannot remove %1: %2")
                      .arg(path, QString::fromLocal8Bit(std::strerror(errno)));
    return false;
}

bool CFolderTree::syncFolder(const QString& path)
{
    const int fd =
        ::open(QFile::encodeName(path).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool ok = ::fsync(fd) == 0;
    ::close(fd);
    return ok;
}
