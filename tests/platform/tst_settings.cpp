// settings.ini: every setting's default comes from one table, reading never changes what
// is stored or written, and a setting set by its key survives a save and a load.
#include "CPaths.h"
#include "CSettings.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// The six keys readingNeverWrites reads one after another, so a read of any of them that stored
// its default would show up in the tree or in the saved file.
const SettingKey kAllKeys[] = {SettingKey::Language, SettingKey::DetectTime,
                               SettingKey::DeviceWaitTime, SettingKey::VerifyCatalogs,
                               SettingKey::MaxCatalogAgeDays, SettingKey::BatteryThreshold};

// Returns "<missing>" when the file cannot be opened, so a missing file never compares equal to an
// empty one.
QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

} // namespace

// Each case starts from init, which points the program's folders into one temporary folder shared
// by all cases and empties both the settings file and the singleton, so no row sees what an
// earlier row stored.
class tst_Settings : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void defaults_data();
    void defaults();
    void readingNeverWrites_data();
    void readingNeverWrites();
    void typedKeyRoundTrip_data();
    void typedKeyRoundTrip();

private:
    // The path save writes to, as the cases expect it: below the data folder that init sets, under
    // ini/.
    QString iniFile() const { return m_dir.path() + "/data/ini/settings.ini"; }
    // QSettings caches a file per process and rereads it only when its time stamp or size
    // changed: every file a case writes gets a stamp of its own.
    void writeIni(const QByteArray& content)
    {
        QDir().mkpath(QFileInfo(iniFile()).absolutePath());
        QFile file(iniFile());
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(content);
        // Stamps lie an hour back and one more second back per write: the first write gets now
        // minus 3600 s, the second now minus 3601 s, so two writes within the same second still
        // differ.
        file.setFileTime(QDateTime::currentDateTime().addSecs(-3600 - m_writes++),
                         QFileDevice::FileModificationTime);
    }
    // Counts writes over the whole run, not per case, so stamps stay distinct across rows too.
    int m_writes = 0;
    QTemporaryDir m_dir;
};

void tst_Settings::init()
{
    QVERIFY(m_dir.isValid());
    // Set before the singleton is cleared and loaded, so every read and save in a case goes into
    // the temporary folder.
    CPaths::setAppFolder(m_dir.path() + "/app");
    CPaths::setDataFolder(m_dir.path() + "/data");
    QFile::remove(iniFile());
    // The singleton outlives each case; clearing it drops values an earlier row set.
    CSettings::instance().clear();
}

void tst_Settings::defaults_data()
{
    QTest::addColumn<int>("key");
    QTest::addColumn<QString>("group");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("expected");

    QTest::newRow("language") << int(SettingKey::Language) << "Global"
                              << "language"
                              << "English";
    // The interval is in milliseconds: 24 × 60 × 60 × 1000 = 86400000.
    QTest::newRow("detection interval a day") << int(SettingKey::DetectTime) << "Global"
                                              << "detectTime"
                                              << "86400000";
    // The same unit: 30 s × 1000 = 30000.
    QTest::newRow("read-back wait 30 s") << int(SettingKey::DeviceWaitTime) << "Global"
                                         << "deviceWaitTime"
                                         << "30000";
    QTest::newRow("catalogs verified") << int(SettingKey::VerifyCatalogs) << "Security"
                                       << "VerifyCatalogs"
                                       << "true";
    QTest::newRow("catalogs at most 30 days old")
        << int(SettingKey::MaxCatalogAgeDays) << "Security"
        << "MaxCatalogAgeDays"
        << "30";
    QTest::newRow("battery threshold 30 %") << int(SettingKey::BatteryThreshold) << "Global"
                                            << "batteryThreshold"
                                            << "30";
}

void tst_Settings::defaults()
{
    QFETCH(int, key);
    QFETCH(QString, group);
    QFETCH(QString, name);
    QFETCH(QString, expected);
    // The key travels through the table as an int, since the column is an int column, and is cast
    // back here.
    const SettingKey typed = SettingKey(key);
    CSettings& settings = CSettings::instance();
    // Group, name and default come from static lookups; the reads below must agree with them.
    QCOMPARE(CSettings::group(typed), group);
    QCOMPARE(CSettings::name(typed), name);
    QCOMPARE(CSettings::defaultValue(typed), expected);

    // Nothing stored, and an empty value stored: both read as the default.
    QCOMPARE(settings.value(typed), expected);
    // Stored through the group and name strings rather than the typed key, so both ways must reach
    // the same entry.
    settings.setValue(group, name, QString());
    QCOMPARE(settings.value(typed), expected);
    // A stored value is what a read gives, under its group and key.
    settings.setValue(group, name, QStringLiteral("7"));
    QCOMPARE(settings.value(typed), QStringLiteral("7"));
}

