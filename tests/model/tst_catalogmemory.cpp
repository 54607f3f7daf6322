// Hostile catalogs, loaded by the model: each loads or is refused within 20 times its size
// in peak memory (resident set, measured from a reset peak).
#include "CController.h"
#include "CLocalModel.h"
#include "CTestEnv.h"

#include <QCryptographicHash>
#include <QFile>
#include <QLoggingCategory>
#include <QSignalSpy>
#include <QtTest>

#include <malloc.h>

namespace {

// "VmHWM" (peak) or "VmRSS" (now) of this process, in bytes; -1 when unknown.
qint64 statusBytes(const char* key)
{
    // Reads the whole status file and takes the first line that starts with key. Callers pass the
    // colon too, so "VmHWM:" cannot match a longer field name.
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith(key)) {
            const QList<QByteArray> parts = line.simplified().split(' ');
            // simplified collapses the padding, so a line such as "VmHWM:   12345 kB" splits into
            // name, number and unit. The kernel counts in kB, hence the factor of 1024.
            return parts.size() >= 2 ? parts.at(1).toLongLong() * 1024 : -1;
        }
    }
    return -1;
}

// Linux resets the peak to the current resident size on "5" in clear_refs.
bool resetPeak()
{
    // True only when the single byte was written; initTestCase skips the whole test otherwise.
    QFile refs(QStringLiteral("/proc/self/clear_refs"));
    return refs.open(QIODevice::WriteOnly) && refs.write("5") == 1;
}

// A catalog as a large vendor would publish it: each device in several versions, each version
// with its digest, size and release notes in English, German and Chinese.
QByteArray realCatalog(int devices, int versions)
{
    QByteArray xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<firmware>\n"
                     "  <generated>2026-12-16T14:00:00Z</generated>\n";
    // Devices are numbered from 1000, so realCatalog(2000, 5) names "UVC Camera 1000" up to "UVC
    // Camera 2999" with versions V2.0.0 to V2.4.0. largeRealCatalogLoads checks exactly these
    // ends.
    for (int d = 0; d < devices; ++d) {
        const QByteArray device = "UVC Camera " + QByteArray::number(1000 + d);
        for (int v = 0; v < versions; ++v) {
            const QByteArray version = "V2." + QByteArray::number(v) + ".0";
            const QByteArray path = "cam" + QByteArray::number(1000 + d) + "/" + version + "/fw.7z";
            // Each entry's digest is the SHA-256 of its device name joined to its version, so
            // every entry carries a distinct 64-hex-digit value. Its size, 4000000 + d*10 + v,
            // also differs per entry.
            xml += "  <file><device>" + device + "</device><version>" + version +
                   "</version><path>" + path + "</path><url>https://updates.example.com/firmware/" +
                   path + "</url><sha256>" +
                   QCryptographicHash::hash(device + version, QCryptographicHash::Sha256).toHex() +
                   "</sha256><size>" + QByteArray::number(4000000 + d * 10 + v) + "</size>"
                   "<notes lang=\"en\">Fixes the exposure in low light.\nAdds 1080p at 60 frames "
                   "per second.\nStarts faster after a USB reset.</notes>"
                   "<notes lang=\"de\">Behebt die Belichtung bei wenig Licht.\nF\xc3\xbcgt 1080p mit "
                   "60 Bildern pro Sekunde hinzu.\nStartet schneller nach einem USB-Reset.</notes>"
                   "<notes lang=\"zh\">\xe4\xbf\xae\xe5\xa4\x8d\xe5\xbc\xb1\xe5\x85\x89\xe4\xb8\x8b"
                   "\xe7\x9a\x84\xe6\x9b\x9d\xe5\x85\x89\xe9\x97\xae\xe9\xa2\x98\xe3\x80\x82\n"
                   "\xe6\x96\xb0\xe5\xa2\x9e 1080p \xe6\xaf\x8f\xe7\xa7\x92 60 \xe5\xb8\xa7\xe3\x80\x82\n"
                   "USB \xe5\xa4\x8d\xe4\xbd\x8d\xe5\x90\x8e\xe5\x90\xaf\xe5\x8a\xa8\xe6\x9b\xb4"
                   "\xe5\xbf\xab\xe3\x80\x82</notes></file>\n";
        }
    }
    return xml + "</firmware>\n";
}

// For example, nested(3, 2) gives "<a><a><a>xx</a></a></a>": levels of elements wrapping text
// bytes of 'x'.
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
    void largeRealCatalogLoads();

