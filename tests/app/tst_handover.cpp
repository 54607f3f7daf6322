// The application update from the click to the hand-over, in one process: the controller
// with its window, the real download worker, the reference server and 7-Zip. The updater
// in the runtime folder is a script that writes down how it was started.
#include "CController.h"
#include "CDownloadThread.h"
#include "CGuiFrontEnd.h"
#include "CLocalModel.h"
#include "CMainView.h"
#include "CMessageProbe.h"
#include "CServerFixture.h"
#include "CSettingView.h"
#include "CTaskRecorder.h"
#include "CTestEnv.h"
#include "CTestKey.h"
#include "CUpdateHistory.h"
#include "CWindow.h"

#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QSysInfo>
#include <QtTest>

#include <memory>

namespace {

// Exit codes of the event loop in pressUpdate: Quit is the 0 that the program's own quit gives,
// and the poll timer sets the other two when a failure shows or the time runs out.
enum Ending
{
    Quit = 0,
    TimedOut = 1,
    KeptRunning = 2
};

// Builds a shell updater that writes its tag and its arguments into the marker file, so the test
// learns which updater ran and how it was called; with tag "old" and arguments A B C the marker
// holds "old A B C".
QByteArray updaterScript(const QString& marker, const QByteArray& tag)
{
    return "#!/bin/sh\necho " + tag + " \"$@\" > '" + marker.toUtf8() + "'\n";
}

} // namespace

// One controller singleton serves every row: initTestCase starts it once, so task counts, messages
// and history pile up from row to row and each check compares against counts taken before the
// press.
class tst_HandOver : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void handOver_data();
    void handOver();

private:
    void offer(const QString& version, const QString& archive, const QString& packageSig,
               const QString& newUpdater);
    void detect();
    int pressUpdate();
    // Looks up a button of the settings page by object name, giving nullptr while no settings page
    // exists; the callers dereference the result directly.
    QPushButton* settingButton(const char* name)
    {
        auto* page = CController::instance()->mainWindow()->findChild<CSettingView*>();
        return page ? page->findChild<QPushButton*>(name) : nullptr;
    }

    std::unique_ptr<CTestEnv> m_env;
    CServerFixture m_server;
    CTestKey m_key;
    // Signs the "bad" cases: only m_key's public key goes into trusted-keys, so a signature made
    // with this key is a valid signature from an untrusted publisher.
    CTestKey m_otherKey;
    // File that updaterScript writes; its existence shows that an updater was started.
    QString m_marker;
    // Counts the rows that pressed Update, checked against the history size because each press
    // adds one record.
    int m_presses = 0;
    // How the tasks of the session ended.
    CTaskRecorder m_outcomes;
};

void tst_HandOver::initTestCase()
{
    m_env = std::make_unique<CTestEnv>();
    QVERIFY(m_env->isValid() && m_key.isValid() && m_otherKey.isValid());
    QVERIFY(!CTestEnv::sevenZip().isEmpty());
    // The marker lives under the environment root, so updaterScript can point the updater at it
    // with an absolute path.
    m_marker = m_env->root() + "/updater-started";

    // The server must run before the configs are written, because their URLs come from it.
    QVERIFY(m_server.start());

    const QString configs = m_env->appFolder() + "/configs";
    QVERIFY(m_key.writePublicKey(configs + "/trusted-keys/release.pem"));
    // The installed catalog names version 1.0.12; every row's history record and "not newer" case
    // are measured against it.
    CTestEnv::writeFile(configs + "/app.xml",
                        QStringLiteral("<application><url>%1</url>"
                                       "%2"
                                       "<file><os>%3</os><version>1.0.12</version>"
                                       "<path>uvc-installed.7z</path><url>%4</url></file>"
                                       "</application>")
                            .arg(m_server->url("/app.xml"), m_server.accountElement(),
                                 QSysInfo::kernelType(), m_server->url("/uvc-installed.7z"))
                            .toUtf8());
    // The firmware catalog also comes from the server and is signed below, so the startup check
    // can read it without a signature error.
    CTestEnv::writeFile(configs + "/fw.xml", QStringLiteral("<firmware><url>%1</url></firmware>")
                                                 .arg(m_server->url("/fw.xml"))
                                                 .toUtf8());
    // The installation has a key: its catalogs must be signed, say when they were made and
    // name the product and channel they are for.
    QVERIFY(m_key.signFile(
        CTestEnv::writeFile(m_server.filePath("fw.xml"),
                            "<firmware><generated>2026-12-01T00:00:00Z</generated>"
                            "<product>uvc-updater</product><channel>stable</channel></firmware>")));
    // The startup check then finds the installed version on the server, so nothing newer is
    // offered before the rows begin.
    offer("1.0.12", "uvc-installed.7z", "good", "none");

    // An earlier update that the updater refused: the program says why when it starts, in
    // its message log and in a tray balloon (whose text the log keeps).
    const QString installed = QFileInfo(CController::getPath(PATH_APP)).canonicalFilePath();
    // The state file must exist before startUp, which reads it, reports the refusal and deletes
    // it, as the checks below confirm.
    CTestEnv::writeFile(m_env->dataFolder() + "/upgrade.state",
                        "uvc-upgrade-state 1\nstate=failed\nfolder=" + installed.toUtf8() +
                            "\nfrom=1.0.12\nto=1.0.13\nreason=the package was refused (bad "
                            "signature)\n");
    const QString told = "The update to 1.0.13 failed: the package was refused (bad signature). "
                         "Version 1.0.12 is still installed; try the update again later or ask "
                         "the publisher.";

    CController* controller = CController::instance();
    CGuiFrontEnd::attach(controller);
    m_outcomes.attach(controller);
    controller->startUp(false);
    QVERIFY2(CMessageProbe::messagesText().contains("[Main][x]" + told),
             qPrintable(CMessageProbe::messagesText()));
    QVERIFY2(CMessageProbe::messagesText().contains(": " + told),
             qPrintable(CMessageProbe::messagesText()));
    QVERIFY(!QFileInfo::exists(m_env->dataFolder() + "/upgrade.state"));
    // The first row must not start before the startup check has finished and the controller is
    // idle again.
    QTRY_VERIFY_WITH_TIMEOUT(m_outcomes.tasks(TASK_CHECK_ALL) == 1, 30000);
    QTRY_COMPARE(controller->currentTask(), int(TASK_NONE));
}

