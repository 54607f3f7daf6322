#pragma once

#include <QProcess>
#include <QRect>
#include <QSize>
#include <QString>
#include <QStringList>

// A private X server for tests that look at real windows, with xdotool and ImageMagick's
// import run against it. Xvfb picks a free display number itself (-displayfd) and never
// listens on TCP. The destructor stops it.
class CXvfb
{
public:
    // One screen of that size (24 bit deep).
    explicit CXvfb(const QSize& screen = QSize(1280, 1024));
    ~CXvfb();

    // False with the reason in `error` when the server did not come up.
    bool start(QString* error);
    QString display() const { return m_display; }
    // Starts openbox on the display when it is installed (false when it is not, or did not
    // come up); it ends with the server.
    bool startWindowManager();

    // Runs a tool on this display; its standard output, or a null text when it failed.
    QString run(const QString& tool, const QStringList& arguments, int* exitCode = nullptr) const;
    // Visible top-level windows of a process (xdotool search --onlyvisible --pid).
    QStringList visibleWindows(qint64 pid, const QString& name = QString()) const;
    QRect geometry(const QString& window) const;
    // Moves the pointer there and presses a button `times` times (4 and 5 are the wheel).
    bool click(int x, int y, int button = 1, int times = 1) const;
    bool screenshot(const QString& path) const;

private:
    QProcess m_server;
    QProcess m_windowManager;
    QString m_display;
    QSize m_screen;
};
