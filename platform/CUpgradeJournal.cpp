/*
 * Keeps a small journal of an application folder's upgrade in a data folder and cleans up after
 * one that was cut short. lock holds an exclusive non-blocking flock on upgrade.lock until unlock
 * or destruction, so a second updater on the same data folder fails at once. write replaces
 * upgrade.state through a temporary file and rename; read parses it strictly and reports anything
 * unexpected as a damaged journal. repair uses a Switching entry's device and inode to say whether
 * the switch happened, restores an old-style backup, deletes leftover sibling folders and removes
 * the journal; takeResult reports and removes a finished Updated or Failed entry.
 */
#include "CUpgradeJournal.h"

#include "CFolderTree.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSysInfo>
#include <QXmlStreamReader>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// read accepts only a journal whose first line is exactly this text.
const char kHeader[] = "uvc-upgrade-state 1";
// Limit, in characters, for a journal value: oneLine cuts at it and read refuses longer values.
constexpr int kMaxValue = 1024;
constexpr qint64 kMaxCatalog = qint64(1) << 20;

QString errorText()
{
    return QString::fromLocal8Bit(std::strerror(errno));
}

// Sets reason only when one is given and always returns false, so callers can write "return
// fail(...)".
bool fail(QString* reason, const QString& text)
{
    if (reason)
        *reason = text;
    return false;
}

// Reads a plain file of this user once, without following a link, at most bound bytes.
QByteArray readOwnFile(const QString& path, qint64 bound, bool* found, QString* reason)
{
    *found = false;
    // O_NOFOLLOW makes a link at the path fail instead of being followed, O_NONBLOCK keeps a
    // planted FIFO from blocking the open, and fstat then checks the opened object itself; found
    // stays false on any open failure, and only a missing file leaves reason untouched, which lets
    // callers tell "no file" from "cannot open".
    const int fd =
        ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        if (errno != ENOENT)
            fail(reason, QStringLiteral("cannot open %1: %2").arg(path, errorText()));
        return QByteArray();
    }
    *found = true;
    struct stat st;
    QByteArray data;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::getuid()) {
        fail(reason, QStringLiteral("%1 is not a plain file of this user").arg(path));
    } else if (st.st_size > bound) {
        fail(reason, QStringLiteral("%1 is larger than %2 bytes").arg(path).arg(bound));
    } else {
        // One byte more than the stat size is read, so a file that grew past bound after fstat is
        // caught: with bound 1024 and size 1024, a 1025th byte makes got exceed bound and the read
        // fail.
        data.resize(int(st.st_size) + 1);
        qint64 got = 0;
        // Retries a read cut by a signal and stops at end of file or on an error, keeping what was
        // read.
        while (got < data.size()) {
            const ssize_t n = ::read(fd, data.data() + got, size_t(data.size() - got));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            got += n;
        }
        if (got > bound) {
            fail(reason, QStringLiteral("%1 is larger than %2 bytes").arg(path).arg(bound));
            data.clear();
        } else {
            data.resize(int(got));
            // A success clears reason; read takes an empty reason to mean the data is good.
            if (reason)
                reason->clear();
        }
    }
    ::close(fd);
    return data;
}

QString kindName(CUpgradeJournal::Kind kind)
{
    switch (kind) {
    case CUpgradeJournal::Switching:
        return QStringLiteral("switching");
    case CUpgradeJournal::Updated:
        return QStringLiteral("updated");
    case CUpgradeJournal::Failed:
        return QStringLiteral("failed");
    // None gives an empty name; read only tries the three named kinds, so an empty state value
    // never matches.
    default:
        return QString();
    }
}

// One line of the journal: no control character, bounded.
QString oneLine(const QString& text)
{
    // Control characters such as '\n', '\r' and '\t' become spaces so a value cannot break the
    // one-line-per-key format, and at most kMaxValue characters are kept; read refuses a value
    // that oneLine would change.
    QString line;
    for (const QChar c : text) {
        if (line.size() >= kMaxValue)
            break;
        line += c.category() == QChar::Other_Control ? QChar(' ') : c;
    }
    return line;
}

