/*
 * Tests the file copy, remove and make-folder helpers of CWorkThread against a fresh temporary
 * folder that init builds for every test function. copyPath and removePath are table-driven: each
 * row seeds files, may lock some of them, runs the operation through COpWorker, then checks the
 * returned flag, the start of the first reported message and what is left on disk. Locking depends
 * on who runs the tests: root gets the file system's immutable flag, other users lose write
 * permission. cleanup must undo both kinds of lock before the temporary folder is dropped, or it
 * cannot be deleted.
 */
#include "COpWorker.h"
#include "CTestEnv.h"
#include "CWorkThread.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace {

using Files = QMap<QString, QString>; // relative path -> content; "-" means must be absent

// Creates missing parent folders first, so nested paths like src/sub/b.txt work; an existing file
// is truncated, so seeded rows replace init's content.
void write(const QString& path, const QString& content)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(content.toUtf8());
}

bool isRoot()
{
    // An effective uid of 0 ignores permission bits, which is why locking switches strategy on
    // this.
    return ::geteuid() == 0;
}

// Root may write and remove anything, except what is immutable (where the file system allows).
bool setImmutable(const QString& path, bool on)
{
    // A read-only open is enough for the flag ioctls and also works on folders, which
    // lock("locked") relies on.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK);
    if (fd < 0)
        return false;
    int flags = 0;
    // Reading the current flags first means only the immutable bit changes; the other attribute
    // bits are written back unchanged.
    bool ok = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    if (ok) {
        flags = on ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL;
        ok = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    }
    ::close(fd);
    // Returns false when the file system has no such flags or the caller lacks the privilege.
    return ok;
}

} // namespace

class tst_FileOps : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void copyPath_data();
    void copyPath();
    void removePath_data();
    void removePath();
    void makeDir();
    void mainThreadIsSilent();

private:
    // Only valid after init has created m_dir.
    QString at(const QString& rel) const { return m_dir->path() + '/' + rel; }
    QString fill(const QString& message) const
    {
        // Only strings holding %1 get the temporary path filled in; QString::arg on a string
        // without a placeholder emits a warning.
        return message.contains(QLatin1String("%1")) ? message.arg(m_dir->path()) : message;
    }
    // What cannot be changed: read-only for a user, immutable for root.
    void lock(const QString& rel)
    {
        if (isRoot()) {
            // Recorded before the flag is set, so cleanup also tries to clear any path whose
            // locking was attempted.
            m_locked << at(rel);
            QVERIFY2(setImmutable(at(rel), true), "cannot make a file immutable here");
        } else {
            // Read and execute stay, so a locked folder can still be listed and entered, but
            // nothing inside it can be created or removed.
            QFile::setPermissions(at(rel), QFile::ReadOwner | QFile::ExeOwner);
        }
    }
    std::unique_ptr<QTemporaryDir> m_dir;
    QStringList m_locked;
};

void tst_FileOps::init()
{
    // Resetting destroys the previous test's temporary folder before creating the next one.
    m_dir.reset(new QTemporaryDir);
    QVERIFY(m_dir->isValid());
    // src/ holds a file, a nested folder, a hidden file and a read-only file.
    write(at("src/a.txt"), "new");
    write(at("src/sub/b.txt"), "b");
    write(at("src/.hidden"), "h");
    write(at("src/ro.txt"), "ro");
    // Without owner write, the first copy row expects this entry not to be copied.
    QFile::setPermissions(at("src/ro.txt"), QFile::ReadOwner | QFile::ReadUser);
    QDir().mkpath(at("out"));
}

