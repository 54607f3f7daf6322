// The real program in a real X server (Xvfb, no window manager), driven by xdotool as a
// user would: the start-up check, an Update click that burns a camera, a drag of the
// window by its title bar. The steps build on each other and run in declaration order.
// Screenshots of the way stay under the build tree when a step fails.
#include "CAppProcess.h"
#include "CProcessEnv.h"
#include "CXvfb.h"

#include <QDir>
#include <QtTest>

#include <memory>

class tst_RealX : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void cleanup();

    void startupCheckFinishes();
    void updateClickBurnsCamera();
    void clickAfterHoveringMarkArrives();
    void titleBarDragMovesWindow();

private:
    void shot(const QString& name);
    QRect windowGeometry();

    std::unique_ptr<CProcessEnv> m_env;
    std::unique_ptr<CXvfb> m_xvfb;
    std::unique_ptr<CAppProcess> m_app;
    QString m_window;
    QString m_shots = QStringLiteral(UVC_SHOTS_DIR "/realx");
    bool m_failed = false;
    bool m_windowManager = false;
};

void tst_RealX::initTestCase()
{
    QDir(m_shots).removeRecursively();
    m_env = std::make_unique<CProcessEnv>();
    QVERIFY2(m_env->error().isEmpty(), qPrintable(m_env->error()));
    m_xvfb = std::make_unique<CXvfb>();
    QString error;
    QVERIFY2(m_xvfb->start(&error), qPrintable(error));
    // Under a real window manager where one is installed (openbox): some input paths only
    // go wrong there.
    m_windowManager = m_xvfb->startWindowManager();
    qInfo("window manager: %s", m_windowManager ? "openbox" : "none");
    m_app = std::make_unique<CAppProcess>(m_env->program(), QStringList(),
                                          m_env->environment(m_xvfb->display()));
    QVERIFY(m_app->start());
}

void tst_RealX::cleanupTestCase()
{
    m_app.reset();
    m_xvfb.reset();
    m_env.reset();
    if (!m_failed)
        QDir(m_shots).removeRecursively();
}

void tst_RealX::cleanup()
{
    if (QTest::currentTestFailed()) {
        m_failed = true;
        shot(QStringLiteral("failed-") + QTest::currentTestFunction());
    }
}

void tst_RealX::shot(const QString& name)
{
    QDir().mkpath(m_shots);
    m_xvfb->screenshot(m_shots + '/' + name + ".png");
}

QRect tst_RealX::windowGeometry()
{
    return m_xvfb->geometry(m_window);
}

void tst_RealX::startupCheckFinishes()
{
    QVERIFY2(m_app->waitFor(QStringLiteral("Task finish(type: '1', ret: "), 60000),
             qPrintable(m_app->lastErrors()));
    QVERIFY2(m_app->count(QStringLiteral("Task finish(type: '1', ret: '1')")) == 1,
             qPrintable(m_app->lastErrors()));
    QStringList windows;
    QVERIFY(CAppProcess::waitUntil(
        [&] { return !(windows = m_xvfb->visibleWindows(m_app->pid())).isEmpty(); }, 10000));
    QCOMPARE(windows.size(), 1);
    m_window = windows.first();
    const QRect window = windowGeometry();
    // The window has a fixed size: 960 x 616 of content, a 30 px title bar and a frame.
    QCOMPARE(window.width(), 962);
    QVERIFY2(window.height() >= 640 && window.height() <= 660,
             qPrintable(QString::number(window.height())));
    QTest::qWait(300);
    shot("checked");
}

void tst_RealX::updateClickBurnsCamera()
{
    QVERIFY(!m_window.isEmpty());
    QCOMPARE(m_env->burntVersion("TEST-0002"), QString());
    // Cards are ordered by their device record: camera B's card is the second.
    const QPoint button = CProcessEnv::updateButton(windowGeometry(), 1);
    QVERIFY(m_xvfb->click(button.x(), button.y()));
    QVERIFY2(m_app->waitFor(QStringLiteral("start task: '3'"), 10000),
             qPrintable(
                 QStringLiteral("no task after a click at %1,%2").arg(button.x()).arg(button.y())));
    QTest::qWait(300);
    shot("clicked");
    QVERIFY2(m_app->waitFor(QStringLiteral("thread finish(type: '3', ret: "), 60000),
             qPrintable(m_app->lastErrors()));
    QVERIFY2(m_app->count(QStringLiteral("thread finish(type: '3', ret: '1')")) == 1,
             qPrintable(m_app->lastErrors()));
    QTest::qWait(300);
    shot("updated");
    QCOMPARE(m_env->burntVersion("TEST-0002"), QStringLiteral("V2.2.0"));
    // Only that camera.
    QCOMPARE(m_env->burntVersion("TEST-0003"), QString());
    QCOMPARE(m_app->count(QStringLiteral("thread finish(type: '3'")), 1);
}

