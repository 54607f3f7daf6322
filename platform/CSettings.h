#pragma once

#include "AArray.h"

#include <QString>

// Every setting the program reads, with its group, key and default in one table.
enum class SettingKey
{
    Language,          // Global/language: the interface language's file name
    DetectTime,        // Global/detectTime: ms between background checks
    DeviceWaitTime,    // Global/deviceWaitTime: ms the read-back after a burn waits
    VerifyCatalogs,    // Security/VerifyCatalogs: catalogs must carry a trusted signature
    MaxCatalogAgeDays, // Security/MaxCatalogAgeDays: oldest signed catalog accepted
    BatteryThreshold,  // Global/batteryThreshold: % of charge below which a burn waits for the charger
    Channel,           // Global/channel: the release channel checked (stable, beta)
    SendReports,       // Reports/send: an anonymous report of each update goes to the catalog's address
    ReportsAsked,      // Reports/asked: the window has asked the user about reports once
};

// settings.ini in the ini folder, as a tree of groups and keys (text values). Reading
// never changes the tree: a default is what a read returns, not something stored, so the
// file holds only what was there or was set. Used on the GUI thread only.
class CSettings
{
public:
    // The process's settings.
    static CSettings& instance();

    static QString group(SettingKey key);
    static QString name(SettingKey key);
    static QString defaultValue(SettingKey key);

    // The stored text, or the default when it is missing or empty.
    QString value(SettingKey key) const;
    void setValue(SettingKey key, const QString& value);
    // Any group and key, for settings not in the table (kept and written back as they were).
    QString value(const QString& group, const QString& key, const QString& def) const;
    void setValue(const QString& group, const QString& key, const QString& value);

    const AArray& tree() const { return m_tree; }
    void clear() { m_tree.clear(); }

    // Replaces the tree with the file's groups (UTF-8; nested "sub/key" names kept, keys
    // outside a group left out). A missing or unreadable file gives an empty tree.
    void load();
    // Writes the tree as a private file; when the file already holds exactly the tree it
    // is left as it is, byte for byte.
    void save();
    static QString filePath();

private:
    AArray m_tree;
};
