#pragma once

#include <QString>

// Folder work that never follows a symbolic link: whoever can write beside a folder may have
// planted a link where a folder is expected, and what the link points to must stay untouched.
class CFolderTree
{
public:
    // Removes what is at path: a link, file, socket or FIFO is unlinked itself; a folder is
    // emptied entry by entry (links in it unlinked, never followed) and removed. True when
    // nothing is left at path (also when nothing was there); else false with the reason.
    static bool remove(const QString& path, QString* reason = nullptr);
    // Removes the entry name of the open folder dirFd in the same way.
    static bool removeAt(int dirFd, const char* name);
    // Writes a folder's entries to the disk (fsync of the folder itself).
    static bool syncFolder(const QString& path);
};
