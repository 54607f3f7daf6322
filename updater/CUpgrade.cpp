/*
 * Runs one update of an installed application. run checks the three arguments, locks the journal
 * and lets it repair an earlier run, waits for the program to exit, and verifies the manifest
 * against the installed trusted keys. It then builds a complete new folder beside the application
 * folder and swaps the two with renameat2 RENAME_EXCHANGE. State passes between the steps in
 * members: paths from checkArguments, the manifest from verifyPackage, the new folder's identity,
 * version and file count from build, and m_reason and m_refused from failure for the journal
 * entry. File work goes through descriptors opened relative to folder descriptors with O_NOFOLLOW,
 * and step marks named points that environment variables can trace, stop, kill or fail.
 */
#include "CUpgrade.h"

#include "CFd.h"
#include "CFolderTree.h"
#include "CKeyStore.h"
#include "CTrustCheck.h"
#include "CUpgradeJournal.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QThread>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Used when UVC_UPGRADE_WAIT_MS is unset, unparsable or negative.
constexpr int kDefaultWaitMs = 30000;
constexpr int kPollMs = 100;
// A manifest is a line per file; a few megabytes list far more files than any application.
constexpr qint64 kMaxManifest = qint64(4) << 20;
// The limit for both recursive walks, syncFolders and copyOldTree.
constexpr int kMaxDepth = 64;
// Reads and writes go in chunks of 64 KiB.
constexpr int kChunk = 1 << 16;

QString errorText()
{
    return QString::fromLocal8Bit(strerror(errno));
}


int openFolderAt(int dirFd, const char* name)
{
    // With O_DIRECTORY and O_NOFOLLOW, a link standing in place of a folder fails to open instead
    // of being followed.
    return ::openat(dirFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

// The folder that holds the last part of relative below rootFd, walked part by part without
// following a link; with create, missing folders are made (0755).
int openParent(int rootFd, const QString& relative, bool create)
{
    // For "lib/x/a.so" the loop opens lib and then x and returns a new descriptor of x; for a name
    // without a slash it returns a duplicate of rootFd. The caller owns the result, and -1 comes
    // back on any failure.
    const QStringList parts = relative.split('/');
    CFd current(::dup(rootFd));
    for (int i = 0; i + 1 < parts.size() && current.valid(); ++i) {
        const QByteArray name = QFile::encodeName(parts.at(i));
        int next = openFolderAt(current.get(), name.constData());
        // Only a missing folder is created, and only when create is set; any other error leaves
        // current invalid, which ends the loop.
        if (next < 0 && errno == ENOENT && create) {
            if (::mkdirat(current.get(), name.constData(), 0755) != 0)
                return -1;
            next = openFolderAt(current.get(), name.constData());
            // fchmod sets 0755 whatever the umask made mkdirat produce.
            if (next >= 0 && ::fchmod(next, 0755) != 0) {
                ::close(next);
                return -1;
            }
        }
        current.reset(next);
    }
    const int fd = current.get();
    return fd < 0 ? -1 : ::dup(fd);
}

// Programs and libraries run; everything else is data. Nobody else may write either.
mode_t installedMode(const QString& name, mode_t packaged)
{
    // A name such as "libfoo.so.1" counts as a library. For example, packaged 0700 gives 0755, a
    // 0644 library gives 0755, and a 0644 script gives 0644.
    const bool library = name.endsWith(QLatin1String(".so")) || name.contains(QLatin1String(".so."));
    return (packaged & 0111) || library ? 0755 : 0644;
}

bool writeAll(int fd, const char* data, qint64 size)
{
    // Loops over short writes and retries on EINTR; a write of zero bytes counts as failure so the
    // loop cannot spin.
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size_t(size));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        size -= n;
    }
    return true;
}

