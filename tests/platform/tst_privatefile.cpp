// Files and folders of the per-user data folder: modes 0700/0600, and no planted link,
// special file, hard link or file of another user is ever followed or written. Another
// user is played by chown to uid 65534, which the tests can do as root; as any other user
// those rows stand for themselves through the planted file's owner being checked as well.
#include "CPrivateFile.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Used only when running as root; as any other user, plant and makeFolder skip the rows that need
// it.
const uid_t kOtherUid = 65534;

int modeOf(const QString& path)
{
    struct stat st;
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
        return -1;
    return int(st.st_mode & 07777);
}

QByteArray contentOf(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

// chmod after writing sets the exact mode whatever the umask is. The default 0644 is what the
// victim keeps and what the refusal rows expect to find.
void writeText(const QString& path, const QByteArray& bytes, int mode = 0644)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
    file.close();
    QCOMPARE(::chmod(QFile::encodeName(path).constData(), mode_t(mode)), 0);
}

} // namespace

// init gives every row a fresh folder and victim. Each slot plants something at a path, calls
// CPrivateFile, and then checks both the path and that the victim is untouched.
class tst_PrivateFile : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void makeFolder_data();
    void makeFolder();
    void openExisting_data();
    void openExisting();
    void createNewReplacesWhatWasPlanted_data();
    void createNewReplacesWhatWasPlanted();
    void prepare_data();
    void prepare();
    void writeReplacesALink();

private:
    // What the row plants at `path`: "nothing", "file", "link", "fifo", "hard link", "other
    // user's file", "folder".
    void plant(const QString& kind, const QString& path);

    // Replaced in init before every row, so the previous row's folder and everything planted in it
    // go away.
    std::unique_ptr<QTemporaryDir> m_dir;
    // A 0644 file with known text. Links planted by rows point at it, so any write, truncation or
    // chmod through them shows up in the victim.
    QString m_victim;
};

void tst_PrivateFile::init()
{
    // Assigning the new folder destroys the previous one, which removes its contents.
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    m_victim = m_dir->path() + "/victim";
    writeText(m_victim, "the victim's own text");
}

void tst_PrivateFile::plant(const QString& kind, const QString& path)
{
    const QByteArray name = QFile::encodeName(path);
    if (kind == "file") {
        writeText(path, "an earlier file");
    } else if (kind == "link") {
        // Anything that follows this link reaches the victim.
        QCOMPARE(::symlink(QFile::encodeName(m_victim).constData(), name.constData()), 0);
    } else if (kind == "dangling link") {
        // The target's parent folder does not exist, so the link resolves to nothing.
        QCOMPARE(::symlink("/nonexistent/target", name.constData()), 0);
    } else if (kind == "fifo") {
        QCOMPARE(::mkfifo(name.constData(), 0600), 0);
    } else if (kind == "hard link") {
        // Shares the victim's inode, which gives that inode two links, the count expected in
        // openExisting's message.
        QCOMPARE(::link(QFile::encodeName(m_victim).constData(), name.constData()), 0);
    } else if (kind == "other user's file") {
        writeText(path, "another user's text");
        if (::geteuid() != 0)
            QSKIP("only root can give a file to another user");
        // The planted file's owner becomes kOtherUid, so it is no longer the test's own file.
        QCOMPARE(::chown(name.constData(), kOtherUid, kOtherUid), 0);
    } else if (kind == "folder") {
        QVERIFY(QDir().mkdir(path));
    }
}

void tst_PrivateFile::makeFolder_data()
{
    QTest::addColumn<QString>("existing"); // "none", "0755", "0777", "link", "file", "other"
    QTest::addColumn<bool>("ok");
    QTest::addColumn<int>("mode"); // of the folder afterwards, -1: not checked
    QTest::addColumn<QString>("reason");
    QTest::newRow("new folder and its parents") << "none" << true << 0700 << QString();
    QTest::newRow("open folder of ours tightened") << "0755" << true << 0700 << QString();
    QTest::newRow("world-writable folder of ours tightened") << "0777" << true << 0700 << QString();
    // The file keeps the 0644 that writeText gave it, because makeFolder refuses and changes
    // nothing.
    QTest::newRow("a file in its place") << "file" << false << 0644 << "is not a folder";
    QTest::newRow("folder of another user left alone")
        << "other" << false << 0755 << "belongs to another user (uid 65534)";
}

void tst_PrivateFile::makeFolder()
{
    QFETCH(QString, existing);
    QFETCH(bool, ok);
    QFETCH(int, mode);
    QFETCH(QString, reason);
    // Two levels below the row's folder. The "none" row leaves a and b missing, so makeFolder must
    // create the parents too.
    const QString folder = m_dir->path() + "/a/b/data";
    if (existing != "none")
        QVERIFY(QDir().mkpath(m_dir->path() + "/a/b"));
    const QByteArray name = QFile::encodeName(folder);
    if (existing == "0755" || existing == "0777" || existing == "other") {
        // mkdir's mode is reduced by the umask, so chmod sets 0755 or 0777 exactly afterwards.
        QCOMPARE(::mkdir(name.constData(), 0700), 0);
        QCOMPARE(::chmod(name.constData(), existing == "0777" ? 0777 : 0755), 0);
    }
    // The skip comes before chown, which fails for anyone but root.
    if (existing == "other" && ::geteuid() != 0)
        QSKIP("only root can give a folder to another user");
    if (existing == "other")
        QCOMPARE(::chown(name.constData(), kOtherUid, kOtherUid), 0);
    if (existing == "file")
        writeText(folder, "x");
    QString error;
    QCOMPARE(CPrivateFile::makeFolder(folder, &error), ok);
    if (!ok)
        QVERIFY2(error.contains(reason), qPrintable(error));
    // Checked in every row, including the refused ones, whose existing mode must survive
    // unchanged.
    QCOMPARE(modeOf(folder), mode);
}

