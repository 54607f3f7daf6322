// The real program on X screens of common sizes and scale factors: its window stays inside
// the screen, and the window system learns its title, icon and desktop file.
#include "CAppProcess.h"
#include "CProcessEnv.h"
#include "CXvfb.h"

#include <QDir>
#include <QRegularExpression>
#include <QtTest>

namespace {

const QString kCheckFinished = QStringLiteral("Task finish(type: '1', ret: ");

} // namespace

class tst_ScreenFit : public QObject
{
    Q_OBJECT

private slots:
    void windowInsideScreen_data();
    void windowInsideScreen();
    void windowIdentity();

private:
    // Starts the program on a new X screen and waits for its one window after the check.
    bool startOn(const QSize& screen, const QString& scale);

    std::unique_ptr<CProcessEnv> m_env;
    std::unique_ptr<CXvfb> m_xvfb;
    std::unique_ptr<CAppProcess> m_app;
    QString m_window;
};

bool tst_ScreenFit::startOn(const QSize& screen, const QString& scale)
{
    m_app.reset();
    m_xvfb.reset();
    m_env = std::make_unique<CProcessEnv>();
    if (!m_env->error().isEmpty()) {
        qWarning() << m_env->error();
        return false;
    }
    m_xvfb = std::make_unique<CXvfb>(screen);
    QString error;
    if (!m_xvfb->start(&error)) {
        qWarning() << error;
        return false;
    }
    QProcessEnvironment env = m_env->environment(m_xvfb->display());
    env.insert(QStringLiteral("QT_SCALE_FACTOR"), scale);
    m_app = std::make_unique<CAppProcess>(m_env->program(), QStringList(), env);
    if (!m_app->start() || !m_app->waitFor(kCheckFinished, 60000)) {
        qWarning() << m_app->lastErrors();
        return false;
    }
    QStringList windows;
    if (!CAppProcess::waitUntil(
            [&] { return !(windows = m_xvfb->visibleWindows(m_app->pid())).isEmpty(); }, 10000))
        return false;
    m_window = windows.first();
    return windows.size() == 1;
}

void tst_ScreenFit::windowInsideScreen_data()
{
    QTest::addColumn<QSize>("screen");
    QTest::addColumn<QString>("scale");

    for (const QSize& screen : {QSize(1366, 768), QSize(1920, 1080)}) {
        for (const char* scale : {"1", "1.5", "2"}) {
            const QString name =
                QStringLiteral("%1x%2 at scale %3").arg(screen.width()).arg(screen.height()).arg(scale);
            QTest::newRow(qPrintable(name)) << screen << QString::fromLatin1(scale);
        }
    }
}

// Without a window manager the available geometry is the whole screen: the frame, its title
// bar buttons and the Refresh button at the bottom all lie on it.
void tst_ScreenFit::windowInsideScreen()
{
    QFETCH(QSize, screen);
    QFETCH(QString, scale);
    QVERIFY(startOn(screen, scale));
    const QRect window = m_xvfb->geometry(m_window);
    const QRect area(QPoint(0, 0), screen);
    QVERIFY2(area.contains(window),
             qPrintable(QStringLiteral("window %1,%2 %3x%4 on a %5x%6 screen")
                            .arg(window.x())
                            .arg(window.y())
                            .arg(window.width())
                            .arg(window.height())
                            .arg(screen.width())
                            .arg(screen.height())));
    // Not squeezed into a corner either: it uses the room there is.
    QVERIFY2(window.width() * 2 > screen.width() && window.height() * 2 > screen.height(),
             qPrintable(QStringLiteral("%1x%2").arg(window.width()).arg(window.height())));
}

// A task bar shows the window under its name and the program's picture and matches it to
// its launcher.
void tst_ScreenFit::windowIdentity()
{
    QVERIFY(startOn(QSize(1366, 768), QStringLiteral("1")));
    const QString props = m_xvfb->run(QStringLiteral("xprop"),
                                      {"-id", m_window, "_NET_WM_NAME", "WM_CLASS",
                                       "_NET_WM_ICON"});
    QVERIFY2(props.contains(QStringLiteral("_NET_WM_NAME(UTF8_STRING) = \"UVC Updater\"")),
             qPrintable(props.left(300)));
    // The icon: xprop draws each size it carries ("Icon (16 x 16):"); a picture, not a dot.
    const QRegularExpressionMatch icon =
        QRegularExpression(QStringLiteral("_NET_WM_ICON\\(CARDINAL\\) =\\s+Icon \\((\\d+) x (\\d+)\\)"))
            .match(props);
    QVERIFY2(icon.hasMatch(), qPrintable(props.left(300)));
    QVERIFY(icon.captured(1).toInt() >= 16);
    QVERIFY(icon.captured(2).toInt() >= 16);
    // X desktops match the launcher by the class (its StartupWMClass).
    QVERIFY2(props.contains(QStringLiteral("WM_CLASS(STRING) = \"uvc-updater\", \"uvc-updater\"")),
             qPrintable(props.left(300)));
}

QTEST_GUILESS_MAIN(tst_ScreenFit)
#include "tst_screenfit.moc"
