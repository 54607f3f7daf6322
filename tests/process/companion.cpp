// A stand-in for the companion program that shares the cameras: it listens on the
// companion channel, counts the "Exit" messages it receives and prints each as
// "Exit <count> burnt <n>", n being the number of cameras the device simulator's state file
// (the first argument) lists as burnt at that moment. It never exits on its own.
#include "CLocalChannel.h"

#include <QCoreApplication>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalServer>
#include <QLocalSocket>

#include <cstdio>
#include <memory>

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    const QString stateFile = app.arguments().value(1);
    auto burnt = [stateFile] {
        QFile file(stateFile);
        if (stateFile.isEmpty() || !file.open(QIODevice::ReadOnly))
            return 0;
        return int(QJsonDocument::fromJson(file.readAll()).object().size());
    };
    const QString name = CLocalChannel::fullName(QStringLiteral("UVC_CAM_PQ"));
    QLocalServer server;
    server.setSocketOptions(QLocalServer::UserAccessOption);
    if (!server.listen(name)) {
        QLocalServer::removeServer(name);
        if (!server.listen(name)) {
            std::fprintf(stderr, "companion: cannot listen on %s\n", qPrintable(name));
            return 1;
        }
    }
    int exits = 0;
    QObject::connect(&server, &QLocalServer::newConnection, [&] {
        while (QLocalSocket* socket = server.nextPendingConnection()) {
            std::printf("connected\n");
            std::fflush(stdout);
            auto buffer = std::make_shared<QByteArray>();
            QObject::connect(socket, &QLocalSocket::readyRead, socket, [&, socket, buffer] {
                *buffer += socket->readAll();
                // The messages have no terminator, so two may arrive in one read.
                int at;
                while ((at = buffer->indexOf("Exit")) >= 0) {
                    buffer->remove(0, at + 4);
                    std::printf("Exit %d burnt %d\n", ++exits, burnt());
                    std::fflush(stdout);
                }
            });
        }
    });
    std::printf("listening on %s\n", qPrintable(name));
    std::fflush(stdout);
    return app.exec();
}
