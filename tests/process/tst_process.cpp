// The built program as a process: single instance, the tray flag, the companion channel,
// the crash log and the missing style sheet. Each test gets a fresh installation
// (CProcessEnv); tests that look at windows start their own Xvfb.
#include "CAppProcess.h"
#include "CProcessEnv.h"
#include "CUpdateServer.h"
#include "CXvfb.h"

#include <QDir>
#include <QFile>
#include <QtTest>

#include <QLocalServer>
#include <QSignalSpy>

#include <memory>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const QString kCheckFinished = QStringLiteral("Task finish(type: '1', ret: ");
const QString kCheckSucceeded = QStringLiteral("Task finish(type: '1', ret: '1')");
const QString kBurnSucceeded = QStringLiteral("thread finish(type: '3', ret: '1')");
const QString kBurnFinished = QStringLiteral("thread finish(type: '3', ret: ");
const QString kTaskStart = QStringLiteral("start task: '1'");
const int kCheckMs = 60000;

} // namespace

class tst_Process : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void secondStart_data();
    void secondStart();
    void trayFlag_data();
    void trayFlag();
    void companionGetsExitBeforeEachUpdate();
    void crashLeavesLog_data();
    void crashLeavesLog();
    void missingStyleSheetBoxOnce();
    void foreignChannelNotOurs_data();
    void foreignChannelNotOurs();
    void quietStart_data();
    void quietStart();

private:
    bool startXvfb();
    void shot(const QString& name);

    std::unique_ptr<CProcessEnv> m_env;
    std::unique_ptr<CXvfb> m_xvfb;
    QString m_shots;
};

void tst_Process::init()
{
    m_env = std::make_unique<CProcessEnv>();
    QVERIFY2(m_env->error().isEmpty(), qPrintable(m_env->error()));
    m_shots = QStringLiteral(UVC_SHOTS_DIR "/") + QTest::currentTestFunction();
    if (QTest::currentDataTag())
        m_shots += '-' + QString::fromLatin1(QTest::currentDataTag()).replace(' ', '_');
    QDir(m_shots).removeRecursively();
}

void tst_Process::cleanup()
{
    // Screenshots stay only for a failed test.
    if (!QTest::currentTestFailed())
        QDir(m_shots).removeRecursively();
    m_xvfb.reset();
    m_env.reset();
}

bool tst_Process::startXvfb()
{
    m_xvfb = std::make_unique<CXvfb>();
    QString error;
    if (!m_xvfb->start(&error)) {
        qWarning("%s", qPrintable(error));
        return false;
    }
    return true;
}

void tst_Process::shot(const QString& name)
{
    if (!m_xvfb)
        return;
    QDir().mkpath(m_shots);
    m_xvfb->screenshot(m_shots + '/' + name + ".png");
}

void tst_Process::secondStart_data()
{
    QTest::addColumn<QString>("fileName");
    QTest::addColumn<bool>("exitsAndWakesFirst");
    QTest::newRow("same file name") << QStringLiteral("uvc-updater") << true;
    QTest::newRow("copy under another file name") << QStringLiteral("uvc-updater-copy") << false;
}

void tst_Process::secondStart()
{
    QFETCH(QString, fileName);
    QFETCH(bool, exitsAndWakesFirst);
    QVERIFY(startXvfb());
    const QProcessEnvironment env = m_env->environment(m_xvfb->display());

    // The first one hides in the tray, so waking it is visible as its window appearing.
    CAppProcess first(m_env->program(), {"--systemTray"}, env);
    QVERIFY(first.start());
    QVERIFY2(first.waitFor(kCheckFinished, kCheckMs), qPrintable(first.lastErrors()));
    QVERIFY(m_xvfb->visibleWindows(first.pid()).isEmpty());

    const QString program =
        fileName == QLatin1String("uvc-updater") ? m_env->program() : m_env->copyProgram(fileName);
    QVERIFY(!program.isEmpty());
    CAppProcess second(program, {}, env);
    QVERIFY(second.start());
    if (exitsAndWakesFirst) {
        // A generous wait: the promise is an exit within a second, not a speed.
        QVERIFY2(second.waitForExit(10000), qPrintable(second.lastErrors()));
        QCOMPARE(second.process().exitStatus(), QProcess::NormalExit);
        QCOMPARE(second.process().exitCode(), 0);
        QCOMPARE(second.count(kTaskStart), 0);
        QVERIFY2(CAppProcess::waitUntil(
                     [&] { return !m_xvfb->visibleWindows(first.pid()).isEmpty(); }, 10000),
                 "the first instance's window did not come up");
        shot("woken");
        QVERIFY(first.isRunning());
    } else {
        // A second window of the same user leaves the cameras to the first one, which holds
        // them for as long as it runs: its check waits.
        QVERIFY2(second.waitFor(
                     QString("(process %1); the check starts once they are free").arg(first.pid()),
                     kCheckMs),
                 qPrintable(second.lastErrors()));
        QCOMPARE(second.count(kCheckFinished), 0);
        QVERIFY(second.isRunning());
        QVERIFY2(CAppProcess::waitUntil(
                     [&] { return !m_xvfb->visibleWindows(second.pid()).isEmpty(); }, 10000),
                 "the second instance shows no window");
        shot("two-instances");
        QVERIFY(first.isRunning());
        QVERIFY(m_xvfb->visibleWindows(first.pid()).isEmpty());
    }
}