bool isVersion(const QString& text)
{
    // Allows only ASCII letters and digits and ".", "-", "+" and "_", at most 64 of them:
    // "1.2.3-rc1" passes, "1.2 beta" fails; an empty text passes, so write checks for empty
    // separately.
    if (text.size() > 64)
        return false;
    for (const QChar c : text) {
        if (!(c.isLetterOrNumber() && c.unicode() < 128) && c != '.' && c != '-' && c != '+' &&
            c != '_')
            return false;
    }
    return true;
}

bool sameFolder(const QString& a, const QString& b)
{
    // Compares the cleaned texts only, so "/opt/app/" equals "/opt/app", but links are not
    // resolved.
    return QDir::cleanPath(a) == QDir::cleanPath(b);
}

// The old updater moved replaced files into ".<name>.upgrade-backup" one by one: a run cut
// short there left the only copy of some old files in it. They go back to their places.
bool restoreBackup(const QString& backup, const QString& appFolder)
{
    struct stat st;
    // lstat, so a link at the backup path is not followed and counts as no backup.
    if (::lstat(QFile::encodeName(backup).constData(), &st) != 0 || !S_ISDIR(st.st_mode))
        return false;
    QStringList files;
    // A breadth-first walk from the backup's root (the empty relative path); a link to a folder is
    // listed as a file, so it is moved as a link and not entered.
    QList<QString> pending{QString()};
    while (!pending.isEmpty()) {
        const QString relative = pending.takeFirst();
        const QDir dir(backup + (relative.isEmpty() ? QString() : "/" + relative));
        const QFileInfoList entries = dir.entryInfoList(QDir::AllEntries | QDir::Hidden |
                                                        QDir::System | QDir::NoDotAndDotDot);
        for (const QFileInfo& info : entries) {
            const QString name =
                relative.isEmpty() ? info.fileName() : relative + "/" + info.fileName();
            if (info.isDir() && !info.isSymLink())
                pending.append(name);
            else
                files.append(name);
        }
    }
    // Missing parent folders are made first; rename replaces any file at the target, and the
    // result is true when at least one file went back.
    bool any = false;
    for (const QString& file : qAsConst(files)) {
        const QString target = appFolder + "/" + file;
        QDir().mkpath(QFileInfo(target).absolutePath());
        if (::rename(QFile::encodeName(backup + "/" + file).constData(),
                     QFile::encodeName(target).constData()) == 0)
            any = true;
    }
    return any;
}

} // namespace

// The data folder is kept cleaned, and every journal, log and lock name is built from it.
CUpgradeJournal::CUpgradeJournal(const QString& dataFolder) : m_data(QDir::cleanPath(dataFolder)) {}

CUpgradeJournal::~CUpgradeJournal()
{
    unlock();
}

QString CUpgradeJournal::path() const
{
    return m_data + QStringLiteral("/upgrade.state");
}

QString CUpgradeJournal::logPath() const
{
    return m_data + QStringLiteral("/upgrade.log");
}

bool CUpgradeJournal::lock(QString* reason)
{
    // A second lock while the lock is held succeeds without opening anything.
    if (m_lockFd >= 0)
        return true;
    QDir().mkpath(m_data);
    const QString file = m_data + QStringLiteral("/upgrade.lock");
    // The lock file is made 0600 if missing; a link refuses to open, fstat requires a plain file
    // of this user, and LOCK_NB makes a running updater's lock fail at once instead of waiting;
    // the lock lasts while m_lockFd stays open.
    const int fd = ::open(QFile::encodeName(file).constData(),
                          O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
    if (fd < 0)
        return fail(reason, QStringLiteral("cannot open %1: %2").arg(file, errorText()));
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::getuid()) {
        ::close(fd);
        return fail(reason, QStringLiteral("%1 is not a plain file of this user").arg(file));
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return fail(reason, QStringLiteral("another update of this program is running"));
    }
    m_lockFd = fd;
    return true;
}

void CUpgradeJournal::unlock()
{
    // Closing the descriptor releases the flock.
    if (m_lockFd >= 0)
        ::close(m_lockFd);
    m_lockFd = -1;
}

