/*
 * Runs the archive tool twice for each extract. The first run lists the archive into memory, and
 * its declared sizes and entry paths are checked against free space, a fixed cap and the archive's
 * own path. The second run unpacks the archive, and its output goes through appendOutput into one
 * shared captured text. That text and its decoder are statics, so s_commandMutex is held for the
 * whole extract and s_outputMutex around each access. runProcess is the one place the tool is
 * started: merged output, empty standard input, and a callback that can stop reading, after which
 * a still running process is killed.
 */
#include "CArchiveTool.h"

#include <QDir>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QMutex>
#include <QMutexLocker>
#include <QProcess>
#include <QStorageInfo>
#include <QTextCodec>
#include <QTextDecoder>

#include <limits>
#include <memory>

namespace {

Q_LOGGING_CATEGORY(lcArchive, "uvc.workers.archive")

// Held for a whole archive command: the captured output belongs to one command at a time.
QMutex s_commandMutex;
// Guards the captured output itself, which runProcess callers may feed directly.
QMutex s_outputMutex;
QString s_output;
// Keeps a character that a chunk boundary splits in two until its second half arrives.
std::unique_ptr<QTextDecoder> s_decoder;

// Each read takes at most this many bytes, so a callback sees the output in pieces, and a
// multi-byte character can straddle two of them.
constexpr qint64 kChunkSize = 1023;

// The nearest folder that exists: the output folder itself may not have been made yet.
QString existingFolder(QString folder)
{
    while (!folder.isEmpty() && !QFileInfo(folder).isDir()) {
        const QString parent = QFileInfo(folder).absolutePath();
        // The absolute path of a root is the root itself, so the climb stops there even when not
        // even the root is a folder.
        if (parent == folder)
            break;
        folder = parent;
    }
    return folder;
}

} // namespace

CArchiveTool::CArchiveTool(const QString& toolPath) : m_toolPath(toolPath) {}

// Each switch carries its value in the same argument (for instance "-o/out"), and all switches
// come before the archive, so ("a.7z", "", "/out", "") gives x -o/out -y -r and then the absolute
// path of a.7z.
QStringList CArchiveTool::extractArguments(const QString& archive, const QString& password,
                                           const QString& outputFolder, const QString& filter)
{
    QStringList args{QStringLiteral("x")};
    if (!outputFolder.isEmpty())
        args << QStringLiteral("-o") + outputFolder;
    if (!filter.isEmpty())
        args << QStringLiteral("-i!") + filter;
    if (!password.isEmpty())
        args << QStringLiteral("-p") + password;
    // An absolute archive path cannot be mistaken for a switch ("-...") or a list file ("@...").
    args << QStringLiteral("-y") << QStringLiteral("-r")
         << (archive.isEmpty() ? archive : QFileInfo(archive).absoluteFilePath());
    return args;
}

// Any argument that begins with -p is masked, so x -psecret -y reads as "x -p*** -y".
QString CArchiveTool::commandText() const
{
    QStringList shown;
    for (const QString& arg : m_arguments)
        shown << (arg.startsWith(QLatin1String("-p")) ? QStringLiteral("-p***") : arg);
    return shown.join(' ');
}

bool CArchiveTool::extract(const QString& archive, const QString& password,
                           const QString& outputFolder, const QString& filter)
{
    QMutexLocker command(&s_commandMutex);
    // Cleared first so that refusal() reports only this call.
    m_refusal.clear();
    QStringList paths;
    qint64 unpackedBytes = 0;
    if (!list(archive, password, &paths, &unpackedBytes)) {
        qCDebug(lcArchive) << "cannot list" << archive;
        return false;
    }
    // The checks need a real folder even when the tool is given none; the tool then unpacks into
    // the current one.
    const QString folder = outputFolder.isEmpty() ? QDir::currentPath() : outputFolder;
    if (!mayUnpack(archive, folder, paths, unpackedBytes)) {
        qCDebug(lcArchive).noquote() << "refused:" << m_refusal;
        return false;
    }

    m_arguments = extractArguments(archive, password, outputFolder, filter);
    // Clearing also drops the decoder, so nothing from an earlier command, not even half a
    // character, reaches this command's text.
    clearOutput();
    qCDebug(lcArchive) << "run" << m_toolPath << commandText();
    int exitCode = -1;
    const int r = runProcess(m_toolPath, m_arguments, &CArchiveTool::appendOutput, &exitCode);
    if (r != RUN_OK) {
        qCDebug(lcArchive) << "tool not run, code" << r;
        return false;
    }
    // RUN_OK means only that the tool started and was read to the end; success also needs exit
    // code 0 and the success text.
    const bool ok = exitCode == 0 && outputSaysOk();
    if (!ok)
        qCDebug(lcArchive).noquote()
            << "tool failed, exit code" << exitCode << ":" << capturedOutput();
    return ok;
}

