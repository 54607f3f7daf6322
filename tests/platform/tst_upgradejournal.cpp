// What the program does at start with what an update left: the journal of an interrupted
// switch, leftovers beside the application folder (links among them), the result of the last
// update, and the private folders the updater was started from.
#include "CUpgradeJournal.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

namespace {

// Creates parent folders first; a failed open marks the calling case failed.
void writeFile(const QString& path, const QByteArray& content)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(content);
}

QByteArray readFile(const QString& path)
{
    QFile file(path);
    // "<missing>" keeps a missing file apart from an empty one.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

// lstat reports a link itself, not its target; on error the zeroed struct comes back.
struct stat statOf(const QString& path)
{
    struct stat st = {};
    ::lstat(QFile::encodeName(path).constData(), &st);
    return st;
}

} // namespace

// Each case runs in a fresh temporary folder holding app/ with one file a.txt and data/ for the
// journal; what an update leaves lies beside app/ in that folder.
class tst_UpgradeJournal : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void repair_data();
    void repair();
    void damagedJournal_data();
    void damagedJournal();
    void journalIsPrivate();
    void lockIsExclusive();
    void staleStartFolders_data();
    void staleStartFolders();

private:
    QString app() const { return m_dir->path() + "/app"; }
    QString data() const { return m_dir->path() + "/data"; }
    // Hidden and system entries are listed too, so leftovers named with a leading dot, and links,
    // are seen.
    QStringList beside() const
    {
        return QDir(m_dir->path())
            .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    }
    // Reset in init, which deletes the previous case's folder along with everything in it.
    QScopedPointer<QTemporaryDir> m_dir;
};

void tst_UpgradeJournal::init()
{
    m_dir.reset(new QTemporaryDir);
    QVERIFY(m_dir->isValid());
    writeFile(app() + "/a.txt", "installed a");
    QVERIFY(QDir().mkpath(data()));
}

void tst_UpgradeJournal::repair_data()
{
    QTest::addColumn<QString>("situation");
    // A prefix the message must start with; an empty one means the message must be empty.
    QTest::addColumn<QString>("said");
    // What app/a.txt must hold afterwards.
    QTest::addColumn<QByteArray>("a");
    QTest::newRow("switched, old folder left")
        << "switched" << "An interrupted update to 2.0.0 was completed." << QByteArray("installed a");
    QTest::newRow("not switched, new folder left")
        << "not switched" << "An interrupted update to 2.0.0 was undone; 1.0.0 stays."
        << QByteArray("installed a");
    QTest::newRow("leftovers without a journal")
        << "leftovers" << "What an interrupted update left beside " << QByteArray("installed a");
    QTest::newRow("files an older updater set aside are put back")
        << "backup" << "Old files that an interrupted update had set aside were put back"
        << QByteArray("the only copy of an old a");
    QTest::newRow("nothing left") << "clean" << "" << QByteArray("installed a");
    QTest::newRow("updated") << "updated" << "Updated to 2.0.0." << QByteArray("installed a");
    QTest::newRow("failed") << "failed"
                            << "The update to 2.0.0 failed: the package was refused (bad). "
                               "Version 1.0.0 is still installed; try the update again later or "
                               "ask the publisher."
                            << QByteArray("installed a");
    QTest::newRow("journal of another folder is left alone") << "other" << "" << QByteArray("installed a");
}

void tst_UpgradeJournal::repair()
{
    QFETCH(QString, situation);
    QFETCH(QString, said);
    QFETCH(QByteArray, a);
    // Leftover folders take this prefix plus old, new, stage or backup, beside app.
    const QString sibling = m_dir->path() + "/.app.upgrade-";
    CUpgradeJournal journal(data());
    CUpgradeJournal::Entry entry;
    entry.kind = CUpgradeJournal::Switching;
    entry.folder = app();
    entry.from = "1.0.0";
    entry.to = "2.0.0";
    if (situation == "switched") {
        writeFile(sibling + "old/a.txt", "the old version");
        // The journal records app's own device and inode: the switch took place, so repair
        // completes it and the old folder goes.
        entry.device = quint64(statOf(app()).st_dev);
        entry.inode = quint64(statOf(app()).st_ino);
    } else if (situation == "not switched") {
        writeFile(sibling + "new/a.txt", "the new version");
        // The journal records the new folder's identity, not app's: the switch did not happen, so
        // repair removes the new folder and app keeps 1.0.0.
        entry.device = quint64(statOf(sibling + "new").st_dev);
        entry.inode = quint64(statOf(sibling + "new").st_ino);
    } else if (situation == "leftovers") {
        writeFile(sibling + "stage/a.txt", "staged");
        // new is a link to stage; both the folder and the link must be gone afterwards.
        QVERIFY(QFile::link(sibling + "stage", sibling + "new"));
    } else if (situation == "backup") {
        // The only copy of an old a.txt; repair puts it back into app, in place of "installed a".
        writeFile(sibling + "backup/a.txt", "the only copy of an old a");
    } else if (situation == "updated" || situation == "failed") {
        entry.kind = situation == "updated" ? CUpgradeJournal::Updated : CUpgradeJournal::Failed;
        // Appears, with its brackets, inside the failed message of the row.
        entry.reason = "the package was refused (bad)";
    } else if (situation == "other") {
        entry.folder = m_dir->path() + "/elsewhere";
        // A different folder with made-up device and inode: repair and takeResult leave this
        // journal alone.
        entry.device = 1;
        entry.inode = 2;
    }
    // A journal is written in every situation but these three, which test what repair finds
    // without one.
    if (situation != "leftovers" && situation != "backup" && situation != "clean")
        QVERIFY(journal.write(entry));
    // Repair runs with the lock held in every case here.
    QVERIFY(journal.lock());
    // The program's start: repair, then the result of the last update.
    bool failed = false;
    // repair comes first, then takeResult; their texts are joined, so a row's message may come
    // from either.
    const QString text = (journal.repair(app()) + journal.takeResult(app(), &failed));
    QVERIFY2(said.isEmpty() ? text.isEmpty() : text.startsWith(said), qPrintable(text));
    QCOMPARE(failed, situation == "failed");
    // Only app and data remain: every leftover, links included, is gone.
    QCOMPARE(beside(), QStringList({"app", "data"}));
    QCOMPARE(readFile(app() + "/a.txt"), a);
    // The journal is removed once acted on; only the other folder's journal stays.
    QCOMPARE(QFileInfo::exists(journal.path()), situation == "other");
    // Said once: the next start has nothing to say.
    QVERIFY(journal.repair(app()).isEmpty());
    QVERIFY(journal.takeResult(app()).isEmpty());
}

