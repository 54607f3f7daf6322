#include "CUpgrade.h"

#include "CTrustCheck.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QThread>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <unistd.h>

namespace {

constexpr int kDefaultWaitMs = 30000;
constexpr int kPollMs = 100;

bool renamePath(const QString& from, const QString& to)
{
    return ::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0;
}

QString errorText()
{
    return QString::fromLocal8Bit(strerror(errno));
}

} // namespace

int CUpgrade::waitLimitMs()
{
    bool ok = false;
    const int limit = qEnvironmentVariableIntValue("UVC_UPGRADE_WAIT_MS", &ok);
    return ok && limit >= 0 ? limit : kDefaultWaitMs;
}

bool CUpgrade::isRunning(const QString& executable)
{
    const QString wanted = QFileInfo(executable).absoluteFilePath();
    const QString deleted = wanted + QStringLiteral(" (deleted)");
    const QString self = QString::number(QCoreApplication::applicationPid());
    const QStringList pids =
        QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& pid : pids) {
        if (pid == self || pid.isEmpty() || !pid.at(0).isDigit())
            continue;
        const QString exe = QFile::symLinkTarget(QStringLiteral("/proc/%1/exe").arg(pid));
        if (exe == wanted || exe == deleted)
            return true;
    }
    return false;
}

int CUpgrade::run(const QStringList& arguments)
{
    if (!checkArguments(arguments)) {
        flushLog();
        return BadArguments;
    }
    log(QStringLiteral("update of %1 from %2").arg(m_app, m_package));
    int result = Updated;
    if (!waitForExit())
        result = StillRunning;
    else if (!verifyPackage())
        result = NotTrusted;
    else if (!stage() || !swap())
        result = SwapFailed;
    cleanUp();
    if (result == Updated) {
        log(QStringLiteral("%1 files replaced").arg(m_steps.size()));
        const QString program = m_app + "/" + m_name;
        if (QProcess::startDetached(program, QStringList(), m_app)) {
            log(QStringLiteral("started %1").arg(program));
        } else {
            log(QStringLiteral("cannot start %1").arg(program));
            result = NotStarted;
        }
    }
    flushLog();
    return result;
}

bool CUpgrade::checkArguments(const QStringList& arguments)
{
    if (arguments.size() > 2)
        m_name = arguments.at(2);
    // Without a usable name the log still goes where the program would keep its own.
    const bool plainName = !m_name.isEmpty() && !m_name.contains('/') &&
                           m_name != QLatin1String(".") && m_name != QLatin1String("..");
    QCoreApplication::setApplicationName(plainName ? m_name : QStringLiteral("uvc-updater"));
    const QString overridden = qEnvironmentVariable("UVC_DATA_DIR");
    const QString data = !overridden.isEmpty()
                             ? overridden
                             : QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) +
                                   "/" + QCoreApplication::applicationName();
    m_logFile = QDir::cleanPath(data + "/upgrade.log");

    if (arguments.size() != 3) {
        log(QStringLiteral("refused: expected 3 arguments (unpacked folder, application folder, "
                           "application name), got %1")
                .arg(arguments.size()));
        return false;
    }
    if (!plainName) {
        log(QStringLiteral("refused: the application name '%1' is not a plain file name")
                .arg(m_name));
        return false;
    }
    for (int i = 0; i < 2; ++i) {
        if (QDir::isRelativePath(arguments.at(i))) {
            log(QStringLiteral("refused: '%1' is not an absolute path").arg(arguments.at(i)));
            return false;
        }
        if (!QFileInfo(arguments.at(i)).isDir()) {
            log(QStringLiteral("refused: '%1' is not a folder").arg(arguments.at(i)));
            return false;
        }
    }
    m_package = QFileInfo(arguments.at(0)).canonicalFilePath();
    m_app = QFileInfo(arguments.at(1)).canonicalFilePath();
    if (m_package == m_app || m_package.startsWith(m_app + "/") ||
        m_app.startsWith(m_package + "/")) {
        log(QStringLiteral("refused: the package folder '%1' and the application folder '%2' "
                           "overlap")
                .arg(arguments.at(0), arguments.at(1)));
        return false;
    }
    const QFileInfo app(m_app);
    m_stage = app.absolutePath() + "/." + app.fileName() + ".upgrade-stage";
    m_backup = app.absolutePath() + "/." + app.fileName() + ".upgrade-backup";
    return true;
}

bool CUpgrade::waitForExit()
{
    const QString program = m_app + "/" + m_name;
    const int limit = waitLimitMs();
    QElapsedTimer timer;
    timer.start();
    while (isRunning(program)) {
        if (timer.elapsed() >= limit) {
            log(QStringLiteral("%1 still runs after %2 ms; nothing changed")
                    .arg(program)
                    .arg(limit));
            return false;
        }
        QThread::msleep(kPollMs);
    }
    return true;
}

