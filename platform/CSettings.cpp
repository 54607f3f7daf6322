/*
 * Keeps settings.ini as an in-memory tree of groups that map keys to text: load fills it from the
 * file and save writes it back. Typed reads and writes go through kTable, which gives each
 * SettingKey its group, name and default. value never inserts anything, so a default reaches the
 * file only once setValue stores it. save first makes the folder and the file private with
 * CPrivateFile, then compares the file's groups with the tree and rewrites the file only when they
 * differ. Until load runs, reads see only what setValue has stored.
 */
#include "CSettings.h"

#include "CPaths.h"
#include "CPrivateFile.h"

#include <QDir>
#include <QLoggingCategory>
#include <QSettings>
#include <QStringList>
#include <QVariant>

Q_LOGGING_CATEGORY(lcSettings, "uvc.settings")

namespace {

// One row of kTable: group and name form the key's path in the file, and def is the text a read
// returns when the stored value is missing or empty.
struct Entry
{
    SettingKey key;
    const char* group;
    const char* name;
    const char* def;
};

// entryOf searches this table linearly, so each SettingKey needs a row here; a key without one
// reaches Q_UNREACHABLE.
const Entry kTable[] = {
    {SettingKey::Language, "Global", "language", "English"},
    {SettingKey::DetectTime, "Global", "detectTime", "86400000"},
    {SettingKey::DeviceWaitTime, "Global", "deviceWaitTime", "30000"},
    {SettingKey::VerifyCatalogs, "Security", "VerifyCatalogs", "true"},
    {SettingKey::MaxCatalogAgeDays, "Security", "MaxCatalogAgeDays", "30"},
    {SettingKey::BatteryThreshold, "Global", "batteryThreshold", "30"},
    {SettingKey::Channel, "Global", "channel", "stable"},
    {SettingKey::SendReports, "Reports", "send", "false"},
    {SettingKey::ReportsAsked, "Reports", "asked", "false"},
};

const Entry& entryOf(SettingKey key)
{
    for (const Entry& entry : kTable) {
        if (entry.key == key)
            return entry;
    }
    // Only a key with no row gets here; the return after it just gives the function a value on
    // every path.
    Q_UNREACHABLE();
    return kTable[0];
}

// QSettings reads "a, b" as a list; keep it as the text it was.
QString settingText(const QVariant& value)
{
    // An unquoted line such as "key=a, b" reads back as the two-item list a and b; joining with ",
    // " turns it into the text "a, b" again, so save compares text with text.
    if (value.type() == QVariant::StringList)
        return value.toStringList().join(QStringLiteral(", "));
    return value.toString();
}

// Every group with its keys as text. allKeys rather than childKeys: a nested "sub/key"
// survives the next save too. Keys outside any group are left out.
AArray readGroups(QSettings& file)
{
    AArray tree;
    const QStringList groups = file.childGroups();
    for (const QString& group : groups) {
        AArray keys;
        // beginGroup scopes allKeys and value to this group, so keys come back relative (such as
        // sub/key); endGroup must run before the next group is entered.
        file.beginGroup(group);
        const QStringList names = file.allKeys();
        for (const QString& key : names)
            keys[key] = settingText(file.value(key));
        file.endGroup();
        // Stored as a nested array, the same shape setValue builds, which lets save compare the
        // result with m_tree directly.
        tree[group] = keys;
    }
    return tree;
}

} // namespace

CSettings& CSettings::instance()
{
    static CSettings settings;
    return settings;
}

QString CSettings::group(SettingKey key)
{
    return QString::fromLatin1(entryOf(key).group);
}

QString CSettings::name(SettingKey key)
{
    return QString::fromLatin1(entryOf(key).name);
}

QString CSettings::defaultValue(SettingKey key)
{
    return QString::fromLatin1(entryOf(key).def);
}

QString CSettings::value(SettingKey key) const
{
    // The default is worked out for each call and never stored in the tree.
    return value(group(key), name(key), defaultValue(key));
}

void CSettings::setValue(SettingKey key, const QString& value)
{
    setValue(group(key), name(key), value);
}

QString CSettings::value(const QString& group, const QString& key, const QString& def) const
{
    // The tree is const here, so this read cannot add the group; when the group is not an array
    // (missing, or a plain value), def is returned.
    const AArray::Value node = m_tree.value(group);
    if (!node.isArray())
        return def;
    const AArray::Value stored = node.array().value(key);
    // A key that holds a nested array is not text, so it reads as the default, just as an empty
    // string does below.
    if (stored.isArray())
        return def;
    const QString text = stored.toQString();
    return text.isEmpty() ? def : text;
}

void CSettings::setValue(const QString& group, const QString& key, const QString& value)
{
    // operator[] creates a missing group; a group that held a plain value is replaced by an empty
    // array, and that value is dropped.
    AArray::Value& node = m_tree[group];
    if (!node.isArray())
        node = AArray();
    node.array()[key] = value;
}

QString CSettings::filePath()
{
    return QDir::cleanPath(CPaths::path(PathKind::Ini) + "/settings.ini");
}

void CSettings::load()
{
    // Cleared first, so a file that cannot be read leaves no old values behind.
    m_tree.clear();
    QString error;
    // A folder that cannot be made private is only logged, and reading goes on.
    if (!CPrivateFile::makeFolder(CPaths::path(PathKind::Ini), &error))
        qCWarning(lcSettings).noquote() << error;

    QSettings file(filePath(), QSettings::IniFormat);
    // Set before any value is read, so the whole file is decoded as UTF-8.
    file.setIniCodec("UTF-8");
    m_tree = readGroups(file);
    qCDebug(lcSettings) << "settings loaded from" << filePath() << "status" << file.status();
}

void CSettings::save()
{
    const QString folder = CPaths::path(PathKind::Ini);
    QString error;
    // Qt writes the settings under a new name and keeps the modes of the file it replaces.
    if (!CPrivateFile::makeFolder(folder, &error) || !CPrivateFile::prepare(filePath(), &error)) {
        // Returning here leaves the earlier file as it was; the tree stays only in memory.
        qCWarning(lcSettings).noquote() << "settings not written:" << error;
        return;
    }

    QSettings file(filePath(), QSettings::IniFormat);
    file.setIniCodec("UTF-8");
    // Nothing changed: leave the file as it is, byte for byte.
    if (file.status() == QSettings::NoError && file.childKeys().isEmpty() &&
        readGroups(file) == m_tree)
        return;
    // Reached also when the file could not be parsed or has keys outside any group; clear removes
    // every key, top-level ones included, so afterwards the file holds exactly the tree's groups.
    file.clear();
    for (const auto& group : m_tree.map()) {
        // An empty name, or a group that is not an array, cannot be written as group/key, so it is
        // skipped; nested arrays under a key are skipped below for the same reason.
        if (group.first.empty() || !group.second.isArray())
            continue;
        const QString groupName = QString::fromStdString(group.first);
        for (const auto& entry : group.second.array().map()) {
            if (entry.first.empty() || entry.second.isArray())
                continue;
            // A key such as sub/key keeps its slash, so the next load reads it back nested under
            // the same group.
            file.setValue(groupName + "/" + QString::fromStdString(entry.first),
                          entry.second.toQString());
        }
    }
    // sync writes now, so status reflects this write; a failure is only logged and is not reported
    // to the caller.
    file.sync();
    if (file.status() != QSettings::NoError)
        qCWarning(lcSettings) << "settings not written to" << filePath();
}
