/*
 * Runs the updater at UPGRADE_PATH as a child process against a temporary installation and checks
 * each outcome: a full swap, a running program, refused or changed packages, failures and kills at
 * named steps, file modes, planted links, bad arguments, where the log goes, and rotated keys.
 * init builds version 1 under app and a signed version 2 package under data before every test.
 * runUpgrade sets the environment the updater reads and returns its exit code, or -1 on a timeout
 * and -2 on an abnormal exit. treeState, folderHash and besideApp take snapshots of the disk, so a
 * test can show that a run changed nothing.
 */
#include "CKeyStore.h"
#include "CManifest.h"
#include "CUpgradeJournal.h"
#include "CTestKey.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QSysInfo>
#include <QTemporaryDir>
#include <QtTest>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The program name given as the third argument, and the executable's file name in both trees;
// logInTheUsersDataFolder also expects it as the log's folder name below XDG_DATA_HOME.
const QString kName = QStringLiteral("uvc-app");

// Creates the parent folders first, so a nested path can be written in one call. A failing QVERIFY
// or QCOMPARE here returns only from this helper: the test is marked failed, but the caller goes
// on. With executable set, only the owner's execute bit is added to the file's mode.
void writeFile(const QString& path, const QByteArray& content, bool executable = false)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(content), qint64(content.size()));
    file.close();
    if (executable)
        file.setPermissions(file.permissions() | QFileDevice::ExeOwner);
}

QByteArray readFile(const QString& path)
{
    QFile file(path);
    // A missing or unreadable file reads as "<missing>", so a comparison against expected content
    // fails with a readable value.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

// Every entry of a folder, its kind and its bytes: equal before and after means untouched.
QByteArray folderHash(const QString& folder)
{
    QStringList lines;
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QString relative = QDir(folder).relativeFilePath(path);
        // Each line holds the relative path, then '/' for a folder or the file's SHA-256, then the
        // permission flags as an integer. isDir follows links, so unlike treeState this hash does
        // not tell a link apart from its target.
        lines << relative +
                     (it.fileInfo().isDir() ? QStringLiteral("/")
                                            : QString::fromLatin1(CManifest::sha256(path))) +
                     QString::number(int(it.fileInfo().permissions()));
    }
    // Sorting makes the hash independent of the order in which QDirIterator returns entries.
    lines.sort();
    return QCryptographicHash::hash(lines.join('\n').toUtf8(), QCryptographicHash::Sha256).toHex();
}

// Every entry below a folder as "path kind mode content": the kind and mode from lstat, a
// file's SHA-256, a link's target. Equal lists mean the same tree, byte for byte.
QStringList treeState(const QString& folder)
{
    QStringList lines;
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        struct stat st;
        // lstat, not stat, so a link shows as a link with its own mode. An entry removed between
        // the listing and the lstat is recorded as vanished rather than failing.
        if (::lstat(QFile::encodeName(path).constData(), &st) != 0) {
            lines << path + " vanished";
            continue;
        }
        QString content;
        if (S_ISLNK(st.st_mode))
            content = QStringLiteral("link ") + it.fileInfo().symLinkTarget();
        else if (S_ISREG(st.st_mode))
            content = QStringLiteral("file ") + QString::fromLatin1(CManifest::sha256(path));
        else if (S_ISDIR(st.st_mode))
            content = QStringLiteral("folder");
        else
            content = QStringLiteral("special");
        // The mode is printed as four octal digits that include the setuid, setgid and sticky bits
        // (for example 04755 for a setuid program), so any change of mode shows in the list.
        lines << QStringLiteral("%1 %2 %3")
                     .arg(QDir(folder).relativeFilePath(path))
                     .arg(st.st_mode & 07777, 4, 8, QChar('0'))
                     .arg(content);
    }
    // Sorted, so two lists can be compared whatever order the iterator used.
    lines.sort();
    return lines;
}

mode_t modeOf(const QString& path)
{
    struct stat st;
    // Returns the low 12 bits of the lstat mode, or 0 when the path cannot be stat'ed; the tests
    // never expect 0, so a missing file fails the comparison.
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// The id the README promises for a PEM key: the first 8 bytes of the SHA-256 of its raw 32
// bytes in hex; the raw key ends the DER of the PEM's body.
QByteArray idOf(const CTestKey& key)
{
    QByteArray body;
    for (const QByteArray& line : key.publicPem().split('\n')) {
        // Drops the BEGIN and END armour lines and joins the base64 body, with line ends trimmed.
        if (!line.startsWith("-----"))
            body += line.trimmed();
    }
    // Decodes the DER, keeps its last 32 bytes and hashes them; the first 8 bytes of the digest
    // become 16 uppercase hex characters.
    return QCryptographicHash::hash(QByteArray::fromBase64(body).right(32),
                                    QCryptographicHash::Sha256)
        .left(8)
        .toHex()
        .toUpper();
}

// The program's stand-ins: --version says which version runs; a start leaves a mark in the
// data folder, outside the application folder whose tree the tests compare.
QByteArray standIn(const QByteArray& version)
{
    // A shell script that prints the version and exits 0 when given --version. Any other start
    // appends the version and a newline to $UVC_DATA_DIR/started, so a single restart of version 2
    // leaves exactly "2.0.0\n" there.
    return "#!/bin/sh\nif [ \"$1\" = --version ]; then echo " + version +
           "; exit 0; fi\necho " + version + " >> \"$UVC_DATA_DIR/started\"\n";
}

QByteArray appCatalog(const QByteArray& version)
{
    // A catalog that names this machine's kernel type, the given version and the path uvc-app.7z.
    // init stores the 1.0.0 catalog in the installation and the 2.0.0 catalog in the package, so
    // configs/app.xml changes in the swap.
    return "<application><file><os>" + QSysInfo::kernelType().toUtf8() + "</os><version>" +
           version + "</version><path>uvc-app.7z</path></file></application>";
}

// The steps killedAtStep stops at, in the order the updater reaches them for this fixture:
// each file into the new folder (the package's, then the installation's own), the folders to
// the disk, the journal, the exchange, the parent to the disk, the rename aside, the removal,
// the result, the restart.
const QStringList kSteps = {"copy a.txt",
                                   "copy configs/app.xml",
                                   "copy configs/trusted-keys/release.pem",
                                   "copy m.txt",
                                   "copy res/runtime/upgrade",
                                   "copy sub/new.txt",
                                   "copy uvc-app",
                                   "copy res/runtime/libvendor.so",
                                   "copy tools/7z",
                                   "copy user/notes.txt",
                                   "sync",
                                   "journal",
                                   "exchange",
                                   "sync parent",
                                   "aside",
                                   "remove old",
                                   "result",
                                   "restart"};

} // namespace