// Copies the open file from into a new file name of folder toFd with the given mode, at most
// bound bytes, hashing exactly the bytes written. Empty hash on failure (errno set).
QByteArray copyInto(int from, int toFd, const QString& name, mode_t mode, qint64 bound)
{
    const QByteArray encoded = QFile::encodeName(name);
    // O_EXCL makes an existing name fail rather than be overwritten, and fchmod then applies the
    // mode whatever the umask.
    CFd to(::openat(toFd, encoded.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                   mode));
    if (!to.valid() || ::fchmod(to.get(), mode) != 0)
        return QByteArray();
    QCryptographicHash hash(QCryptographicHash::Sha256);
    QByteArray buffer(kChunk, Qt::Uninitialized);
    qint64 total = 0;
    for (;;) {
        const ssize_t n = ::read(from, buffer.data(), size_t(buffer.size()));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return QByteArray();
        if (n == 0)
            break;
        total += n;
        // Checked before the chunk is written, so no more than bound bytes ever reach the new
        // file; errno EFBIG feeds the caller's message.
        if (total > bound) {
            errno = EFBIG;
            return QByteArray();
        }
        hash.addData(buffer.constData(), int(n));
        if (!writeAll(to.get(), buffer.constData(), n))
            return QByteArray();
    }
    // The data is on disk before the hash is returned, so a non-empty result means both written
    // and synced.
    if (::fsync(to.get()) != 0)
        return QByteArray();
    return hash.result().toHex();
}

// fsync of every folder below fd, innermost first, then of fd itself.
bool syncFolders(int fd, int depth)
{
    if (depth > kMaxDepth)
        return false;
    bool ok = true;
    // fdopendir takes over the duplicate, which closedir closes, so fd stays open for the fsync at
    // the end and for the caller.
    if (DIR* dir = ::fdopendir(::dup(fd))) {
        while (struct dirent* entry = ::readdir(dir)) {
            if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0)
                continue;
            struct stat st;
            // Links and non-folders are skipped, so the walk never follows a link out of the tree.
            if (::fstatat(fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(st.st_mode))
                continue;
            CFd sub(openFolderAt(fd, entry->d_name));
            // ok is carried along so the remaining folders are still synced after one of them
            // fails.
            ok = sub.valid() && syncFolders(sub.get(), depth + 1) && ok;
        }
        ::closedir(dir);
    } else {
        ok = false;
    }
    return ::fsync(fd) == 0 && ok;
}

} // namespace

int CUpgrade::waitLimitMs()
{
    bool ok = false;
    const int limit = qEnvironmentVariableIntValue("UVC_UPGRADE_WAIT_MS", &ok);
    // Zero is accepted and means isRunning is checked once without waiting.
    return ok && limit >= 0 ? limit : kDefaultWaitMs;
}

// A process runs the program when its /proc exe link names it. The kernel adds " (deleted)" when
// the file has been removed or replaced. Our own pid is skipped, and links that cannot be read
// come back empty and match nothing.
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
        // The private copy is removed on every way out of run.
        removeOwnCopy();
        return BadArguments;
    }
    log(QStringLiteral("update of %1 from %2").arg(m_app, m_package));
    CUpgradeJournal journal(m_data);
    QString why;
    // A held lock means another update works on this folder, so nothing is touched.
    if (!journal.lock(&why)) {
        log(QStringLiteral("refused: %1; nothing changed").arg(why));
        flushLog();
        removeOwnCopy();
        return StillRunning;
    }
    // Whatever an earlier run left is finished or undone before anything else.
    const QString repaired = journal.repair(m_app);
    if (!repaired.isEmpty())
        log(repaired);
    // Read after the repair, so it reflects the folder as any earlier run left it.
    m_from = CUpgradeJournal::folderVersion(m_app);

    int result = Updated;
    // Each step runs only when the one before it succeeded; m_refused separates faults of the
    // package (NotTrusted) from faults in building or switching (SwapFailed).
    if (!waitForExit())
        result = StillRunning;
    else if (!verifyPackage())
        result = NotTrusted;
    else if (!build() || !switchFolders(journal))
        result = m_refused ? NotTrusted : SwapFailed;

    if (result != Updated) {
        QString left;
        // A half-built new folder is removed; a remove that leaves something behind is only
        // logged.
        if (!CFolderTree::remove(m_new, &left))
            log(left);
        CUpgradeJournal::Entry entry;
        entry.kind = CUpgradeJournal::Failed;
        entry.folder = m_app;
        entry.from = m_from;
        entry.to = m_to;
        entry.reason = m_reason;
        // The Failed entry records the from and to versions and m_reason for the next run and for
        // the program.
        if (!journal.write(entry, &why))
            log(why);
        journal.unlock();
        // The program quit for the update; without it the user would be left with nothing.
        if (result != StillRunning)
            startProgram(QStringLiteral("the old version"));
    } else {
        journal.unlock();
        log(QStringLiteral("%1 files installed").arg(m_files));
        // Failing the "restart" step on purpose skips the restart and still reports Updated.
        if (step(QStringLiteral("restart")) && !startProgram(QStringLiteral("the new version")))
            result = NotStarted;
    }
    flushLog();
    removeOwnCopy();
    return result;
}