void tst_UpgradeJournal::damagedJournal_data()
{
    // Each row breaks one rule of the journal format; "APP" becomes the absolute app path, so only
    // the named defect differs.
    QTest::addColumn<QByteArray>("text");
    QTest::newRow("empty") << QByteArray();
    QTest::newRow("garbage") << QByteArray("\x01\x02garbage\n");
    QTest::newRow("no header") << QByteArray("state=updated\nfolder=APP\n");
    QTest::newRow("unknown state") << QByteArray("uvc-upgrade-state 1\nstate=maybe\nfolder=APP\n");
    QTest::newRow("key twice")
        << QByteArray("uvc-upgrade-state 1\nstate=updated\nstate=failed\nfolder=APP\n");
    QTest::newRow("unknown key")
        << QByteArray("uvc-upgrade-state 1\nstate=updated\nfolder=APP\nextra=1\n");
    QTest::newRow("relative folder") << QByteArray("uvc-upgrade-state 1\nstate=updated\nfolder=app\n");
    QTest::newRow("switching without inode")
        << QByteArray("uvc-upgrade-state 1\nstate=switching\nfolder=APP\ndevice=1\n");
    QTest::newRow("inode not a number")
        << QByteArray("uvc-upgrade-state 1\nstate=switching\nfolder=APP\ndevice=1\ninode=-5\n");
    QTest::newRow("version with a path")
        << QByteArray("uvc-upgrade-state 1\nstate=updated\nfolder=APP\nto=../../x\n");
    QTest::newRow("control character") << QByteArray(
        "uvc-upgrade-state 1\nstate=failed\nfolder=APP\nreason=a\x1b[2Jb\n");
    QTest::newRow("no final newline") << QByteArray("uvc-upgrade-state 1\nstate=updated\nfolder=APP");
    // 9000 bytes of padding after a valid body; a journal that large is refused.
    QTest::newRow("too large") << QByteArray("uvc-upgrade-state 1\nstate=updated\nfolder=APP\n") +
                                      QByteArray(9000, '#');
}

void tst_UpgradeJournal::damagedJournal()
{
    QFETCH(QByteArray, text);
    CUpgradeJournal journal(data());
    // replace edits the fetched array itself and returns it.
    writeFile(journal.path(), text.replace("APP", app().toUtf8()));
    QString reason;
    // A damaged journal reads as None, with a reason naming the file upgrade.state.
    QCOMPARE(int(journal.read(&reason).kind), int(CUpgradeJournal::None));
    QVERIFY2(reason.contains("upgrade.state"), qPrintable(reason));
    // Nothing is reported as the last update's result.
    QVERIFY(journal.takeResult(app()).isEmpty());
    QVERIFY(journal.lock());
    const QString said = journal.repair(app());
    QVERIFY2(said.startsWith("A damaged update journal was removed"), qPrintable(said));
    QVERIFY(!QFileInfo::exists(journal.path()));
}