// Each private slot is a Qt Test case, and init runs before every one of them, so each case starts
// with fresh folders and a fresh signing key. Each _data slot supplies rows to the slot of the
// same name without the suffix.
class tst_Upgrade : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void fullSwap();
    void waitsForTheProgramsExit();
    void programStillRunning();
    void refusedPackage_data();
    void refusedPackage();
    void packageChangedWhileCopying_data();
    void packageChangedWhileCopying();
    void failureAtStep_data();
    void failureAtStep();
    void everyStepIsCovered();
    void killedAtStep_data();
    void killedAtStep();
    void installedModes_data();
    void installedModes();
    void plantedLink_data();
    void plantedLink();
    void ownPrivateCopyIsRemoved_data();
    void ownPrivateCopyIsRemoved();
    void badArguments_data();
    void badArguments();
    void logInTheUsersDataFolder();
    void rotatedKey_data();
    void rotatedKey();

private:
    // The installed version 1 lives in app under the temporary root, and the updater's data folder
    // is data beside it. The package sits inside data, so besideApp normally lists only these two
    // names.
    QString app() const { return m_dir->path() + "/app"; }
    QString data() const { return m_dir->path() + "/data"; }
    QString package() const { return m_dir->path() + "/data/2.0.0/uvc-app-2.0.0"; }
    // The updater's log in the data folder, or "<missing>" when none was written.
    QString logText() const { return QString::fromUtf8(readFile(data() + "/upgrade.log")); }
    QStringList besideApp() const
    {
        // Lists the names in the temporary root, hidden ones included, so any leftover
        // .app.upgrade-* sibling shows. QDir sorts by name by default, which the exact list
        // comparisons rely on.
        return QDir(m_dir->path())
            .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    }
    QString versionRunning() const;
    void signManifest(const CTestKey& key);
    int runUpgrade(const QStringList& arguments, int waitMs = 2000,
                   const QString& dataDir = QString(), const QStringList& extra = QStringList(),
                   const QString& program = QString());

    // Held in scoped pointers so init can replace both before each test; reset deletes the
    // previous temporary folder along with its contents.
    QScopedPointer<QTemporaryDir> m_dir;
    QScopedPointer<CTestKey> m_key;
};

void tst_Upgrade::init()
{
    // Resetting discards the previous test's folder and everything in it.
    m_dir.reset(new QTemporaryDir);
    m_key.reset(new CTestKey);
    QVERIFY(m_dir->isValid());
    QVERIFY(m_key->isValid());

    // Version 1 as installed, with files and a link the package does not carry.
    writeFile(app() + "/" + kName, standIn("1.0.0"), true);
    writeFile(app() + "/a.txt", "old a");
    writeFile(app() + "/m.txt", "old m");
    writeFile(app() + "/configs/app.xml", appCatalog("1.0.0"));
    writeFile(app() + "/res/runtime/upgrade", "old updater", true);
    // libvendor.so, user/notes.txt and the tools/7z link exist only in the installation. fullSwap
    // checks that they survive, and kSteps lists them as copied after the package's files.
    writeFile(app() + "/res/runtime/libvendor.so", "a vendor's library");
    writeFile(app() + "/user/notes.txt", "kept");
    // The first link attempt fails while tools does not exist yet; only then is the folder made
    // and the link tried again. The tests compare the link's target text and never read through
    // it.
    QVERIFY(QFile::link("/usr/bin/true", app() + "/tools/7z") ||
            (QDir().mkpath(app() + "/tools") && QFile::link("/usr/bin/true", app() + "/tools/7z")));
    // The key the installation trusts. init copies the same PEM into the package, so the new
    // version keeps trusting it.
    QVERIFY(m_key->writePublicKey(app() + "/configs/trusted-keys/release.pem"));

    // Version 2: the restarted program leaves a mark, so the restart can be seen.
    writeFile(package() + "/" + kName, standIn("2.0.0"), true);
    writeFile(package() + "/a.txt", "new a");
    writeFile(package() + "/m.txt", "new m");
    writeFile(package() + "/configs/app.xml", appCatalog("2.0.0"));
    writeFile(package() + "/res/runtime/upgrade", "new updater", true);
    // sub is a folder the installation lacks, so the swap has to create it; refusedPackage and
    // packageChangedWhileCopying replace it with a link.
    writeFile(package() + "/sub/new.txt", "new file in a new folder");
    QVERIFY(QDir().mkpath(package() + "/configs/trusted-keys"));
    QVERIFY(QFile::copy(app() + "/configs/trusted-keys/release.pem",
                        package() + "/configs/trusted-keys/release.pem"));
    // Signed last, once every file is in place, because the manifest lists the hashes of the
    // package as it stands. Any test that adds or changes package files signs again.
    signManifest(*m_key);
}

