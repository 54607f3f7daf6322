/*
 * Builds simulator camera configs and the matching controller device records, both with one vendor
 * and product id.
 */
#include "CSimCamera.h"

namespace {

const int kVid = 0x2BAF;
const int kPid = 0x1001;

} // namespace

QJsonObject CSimCamera::camera(const QString& serial, const QString& name, const QString& version,
                               const QJsonObject& extra)
{
    QJsonObject device{{"serial", serial}, {"name", name}, {"version", version},
                       {"vid", kVid},      {"pid", kPid},  {"burnMs", 300}};
    // Extra keys are inserted after the defaults, so an extra "burnMs" of 50 replaces the 300.
    for (auto it = extra.begin(); it != extra.end(); ++it)
        device.insert(it.key(), it.value());
    return device;
}

AArray CSimCamera::deviceKey(const QString& serial)
{
    AArray device;
    device["usb-serialNum"] = serial;
    device["usb-vid"] = kVid;
    device["usb-pid"] = kPid;
    return device;
}