void tst_HandOver::cleanupTestCase()
{
    // The controller is released before the server stops.
    CController::release();
    m_server.stop();
}

// Serves app.xml offering `version` as `archive`, an archive holding one folder named like
// the archive's base name, with the package's signature as asked.
void tst_HandOver::offer(const QString& version, const QString& archive, const QString& packageSig,
                         const QString& newUpdater)
{
    // The catalog is always signed with the trusted key, so only the package and updater
    // signatures change between rows.
    QVERIFY(m_key.signFile(CTestEnv::writeFile(
        m_server.filePath("app.xml"),
        QStringLiteral("<application><generated>2026-12-01T00:00:00Z</generated>"
                       "<product>uvc-updater</product><channel>stable</channel>"
                       "<file><os>%1</os><version>%2</version>"
                       "<path>%3</path><url>%4</url></file></application>")
            .arg(QSysInfo::kernelType(), version, archive, m_server->url("/" + archive))
            .toUtf8())));
    // The temporary folder is deleted when offer returns; by then 7-Zip has finished writing the
    // archive into the server folder.
    QTemporaryDir work;
    // The archive holds one folder named after its base name, which is why handOver expects the
    // unpacked files under that name.
    const QString folder = work.filePath(QFileInfo(archive).baseName());
    CTestEnv::writeFile(folder + "/readme.txt", "version " + version.toUtf8());
    if (newUpdater != "none") {
        const QString updater =
            CTestEnv::writeFile(folder + "/res/runtime/upgrade", updaterScript(m_marker, "new"));
        // "good" signs with the trusted key and "bad" with the untrusted one.
        QVERIFY((newUpdater == "good" ? m_key : m_otherKey).signFile(updater));
    }
    // Old files go first: 7-Zip's "a" adds to an existing archive, and a leftover .sig would make
    // a "none" package look signed.
    QFile::remove(m_server.filePath(archive));
    QFile::remove(m_server.filePath(archive + ".sig"));
    QProcess zip;
    zip.setWorkingDirectory(work.path());
    // "-bd" turns off 7-Zip's progress indicator; the working directory makes the archive hold the
    // folder by its bare name.
    zip.start(CTestEnv::sevenZip(),
              {"a", "-bd", m_server.filePath(archive), QFileInfo(archive).baseName()});
    QVERIFY(zip.waitForFinished(30000) && zip.exitCode() == 0);
    if (packageSig != "none")
        QVERIFY((packageSig == "good" ? m_key : m_otherKey).signFile(m_server.filePath(archive)));
}

void tst_HandOver::detect()
{
    CController* controller = CController::instance();
    // Finished detect tasks are counted first, so the wait ends only when a new detection
    // completes.
    const int before = m_outcomes.tasks(TASK_DETECT);
    controller->startDetectRT();
    QTRY_VERIFY_WITH_TIMEOUT(m_outcomes.tasks(TASK_DETECT) > before, 30000);
}

