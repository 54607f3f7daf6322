// The yardstick for a command-line run: a bare Qt console program that writes one JSON
// line and ends, as `uvc-updater --list --json` does.
#include <QCoreApplication>
#include <QJsonDocument>
#include <QJsonObject>

#include <cstdio>

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    QJsonObject result;
    result[QStringLiteral("event")] = QStringLiteral("result");
    result[QStringLiteral("exit-code")] = 0;
    std::puts(QJsonDocument(result).toJson(QJsonDocument::Compact).constData());
    return 0;
}
