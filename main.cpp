#include "CController.h"
#include "CLocalChannel.h"

#include <QApplication>
#include <QFileInfo>
#include <QLocalSocket>

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    const QString channel = QFileInfo(QCoreApplication::applicationFilePath()).fileName();

    // The connection alone wakes the running instance; nothing is sent.
    {
        QLocalSocket probe;
        probe.connectToServer(CLocalChannel::fullName(channel), QIODevice::ReadWrite);
        if (probe.waitForConnected(500))
            return 0;
    }

    bool systemTray = false;
    const QStringList args = QCoreApplication::arguments();
    for (const QString& arg : args) {
        if (arg.compare(QLatin1String("--systemTray"), Qt::CaseInsensitive) == 0)
            systemTray = true;
    }

    CController::installCrashHandler();
    CController::refreashStyleSheet();

    CController* controller = CController::instance();
    controller->startUp(systemTray);
    controller->listenLocal(channel);
    controller->connectCompanion(QStringLiteral("UVC_CAM_PQ"));

    const int result = app.exec();
    CController::release();
    return result;
}