void tst_Process::trayFlag_data()
{
    QTest::addColumn<QString>("argument");
    QTest::addColumn<bool>("hidden");
    QTest::newRow("--systemTray") << QStringLiteral("--systemTray") << true;
    QTest::newRow("in capitals") << QStringLiteral("--SYSTEMTRAY") << true;
    // "--systemTrayX" is no tray flag but an unknown option: tst_cli's unknownOptions.
    QTest::newRow("no argument") << QString() << false;
}

void tst_Process::trayFlag()
{
    QFETCH(QString, argument);
    QFETCH(bool, hidden);
    QVERIFY(startXvfb());
    CAppProcess app(m_env->program(), argument.isEmpty() ? QStringList() : QStringList{argument},
                    m_env->environment(m_xvfb->display()));
    QVERIFY(app.start());
    // The check runs either way, against the server.
    QVERIFY2(app.waitFor(kCheckFinished, kCheckMs), qPrintable(app.lastErrors()));
    QVERIFY2(app.count(kCheckSucceeded) == 1, qPrintable(app.lastErrors()));
    QVERIFY(m_env->server()->requestCount("/uvc/app.xml") >= 1);
    QVERIFY(m_env->server()->requestCount("/uvc/fw.xml") >= 1);
    if (hidden) {
        QTest::qWait(500);
        shot("hidden");
        QVERIFY(m_xvfb->visibleWindows(app.pid()).isEmpty());
    } else {
        QVERIFY(CAppProcess::waitUntil([&] { return !m_xvfb->visibleWindows(app.pid()).isEmpty(); },
                                       10000));
    }
    QVERIFY(app.isRunning());
}

void tst_Process::companionGetsExitBeforeEachUpdate()
{
    QVERIFY(startXvfb());
    const QProcessEnvironment env = m_env->environment(m_xvfb->display());
    // The companion reports, with each "Exit", how many cameras the simulator has burnt.
    CAppProcess companion(QStringLiteral(COMPANION_PATH), {m_env->simState()}, env);
    QVERIFY(companion.start());
    QVERIFY2(
        CAppProcess::waitUntil([&] { return companion.output().contains("listening"); }, 10000),
        qPrintable(companion.errors()));

    CAppProcess app(m_env->program(), {}, env);
    QVERIFY(app.start());
    QVERIFY2(app.waitFor(kCheckFinished, kCheckMs), qPrintable(app.lastErrors()));
    QVERIFY2(app.count(kCheckSucceeded) == 1, qPrintable(app.lastErrors()));
    QVERIFY2(companion.output().contains("connected"), qPrintable(companion.output()));
    QCOMPARE(companion.output().count("Exit"), 0);

    QStringList windows;
    QVERIFY(CAppProcess::waitUntil(
        [&] { return !(windows = m_xvfb->visibleWindows(app.pid())).isEmpty(); }, 10000));
    const QRect window = m_xvfb->geometry(windows.first());
    shot("before-clicks");
    // The list is scrolled to its end so that camera C's card shows whole. C goes first:
    // its progress bar then grows the list below camera B, whose button stays in place.
    const QPoint list = CProcessEnv::deviceList(window);
    QVERIFY(m_xvfb->click(list.x(), list.y(), 5, 6));
    QTest::qWait(300);
    shot("scrolled");
    const QPoint c = CProcessEnv::updateButtonFromEnd(window, 0);
    QVERIFY(m_xvfb->click(c.x(), c.y()));
    QVERIFY2(app.waitFor(QStringLiteral("start task: '3'"), 10000), qPrintable(app.lastErrors()));
    // Camera B is clicked while camera C's update runs, so it waits in the queue.
    QTest::qWait(1000);
    const QPoint b = CProcessEnv::updateButtonFromEnd(window, 1);
    QVERIFY(m_xvfb->click(b.x(), b.y()));
    QVERIFY2(app.waitFor(QStringLiteral("is running now!"), 10000), qPrintable(app.lastErrors()));
    shot("after-clicks");
    QVERIFY2(app.waitFor(kBurnFinished, kCheckMs, 2), qPrintable(app.lastErrors()));
    QVERIFY2(app.count(kBurnSucceeded) == 2, qPrintable(app.lastErrors()));
    shot("updated");
    QTest::qWait(500);
    // Once per device, each before that device's burn.
    QCOMPARE(companion.output().count("Exit"), 2);
    QVERIFY2(companion.output().contains("Exit 1 burnt 0\nExit 2 burnt 1\n"),
             qPrintable(companion.output()));
    QCOMPARE(m_env->burntVersion("TEST-0002"), QStringLiteral("V2.2.0"));
    QCOMPARE(m_env->burntVersion("TEST-0003"), QStringLiteral("V3.1.0"));
}

