#include "CCommandLine.h"
#include "CController.h"
#include "CFontWarmUp.h"
#include "CGuiFrontEnd.h"
#include "CLocalChannel.h"
#include "CLogOutput.h"
#include "CStartTimes.h"

#include <QApplication>
#include <QFileInfo>
#include <QLocalSocket>

int main(int argc, char* argv[])
{
    CStartTimes::mark("main");
    CLogOutput::apply(CLogOutput::isVerbose(argc, argv));
    // Commands run without a display: no QApplication, window, tray or single-instance
    // wake-up; the cameras are shared with a running window through the device lock.
    if (CCommandLine::isCommandLine(argc, argv)) {
        QCoreApplication app(argc, argv);
        return CCommandLine::runProgram();
    }

    CFontWarmUp fonts;
    QApplication app(argc, argv);
    CStartTimes::mark("application made");
    const QString channel = QFileInfo(QCoreApplication::applicationFilePath()).fileName();

    // The connection alone wakes the running instance; nothing is sent. Only a socket of
    // this user, answered by a process of this user, is our instance.
    {
        const QString name = CLocalChannel::fullName(channel);
        QLocalSocket probe;
        if (CLocalChannel::isOwnSocket(name)) {
            probe.connectToServer(name, QIODevice::ReadWrite);
            if (probe.waitForConnected(500) && CLocalChannel::isOwnPeer(probe.socketDescriptor()))
                return 0;
        }
    }

    bool systemTray = false;
    QString updateFolder;
    const QStringList args = QCoreApplication::arguments();
    for (int i = 0; i < args.size(); ++i) {
        const QString& arg = args.at(i);
        if (arg.compare(QLatin1String("--systemTray"), Qt::CaseInsensitive) == 0)
            systemTray = true;
        else if (arg.startsWith(QLatin1String("--from=")))
            updateFolder = arg.mid(7);
        else if (arg == QLatin1String("--from") && i + 1 < args.size())
            updateFolder = args.at(++i);
    }

    CController::installCrashHandler();
    CGuiFrontEnd::refreashStyleSheet();
    CStartTimes::mark("style sheet set");

    fonts.wait();
    CStartTimes::mark("fonts configured");
    CController* controller = CController::instance();
    CGuiFrontEnd* frontEnd = CGuiFrontEnd::attach(controller);
    if (!updateFolder.isEmpty())
        controller->setUpdateFolder(updateFolder);
    controller->startUp(systemTray);
    CStartTimes::mark("start-up steps done");
    frontEnd->listenLocal(channel);
    frontEnd->connectCompanion(QStringLiteral("UVC_CAM_PQ"));

    const int result = app.exec();
    CController::release();
    return result;
}
