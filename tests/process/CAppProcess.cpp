/*
 * Runs one program through an owned QProcess and appends each chunk it writes to stderr or stdout
 * to a byte buffer, emitting a change signal per chunk. The buffers grow only while events are
 * processed, as during the waits, which poll the queries through waitUntil. Every query decodes
 * the whole stderr buffer again, so counts and message lines cover everything read so far.
 */
#include "CAppProcess.h"

#include <QRegularExpression>

CAppProcess::CAppProcess(const QString& program, const QStringList& arguments,
                         const QProcessEnvironment& environment, QObject* parent)
    : QObject(parent)
{
    m_process.setProgram(program);
    m_process.setArguments(arguments);
    m_process.setProcessEnvironment(environment);
    // The lambdas have this as context object, so the connections end when this object is
    // destroyed.
    connect(&m_process, &QProcess::readyReadStandardError, this, [this] {
        m_stderr += m_process.readAllStandardError();
        emit errorsChanged();
    });
    connect(&m_process, &QProcess::readyReadStandardOutput, this, [this] {
        m_stdout += m_process.readAllStandardOutput();
        emit outputChanged();
    });
}

CAppProcess::~CAppProcess()
{
    kill();
}

bool CAppProcess::start(int timeoutMs)
{
    m_process.start();
    // QProcess::start does not block; the result is false when the program is not running within
    // timeoutMs.
    return m_process.waitForStarted(timeoutMs);
}

int CAppProcess::count(const QString& text) const
{
    return errors().count(text);
}

QStringList CAppProcess::messageLines() const
{
    // Compiled once for all calls; captured(0) begins at the first bracket, so "debug: [Device][w]
    // busy" yields "[Device][w] busy".
    static const QRegularExpression line(QStringLiteral("\\[(Main|Download|Device)\\]\\[.\\].*$"));
    QStringList lines;
    for (const QString& l : errors().split('\n')) {
        const QRegularExpressionMatch m = line.match(l);
        if (m.hasMatch())
            lines << m.captured(0);
    }
    return lines;
}

bool CAppProcess::waitFor(const QString& text, int timeoutMs, int times)
{
    // Capturing by reference holds because waitUntil runs the condition only before it returns.
    return waitUntil([&] { return count(text) >= times; }, timeoutMs);
}

bool CAppProcess::waitForExit(int timeoutMs)
{
    return waitUntil([&] { return m_process.state() == QProcess::NotRunning; }, timeoutMs);
}

void CAppProcess::kill()
{
    // Returns at once for a process that already ended, so the destructor does not wait on it.
    if (m_process.state() == QProcess::NotRunning)
        return;
    m_process.kill();
    m_process.waitForFinished(5000);
}
