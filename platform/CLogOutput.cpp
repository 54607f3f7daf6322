/*
 * Decides which Qt log lines reach stderr for a run: isVerbose looks for "--verbose" among the
 * arguments, and apply turns that answer into filter rules unless the user set QT_LOGGING_RULES.
 */
#include "CLogOutput.h"

#include <QByteArray>
#include <QLoggingCategory>

bool CLogOutput::isVerbose(const QStringList& arguments)
{
    // Index 0 is the program's name, so a program that is itself called "--verbose" never counts
    // as asking for traces.
    for (int i = 1; i < arguments.size(); ++i) {
        if (arguments.at(i) == QLatin1String("--verbose"))
            return true;
    }
    return false;
}

bool CLogOutput::isVerbose(int argc, char* argv[])
{
    for (int i = 1; i < argc; ++i) {
        if (qstrcmp(argv[i], "--verbose") == 0)
            return true;
    }
    return false;
}

void CLogOutput::apply(bool verbose)
{
    // The user's own rules come last in Qt's order anyway; given, they are the whole say.
    if (qEnvironmentVariableIsSet("QT_LOGGING_RULES"))
        return;
    if (verbose)
        QLoggingCategory::setFilterRules(QStringLiteral("uvc.*.debug=true\nuvc.*.info=true"));
    else
        QLoggingCategory::setFilterRules(
            QStringLiteral("*.debug=false\n*.info=false\n*.warning=false"));
}
