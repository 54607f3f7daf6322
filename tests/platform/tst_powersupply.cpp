// The machine is on battery when no Mains or USB supply is online and a system battery is
// discharging; its charge is the battery's capacity. What cannot be read holds nothing back.
#include "CPowerSupply.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// "NAME:attr=value,attr=value;NAME:..." as folders of one-line files.
bool makeTree(const QString& root, const QString& spec)
{
    // Each ';' entry becomes one supply folder. With SkipEmptyParts an empty spec makes nothing,
    // which gives the "no supplies at all" row an empty root.
    for (const QString& supply : spec.split(';', Qt::SkipEmptyParts)) {
        const QString name = supply.section(':', 0, 0);
        const QString dir = root + '/' + name;
        if (!QDir().mkpath(dir))
            return false;
        // section(':', 1) is everything after the name. Each attr=value pair becomes a file named
        // attr that holds value and a newline.
        for (const QString& pair : supply.section(':', 1).split(',', Qt::SkipEmptyParts)) {
            QFile file(dir + '/' + pair.section('=', 0, 0));
            if (!file.open(QIODevice::WriteOnly))
                return false;
            file.write(pair.section('=', 1).toUtf8() + '\n');
        }
    }
    return true;
}

} // namespace

// Each case builds its own supply tree in a temporary folder and reads it through
// CPowerSupply::read, so the machine's real supplies are never consulted.
class tst_PowerSupply : public QObject
{
    Q_OBJECT

private slots:
    void read_data();
    void read();
    void capacityLink();
    void oversizedAttribute();
};

void tst_PowerSupply::read_data()
{
    QTest::addColumn<QString>("tree");
    QTest::addColumn<bool>("onBattery");
    QTest::addColumn<int>("capacity");
    QTest::addColumn<bool>("lowAt30");

    // %1 fills in the online value, 0 or 1.
    const QString ac = "AC:type=Mains,online=%1";
    const QString bat = "BAT0:type=Battery,status=%1,capacity=%2";
    QTest::newRow("battery low, discharging")
        << ac.arg(0) + ';' + bat.arg("Discharging", "18") << true << 18 << true;
    QTest::newRow("battery ok, discharging")
        << ac.arg(0) + ';' + bat.arg("Discharging", "80") << true << 80 << false;
    // low(30) means strictly below 30, so a capacity of exactly 30 is not low.
    QTest::newRow("battery at the threshold is not below it")
        << ac.arg(0) + ';' + bat.arg("Discharging", "30") << true << 30 << false;
    QTest::newRow("battery low, charging")
        << ac.arg(1) + ';' + bat.arg("Charging", "18") << false << -1 << false;
    // An online Mains supply means not on battery, whatever the battery's status says. The charge
    // is then reported as -1.
    QTest::newRow("battery low, mains online but status says discharging")
        << ac.arg(1) + ';' + bat.arg("Discharging", "18") << false << -1 << false;
    // An online supply of type USB counts like Mains.
    QTest::newRow("battery low, USB-C supply online")
        << "ucsi:type=USB,online=1;" + bat.arg("Discharging", "18") << false << -1 << false;
    QTest::newRow("no battery, mains only") << ac.arg(1) << false << -1 << false;
    QTest::newRow("no supplies at all") << QString() << false << -1 << false;
    // The capacity cannot be read, so it is -1, yet the machine is still on battery. An unknown
    // charge is never low.
    QTest::newRow("garbage capacity") << ac.arg(0) + ';' + bat.arg("Discharging", "lots")
                                      << true << -1 << false;
    QTest::newRow("capacity above 100") << ac.arg(0) + ';' + bat.arg("Discharging", "180")
                                        << true << -1 << false;
    QTest::newRow("negative capacity") << ac.arg(0) + ';' + bat.arg("Discharging", "-5")
                                       << true << -1 << false;
    // A battery with scope=Device belongs to a device, not the machine, so it neither puts the
    // machine on battery nor sets the charge.
    QTest::newRow("a mouse's low battery is not the machine's")
        << "hidpp:type=Battery,scope=Device,status=Discharging,capacity=5" << false << -1
        << false;
    // This row has no Mains supply. The capacity is (10 + 30) / 2 = 20, which is below 30 and so
    // low.
    QTest::newRow("two batteries: their mean")
        << bat.arg("Discharging", "10") + ";BAT1:type=Battery,status=Discharging,capacity=30"
        << true << 20 << true;
}

void tst_PowerSupply::read()
{
    QFETCH(QString, tree);
    QFETCH(bool, onBattery);
    QFETCH(int, capacity);
    QFETCH(bool, lowAt30);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QVERIFY(makeTree(dir.path(), tree));
    // read takes the root of the supply tree, so it can be pointed at a temporary folder.
    const CPowerSupply power = CPowerSupply::read(dir.path());
    QCOMPARE(power.onBattery(), onBattery);
    QCOMPARE(power.capacity(), capacity);
    QCOMPARE(power.low(30), lowAt30);
}

// A capacity file that is a link is not read: the charge is unknown and nothing is held back.
void tst_PowerSupply::capacityLink()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QVERIFY(makeTree(dir.path(), "BAT0:type=Battery,status=Discharging"));
    QFile elsewhere(dir.path() + "/elsewhere");
    QVERIFY(elsewhere.open(QIODevice::WriteOnly));
    elsewhere.write("5\n");
    elsewhere.close();
    // The linked file holds 5, which would be low if it were read through the link.
    QVERIFY(QFile::link(dir.path() + "/elsewhere", dir.path() + "/BAT0/capacity"));
    const CPowerSupply power = CPowerSupply::read(dir.path());
    // The status file is still read normally, so the machine is on battery.
    QCOMPARE(power.onBattery(), true);
    QCOMPARE(power.capacity(), -1);
    QCOMPARE(power.low(30), false);
}

// An attribute longer than a line's worth is not an attribute of the kernel's.
void tst_PowerSupply::oversizedAttribute()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QVERIFY(makeTree(dir.path(), "BAT0:type=Battery,status=Discharging"));
    QFile capacity(dir.path() + "/BAT0/capacity");
    QVERIFY(capacity.open(QIODevice::WriteOnly));
    // Without the 100000 spaces in front, the value 5 would be a valid and low capacity. It must
    // be -1 instead.
    capacity.write(QByteArray(100000, ' ') + "5\n");
    capacity.close();
    QCOMPARE(CPowerSupply::read(dir.path()).capacity(), -1);
}

QTEST_GUILESS_MAIN(tst_PowerSupply)
#include "tst_powersupply.moc"
