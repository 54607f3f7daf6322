#pragma once

#include <QString>

// The notes a catalog gives one version, in the language chosen.
struct ReleaseNotes
{
    QString version;
    QString text;
};