void tst_Upgrade::signManifest(const CTestKey& key)
{
    QStringList lines;
    // Only files are listed, hidden ones included; folders are implied by the relative paths.
    QDirIterator it(package(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QString relative = QDir(package()).relativeFilePath(path);
        // Skips the manifest and every path that begins with its name, such as its .sig, so
        // signing again does not hash the old manifest or signature.
        if (!relative.startsWith(CManifest::fileName()))
            lines << QString::fromLatin1(CManifest::sha256(path)) + "  " + relative;
    }
    // Sorted, so the manifest does not depend on iteration order; the text ends with a newline.
    lines.sort();
    const QString manifest = package() + "/" + CManifest::fileName();
    writeFile(manifest, lines.join('\n').toUtf8() + '\n');
    // The refusedPackage "unsigned" row removes manifest + ".sig" to take this signature away;
    // signing with another CTestKey gives a manifest that the installed key does not vouch for.
    QVERIFY(key.signFile(manifest));
}

int tst_Upgrade::runUpgrade(const QStringList& arguments, int waitMs, const QString& dataDir,
                            const QStringList& extra, const QString& program)
{
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // How long the updater waits for the program to exit. programStillRunning passes 300 and
    // expects that number in the log.
    env.insert("UVC_UPGRADE_WAIT_MS", QString::number(waitMs));
    // A null dataDir points the updater directly at data through UVC_DATA_DIR. Otherwise only
    // XDG_DATA_HOME is set, and the updater finds its own folder below it, as
    // logInTheUsersDataFolder checks.
    if (dataDir.isNull())
        env.insert("UVC_DATA_DIR", data());
    else
        env.insert("XDG_DATA_HOME", dataDir);
    // Each extra entry is split at its first '=', so the value may itself contain '='; an entry
    // without '=' sets the name to an empty value.
    for (const QString& setting : extra)
        env.insert(setting.section('=', 0, 0), setting.section('=', 1));
    process.setProcessEnvironment(env);
    // UPGRADE_PATH is a compile-time string naming the updater under test; program replaces it to
    // run a copy placed elsewhere.
    process.start(program.isEmpty() ? QStringLiteral(UPGRADE_PATH) : program, arguments);
    // -1 marks a run that did not finish within 60 seconds.
    if (!process.waitForFinished(60000))
        return -1;
    // -2 marks an abnormal exit, such as one ended by a signal, which killedAtStep expects;
    // otherwise the result is the updater's own exit code.
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -2;
}

// What the installed program says when asked for its version: it starts and runs.
QString tst_Upgrade::versionRunning() const
{
    QProcess program;
    // Runs the installed executable, which the script from init answers with its version; a
    // missing or broken program gives "<does not run>".
    program.start(app() + "/" + kName, {"--version"});
    if (!program.waitForFinished(30000) || program.exitCode() != 0)
        return QStringLiteral("<does not run>");
    return QString::fromLatin1(program.readAllStandardOutput()).trimmed();
}

void tst_Upgrade::fullSwap()
{
    // The arguments are the package folder, the application folder and the program name; 0 means
    // the update succeeded.
    QCOMPARE(runUpgrade({package(), app(), kName}), 0);
    QCOMPARE(readFile(app() + "/a.txt"), QByteArray("new a"));
    QCOMPARE(readFile(app() + "/m.txt"), QByteArray("new m"));
    QCOMPARE(readFile(app() + "/res/runtime/upgrade"), QByteArray("new updater"));
    QVERIFY(QFileInfo(app() + "/res/runtime/upgrade").isExecutable());
    QCOMPARE(readFile(app() + "/sub/new.txt"), QByteArray("new file in a new folder"));
    // What the installation has beyond the package stays: files, a vendor's library, links.
    QCOMPARE(readFile(app() + "/user/notes.txt"), QByteArray("kept"));
    QCOMPARE(readFile(app() + "/res/runtime/libvendor.so"), QByteArray("a vendor's library"));
    QCOMPARE(QFileInfo(app() + "/tools/7z").symLinkTarget(), QString("/usr/bin/true"));
    // No new, old, staging or backup folder is left beside the application folder.
    QCOMPARE(besideApp(), QStringList({"app", "data"}));
    // QTRY_COMPARE polls because the restarted version 2 may finish after the updater has exited.
    // The single line in started shows exactly one start, of the new version.
    QTRY_COMPARE(readFile(data() + "/started"), QByteArray("2.0.0\n"));
    QVERIFY2(logText().contains("started " + app() + "/" + kName + " (the new version)"),
             qPrintable(logText()));
    // The program is told at its next start.
    CUpgradeJournal journal(data());
    // The journal under data holds the message kept for this application folder; takeResult
    // returns it.
    QCOMPARE(journal.takeResult(app()), QString("Updated to 2.0.0."));
}

void tst_Upgrade::waitsForTheProgramsExit()
{
    // The program is still running when the updater starts and ends a second later.
    QFile::remove(app() + "/" + kName);
    // A copy of sleep under the program's name, so /proc shows a process whose executable is the
    // installed file.
    QVERIFY(QFile::copy("/bin/sleep", app() + "/" + kName));
    QProcess program;
    program.start(app() + "/" + kName, {"1"});
    QVERIFY(program.waitForStarted());
    const QString exe = QStringLiteral("/proc/%1/exe").arg(program.processId());
    // Confirms that the running process's executable is the installed file, the one the updater
    // has to wait for.
    QCOMPARE(QFile::symLinkTarget(exe), app() + "/" + kName);
    // A 20-second wait leaves ample room for the one-second sleep to end on its own.
    QCOMPARE(runUpgrade({package(), app(), kName}, 20000), 0);
    // Ended (at most a zombie, which runs nothing) before the updater touched a file.
    QVERIFY(QFile::symLinkTarget(exe).isEmpty());
    // Reaps the child, which has already ended.
    QVERIFY(program.waitForFinished(5000));
    QCOMPARE(readFile(app() + "/a.txt"), QByteArray("new a"));
}

void tst_Upgrade::programStillRunning()
{
    QFile::remove(app() + "/" + kName);
    QVERIFY(QFile::copy("/bin/sleep", app() + "/" + kName));
    QProcess program;
    // Sleeps 60 seconds, far longer than the 300 ms wait given below.
    program.start(app() + "/" + kName, {"60"});
    QVERIFY(program.waitForStarted());
    const QByteArray before = folderHash(app());
    // The test expects exit code 2 for a program that outlasts the wait, with the installation
    // hashed the same before and after.
    QCOMPARE(runUpgrade({package(), app(), kName}, 300), 2);
    QCOMPARE(folderHash(app()), before);
    QVERIFY2(logText().contains("still runs after 300 ms; nothing changed"), qPrintable(logText()));
    // The running program is not started a second time.
    QVERIFY(!logText().contains("started " + app()));
    // Killed here so the sleeping copy does not outlive the temporary folder.
    program.kill();
    program.waitForFinished();
}

void tst_Upgrade::refusedPackage_data()
{
    // Each row names a change made to the signed package and the text the log must contain; every
    // row expects exit code 3.
    QTest::addColumn<QString>("change");
    QTest::addColumn<QString>("logged");
    QTest::newRow("altered file") << "alter"
                                  << "'m.txt' does not match its hash";
    QTest::newRow("missing file") << "remove"
                                  << "'m.txt' of the manifest is missing";
    QTest::newRow("extra file") << "extra"
                                << "'sub/extra.txt' in the package is not in the manifest";
    QTest::newRow("link in the package") << "link"
                                         << "'sub/link' in the package is not a plain file";
    QTest::newRow("listed file is a link") << "listed link"
                                           << "'m.txt' in the package is not a plain file";
    QTest::newRow("listed file is a FIFO") << "fifo"
                                           << "'m.txt' in the package is not a plain file";
    QTest::newRow("folder of listed files is a link") << "folder link"
                                                      << "'sub' in the package is not a plain file";
    QTest::newRow("manifest without signature") << "unsigned"
                                                << "no valid signature file";
    QTest::newRow("manifest signed by another key") << "otherkey"
                                                    << "not from a trusted key";
    QTest::newRow("manifest path out of the package") << "escape"
                                                      << "manifest line 1";
    QTest::newRow("manifest lists a file twice") << "twice"
                                                 << "manifest line 2";
}

void tst_Upgrade::refusedPackage()
{
    QFETCH(QString, change);
    QFETCH(QString, logged);
    const QString manifest = package() + "/" + CManifest::fileName();
    if (change == "alter") {
        writeFile(package() + "/m.txt", "evil m");
    } else if (change == "remove") {
        QVERIFY(QFile::remove(package() + "/m.txt"));
    } else if (change == "extra") {
        writeFile(package() + "/sub/extra.txt", "unlisted");
    } else if (change == "link") {
        // A link that is not in the manifest and points out of the package.
        QVERIFY(QFile::link("/etc/passwd", package() + "/sub/link"));
    } else if (change == "listed link" || change == "fifo") {
        // The listed bytes lie elsewhere, in a file of the same hash.
        writeFile(m_dir->path() + "/elsewhere/m.txt", "new m");
        // m.txt is removed before the FIFO or link takes its place. A link to a file holding "new
        // m" still has the right hash, so only the check on the kind of file can refuse it.
        QVERIFY(QFile::remove(package() + "/m.txt"));
        if (change == "fifo")
            QCOMPARE(::mkfifo(QFile::encodeName(package() + "/m.txt").constData(), 0600), 0);
        else
            QVERIFY(QFile::link(m_dir->path() + "/elsewhere/m.txt", package() + "/m.txt"));
    } else if (change == "folder link") {
        // The linked folder holds sub/new.txt with the bytes the manifest lists, so the only
        // difference is that the folder is a link.
        writeFile(m_dir->path() + "/elsewhere/sub/new.txt", "new file in a new folder");
        QVERIFY(QDir(package() + "/sub").removeRecursively());
        QVERIFY(QFile::link(m_dir->path() + "/elsewhere/sub", package() + "/sub"));
    } else if (change == "unsigned") {
        QVERIFY(QFile::remove(manifest + ".sig"));
    } else if (change == "otherkey") {
        // A fresh key that is not among the installation's trusted keys; signManifest also
        // rewrites the manifest.
        CTestKey other;
        signManifest(other);
    } else if (change == "escape" || change == "twice") {
        const QByteArray hash = CManifest::sha256(package() + "/a.txt");
        // Both texts are signed by the trusted key, so only the manifest's own lines can be
        // refused.
        const QByteArray text = change == "escape"
                                    ? QByteArray(hash + "  ../a.txt\n")
                                    : QByteArray(hash + "  a.txt\n" + hash + "  a.txt\n");
        writeFile(manifest, text);
        QVERIFY(m_key->signFile(manifest));
    }
    // Taken after the package was changed and before the run, so the snapshot covers the
    // installation alone.
    const QStringList before = treeState(app());
    QCOMPARE(runUpgrade({package(), app(), kName}), 3);
    QCOMPARE(treeState(app()), before);
    // filter matches by substring, so any .upgrade- leftover beside app fails this.
    QCOMPARE(besideApp().filter(".upgrade-"), QStringList());
    QVERIFY2(logText().contains(logged), qPrintable(logText()));
    QVERIFY(logText().contains("nothing changed"));
    // The old version is started again and says at its start why there was no update.
    QTRY_COMPARE(readFile(data() + "/started"), QByteArray("1.0.0\n"));
    CUpgradeJournal journal(data());
    bool failed = false;
    // takeResult sets failed when the stored result reports a failure.
    const QString told = journal.takeResult(app(), &failed);
    QVERIFY(failed);
    // Refused before a byte of it was used, the package's version is not known.
    QVERIFY2(told.startsWith("The update failed: the package was refused (") &&
                 told.contains(logged) &&
                 told.endsWith("). Version 1.0.0 is still installed; try the update again later "
                               "or ask the publisher."),
             qPrintable(told));
}

void tst_Upgrade::packageChangedWhileCopying_data()
{
    // Each row gives the step to stop before, the change made to the package during the stop, and
    // the expected log text.
    QTest::addColumn<QString>("stopAt");
    QTest::addColumn<QString>("change");
    QTest::addColumn<QString>("logged");
    // Each file is opened before its step is named: stopping at the step before the changed
    // file's lets the change land before the updater opens it.
    QTest::newRow("file turned into a link") << "copy configs/trusted-keys/release.pem"
                                             << "link"
                                             << "'m.txt' in the package is not a plain file";
    // The same stop as the link row: in kSteps, m.txt follows release.pem.
    QTest::newRow("file's bytes changed") << "copy configs/trusted-keys/release.pem"
                                          << "bytes"
                                          << "'m.txt' does not match its hash";
    // Stopping before res/runtime/upgrade, which comes ahead of sub/new.txt in kSteps, lets sub
    // become a link before that file is opened.
    QTest::newRow("folder turned into a link") << "copy res/runtime/upgrade"
                                               << "folder"
                                               << "'sub/new.txt' in the package is not a plain file";
}

// The package folder lies in the user's data folder, where another writer may change it after
// it was checked. The updater stops itself (SIGSTOP) at the named step, the package changes
// under it, and it goes on.
void tst_Upgrade::packageChangedWhileCopying()
{
    QFETCH(QString, stopAt);
    QFETCH(QString, change);
    QFETCH(QString, logged);
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("UVC_DATA_DIR", data());
    // With UVC_UPGRADE_STOP_AT set, the updater sends itself SIGSTOP when it reaches that step.
    env.insert("UVC_UPGRADE_STOP_AT", stopAt);
    process.setProcessEnvironment(env);
    // Taken before the updater starts, so any write into app after the stop shows up against it.
    const QStringList before_tree = treeState(app());
    process.start(UPGRADE_PATH, {package(), app(), kName});
    QVERIFY(process.waitForStarted());
    const QString stat = QStringLiteral("/proc/%1/stat").arg(process.processId());
    // Reads /proc/<pid>/stat; state T means stopped, so the package changes only while the updater
    // is frozen.
    const auto stopped = [&stat] {
        QFile file(stat);
        if (!file.open(QIODevice::ReadOnly))
            return false;
        const QByteArray text = file.readAll();
        // "pid (name) S ...": the state follows the name's closing parenthesis.
        const int close = text.lastIndexOf(')');
        // The name can contain spaces and parentheses, so the last ')' is used; the state is the
        // character after ") ".
        return close > 0 && text.mid(close + 2, 1) == "T";
    };
    // Polls for the stop for up to 60 seconds.
    QTRY_VERIFY_WITH_TIMEOUT(stopped(), 60000);

    // Both files in elsewhere are written in every row, so besideApp always lists elsewhere
    // afterwards.
    writeFile(m_dir->path() + "/elsewhere/m.txt", "new m");
    writeFile(m_dir->path() + "/elsewhere/sub/new.txt", "new file in a new folder");
    if (change == "link") {
        QVERIFY(QFile::remove(package() + "/m.txt"));
        QVERIFY(QFile::link(m_dir->path() + "/elsewhere/m.txt", package() + "/m.txt"));
    } else if (change == "bytes") {
        writeFile(package() + "/m.txt", "evil m");
    } else {
        QVERIFY(QDir(package() + "/sub").removeRecursively());
        QVERIFY(QFile::link(m_dir->path() + "/elsewhere/sub", package() + "/sub"));
    }
    // SIGCONT resumes the updater, which then meets the change while copying.
    QCOMPARE(::kill(pid_t(process.processId()), SIGCONT), 0);
    QVERIFY(process.waitForFinished(60000));
    // The updater must refuse with code 3 and leave app exactly as it was.
    QCOMPARE(process.exitCode(), 3);
    QCOMPARE(treeState(app()), before_tree);
    QCOMPARE(besideApp(), QStringList({"app", "data", "elsewhere"}));
    QVERIFY2(logText().contains(logged), qPrintable(logText()));
}

void tst_Upgrade::failureAtStep_data()
{
    // Each row names a step for UVC_UPGRADE_FAIL_AT and the expected log text. All the steps come
    // before the switch or are the exchange itself, so nothing may change.
    QTest::addColumn<QString>("step");
    QTest::addColumn<QString>("logged");
    QTest::newRow("copying a package file") << "copy m.txt"
                                            << "cannot write 'm.txt' into ";
    QTest::newRow("copying a file of the installation") << "copy user/notes.txt"
                                                        << "cannot copy 'user/notes.txt' into ";
    QTest::newRow("writing the new folder to the disk") << "sync"
                                                        << "to the disk";
    QTest::newRow("writing the journal") << "journal"
                                         << "cannot write ";
    QTest::newRow("file system without atomic exchange")
        << "exchange"
        << "this file system cannot switch the application folder atomically";
}

void tst_Upgrade::failureAtStep()
{
    QFETCH(QString, step);
    QFETCH(QString, logged);
    const QStringList before = treeState(app());
    // The test expects exit code 4 for a failure injected at the step.
    QCOMPARE(runUpgrade({package(), app(), kName}, 2000, QString(),
                        {"UVC_UPGRADE_FAIL_AT=" + step}),
             4);
    QCOMPARE(treeState(app()), before);
    QCOMPARE(besideApp(), QStringList({"app", "data"}));
    QVERIFY2(logText().contains(logged), qPrintable(logText()));
    QVERIFY2(logText().contains("nothing changed"), qPrintable(logText()));
    QTRY_COMPARE(readFile(data() + "/started"), QByteArray("1.0.0\n"));
    bool failed = false;
    // A temporary journal object is enough, since takeResult reads the result from the data
    // folder.
    const QString told = CUpgradeJournal(data()).takeResult(app(), &failed);
    QVERIFY(failed);
    QVERIFY2(told.startsWith("The update") && told.contains(" failed: ") && told.contains(logged) &&
                 told.endsWith("Version 1.0.0 is still installed; try the update again later or "
                               "ask the publisher."),
             qPrintable(told));
}


void tst_Upgrade::everyStepIsCovered()
{
    const QString trace = m_dir->path() + "/trace";
    // UVC_UPGRADE_TRACE names a file to which the updater writes each step name as it reaches it.
    QCOMPARE(runUpgrade({package(), app(), kName}, 2000, QString(), {"UVC_UPGRADE_TRACE=" + trace}),
             0);
    // Matching kSteps shows the list is complete and in order, so killedAtStep_data reaches every
    // step. Empty parts are skipped, so a trailing newline does not count.
    QCOMPARE(QString::fromUtf8(readFile(trace)).split(QLatin1Char(QChar::LineFeed), Qt::SkipEmptyParts), kSteps);
}

void tst_Upgrade::killedAtStep_data()
{
    QTest::addColumn<QString>("step");
    QTest::addColumn<QString>("version");
    QTest::addColumn<QString>("repaired");
    // The start of the message for a run killed up to the journal step, when only leftovers beside
    // app remain.
    const QString removed = "What an interrupted update left beside ";
    for (const QString& step : kSteps) {
        // For example, "sync parent" has index 13, after exchange at 12, so the switch has
        // happened and version 2 runs.
        const int at = kSteps.indexOf(step);
        const bool switched = at > kSteps.indexOf("exchange");
        QString repaired;
        // Up to the journal (index 11), the repair only removes leftovers. Killed before exchange,
        // the update is undone; killed at any later step except restart, it is completed.
        if (at <= kSteps.indexOf("journal"))
            repaired = removed;
        else if (step == "exchange")
            repaired = "An interrupted update to 2.0.0 was undone; 1.0.0 stays.";
        else if (step != "restart")
            repaired = "An interrupted update to 2.0.0 was completed.";
        // A run killed before restart has done everything else, so the row's repaired text is
        // empty and the next run must not mention an interrupted update.
        QTest::newRow(qPrintable("killed before " + step))
            << step << (switched ? "2.0.0" : "1.0.0") << repaired;
    }
}

void tst_Upgrade::killedAtStep()
{
    QFETCH(QString, step);
    QFETCH(QString, version);
    QFETCH(QString, repaired);
    const QStringList before = treeState(app());
    // UVC_UPGRADE_KILL_AT has the updater killed at that step; -2 is runUpgrade's code for an
    // abnormal exit.
    QCOMPARE(runUpgrade({package(), app(), kName}, 2000, QString(),
                        {"UVC_UPGRADE_KILL_AT=" + step}),
             -2);
    const QStringList killed = treeState(app());
    // Whatever the instant, a complete version is what starts.
    QCOMPARE(versionRunning(), version);
    // Before the switch, the installation must be unchanged byte for byte.
    if (version == "1.0.0")
        QCOMPARE(killed, before);

    // The next run repairs first, says so, and then updates.
    QCOMPARE(runUpgrade({package(), app(), kName}), 0);
    // The second run's log must carry the row's repair message, or, for the restart row, no
    // mention of an interrupted update.
    if (!repaired.isEmpty())
        QVERIFY2(logText().contains(repaired), qPrintable(logText()));
    else
        QVERIFY2(!logText().contains("interrupted"), qPrintable(logText()));
    QCOMPARE(besideApp(), QStringList({"app", "data"}));
    QCOMPARE(versionRunning(), QString("2.0.0"));
    QCOMPARE(readFile(app() + "/a.txt"), QByteArray("new a"));
    QCOMPARE(readFile(app() + "/user/notes.txt"), QByteArray("kept"));
    // Stopped after the switch, the folder already was exactly the new version.
    if (version == "2.0.0")
        QCOMPARE(killed, treeState(app()));
}

void tst_Upgrade::installedModes_data()
{
    // Each row gives a file added to the package, its mode there and the mode expected after
    // installing. For example, 02664 data becomes 0644, and a 0600 .so.1 becomes 0755.
    QTest::addColumn<QString>("file");
    QTest::addColumn<int>("packaged");
    QTest::addColumn<int>("installed");
    QTest::newRow("program open to all") << "bin/tool" << 0777 << 0755;
    QTest::newRow("data writable by all") << "res/data.txt" << 0666 << 0644;
    QTest::newRow("setuid program") << "bin/suid" << 04755 << 0755;
    QTest::newRow("setgid data") << "res/sgid.txt" << 02664 << 0644;
    QTest::newRow("library without execute bit") << "lib/libthing.so" << 0644 << 0755;
    QTest::newRow("versioned library") << "lib/libthing.so.1" << 0600 << 0755;
    QTest::newRow("private data") << "res/private.txt" << 0600 << 0644;
    QTest::newRow("program for the owner only") << "bin/own" << 0700 << 0755;
}

void tst_Upgrade::installedModes()
{
    QFETCH(QString, file);
    QFETCH(int, packaged);
    QFETCH(int, installed);
    // The file's folder may be new as well, such as bin or lib.
    writeFile(package() + "/" + file, "content");
    QCOMPARE(::chmod(QFile::encodeName(package() + "/" + file).constData(), mode_t(packaged)), 0);
    // The folder is opened to 0777, so an installed folder mode of 0755 has to come from the
    // updater's rule and not from a copy of the mode.
    QCOMPARE(::chmod(QFile::encodeName(package() + "/" + QFileInfo(file).path()).constData(), 0777),
             0);
    // The installation's own files are installed by the same rule.
    QCOMPARE(::chmod(QFile::encodeName(app() + "/user/notes.txt").constData(), mode_t(packaged)),
             0);
    QCOMPARE(::chmod(QFile::encodeName(app() + "/user").constData(), 0777), 0);
    // Signed again because the package has gained a file.
    signManifest(*m_key);
    QCOMPARE(runUpgrade({package(), app(), kName}), 0);
    QCOMPARE(int(modeOf(app() + "/" + file)), installed);
    // user/notes.txt, copied from the installation, becomes 0755 when the row's mode has any
    // execute bit and 0644 otherwise; for example, 0700 gives 0755 and 0666 gives 0644.
    QCOMPARE(int(modeOf(app() + "/user/notes.txt")), (packaged & 0111) ? 0755 : 0644);
    QCOMPARE(int(modeOf(app() + "/" + QFileInfo(file).path())), 0755);
    QCOMPARE(int(modeOf(app() + "/user")), 0755);
    // The application folder itself ends at 0755.
    QCOMPARE(int(modeOf(app())), 0755);
    QCOMPARE(int(modeOf(app() + "/a.txt")), 0644);
    QCOMPARE(int(modeOf(app() + "/" + kName)), 0755);
}

void tst_Upgrade::plantedLink_data()
{
    // Each row plants a link at one of the names beside app for the new, old, staging and backup
    // folders.
    QTest::addColumn<QString>("sibling");
    QTest::newRow("new folder") << ".app.upgrade-new";
    QTest::newRow("old folder") << ".app.upgrade-old";
    QTest::newRow("staging folder") << ".app.upgrade-stage";
    QTest::newRow("backup folder") << ".app.upgrade-backup";
}

void tst_Upgrade::plantedLink()
{
    QFETCH(QString, sibling);
    // Another user's files that a link beside the application folder points to.
    const QString victim = m_dir->path() + "/victim";
    writeFile(victim + "/precious.txt", "not the updater's");
    writeFile(victim + "/deeper/more.txt", "nor this");
    // The link sits where the updater's folder of that name would go.
    QVERIFY(QFile::link(victim, m_dir->path() + "/" + sibling));
    const QStringList untouched = treeState(victim);
    QCOMPARE(runUpgrade({package(), app(), kName}), 0);
    // The run must succeed and leave the tree behind the link exactly as it was.
    QCOMPARE(treeState(victim), untouched);
    QCOMPARE(readFile(app() + "/a.txt"), QByteArray("new a"));
    // The planted link is gone from beside app, while victim itself remains.
    QCOMPARE(besideApp(), QStringList({"app", "data", "victim"}));
}

void tst_Upgrade::ownPrivateCopyIsRemoved_data()
{
    // Each row gives a folder under XDG_RUNTIME_DIR, its mode, and whether a run from a copy
    // inside it removes the folder; only the private uvc-start- row expects removal.
    QTest::addColumn<QString>("folder");
    QTest::addColumn<int>("mode");
    QTest::addColumn<bool>("removed");
    QTest::newRow("private start folder") << "uvc-start-abc123" << 0700 << true;
    QTest::newRow("start folder others can enter") << "uvc-start-open" << 0755 << false;
    QTest::newRow("folder of another name") << "elsewhere" << 0700 << false;
}

void tst_Upgrade::ownPrivateCopyIsRemoved()
{
    QFETCH(QString, folder);
    QFETCH(int, mode);
    QFETCH(bool, removed);
    const QString runtime = m_dir->path() + "/runtime";
    QVERIFY(QDir().mkpath(runtime + "/" + folder));
    // runtime itself is made private too.
    QCOMPARE(::chmod(QFile::encodeName(runtime).constData(), 0700), 0);
    QCOMPARE(::chmod(QFile::encodeName(runtime + "/" + folder).constData(), mode_t(mode)), 0);
    const QString copy = runtime + "/" + folder + "/upgrade";
    // The updater binary is copied into the folder and run from there through runUpgrade's program
    // argument.
    QVERIFY(QFile::copy(UPGRADE_PATH, copy));
    QCOMPARE(runUpgrade({package(), app(), kName}, 2000, QString(),
                        {"XDG_RUNTIME_DIR=" + runtime}, copy),
             0);
    QCOMPARE(readFile(app() + "/a.txt"), QByteArray("new a"));
    // The folder is gone exactly when the row expects it to be removed.
    QCOMPARE(!QFileInfo::exists(runtime + "/" + folder), removed);
    // runtime itself is never removed.
    QVERIFY(QFileInfo::exists(runtime));
}

void tst_Upgrade::badArguments_data()
{
    // PKG and APP are replaced with package() and app() in badArguments, so every row except the
    // relative ones uses absolute paths.
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("logged");
    QTest::newRow("no arguments") << QStringList() << "expected 3 arguments";
    QTest::newRow("application name missing")
        << QStringList({"PKG", "APP"}) << "expected 3 arguments";
    QTest::newRow("relative package folder")
        << QStringList({"data/2.0.0/uvc-app-2.0.0", "APP", kName}) << "is not an absolute path";
    QTest::newRow("relative application folder")
        << QStringList({"PKG", "app", kName}) << "is not an absolute path";
    QTest::newRow("same folder twice") << QStringList({"APP", "APP", kName}) << "overlap";
    // APP/./res/.. names app itself once the path is normalized.
    QTest::newRow("same folder by another spelling")
        << QStringList({"APP", "APP/./res/..", kName}) << "overlap";
    QTest::newRow("package inside the application folder")
        << QStringList({"APP/res", "APP", kName}) << "overlap";
    QTest::newRow("name with a folder")
        << QStringList({"PKG", "APP", "../" + kName}) << "not a plain file name";
    QTest::newRow("package folder missing")
        << QStringList({"PKG/nothing", "APP", kName}) << "is not a folder";
}

void tst_Upgrade::badArguments()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, logged);
    // replaceInStrings substitutes inside each string, so APP/res becomes app() followed by /res.
    arguments.replaceInStrings("PKG", package());
    arguments.replaceInStrings("APP", app());
    const QByteArray before = folderHash(app());
    // The relative rows are read from the temporary root, where they would name real folders.
    QDir::setCurrent(m_dir->path());
    // The test expects exit code 1 for refused arguments, with app unchanged and "refused: " in
    // the log.
    QCOMPARE(runUpgrade(arguments), 1);
    QCOMPARE(folderHash(app()), before);
    QVERIFY2(logText().contains("refused: "), qPrintable(logText()));
    QVERIFY2(logText().contains(logged), qPrintable(logText()));
}

