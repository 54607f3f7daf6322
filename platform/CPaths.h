#pragma once

#include <QString>

// The program's folders and files. The application folder comes from where the program
// runs from, the data folder from UVC_DATA_DIR (demo, tests) or the per-user data location.
enum class PathKind
{
    App,
    Data,
    Css,
    Languages,
    Configs,
    Ini,
    SevenZip,
    Runtime
};

// Worked out once (at the first call, or by resolve()) and then only read: safe from any
// thread. Tests point the folders elsewhere with the setters.
class CPaths
{
public:
    static QString path(PathKind kind);

    // Works the folders out again from the environment (UVC_DATA_DIR, XDG_DATA_HOME) and the
    // application folder; for a start-up that wants it done at a known time, and for tests
    // that change the environment between cases. The overrides stay.
    static void resolve();
    // Replaces the application folder (tests, staged trees); empty goes back to the folder
    // the program runs from. Both setters take effect at the next path().
    static void setAppFolder(const QString& folder);
    // Replaces the data folder whatever the environment says; empty clears the replacement.
    static void setDataFolder(const QString& folder);

    // Creates the per-user data folder 0700, or tightens ours to it; false with a warning.
    static bool prepareDataFolder();
};
