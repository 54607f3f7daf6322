#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <functional>

// Runs the 7-Zip console tool as a child process and judges its output. The tool gets an
// argument list, never a command line for a shell, so spaces and quotes in paths and
// passwords stay inside their argument. One archive command runs at a time per process.
class CArchiveTool
{
public:
    // Receives each chunk of the tool's merged output; returns false to stop reading.
    using OutputCallback = std::function<bool(const QByteArray& chunk)>;

    enum RunResult
    {
        RUN_OK = 0,
        RUN_NO_PIPE = 1,
        RUN_NOT_STARTED = 3
    };

    explicit CArchiveTool(const QString& toolPath);

    // Unpacks the archive with full paths; empty password, folder or filter are left out.
    // True only when the tool ran and said "Everything is Ok".
    bool extract(const QString& archive, const QString& password, const QString& outputFolder,
                 const QString& filter);

    QString toolPath() const { return m_toolPath; }
    // The arguments of the last command, as the tool receives them.
    QStringList arguments() const { return m_arguments; }
    // The same for traces: a password shows as "-p***".
    QString commandText() const;

    // 0 when the program ran and its output was read to the end, 1 when no output channel
    // could be set up, 3 when the program could not be started. Standard input is empty.
    static int runProcess(const QString& program, const QStringList& arguments,
                          const OutputCallback& callback);

    // The callback of extract: adds a chunk, decoded as UTF-8, to the captured output.
    static bool appendOutput(const QByteArray& chunk);
    static QString capturedOutput();
    static void clearOutput();
    static bool outputSaysOk();

    static QStringList extractArguments(const QString& archive, const QString& password,
                                        const QString& outputFolder, const QString& filter);

private:
    QString m_toolPath;
    QStringList m_arguments;
};