bool CUpgradeJournal::write(const Entry& entry, QString* reason) const
{
    // For example, a Switching entry is written as "uvc-upgrade-state 1", "state=switching",
    // "folder=/opt/app", "from=1.0", "to=1.1", "device=2049", "inode=131", each line ending in
    // '\n'.
    QByteArray text = QByteArray(kHeader) + '\n';
    text += "state=" + kindName(entry.kind).toUtf8() + '\n';
    text += "folder=" + oneLine(entry.folder).toUtf8() + '\n';
    // A version that fails isVersion is left out instead of written, so read never meets a bad
    // from or to.
    if (isVersion(entry.from) && !entry.from.isEmpty())
        text += "from=" + entry.from.toUtf8() + '\n';
    if (isVersion(entry.to) && !entry.to.isEmpty())
        text += "to=" + entry.to.toUtf8() + '\n';
    // Only a Switching entry records device and inode, and read requires both for it.
    if (entry.kind == Switching) {
        text += "device=" + QByteArray::number(entry.device) + '\n';
        text += "inode=" + QByteArray::number(entry.inode) + '\n';
    }
    if (!entry.reason.isEmpty())
        text += "reason=" + oneLine(entry.reason).toUtf8() + '\n';

    QDir().mkpath(m_data);
    const QString temp = path() + QStringLiteral(".new");
    const QByteArray tempName = QFile::encodeName(temp);
    // Whatever is planted at the temporary name goes; a link is removed, never followed.
    ::unlink(tempName.constData());
    const int fd =
        ::open(tempName.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return fail(reason, QStringLiteral("cannot write %1: %2").arg(temp, errorText()));
    // fchmod sets exactly 0600 whatever the umask did to the created mode, and fsync puts the
    // contents on disk before the rename makes them the journal.
    bool ok = ::fchmod(fd, 0600) == 0 &&
              ::write(fd, text.constData(), size_t(text.size())) == ssize_t(text.size()) &&
              ::fsync(fd) == 0;
    ok = ::close(fd) == 0 && ok;
    // rename replaces the journal in one step, so a reader sees the old journal or the new one
    // whole; on any failure the temporary file is removed.
    if (!ok || ::rename(tempName.constData(), QFile::encodeName(path()).constData()) != 0) {
        const QString error = errorText();
        ::unlink(tempName.constData());
        return fail(reason, QStringLiteral("cannot write %1: %2").arg(path(), error));
    }
    CFolderTree::syncFolder(m_data);
    return true;
}

CUpgradeJournal::Entry CUpgradeJournal::read(QString* reason) const
{
    // Cleared first because readOwnFile leaves reason as it was for a missing file, which then
    // gives a None entry with an empty reason.
    if (reason)
        reason->clear();
    bool found = false;
    const QByteArray data = readOwnFile(path(), maxSize, &found, reason);
    Entry entry;
    if (!found || (reason && !reason->isEmpty()))
        return entry;
    const QList<QByteArray> lines = data.split('\n');
    // Splitting text that ends in '\n' leaves an empty last element, which the loop skips; the
    // header check and the final newline reject a journal cut off mid-write.
    bool ok = !lines.isEmpty() && lines.first() == kHeader && data.endsWith('\n');
    QStringList seen;
    bool hasDevice = false;
    bool hasInode = false;
    for (int i = 1; ok && i < lines.size() - 1; ++i) {
        const QString line = QString::fromUtf8(lines.at(i));
        const int equals = line.indexOf('=');
        const QString key = line.left(equals);
        const QString value = line.mid(equals + 1);
        // The key must be non-empty and new, and the value bounded and free of control characters;
        // any bad line makes the whole journal damaged.
        if (equals <= 0 || seen.contains(key) || value.size() > kMaxValue ||
            oneLine(value) != value) {
            ok = false;
            break;
        }
        seen << key;
        if (key == QLatin1String("state")) {
            for (Kind kind : {Switching, Updated, Failed}) {
                if (value == kindName(kind))
                    entry.kind = kind;
            }
            // A state other than the three kind names leaves None and fails the journal.
            ok = entry.kind != None;
        } else if (key == QLatin1String("folder")) {
            entry.folder = value;
            // The folder must be absolute and already clean: "/opt/app" passes, "/opt/app/" and
            // "/opt/../app" fail.
            ok = value.startsWith('/') && QDir::cleanPath(value) == value;
        } else if (key == QLatin1String("from") || key == QLatin1String("to")) {
            (key == QLatin1String("from") ? entry.from : entry.to) = value;
            ok = isVersion(value);
        } else if (key == QLatin1String("reason")) {
            entry.reason = value;
        } else if (key == QLatin1String("device") || key == QLatin1String("inode")) {
            bool number = false;
            const quint64 n = value.toULongLong(&number);
            // The first character must be a digit, which rules out the signs and spaces
            // toULongLong would otherwise take; 20 digits is the most a 64-bit value needs.
            ok = number && value.size() <= 20 && value.at(0).isDigit();
            (key == QLatin1String("device") ? entry.device : entry.inode) = n;
            (key == QLatin1String("device") ? hasDevice : hasInode) = true;
        } else {
            ok = false;
        }
    }
    // A journal needs a state and a folder, and a Switching one also needs device and inode.
    ok = ok && entry.kind != None && !entry.folder.isEmpty() &&
         (entry.kind != Switching || (hasDevice && hasInode));
    if (!ok) {
        fail(reason, QStringLiteral("%1 is not an update journal").arg(path()));
        return Entry();
    }
    return entry;
}

bool CUpgradeJournal::remove() const
{
    const bool ok = CFolderTree::remove(path());
    CFolderTree::syncFolder(m_data);
    return ok;
}

QStringList CUpgradeJournal::leftovers(const QString& appFolder)
{
    const QFileInfo app(QDir::cleanPath(appFolder));
    // For "/opt/app" these are "/opt/.app.upgrade-new", "-old", "-stage" and "-backup"; repair
    // relies on the backup being last.
    const QString base = app.absolutePath() + "/." + app.fileName() + ".upgrade-";
    return {base + "new", base + "old", base + "stage", base + "backup"};
}

QString CUpgradeJournal::repair(const QString& appFolder)
{
    const QString app = QDir::cleanPath(appFolder);
    QString damaged;
    // damaged gets read's reason, which is non-empty only for an unreadable or malformed journal.
    const Entry entry = read(&damaged);
    // Only a Switching entry for this same folder is acted on; a valid entry for another folder
    // stays untouched.
    const bool ours = entry.kind == Switching && sameFolder(entry.folder, app);

    QStringList present;
    for (const QString& leftover : leftovers(app)) {
        struct stat st;
        // lstat, so a link left at a leftover name counts as present without being followed.
        if (::lstat(QFile::encodeName(leftover).constData(), &st) == 0)
            present << leftover;
    }
    // Nothing recorded, nothing left and no damage: an empty text.
    if (!ours && present.isEmpty() && damaged.isEmpty())
        return QString();

    QStringList sentences;
    if (ours) {
        struct stat st;
        // When the application path now is the object whose device and inode were recorded, the
        // switch happened; otherwise the old folder is still in place.
        const bool switched = ::lstat(QFile::encodeName(app).constData(), &st) == 0 &&
                              quint64(st.st_dev) == entry.device &&
                              quint64(st.st_ino) == entry.inode;
        const QString to = entry.to.isEmpty() ? QString() : QStringLiteral(" to ") + entry.to;
        if (switched)
            sentences << QStringLiteral("An interrupted update%1 was completed.").arg(to);
        else
            sentences << QStringLiteral("An interrupted update%1 was undone; %2 stays.")
                             .arg(to, entry.from.isEmpty() ? QStringLiteral("the old version")
                                                           : entry.from);
    }
    const QString backup = leftovers(app).last();
    // The backup is restored before the leftovers are deleted, since the loop below removes the
    // backup folder too.
    if (present.contains(backup) && restoreBackup(backup, app))
        sentences << QStringLiteral("Old files that an interrupted update had set aside were put "
                                    "back into %1.")
                         .arg(app);
    QStringList left;
    for (const QString& leftover : qAsConst(present)) {
        QString why;
        // Each leftover that cannot be removed adds its reason, and the others are still tried.
        if (!CFolderTree::remove(leftover, &why))
            left << why;
    }
    // Said only when leftovers were present and no other sentence explains them.
    if (!ours && !present.isEmpty() && sentences.isEmpty())
        sentences << QStringLiteral("What an interrupted update left beside %1 was removed; the "
                                    "application folder is as it was.")
                         .arg(app);
    if (!left.isEmpty())
        sentences << QStringLiteral("Remove by hand what is left (%1).").arg(left.join("; "));
    CFolderTree::syncFolder(QFileInfo(app).absolutePath());
    // The journal goes when it was this folder's Switching entry or damaged.
    if (ours || !damaged.isEmpty())
        remove();
    if (!damaged.isEmpty() && sentences.isEmpty())
        sentences << QStringLiteral("A damaged update journal was removed (%1).").arg(damaged);
    // The sentences form one message, for example "An interrupted update to 1.1 was completed."
    // followed by any others.
    return sentences.join(' ');
}

QString CUpgradeJournal::takeResult(const QString& appFolder, bool* failed, QString* version)
{
    if (failed)
        *failed = false;
    if (version)
        version->clear();
    const Entry entry = read();
    // A Switching or None entry, or one for another folder, gives an empty text and leaves the
    // journal.
    if ((entry.kind != Updated && entry.kind != Failed) || !sameFolder(entry.folder, appFolder))
        return QString();
    if (version)
        *version = entry.to;
    // The journal is removed before the message is returned, so each result is reported once.
    remove();
    if (entry.kind == Updated)
        return entry.to.isEmpty() ? QStringLiteral("The application was updated.")
                                  : QStringLiteral("Updated to %1.").arg(entry.to);
    if (failed)
        *failed = true;
    const QString to = entry.to.isEmpty() ? QString() : QStringLiteral(" to ") + entry.to;
    const QString stays = entry.from.isEmpty() ? QStringLiteral("The old version")
                                               : QStringLiteral("Version ") + entry.from;
    // For example, to "1.1", from "1.0" and reason "disk full" give "The update to 1.1 failed:
    // disk full. Version 1.0 is still installed; try the update again later or ask the publisher."
    return QStringLiteral("The update%1 failed: %2. %3 is still installed; try the update again "
                          "later or ask the publisher.")
        .arg(to, entry.reason.isEmpty() ? QStringLiteral("no reason was given") : entry.reason,
             stays);
}

bool CUpgradeJournal::appendLog(const QString& line) const
{
    QDir().mkpath(m_data);
    // Local time as "yyMMdd hh:mm:ss", with the text passed through oneLine so each entry stays
    // one line.
    const QByteArray text =
        QStringLiteral("[%1] %2\n")
            .arg(QDateTime::currentDateTime().toString("yyMMdd hh:mm:ss"), oneLine(line))
            .toUtf8();
    // O_APPEND makes every write land at the end of the log; a link refuses to open, and only a
    // plain file is written.
    const int fd =
        ::open(QFile::encodeName(logPath()).constData(),
               O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    struct stat st;
    const bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
                    ::write(fd, text.constData(), size_t(text.size())) == ssize_t(text.size());
    ::close(fd);
    return ok;
}

QString CUpgradeJournal::folderVersion(const QString& folder)
{
    bool found = false;
    QString ignored;
    const QByteArray data =
        readOwnFile(folder + QStringLiteral("/configs/app.xml"), kMaxCatalog, &found, &ignored);
    // Any trouble reading configs/app.xml, including a missing file, gives an empty version.
    if (!found || !ignored.isEmpty())
        return QString();
    // A file element's os is matched without regard to case against either the product type or the
    // kernel type, for example "ubuntu" or "linux".
    const QStringList systems = {QSysInfo::productType(), QSysInfo::kernelType()};
    QXmlStreamReader xml(data);
    int depth = 0;
    int fileDepth = -1;
    QString os;
    QString version;
    // Reading stops after 64 open levels, so a deeply nested file cannot keep the loop going.
    while (!xml.atEnd() && depth < 64) {
        const QXmlStreamReader::TokenType token = xml.readNext();
        if (token == QXmlStreamReader::StartElement) {
            ++depth;
            const QStringRef name = xml.name();
            // A file element inside another file element does not start a new one; os and version
            // count only as its direct children, and depth goes back down because readElementText
            // consumes their end tags.
            if (name == QLatin1String("file") && fileDepth < 0) {
                fileDepth = depth;
                os.clear();
                version.clear();
            } else if (fileDepth > 0 && depth == fileDepth + 1 && name == QLatin1String("os")) {
                os = xml.readElementText().trimmed();
                --depth;
            } else if (fileDepth > 0 && depth == fileDepth + 1 &&
                       name == QLatin1String("version")) {
                version = xml.readElementText().trimmed();
                --depth;
            }
        } else if (token == QXmlStreamReader::EndElement) {
            // At the end of each file element its version is returned when its os matches and the
            // version is valid, so the first matching file wins; otherwise the search goes on with
            // the next file.
            if (depth == fileDepth) {
                fileDepth = -1;
                for (const QString& system : systems) {
                    if (os.compare(system, Qt::CaseInsensitive) == 0 && isVersion(version))
                        return version;
                }
            }
            --depth;
        }
    }
    return QString();
}

int CUpgradeJournal::removeStaleStartFolders(const QString& runtimeFolder, qint64 minAgeSeconds)
{
    if (runtimeFolder.isEmpty())
        return 0;
    const QString root = QDir::cleanPath(runtimeFolder);
    // The runtime folder is opened as a folder without following a link, and every entry is
    // checked and removed relative to rootFd.
    const int rootFd = ::open(QFile::encodeName(root).constData(),
                              O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (rootFd < 0)
        return 0;
    const time_t now = ::time(nullptr);
    QStringList candidates;
    // dup is needed because closedir closes the descriptor it was given, while rootFd stays in use
    // for fstatat and removeAt.
    if (DIR* dir = ::fdopendir(::dup(rootFd))) {
        while (struct dirent* entry = ::readdir(dir)) {
            const QString name = QFile::decodeName(entry->d_name);
            if (!name.startsWith(QLatin1String("uvc-start-")))
                continue;
            struct stat st;
            // A candidate is a real folder, not a link, owned by this user with no group or other
            // permission bits, unchanged for at least minAgeSeconds.
            if (::fstatat(rootFd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 ||
                !S_ISDIR(st.st_mode) || st.st_uid != ::getuid() || (st.st_mode & 077) != 0 ||
                now - st.st_mtime < minAgeSeconds)
                continue;
            candidates << name;
        }
        ::closedir(dir);
    }
    // What runs from a start folder still needs it. Looked up only when there is an old
    // folder: reading every process's link is most of a command's start otherwise.
    QStringList running;
    if (!candidates.isEmpty()) {
        const QStringList pids =
            QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
        for (const QString& pid : pids) {
            // Numeric /proc entries are processes; symLinkTarget gives an empty text for one whose
            // link cannot be read.
            if (!pid.isEmpty() && pid.at(0).isDigit())
                running << QFile::symLinkTarget(QStringLiteral("/proc/%1/exe").arg(pid));
        }
    }
    QStringList stale;
    for (const QString& name : qAsConst(candidates)) {
        // The trailing slash keeps a program in "uvc-start-abc" from counting as inside
        // "uvc-start-ab".
        const QString prefix = root + "/" + name + "/";
        bool inUse = false;
        for (const QString& exe : qAsConst(running))
            inUse = inUse || exe.startsWith(prefix);
        if (!inUse)
            stale << name;
    }
    int removed = 0;
    for (const QString& name : qAsConst(stale)) {
        // Each folder is removed relative to rootFd, and only successful removals are counted.
        if (CFolderTree::removeAt(rootFd, QFile::encodeName(name).constData()))
            ++removed;
    }
    ::close(rootFd);
    return removed;
}