private:
    // Test environment that initTestCase requires to be valid before any row runs.
    CTestEnv m_env;
};

void tst_CatalogMemory::initTestCase()
{
    QVERIFY(m_env.isValid());
    // Turns off debug output of every uvc category while the catalogs load.
    QLoggingCategory::setFilterRules(QStringLiteral("uvc.*.debug=false"));
    // Skips rather than fails, since every row's measurement needs both a resettable peak and a
    // readable VmHWM.
    if (!resetPeak() || statusBytes("VmHWM:") < 0)
        QSKIP("this kernel cannot reset the peak resident size");
}

void tst_CatalogMemory::cleanupTestCase()
{
    // Releases the controller whose instance() supplied the model to each row.
    CController::release();
}

void tst_CatalogMemory::withinBound_data()
{
    QTest::addColumn<QByteArray>("catalog");
    QTest::addColumn<bool>("refused");

    // Builds at least 1 MB of minimal firmware offers, each with its own device name ("Cam 0",
    // "Cam 1", ...), for the offer rows to cut from.
    QByteArray offers;
    for (int i = 0; offers.size() < 1000000; ++i)
        offers += "<file><device>Cam " + QByteArray::number(i) +
                  "</device><version>1.0</version><path>f.img</path><url>http://h/f</url></file>";
    // Each row gives catalog bytes and whether the model must refuse it, seen as exactly one
    // setMessage; in both cases the peak must stay within 20 times the size. Expanded, this entity
    // would amount to 4000 × 100000 = 400 MB.
    QTest::newRow("entity used 4000 times")
        << "<!DOCTYPE a [<!ENTITY e \"" + QByteArray(100000, 'x') + "\">]><a><b>" +
               QByteArray("&e;").repeated(4000) + "</b></a>"
        << true;
    // The two rows carry the same 1 MB of text and differ only in depth: 1000 levels is refused, 9
    // levels loads.
    QTest::newRow("1 MB of text under 1000 nested elements") << nested(1000, 1000000) << true;
    QTest::newRow("1 MB of text, 8 times over in 9 levels") << nested(9, 1000000) << false;
    // The 9 bytes taken off make room for "<fw>" and "</fw>", so the catalog is exactly 1000000
    // bytes.
    QTest::newRow("1 MB of plain offers") << "<fw>" + offers.left(1000000 - 9) + "</fw>" << true;
    // Cuts at device "Cam 3999", keeping 4000 offers of about 100 bytes with five elements each,
    // close to one element per 20 bytes.
    QTest::newRow("dense offers, an element per 20 bytes")
        << "<fw>" + offers.left(offers.indexOf("<file><device>Cam 3999<")) + "</fw>" << true;
    // 19998 elements of "<c>" + 33 bytes + "</c>" = 40 bytes each, plus a and b, makes 20000
    // elements, and this loads.
    QTest::newRow("20000 elements of 40 bytes")
        << "<a><b>" + QByteArray("<c>" + QByteArray(33, 'x') + "</c>").repeated(19998) + "</b></a>"
        << false;
    // The same 20000 elements as "<c/>" take only 4 bytes each, and this is refused.
    QTest::newRow("20000 empty elements")
        << "<a><b>" + QByteArray("<c/>").repeated(19998) + "</b></a>" << true;
    // Attributes " k0=''", " k1=''", … are added until the text reaches 1000000 - 16 bytes, then
    // "/></a>" closes it.
    QByteArray attributes = "<a><b";
    for (int i = 0; attributes.size() < 1000000 - 16; ++i)
        attributes += " k" + QByteArray::number(i) + "=''";
    QTest::newRow("1 MB of attributes on one element") << attributes + "/></a>" << true;
    // 77 × 256 = 19712 short attributes are refused, while the 78 × 255 = 19890 attributes below,
    // each with a 25-byte value, load. The count is close; the bytes per attribute differ.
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
    // One element or attribute per 32 bytes is the most a document may bring.
    QTest::newRow("8 MB of elements of 32 bytes, at the bound")
        << "<a>" + QByteArray(50, 'x') + "<b>" +
               QByteArray("<c>" + QByteArray(25, 'x') + "</c>").repeated(262142) + "</b></a>"
        << false;
    // Nine copies of the offers, cut so the whole is exactly 8388608 bytes; like the 1 MB row of
    // the same offers, it is refused.
    QTest::newRow("8 MB of plain offers")
        << "<fw>" + offers.repeated(9).left(8388608 - 9) + "</fw>" << true;
    QTest::newRow("8 MB of text under 1000 nested elements") << nested(1000, 8000000) << true;
    // 8388608 bytes of text plus "<a>" and "</a>" make 8388615 bytes, 7 over the size bound.
    QTest::newRow("8 MB over the size bound") << "<a>" + QByteArray(8388608, 'x') + "</a>" << true;
    // A realistic catalog of 10000 entries must load without any message.
    QTest::newRow("2000 devices, 5 versions each, notes in 3 languages")
        << realCatalog(2000, 5) << false;
}

