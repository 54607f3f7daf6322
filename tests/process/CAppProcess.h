#pragma once

#include <QByteArray>
#include <QObject>
#include <QProcess>
#include <QString>
#include <QStringList>

// One started program with everything it writes to stderr, for tests that wait on its
// message lines. Waiting keeps the test's event loop running, so a server in the test
// process goes on answering. The destructor kills what is still running.
class CAppProcess : public QObject
{
    Q_OBJECT

public:
    CAppProcess(const QString& program, const QStringList& arguments,
                const QProcessEnvironment& environment, QObject* parent = nullptr);
    ~CAppProcess() override;

    bool start(int timeoutMs = 10000);
    qint64 pid() const { return m_process.processId(); }
    QProcess& process() { return m_process; }
    bool isRunning() const { return m_process.state() != QProcess::NotRunning; }

    QString errors() const { return QString::fromLocal8Bit(m_stderr); }
    // The end of stderr, short enough for a test failure message.
    QString lastErrors() const { return errors().right(900); }
    QString output() const { return QString::fromLocal8Bit(m_stdout); }
    int count(const QString& text) const;
    // The program's message lines ("[Main][i]..."), oldest first, without any prefix the
    // debug output puts before them.
    QStringList messageLines() const;

    // True once `text` has appeared `times` times on stderr.
    bool waitFor(const QString& text, int timeoutMs, int times = 1);
    bool waitForExit(int timeoutMs);
    void kill();

    // Waits with the event loop running until `condition` holds or the time is up.
    template <typename F> static bool waitUntil(F condition, int timeoutMs);

signals:
    void errorsChanged();
    void outputChanged();

private:
    QProcess m_process;
    QByteArray m_stderr;
    QByteArray m_stdout;
};

#include <QElapsedTimer>
#include <QTest>

template <typename F> bool CAppProcess::waitUntil(F condition, int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    while (!condition()) {
        if (timer.elapsed() > timeoutMs)
            return false;
        QTest::qWait(20);
    }
    return true;
}
