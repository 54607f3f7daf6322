#include "CManifest.h"
#include "CTestKey.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

namespace {

const QString kName = QStringLiteral("uvc-app");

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
        lines << relative +
                     (it.fileInfo().isDir() ? QStringLiteral("/")
                                            : QString::fromLatin1(CManifest::sha256(path))) +
                     QString::number(int(it.fileInfo().permissions()));
    }
    lines.sort();
    return QCryptographicHash::hash(lines.join('\n').toUtf8(), QCryptographicHash::Sha256).toHex();
}

} // namespace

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
    void failureMidway_data();
    void failureMidway();
    void backupOfAnInterruptedUpdateIsKept();
    void badArguments_data();
    void badArguments();
    void logInTheUsersDataFolder();

private:
    QString app() const { return m_dir->path() + "/app"; }
    QString package() const { return m_dir->path() + "/data/2.0.0/uvc-app-2.0.0"; }
    QString logText() const
    {
        return QString::fromUtf8(readFile(m_dir->path() + "/data/upgrade.log"));
    }
    void signManifest(const CTestKey& key);
    int runUpgrade(const QStringList& arguments, int waitMs = 2000,
                   const QString& dataDir = QString());

    QScopedPointer<QTemporaryDir> m_dir;
    QScopedPointer<CTestKey> m_key;
};

void tst_Upgrade::init()
{
    m_dir.reset(new QTemporaryDir);
    m_key.reset(new CTestKey);
    QVERIFY(m_dir->isValid());
    QVERIFY(m_key->isValid());

    // Version 1 as installed, with a file the package does not carry.
    writeFile(app() + "/" + kName, "#!/bin/sh\nexit 0\n", true);
    writeFile(app() + "/a.txt", "old a");
    writeFile(app() + "/m.txt", "old m");
    writeFile(app() + "/res/runtime/upgrade", "old updater", true);
    writeFile(app() + "/user/notes.txt", "kept");
    QVERIFY(m_key->writePublicKey(app() + "/configs/trusted-keys/release.pem"));

    // Version 2: the restarted program leaves a mark, so the restart can be seen.
    writeFile(package() + "/" + kName, "#!/bin/sh\necho v2 > \"$(dirname \"$0\")/started\"\n",
              true);
    writeFile(package() + "/a.txt", "new a");
    writeFile(package() + "/m.txt", "new m");
    writeFile(package() + "/res/runtime/upgrade", "new updater", true);
    writeFile(package() + "/sub/new.txt", "new file in a new folder");
    QFile::copy(app() + "/configs/trusted-keys/release.pem",
                package() + "/configs/trusted-keys/release.pem");
    signManifest(*m_key);
}

void tst_Upgrade::signManifest(const CTestKey& key)
{
    QStringList lines;
    QDirIterator it(package(), QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QString relative = QDir(package()).relativeFilePath(path);
        if (!relative.startsWith(CManifest::fileName()))
            lines << QString::fromLatin1(CManifest::sha256(path)) + "  " + relative;
    }
    lines.sort();
    const QString manifest = package() + "/" + CManifest::fileName();
    writeFile(manifest, lines.join('\n').toUtf8() + '\n');
    QVERIFY(key.signFile(manifest));
}

int tst_Upgrade::runUpgrade(const QStringList& arguments, int waitMs, const QString& dataDir)
{
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("UVC_UPGRADE_WAIT_MS", QString::number(waitMs));
    if (dataDir.isNull())
        env.insert("UVC_DATA_DIR", m_dir->path() + "/data");
    else
        env.insert("XDG_DATA_HOME", dataDir);
    process.setProcessEnvironment(env);
    process.start(UPGRADE_PATH, arguments);
    if (!process.waitForFinished(60000))
        return -1;
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -2;
}

void tst_Upgrade::fullSwap()
{
    QCOMPARE(runUpgrade({package(), app(), kName}), 0);
    QCOMPARE(readFile(app() + "/a.txt"), QByteArray("new a"));
    QCOMPARE(readFile(app() + "/m.txt"), QByteArray("new m"));
    QCOMPARE(readFile(app() + "/res/runtime/upgrade"), QByteArray("new updater"));
    QVERIFY(QFileInfo(app() + "/res/runtime/upgrade").isExecutable());
    QCOMPARE(readFile(app() + "/sub/new.txt"), QByteArray("new file in a new folder"));
    QCOMPARE(readFile(app() + "/user/notes.txt"), QByteArray("kept"));
    // No staging or backup folder is left beside the application folder.
    QCOMPARE(QDir(m_dir->path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
             QStringList({"app", "data"}));
    QTRY_COMPARE(readFile(app() + "/started"), QByteArray("v2\n"));
    QVERIFY2(logText().contains("started " + app() + "/" + kName), qPrintable(logText()));
}

void tst_Upgrade::waitsForTheProgramsExit()
{
    // The program is still running when the updater starts and ends a second later.
    QFile::remove(app() + "/" + kName);
    QVERIFY(QFile::copy("/bin/sleep", app() + "/" + kName));
    QProcess program;
    program.start(app() + "/" + kName, {"1"});
    QVERIFY(program.waitForStarted());
    const QString exe = QStringLiteral("/proc/%1/exe").arg(program.processId());
    QCOMPARE(QFile::symLinkTarget(exe), app() + "/" + kName);
    QCOMPARE(runUpgrade({package(), app(), kName}, 20000), 0);
    // Ended (at most a zombie, which runs nothing) before the updater touched a file.
    QVERIFY(QFile::symLinkTarget(exe).isEmpty());
    QVERIFY(program.waitForFinished(5000));
    QCOMPARE(readFile(app() + "/a.txt"), QByteArray("new a"));
}

void tst_Upgrade::programStillRunning()
{
    QFile::remove(app() + "/" + kName);
    QVERIFY(QFile::copy("/bin/sleep", app() + "/" + kName));
    QProcess program;
    program.start(app() + "/" + kName, {"60"});
    QVERIFY(program.waitForStarted());
    const QByteArray before = folderHash(app());
    QCOMPARE(runUpgrade({package(), app(), kName}, 300), 2);
    QCOMPARE(folderHash(app()), before);
    QVERIFY2(logText().contains("still runs after 300 ms; nothing changed"), qPrintable(logText()));
    program.kill();
    program.waitForFinished();
}

void tst_Upgrade::refusedPackage_data()
{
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
        QVERIFY(QFile::link("/etc/passwd", package() + "/sub/link"));
    } else if (change == "unsigned") {
        QVERIFY(QFile::remove(manifest + ".sig"));
    } else if (change == "otherkey") {
        CTestKey other;
        signManifest(other);
    } else if (change == "escape" || change == "twice") {
        const QByteArray hash = CManifest::sha256(package() + "/a.txt");
        const QByteArray text = change == "escape"
                                    ? QByteArray(hash + "  ../a.txt\n")
                                    : QByteArray(hash + "  a.txt\n" + hash + "  a.txt\n");
        writeFile(manifest, text);
        QVERIFY(m_key->signFile(manifest));
    }
    const QByteArray before = folderHash(app());
    QCOMPARE(runUpgrade({package(), app(), kName}), 3);
    QCOMPARE(folderHash(app()), before);
    QVERIFY2(logText().contains(logged), qPrintable(logText()));
    QVERIFY(logText().contains("nothing changed"));
    QVERIFY(!QFile::exists(app() + "/started"));
}