// The Update click of the settings page, and how the program goes on afterwards. The
// program's quit ends this event loop with 0; a failure is seen by the task's failed end or
// the refusal's log line, neither of which a hand-over gives, so the two endings cannot race.
int tst_HandOver::pressUpdate()
{
    CController* controller = CController::instance();
    // Both counters are taken before the click, so only a failure or refusal from this press ends
    // the loop.
    const int failures = m_outcomes.tasks(TASK_UPDATE_APP, false);
    const int refusals = CController::messages().filter("is not newer than the installed").size();
    QTimer poll;
    QElapsedTimer clock;
    clock.start();
    // The check runs every 20 ms in the controller's context; a failed task or a new refusal line
    // ends exec with KeptRunning, and 60 s without either ends it with TimedOut.
    connect(&poll, &QTimer::timeout, controller, [&] {
        const QStringList lines = CController::messages();
        if (m_outcomes.tasks(TASK_UPDATE_APP, false) > failures ||
            lines.filter("is not newer than the installed").size() > refusals) {
            poll.stop();
            QCoreApplication::exit(KeptRunning);
        } else if (clock.elapsed() > 60000) {
            poll.stop();
            QCoreApplication::exit(TimedOut);
        }
    });
    poll.start(20);
    // The zero-delay timer fires the main view's update signal once exec's loop is running, as a
    // real click would.
    QTimer::singleShot(0, controller->mainView(),
                       [controller] { emit controller->mainView()->btnUpdateAppClick(); });
    // The application's own loop, as in the program: its quit clears behind itself.
    return QCoreApplication::exec();
}

// packageSig, runtimeUpdater and newUpdater each take "good", "bad" or "none"; logged is text the
// message log must contain after the press.
void tst_HandOver::handOver_data()
{
    QTest::addColumn<QString>("version");
    QTest::addColumn<QString>("packageSig");
    QTest::addColumn<QString>("runtimeUpdater");
    QTest::addColumn<QString>("newUpdater");
    QTest::addColumn<QString>("started"); // which updater ran, or empty
    QTest::addColumn<QString>("logged");

    // Every row offers a different version, so its archive, unpack folder and history record are
    // its own.
    QTest::newRow("updater verifies and starts") << "1.0.13"
                                                 << "good"
                                                 << "good"
                                                 << "none"
                                                 << "old"
                                                 << "started for";
    // The package's updater verifies, replaces the runtime one and is the one started, so the
    // marker says "new".
    QTest::newRow("verified new updater in the package replaces the old one") << "1.1.0"
                                                                              << "good"
                                                                              << "good"
                                                                              << "good"
                                                                              << "new"
                                                                              << "started for";
    QTest::newRow("new updater that does not verify is not copied") << "1.1.1"
                                                                    << "good"
                                                                    << "good"
                                                                    << "bad"
                                                                    << "old"
                                                                    << "started for";
    QTest::newRow("missing updater keeps the program running") << "1.2.0"
                                                               << "good"
                                                               << "none"
                                                               << "none"
                                                               << ""
                                                               << "it is missing";
    QTest::newRow("unverified updater keeps the program running")
        << "1.2.1"
        << "good"
        << "bad"
        << "none"
        << ""
        << "the application keeps running!";
    QTest::newRow("unsigned package is not unpacked")
        << "1.3.0"
        << "none"
        << "good"
        << "good"
        << ""
        << "not signed by a trusted publisher, not unpacked!";
    QTest::newRow("package signed by an untrusted key is not unpacked")
        << "1.3.1"
        << "bad"
        << "good"
        << "good"
        << ""
        << "not signed by a trusted publisher, not unpacked!";
    // The installed version itself is refused before anything is downloaded.
    QTest::newRow("same version is not handed over") << "1.0.12"
                                                     << "good"
                                                     << "good"
                                                     << "none"
                                                     << ""
                                                     << "is not newer than the installed";
    // As text "1.0.9" sorts after "1.0.12", but by parts 9 is less than 12, so the offer is older
    // and must be refused.
    QTest::newRow("older by parts though larger as text is not handed over")
        << "1.0.9"
        << "good"
        << "good"
        << "none"
        << ""
        << "is not newer than the installed";
}