void tst_FileOps::cleanup()
{
    // Immutable entries must be cleared here, or the temporary folder could not be removed later.
    for (const QString& path : qAsConst(m_locked))
        setImmutable(path, false);
    m_locked.clear();
    // Gives the locked folder back its write permission so its contents can be deleted with the
    // temporary folder.
    if (QFileInfo::exists(at("locked")))
        QFile::setPermissions(at("locked"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

void tst_FileOps::copyPath_data()
{
    QTest::addColumn<QString>("source");
    QTest::addColumn<QString>("destination");
    QTest::addColumn<bool>("overwrite");
    QTest::addColumn<Files>("before");
    QTest::addColumn<bool>("expected");
    QTest::addColumn<QString>("message"); // "<type>:<text>" with %1 = temp folder, or empty
    QTest::addColumn<Files>("after");

    QTest::newRow("folder goes inside as a subfolder, read-only entry skipped")
        << "src"
        << "out" << false << Files() << true << QString()
        << Files{{"out/src/a.txt", "new"},
                 {"out/src/sub/b.txt", "b"},
                 {"out/src/.hidden", "h"},
                 {"out/src/ro.txt", "-"}};
    QTest::newRow("file onto existing file, no overwrite: old kept")
        << "src/a.txt"
        << "out/a.txt" << false << Files{{"out/a.txt", "old"}} << true << QString()
        << Files{{"out/a.txt", "old"}};
    QTest::newRow("file onto existing file, overwrite: replaced")
        << "src/a.txt"
        << "out/a.txt" << true << Files{{"out/a.txt", "old"}} << true << QString()
        << Files{{"out/a.txt", "new"}};
    // With overwrite off, the existing b.txt keeps "old" while the missing a.txt is still copied.
    QTest::newRow("folder onto existing files, overwrite only when asked")
        << "src"
        << "out" << false << Files{{"out/src/sub/b.txt", "old"}} << true << QString()
        << Files{{"out/src/sub/b.txt", "old"}, {"out/src/a.txt", "new"}};
    QTest::newRow("file onto existing folder goes inside")
        << "src/a.txt"
        << "out" << false << Files() << true << QString() << Files{{"out/a.txt", "new"}};
    QTest::newRow("file to a new path creates its parents")
        << "src/a.txt"
        << "out/deep/er/c.txt" << false << Files() << true << QString()
        << Files{{"out/deep/er/c.txt", "new"}};
    QTest::newRow("file onto itself with overwrite keeps it")
        << "src/a.txt"
        << "src/a.txt" << true << Files() << true << QString() << Files{{"src/a.txt", "new"}};
    QTest::newRow("folder onto a file fails")
        << "src"
        << "out/f.txt" << false << Files{{"out/f.txt", "f"}} << false
        << "x:%1/out/f.txt is not the dir address" << Files{{"out/f.txt", "f"}};
    QTest::newRow("missing source fails")
        << "nothing"
        << "out" << false << Files() << false << "x:%1/nothing doesn't exist" << Files();
    // The row is skipped unless run as root; the final check in copyPath also requires that no
    // ".part" file is left in out.
    QTest::newRow("file onto a file that cannot go: old kept, no temporary left")
        << "src/a.txt"
        << "out/locked.txt" << true << Files{{"out/locked.txt", "old"}} << false
        << "x:OOPs~ Fail to remove file %1/out/locked.txt!--" << Files{{"out/locked.txt", "old"}};
    QTest::newRow("folder into its own subfolder is refused")
        << "src"
        << "src/sub" << false << Files() << false << "x:Can't copy %1/src into itself"
        << Files{{"src/sub/src/a.txt", "-"}};
}

void tst_FileOps::copyPath()
{
    QFETCH(QString, source);
    QFETCH(QString, destination);
    QFETCH(bool, overwrite);
    QFETCH(Files, before);
    QFETCH(bool, expected);
    QFETCH(QString, message);
    QFETCH(Files, after);

    for (auto it = before.cbegin(); it != before.cend(); ++it)
        write(at(it.key()), it.value());
    // The && runs the comma expression only after the flag is set; it appends to m_locked and then
    // yields true.
    if (isRoot())
        QVERIFY2(setImmutable(at("src/ro.txt"), true) && (m_locked << at("src/ro.txt"), true),
                 "cannot make a file immutable here");
    if (before.contains("out/locked.txt")) {
        // Only root can make a file that its own folder cannot drop.
        if (!isRoot())
            QSKIP("only root can make a file immutable; CI runs this as root");
        lock("out/locked.txt");
    }

    const QString src = at(source);
    const QString dst = at(destination);
    // The lambda captures src, dst and overwrite by reference; they stay alive until runOp
    // returns.
    COpWorker worker([&] { return CWorkThread::copyPath(src, dst, overwrite); });
    QVERIFY(worker.runOp());
    QCOMPARE(worker.result, expected);
    if (message.isEmpty())
        QCOMPARE(worker.messages, QStringList());
    else
        QVERIFY2(worker.messages.value(0).startsWith(fill(message)),
                 qPrintable(worker.messages.join('\n')));
    for (auto it = after.cbegin(); it != after.cend(); ++it)
        QCOMPARE(QString::fromUtf8(CTestEnv::readFile(at(it.key()), "-")), it.value());
    // Nothing of a replaced file's temporary copy is left behind.
    QCOMPARE(QDir(at("out")).entryList({".*.part*"}, QDir::Files | QDir::Hidden), QStringList());
}

void tst_FileOps::removePath_data()
{
    QTest::addColumn<QString>("path"); // relative; empty means the empty path
    QTest::addColumn<bool>("expected");
    QTest::addColumn<QString>("message");
    QTest::addColumn<bool>("gone");

    QTest::newRow("file") << "src/a.txt" << true << QString() << true;
    QTest::newRow("folder tree") << "src" << true << QString() << true;
    QTest::newRow("dangling link") << "link" << true << QString() << true;
    QTest::newRow("link to a folder: only the link goes") << "dirlink" << true << QString() << true;
    QTest::newRow("missing path is a notice")
        << "nothing" << true << "!:OOPs~ '%1/nothing' doesn't exist" << true;
    // With the empty path, fill leaves the message unchanged and the disk check below is skipped.
    QTest::newRow("empty path is invalid") << QString() << false << "x: is invalid address" << true;
    QTest::newRow("file that cannot go, after the retry")
        << "locked/f.txt" << false << "x:OOPs~ Fail to remove file %1/locked/f.txt!--" << false;
    QTest::newRow("folder that cannot go")
        << "locked/sub" << false << "x:OOPs~ Fail to remove directory %1/locked/sub!" << false;
}

void tst_FileOps::removePath()
{
    QFETCH(QString, path);
    QFETCH(bool, expected);
    QFETCH(QString, message);
    QFETCH(bool, gone);

    // Fresh links are made in every row; "link" dangles because "nowhere" is never created.
    QFile::link(at("nowhere"), at("link"));
    QFile::link(at("src"), at("dirlink"));
    const bool locked = path.startsWith(QLatin1String("locked"));
    if (locked) {
        write(at("locked/f.txt"), "f");
        write(at("locked/sub/g.txt"), "g");
        lock("locked");
    }

    // at("") would give "<tempdir>/", a real folder, so the empty row passes a truly empty QString
    // instead.
    const QString full = path.isEmpty() ? QString() : at(path);
    COpWorker worker([&] { return CWorkThread::removePath(full); });
    QVERIFY(worker.runOp());
    QCOMPARE(worker.result, expected);
    if (message.isEmpty()) {
        QCOMPARE(worker.messages, QStringList());
    } else {
        // Unlike copyPath, removal must report exactly one message.
        QCOMPARE(worker.messages.size(), 1);
        QVERIFY2(worker.messages.at(0).startsWith(fill(message)),
                 qPrintable(worker.messages.at(0)));
    }
    if (!full.isEmpty())
        QCOMPARE(!QFileInfo(full).exists() && !QFileInfo(full).isSymLink(), gone);
    if (path == QLatin1String("dirlink"))
        QCOMPARE(CTestEnv::readFile(at("src/sub/b.txt")), QByteArray("b"));
}

void tst_FileOps::makeDir()
{
    // An existing folder counts as success.
    QVERIFY(CWorkThread::makeDir(at("out")));
    QVERIFY(CWorkThread::makeDir(at("new/with/parents")));
    QVERIFY(QFileInfo(at("new/with/parents")).isDir());
    // Fails because a regular file sits where a parent folder would be needed.
    QVERIFY(!CWorkThread::makeDir(at("src/a.txt/below")));
}

void tst_FileOps::mainThreadIsSilent()
{
    // A worker exists but the call comes from this thread: the result tells, nothing else.
    CWorkThread worker;
    QSignalSpy messages(&worker, &CWorkThread::setMessageSignal);
    // Same outcomes as the table rows (false for a missing copy source, true for a missing
    // removal), but with no signal emitted.
    QVERIFY(!CWorkThread::copyPath(at("nothing"), at("out"), false));
    QVERIFY(CWorkThread::removePath(at("nothing")));
    QCOMPARE(messages.count(), 0);
}

// Builds main() on QCoreApplication, so no display is required.
QTEST_GUILESS_MAIN(tst_FileOps)
#include "tst_fileops.moc"
