/*
 * Gives each program folder from two roots, the application folder and the per-user data folder.
 * The roots are worked out under one mutex and cached until a setter or resolve clears them.
 * path() copies both roots while it holds the lock and builds the derived folders after releasing
 * it, so a reader on any thread gets a matching pair. prepareDataFolder makes the data root
 * private through CPrivateFile.
 */
#include "CPaths.h"

#include "CPrivateFile.h"

#include <QCoreApplication>
#include <QDir>
#include <QLoggingCategory>
#include <QMutex>
#include <QMutexLocker>
#include <QStandardPaths>

Q_LOGGING_CATEGORY(lcPaths, "uvc.platform")

namespace {

struct Folders
{
    // False at start and after each setter, so the next path() resolves again and picks up the new
    // override.
    bool resolved = false;
    QString appOverride;
    QString dataOverride;
    QString app;
    QString data;
};

QMutex s_lock;
Folders s_folders;

// With s_lock held.
void resolveLocked()
{
    Folders& f = s_folders;
    f.app = !f.appOverride.isEmpty() ? f.appOverride
                                     : QDir::cleanPath(QCoreApplication::applicationDirPath());
    // Order of choice: the setter's override, then UVC_DATA_DIR, then Qt's per-user
    // AppDataLocation with the application name added; an empty value falls through to the next.
    QString data = f.dataOverride;
    if (data.isEmpty())
        data = QString::fromLocal8Bit(qgetenv("UVC_DATA_DIR"));
    if (data.isEmpty())
        data = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) + "/" +
               QCoreApplication::applicationName();
    f.data = QDir::cleanPath(data);
    f.resolved = true;
}

} // namespace

QString CPaths::path(PathKind kind)
{
    QString app;
    QString data;
    {
        QMutexLocker locker(&s_lock);
        if (!s_folders.resolved)
            resolveLocked();
        app = s_folders.app;
        data = s_folders.data;
    }
    // Only Data and Ini hang off the data folder; every other kind hangs off the application
    // folder. With app "/opt/uvc", SevenZip is "/opt/uvc/tools/7z".
    switch (kind) {
    case PathKind::App:
        return app;
    case PathKind::Data:
        return data;
    case PathKind::Css:
        return QDir::cleanPath(app + "/res/css");
    case PathKind::Languages:
        return QDir::cleanPath(app + "/res/languages");
    case PathKind::Configs:
        return QDir::cleanPath(app + "/configs");
    case PathKind::Ini:
        return QDir::cleanPath(data + "/ini");
    case PathKind::SevenZip:
        return QDir::cleanPath(app + "/tools/7z");
    case PathKind::Runtime:
        return QDir::cleanPath(app + "/res/runtime");
    }
    return QString();
}

void CPaths::resolve()
{
    QMutexLocker locker(&s_lock);
    resolveLocked();
}

void CPaths::setAppFolder(const QString& folder)
{
    QMutexLocker locker(&s_lock);
    s_folders.appOverride = folder.isEmpty() ? QString() : QDir::cleanPath(folder);
    s_folders.resolved = false;
}

void CPaths::setDataFolder(const QString& folder)
{
    QMutexLocker locker(&s_lock);
    s_folders.dataOverride = folder.isEmpty() ? QString() : QDir::cleanPath(folder);
    s_folders.resolved = false;
}

bool CPaths::prepareDataFolder()
{
    // Downloads, settings, the login reply and the history are the user's alone, and
    // another local user must not plant links in the folder we write to.
    QString error;
    if (CPrivateFile::makeFolder(path(PathKind::Data), &error))
        return true;
    qCWarning(lcPaths).noquote() << error;
    return false;
}
