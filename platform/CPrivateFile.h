#pragma once

#include <QByteArray>
#include <QString>

// Files and folders of the per-user data folder, which another local user may try to
// reach: folders 0700, files 0600, and no symbolic link or special file is ever followed
// or written through. Every call reports a failure as false (or -1) with a sentence in
// *error.
class CPrivateFile
{
public:
    // Creates the folder (and missing parents) with mode 0700, or tightens an existing one
    // of ours to 0700. A link, something that is no folder, or a folder of another user is
    // refused.
    static bool makeFolder(const QString& path, QString* error);

    // A new, empty file of mode 0600 where `path` was: whatever was there before (a file or
    // a planted link) is removed first, and the file is then created exclusively, so a link
    // planted meanwhile makes it fail instead of being followed. Returns an open descriptor
    // for writing, or -1.
    static int createNew(const QString& path, QString* error);

    // Opens an existing file without following a link (flags as for open(2), O_CREAT
    // excluded) and accepts it only when it is a regular file of ours with one link.
    static int openExisting(const QString& path, int flags, QString* error);

    // Makes sure `path` is a private regular file before a library writes it by name (Qt's
    // settings, SQLite): creates it empty with mode 0600 when missing, tightens one of ours
    // to 0600, refuses a link or special file.
    static bool prepare(const QString& path, QString* error);

    // Writes `bytes` as the whole file, 0600: a new file under a temporary name beside it,
    // synced, then renamed over `path` (which replaces a link instead of following it).
    static bool write(const QString& path, const QByteArray& bytes, QString* error);

    // Renames the file open as `fd` from `from` to `to` (replacing what is there, a link
    // included, never following it) and checks that `to` is then that very file.
    static bool commit(int fd, const QString& from, const QString& to, QString* error);
};