// Uses the technical listing (-slt), which prints one "Key = value" line per property. The whole
// output is collected into a local buffer, not the shared captured text, and parsed once the tool
// has ended.
bool CArchiveTool::list(const QString& archive, const QString& password, QStringList* paths,
                        qint64* unpackedBytes)
{
    QStringList args{QStringLiteral("l"), QStringLiteral("-slt")};
    if (!password.isEmpty())
        args << QStringLiteral("-p") + password;
    args << (archive.isEmpty() ? archive : QFileInfo(archive).absoluteFilePath());
    QByteArray text;
    int exitCode = -1;
    const int r = runProcess(
        m_toolPath, args,
        [&text](const QByteArray& chunk) {
            text += chunk;
            return true;
        },
        &exitCode);
    if (r != RUN_OK || exitCode != 0)
        return false;

    // Entries follow the line of dashes; before it the archive describes itself.
    bool inEntries = false;
    *unpackedBytes = 0;
    for (const QByteArray& raw : text.split('\n')) {
        // Each line is decoded on its own and stripped of carriage returns, so CRLF output parses
        // the same as LF output.
        const QString line = QString::fromUtf8(raw).remove('\r');
        if (line == QLatin1String("----------")) {
            inEntries = true;
        } else if (!inEntries) {
            continue;
        } else if (line.startsWith(QLatin1String("Path = "))) {
            paths->append(line.mid(7));
        } else if (line.startsWith(QLatin1String("Size = "))) {
            // A size that does not parse reads as 0 and is skipped, as is a negative one. With max
            // - 10 already counted, a further 20 gives max and does not wrap to a negative total.
            const qint64 size = line.mid(7).toLongLong();
            // Saturate: sizes that add up past the largest number must not wrap around.
            if (size > 0)
                *unpackedBytes = size > std::numeric_limits<qint64>::max() - *unpackedBytes
                                     ? std::numeric_limits<qint64>::max()
                                     : *unpackedBytes + size;
        }
    }
    return true;
}

// Three checks, in this order: free space on the volume of the nearest folder that exists, the cap
// of maxUnpackedBytes (2 GiB), then whether any entry lands on the archive file itself. The first
// check that fails sets m_refusal and ends the test.
bool CArchiveTool::mayUnpack(const QString& archive, const QString& folder,
                             const QStringList& paths, qint64 unpackedBytes)
{
    const QString name = QFileInfo(archive).fileName();
    const qint64 mb = 1024 * 1024;
    const QStorageInfo storage(existingFolder(QFileInfo(folder).absoluteFilePath()));
    // When the volume cannot be determined, the free-space check is skipped and only the cap
    // applies.
    if (storage.isValid() && unpackedBytes > storage.bytesAvailable()) {
        // Whole megabytes by integer division: 3 GiB to unpack with 1 GiB free reads "3072 MB,
        // more than the 1024 MB free".
        m_refusal = QStringLiteral("Archive %1 would unpack %2 MB, more than the %3 MB free")
                        .arg(name)
                        .arg(unpackedBytes / mb)
                        .arg(storage.bytesAvailable() / mb);
        return false;
    }
    if (unpackedBytes > maxUnpackedBytes) {
        m_refusal = QStringLiteral("Archive %1 would unpack %2 MB, more than the %3 MB allowed")
                        .arg(name)
                        .arg(unpackedBytes / mb)
                        .arg(maxUnpackedBytes / mb);
        return false;
    }
    // Case does not matter on the target platform's file system.
    const QString self = QDir::cleanPath(QFileInfo(archive).absoluteFilePath());
    const QString base = QDir::cleanPath(QFileInfo(folder).absoluteFilePath());
    for (const QString& path : paths) {
        // Backslashes become slashes, and cleanPath folds "." and "..", so the entry "sub\..\a.7z"
        // unpacked into /x lands on /x/a.7z and is refused when that is the archive.
        const QString target = QDir::cleanPath(base + '/' + QString(path).replace('\\', '/'));
        if (target.compare(self, Qt::CaseInsensitive) == 0) {
            m_refusal = QStringLiteral("Archive %1 holds an entry with its own name; not unpacked")
                            .arg(name);
            return false;
        }
    }
    return true;
}

// Blocks until the tool has ended. Buffered output is read first; otherwise the loop waits with no
// time limit for more. waitForReadyRead fails once the process closes, and the loop then ends when
// nothing is left buffered.
int CArchiveTool::runProcess(const QString& program, const QStringList& arguments,
                             const OutputCallback& callback, int* exitCode)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    // An empty standard input: a tool that asks for a password reads end-of-file at once.
    process.setStandardInputFile(QProcess::nullDevice());
    process.start(program, arguments, QIODevice::ReadOnly);
    if (!process.waitForStarted(-1))
        return RUN_NOT_STARTED;

    bool reading = true;
    while (reading) {
        // The second look at bytesAvailable catches output that arrived together with the
        // process's end.
        if (process.bytesAvailable() == 0 && !process.waitForReadyRead(-1) &&
            process.bytesAvailable() == 0)
            break;
        while (reading && process.bytesAvailable() > 0) {
            const QByteArray chunk = process.read(kChunkSize);
            // With no callback the output is read and dropped. A callback that returns false stops
            // all reading, and the rest of the output is never read.
            if (callback && !callback(chunk))
                reading = false;
        }
    }
    // A process that has already ended needs no wait. A running one is killed only when the
    // callback stopped reading, and then waited for.
    if (process.state() != QProcess::NotRunning) {
        if (!reading)
            process.kill();
        process.waitForFinished(-1);
    }
    if (exitCode)
        *exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    return RUN_OK;
}

bool CArchiveTool::appendOutput(const QByteArray& chunk)
{
    QMutexLocker lock(&s_outputMutex);
    // The decoder is kept between chunks so that a UTF-8 sequence split across two reads decodes
    // whole; it is made again on the first chunk after each clearOutput.
    if (!s_decoder)
        s_decoder.reset(QTextCodec::codecForName("UTF-8")->makeDecoder());
    s_output += s_decoder->toUnicode(chunk);
    return true;
}

QString CArchiveTool::capturedOutput()
{
    QMutexLocker lock(&s_outputMutex);
    return s_output;
}

void CArchiveTool::clearOutput()
{
    QMutexLocker lock(&s_outputMutex);
    s_output.clear();
    s_decoder.reset();
}

bool CArchiveTool::outputSaysOk()
{
    QMutexLocker lock(&s_outputMutex);
    // Searched anywhere in the output and ignoring case; extract pairs this with the exit code.
    return s_output.contains(QLatin1String("Everything is Ok"), Qt::CaseInsensitive);
}
