#pragma once

#include <QString>

// Whether the machine runs on its battery, from the kernel's power supply folder
// (/sys/class/power_supply, or UVC_POWER_SUPPLY_ROOT). On battery means: no Mains or USB
// supply is online, and a system battery is discharging. What cannot be read counts as not
// on battery: a guard that cannot tell never holds an update back.
class CPowerSupply
{
public:
    // More supplies than this are not looked at.
    static constexpr int MaxSupplies = 32;

    static QString defaultRoot();
    static CPowerSupply read(const QString& root);

    bool onBattery() const { return m_onBattery; }
    // The batteries' charge in percent (their mean), or -1 when unknown.
    int capacity() const { return m_capacity; }
    // On battery, with a known charge below `threshold` percent.
    bool low(int threshold) const
    {
        return m_onBattery && m_capacity >= 0 && m_capacity < threshold;
    }

private:
    bool m_onBattery = false;
    int m_capacity = -1;
};