void tst_Upgrade::failureMidway_data()
{
    QTest::addColumn<QString>("inTheWay");
    QTest::addColumn<QString>("logged");
    // a.txt is replaced before each of these, so its rollback is part of the row.
    QTest::newRow("folder where a file goes") << "m.txt/inner.txt"
                                              << "cannot replace 'm.txt': a folder is in the way";
    QTest::newRow("file where a folder goes") << "sub"
                                              << "cannot write 'sub/new.txt'";
}

void tst_Upgrade::failureMidway()
{
    QFETCH(QString, inTheWay);
    QFETCH(QString, logged);
    if (inTheWay.contains('/'))
        QFile::remove(app() + "/" + inTheWay.section('/', 0, 0));
    writeFile(app() + "/" + inTheWay, "in the way");
    const QByteArray before = folderHash(app());
    QCOMPARE(runUpgrade({package(), app(), kName}), 4);
    QCOMPARE(folderHash(app()), before);
    QCOMPARE(readFile(app() + "/a.txt"), QByteArray("old a"));
    QVERIFY2(logText().contains(logged), qPrintable(logText()));
    QVERIFY(logText().contains("the old version is restored"));
    QVERIFY(!QFile::exists(app() + "/started"));
}

void tst_Upgrade::backupOfAnInterruptedUpdateIsKept()
{
    const QString backup = m_dir->path() + "/.app.upgrade-backup";
    writeFile(backup + "/a.txt", "the only copy of an old a");
    const QByteArray before = folderHash(app());
    QCOMPARE(runUpgrade({package(), app(), kName}), 4);
    QCOMPARE(folderHash(app()), before);
    QCOMPARE(readFile(backup + "/a.txt"), QByteArray("the only copy of an old a"));
    QVERIFY2(logText().contains("an earlier update left old files in " + backup),
             qPrintable(logText()));
}

void tst_Upgrade::badArguments_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("logged");
    const QString tmp = QDir::tempPath();
    QTest::newRow("no arguments") << QStringList() << "expected 3 arguments";
    QTest::newRow("application name missing")
        << QStringList({"PKG", "APP"}) << "expected 3 arguments";
    QTest::newRow("relative package folder")
        << QStringList({"data/2.0.0/uvc-app-2.0.0", "APP", kName}) << "is not an absolute path";
    QTest::newRow("relative application folder")
        << QStringList({"PKG", "app", kName}) << "is not an absolute path";
    QTest::newRow("same folder twice") << QStringList({"APP", "APP", kName}) << "overlap";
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
    arguments.replaceInStrings("PKG", package());
    arguments.replaceInStrings("APP", app());
    const QByteArray before = folderHash(app());
    // The relative rows are read from the temporary root, where they would name real folders.
    QDir::setCurrent(m_dir->path());
    QCOMPARE(runUpgrade(arguments), 1);
    QCOMPARE(folderHash(app()), before);
    QVERIFY2(logText().contains("refused: "), qPrintable(logText()));
    QVERIFY2(logText().contains(logged), qPrintable(logText()));
}

void tst_Upgrade::logInTheUsersDataFolder()
{
    // Without $UVC_DATA_DIR the log goes where the program keeps its data.
    const QString xdg = m_dir->path() + "/xdg";
    QCOMPARE(runUpgrade({package(), app()}, 2000, xdg), 1);
    QVERIFY(
        readFile(xdg + "/uvc-updater/uvc-updater/upgrade.log").contains("expected 3 arguments"));
    QCOMPARE(runUpgrade({package(), "app", kName}, 2000, xdg), 1);
    QVERIFY(readFile(xdg + "/" + kName + "/" + kName + "/upgrade.log")
                .contains("not an absolute path"));
}

QTEST_GUILESS_MAIN(tst_Upgrade)
#include "tst_upgrade.moc"
