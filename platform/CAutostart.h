#pragma once

#include <QByteArray>
#include <QString>

// The per-user XDG autostart entry that starts the program in the tray when the desktop
// session starts: $XDG_CONFIG_HOME/autostart/uvc-updater.desktop (~/.config/autostart when
// the variable is unset). Only an entry with this program's own mark is taken as ours: one
// of that name that someone else wrote is neither reported as on nor removed.
class CAutostart
{
public:
    // A larger file at the entry's name is not ours.
    static constexpr qint64 MaxBytes = 16384;

    static QString entryPath();
    // The entry is there, a regular file (never a link followed) carrying our mark.
    static bool isOn();
    enum class Outcome
    {
        Done = 0,
        // Something not ours is at the entry's name: left in place.
        Foreign,
        // Ours, but it could not be removed (*detail: why).
        NotRemoved,
        // The program's path cannot be written in an entry (relative, or a line break).
        UnusablePath,
        // The autostart folder is no folder and could not be made one.
        NoFolder,
        // The entry could not be written (*detail: why).
        NotWritten
    };

    // On: writes the entry for `program` atomically (a link at its name is replaced, not
    // followed). Off: removes our entry and leaves anything else alone. What happened, with
    // the system's reason in *detail when it gave one.
    static Outcome setOn(bool on, const QString& program, QString* detail);

    // The entry's text for the program at that absolute path.
    static QByteArray entry(const QString& program);
    // One argument in an Exec value: quoted and escaped as the desktop entry format wants
    // it, with the file format's own escaping of backslashes applied.
    static QString execArgument(const QString& argument);
};