void tst_Process::crashLeavesLog_data()
{
    QTest::addColumn<int>("signalNumber");
    QTest::newRow("SIGSEGV") << int(SIGSEGV);
    QTest::newRow("SIGBUS") << int(SIGBUS);
    QTest::newRow("SIGILL") << int(SIGILL);
    QTest::newRow("SIGFPE") << int(SIGFPE);
    QTest::newRow("SIGABRT") << int(SIGABRT);
}

void tst_Process::crashLeavesLog()
{
    QFETCH(int, signalNumber);
    const QString crashLog = m_env->dataFolder() + "/crash.log";
    QFile::remove(crashLog);
    CAppProcess app(m_env->program(), {}, m_env->environment());
    QVERIFY(app.start());
    QVERIFY2(app.waitFor(kCheckFinished, kCheckMs), qPrintable(app.lastErrors()));
    const QStringList lines = app.messageLines();
    QVERIFY(lines.size() >= 2);

    QCOMPARE(::kill(pid_t(app.pid()), signalNumber), 0);
    QVERIFY(app.waitForExit(10000));
    // The process still dies of its signal.
    QCOMPARE(app.process().exitStatus(), QProcess::CrashExit);

    QFile file(crashLog);
    QVERIFY2(file.open(QIODevice::ReadOnly), qPrintable(crashLog));
    const QString text = QString::fromLatin1(file.readAll());
    QVERIFY(text.endsWith('\n'));
    QCOMPARE(text.split('\n', Qt::SkipEmptyParts), lines);
}

void tst_Process::missingStyleSheetBoxOnce()
{
    QVERIFY(QFile::remove(m_env->appFolder() + "/res/css/dark.css"));
    QVERIFY(startXvfb());
    CAppProcess app(m_env->program(), {}, m_env->environment(m_xvfb->display()));
    QVERIFY(app.start());
    const QString title = QStringLiteral("Refreash Style Sheet");
    QStringList boxes;
    QVERIFY2(
        CAppProcess::waitUntil(
            [&] { return !(boxes = m_xvfb->visibleWindows(app.pid(), title)).isEmpty(); }, 20000),
        qPrintable(app.lastErrors()));
    shot("box");
    QCOMPARE(boxes.size(), 1);
    // The box is modal: start-up waits for it.
    QTest::qWait(500);
    QCOMPARE(app.count(kTaskStart), 0);

    // No window manager: give the box the focus by hand, then press Return.
    int code = -1;
    m_xvfb->run(QStringLiteral("xdotool"), {"windowfocus", "--sync", boxes.first()}, &code);
    QCOMPARE(code, 0);
    m_xvfb->run(QStringLiteral("xdotool"), {"key", "Return"}, &code);
    QCOMPARE(code, 0);

    QVERIFY2(app.waitFor(kCheckFinished, kCheckMs), qPrintable(app.lastErrors()));
    QVERIFY(CAppProcess::waitUntil([&] { return !m_xvfb->visibleWindows(app.pid()).isEmpty(); },
                                   10000));
    QTest::qWait(500);
    shot("started");
    QVERIFY(m_xvfb->visibleWindows(app.pid(), title).isEmpty());
    QVERIFY(app.isRunning());
}