void tst_RealX::clickAfterHoveringMarkArrives()
{
    QVERIFY(!m_window.isEmpty());
    const QRect window = windowGeometry();
    auto xdo = [&](const QStringList& args) {
        int code = -1;
        m_xvfb->run(QStringLiteral("xdotool"), args, &code);
        return code == 0;
    };
    // The list at its end, so camera C's button shows whole.
    const QPoint list = CProcessEnv::deviceList(window);
    QVERIFY(m_xvfb->click(list.x(), list.y(), 5, 5));
    QTest::qWait(300);
    // Camera B's card shows its success mark since the step before; rest on it until its
    // tooltip (a second window of the program) is up.
    const QPoint mark = CProcessEnv::statusMarkFromEnd(window, 1);
    QVERIFY(xdo({"mousemove", "--sync", QString::number(mark.x()), QString::number(mark.y())}));
    QStringList windows;
    QVERIFY2(
        CAppProcess::waitUntil(
            [&] { return (windows = m_xvfb->visibleWindows(m_app->pid())).size() > 1; }, 10000),
        "no tooltip over the mark");
    windows.removeAll(m_window);
    QCOMPARE(windows.size(), 1);
    // A tooltip lingers a moment after the pointer leaves its mark, and it lies below and
    // right of the pointer: over the next card's button, as here, the press that follows
    // at once must still reach the button.
    const QPoint button = CProcessEnv::updateButtonFromEnd(window, 0);
    QVERIFY(xdo({"windowmove", windows.first(), QString::number(button.x() - 30),
                 QString::number(button.y() - 10)}));
    QVERIFY(CAppProcess::waitUntil(
        [&] { return m_xvfb->geometry(windows.first()).contains(button); }, 5000));
    shot("tooltip-over-button");
    QVERIFY(m_xvfb->click(button.x(), button.y()));
    QVERIFY2(m_app->waitFor(QStringLiteral("start task: '3'"), 10000, 2),
             qPrintable(QStringLiteral("the click at %1,%2 under the tooltip was lost")
                            .arg(button.x())
                            .arg(button.y())));
    QVERIFY2(m_app->waitFor(QStringLiteral("Task finish(type: '3', ret: "), 60000, 2),
             qPrintable(m_app->lastErrors()));

    // Once more on the mark, then at once to Refresh: the device scan starts.
    QVERIFY(xdo({"mousemove", "--sync", QString::number(mark.x()), QString::number(mark.y())}));
    QVERIFY2(CAppProcess::waitUntil([&] { return m_xvfb->visibleWindows(m_app->pid()).size() > 1; },
                                    10000),
             "no tooltip over the mark");
    const int scans = m_app->count(QStringLiteral("start task: '2'"));
    const QPoint refresh = CProcessEnv::refreshButton(window);
    QVERIFY(m_xvfb->click(refresh.x(), refresh.y()));
    QVERIFY2(m_app->waitFor(QStringLiteral("start task: '2'"), 10000, scans + 1),
             qPrintable(QStringLiteral("the click on Refresh at %1,%2 after the tooltip was lost")
                            .arg(refresh.x())
                            .arg(refresh.y())));
    QVERIFY2(m_app->waitFor(QStringLiteral("Task finish(type: '2', ret: "), 60000, scans + 1),
             qPrintable(m_app->lastErrors()));
}

void tst_RealX::titleBarDragMovesWindow()
{
    QVERIFY(!m_window.isEmpty());
    const QRect before = windowGeometry();
    const QPoint from = CProcessEnv::titleBar(before);
    const QPoint by(-120, 90);
    auto xdo = [&](const QStringList& args) {
        int code = -1;
        m_xvfb->run(QStringLiteral("xdotool"), args, &code);
        return code == 0;
    };
    QVERIFY(xdo({"mousemove", "--sync", QString::number(from.x()), QString::number(from.y())}));
    QVERIFY(xdo({"mousedown", "1"}));
    // A few steps, as a hand would move.
    for (int step = 1; step <= 4; ++step) {
        QVERIFY(xdo({"mousemove", "--sync", QString::number(from.x() + by.x() * step / 4),
                     QString::number(from.y() + by.y() * step / 4)}));
        QTest::qWait(50);
    }
    QVERIFY(xdo({"mouseup", "1"}));
    QVERIFY2(CAppProcess::waitUntil(
                 [&] { return windowGeometry().topLeft() == before.topLeft() + by; }, 5000),
             qPrintable(QStringLiteral("before %1,%2 after %3,%4")
                            .arg(before.x())
                            .arg(before.y())
                            .arg(windowGeometry().x())
                            .arg(windowGeometry().y())));
    QCOMPARE(windowGeometry().size(), before.size());
    shot("dragged");
}

QTEST_GUILESS_MAIN(tst_RealX)
#include "tst_realx.moc"
