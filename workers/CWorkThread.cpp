/*
 * A base worker thread runs one body at a time and reports through message, progress and finish
 * signals. Its static file helpers report through whichever worker calls them. setRun stores the
 * run and resets its result only while no body runs; run calls the virtual runBody and emits
 * finish, and the result is ok only if no stop was requested. Once teardown begins, messages are
 * dropped. copyPath copies recursively, refuses to copy a folder into itself, and replaces an
 * existing file only through a temporary copy.
 */
#include "CWorkThread.h"

#include "CArchiveTool.h"
#include "CPaths.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QSet>

namespace {

Q_LOGGING_CATEGORY(lcWorkThread, "uvc.workers.thread")

// A folder counts as being copied into itself when the target lies inside the source.
bool isInside(const QString& path, const QString& folder)
{
    // canonicalFilePath is empty for a folder that does not exist, so a missing folder contains
    // nothing.
    const QString f = QFileInfo(folder).canonicalFilePath();
    const QString p = QFileInfo(path).absoluteFilePath();
    if (f.isEmpty())
        return false;
    // The target may not exist yet: compare against its nearest existing ancestor.
    QString probe = p;
    // Walks up to the nearest existing ancestor, stopping where absolutePath returns itself: for
    // /a/b/new/x with only /a/b existing, probe ends at /a/b.
    while (!probe.isEmpty() && !QFileInfo::exists(probe)) {
        const QString up = QFileInfo(probe).absolutePath();
        if (up == probe)
            break;
        probe = up;
    }
    const QString c = QFileInfo(probe).canonicalFilePath();
    // The '/' suffix keeps /data/ab from matching /data/a; a canonical folder "/" contains every
    // resolvable path.
    return c == f || c.startsWith(f + '/') || (f == QLatin1String("/") && !c.isEmpty());
}

// Copies a file onto a path that exists, keeping the old file until the copy is complete.
bool replaceFile(const QString& source, const QString& target)
{
    const QFileInfo dst(target);
    QString temp;
    // Takes the first free name from ".<name>.part0" to ".<name>.part99" in the target's folder.
    for (int i = 0; i < 100; ++i) {
        temp = dst.absolutePath() + "/." + dst.fileName() + ".part" + QString::number(i);
        if (!QFileInfo::exists(temp))
            break;
    }
    if (!QFile::copy(source, temp))
        return false;
    // The old target goes only after the copy exists; QFile::rename does not overwrite, hence the
    // removal before it.
    if (!CWorkThread::removePath(target)) {
        QFile::remove(temp);
        CWorkThread::threadMessage(QStringLiteral("Fail to rm %1").arg(target), 'x');
        return false;
    }
    if (!QFile::rename(temp, target)) {
        QFile::remove(temp);
        return false;
    }
    return true;
}

bool sameFile(const QString& a, const QString& b)
{
    // A path that cannot be resolved never matches.
    const QString ca = QFileInfo(a).canonicalFilePath();
    return !ca.isEmpty() && ca == QFileInfo(b).canonicalFilePath();
}

bool copyEntry(const QString& source, const QString& destination, bool overwrite,
               QSet<QString>& active);

bool copyFolder(const QFileInfo& src, const QString& destination, bool overwrite,
                QSet<QString>& active)
{
    const QString target = destination + '/' + src.fileName();
    const QString canonical = src.canonicalFilePath();
    // A folder copied onto itself is already there.
    if (QFileInfo(target).canonicalFilePath() == canonical)
        return true;
    // A target inside the source, or a link back up the tree, would never end.
    if (active.contains(canonical) || isInside(target, canonical)) {
        CWorkThread::threadMessage(
            QStringLiteral("Can't copy %1 into itself").arg(src.absoluteFilePath()), 'x');
        return false;
    }
    if (!QDir(target).exists() && !QDir().mkpath(target)) {
        CWorkThread::threadMessage(QStringLiteral("Fail to make dir %1").arg(target), 'x');
        return false;
    }
    // Removed again on both returns below, so active names only the folders on the current
    // recursion path.
    active.insert(canonical);
    // Entries that are not both readable and writable are not copied.
    const QFileInfoList entries =
        QDir(src.absoluteFilePath())
            .entryInfoList(QDir::Files | QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot |
                               QDir::Readable | QDir::Writable,
                           QDir::Unsorted);
    for (const QFileInfo& entry : entries) {
        if (!copyEntry(entry.absoluteFilePath(), target, overwrite, active)) {
            CWorkThread::threadMessage(
                QStringLiteral("Fail to copy %1 to %2").arg(entry.absoluteFilePath(), target), 'x');
            active.remove(canonical);
            return false;
        }
    }
    active.remove(canonical);
    return true;
}

bool copyEntry(const QString& source, const QString& destination, bool overwrite,
               QSet<QString>& active)
{
    const QFileInfo src(source);
    if (!src.exists()) {
        CWorkThread::threadMessage(QStringLiteral("%1 doesn't exist").arg(source), 'x');
        return false;
    }
    const QFileInfo dst(destination);
    // An existing destination decides by its kind; a missing one is taken as a file for a file
    // source and as a folder for a folder source.
    const bool destIsFile = dst.exists() ? dst.isFile() : !src.isDir();

    if (src.isDir()) {
        if (destIsFile) {
            CWorkThread::threadMessage(QStringLiteral("%1 is not the dir address").arg(destination),
                                       'x');
            return false;
        }
        return copyFolder(src, destination, overwrite, active);
    }

    // An existing file destination is the target itself; for a folder destination the file goes
    // inside it under its own name.
    QString target = destination;
    if (destIsFile) {
        if (!dst.exists()) {
            const QString parent = dst.absolutePath();
            if (!QDir(parent).exists())
                CWorkThread::makeDir(parent);
            return QFile::copy(src.absoluteFilePath(), destination);
        }
    } else {
        if (!QDir(destination).exists() && !QDir().mkpath(destination)) {
            CWorkThread::threadMessage(QStringLiteral("Fail to make dir %1").arg(destination), 'x');
            return false;
        }
        target = destination + '/' + src.fileName();
        if (!QFileInfo::exists(target))
            return QFile::copy(src.absoluteFilePath(), target);
    }
    // Without overwrite an existing target is kept; a target that resolves to the source is also
    // left alone.
    if (!overwrite || sameFile(src.absoluteFilePath(), target))
        return true;
    return replaceFile(src.absoluteFilePath(), target);
}

} // namespace