void tst_Process::foreignChannelNotOurs_data()
{
    QTest::addColumn<bool>("foreignFolder"); // else our folder with another user's socket
    QTest::newRow("channel folder of another user") << true;
    QTest::newRow("socket of another user in our folder") << false;
}

void tst_Process::foreignChannelNotOurs()
{
    // Without a runtime folder the channel lives in the temporary folder, where another
    // user may have made the names first and answers on them.
    QFETCH(bool, foreignFolder);
    if (::geteuid() != 0)
        QSKIP("only root can give a folder or socket to another user");
    const QString tmp = m_env->root() + "/tmp";
    QVERIFY(QDir().mkpath(tmp));
    const QString folder = tmp + QStringLiteral("/uvc-updater-%1").arg(::geteuid());
    QCOMPARE(::mkdir(QFile::encodeName(folder).constData(), 0700), 0);
    QLocalServer planted;
    QSignalSpy answered(&planted, &QLocalServer::newConnection);
    QVERIFY(planted.listen(folder + "/uvc-updater"));
    QCOMPARE(::lchown(QFile::encodeName(folder + "/uvc-updater").constData(), 65534, 65534), 0);
    if (foreignFolder)
        QCOMPARE(::chown(QFile::encodeName(folder).constData(), 65534, 65534), 0);

    QProcessEnvironment env = m_env->environment();
    env.remove(QStringLiteral("XDG_RUNTIME_DIR"));
    env.insert(QStringLiteral("TMPDIR"), tmp);
    CAppProcess app(m_env->program(), {"--systemTray"}, env);
    QVERIFY(app.start());
    // It is no second start: it runs and checks.
    QVERIFY2(app.waitFor(kCheckSucceeded, kCheckMs), qPrintable(app.lastErrors()));
    QVERIFY(app.isRunning());
    QCOMPARE(answered.count(), 0);

    // Its own channel works: a second start of the same user finds it and ends at once.
    CAppProcess second(m_env->program(), {}, env);
    QVERIFY(second.start());
    QVERIFY2(second.waitForExit(10000), qPrintable(second.lastErrors()));
    QCOMPARE(second.process().exitCode(), 0);
    QCOMPARE(second.count(kTaskStart), 0);
    QCOMPARE(answered.count(), 0);
    QVERIFY(app.isRunning());
}

void tst_Process::quietStart_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("rules"); // null: no QT_LOGGING_RULES
    QTest::addColumn<bool>("quiet");
    QTest::newRow("normal start") << QStringList() << QString() << true;
    QTest::newRow("in the tray") << QStringList{"--systemTray"} << QString() << true;
    QTest::newRow("--verbose") << QStringList{"--verbose"} << QString() << false;
    QTest::newRow("QT_LOGGING_RULES given")
        << QStringList() << QStringLiteral("uvc.messages.info=true") << false;
}

void tst_Process::quietStart()
{
    QFETCH(QStringList, args);
    QFETCH(QString, rules);
    QFETCH(bool, quiet);
    QVERIFY(startXvfb());
    QProcessEnvironment env = m_env->environment(m_xvfb->display());
    env.remove(QStringLiteral("QT_LOGGING_RULES"));
    if (!rules.isNull())
        env.insert(QStringLiteral("QT_LOGGING_RULES"), rules);
    CAppProcess app(m_env->program(), args, env);
    QVERIFY(app.start());
    if (!quiet)
        QVERIFY2(app.waitFor(kCheckSucceeded, kCheckMs), qPrintable(app.lastErrors()));
    // Up, its window made (shown, or in the tray) and both catalogs fetched: the start-up's
    // traces and the check's message lines would all be out by now.
    QVERIFY(CAppProcess::waitUntil(
        [&] {
            return m_env->server()->requestCount("/uvc/app.xml") >= 1 &&
                   m_env->server()->requestCount("/uvc/fw.xml") >= 1;
        },
        kCheckMs));
    if (!args.contains("--systemTray"))
        QVERIFY(CAppProcess::waitUntil([&] { return !m_xvfb->visibleWindows(app.pid()).isEmpty(); },
                                       10000));
    QVERIFY(app.isRunning());
    if (quiet)
        QVERIFY2(app.errors().isEmpty() && app.output().isEmpty(),
                 qPrintable(app.lastErrors() + app.output()));
    else
        QVERIFY2(app.errors().contains("[Main]["), qPrintable(app.lastErrors()));
}

QTEST_GUILESS_MAIN(tst_Process)
#include "tst_process.moc"
