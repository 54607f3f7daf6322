#include "CCommandLine.h"

#include <QCoreApplication>
#include <QFileInfo>

// The command line alone: Qt Core, Network and Sql, no display libraries, so that it runs
// where no desktop is installed.
int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    // The window's name: both share one data folder, its settings, history and device lock.
    QString name = QFileInfo(QCoreApplication::applicationFilePath()).fileName();
    if (name.endsWith(QLatin1String("-cli")))
        name.chop(4);
    QCoreApplication::setApplicationName(name);
    return CCommandLine::runProgram();
}
