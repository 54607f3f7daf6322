#include "CLocalChannel.h"

#include <QDir>
#include <QFileInfo>

#include <unistd.h>

QString CLocalChannel::fullName(const QString& base)
{
    // $XDG_RUNTIME_DIR is the user's own (mode 0700): nobody else can squat the name there.
    const QString runtime = QString::fromLocal8Bit(qgetenv("XDG_RUNTIME_DIR"));
    if (!runtime.isEmpty()) {
        const QFileInfo dir(runtime);
        if (dir.isDir() && dir.isWritable() && dir.ownerId() == ::getuid())
            return QDir::cleanPath(runtime + "/" + base);
    }
    return QStringLiteral("%1-%2").arg(base).arg(::getuid());
}
