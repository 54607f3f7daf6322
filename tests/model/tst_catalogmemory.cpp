// Hostile catalogs, loaded by the model: each loads or is refused within 20 times its size
// in peak memory (resident set, measured from a reset peak).
#include "CController.h"
#include "CLocalModel.h"
#include "CTestEnv.h"

#include <QFile>
#include <QLoggingCategory>
#include <QSignalSpy>
#include <QtTest>

#include <malloc.h>

namespace {

// "VmHWM" (peak) or "VmRSS" (now) of this process, in bytes; -1 when unknown.
qint64 statusBytes(const char* key)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith(key)) {
            const QList<QByteArray> parts = line.simplified().split(' ');
            return parts.size() >= 2 ? parts.at(1).toLongLong() * 1024 : -1;
        }
    }
    return -1;
}

// Linux resets the peak to the current resident size on "5" in clear_refs.
bool resetPeak()
{
    QFile refs(QStringLiteral("/proc/self/clear_refs"));
    return refs.open(QIODevice::WriteOnly) && refs.write("5") == 1;
}

QByteArray nested(int levels, int text)
{
    return QByteArray("<a>").repeated(levels) + QByteArray(text, 'x') +
           QByteArray("</a>").repeated(levels);
}

} // namespace

class tst_CatalogMemory : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void withinBound_data();
    void withinBound();

private:
    CTestEnv m_env;
};

void tst_CatalogMemory::initTestCase()
{
    QVERIFY(m_env.isValid());
    QLoggingCategory::setFilterRules(QStringLiteral("uvc.*.debug=false"));
    if (!resetPeak() || statusBytes("VmHWM:") < 0)
        QSKIP("this kernel cannot reset the peak resident size");
}

void tst_CatalogMemory::cleanupTestCase()
{
    CController::release();
}

void tst_CatalogMemory::withinBound_data()
{
    QTest::addColumn<QByteArray>("catalog");
    QTest::addColumn<bool>("refused");

    QByteArray offers;
    for (int i = 0; offers.size() < 1000000; ++i)
        offers += "<file><device>Cam " + QByteArray::number(i) +
                  "</device><version>1.0</version><path>f.img</path><url>http://h/f</url></file>";
    QTest::newRow("entity used 4000 times")
        << "<!DOCTYPE a [<!ENTITY e \"" + QByteArray(100000, 'x') + "\">]><a><b>" +
               QByteArray("&e;").repeated(4000) + "</b></a>"
        << true;
    QTest::newRow("1 MB of text under 1000 nested elements") << nested(1000, 1000000) << true;
    QTest::newRow("1 MB of text, 8 times over in 9 levels") << nested(9, 1000000) << false;
    QTest::newRow("1 MB of plain offers") << "<fw>" + offers.left(1000000 - 9) + "</fw>" << true;
    QTest::newRow("dense offers, an element per 20 bytes")
        << "<fw>" + offers.left(offers.indexOf("<file><device>Cam 3999<")) + "</fw>" << true;
    QTest::newRow("20000 elements of 40 bytes")
        << "<a><b>" + QByteArray("<c>" + QByteArray(33, 'x') + "</c>").repeated(19998) + "</b></a>"
        << false;
    QTest::newRow("20000 empty elements")
        << "<a><b>" + QByteArray("<c/>").repeated(19998) + "</b></a>" << true;
    QByteArray attributes = "<a><b";
    for (int i = 0; attributes.size() < 1000000 - 16; ++i)
        attributes += " k" + QByteArray::number(i) + "=''";
    QTest::newRow("1 MB of attributes on one element") << attributes + "/></a>" << true;
    QByteArray wide = "<a>";
    for (int e = 0; e < 77; ++e) {
        wide += "<b";
        for (int i = 0; i < 256; ++i)
            wide += " k" + QByteArray::number(i) + "='" + QByteArray::number(e) + "'";
        wide += "/>";
    }
    QTest::newRow("77 elements of 256 attributes") << wide + "</a>" << true;
    QByteArray padded = "<a>";
    for (int e = 0; e < 78; ++e) {
        padded += "<b";
        for (int i = 0; i < 255; ++i)
            padded += " k" + QByteArray::number(i) + "='" + QByteArray(25, 'v') + "'";
        padded += "/>";
    }
    QTest::newRow("78 elements of 255 attributes of 32 bytes") << padded + "</a>" << false;
    QTest::newRow("1 MB over the size bound") << "<a>" + QByteArray(1048576, 'x') + "</a>" << true;
}

void tst_CatalogMemory::withinBound()
{
    QFETCH(QByteArray, catalog);
    QFETCH(bool, refused);

    const QString path = CTestEnv::writeFile(m_env.root() + "/fw.xml", catalog);
    CLocalModel* model = CController::instance()->localModel();
    model->loadFirmwareCatalog(CTestEnv::writeFile(m_env.root() + "/empty.xml", "<fw/>"));
    QSignalSpy spy(model, &CLocalModel::setMessage);

    // Memory freed by earlier rows would be reused without a rise in the resident size.
    malloc_trim(0);
    QVERIFY(resetPeak());
    const qint64 before = statusBytes("VmRSS:");
    QElapsedTimer timer;
    timer.start();
    model->loadFirmwareCatalog(path);
    const qint64 ms = timer.elapsed();
    const qint64 peak = statusBytes("VmHWM:") - before;

    const double ratio = double(peak) / double(catalog.size());
    qInfo("%lld bytes: peak %lld bytes more (%.1f times), %lld ms", qint64(catalog.size()), peak,
          ratio, ms);
    QCOMPARE(spy.count(), refused ? 1 : 0);
    QVERIFY2(peak <= 20 * qint64(catalog.size()),
             qPrintable(QStringLiteral("%1 times the size").arg(ratio)));
}

QTEST_GUILESS_MAIN(tst_CatalogMemory)
#include "tst_catalogmemory.moc"
