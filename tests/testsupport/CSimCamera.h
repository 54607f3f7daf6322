#pragma once

#include "AArray.h"

#include <QJsonObject>
#include <QString>

// Cameras of the device simulator, all with one vendor and product id.
class CSimCamera
{
public:
    // One camera of a simulator config: serial, product name, firmware version, a burn of
    // 300 ms, and extra switches.
    static QJsonObject camera(const QString& serial, const QString& name, const QString& version,
                              const QJsonObject& extra = QJsonObject());
    // The record that names such a camera to the controller and the device list.
    static AArray deviceKey(const QString& serial);
};
