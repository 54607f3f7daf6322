#pragma once

#include <QByteArray>
#include <QString>

// Small text files of the kernel's trees (sysfs, procfs), read once and bounded: the last
// path component is not followed when it is a link, and anything longer than the limit is
// taken as unreadable.
class CSysFile
{
public:
    // The file's bytes without the trailing line break; false when it cannot be opened as
    // a regular file, or holds more than `limit` bytes.
    static bool read(const QString& path, int limit, QByteArray* text);
    // The same, every byte as it is: for small binary files (a signature).
    static bool readBytes(const QString& path, int limit, QByteArray* bytes);
    // The target of the link at `path` (at most `limit` bytes), or empty.
    static QByteArray linkTarget(const QString& path, int limit);
};