void tst_HandOver::handOver()
{
    QFETCH(QString, version);
    QFETCH(QString, packageSig);
    QFETCH(QString, runtimeUpdater);
    QFETCH(QString, newUpdater);
    QFETCH(QString, started);
    QFETCH(QString, logged);

    const QString runtime = CController::getPath(PATH_RUNTIME);
    // Each row starts without an updater, signature or marker, so nothing carries over from an
    // earlier row.
    QFile::remove(runtime + "/upgrade");
    QFile::remove(runtime + "/upgrade.sig");
    QFile::remove(m_marker);
    if (runtimeUpdater != "none") {
        CTestEnv::writeFile(runtime + "/upgrade", updaterScript(m_marker, "old"));
        QVERIFY((runtimeUpdater == "good" ? m_key : m_otherKey).signFile(runtime + "/upgrade"));
    }
    const QString archive = QStringLiteral("uvc-%1.7z").arg(QString(version).replace('.', '_'));
    offer(version, archive, packageSig, newUpdater);
    detect();
    // Confirms that detection read the catalog just served before the press relies on it.
    QCOMPARE(CController::instance()->localModel()->serverAppVersion(), version);

    const int failures = m_outcomes.tasks(TASK_UPDATE_APP, false);
    const int successes = m_outcomes.tasks(TASK_UPDATE_APP, true);
    const int ending = pressUpdate();
    QVERIFY2(CMessageProbe::messagesText().contains(logged),
             qPrintable(CMessageProbe::messagesText()));
    // Every press leaves one record in the history, refused or handed over.
    const AArray record = CController::instance()->history()->recent(1).value(0).array();
    QCOMPARE(record.value("kind").toQString(), QString("app"));
    QCOMPARE(record.value("version-before").toQString(), QString("1.0.12"));
    QCOMPARE(record.value("version-offered").toQString(), version);
    QCOMPARE(record.value("result").toQString(),
             QString(started.isEmpty() ? "failed" : "succeeded"));
    QVERIFY(!record.value("message").toQString().isEmpty());
    QVERIFY(CController::instance()->history()->recent(100).size() == ++m_presses);
    // For 1.0.13 this is dataFolder/1.0.13/uvc-1_0_13, the folder that the updater receives first.
    const QString unpacked =
        m_env->dataFolder() + "/" + version + "/" + QFileInfo(archive).baseName();
    if (started.isEmpty()) {
        QCOMPARE(ending, int(KeptRunning));
        // A "not newer" refusal can end the press without a failed task, so either condition
        // passes.
        QVERIFY(m_outcomes.tasks(TASK_UPDATE_APP, false) == failures + 1 ||
                logged.contains("not newer"));
        QCOMPARE(m_outcomes.tasks(TASK_UPDATE_APP, true), successes);
        QVERIFY(!settingButton("btnStatusFail")->isHidden());
        // A refused version never reaches the downloading state that hides an earlier mark.
        QVERIFY(settingButton("btnStatusOK")->isHidden() || logged.contains("not newer"));
        // The pause gives a wrongly started updater time to write the marker before its absence is
        // checked.
        QTest::qWait(300);
        QVERIFY(!QFile::exists(m_marker));
        // Only a package without a trusted signature is certain to have no unpacked folder.
        if (packageSig != "good")
            QVERIFY(!QFileInfo::exists(unpacked));
    } else {
        QCOMPARE(ending, int(Quit));
        QCOMPARE(m_outcomes.tasks(TASK_UPDATE_APP, true), successes + 1);
        QCOMPARE(m_outcomes.tasks(TASK_UPDATE_APP, false), failures);
        QVERIFY(!settingButton("btnStatusOK")->isHidden());
        // The download's progress reached the page and ended full.
        auto* page = CController::instance()->mainWindow()->findChild<CSettingView*>();
        auto* bar = page->findChild<QProgressBar*>("pbr");
        QVERIFY(bar && !bar->isHidden());
        QCOMPARE(bar->value(), 100);
        // The updater runs as its own process and writes the marker later, so the checks retry
        // until it shows.
        QTRY_VERIFY(QFile::exists(m_marker));
        // The updater is expected to get the unpacked folder, the application folder and the
        // application name, in that order.
        const QByteArray expected = started.toUtf8() + " " + unpacked.toUtf8() + " " +
                                    m_env->appFolder().toUtf8() + " " +
                                    QCoreApplication::applicationName().toUtf8() + "\n";
        QTRY_COMPARE(CTestEnv::readFile(m_marker), expected);
    }
    // The runtime folder holds the new updater only when it verified, with its signature.
    const QByteArray runtimeNow = CTestEnv::readFile(runtime + "/upgrade");
    // The runtime updater is replaced only when both the package and the updater inside it verify,
    // and the new signature file comes along with it.
    if (newUpdater == "good" && packageSig == "good" && version != "1.0.12") {
        QCOMPARE(runtimeNow, updaterScript(m_marker, "new"));
        QCOMPARE(CTestEnv::readFile(runtime + "/upgrade.sig"),
                 CTestEnv::readFile(unpacked + "/res/runtime/upgrade.sig"));
    } else if (runtimeUpdater != "none") {
        QCOMPARE(runtimeNow, updaterScript(m_marker, "old"));
    }
}

QTEST_MAIN(tst_HandOver)
#include "tst_handover.moc"
