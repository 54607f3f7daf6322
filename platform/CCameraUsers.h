#pragma once

#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

// Which processes hold a USB camera's video nodes open: the camera's serial leads through
// sysfs (<sys>/class/video4linux/videoN/device, up to the USB device's `serial`) to its
// /dev/videoN nodes, and the nodes through <proc>/PID/fd links to the processes. The roots
// are /sys and /proc, or UVC_SYSFS_ROOT and UVC_PROC_ROOT. What cannot be read is skipped.
class CCameraUsers
{
public:
    static constexpr int MaxNodes = 64;
    static constexpr int MaxProcesses = 8192;
    static constexpr int MaxFdsPerProcess = 4096;

    struct User
    {
        qint64 pid = 0;
        // The program's name from comm, printable.
        QString name;
    };

    static QString defaultSysRoot();
    static QString defaultProcRoot();

    // The camera's nodes as "/dev/videoN".
    static QStringList nodesOf(const QString& sysRoot, const QString& serial);
    // The processes with one of the nodes open, leaving out this process and `skip`.
    static QList<User> usersOf(const QString& procRoot, const QStringList& nodes,
                               const QSet<qint64>& skip);
};
