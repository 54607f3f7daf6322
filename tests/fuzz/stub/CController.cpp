/*
 * Stands in for the controller's folder lookup. setRoot fixes a single root, and getPath maps each
 * PathIndex onto a fixed subfolder of it, with the settings folder under data and every other
 * folder under app.
 */
#include "CController.h"

#include <QDir>

namespace {
QString s_root;
}

void CController::setRoot(const QString& root)
{
    // cleanPath drops a trailing slash, so root "/r/" still yields "/r/app". Before any setRoot
    // the root is empty and paths start at "/".
    s_root = QDir::cleanPath(root);
}

QString CController::getPath(int index)
{
    switch (index) {
    case PATH_APP:
        return s_root + "/app";
    case PATH_DATA:
        return s_root + "/data";
    case PATH_CSS:
        return s_root + "/app/res/css";
    case PATH_LANGUAGES:
        return s_root + "/app/res/languages";
    case PATH_CONFIGS:
        return s_root + "/app/configs";
    case PATH_INI:
        return s_root + "/data/ini";
    case PATH_7Z:
        return s_root + "/app/tools/7z";
    case PATH_RUNTIME:
        return s_root + "/app/res/runtime";
    // Any index outside PathIndex gives an empty string, never a path.
    default:
        return QString();
    }
}
