// The application update end to end: version 1 installed, the server offers version 2 as a
// package made by scripts/package.sh; the settings page's Update is pressed in a real X
// server. The program's stderr goes to a file that the updater and the restarted program
// inherit, so the whole chain can be read in one place.
#include "CAppProcess.h"
#include "CProcessEnv.h"
#include "CUpdateServer.h"
#include "CXvfb.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QtTest>

#include <memory>
#include <signal.h>

namespace {

const int kCheckMs = 60000;

QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Every entry of the folder with its kind, permissions and bytes.
QByteArray folderHash(const QString& folder)
{
    QStringList lines;
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QFileInfo info = it.fileInfo();
        QByteArray content;
        if (info.isSymLink())
            content = info.symLinkTarget().toUtf8();
        else if (info.isFile())
            content = QCryptographicHash::hash(readFile(path), QCryptographicHash::Sha256).toHex();
        lines << QDir(folder).relativeFilePath(path) + ' ' +
                     QString::number(int(info.permissions())) + ' ' + QString::fromLatin1(content);
    }
    lines.sort();
    return QCryptographicHash::hash(lines.join('\n').toUtf8(), QCryptographicHash::Sha256).toHex();
}

bool run(const QString& program, const QStringList& arguments, QString* output = nullptr)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    const bool ok = process.waitForFinished(120000) &&
                    process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
    if (output)
        *output = QString::fromLocal8Bit(process.readAll());
    return ok;
}

// The pid of a process that runs this executable, or 0.
qint64 runningPid(const QString& executable)
{
    const QStringList pids = QDir("/proc").entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& pid : pids) {
        if (QFile::symLinkTarget("/proc/" + pid + "/exe") == executable)
            return pid.toLongLong();
    }
    return 0;
}

} // namespace

class tst_SelfUpdate : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void update_data();
    void update();

private:
    QString log() const { return QString::fromLocal8Bit(readFile(m_log)); }
    bool waitForLog(const QString& text, int timeoutMs, int times = 1);
    void shot(const QString& name);

    std::unique_ptr<CProcessEnv> m_env;
    std::unique_ptr<CXvfb> m_xvfb;
    QString m_log;
    QString m_shots;
    qint64 m_restarted = 0;
};

void tst_SelfUpdate::init()
{
    m_env = std::make_unique<CProcessEnv>();
    QVERIFY2(m_env->error().isEmpty(), qPrintable(m_env->error()));
    m_log = m_env->root() + "/program.log";
    m_shots = QStringLiteral(UVC_SHOTS_DIR "/") + QTest::currentTestFunction() + '-' +
              QString::fromLatin1(QTest::currentDataTag()).replace(' ', '_');
    QDir(m_shots).removeRecursively();
    m_xvfb = std::make_unique<CXvfb>();
    QString error;
    QVERIFY2(m_xvfb->start(&error), qPrintable(error));
}

void tst_SelfUpdate::cleanup()
{
    if (m_restarted > 0)
        ::kill(pid_t(m_restarted), SIGTERM);
    m_restarted = 0;
    if (!QTest::currentTestFailed())
        QDir(m_shots).removeRecursively();
    else
        qInfo("%s", qPrintable(log().right(3000)));
    m_xvfb.reset();
    m_env.reset();
}

bool tst_SelfUpdate::waitForLog(const QString& text, int timeoutMs, int times)
{
    QElapsedTimer timer;
    timer.start();
    while (log().count(text) < times) {
        if (timer.elapsed() > timeoutMs)
            return false;
        QTest::qWait(50);
    }
    return true;
}

void tst_SelfUpdate::shot(const QString& name)
{
    QDir().mkpath(m_shots);
    m_xvfb->screenshot(m_shots + '/' + name + ".png");
}

void tst_SelfUpdate::update_data()
{
    QTest::addColumn<bool>("goodSignature");
    QTest::addColumn<bool>("updaterStarts");
    QTest::newRow("signed version 2 is installed and started") << true << true;
    QTest::newRow("wrong package signature leaves version 1 running") << false << true;
    QTest::newRow("updater that cannot start leaves version 1 running") << true << false;
}

