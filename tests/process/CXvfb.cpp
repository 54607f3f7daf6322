/*
 * Owns two child processes, an Xvfb server and an optional openbox, and the display name set by a
 * successful start(). startWindowManager and run both set DISPLAY to that name, so start must
 * succeed first. run is the one path to external tools; visibleWindows, geometry, click and
 * screenshot build its arguments and read its output or exit code. The destructor stops the window
 * manager before the server, each asked to terminate and killed if it does not end within 3 s.
 */
#include "CXvfb.h"

#include <QCoreApplication>
#include <QRegularExpression>
#include <QStandardPaths>

CXvfb::CXvfb(const QSize& screen) : m_screen(screen) {}

CXvfb::~CXvfb()
{
    if (m_windowManager.state() != QProcess::NotRunning) {
        m_windowManager.terminate();
        if (!m_windowManager.waitForFinished(3000)) {
            m_windowManager.kill();
            m_windowManager.waitForFinished(3000);
        }
    }
    if (m_server.state() != QProcess::NotRunning) {
        m_server.terminate();
        if (!m_server.waitForFinished(3000)) {
            m_server.kill();
            m_server.waitForFinished(3000);
        }
    }
}

bool CXvfb::start(QString* error)
{
    // Checks all three tools before starting anything; the first one missing ends start with its
    // name in error.
    for (const char* tool : {"Xvfb", "xdotool", "import"}) {
        if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty()) {
            *error = QStringLiteral("%1 is not installed (scripts/deps.sh installs it)")
                         .arg(QString::fromLatin1(tool));
            return false;
        }
    }
    // A display number of this process's own, not the lowest free one: a server of another
    // test that is still shutting down may hold the lowest one's socket a moment after it
    // gave up its lock, and a program would connect to that dying server. -displayfd 1:
    // Xvfb prints the number once it accepts connections.
    static int started = 0;
    const QString screen =
        QStringLiteral("%1x%2x24").arg(m_screen.width()).arg(m_screen.height());
    for (int attempt = 0; attempt < 8; ++attempt) {
        // Each process owns a block of eight numbers; e.g. pid 12345 gives 12345 % 4000 = 345 and
        // 1000 + 345 * 8 = 3760, so numbers 3760 to 3767, and eight attempts cover the block.
        const int display = 1000 + int(QCoreApplication::applicationPid() % 4000) * 8 +
                            (started++ % 8);
        m_server.setProgram(QStringLiteral("Xvfb"));
        // -nolisten tcp leaves only local connections.
        m_server.setArguments({QStringLiteral(":%1").arg(display), "-displayfd", "1",
                               "-nolisten", "tcp", "-screen", "0", screen});
        // Separate channels keep stderr out of stdout, so stdout holds only the printed number.
        m_server.setProcessChannelMode(QProcess::SeparateChannels);
        m_server.start();
        if (!m_server.waitForStarted(5000)) {
            *error = QStringLiteral("Xvfb did not start: ") + m_server.errorString();
            return false;
        }
        QByteArray out;
        // Reads until a full line arrives, the server exits, or 10 s pass with nothing to read.
        while (!out.contains('\n') && m_server.state() == QProcess::Running)
            if (m_server.waitForReadyRead(10000))
                out += m_server.readAllStandardOutput();
            else
                break;
        if (out.contains('\n')) {
            // The trimmed line is the display number, e.g. "3760\n" becomes ":3760".
            m_display = QStringLiteral(":") + QString::fromLatin1(out.trimmed());
            return true;
        }
        // Taken (another server holds the number), or no answer: the next number.
        *error = QStringLiteral("Xvfb gave no display number: ") +
                 QString::fromLocal8Bit(m_server.readAllStandardError());
        m_server.kill();
        m_server.waitForFinished(3000);
    }
    return false;
}

bool CXvfb::startWindowManager()
{
    const QString openbox = QStandardPaths::findExecutable(QStringLiteral("openbox"));
    // Without an installed openbox or a started server nothing is launched.
    if (openbox.isEmpty() || m_display.isEmpty())
        return false;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), m_display);
    m_windowManager.setProcessEnvironment(env);
    m_windowManager.setProgram(openbox);
    // No user configuration or autostart: the window manager as installed.
    m_windowManager.setArguments({"--sm-disable"});
    m_windowManager.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_windowManager.start();
    if (!m_windowManager.waitForStarted(5000))
        return false;
    // Up once it owns the window manager selection of screen 0.
    for (int i = 0; i < 100; ++i) {
        int code = -1;
        const QString name =
            run(QStringLiteral("xprop"), {"-root", "_NET_SUPPORTING_WM_CHECK"}, &code);
        if (code == 0 && name.contains(QLatin1String("window id")))
            return true;
        if (m_windowManager.waitForFinished(50))
            return false;
    }
    return false;
}

QString CXvfb::run(const QString& tool, const QStringList& arguments, int* exitCode) const
{
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), m_display);
    p.setProcessEnvironment(env);
    p.start(tool, arguments);
    // A tool that takes over 15 s reports exit code -1.
    const bool finished = p.waitForFinished(15000);
    if (exitCode)
        *exitCode = finished ? p.exitCode() : -1;
    if (!finished || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
        return QString();
    return QString::fromLocal8Bit(p.readAllStandardOutput());
}

QStringList CXvfb::visibleWindows(qint64 pid, const QString& name) const
{
    // With a name, --all makes xdotool require both the pid and the name to match.
    QStringList args{"search", "--onlyvisible", "--pid", QString::number(pid)};
    if (!name.isEmpty())
        args << "--all"
             << "--name" << name;
    // Window ids come one per line; a failed search yields an empty list.
    return run(QStringLiteral("xdotool"), args).split('\n', Qt::SkipEmptyParts);
}

QRect CXvfb::geometry(const QString& window) const
{
    const QString shell = run(QStringLiteral("xdotool"), {"getwindowgeometry", "--shell", window});
    auto value = [&](const char* key) {
        // Each key is matched on its own line of the --shell output; a key not found gives 0.
        const QRegularExpression re(QStringLiteral("^%1=(-?\\d+)$").arg(QLatin1String(key)),
                                    QRegularExpression::MultilineOption);
        return re.match(shell).captured(1).toInt();
    };
    // A failed query returns a null rectangle.
    if (shell.isEmpty())
        return QRect();
    return QRect(value("X"), value("Y"), value("WIDTH"), value("HEIGHT"));
}

bool CXvfb::click(int x, int y, int button, int times) const
{
    int code = -1;
    // --sync waits until the pointer has arrived before the clicks, and --repeat sends the button
    // times times.
    run(QStringLiteral("xdotool"),
        {"mousemove", "--sync", QString::number(x), QString::number(y), "click", "--repeat",
         QString::number(times), QString::number(button)},
        &code);
    return code == 0;
}

bool CXvfb::screenshot(const QString& path) const
{
    int code = -1;
    // Captures the whole root window into the file at path.
    run(QStringLiteral("import"), {"-window", "root", path}, &code);
    return code == 0;
}