bool CUpgrade::checkArguments(const QStringList& arguments)
{
    // The name is read before the count is checked, so that even a refusal can log where the
    // program keeps its data.
    if (arguments.size() > 2)
        m_name = arguments.at(2);
    // Without a usable name the log still goes where the program would keep its own.
    const bool plainName = !m_name.isEmpty() && !m_name.contains('/') &&
                           m_name != QLatin1String(".") && m_name != QLatin1String("..");
    QCoreApplication::setApplicationName(plainName ? m_name : QStringLiteral("uvc-updater"));
    const QString overridden = qEnvironmentVariable("UVC_DATA_DIR");
    // UVC_DATA_DIR takes the place of the standard data location.
    const QString data = !overridden.isEmpty()
                             ? overridden
                             : QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) +
                                   "/" + QCoreApplication::applicationName();
    m_data = QDir::cleanPath(data);
    m_logFile = m_data + "/upgrade.log";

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
        // Both the package folder and the application folder must be absolute and existing
        // folders.
        if (QDir::isRelativePath(arguments.at(i))) {
            log(QStringLiteral("refused: '%1' is not an absolute path").arg(arguments.at(i)));
            return false;
        }
        if (!QFileInfo(arguments.at(i)).isDir()) {
            log(QStringLiteral("refused: '%1' is not a folder").arg(arguments.at(i)));
            return false;
        }
    }
    // Canonical paths resolve links, so the overlap test below compares real locations.
    m_package = QFileInfo(arguments.at(0)).canonicalFilePath();
    m_app = QFileInfo(arguments.at(1)).canonicalFilePath();
    // Appending "/" means /opt/app and /opt/app/pkg overlap while /opt/app and /opt/app2 do not;
    // the root folder is never accepted as the application folder.
    if (m_package == m_app || m_package.startsWith(m_app + "/") ||
        m_app.startsWith(m_package + "/") || m_app == QLatin1String("/")) {
        log(QStringLiteral("refused: the package folder '%1' and the application folder '%2' "
                           "overlap")
                .arg(arguments.at(0), arguments.at(1)));
        return false;
    }
    const QStringList siblings = CUpgradeJournal::leftovers(m_app);
    // leftovers gives the two sibling paths in order: the new folder first, then the old one.
    m_new = siblings.at(0);
    m_old = siblings.at(1);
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
            // The limit in seconds, for example 30000 ms gives 30.
            m_reason = QStringLiteral("the program still ran after %1 s").arg(limit / 1000.0);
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
    // The keys of the installed program decide, never keys that came with the package: its
    // configs/trusted-keys changed by the key lists the program accepted, each checked here
    // again from those installed keys (a list that does not hold is not used). The manifest
    // is read once: the bytes verified are the bytes parsed.
    QString note;
    const CTrustedKeys keys = CKeyStore::effective(m_app + "/configs/trusted-keys",
                                                   m_data + '/' + CKeyStore::keptName(), &note);
    if (!note.isEmpty())
        log(note);
    const QString manifest = m_package + "/" + CManifest::fileName();
    QString reason;
    bool ok = false;
    // The manifest read is bounded by 4 MiB and returned only together with ok; parse then works
    // on exactly these bytes.
    const QByteArray text = CTrustCheck::readVerified(manifest, keys, kMaxManifest, &ok, &reason);
    // parse must come before matches, which uses the map it fills.
    if (!ok || !m_manifest.parse(text, &reason) || !m_manifest.matches(m_package, &reason)) {
        m_reason = QStringLiteral("the package was refused (%1)").arg(reason);
        log(QStringLiteral("package refused: %1; nothing changed").arg(reason));
        return false;
    }
    return true;
}