void tst_CatalogMemory::withinBound()
{
    QFETCH(QByteArray, catalog);
    QFETCH(bool, refused);

    const QString path = CTestEnv::writeFile(m_env.root() + "/fw.xml", catalog);
    CLocalModel* model = CController::instance()->localModel();
    // Replaces whatever an earlier row left loaded with a one-element catalog before the spy
    // exists, so that load's messages are not counted.
    model->loadFirmwareCatalog(CTestEnv::writeFile(m_env.root() + "/empty.xml", "<fw/>"));
    QSignalSpy spy(model, &CLocalModel::setMessage);

    // Memory freed by earlier rows would be reused without a rise in the resident size.
    malloc_trim(0);
    // The peak is reset to the current resident size and then that size is read, so peak minus
    // before is the rise during this load alone.
    QVERIFY(resetPeak());
    const qint64 before = statusBytes("VmRSS:");
    QElapsedTimer timer;
    timer.start();
    model->loadFirmwareCatalog(path);
    const qint64 ms = timer.elapsed();
    // For example, with before at 50 MB and VmHWM at 58 MB for a 1 MB catalog, peak is 8 MB and
    // the ratio 8.0, within the bound of 20.
    const qint64 peak = statusBytes("VmHWM:") - before;

    const double ratio = double(peak) / double(catalog.size());
    qInfo("%lld bytes: peak %lld bytes more (%.1f times), %lld ms", qint64(catalog.size()), peak,
          ratio, ms);
    // Exactly one message for a refused catalog, none for one that loads.
    QCOMPARE(spy.count(), refused ? 1 : 0);
    QVERIFY2(peak <= 20 * qint64(catalog.size()),
             qPrintable(QStringLiteral("%1 times the size").arg(ratio)));
}

// A catalog of 2000 devices in 5 versions each with notes in 3 languages loads whole through
// the model: every device's versions and notes are there.
void tst_CatalogMemory::largeRealCatalogLoads()
{
    const QByteArray catalog = realCatalog(2000, 5);
    const QString path = CTestEnv::writeFile(m_env.root() + "/fw.xml", catalog);
    CLocalModel* model = CController::instance()->localModel();
    QSignalSpy spy(model, &CLocalModel::setMessage);
    // The full catalog loads, returning true without a message.
    QVERIFY(model->loadFirmwareCatalog(path));
    QCOMPARE(spy.count(), 0);
    // The first and last device names that realCatalog(2000, 5) produces.
    for (const QString& device : {QStringLiteral("UVC Camera 1000"), QStringLiteral("UVC Camera 2999")}) {
        // Versions are listed newest first.
        QCOMPARE(model->firmwareVersions(device),
                 QStringList({"V2.4.0", "V2.3.0", "V2.2.0", "V2.1.0", "V2.0.0"}));
        // Notes after V2.2.0 up to V2.4.0 are those of V2.4.0 and V2.3.0, newest first, so there
        // are two, in German.
        const QVector<ReleaseNotes> notes = model->firmwareNotes(device, "V2.2.0", "V2.4.0", "de");
        QCOMPARE(notes.size(), 2);
        QCOMPARE(notes.at(0).version, QStringLiteral("V2.4.0"));
        QVERIFY2(notes.at(0).text.startsWith(QStringLiteral("Behebt die Belichtung")),
                 qPrintable(notes.at(0).text));
    }
    // The Chinese notes must keep their first two characters as the catalog's UTF-8 bytes give
    // them, so multi-byte text survives the load.
    QCOMPARE(model->firmwareNotes("UVC Camera 2999", "V2.3.0", "V2.4.0", "zh").at(0).text.left(2),
             QString::fromUtf8("\xe4\xbf\xae\xe5\xa4\x8d"));
    QCOMPARE(spy.count(), 0);
}

QTEST_GUILESS_MAIN(tst_CatalogMemory)
#include "tst_catalogmemory.moc"
