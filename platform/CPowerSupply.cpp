/*
 * Reads the kernel's power-supply folders, at most MaxSupplies of them in name order, and works
 * out whether the machine runs on battery and the mean charge of its discharging system batteries.
 * Each attribute is a short file read through CSysFile and trimmed. A file that cannot be read
 * comes back empty, and an empty value matches no type, status or online value.
 */
#include "CPowerSupply.h"

#include "CSysFile.h"

#include <QDir>

namespace {

constexpr int kAttributeBytes = 64;

QByteArray attribute(const QString& supply, const char* name)
{
    QByteArray text;
    if (!CSysFile::read(supply + '/' + QLatin1String(name), kAttributeBytes, &text))
        return QByteArray();
    return text.trimmed();
}

} // namespace

QString CPowerSupply::defaultRoot()
{
    const QString root = qEnvironmentVariable("UVC_POWER_SUPPLY_ROOT");
    return root.isEmpty() ? QStringLiteral("/sys/class/power_supply") : root;
}

CPowerSupply CPowerSupply::read(const QString& root)
{
    CPowerSupply power;
    const QStringList names =
        QDir(root).entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::System, QDir::Name);
    bool external = false;
    bool discharging = false;
    int sum = 0;
    int known = 0;
    for (int i = 0; i < names.size() && i < MaxSupplies; ++i) {
        const QString supply = root + '/' + names.at(i);
        const QByteArray type = attribute(supply, "type");
        // Any online Mains or USB supply marks external power, which later cancels on-battery
        // however many batteries are discharging.
        if (type == "Mains" || type.startsWith("USB")) {
            external = external || attribute(supply, "online") == "1";
            continue;
        }
        // A mouse's or a headset's battery says scope "Device": it does not feed the machine.
        if (type != "Battery" || attribute(supply, "scope") == "Device")
            continue;
        if (attribute(supply, "status") != "Discharging")
            continue;
        discharging = true;
        bool ok = false;
        const int capacity = attribute(supply, "capacity").toInt(&ok);
        if (ok && capacity >= 0 && capacity <= 100) {
            sum += capacity;
            ++known;
        }
    }
    power.m_onBattery = discharging && !external;
    // Integer mean of the valid capacities: 50 and 75 give 62. With no valid capacity the result
    // is -1.
    power.m_capacity = power.m_onBattery && known > 0 ? sum / known : -1;
    return power;
}