void tst_Upgrade::logInTheUsersDataFolder()
{
    // Without $UVC_DATA_DIR the log goes where the program keeps its data.
    const QString xdg = m_dir->path() + "/xdg";
    // With only two arguments the program name is unknown, and the log is expected under
    // uvc-updater twice below XDG_DATA_HOME.
    QCOMPARE(runUpgrade({package(), app()}, 2000, xdg), 1);
    QVERIFY(
        readFile(xdg + "/uvc-updater/uvc-updater/upgrade.log").contains("expected 3 arguments"));
    // Here the name is known, so the log goes under kName twice below XDG_DATA_HOME.
    QCOMPARE(runUpgrade({package(), "app", kName}, 2000, xdg), 1);
    QVERIFY(readFile(xdg + "/" + kName + "/" + kName + "/upgrade.log")
                .contains("not an absolute path"));
}

// After the publisher rotated its key, a package signed by the new key is installed when the
// key list the program accepted (kept in the data folder) adds it; the updater checks that
// list again from the installed keys and takes nothing else.
void tst_Upgrade::rotatedKey_data()
{
    QTest::addColumn<QString>("kept");    // the kept key list
    QTest::addColumn<QString>("signer");  // who signs the package's manifest
    QTest::addColumn<int>("exitCode");

    // Only a kept list that the installed key signed and that adds the new key lets the new key's
    // package install; every other row expects 3, the refused-package code.
    QTest::newRow("a list from the installed key adds the new key") << "adds" << "new" << 0;
    QTest::newRow("no list: the new key is not trusted") << "" << "new" << 3;
    QTest::newRow("a list the installed key did not sign") << "self-signed" << "new" << 3;
    QTest::newRow("a damaged list") << "damaged" << "new" << 3;
    QTest::newRow("the installed key retired: its package is refused")
        << "retires" << "installed" << 3;
}

