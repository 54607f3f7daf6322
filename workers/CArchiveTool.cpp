#include "CArchiveTool.h"

#include <QFileInfo>
#include <QLoggingCategory>
#include <QMutex>
#include <QMutexLocker>
#include <QProcess>
#include <QTextCodec>
#include <QTextDecoder>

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

constexpr qint64 kChunkSize = 1023;

} // namespace

CArchiveTool::CArchiveTool(const QString& toolPath) : m_toolPath(toolPath) {}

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
    m_arguments = extractArguments(archive, password, outputFolder, filter);
    clearOutput();
    qCDebug(lcArchive) << "run" << m_toolPath << commandText();
    const int r = runProcess(m_toolPath, m_arguments, &CArchiveTool::appendOutput);
    if (r != RUN_OK) {
        qCDebug(lcArchive) << "tool not run, code" << r;
        return false;
    }
    const bool ok = outputSaysOk();
    if (!ok)
        qCDebug(lcArchive).noquote() << "tool failed:" << capturedOutput();
    return ok;
}

int CArchiveTool::runProcess(const QString& program, const QStringList& arguments,
                             const OutputCallback& callback)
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
        if (process.bytesAvailable() == 0 && !process.waitForReadyRead(-1) &&
            process.bytesAvailable() == 0)
            break;
        while (reading && process.bytesAvailable() > 0) {
            const QByteArray chunk = process.read(kChunkSize);
            if (callback && !callback(chunk))
                reading = false;
        }
    }
    if (process.state() != QProcess::NotRunning) {
        if (!reading)
            process.kill();
        process.waitForFinished(-1);
    }
    return RUN_OK;
}

bool CArchiveTool::appendOutput(const QByteArray& chunk)
{
    QMutexLocker lock(&s_outputMutex);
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
    return s_output.contains(QLatin1String("Everything is Ok"), Qt::CaseInsensitive);
}
