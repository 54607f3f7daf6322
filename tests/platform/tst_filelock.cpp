// The device lock: whatever a file left behind says (nothing, garbage, a process on another
// host, a process that is gone or never held it), only a live holder of the kernel lock
// keeps others out, and what was found is named.
#include "CFileLock.h"

#include <QFile>
#include <QLockFile>
#include <QProcess>
#include <QSysInfo>
#include <QTemporaryDir>
#include <QtTest>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

void writeText(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

// True while some process holds the kernel lock on the file.
bool heldByOther(const QString& path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool free = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
    ::close(fd);
    return !free;
}

} // namespace

class tst_FileLock : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void leftBehind_data();
    void leftBehind();
    void liveHolder_data();
    void liveHolder();
    void qlockFileHolderKeepsUsOut();
    void unusableFile_data();
    void unusableFile();
    void releasedForTheNext();

private:
    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_path;
};

void tst_FileLock::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    m_path = m_dir->path() + "/devices.lock";
}

void tst_FileLock::leftBehind_data()
{
    QTest::addColumn<QByteArray>("content"); // "-": no file
    QTest::addColumn<bool>("tookOver");
    QTest::addColumn<QString>("found");
    QTest::newRow("no file") << QByteArray("-") << false << QString();
    QTest::newRow("empty file") << QByteArray() << true << "an empty lock file";
    QTest::newRow("garbage") << QByteArray("\x01\x02garbage\xff") << true
                             << "an unreadable lock file";
    QTest::newRow("holder on another host, gone")
        << QByteArray("4194000\nuvc-updater\nother-host\n") << true
        << "held by process 4194000 on host other-host";
    QTest::newRow("holder on this host, gone")
        << (QByteArray("4194001\nuvc-updater\n") + QSysInfo::machineHostName().toUtf8() + "\n")
        << true << "held by process 4194001 on host " + QSysInfo::machineHostName();
    // Process 1 is alive, and a reused process id is no holder either: only the lock counts.
    QTest::newRow("a live process that does not hold it")
        << (QByteArray("1\nuvc-updater\n") + QSysInfo::machineHostName().toUtf8() + "\n") << true
        << "held by process 1 on host " + QSysInfo::machineHostName();
}

void tst_FileLock::leftBehind()
{
    QFETCH(QByteArray, content);
    QFETCH(bool, tookOver);
    QFETCH(QString, found);
    if (content != "-")
        writeText(m_path, content);
    CFileLock lock(m_path);
    QCOMPARE(lock.tryLock(), CFileLock::Locked);
    QVERIFY(lock.isLocked());
    QCOMPARE(lock.tookOver(), tookOver);
    QCOMPARE(lock.found(), found);
    // The file now names this process, as QLockFile would read it.
    QLockFile reader(m_path);
    qint64 pid = 0;
    QString host, app;
    QVERIFY(reader.getLockInfo(&pid, &host, &app));
    QCOMPARE(pid, QCoreApplication::applicationPid());
    QCOMPARE(host, QSysInfo::machineHostName());
    struct stat st;
    QCOMPARE(::lstat(QFile::encodeName(m_path).constData(), &st), 0);
    QCOMPARE(int(st.st_mode & 07777), 0600);
    QVERIFY(heldByOther(m_path));
}

void tst_FileLock::liveHolder_data()
{
    QTest::addColumn<bool>("named"); // the holder wrote its name into the file
    QTest::newRow("holder that names itself") << true;
    QTest::newRow("holder that wrote nothing") << false;
}