bool CUpgrade::failure(const QString& reason, bool refused)
{
    // Always returns false, so callers can return it directly. refused marks a fault of the
    // package, which run turns into NotTrusted.
    m_refused = refused;
    m_reason = refused ? QStringLiteral("the package was refused (%1)").arg(reason) : reason;
    log(refused ? QStringLiteral("package refused: %1; nothing changed").arg(reason)
                : QStringLiteral("%1; nothing changed").arg(reason));
    return false;
}

bool CUpgrade::step(const QString& name)
{
    // The order matters: the step is traced first, then stopped, killed or failed, so a trace
    // shows every step that was reached.
    const QString trace = qEnvironmentVariable("UVC_UPGRADE_TRACE");
    if (!trace.isEmpty()) {
        QFile file(trace);
        if (file.open(QIODevice::WriteOnly | QIODevice::Append))
            file.write(name.toUtf8() + '\n');
    }
    // Tests stop the updater here to change what it works on before the step runs.
    if (qEnvironmentVariable("UVC_UPGRADE_STOP_AT") == name)
        ::raise(SIGSTOP);
    if (qEnvironmentVariable("UVC_UPGRADE_KILL_AT") == name)
        ::raise(SIGKILL);
    if (qEnvironmentVariable("UVC_UPGRADE_FAIL_AT") == name) {
        // EINVAL for "exchange" sends switchFolders down the branch for file systems without an
        // atomic exchange.
        errno = name == QLatin1String("exchange") ? EINVAL : EIO;
        return false;
    }
    return true;
}