bool CUpgrade::verifyPackage()
{
    // The keys of the installed program decide, never keys that came with the package.
    const QString keys = m_app + "/configs/trusted-keys";
    const QString manifest = m_package + "/" + CManifest::fileName();
    QString reason;
    if (!CTrustCheck::verify(manifest, keys, &reason)) {
        log(QStringLiteral("package refused: %1; nothing changed").arg(reason));
        return false;
    }
    QFile file(manifest);
    if (!file.open(QIODevice::ReadOnly) ||
        !m_manifest.parse(file.read(CTrustCheck::maxFileSize), &reason) ||
        !m_manifest.matches(m_package, &reason)) {
        log(QStringLiteral("package refused: %1; nothing changed").arg(reason));
        return false;
    }
    return true;
}

bool CUpgrade::stage()
{
    // Old files of an update that was cut short are nowhere else: never overwrite them.
    if (!QDir(m_backup).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot)) {
        log(QStringLiteral("an earlier update left old files in %1; restore or remove them "
                           "first; nothing changed")
                .arg(m_backup));
        m_backup.clear();
        return false;
    }
    QDir(m_stage).removeRecursively();
    QDir(m_backup).removeRecursively();
    if (!QDir().mkpath(m_stage) || !QDir().mkpath(m_backup)) {
        log(QStringLiteral("cannot make %1 or %2; nothing changed").arg(m_stage, m_backup));
        return false;
    }
    const QStringList files = m_manifest.files();
    for (const QString& file : files) {
        const QString target = m_stage + "/" + file;
        QDir().mkpath(QFileInfo(target).absolutePath());
        // The staged bytes are what gets installed, so they are the ones checked.
        if (!QFile::copy(m_package + "/" + file, target) ||
            CManifest::sha256(target) != m_manifest.hash(file)) {
            log(QStringLiteral("cannot stage '%1' in %2; nothing changed").arg(file, m_stage));
            return false;
        }
    }
    return true;
}

bool CUpgrade::swap()
{
    const QStringList files = m_manifest.files();
    for (const QString& file : files) {
        m_steps.append(Step{file});
        Step& step = m_steps.last();
        const QString target = m_app + "/" + file;
        const QFileInfo old(target);
        if (old.isDir() && !old.isSymLink()) {
            log(QStringLiteral("cannot replace '%1': a folder is in the way").arg(file));
            rollback();
            return false;
        }
        if (old.exists() || old.isSymLink()) {
            const QString kept = m_backup + "/" + file;
            QDir().mkpath(QFileInfo(kept).absolutePath());
            if (!renamePath(target, kept)) {
                log(QStringLiteral("cannot move '%1' aside: %2").arg(file, errorText()));
                rollback();
                return false;
            }
            step.moved = true;
        }
        // Folders made here are removed again on a rollback, innermost first.
        QStringList missing;
        for (QFileInfo dir(old.absolutePath()); !dir.exists(); dir = QFileInfo(dir.absolutePath()))
            missing.prepend(dir.absoluteFilePath());
        for (const QString& dir : missing) {
            if (!QDir().mkdir(dir)) {
                log(QStringLiteral("cannot make folder '%1': %2").arg(dir, errorText()));
                rollback();
                return false;
            }
            m_createdDirs.append(dir);
        }
        if (!renamePath(m_stage + "/" + file, target)) {
            log(QStringLiteral("cannot write '%1': %2").arg(file, errorText()));
            rollback();
            return false;
        }
        step.placed = true;
    }
    return true;
}

void CUpgrade::rollback()
{
    bool whole = true;
    for (int i = m_steps.size() - 1; i >= 0; --i) {
        const Step& step = m_steps.at(i);
        const QString target = m_app + "/" + step.file;
        if (step.placed && !QFile::remove(target))
            whole = false;
        if (step.moved && !renamePath(m_backup + "/" + step.file, target))
            whole = false;
    }
    for (int i = m_createdDirs.size() - 1; i >= 0; --i)
        QDir().rmdir(m_createdDirs.at(i));
    m_steps.clear();
    m_createdDirs.clear();
    if (whole)
        log(QStringLiteral("update failed; the old version is restored"));
    else
        log(QStringLiteral("update failed and the old version could not be restored whole; "
                           "the old files are kept in %1")
                .arg(m_backup));
    // A partial restore keeps its backup for whoever repairs the folder.
    if (!whole)
        m_backup.clear();
}

void CUpgrade::cleanUp()
{
    if (!m_stage.isEmpty())
        QDir(m_stage).removeRecursively();
    if (!m_backup.isEmpty())
        QDir(m_backup).removeRecursively();
}

void CUpgrade::log(const QString& line)
{
    const QString stamped = QStringLiteral("[%1] %2").arg(
        QDateTime::currentDateTime().toString("yyMMdd hh:mm:ss"), line);
    std::fprintf(stderr, "%s\n", stamped.toLocal8Bit().constData());
    m_pendingLog.append(stamped);
    flushLog();
}

void CUpgrade::flushLog()
{
    if (m_logFile.isEmpty() || m_pendingLog.isEmpty())
        return;
    QDir().mkpath(QFileInfo(m_logFile).absolutePath());
    QFile file(m_logFile);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Text))
        return;
    for (const QString& line : qAsConst(m_pendingLog))
        file.write(line.toUtf8() + '\n');
    m_pendingLog.clear();
}
