#pragma once

#include <QChar>
#include <QString>
#include <QStringList>

// How a message line is marked; the character is what the log text and the message
// signals carry.
enum class MessageLevel : char
{
    Info = 'i',
    Success = 's',
    Error = 'x',
    Warning = '!',
};

// The process's message lines as a ring of the last MaxMessages: the text for readers, and
// each line already encoded (Latin-1, "\n" appended) so that writeLogTo needs no conversion
// when the crash handler calls it. Lines are added on the GUI thread.
class CMessageLog
{
public:
    static constexpr int MaxMessages = 2000;

    static QChar levelChar(MessageLevel level) { return QChar(char(level)); }

    // Adds "[source][level]text" and returns that line.
    static QString append(const QString& source, const QString& text, QChar level);
    static QString append(const QString& source, const QString& text, MessageLevel level)
    {
        return append(source, text, levelChar(level));
    }
    static QStringList messages();
    // The lines, oldest first, as the exported log holds them: each begins with the local
    // time it was added, ISO 8601 with the zone ("2026-12-17T01:02:03.456+01:00 [Main][i]...").
    // The lines that carry the task bookkeeping's own "[yyMMdd hh:mm:ss] " stamp lose it
    // here, so no line of an export shows a date in two forms.
    static QByteArray exportText();
    // The lines, oldest first, as a new file of mode 0600 (never through a link). Safe in
    // a fatal-signal handler: no allocation, no locks, only open/write/close.
    static void writeLogTo(const char* encodedPath);
    // One "?" per character outside Latin-1, "\n" appended: the form the log file holds.
    static QByteArray latin1Line(const QString& line);
    // Prepares crash.log in the data folder and installs the fatal-signal handler that
    // writes the lines there.
    static bool installCrashHandler();
};