void tst_Settings::readingNeverWrites_data()
{
    QTest::addColumn<QByteArray>("before"); // null: no file

    // A null array means no file is written at all; the empty but non-null array of the next row
    // writes a file of zero bytes.
    QTest::newRow("no file") << QByteArray();
    QTest::newRow("empty file") << QByteArray("");
    QTest::newRow("empty values") << QByteArray("[Global]\ndetectTime=\nlanguage=\n");
    QTest::newRow("other keys only") << QByteArray("[Window]\nx=10\n");
    // The backslash puts the key in a subgroup under Security, the group that holds two of the six
    // keys; it must come back untouched.
    QTest::newRow("group of keys of another kind") << QByteArray("[Security]\nsub\\x=1\n");
}

void tst_Settings::readingNeverWrites()
{
    QFETCH(QByteArray, before);
    if (!before.isNull())
        writeIni(before);

    CSettings& settings = CSettings::instance();
    settings.load();
    // The tree as loaded, taken before any read, to compare with after the reads.
    const AArray loaded = settings.tree();
    for (SettingKey key : kAllKeys)
        settings.value(key);
    // A key outside the table, read with a default of its own: that default must not be stored
    // either.
    settings.value(QStringLiteral("Other"), QStringLiteral("key"), QStringLiteral("default"));
    QVERIFY(settings.tree() == loaded);

    // Save runs although nothing was set, so the check below covers what save writes from an
    // unchanged tree.
    settings.save();
    // The file holds what it held (an empty one where there was none).
    QCOMPARE(readFile(iniFile()), before.isNull() ? QByteArray("") : before);
}

void tst_Settings::typedKeyRoundTrip_data()
{
    QTest::addColumn<int>("key");
    QTest::addColumn<QString>("value");
    QTest::addColumn<QByteArray>("file");

    // The expected line holds the value's bytes as written, unescaped; comparing the raw file
    // checks how the value is encoded.
    QTest::newRow("language")
        << int(SettingKey::Language) << QString::fromUtf8("简体中文")
        << QByteArray("[Global]\nlanguage=\xe7\xae\x80\xe4\xbd\x93\xe4\xb8\xad\xe6\x96\x87\n");
    QTest::newRow("detection interval")
        << int(SettingKey::DetectTime) << "60000" << QByteArray("[Global]\ndetectTime=60000\n");
    QTest::newRow("read-back wait") << int(SettingKey::DeviceWaitTime) << "5000"
                                    << QByteArray("[Global]\ndeviceWaitTime=5000\n");
    QTest::newRow("verification off") << int(SettingKey::VerifyCatalogs) << "false"
                                      << QByteArray("[Security]\nVerifyCatalogs=false\n");
    QTest::newRow("catalog age") << int(SettingKey::MaxCatalogAgeDays) << "7"
                                 << QByteArray("[Security]\nMaxCatalogAgeDays=7\n");
}

void tst_Settings::typedKeyRoundTrip()
{
    QFETCH(int, key);
    QFETCH(QString, value);
    QFETCH(QByteArray, file);
    CSettings& settings = CSettings::instance();
    settings.load();
    // Set by typed key on a freshly loaded store that holds nothing else.
    settings.setValue(SettingKey(key), value);
    settings.save();
    // Only the line that was set appears: defaults are not written out, so each expected file
    // holds a single group and key.
    QCOMPARE(readFile(iniFile()), file);
    // The saved file must be readable and writable by its owner and by no one else.
    QCOMPARE(QFile::permissions(iniFile()), QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                QFileDevice::ReadUser | QFileDevice::WriteUser);

    settings.clear();
    // After clear the store is empty again, so the read falls back to the default; only load can
    // bring the saved value back.
    QCOMPARE(settings.value(SettingKey(key)), CSettings::defaultValue(SettingKey(key)));
    settings.load();
    QCOMPARE(settings.value(SettingKey(key)), value);
}

QTEST_GUILESS_MAIN(tst_Settings)
#include "tst_settings.moc"
