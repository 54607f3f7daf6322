#pragma once

#include <QString>
#include <QtGlobal>

// Names of the program's local channels. A plain local socket name is shared by every user
// of the machine, so each channel is a socket in a folder only this user can enter: the
// user's runtime folder when there is one, otherwise a folder of our own in the temporary
// folder (0700, ours, no link), and another name beside it when someone else took that.
class CLocalChannel
{
public:
    // The socket path for `base`; empty (with a warning) when no private folder can be had.
    static QString fullName(const QString& base);

    // The private folder fullName uses when there is no runtime folder: the first of
    // "<temp>/uvc-updater-<uid>", "...-1", ... that is (or is now made, 0700) a folder of
    // ours, no link, that nobody else may write. Empty when none is.
    static QString privateFolder();

    // True when the socket at `path` may be ours: a socket owned by this user (checked
    // without following a link). Asked before connecting.
    static bool isOwnSocket(const QString& path);
    // True when the process at the other end of a connected local socket runs as this user.
    static bool isOwnPeer(qintptr descriptor);
    // The process id at the other end of a connected local socket, or 0.
    static qint64 peerPid(qintptr descriptor);
};