void tst_UpgradeJournal::journalIsPrivate()
{
    CUpgradeJournal journal(data());
    // A link planted at the temporary name or at the journal itself is replaced, not followed.
    writeFile(m_dir->path() + "/target", "someone else's");
    QVERIFY(QFile::link(m_dir->path() + "/target", journal.path() + ".new"));
    QVERIFY(QFile::link(m_dir->path() + "/target", journal.path()));
    CUpgradeJournal::Entry entry;
    entry.kind = CUpgradeJournal::Updated;
    entry.folder = app();
    entry.to = "2.0.0";
    QVERIFY(journal.write(entry));
    // The link's target keeps its text: write did not go through either link.
    QCOMPARE(readFile(m_dir->path() + "/target"), QByteArray("someone else's"));
    QVERIFY(!QFileInfo(journal.path()).isSymLink());
    // Readable and writable by its owner only, and owned by the user running the test.
    QCOMPARE(int(statOf(journal.path()).st_mode & 07777), 0600);
    QCOMPARE(statOf(journal.path()).st_uid, ::getuid());
    // The temporary .new name is gone after the write.
    QVERIFY(!QFileInfo::exists(journal.path() + ".new"));
    // What was written is read back by takeResult.
    QCOMPARE(journal.takeResult(app()), QString("Updated to 2.0.0."));
}

void tst_UpgradeJournal::lockIsExclusive()
{
    CUpgradeJournal first(data());
    CUpgradeJournal second(data());
    QVERIFY(first.lock());
    QString reason;
    // Two objects on one data folder in one process: the second lock fails while the first holds
    // it.
    QVERIFY(!second.lock(&reason));
    QCOMPARE(reason, QString("another update of this program is running"));
    // Once released, the lock can be taken by the other object.
    first.unlock();
    QVERIFY(second.lock());
}

void tst_UpgradeJournal::staleStartFolders_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("mode");
    QTest::addColumn<int>("ageSeconds");
    QTest::addColumn<bool>("running");
    QTest::addColumn<bool>("removed");
    // The one row removed: named uvc-start-, mode 0700, older than the threshold, nothing running
    // from it, a real folder; each other row changes one of these.
    QTest::newRow("stale copy") << "uvc-start-aaaaaa" << 0700 << 3600 << false << true;
    QTest::newRow("copy still running") << "uvc-start-bbbbbb" << 0700 << 3600 << true << false;
    QTest::newRow("copy made a moment ago") << "uvc-start-cccccc" << 0700 << 0 << false << false;
    QTest::newRow("folder others can enter") << "uvc-start-dddddd" << 0755 << 3600 << false << false;
    QTest::newRow("folder of another name") << "other-eeeeee" << 0700 << 3600 << false << false;
    QTest::newRow("link named like a copy") << "uvc-start-link" << 0700 << 3600 << false << false;
}

void tst_UpgradeJournal::staleStartFolders()
{
    QFETCH(QString, name);
    QFETCH(int, mode);
    QFETCH(int, ageSeconds);
    QFETCH(bool, running);
    QFETCH(bool, removed);
    // A runtime folder of the test's own, as private as the user's.
    const QString runtime = m_dir->path() + "/runtime";
    QVERIFY(QDir().mkpath(runtime));
    QCOMPARE(::chmod(QFile::encodeName(runtime).constData(), 0700), 0);
    const QString target = m_dir->path() + "/linked";
    QString folder = runtime + "/" + name;
    // For the link row the entry in runtime is a link to a folder outside it, and the executable
    // lands in the target.
    if (name.endsWith("link")) {
        QVERIFY(QDir().mkpath(target));
        QVERIFY(QFile::link(target, folder));
        folder = target;
    } else {
        QVERIFY(QDir().mkpath(folder));
    }
    // A copy of sleep named upgrade, so a process can run from inside the folder.
    QVERIFY(QFile::copy("/bin/sleep", folder + "/upgrade"));
    QFile::setPermissions(folder + "/upgrade", QFile::permissions(folder + "/upgrade") |
                                                   QFileDevice::ExeOwner);
    // The mode is set after the copy is placed inside, so a 0755 row still gets its file.
    QCOMPARE(::chmod(QFile::encodeName(folder).constData(), mode_t(mode)), 0);
    struct timeval times[2];
    ::gettimeofday(&times[0], nullptr);
    // Access and modification times are both set ageSeconds back.
    times[0].tv_sec -= ageSeconds;
    times[1] = times[0];
    // lutimes dates the entry itself: for the link row the link, not its target.
    QCOMPARE(::lutimes(QFile::encodeName(runtime + "/" + name).constData(), times), 0);
    QProcess program;
    if (running) {
        // Runs for 60 s, longer than the case, and is killed at its end.
        program.start(folder + "/upgrade", {"60"});
        QVERIFY(program.waitForStarted());
    }
    // Returns how many folders it removed; with a threshold of 60, an entry 3600 s old is taken
    // and one 0 s old is not.
    QCOMPARE(CUpgradeJournal::removeStaleStartFolders(runtime, 60), removed ? 1 : 0);
    // exists follows links, so a dangling link reads as missing; isSymLink catches a link left
    // behind.
    QCOMPARE(!QFileInfo::exists(runtime + "/" + name) && !QFileInfo(runtime + "/" + name).isSymLink(),
             removed);
    // The runtime folder itself always stays.
    QVERIFY(QFileInfo::exists(runtime));
    if (name.endsWith("link"))
        QVERIFY(QFileInfo::exists(target + "/upgrade"));
    if (running) {
        program.kill();
        program.waitForFinished();
    }
}

QTEST_GUILESS_MAIN(tst_UpgradeJournal)
#include "tst_upgradejournal.moc"
