/*
 * Builds a throw-away environment for one test process inside a temporary folder. The constructor
 * points the XDG data, config, cache and runtime variables into that folder and clears
 * UVC_DATA_DIR. It copies the shipped configs and res trees into an app folder, links tools/7z to
 * a 7-Zip found on PATH, and hands the app folder to the controller. The data folder is then
 * whatever the controller derives under the temporary XDG_DATA_HOME.
 */
#include "CTestEnv.h"

#include "CController.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

namespace {

// Copies every file and folder under from, hidden ones included, to the same relative place under
// to. QFile::copy never overwrites, so a file already at the target is kept.
void copyTree(const QString& from, const QString& to)
{
    QDir().mkpath(to);
    QDirIterator it(from, QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QString target = to + '/' + QDir(from).relativeFilePath(path);
        if (it.fileInfo().isDir())
            QDir().mkpath(target);
        else
            QFile::copy(path, target);
    }
}

} // namespace

CTestEnv::CTestEnv()
{
    qputenv("XDG_DATA_HOME", QFile::encodeName(root() + "/data-home"));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(root() + "/config-home"));
    qputenv("XDG_CACHE_HOME", QFile::encodeName(root() + "/cache-home"));
    // Programs are started from private copies in the runtime folder: keep those here too.
    QDir().mkpath(root() + "/runtime");
    // Owner-only access, because Qt's standard paths warn about an XDG_RUNTIME_DIR with wider
    // permissions.
    QFile::setPermissions(root() + "/runtime",
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(root() + "/runtime"));
    // A data folder chosen for the demo must not leak into a test.
    qunsetenv("UVC_DATA_DIR");
    const QString app = appFolder();
    copyTree(QStringLiteral(UVC_SOURCE_DIR "/configs"), app + "/configs");
    copyTree(QStringLiteral(UVC_SOURCE_DIR "/res"), app + "/res");
    QDir().mkpath(app + "/tools");
    QDir().mkpath(app + "/res/runtime");
    // When no 7-Zip tool is on PATH no link is made, so tools/7z does not exist for the test.
    const QString tool = sevenZip();
    if (!tool.isEmpty())
        QFile::link(tool, app + "/tools/7z");
    CController::setAppFolder(app);
}

CTestEnv::~CTestEnv() = default;

QString CTestEnv::appFolder() const
{
    return root() + "/app";
}

QString CTestEnv::dataFolder() const
{
    return CController::getPath(PATH_DATA);
}

// A file that cannot be opened is skipped silently: the path comes back whether or not anything
// was written.
QString CTestEnv::writeFile(const QString& path, const QByteArray& content)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        file.write(content);
    return path;
}

QByteArray CTestEnv::readFile(const QString& path, const QByteArray& missing)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : missing;
}

QString CTestEnv::sevenZip()
{
    // The first of these names found on PATH wins; the result is empty when none is found.
    for (const char* name : {"7zz", "7z", "7za"}) {
        const QString path = QStandardPaths::findExecutable(QString::fromLatin1(name));
        if (!path.isEmpty())
            return path;
    }
    return QString();
}