void tst_Upgrade::rotatedKey()
{
    QFETCH(QString, kept);
    QFETCH(QString, signer);
    QFETCH(int, exitCode);

    CTestKey newKey;
    QVERIFY(newKey.isValid());
    // root-keys holds the installed key as the trusted root for the store below.
    const QString keys = m_dir->path() + "/root-keys";
    QVERIFY(m_key->writePublicKey(keys + "/release.pem"));
    QVERIFY(newKey.writePublicKey(m_dir->path() + "/new-keys/new.pem"));
    // The list as uvc-publish writes it (the new key's PEM), signed "ID BASE64".
    const QByteArray list =
        "<keys><version>1</version><key>" + newKey.publicPem() + "</key>" +
        (kept == "retires" ? "<retired>" + idOf(*m_key) + "</retired>" : QByteArray()) +
        "</keys>\n";
    // The self-signed row signs the first line with the new key instead of the installed one.
    const CTestKey& listSigner = kept == "self-signed" ? newKey : *m_key;
    // Two lines of the form "ID BASE64": one by the list's signer, one by the new key.
    const QByteArray sigs = idOf(listSigner) + ' ' + listSigner.sign(list).toBase64() + '\n' +
                            idOf(newKey) + ' ' + newKey.sign(list).toBase64() + '\n';
    if (!kept.isEmpty()) {
        // Accepted here as the program would; the self-signed one by a store whose root is
        // the new key, so that only the updater's own check can refuse it.
        CKeyStore store(CTrustedKeys::fromPath(kept == "self-signed" ? m_dir->path() + "/new-keys"
                                                                      : keys),
                        data() + "/keys.kept");
        QString why;
        // offer must accept the list, which it keeps in data/keys.kept.
        QVERIFY2(store.offer(list, sigs, &why) == CKeyStore::Outcome::Accepted, qPrintable(why));
    }
    // Changing the stored version after acceptance makes the kept bytes differ from those that
    // were signed.
    if (kept == "damaged") {
        QFile file(data() + "/keys.kept");
        QVERIFY(file.open(QIODevice::ReadOnly));
        QByteArray bytes = file.readAll();
        file.close();
        QVERIFY(bytes.contains("<version>1"));
        writeFile(data() + "/keys.kept", bytes.replace("<version>1", "<version>2"));
    }
    // The retires row signs with the installed key, which its list has retired.
    signManifest(signer == "new" ? newKey : *m_key);
    QCOMPARE(runUpgrade({package(), app(), kName}), exitCode);
}

// Runs the cases without a GUI application object; the moc include supplies the meta-object the
// slots need.
QTEST_GUILESS_MAIN(tst_Upgrade)
#include "tst_upgrade.moc"
