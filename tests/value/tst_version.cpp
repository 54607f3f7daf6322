// Version texts compared part by part, and by the device card's V<major>.<minor> rule.
#include "CVersion.h"

#include <QtTest>

class tst_Version : public QObject
{
    Q_OBJECT

private slots:
    void compareShown_data();
    void compareShown();
};

// Each row gives two version texts and the sign of the expected comparison; only the major and
// minor after the first V count.
void tst_Version::compareShown_data()
{
    QTest::addColumn<QString>("a");
    QTest::addColumn<QString>("b");
    QTest::addColumn<int>("sign");
    QTest::newRow("same") << "V1.2.0"
                          << "V1.2.0" << 0;
    QTest::newRow("third part not counted") << "V1.2.9"
                                            << "V1.2.0" << 0;
    QTest::newRow("older minor") << "V1.1.0"
                                 << "V1.2.0" << -1;
    QTest::newRow("newer major, smaller minor") << "V2.0.0"
                                                << "V1.9.0" << 1;
    // Minor 10 is greater than 9 as a number, although "10" sorts before "9" as text.
    QTest::newRow("minor as a number, not as text") << "V3.10"
                                                    << "V3.9.0" << 1;
    // Only the first V counts, giving 1.3, which is newer than 1.2; the later V9.9 is ignored.
    QTest::newRow("first V anywhere in the text") << "build V1.3 (V9.9)"
                                                  << "V1.2.0" << 1;
    QTest::newRow("no V counts as V0.0") << "1.2.0"
                                         << "V0.1.0" << -1;
    QTest::newRow("neither has a V") << "2.0"
                                     << "1.0" << 0;
}

void tst_Version::compareShown()
{
    QFETCH(QString, a);
    QFETCH(QString, b);
    QFETCH(int, sign);
    const int result = CVersion::compareShown(a, b);
    // compareShown may return any magnitude, so the result is reduced to -1, 0 or 1 first.
    QCOMPARE((result > 0) - (result < 0), sign);
    // Swapping the arguments must flip the sign, so the order of comparison cannot change the
    // verdict.
    QCOMPARE(-CVersion::compareShown(b, a) > 0, sign > 0);
}

QTEST_GUILESS_MAIN(tst_Version)
#include "tst_version.moc"
