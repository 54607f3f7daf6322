#include "CAutostart.h"

#include "CPrivateFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const QByteArray kMark = QByteArrayLiteral("X-UVC-Updater-Autostart=true");

QString configHome()
{
    // The base directory spec: an unset or relative value is ignored.
    const QString xdg = QString::fromLocal8Bit(qgetenv("XDG_CONFIG_HOME"));
    if (!xdg.isEmpty() && QDir::isAbsolutePath(xdg))
        return QDir::cleanPath(xdg);
    return QDir::cleanPath(QDir::homePath() + QStringLiteral("/.config"));
}

QString systemError()
{
    return QString::fromLocal8Bit(std::strerror(errno));
}

// What is at the entry's name: 1 ours, 0 nothing, -1 something else (a link, a foreign
// file, a file too large or unreadable).
int entryState(const QString& path)
{
    const int fd = ::open(QFile::encodeName(path).constData(),
                          O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return errno == ENOENT ? 0 : -1;
    struct stat info = {};
    int state = -1;
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size <= CAutostart::MaxBytes) {
        QByteArray text(int(CAutostart::MaxBytes), '\0');
        const ssize_t got = ::read(fd, text.data(), size_t(text.size()));
        if (got >= 0) {
            text.truncate(int(got));
            for (const QByteArray& line : text.split('\n')) {
                if (line.trimmed() == kMark)
                    state = 1;
            }
        }
    }
    ::close(fd);
    return state;
}

} // namespace

QString CAutostart::entryPath()
{
    return configHome() + QStringLiteral("/autostart/uvc-updater.desktop");
}

bool CAutostart::isOn()
{
    return entryState(entryPath()) == 1;
}

QString CAutostart::execArgument(const QString& argument)
{
    // Reserved characters make the argument a quoted one; inside the quotes a backslash
    // goes before each double quote, backquote, dollar and backslash. A literal % is %%
    // whether quoted or not.
    static const QString reserved = QStringLiteral(" \t\n\"'\\><~|&;$*?#()`");
    bool quote = argument.isEmpty();
    for (const QChar c : argument)
        quote = quote || reserved.contains(c);
    QString arg;
    for (const QChar c : argument) {
        if (quote && (c == '"' || c == '`' || c == '$' || c == '\\'))
            arg += '\\';
        arg += c;
    }
    arg.replace(QLatin1Char('%'), QStringLiteral("%%"));
    if (quote)
        arg = '"' + arg + '"';
    // The value itself is a string of the file format, where a backslash is written twice.
    arg.replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
    return arg;
}

QByteArray CAutostart::entry(const QString& program)
{
    QByteArray text;
    text += "[Desktop Entry]\n";
    text += "Type=Application\n";
    text += "Name=UVC Updater\n";
    text += "Comment=Checks the cameras' firmware from the tray\n";
    text += "Exec=" + execArgument(program).toUtf8() + " --systemTray\n";
    text += "Icon=uvc-updater\n";
    text += "Terminal=false\n";
    text += "X-GNOME-Autostart-enabled=true\n";
    text += kMark + '\n';
    return text;
}

CAutostart::Outcome CAutostart::setOn(bool on, const QString& program, QString* detail)
{
    const QString path = entryPath();
    const QString folder = QFileInfo(path).absolutePath();
    if (!on) {
        const int state = entryState(path);
        if (state == 0)
            return Outcome::Done;
        if (state < 0)
            return Outcome::Foreign;
        if (::unlink(QFile::encodeName(path).constData()) != 0 && errno != ENOENT) {
            *detail = systemError();
            return Outcome::NotRemoved;
        }
        return Outcome::Done;
    }
    // A line break cannot be said in an entry's value.
    if (program.isEmpty() || !QDir::isAbsolutePath(program) || program.contains('\n') ||
        program.contains('\r'))
        return Outcome::UnusablePath;
    // A link at the name is replaced below; a file someone else wrote is not.
    struct stat info = {};
    const QByteArray name = QFile::encodeName(path);
    if (::lstat(name.constData(), &info) == 0 && !S_ISLNK(info.st_mode) && entryState(path) != 1)
        return Outcome::Foreign;
    QDir().mkpath(folder);
    if (::lstat(QFile::encodeName(folder).constData(), &info) != 0 || !S_ISDIR(info.st_mode))
        return Outcome::NoFolder;
    QString why;
    if (!CPrivateFile::write(path, entry(program), &why)) {
        *detail = why;
        return Outcome::NotWritten;
    }
    return Outcome::Done;
}
