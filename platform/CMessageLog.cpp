#include "CMessageLog.h"

#include "CCrashHandler.h"
#include "CPaths.h"

#include <QByteArray>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QLoggingCategory>
#include <QRegularExpression>

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

// Every message line also goes to the output, at info level: distributions switch debug
// output off by default, and these lines are what a user or a script follows.
Q_LOGGING_CATEGORY(lcMessages, "uvc.messages")

namespace {

struct MessageRing
{
    QString text[CMessageLog::MaxMessages];
    QByteArray bytes[CMessageLog::MaxMessages];
    qint64 addedMs[CMessageLog::MaxMessages] = {};
    int first = 0;
    int count = 0;
};
MessageRing s_messages;

void writeCrashLog(const char* path)
{
    CMessageLog::writeLogTo(path);
}

} // namespace

QByteArray CMessageLog::latin1Line(const QString& line)
{
    QByteArray out;
    out.reserve(line.size() + 1);
    for (int i = 0; i < line.size(); ++i) {
        const QChar c = line.at(i);
        if (c.isHighSurrogate() && i + 1 < line.size() && line.at(i + 1).isLowSurrogate()) {
            out.append('?');
            ++i;
        } else if (c.unicode() > 0xFF) {
            out.append('?');
        } else {
            out.append(char(c.unicode()));
        }
    }
    out.append('\n');
    return out;
}

QString CMessageLog::append(const QString& source, const QString& text, QChar level)
{
    const QString line = QStringLiteral("[%1][%2]%3").arg(source, QString(level), text);
    qCInfo(lcMessages).noquote() << line;

    QByteArray bytes = latin1Line(line);
    QString copy = line;
    MessageRing& ring = s_messages;
    const int slot =
        ring.count < MaxMessages ? (ring.first + ring.count) % MaxMessages : ring.first;
    // Swap the finished line in, then move the bounds: a crash in between sees either
    // the old or the new line in that slot, never a half-built one.
    ring.bytes[slot].swap(bytes);
    ring.text[slot].swap(copy);
    ring.addedMs[slot] = QDateTime::currentMSecsSinceEpoch();
    if (ring.count < MaxMessages)
        ++ring.count;
    else
        ring.first = (ring.first + 1) % MaxMessages;
    return line;
}

QStringList CMessageLog::messages()
{
    QStringList lines;
    lines.reserve(s_messages.count);
    for (int i = 0; i < s_messages.count; ++i)
        lines.append(s_messages.text[(s_messages.first + i) % MaxMessages]);
    return lines;
}

QByteArray CMessageLog::exportText()
{
    // "[source][level][yyMMdd hh:mm:ss] ": the stamp the task bookkeeping writes itself.
    static const QRegularExpression oldStamp(
        QStringLiteral("^(\\[[^\\]]*\\]\\[.\\])\\[\\d{6} \\d\\d:\\d\\d:\\d\\d\\] "));
    QByteArray out;
    for (int i = 0; i < s_messages.count; ++i) {
        const int slot = (s_messages.first + i) % MaxMessages;
        QString line = s_messages.text[slot];
        line.replace(oldStamp, QStringLiteral("\\1"));
        const QDateTime added = QDateTime::fromMSecsSinceEpoch(s_messages.addedMs[slot]);
        out += latin1Line(added.toOffsetFromUtc(added.offsetFromUtc()).toString(Qt::ISODateWithMs) +
                          ' ' + line);
    }
    return out;
}

void CMessageLog::writeLogTo(const char* encodedPath)
{
    if (!encodedPath || !*encodedPath)
        return;
    // Never through a planted link; the log names devices and servers: the user's alone.
    const int fd = ::open(encodedPath, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return;
    const int count = s_messages.count;
    const int first = s_messages.first;
    for (int i = 0; i < count; ++i) {
        const QByteArray& line = s_messages.bytes[(first + i) % MaxMessages];
        const char* data = line.constData();
        qsizetype left = line.size();
        while (left > 0) {
            const ssize_t written = ::write(fd, data, size_t(left));
            if (written < 0) {
                if (errno == EINTR)
                    continue;
                ::close(fd);
                return;
            }
            data += written;
            left -= written;
        }
    }
    ::close(fd);
}

bool CMessageLog::installCrashHandler()
{
    // Everything the handler needs is worked out now: it may not allocate later.
    CPaths::prepareDataFolder();
    const QString path = QDir::cleanPath(CPaths::path(PathKind::Data) + "/crash.log");
    return CCrashHandler::install(QFile::encodeName(path), &writeCrashLog);
}