bool CUpgrade::build()
{
    QString reason;
    // A new folder left by an earlier attempt is cleared first, since copyInto refuses names that
    // already exist.
    if (!CFolderTree::remove(m_new, &reason))
        return failure(reason);
    const QByteArray newName = QFile::encodeName(m_new);
    if (::mkdir(newName.constData(), 0755) != 0)
        return failure(QStringLiteral("cannot make %1: %2").arg(m_new, errorText()));
    CFd newFd(::open(newName.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat st;
    if (!newFd.valid() || ::fchmod(newFd.get(), 0755) != 0 || ::fstat(newFd.get(), &st) != 0)
        return failure(QStringLiteral("cannot make %1: %2").arg(m_new, errorText()));
    // Device and inode identify the built folder in the Switching entry, whatever path it has
    // later.
    m_newDevice = quint64(st.st_dev);
    m_newInode = quint64(st.st_ino);

    CFd packageFd(::open(QFile::encodeName(m_package).constData(),
                        O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!packageFd.valid())
        return failure(QStringLiteral("cannot open %1: %2").arg(m_package, errorText()), true);
    const QStringList files = m_manifest.files();
    for (const QString& file : files) {
        // copyPackageFile has already called failure, so its reason is kept.
        if (!copyPackageFile(packageFd.get(), newFd.get(), file))
            return false;
    }
    // The new version is read from the built folder, not from the package.
    m_to = CUpgradeJournal::folderVersion(m_new);
    // The package lists the complete application; what else is in the old folder (a
    // vendor's library, a link to a tool) belongs to this installation and stays.
    CFd oldFd(::open(QFile::encodeName(m_app).constData(),
                    O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!oldFd.valid())
        return failure(QStringLiteral("cannot open %1: %2").arg(m_app, errorText()));
    // Runs after the package files are in place, so package entries always win over old ones of
    // the same name.
    if (!copyOldTree(oldFd.get(), newFd.get(), QString(), 0))
        return false;
    // Every folder is synced before the switch, so the exchanged folder is complete on disk.
    if (!step(QStringLiteral("sync")) || !syncFolders(newFd.get(), 0))
        return failure(QStringLiteral("cannot write %1 to the disk: %2").arg(m_new, errorText()));
    return true;
}

bool CUpgrade::copyPackageFile(int packageFd, int newFd, const QString& file)
{
    const QString name = file.section('/', -1);
    const QByteArray encoded = QFile::encodeName(name);
    CFd from(-1);
    // Without create, a missing or linked parent folder leaves from invalid, which is refused
    // below.
    const CFd fromDir(openParent(packageFd, file, false));
    if (fromDir.valid())
        from.reset(::openat(fromDir.get(), encoded.constData(),
                            O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat st;
    // A link, socket, FIFO or device (or a folder turned into a link) is refused.
    if (!from.valid() || ::fstat(from.get(), &st) != 0 || !S_ISREG(st.st_mode))
        return failure(QStringLiteral("'%1' in the package is not a plain file").arg(file), true);
    // The size is checked before copying, and copyInto enforces the same bound in case the file
    // grows while it is read.
    if (st.st_size > CTrustCheck::maxFileSize)
        return failure(QStringLiteral("'%1' in the package is larger than %2 bytes")
                           .arg(file)
                           .arg(CTrustCheck::maxFileSize),
                       true);
    if (!step(QStringLiteral("copy ") + file))
        return failure(QStringLiteral("cannot write '%1' into %2: %3").arg(file, m_new, errorText()));
    // Parent folders are created as needed, each 0755.
    const CFd toDir(openParent(newFd, file, true));
    const QByteArray hash =
        toDir.valid() ? copyInto(from.get(), toDir.get(), name, installedMode(name, st.st_mode),
                                 CTrustCheck::maxFileSize)
                      : QByteArray();
    if (hash.isEmpty())
        return failure(QStringLiteral("cannot write '%1' into %2: %3").arg(file, m_new, errorText()));
    // What was hashed is what was written: the bytes installed are the bytes checked.
    if (hash != m_manifest.hash(file))
        return failure(QStringLiteral("'%1' does not match its hash in the manifest").arg(file),
                       true);
    ++m_files;
    return true;
}

bool CUpgrade::copyOldTree(int oldFd, int newFd, const QString& prefix, int depth)
{
    // Also guards against links or folder loops that would nest the walk without end.
    if (depth > kMaxDepth)
        return failure(QStringLiteral("'%1' of %2 is nested too deeply").arg(prefix, m_app));
    QList<QByteArray> names;
    if (DIR* dir = ::fdopendir(::dup(oldFd))) {
        while (struct dirent* entry = ::readdir(dir)) {
            if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
                names << QByteArray(entry->d_name);
        }
        ::closedir(dir);
    } else {
        return failure(QStringLiteral("cannot read %1/%2: %3").arg(m_app, prefix, errorText()));
    }
    // Sorted so that the copy order, and therefore the traced step names, are the same on every
    // run.
    std::sort(names.begin(), names.end());
    for (const QByteArray& name : qAsConst(names)) {
        const QString relative = prefix + QFile::decodeName(name);
        struct stat st;
        struct stat there;
        if (::fstatat(oldFd, name.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        // An entry already present in the new folder came from the package.
        const bool taken = ::fstatat(newFd, name.constData(), &there, AT_SYMLINK_NOFOLLOW) == 0;
        // The package's own entries win; only a folder of both is looked into.
        if (taken && !(S_ISDIR(st.st_mode) && S_ISDIR(there.st_mode)))
            continue;
        if (S_ISDIR(st.st_mode)) {
            if (!taken && (::mkdirat(newFd, name.constData(), 0755) != 0))
                return failure(
                    QStringLiteral("cannot make '%1' in %2: %3").arg(relative, m_new, errorText()));
            const CFd oldSub(openFolderAt(oldFd, name.constData()));
            const CFd newSub(openFolderAt(newFd, name.constData()));
            // Kept folders also get 0755, including those the package already created.
            if (!oldSub.valid() || !newSub.valid() || ::fchmod(newSub.get(), 0755) != 0)
                return failure(
                    QStringLiteral("cannot copy '%1' into %2: %3").arg(relative, m_new, errorText()));
            if (!copyOldTree(oldSub.get(), newSub.get(), relative + "/", depth + 1))
                return false;
        } else if (S_ISLNK(st.st_mode)) {
            if (!step(QStringLiteral("copy ") + relative))
                return failure(
                    QStringLiteral("cannot copy '%1' into %2: %3").arg(relative, m_new, errorText()));
            char target[PATH_MAX];
            // One byte is left free for the terminating NUL written before symlinkat.
            const ssize_t n = ::readlinkat(oldFd, name.constData(), target, sizeof(target) - 1);
            if (n < 0 || (target[n] = '\0', ::symlinkat(target, newFd, name.constData()) != 0))
                return failure(
                    QStringLiteral("cannot copy '%1' into %2: %3").arg(relative, m_new, errorText()));
        } else if (S_ISREG(st.st_mode)) {
            if (!step(QStringLiteral("copy ") + relative))
                return failure(
                    QStringLiteral("cannot copy '%1' into %2: %3").arg(relative, m_new, errorText()));
            const CFd from(::openat(oldFd, name.constData(),
                                   O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
            struct stat opened;
            // Kept files have no size bound; the fstat after opening refuses anything that turned
            // into something other than a regular file.
            if (!from.valid() || ::fstat(from.get(), &opened) != 0 || !S_ISREG(opened.st_mode) ||
                copyInto(from.get(), newFd, QFile::decodeName(name),
                         installedMode(QFile::decodeName(name), opened.st_mode), LLONG_MAX)
                    .isEmpty())
                return failure(
                    QStringLiteral("cannot copy '%1' into %2: %3").arg(relative, m_new, errorText()));
        } else {
            // Sockets, FIFOs and devices are only logged, and the update goes on without them.
            log(QStringLiteral("'%1' of %2 is not a file, folder or link; not kept")
                    .arg(relative, m_app));
        }
    }
    return true;
}

bool CUpgrade::switchFolders(CUpgradeJournal& journal)
{
    CUpgradeJournal::Entry entry;
    entry.kind = CUpgradeJournal::Switching;
    entry.folder = m_app;
    entry.from = m_from;
    entry.to = m_to;
    entry.device = m_newDevice;
    entry.inode = m_newInode;
    QString reason;
    // The Switching entry is on disk before the exchange, so an interrupted run leaves the journal
    // enough to finish or undo the switch.
    if (!step(QStringLiteral("journal")) || !journal.write(entry, &reason))
        return failure(reason.isEmpty() ? QStringLiteral("cannot write %1: %2")
                                              .arg(journal.path(), errorText())
                                        : reason);
    // RENAME_EXCHANGE swaps both paths in one step; afterwards the m_new path holds the old
    // version.
    if (!step(QStringLiteral("exchange")) ||
        ::renameat2(AT_FDCWD, QFile::encodeName(m_new).constData(), AT_FDCWD,
                    QFile::encodeName(m_app).constData(), RENAME_EXCHANGE) != 0) {
        // These errors mean the file system lacks the exchange, as opposed to a failure of this
        // particular switch.
        if (errno == EINVAL || errno == ENOSYS || errno == ENOTSUP || errno == EOPNOTSUPP)
            return failure(QStringLiteral("this file system cannot switch the application folder "
                                          "atomically (%1)")
                               .arg(errorText()));
        return failure(QStringLiteral("cannot switch %1 and %2: %3").arg(m_new, m_app, errorText()));
    }
    log(QStringLiteral("switched to the new version in %1").arg(m_app));
    // From here on the new version is in place; what follows only tidies up. Whatever is
    // not tidied the journal leaves to the next run.
    const QString parent = QFileInfo(m_app).absolutePath();
    if (!step(QStringLiteral("sync parent")) || !CFolderTree::syncFolder(parent))
        log(QStringLiteral("cannot write %1 to the disk: %2").arg(parent, errorText()));
    // Moves the old version, now at m_new, to m_old before it is removed.
    bool tidy = step(QStringLiteral("aside")) &&
                ::rename(QFile::encodeName(m_new).constData(),
                         QFile::encodeName(m_old).constData()) == 0;
    if (!tidy)
        log(QStringLiteral("cannot rename %1 to %2: %3").arg(m_new, m_old, errorText()));
    tidy = tidy && step(QStringLiteral("remove old")) && CFolderTree::remove(m_old, &reason);
    // The Updated entry is written only after a complete tidy-up; otherwise the Switching entry
    // stays for the next run's repair.
    if (tidy && step(QStringLiteral("result"))) {
        entry.kind = CUpgradeJournal::Updated;
        if (!journal.write(entry, &reason))
            log(reason);
    } else {
        log(QStringLiteral("the old version is left beside the application folder; the next start "
                           "removes it"));
    }
    // True even when tidying fails, because the new version is already in place.
    return true;
}

bool CUpgrade::startProgram(const QString& which)
{
    const QString program = m_app + "/" + m_name;
    // The program starts detached, with the application folder as its working folder.
    if (QProcess::startDetached(program, QStringList(), m_app)) {
        log(QStringLiteral("started %1 (%2)").arg(program, which));
        return true;
    }
    log(QStringLiteral("cannot start %1 (%2); start it by hand").arg(program, which));
    return false;
}

void CUpgrade::removeOwnCopy()
{
    // The program starts this updater from a private copy ("uvc-start-*", 0700, in the
    // user's runtime folder); once it runs, the copy is no longer needed.
    const QString self = QFile::symLinkTarget(QStringLiteral("/proc/self/exe"));
    const QFileInfo info(self);
    const QString folder = info.absolutePath();
    // Only a copy in a folder named uvc-start-* is ever removed.
    if (!QFileInfo(folder).fileName().startsWith(QLatin1String("uvc-start-")))
        return;
    struct stat st;
    // lstat so that a link with that name is not followed; the folder must belong to the current
    // user and give no rights to group or others.
    if (::lstat(QFile::encodeName(folder).constData(), &st) != 0 || !S_ISDIR(st.st_mode) ||
        st.st_uid != ::getuid() || (st.st_mode & 077) != 0)
        return;
    CFolderTree::remove(folder);
}

void CUpgrade::log(const QString& line)
{
    // Timestamp in the form yyMMdd hh:mm:ss.
    const QString stamped = QStringLiteral("[%1] %2").arg(
        QDateTime::currentDateTime().toString("yyMMdd hh:mm:ss"), line);
    std::fprintf(stderr, "%s\n", stamped.toLocal8Bit().constData());
    m_pendingLog.append(stamped);
    // Each line is written out at once, so the log is complete up to any kill.
    flushLog();
}

void CUpgrade::flushLog()
{
    if (m_logFile.isEmpty() || m_pendingLog.isEmpty())
        return;
    QDir().mkpath(QFileInfo(m_logFile).absolutePath());
    const int fd = ::open(QFile::encodeName(m_logFile).constData(),
                          O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC,
                          0600);
    if (fd < 0)
        return;
    struct stat st;
    // Only a regular file is written to; otherwise the lines stay pending.
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        for (const QString& line : qAsConst(m_pendingLog)) {
            const QByteArray bytes = line.toUtf8() + '\n';
            writeAll(fd, bytes.constData(), bytes.size());
        }
        m_pendingLog.clear();
    }
    ::close(fd);
}