void tst_PrivateFile::openExisting_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("reason"); // empty: opened
    // The file holds "an earlier file", and with O_APPEND the write adds "+" to its end.
    QTest::newRow("regular file of ours") << "file" << QString();
    QTest::newRow("link") << "link"
                          << "is a symbolic link";
    QTest::newRow("fifo") << "fifo"
                          << "is not a regular file";
    QTest::newRow("hard link to another file") << "hard link"
                                               << "has 2 hard links";
    QTest::newRow("file of another user") << "other user's file"
                                          << "belongs to another user";
    // This is the C library's message for a missing file, so the row expects that text in the
    // error.
    QTest::newRow("nothing") << "nothing"
                             << "No such file";
}

void tst_PrivateFile::openExisting()
{
    QFETCH(QString, kind);
    QFETCH(QString, reason);
    const QString path = m_dir->path() + "/fw.bin.part";
    plant(kind, path);
    QString error;
    // Returns -1 and fills error when it refuses; otherwise it returns an open descriptor that the
    // caller must close.
    const int fd = CPrivateFile::openExisting(path, O_WRONLY | O_APPEND, &error);
    if (reason.isEmpty()) {
        QVERIFY2(fd >= 0, qPrintable(error));
        QCOMPARE(::write(fd, "+", 1), ssize_t(1));
        ::close(fd);
        QCOMPARE(contentOf(path), QByteArray("an earlier file+"));
    } else {
        QCOMPARE(fd, -1);
        // The message must both give the reason and name the path.
        QVERIFY2(error.contains(reason) && error.contains(path), qPrintable(error));
    }
    // In every row, opened or refused, the victim keeps its text.
    QCOMPARE(contentOf(m_victim), QByteArray("the victim's own text"));
}

void tst_PrivateFile::createNewReplacesWhatWasPlanted_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("nothing") << "nothing";
    QTest::newRow("earlier file") << "file";
    QTest::newRow("link to another file") << "link";
    QTest::newRow("dangling link") << "dangling link";
    QTest::newRow("fifo") << "fifo";
    QTest::newRow("hard link to another file") << "hard link";
    QTest::newRow("file of another user") << "other user's file";
}

void tst_PrivateFile::createNewReplacesWhatWasPlanted()
{
    QFETCH(QString, kind);
    const QString path = m_dir->path() + "/fw.bin.part";
    plant(kind, path);
    QString error;
    // Must succeed whatever was planted: the planted thing is replaced, never opened.
    const int fd = CPrivateFile::createNew(path, &error);
    QVERIFY2(fd >= 0, qPrintable(error));
    QCOMPARE(::write(fd, "new", 3), ssize_t(3));
    ::close(fd);
    struct stat st;
    QCOMPARE(::lstat(QFile::encodeName(path).constData(), &st), 0);
    QVERIFY(S_ISREG(st.st_mode));
    // One link means a new inode. For the hard-link row the name no longer shares the victim's
    // inode.
    QCOMPARE(int(st.st_nlink), 1);
    // The file is owned by the test's own user, even where another user's file was planted.
    QCOMPARE(st.st_uid, ::geteuid());
    QCOMPARE(modeOf(path), 0600);
    QCOMPARE(contentOf(path), QByteArray("new"));
    QCOMPARE(contentOf(m_victim), QByteArray("the victim's own text"));
}

void tst_PrivateFile::prepare_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("reason"); // empty: a private file afterwards
    QTest::newRow("missing file created") << "nothing" << QString();
    QTest::newRow("open file of ours tightened") << "file" << QString();
    QTest::newRow("link refused") << "link"
                                  << "is a symbolic link";
    QTest::newRow("fifo refused") << "fifo"
                                  << "is not a regular file";
    QTest::newRow("folder refused") << "folder"
                                    << "is not a regular file";
}

void tst_PrivateFile::prepare()
{
    QFETCH(QString, kind);
    QFETCH(QString, reason);
    const QString path = m_dir->path() + "/settings.ini";
    plant(kind, path);
    QString error;
    // prepare returns true exactly for the rows with no reason.
    QCOMPARE(CPrivateFile::prepare(path, &error), reason.isEmpty());
    if (reason.isEmpty()) {
        QCOMPARE(modeOf(path), 0600);
        // An existing file keeps its content and only loses permissions. A missing one is created
        // empty.
        QCOMPARE(contentOf(path), kind == "file" ? QByteArray("an earlier file") : QByteArray());
    } else {
        QVERIFY2(error.contains(reason), qPrintable(error));
    }
    // Even the refused link row leaves the victim's mode at 0644, so no chmod went through the
    // link.
    QCOMPARE(modeOf(m_victim), 0644);
}

void tst_PrivateFile::writeReplacesALink()
{
    const QString path = m_dir->path() + "/login.html";
    plant("link", path);
    QString error;
    // The path is a link to the victim, and the write must still succeed.
    QVERIFY2(CPrivateFile::write(path, "<p>hello</p>", &error), qPrintable(error));
    QCOMPARE(contentOf(m_victim), QByteArray("the victim's own text"));
    QCOMPARE(contentOf(path), QByteArray("<p>hello</p>"));
    // The link has been replaced by a 0600 regular file holding the new text.
    QCOMPARE(modeOf(path), 0600);
    // No file named path plus ".new" is left beside the result.
    QVERIFY(!QFile::exists(path + ".new"));
}

QTEST_GUILESS_MAIN(tst_PrivateFile)
#include "tst_privatefile.moc"