CWorkThread::CWorkThread(QObject* parent) : QThread(parent)
{
    registerMetaTypes();
}

CWorkThread::~CWorkThread()
{
    // waitForBody sets the stop and teardown flags first, so the body can see m_stop and its
    // messages are no longer emitted.
    if (waitForBody(2000))
        return;
    qCWarning(lcWorkThread) << "worker body still running 2 s after destruction began;"
                            << "waiting for it to return";
    // Its messages are dropped and nothing it sends waits for this thread: it will return.
    wait();
}

void CWorkThread::registerMetaTypes()
{
    CRunResult::registerMetaTypes();
}

bool CWorkThread::waitForBody(unsigned long msecs)
{
    m_destroying = true;
    m_stop = true;
    return wait(msecs);
}

bool CWorkThread::setRun(ENUM_RUN_TYPE type, const AArray& param)
{
    // While a body runs, setRun is refused and the current run's type, parameters and result stay
    // as they are.
    if (isRunning())
        return false;
    m_runType = type;
    m_param = param;
    m_stop = false;
    // A fresh, not-ok result for the new type, so no reason from the previous run carries over.
    m_result = CRunResult(type, false);
    m_lastProgress = 0.0f;
    runAccepted();
    return true;
}

bool CWorkThread::stop()
{
    m_stop = true;
    return true;
}

bool CWorkThread::isActive() const
{
    // A requested stop makes the worker count as inactive at once, before its body returns.
    return !m_stop && isRunning();
}

void CWorkThread::sendMessage(const QString& text, QChar type)
{
    // Once the worker is being torn down nobody reads its lines: the receiver may be going
    // too.
    if (m_destroying)
        return;
    // A run's reason is its last failure line, the one the user saw last.
    if (type == QLatin1Char('x') && QThread::currentThread() == this)
        m_result.reason = text;
    emit setMessageSignal(text, type);
}

void CWorkThread::threadMessage(const QString& text, QChar type)
{
    // Only worker threads report: a failure on another thread is its caller's to say.
    if (auto* worker = qobject_cast<CWorkThread*>(QThread::currentThread()))
        worker->sendMessage(text, type);
}