void tst_SelfUpdate::update()
{
    QFETCH(bool, goodSignature);
    QFETCH(bool, updaterStarts);
    const QString app = m_env->appFolder();
    const QString www = m_env->server()->folder();
    const QString key = m_env->root() + "/keys/release.pem";
    QDir().mkpath(m_env->root() + "/keys");

    // Version 1 trusts the release key, and its updater is signed with it.
    QVERIFY(run("openssl", {"genpkey", "-algorithm", "ed25519", "-out", key}));
    QVERIFY(run("openssl", {"pkey", "-in", key, "-pubout", "-out",
                            app + "/configs/trusted-keys/release.pem"}));
    QVERIFY(QFileInfo(app + "/res/runtime/upgrade").isExecutable());
    if (!updaterStarts) {
        // Signed and executable, but its interpreter does not exist: exec fails.
        QFile::remove(app + "/res/runtime/upgrade");
        QFile broken(app + "/res/runtime/upgrade");
        QVERIFY(broken.open(QIODevice::WriteOnly));
        broken.write("#!/nonexistent/uvc-interpreter\n");
        broken.close();
        QVERIFY(broken.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                      QFileDevice::ExeOwner));
    }
    QVERIFY(
        run("openssl", {"pkeyutl", "-sign", "-inkey", key, "-rawin", "-in",
                        app + "/res/runtime/upgrade", "-out", app + "/res/runtime/upgrade.sig"}));

    // Version 2, packaged from this installation, offered by the server.
    const QString archive = www + "/uvc/app/uvc-updater-2.0.0.7z";
    QString output;
    QVERIFY2(run("bash",
                 {UVC_SOURCE_DIR "/scripts/package.sh", "--key", key, "--from", app, "--version",
                  "2.0.0", "--out", archive},
                 &output),
             qPrintable(output));
    if (!goodSignature) {
        const QString other = m_env->root() + "/keys/other.pem";
        QVERIFY(run("openssl", {"genpkey", "-algorithm", "ed25519", "-out", other}));
        QVERIFY(run("openssl", {"pkeyutl", "-sign", "-inkey", other, "-rawin", "-in", archive,
                                "-out", archive + ".sig"}));
    }
    QByteArray catalog = readFile(www + "/uvc/app.xml");
    catalog.replace("<version>1.0.0</version>", "<version>2.0.0</version>");
    catalog.replace("uvc-updater-1.0.0.7z", "uvc-updater-2.0.0.7z");
    QFile served(www + "/uvc/app.xml");
    QVERIFY(served.open(QIODevice::WriteOnly | QIODevice::Truncate));
    served.write(catalog);
    served.close();
    // With the release key installed the catalogs must be signed, say when they were made and
    // name the product and channel they are for.
    for (const char* name : {"/uvc/app.xml", "/uvc/fw.xml"}) {
        const QString file = www + name;
        QByteArray text = readFile(file);
        const QByteArray stamp = "<generated>2026-12-01T00:00:00Z</generated>"
                                 "<product>uvc-updater</product><channel>stable</channel>";
        text.replace("<application>", "<application>" + stamp);
        text.replace("<firmware>", "<firmware>" + stamp);
        QFile out(file);
        QVERIFY(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
        out.write(text);
        out.close();
        QVERIFY(run("openssl", {"pkeyutl", "-sign", "-inkey", key, "-rawin", "-in", file, "-out",
                                file + ".sig"}));
    }

    QProcess program;
    QProcessEnvironment environment = m_env->environment(m_xvfb->display());
    // The question before the program closes for its update is answered with Update.
    environment.insert("UVC_ANSWER_APP_UPDATE", "update");
    program.setProcessEnvironment(environment);
    program.setStandardOutputFile(QProcess::nullDevice());
    program.setStandardErrorFile(m_log, QIODevice::Append);
    program.start(m_env->program(), QStringList());
    QVERIFY(program.waitForStarted());
    QVERIFY2(waitForLog("Task finish(type: '1', ret: '1')", kCheckMs),
             qPrintable(log().right(2000)));
    QVERIFY(log().contains("application version installed '1.0.0', offered '2.0.0'"));
    const QByteArray before = folderHash(app);

    QStringList windows;
    QTRY_VERIFY_WITH_TIMEOUT(!(windows = m_xvfb->visibleWindows(program.processId())).isEmpty(),
                             10000);
    const QRect window = m_xvfb->geometry(windows.first());
    // The settings entry of the navigation, then the page's Update (962 x 648 window).
    QVERIFY(m_xvfb->click(window.x() + 104, window.y() + 390));
    QTest::qWait(500);
    shot("settings");
    // Under the language, autostart, release channel and reports rows.
    QVERIFY(m_xvfb->click(window.x() + 583, window.y() + 394));
    QVERIFY2(waitForLog("start task: '4'", 10000), qPrintable(log().right(2000)));
    QTest::qWait(500);
    shot("downloading");

    if (!goodSignature) {
        QVERIFY(waitForLog("Task finish(type: '4', ret: '0')", kCheckMs));
        QVERIFY(log().contains("is not signed by a trusted publisher, not unpacked!"));
        shot("failed");
        QTest::qWait(1000);
        QCOMPARE(program.state(), QProcess::Running);
        QVERIFY(!QFileInfo::exists(m_env->dataFolder() + "/2.0.0/uvc-updater-2"));
        QVERIFY(!QFileInfo::exists(m_env->dataFolder() + "/upgrade.log"));
        QCOMPARE(folderHash(app), before);
        program.kill();
        program.waitForFinished();
        return;
    }

    if (!updaterStarts) {
        // The package is good, only the hand-over fails: the program stays and says why.
        QVERIFY2(waitForLog("Task finish(type: '4', ret: '", kCheckMs),
                 qPrintable(log().right(2000)));
        QVERIFY2(log().contains("Task finish(type: '4', ret: '0')"), qPrintable(log().right(2000)));
        QVERIFY2(log().contains("Fail to start '" + app + "/res/runtime/upgrade', the application "
                                "keeps running!"),
                 qPrintable(log().right(2000)));
        QVERIFY(!log().contains("' started for '"));
        shot("updater-not-started");
        // Still the running instance: a second start wakes it and leaves at once.
        CAppProcess second(m_env->program(), {}, environment);
        QVERIFY(second.start());
        QVERIFY2(second.waitForExit(kCheckMs), qPrintable(second.lastErrors()));
        QCOMPARE(second.process().exitCode(), 0);
        QCOMPARE(second.count("start task:"), 0);
        QCOMPARE(program.state(), QProcess::Running);
        QVERIFY(!QFileInfo::exists(m_env->dataFolder() + "/upgrade.log"));
        QCOMPARE(folderHash(app), before);
        program.kill();
        program.waitForFinished();
        return;
    }

    QVERIFY2(waitForLog("Task finish(type: '4', ret: '1')", kCheckMs),
             qPrintable(log().right(2000)));
    QVERIFY(log().contains("thread finish(type: '1', ret: '1')"));
    QVERIFY(program.waitForFinished(30000));
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    QCOMPARE(program.exitCode(), 0);

    // The updater swaps and starts version 2, which checks again and offers nothing newer.
    const QString upgradeLog = m_env->dataFolder() + "/upgrade.log";
    QTRY_VERIFY_WITH_TIMEOUT(readFile(upgradeLog).contains("started " + m_env->program().toUtf8()),
                             60000);
    QVERIFY2(waitForLog("Task finish(type: '1', ret: '1')", kCheckMs, 2),
             qPrintable(readFile(upgradeLog) + log().right(2000)));
    QTRY_VERIFY((m_restarted = runningPid(m_env->program())) > 0);
    QVERIFY(log().contains("application version installed '2.0.0', offered '2.0.0'"));
    // The restarted program says how the update ended.
    QVERIFY2(log().contains("Updated to 2.0.0"), qPrintable(log().right(2000)));
    QVERIFY(readFile(app + "/configs/app.xml").contains("<version>2.0.0</version>"));
    QVERIFY(folderHash(app) != before);
    QVERIFY(!QFileInfo::exists(QFileInfo(app).absolutePath() + "/.app.upgrade-stage"));
    QVERIFY(!QFileInfo::exists(QFileInfo(app).absolutePath() + "/.app.upgrade-backup"));
    QTRY_VERIFY_WITH_TIMEOUT(!m_xvfb->visibleWindows(m_restarted).isEmpty(), 10000);
    shot("restarted");
}

QTEST_GUILESS_MAIN(tst_SelfUpdate)
#include "tst_selfupdate.moc"
