#pragma once

#include <QStringList>

// What a run prints to stderr through Qt's logging. A normal start is quiet: no debug
// traces, no message lines, no Qt warnings (they stay in the message log and crash.log);
// "--verbose" turns the program's traces and message lines on, and a QT_LOGGING_RULES the
// user gave is left to decide everything.
class CLogOutput
{
public:
    // True when the arguments (the program's name first) ask for the traces.
    static bool isVerbose(const QStringList& arguments);
    static bool isVerbose(int argc, char* argv[]);
    // Sets the rules for this run; call it first thing, before anything is logged.
    static void apply(bool verbose);
};