void CWorkThread::setProgressRange(double start, double end)
{
    m_rangeStart = start;
    m_rangeEnd = end;
}

void CWorkThread::setSubProgressRange(double from, double to)
{
    m_subStart = from;
    m_subEnd = to;
}

void CWorkThread::reportProgress(float x)
{
    // Maps the sub-range onto the outer range: with range 0.2..0.6 and sub 0.5..1.0, a = 0.4, b =
    // 0.6, and x = 0.5 reports 0.5.
    const double a = m_rangeStart + (m_rangeEnd - m_rangeStart) * m_subStart;
    const double b = m_rangeStart + (m_rangeEnd - m_rangeStart) * m_subEnd;
    const float p = static_cast<float>(a + (b - a) * x);
    // Emits near 0 or 1, or after a rise of at least 0.0009 since the last emitted value; a lower
    // value is emitted only near an end.
    if (p < 0.00001 || p > 0.99999 || p - m_lastProgress >= 0.0009) {
        m_lastProgress = p;
        emit setProgressSignal(p);
    }
}

void CWorkThread::run()
{
    const bool body = runBody(m_runType, m_param);
    // A body that succeeded still counts as failed when a stop was requested during it.
    const bool fRet = body && !m_stop && isRunning();
    qCDebug(lcWorkThread) << "run" << m_runType << "ended, body" << body << "result" << fRet;
    m_result.runType = m_runType;
    m_result.ok = fRet;
    emit finish(m_runType, fRet, m_result);
}

bool CWorkThread::runBody(ENUM_RUN_TYPE type, AArray& param)
{
    Q_UNUSED(param)
    sendMessage(QStringLiteral("Unimplement 'runBody(%1,param)'!").arg(int(type)), 'x');
    return false;
}

bool CWorkThread::makeDir(const QString& path)
{
    if (QDir(path).exists())
        return true;
    return QDir().mkpath(path);
}

bool CWorkThread::removePath(const QString& path)
{
    if (path.isEmpty()) {
        threadMessage(QStringLiteral("%1 is invalid address").arg(path), 'x');
        return false;
    }
    const QFileInfo info(path);
    // A dangling link still counts as there: it can and should be removed.
    if (!info.exists() && !info.isSymLink()) {
        threadMessage(QStringLiteral("OOPs~ '%1' doesn't exist").arg(path), '!');
        // Nothing to remove counts as success, with a '!' notice rather than a failure line.
        return true;
    }
    // A link to a folder is removed as a file, so the folder it points to is left alone.
    if (!info.isDir() || info.isSymLink()) {
        QFile file(path);
        if (file.remove())
            return true;
        // Another program may still hold the file (a scanner, the tool that wrote it).
        QThread::msleep(2000);
        if (file.remove())
            return true;
        threadMessage(
            QStringLiteral("OOPs~ Fail to remove file %1!--%2").arg(path, file.errorString()), 'x');
        return false;
    }
    // A failed recursive removal is tried once more at once.
    if (QDir(path).removeRecursively() || QDir(path).removeRecursively())
        return true;
    threadMessage(QStringLiteral("OOPs~ Fail to remove directory %1!").arg(path), 'x');
    return false;
}

bool CWorkThread::copyPath(const QString& source, const QString& destination, bool overwrite)
{
    QSet<QString> active;
    return copyEntry(source, destination, overwrite, active);
}

bool CWorkThread::decompress(const QString& archive, QString& outputFolder,
                             const QString& subfolder, const QString& password)
{
    if (!QFileInfo::exists(archive)) {
        threadMessage(QStringLiteral("Fail to decompress!Can't find %1").arg(archive), 'x');
        return false;
    }
    // outputFolder is changed in place, so the caller learns the folder actually extracted into.
    if (!subfolder.trimmed().isEmpty())
        outputFolder = outputFolder + "/" + subfolder;
    CArchiveTool tool(CPaths::path(PathKind::SevenZip));
    // A blank or whitespace-only password becomes an empty QString; any other password is passed
    // unchanged, spaces included.
    const bool ok = tool.extract(archive, password.trimmed().isEmpty() ? QString() : password,
                                 outputFolder, QString());
    // A refused archive says why; a failing tool is reported by the caller.
    if (!tool.refusal().isEmpty())
        threadMessage(tool.refusal(), 'x');
    return ok;
}
