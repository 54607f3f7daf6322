#include "CController.h"

#include <QCoreApplication>
#include <QDir>
#include <QStandardPaths>

namespace {
CController* s_instance = nullptr;
QString s_appFolder;
} // namespace

CController* CController::instance()
{
    if (!s_instance)
        s_instance = new CController;
    return s_instance;
}

void CController::release()
{
    delete s_instance;
    s_instance = nullptr;
}

void CController::setAppFolder(const QString& folder)
{
    s_appFolder = QDir::cleanPath(folder);
}

QString CController::getPath(int index)
{
    if (s_appFolder.isEmpty())
        s_appFolder = QDir::cleanPath(QCoreApplication::applicationDirPath());
    const QString app = s_appFolder;
    const QString data =
        QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) + "/" +
        QCoreApplication::applicationName();
    switch (index) {
    case PATH_APP:
        return app;
    case PATH_DATA:
        return QDir::cleanPath(data);
    case PATH_CSS:
        return QDir::cleanPath(app + "/res/css");
    case PATH_LANGUAGES:
        return QDir::cleanPath(app + "/res/languages");
    case PATH_CONFIGS:
        return QDir::cleanPath(app + "/configs");
    case PATH_INI:
        return QDir::cleanPath(data + "/ini");
    case PATH_7Z:
        return QDir::cleanPath(app + "/tools/7z");
    case PATH_RUNTIME:
        return QDir::cleanPath(app + "/res/runtime");
    default:
        return QString();
    }
}

CController::CController() = default;

CController::~CController() = default;