void tst_FileLock::liveHolder()
{
    QFETCH(bool, named);
    writeText(m_path, QByteArray());
    // A child process holds the kernel lock for as long as it runs: flock becomes cat, so
    // no forked copy of the descriptor outlives the kill below.
    QProcess holder;
    holder.start("flock", {"--exclusive", "--no-fork", m_path, "cat"});
    QVERIFY(holder.waitForStarted());
    QTRY_VERIFY(heldByOther(m_path));
    const qint64 pid = holder.processId();
    const QString host = QSysInfo::machineHostName();
    if (named)
        writeText(m_path, QByteArray::number(holder.processId()) + "\nuvc-updater\n" +
                              host.toUtf8() + "\n");

    CFileLock lock(m_path);
    QCOMPARE(lock.tryLock(), CFileLock::Busy);
    QVERIFY(!lock.isLocked());
    QCOMPARE(lock.holderPid(), named ? holder.processId() : 0);
    QCOMPARE(lock.found(), named ? QString("held by process %1 on host %2").arg(pid).arg(host)
                                 : QString("an empty lock file"));

    // Gone, however it ends: the kernel lets go and the next try takes it.
    holder.kill();
    QVERIFY(holder.waitForFinished());
    QCOMPARE(lock.tryLock(), CFileLock::Locked);
    QVERIFY(lock.tookOver());
    QCOMPARE(lock.found(), named ? QString("held by process %1 on host %2").arg(pid).arg(host)
                                 : QString("an empty lock file"));
}

void tst_FileLock::qlockFileHolderKeepsUsOut()
{
    // An earlier version of the program takes the same file with QLockFile.
    QLockFile earlier(m_path);
    QVERIFY(earlier.tryLock(0));
    CFileLock lock(m_path);
    QCOMPARE(lock.tryLock(), CFileLock::Busy);
    QCOMPARE(lock.holderPid(), QCoreApplication::applicationPid());
    earlier.unlock();
    QCOMPARE(lock.tryLock(), CFileLock::Locked);
    // And it stays out while we hold it.
    QLockFile later(m_path);
    later.setStaleLockTime(0);
    QVERIFY(!later.tryLock(0));
}

void tst_FileLock::unusableFile_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("reason");
    QTest::newRow("link") << "link"
                          << "is a symbolic link";
    QTest::newRow("folder") << "folder"
                            << "is not a regular file";
    QTest::newRow("file of another user") << "other user's"
                                          << "belongs to another user (uid 65534)";
}

void tst_FileLock::unusableFile()
{
    QFETCH(QString, kind);
    QFETCH(QString, reason);
    const QString victim = m_dir->path() + "/victim";
    writeText(victim, "the victim's own text");
    const QByteArray name = QFile::encodeName(m_path);
    if (kind == "link")
        QCOMPARE(::symlink(QFile::encodeName(victim).constData(), name.constData()), 0);
    if (kind == "folder")
        QCOMPARE(::mkdir(name.constData(), 0700), 0);
    if (kind == "other user's") {
        if (::geteuid() != 0)
            QSKIP("only root can give a file to another user");
        writeText(m_path, "");
        QCOMPARE(::chown(name.constData(), 65534, 65534), 0);
    }
    CFileLock lock(m_path);
    QCOMPARE(lock.tryLock(), CFileLock::Failed);
    QVERIFY2(lock.error().contains(reason) && lock.error().contains(m_path),
             qPrintable(lock.error()));
    QFile check(victim);
    QVERIFY(check.open(QIODevice::ReadOnly));
    QCOMPARE(check.readAll(), QByteArray("the victim's own text"));
}

void tst_FileLock::releasedForTheNext()
{
    CFileLock first(m_path);
    CFileLock second(m_path);
    QCOMPARE(first.tryLock(), CFileLock::Locked);
    QCOMPARE(second.tryLock(), CFileLock::Busy);
    QCOMPARE(second.holderPid(), QCoreApplication::applicationPid());
    first.unlock();
    QVERIFY(!QFile::exists(m_path));
    QCOMPARE(second.tryLock(), CFileLock::Locked);
    QVERIFY(!second.tookOver());
}

QTEST_GUILESS_MAIN(tst_FileLock)
#include "tst_filelock.moc"
