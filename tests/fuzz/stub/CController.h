#pragma once

#include <QString>

// The few folders the local model asks the controller for, in a folder of the fuzz target's
// own; the real controller brings the whole program with it.
enum PathIndex
{
    PATH_APP = 0,
    PATH_DATA = 1,
    PATH_CSS = 2,
    PATH_LANGUAGES = 3,
    PATH_CONFIGS = 4,
    PATH_INI = 5,
    PATH_7Z = 6,
    PATH_RUNTIME = 7
};

class CController
{
public:
    static void setRoot(const QString& root);
    static QString getPath(int index);
};
