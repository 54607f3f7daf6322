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

    // Most an archive may unpack, by the sizes its listing declares.
    static constexpr qint64 maxUnpackedBytes = qint64(2) << 30;

    explicit CArchiveTool(const QString& toolPath);

    // Unpacks the archive with full paths; empty password, folder or filter are left out.
    // The archive is listed first: it is refused when it would unpack more than
    // maxUnpackedBytes or more than the free space, or holds an entry that would overwrite
    // the archive itself. True only when the tool ran, exited with 0 and said
    // "Everything is Ok" (an entry's name can print that text too).
    bool extract(const QString& archive, const QString& password, const QString& outputFolder,
                 const QString& filter);
    // Why the last extract refused the archive; empty when it was not refused.
    QString refusal() const { return m_refusal; }

    QString toolPath() const { return m_toolPath; }
    // The arguments of the last command, as the tool receives them.
    QStringList arguments() const { return m_arguments; }
    // The same for traces: a password shows as "-p***".
    QString commandText() const;

    // 0 when the program ran and its output was read to the end, 1 when no output channel
    // could be set up, 3 when the program could not be started. Standard input is empty.
    // exitCode (if given) gets the program's exit code, or -1 when it crashed or was stopped.
    static int runProcess(const QString& program, const QStringList& arguments,
                          const OutputCallback& callback, int* exitCode = nullptr);

    // The callback of extract: adds a chunk, decoded as UTF-8, to the captured output.
    static bool appendOutput(const QByteArray& chunk);
    static QString capturedOutput();
    static void clearOutput();
    static bool outputSaysOk();

    static QStringList extractArguments(const QString& archive, const QString& password,
                                        const QString& outputFolder, const QString& filter);

private:
    // Lists the archive; false when the tool cannot list it.
    bool list(const QString& archive, const QString& password, QStringList* paths,
              qint64* unpackedBytes);
    // Sets the refusal when the listed archive may not be unpacked into the folder.
    bool mayUnpack(const QString& archive, const QString& folder, const QStringList& paths,
                   qint64 unpackedBytes);

    QString m_toolPath;
    QStringList m_arguments;
    QString m_refusal;
};
