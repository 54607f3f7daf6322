/*
 * Drives the controller's local model through catalogs and files written into a test environment:
 * firmware and application catalogs, the device image table, language files, rollout buckets and
 * channel addresses. Most tests build catalog bytes with fileOffer, package or noted, load them,
 * then check the lookups and the setMessage signal. The signal's first argument is the text and
 * its second a QChar: 'x' for refusals, '!' for notes left out. init restores the shipped app.xml,
 * fw.xml and config.json before every test, so one test's overwrites do not reach the next.
 */
#include "CController.h"
#include "CFileCheck.h"
#include "CLocalModel.h"
#include "CPaths.h"
#include "CTestEnv.h"
#include "CVersion.h"

#include <QDir>
#include <QFile>
#include <QLoggingCategory>
#include <QSignalSpy>
#include <QSysInfo>
#include <QtTest>

namespace {

QByteArray fileOffer(const QByteArray& device, const QByteArray& version, const QByteArray& path,
                     const QByteArray& url)
{
    return "<file><device>" + device + "</device><version>" + version + "</version><path>" + path +
           "</path><url>" + url + "</url></file>";
}

// An application entry for one os; its url is built from the same path.
QByteArray package(const QByteArray& os, const QByteArray& version, const QByteArray& path)
{
    return "<file><os>" + os + "</os><version>" + version + "</version><path>" + path +
           "</path><url>http://h/" + path + "</url></file>";
}

// A firmware entry with release notes: each given as {"lang", "text"} (already XML-escaped).
QByteArray noted(const QByteArray& device, const QByteArray& version,
                 const QList<QPair<QByteArray, QByteArray>>& notes)
{
    // The path is "f-" + version + ".img", so each version has a file of its own. An empty list
    // gives an entry with no notes element at all.
    QByteArray entry = "<file><device>" + device + "</device><version>" + version +
                       "</version><path>f-" + version + ".img</path><url>http://h/f</url>";
    for (const auto& note : notes)
        entry += "<notes lang=\"" + note.first + "\">" + note.second + "</notes>";
    return entry + "</file>";
}

// The notes as "version: text" lines, for comparing with a row's expectation.
QStringList shown(const QVector<ReleaseNotes>& notes)
{
    // For example, a note of version "2.1" with text "x" becomes "2.1: x".
    QStringList lines;
    for (const ReleaseNotes& note : notes)
        lines << note.version + ": " + note.text;
    return lines;
}

} // namespace

class tst_LocalModel : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();

    void shippedData();
    void firmwareLookup_data();
    void firmwareLookup();
    void firmwarePathSafety_data();
    void firmwarePathSafety();
    void firmwareVersionChoice_data();
    void firmwareVersionChoice();

    void appPackage_data();
    void appPackage();
    void offerChecksum_data();
    void offerChecksum();
    void firmwareImage_data();
    void firmwareImage();
    void account_data();
    void account();

    void missingFiles();
    void hostileCatalogKeepsLastGood_data();
    void hostileCatalogKeepsLastGood();
    void folderCannotBeMade();

    void deviceImage_data();
    void deviceImage();

    void devicesAndBurntVersion();

    void firmwareNotes_data();
    void firmwareNotes();
    void appNotes();
    void languageCodes_data();
    void languageCodes();
    void heldBack_data();
    void heldBack();
    void channelUrl_data();
    void channelUrl();
    void noOlderOfferAfterSwitch_data();
    void noOlderOfferAfterSwitch();

    void translateByKey_data();
    void translateByKey();

private:
    // Writes content below the environment's fixtures folder and returns the path writeFile gives
    // back, which the loads then take.
    QString fixture(const QString& name, const QByteArray& content)
    {
        return CTestEnv::writeFile(m_env.root() + "/fixtures/" + name, content);
    }

    CTestEnv m_env;
    // Owned by the controller; set once in initTestCase and shared by every test.
    CLocalModel* m_model = nullptr;
};

void tst_LocalModel::initTestCase()
{
    QVERIFY(m_env.isValid());
    QLoggingCategory::setFilterRules(QStringLiteral("uvc.*.debug=false"));
    // The same model instance serves every test, so state such as the rollout bucket or the
    // language carries over unless a test sets it back.
    m_model = CController::instance()->localModel();
}

// Every test starts from the shipped files: tests overwrite the catalogs, the device
// configuration and the data folder's copies.
void tst_LocalModel::init()
{
    // QFile::copy does not overwrite an existing file, hence the remove before each copy. The data
    // folder's copy is deleted so that only the configs copy is present.
    for (const QString& name : {QStringLiteral("app.xml"), QStringLiteral("fw.xml")}) {
        const QString shipped = CController::getPath(PATH_CONFIGS) + '/' + name;
        QFile::remove(shipped);
        QVERIFY(QFile::copy(UVC_SOURCE_DIR "/configs/" + name, shipped));
        QFile::remove(m_env.dataFolder() + '/' + name);
    }
    // The device image table is restored the same way, since deviceImage rewrites or removes it.
    const QString css = CController::getPath(PATH_CSS) + "/config.json";
    QFile::remove(css);
    QVERIFY(QFile::copy(UVC_SOURCE_DIR "/res/css/config.json", css));
}

void tst_LocalModel::cleanupTestCase()
{
    // Releases the controller and with it the shared model.
    CController::release();
}

// In every row the catalog must load. A path of "-" means firmwarePath must be empty and send
// exactly one 'x' message.
void tst_LocalModel::firmwareLookup_data()
{
    QTest::addColumn<QByteArray>("catalog");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("version");
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("path"); // below the data folder; "-" refused

    const QByteArray camA = fileOffer("Cam A", "2.0", "a.img", "http://h/a.img");
    // The path is the data folder + device/version/file, here "Cam A/2.0/a.img".
    QTest::newRow("offer found") << "<fw><url>http://h/fw.xml</url>" + camA + "</fw>"
                                 << "Cam A"
                                 << "2.0"
                                 << "a.img"
                                 << "http://h/a.img"
                                 << "Cam A/2.0/a.img";
    // Several versions of one device: the newest is offered, wherever it stands.
    QTest::newRow("newest offer wins")
        << "<fw>" + camA + fileOffer("Cam A", "3.0", "b.img", "http://h/b.img") + "</fw>"
        << "Cam A"
        << "3.0"
        << "b.img"
        << "http://h/b.img"
        << "Cam A/3.0/b.img";
    // A second version element overrides the first: 1.1, not 1.0.
    QTest::newRow("later child element wins")
        << QByteArray("<fw><file><device>Cam A</device><version>1.0</version><path>x</path>"
                      "<version>1.1</version><url>u</url></file></fw>")
        << "Cam A"
        << "1.1"
        << "x"
        << "u"
        << "Cam A/1.1/x";
    // The device is matched ignoring case, but the path is built from the name as asked: "CAM
    // a/2.0/a.img".
    QTest::newRow("device name in other case") << "<fw>" + camA + "</fw>"
                                               << "CAM a"
                                               << "2.0"
                                               << "a.img"
                                               << "http://h/a.img"
                                               << "CAM a/2.0/a.img";
    // Neither the root element's name nor the letter case of element names matters.
    QTest::newRow("any root name, element names in capitals")
        << QByteArray("<whatever><FILE><Device>Cam A</Device><VERSION>2.0</VERSION>"
                      "<Path>a.img</Path><URL>u</URL></FILE></whatever>")
        << "Cam A"
        << "2.0"
        << "a.img"
        << "u"
        << "Cam A/2.0/a.img";
    // A file element with only text and an offer for another device come before the match, and
    // neither disturbs it.
    QTest::newRow("device of the last offer before a later match")
        << "<fw><url>x</url><file>no children</file>" + fileOffer("Cam B", "1", "b", "ub") + camA +
               "</fw>"
        << "Cam A"
        << "2.0"
        << "a.img"
        << "http://h/a.img"
        << "Cam A/2.0/a.img";
    // "a..img" holds two dots, but not as a part of its own, so it stays a plain file name.
    QTest::newRow("dots inside a file name are no climb")
        << "<fw>" + fileOffer("Cam A", "2.0", "a..img", "u") + "</fw>"
        << "Cam A"
        << "2.0"
        << "a..img"
        << "u"
        << "Cam A/2.0/a..img";
    // No version folder to put a file in: the device folder itself is never a download.
    QTest::newRow("no offer, no path") << "<fw>" + camA + "</fw>"
                                       << "Cam Z"
                                       << ""
                                       << ""
                                       << ""
                                       << "-";
    // Truncated XML still loads, returning true, but offers nothing; the single message comes from
    // firmwarePath.
    QTest::newRow("malformed catalog has no offer")
        << QByteArray("<fw><file><device>Cam A</device>") << "Cam A"
        << ""
        << ""
        << ""
        << "-";
}

// The spy exists before the load, so a load message would also be counted; rows that expect a path
// therefore also prove the load was silent.
void tst_LocalModel::firmwareLookup()
{
    QFETCH(QByteArray, catalog);
    QFETCH(QString, name);
    QFETCH(QString, version);
    QFETCH(QString, file);
    QFETCH(QString, url);
    QFETCH(QString, path);

    QSignalSpy spy(m_model, &CLocalModel::setMessage);
    QVERIFY(m_model->loadFirmwareCatalog(fixture("fw.xml", catalog)));
    QCOMPARE(m_model->firmwareVersion(name), version);
    QCOMPARE(m_model->firmwareFile(name), file);
    QCOMPARE(m_model->firmwareUrl(name), url);
    if (path == "-") {
        QCOMPARE(m_model->firmwarePath(name), QString());
        QCOMPARE(spy.count(), 1);
        // The second signal argument marks the message as a refusal.
        QCOMPARE(spy.at(0).at(1).value<QChar>(), QChar('x'));
    } else {
        QCOMPARE(m_model->firmwarePath(name), m_env.dataFolder() + "/" + path);
        QCOMPARE(spy.count(), 0);
    }
}

// wanted empty means the newest version; versions lists every version of Cam A, newest first.
void tst_LocalModel::firmwareVersionChoice_data()
{
    QTest::addColumn<QByteArray>("catalog");
    QTest::addColumn<QString>("wanted"); // empty: the newest
    QTest::addColumn<QString>("version");
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("path"); // below the data folder; "-" refused
    QTest::addColumn<QStringList>("versions");

    const QByteArray v1 = fileOffer("Cam A", "1.0", "a-1.img", "http://h/a-1.img");
    const QByteArray v2 = fileOffer("Cam A", "2.0", "a-2.img", "http://h/a-2.img");
    const QByteArray v3 = fileOffer("Cam A", "3.0", "a-3.img", "http://h/a-3.img");
    const QByteArray other = fileOffer("Cam B", "9.0", "b-9.img", "http://h/b-9.img");
    QTest::newRow("newest chosen, listed first")
        << "<fw>" + v3 + v2 + v1 + "</fw>" << "" << "3.0" << "a-3.img" << "Cam A/3.0/a-3.img"
        << QStringList{"3.0", "2.0", "1.0"};
    QTest::newRow("newest chosen, listed in the middle")
        << "<fw>" + v1 + other + v3 + v2 + "</fw>" << "" << "3.0" << "a-3.img"
        << "Cam A/3.0/a-3.img" << QStringList{"3.0", "2.0", "1.0"};
    QTest::newRow("newest chosen, listed last")
        << "<fw>" + v1 + v2 + v3 + "</fw>" << "" << "3.0" << "a-3.img" << "Cam A/3.0/a-3.img"
        << QStringList{"3.0", "2.0", "1.0"};
    // Compared part by part as numbers: 10 > 9, although "1.9" sorts after "1.10" as text.
    QTest::newRow("numbers, not letters: V1.10.0 is newer than V1.9.2")
        << "<fw>" + fileOffer("Cam A", "V1.9.2", "a-9.img", "u") +
               fileOffer("Cam A", "V1.10.0", "a-10.img", "u") + "</fw>"
        << "" << "V1.10.0" << "a-10.img" << "Cam A/V1.10.0/a-10.img"
        << QStringList{"V1.10.0", "V1.9.2"};
    // Of two entries with the same version, the first in the catalog is taken, and the version is
    // listed once.
    QTest::newRow("equal versions: the first")
        << "<fw>" + v1 + fileOffer("Cam A", "3.0", "first.img", "u") +
               fileOffer("Cam A", "3.0", "second.img", "u") + "</fw>"
        << "" << "3.0" << "first.img" << "Cam A/3.0/first.img" << QStringList{"3.0", "1.0"};
    QTest::newRow("an older version wanted") << "<fw>" + v3 + v2 + v1 + "</fw>" << "1.0" << "1.0"
                                             << "a-1.img" << "Cam A/1.0/a-1.img"
                                             << QStringList{"3.0", "2.0", "1.0"};
    QTest::newRow("the newest wanted by name")
        << "<fw>" + v1 + v3 + "</fw>" << "3.0" << "3.0" << "a-3.img" << "Cam A/3.0/a-3.img"
        << QStringList{"3.0", "1.0"};
    // A version that is not listed gives no file, and its path is refused. The list holds only Cam
    // A's versions, not Cam B's 9.0.
    QTest::newRow("a version not listed") << "<fw>" + v3 + v2 + other + "</fw>" << "9.0" << ""
                                          << "" << "-" << QStringList{"3.0", "2.0"};
    QTest::newRow("one version only") << "<fw>" + v2 + "</fw>" << "" << "2.0" << "a-2.img"
                                      << "Cam A/2.0/a-2.img" << QStringList{"2.0"};
    // No entry for the device: nothing is offered and the list is empty.
    QTest::newRow("no entry for the device") << "<fw>" + other + "</fw>" << "" << "" << ""
                                             << "-" << QStringList();
}

// A catalog may list several versions of a device: the newest is offered, any listed one
// may be asked for, and each version has a folder of its own.
void tst_LocalModel::firmwareVersionChoice()
{
    // The same wanted version is passed to every lookup, so all of them must agree on the entry.
    QFETCH(QByteArray, catalog);
    QFETCH(QString, wanted);
    QFETCH(QString, version);
    QFETCH(QString, file);
    QFETCH(QString, path);
    QFETCH(QStringList, versions);

    QSignalSpy spy(m_model, &CLocalModel::setMessage);
    QVERIFY(m_model->loadFirmwareCatalog(fixture("fw.xml", catalog)));
    QCOMPARE(m_model->firmwareVersion("Cam A", wanted), version);
    QCOMPARE(m_model->firmwareFile("Cam A", wanted), file);
    QCOMPARE(m_model->firmwareVersions("Cam A"), versions);
    QCOMPARE(m_model->firmwarePath("Cam A", wanted),
             path == "-" ? QString() : m_env.dataFolder() + "/" + path);
    // Exactly one message, and only when the path is refused.
    QCOMPARE(spy.count(), path == "-" ? 1 : 0);
}

// Every row must be refused with an empty path and one 'x' message that quotes the device name.
void tst_LocalModel::firmwarePathSafety_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("version");
    QTest::addColumn<QByteArray>("file");

    // Each part of the path, whether the asked name, the catalog version or the catalog path, is
    // tried with climbing, backslash, absolute and drive forms.
    QTest::newRow("device name climbs") << "../../etc" << QByteArray("1") << QByteArray("f");
    QTest::newRow("device name climbs with backslashes")
        << "..\\..\\x" << QByteArray("1") << QByteArray("f");
    QTest::newRow("device name is absolute") << "/tmp/x" << QByteArray("1") << QByteArray("f");
    // NUL inside the asked name; the catalog's copy is written without it below.
    QTest::newRow("device name holds NUL")
        << QString("cam") + QChar(0) + "x" << QByteArray("1") << QByteArray("f");
    QTest::newRow("catalog version climbs") << "cam" << QByteArray("1/../../..") << QByteArray("f");
    QTest::newRow("catalog path climbs")
        << "cam" << QByteArray("1") << QByteArray("../../../x.img");
    QTest::newRow("catalog path climbs with backslashes")
        << "cam" << QByteArray("1") << QByteArray("..\\..\\..\\x.img");
    QTest::newRow("catalog path is absolute")
        << "cam" << QByteArray("1") << QByteArray("/etc/passwd");
    QTest::newRow("catalog path is a drive path")
        << "cam" << QByteArray("1") << QByteArray("C:\\x.img");
    // Each part names one folder or file of its own.
    QTest::newRow("device name is a dot, reaching the settings")
        << "." << QByteArray("ini") << QByteArray("settings.ini");
    // A device name that is two folders deep.
    QTest::newRow("device name has a subfolder") << "a/b" << QByteArray("1") << QByteArray("f");
    // With the stub's layout the settings folder is data/ini, so device "ini" would put downloads
    // into it.
    QTest::newRow("device ini is the settings folder")
        << "ini" << QByteArray("1") << QByteArray("f");
    QTest::newRow("catalog version is a dot") << "cam" << QByteArray(".") << QByteArray("f");
    // An empty version would leave the file directly in the device folder.
    QTest::newRow("catalog version is empty") << "cam" << QByteArray("") << QByteArray("f");
    QTest::newRow("catalog version has a subfolder")
        << "cam" << QByteArray("1/2") << QByteArray("f");
    // A tab or a trailing dot in a version is refused as well.
    QTest::newRow("catalog version holds a tab") << "cam" << QByteArray("1\t2") << QByteArray("f");
    QTest::newRow("catalog version ends in a dot") << "cam" << QByteArray("1.") << QByteArray("f");
    QTest::newRow("catalog path has a subfolder")
        << "cam" << QByteArray("1") << QByteArray("sub/a.7z");
    // An empty file name, or "..", names no file of its own.
    QTest::newRow("catalog path is empty") << "cam" << QByteArray("1") << QByteArray("");
    QTest::newRow("catalog path is two dots") << "cam" << QByteArray("1") << QByteArray("..");
}

// Each row puts one offer with its version and path into the catalog and asks firmwarePath for the
// row's name.
void tst_LocalModel::firmwarePathSafety()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, version);
    QFETCH(QByteArray, file);

    // The device text in the catalog is the name without NUL (XML cannot carry one).
    QString device = name;
    // The lookup below still uses the name with its NUL.
    device.remove(QChar(0));
    m_model->loadFirmwareCatalog(
        fixture("fw.xml", "<fw>" + fileOffer(device.toUtf8(), version, file, "u") + "</fw>"));

    // The spy starts after the load, so only firmwarePath's message is counted.
    QSignalSpy spy(m_model, &CLocalModel::setMessage);
    QCOMPARE(m_model->firmwarePath(name), QString());
    QCOMPARE(spy.count(), 1);
    QCOMPARE(spy.at(0).at(1).value<QChar>(), QChar('x'));
    // The message shows a NUL as '?', so "cam" + NUL + "x" appears as "cam?x".
    const QString shown = QString(name).replace(QChar(0), '?');
    QVERIFY2(spy.at(0).at(0).toString().contains(shown), qPrintable(spy.at(0).at(0).toString()));
}

// ok false means the check call returns false with one 'x' message naming the file. sha256 and
// size are what the check carries, empty when absent.
void tst_LocalModel::offerChecksum_data()
{
    QTest::addColumn<bool>("app");         // an application package, else a firmware offer
    QTest::addColumn<QByteArray>("extra"); // elements added to the offer
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QString>("sha256"); // as carried to the download
    QTest::addColumn<QString>("size");

    // A well-formed digest in capitals; the check carries it in lower case.
    const QByteArray digest("9F86D081884C7D659A2FEAA0C55AD015A3BF4F1B2B0B822CD15D6C15B0F00A08");
    const QString lower = QString::fromLatin1(digest).toLower();
    QTest::newRow("firmware: SHA-256 in capitals and size")
        << false << "<sha256>" + digest + "</sha256><size>1234</size>" << true << lower << "1234";
    // No checksum and no size is accepted, and nothing is carried.
    QTest::newRow("firmware: no checksum promises nothing") << false << QByteArray() << true << ""
                                                            << "";
    // A size of 0 is accepted and carried as "0".
    QTest::newRow("firmware: size only") << false << QByteArray("<size>0</size>") << true << ""
                                         << "0";
    // The digest must be exactly 64 hex digits: 63, 65 or a 'g' are each refused.
    QTest::newRow("firmware: 63 hex digits refused")
        << false << "<sha256>" + digest.left(63) + "</sha256>" << false << ""
        << "";
    QTest::newRow("firmware: 65 hex digits refused")
        << false << "<sha256>" + digest + "0</sha256>" << false << ""
        << "";
    QTest::newRow("firmware: a letter beyond f refused")
        << false << "<sha256>" + digest.left(63) + "g</sha256>" << false << ""
        << "";
    // The size must be plain decimal digits: a unit, a sign or a hex prefix is refused.
    QTest::newRow("firmware: size with a unit refused")
        << false << QByteArray("<size>12kB</size>") << false << ""
        << "";
    QTest::newRow("firmware: negative size refused")
        << false << QByteArray("<size>-1</size>") << false << ""
        << "";
    QTest::newRow("firmware: size in hex refused")
        << false << QByteArray("<size>0x10</size>") << false << ""
        << "";
    // Application packages follow the same rules as firmware offers.
    QTest::newRow("package: SHA-256 and size")
        << true << "<sha256>" + digest + "</sha256><size>77</size>" << true << lower << "77";
    QTest::newRow("package: malformed SHA-256 refused")
        << true << QByteArray("<sha256>not-a-digest</sha256>") << false << ""
        << "";
}

void tst_LocalModel::offerChecksum()
{
    QFETCH(bool, app);
    QFETCH(QByteArray, extra);
    QFETCH(bool, ok);
    QFETCH(QString, sha256);
    QFETCH(QString, size);

    QSignalSpy spy(m_model, &CLocalModel::setMessage);
    CFileCheck check;
    bool result = false;
    if (app) {
        CTestEnv::writeFile(m_env.dataFolder() + "/app.xml",
                            "<app>" +
                                package(QSysInfo::kernelType().toUtf8(), "2.0", "p.7z")
                                    .replace("</file>", extra + "</file>") +
                                "</app>");
        QVERIFY(m_model->loadAppCatalog(false));
        // appPackageCheck fills check from the package that loadAppCatalog(false) just read.
        result = m_model->appPackageCheck(&check);
    } else {
        QVERIFY(m_model->loadFirmwareCatalog(fixture(
            "fw.xml", "<fw><file><device>cam</device><version>2</version><path>c.bin</path>" +
                          extra + "</file></fw>")));
        result = m_model->firmwareCheck("cam", &check);
    }
    QCOMPARE(result, ok);
    // No message when accepted; on refusal, exactly one, naming the package or firmware file.
    QCOMPARE(spy.count(), ok ? 0 : 1);
    if (!ok) {
        QCOMPARE(spy.at(0).at(1).value<QChar>(), QChar('x'));
        QVERIFY2(spy.at(0).at(0).toString().contains(app ? "p.7z" : "c.bin"),
                 qPrintable(spy.at(0).at(0).toString()));
        return;
    }
    // addTo copies the check's values into an AArray; an absent key is compared as an empty
    // string.
    AArray carried;
    check.addTo(carried);
    QCOMPARE(carried.hasKey("sha256") ? carried.value("sha256").toQString() : QString(), sha256);
    QCOMPARE(carried.hasKey("size") ? carried.value("size").toQString() : QString(), size);
}

// image is what firmwareImage must write into its out argument; said must appear in the refusal
// text.
void tst_LocalModel::firmwareImage_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("extra"); // elements added to the offer
    QTest::addColumn<bool>("usable");
    QTest::addColumn<QString>("image"); // what the SDK is to be given from the archive
    QTest::addColumn<QString>("said");  // in the refusal

    // 64 'a' characters form a well-formed hex digest.
    const QString hash(64, 'a');
    // Without an image element the archive itself is used: true, an empty name and an empty check.
    QTest::newRow("no image named: the archive itself") << "c.7z"
                                                        << "" << true << ""
                                                        << "";
    QTest::newRow("image with its SHA-256")
        << "c.7z"
        << "<image>c.img</image><image-sha256>" + hash + "</image-sha256>" << true << "c.img"
        << "";
    // A relative path of plain names inside the archive is allowed.
    QTest::newRow("image in a folder of the archive")
        << "c.7z"
        << "<image>fw/c.img</image><image-sha256>" + hash + "</image-sha256>" << true << "fw/c.img"
        << "";
    // "../" or a leading "/" is refused with the same text.
    QTest::newRow("image that climbs out")
        << "c.7z"
        << "<image>../c.img</image><image-sha256>" + hash + "</image-sha256>" << false << ""
        << "no path of plain names inside the archive";
    QTest::newRow("image with an absolute path")
        << "c.7z"
        << "<image>/etc/c.img</image><image-sha256>" + hash + "</image-sha256>" << false << ""
        << "no path of plain names inside the archive";
    // An image can be named only inside a file ending in .7z.
    QTest::newRow("image named for a plain image file")
        << "c.img"
        << "<image>c.img</image><image-sha256>" + hash + "</image-sha256>" << false << ""
        << "the file is no .7z archive";
    // A named image needs its own digest of 64 hex digits.
    QTest::newRow("image without its SHA-256") << "c.7z"
                                               << "<image>c.img</image>" << false << ""
                                               << "has no <image-sha256>";
    QTest::newRow("image SHA-256 not 64 hex digits")
        << "c.7z"
        << "<image>c.img</image><image-sha256>xyz</image-sha256>" << false << ""
        << "is not 64 hex digits";
}

// Each row has one offer for "Cam C" 3.1 with the row's file and extra elements.
void tst_LocalModel::firmwareImage()
{
    QFETCH(QString, file);
    QFETCH(QString, extra);
    QFETCH(bool, usable);
    QFETCH(QString, image);
    QFETCH(QString, said);

    QVERIFY(m_model->loadFirmwareCatalog(
        fixture("fw.xml", QStringLiteral("<fw><file><device>Cam C</device><version>3.1</version>"
                                         "<path>%1</path><url>u</url>%2</file></fw>")
                              .arg(file, extra)
                              .toUtf8())));
    QSignalSpy spy(m_model, &CLocalModel::setMessage);
    // Starts as "unset", so the comparison proves firmwareImage writes the name, empty on refusal.
    QString named = QStringLiteral("unset");
    CFileCheck check;
    QCOMPARE(m_model->firmwareImage("Cam C", &named, &check), usable);
    QCOMPARE(named, image);
    // The check is filled exactly when an image is named.
    QCOMPARE(check.isEmpty(), image.isEmpty());
    if (usable) {
        QCOMPARE(spy.count(), 0);
    } else {
        QCOMPARE(spy.count(), 1);
        const QString text = spy.at(0).at(0).toString();
        QVERIFY2(text.contains(said), qPrintable(text));
    }
}

// path is below the data folder as version/file; "-" means appPackagePath must be empty with one
// 'x' message.
void tst_LocalModel::appPackage_data()
{
    QTest::addColumn<QByteArray>("catalog");
    QTest::addColumn<QString>("version");
    QTest::addColumn<QString>("path"); // below the data folder; "-" refused

    // The running system's own kernel and product types, so the rows match wherever the tests run.
    const QByteArray kernel = QSysInfo::kernelType().toUtf8();
    const QByteArray product = QSysInfo::productType().toUtf8();
    QTest::newRow("kernel type matches") << "<app>" + package(kernel, "2.0", "p.7z") + "</app>"
                                         << "2.0"
                                         << "2.0/p.7z";
    // The os is matched ignoring case, and the product type matches as well as the kernel type.
    QTest::newRow("os in capitals matches")
        << "<app>" + package(product.toUpper(), "2.1", "p.7z") + "</app>"
        << "2.1"
        << "2.1/p.7z";
    // Several versions for one system: the newest is offered, as for firmware.
    QTest::newRow("other os skipped, newest match wins")
        << "<app>" + package("windows", "9.0", "w.exe") + package(kernel, "2.2", "p.7z") +
               package(kernel, "3.0", "q.7z") + package(kernel, "2.9", "r.7z") + "</app>"
        << "3.0"
        << "3.0/q.7z";
    // Only a windows package: no version and no path.
    QTest::newRow("no package for this platform")
        << "<app>" + package("windows", "9.0", "w.exe") + "</app>"
        << ""
        << "-";
    // serverAppVersion still reports the listed version "../..", but the path built from it is
    // refused.
    QTest::newRow("version climbs refused") << "<app>" + package(kernel, "../..", "p.7z") + "</app>"
                                            << "../.."
                                            << "-";
    QTest::newRow("absolute package path refused")
        << "<app>" + package(kernel, "2.0", "/usr/bin/p") + "</app>"
        << "2.0"
        << "-";
    // Version "ini" would put the package into the settings folder.
    QTest::newRow("version ini aims at settings.ini")
        << "<app>" + package(kernel, "ini", "settings.ini") + "</app>"
        << "ini"
        << "-";
    // Version "." would unpack into the data folder itself.
    QTest::newRow("version dot unpacks into the data folder")
        << "<app>" + package(kernel, ".", "p.7z") + "</app>"
        << "."
        << "-";
    // An empty version, a backslash in the version, a subfolder in the path or "C:" before the
    // name is each refused.
    QTest::newRow("empty version") << "<app>" + package(kernel, "", "p.7z") + "</app>"
                                   << ""
                                   << "-";
    QTest::newRow("version with a separator")
        << "<app>" + package(kernel, "2\\0", "p.7z") + "</app>"
        << "2\\0"
        << "-";
    QTest::newRow("package path in a subfolder")
        << "<app>" + package(kernel, "2.0", "sub/p.7z") + "</app>"
        << "2.0"
        << "-";
    QTest::newRow("package path is a drive-relative name")
        << "<app>" + package(kernel, "2.0", "C:p.7z") + "</app>"
        << "2.0"
        << "-";
}

// Writes the data folder's app.xml, which loadAppCatalog(false) reads.
void tst_LocalModel::appPackage()
{
    QFETCH(QByteArray, catalog);
    QFETCH(QString, version);
    QFETCH(QString, path);

    CTestEnv::writeFile(m_env.dataFolder() + "/app.xml", catalog);
    QVERIFY(m_model->loadAppCatalog(false));
    QCOMPARE(m_model->serverAppVersion(), version);

    QSignalSpy spy(m_model, &CLocalModel::setMessage);
    if (path == "-") {
        QCOMPARE(m_model->appPackagePath(), QString());
        QCOMPARE(spy.count(), 1);
        QCOMPARE(spy.at(0).at(1).value<QChar>(), QChar('x'));
    } else {
        // Expected through cleanPath, so a path such as "2.0/p.7z" compares as the model returns
        // it.
        QCOMPARE(m_model->appPackagePath(), QDir::cleanPath(m_env.dataFolder() + "/" + path));
        QCOMPARE(spy.count(), 0);
    }
}

// url "-" means account must return an empty record.
void tst_LocalModel::account_data()
{
    QTest::addColumn<QByteArray>("catalog");
    QTest::addColumn<QString>("catalogUrl");
    QTest::addColumn<QString>("url"); // "-": no record
    QTest::addColumn<QString>("usr");
    QTest::addColumn<QString>("pw");

    // usr and pw lose their surrounding spaces.
    QTest::newRow("user and password trimmed")
        << QByteArray("<a><url>http://h/app.xml</url>"
                      "<account usr=\" u1 \" pw=\" p1 \">http://h/login</account></a>")
        << "http://h/app.xml"
        << "http://h/login"
        << "u1"
        << "p1";
    // A missing or blank pw falls back to the user name.
    QTest::newRow("account without pw uses the user name")
        << QByteArray("<a><account usr=\"u2\">http://h/login</account></a>") << ""
        << "http://h/login"
        << "u2"
        << "u2";
    QTest::newRow("blank pw uses the user name")
        << QByteArray("<a><account usr=\"u3\" pw=\"  \">L</account></a>") << ""
        << "L"
        << "u3"
        << "u3";
    // The first url and the first account count, whatever the letter case of their element names.
    QTest::newRow("first account and url win, any case")
        << QByteArray("<root><URL>first</URL><url>second</url>"
                      "<Account usr=\"a\" pw=\"b\">one</Account>"
                      "<account usr=\"c\" pw=\"d\">two</account></root>")
        << "first"
        << "one"
        << "a"
        << "b";
    QTest::newRow("no account element") << QByteArray("<a><url>x</url></a>") << "x"
                                        << "-"
                                        << ""
                                        << "";
}

// Writes the configs folder's app.xml, which loadAppCatalog(true) reads.
void tst_LocalModel::account()
{
    QFETCH(QByteArray, catalog);
    QFETCH(QString, catalogUrl);
    QFETCH(QString, url);
    QFETCH(QString, usr);
    QFETCH(QString, pw);

    CTestEnv::writeFile(CController::getPath(PATH_CONFIGS) + "/app.xml", catalog);
    QVERIFY(m_model->loadAppCatalog(true));
    QCOMPARE(m_model->appCatalogUrl(), catalogUrl);
    // The fields come back under the keys "url", "usr" and "pw".
    const AArray record = m_model->account(false);
    if (url == "-") {
        QVERIFY(record.isEmpty());
        return;
    }
    QCOMPARE(record.value("url").toQString(), url);
    QCOMPARE(record.value("usr").toQString(), usr);
    QCOMPARE(record.value("pw").toQString(), pw);
}

// Loads a good app catalog first so there is a version for the failed load to keep.
void tst_LocalModel::missingFiles()
{
    const QString kernel = QSysInfo::kernelType();
    CTestEnv::writeFile(m_env.dataFolder() + "/app.xml",
                        "<a>" + package(kernel.toUtf8(), "5.0", "p") + "</a>");
    QVERIFY(m_model->loadAppCatalog(false));
    // Deletes the file after the good load, so the next load finds it missing.
    QFile::remove(m_env.dataFolder() + "/app.xml");

    QSignalSpy spy(m_model, &CLocalModel::setMessage);
    // A missing app catalog fails with one 'x' message naming the data folder, and the last loaded
    // version stays.
    QVERIFY(!m_model->loadAppCatalog(false));
    QCOMPARE(spy.count(), 1);
    QCOMPARE(spy.at(0).at(0).toString(),
             QStringLiteral("app xml of %1 missed").arg(m_env.dataFolder()));
    QCOMPARE(spy.at(0).at(1).value<QChar>(), QChar('x'));
    QCOMPARE(m_model->serverAppVersion(), QStringLiteral("5.0")); // kept as it was

    // Missing or unreadable firmware catalog: empty, and nothing in the log.
    spy.clear();
    // A missing firmware catalog or an empty file still loads, returning true, with empty results
    // and no message.
    QVERIFY(m_model->loadFirmwareCatalog(m_env.root() + "/none/fw.xml"));
    QVERIFY(m_model->firmwareCatalogUrl().isEmpty());
    QVERIFY(m_model->loadFirmwareCatalog(fixture("empty.xml", "")));
    QVERIFY(m_model->firmwareVersion("Cam A").isEmpty());
    QCOMPARE(spy.count(), 0);
}

// Each of three catalogs too costly to load is tried as app.xml and as fw.xml.
void tst_LocalModel::hostileCatalogKeepsLastGood_data()
{
    QTest::addColumn<bool>("app"); // app.xml, else fw.xml
    QTest::addColumn<QByteArray>("hostile");

    // 4000 references to a 100000-byte entity, which expanded would be 400 MB.
    const QByteArray bomb = "<!DOCTYPE a [<!ENTITY e \"" + QByteArray(100000, 'x') + "\">]><a>" +
                            QByteArray("&e;").repeated(4000) + "</a>";
    // A catalog may be 8 MB at most.
    const QByteArray large = "<a><url>" + QByteArray(8388608, 'x') + "</url></a>";
    // 1000 nested levels around 1 MB of text.
    const QByteArray nested = QByteArray("<a>").repeated(1000) + QByteArray(1000000, 'x') +
                              QByteArray("</a>").repeated(1000);
    QTest::newRow("fw.xml: entity bomb") << false << bomb;
    QTest::newRow("fw.xml: over 8 MB") << false << large;
    QTest::newRow("fw.xml: 1 MB of text under 1000 levels") << false << nested;
    QTest::newRow("app.xml: entity bomb") << true << bomb;
    QTest::newRow("app.xml: over 8 MB") << true << large;
    QTest::newRow("app.xml: 1 MB of text under 1000 levels") << true << nested;
}

// A good app catalog (5.0) and firmware catalog (Cam A 2.0) are loaded first, then one file is
// overwritten with the hostile bytes and loaded again.
void tst_LocalModel::hostileCatalogKeepsLastGood()
{
    QFETCH(bool, app);
    QFETCH(QByteArray, hostile);

    const QByteArray kernel = QSysInfo::kernelType().toUtf8();
    const QString appFile = m_env.dataFolder() + "/app.xml";
    const QString fwFile =
        fixture("fw.xml", "<fw>" + fileOffer("Cam A", "2.0", "a.img", "u") + "</fw>");
    CTestEnv::writeFile(appFile, "<a>" + package(kernel, "5.0", "p.7z") + "</a>");
    QVERIFY(m_model->loadAppCatalog(false));
    QVERIFY(m_model->loadFirmwareCatalog(fwFile));

    const QString file = app ? appFile : fwFile;
    CTestEnv::writeFile(file, hostile);
    QSignalSpy spy(m_model, &CLocalModel::setMessage);
    // A refused app catalog makes the load return false, while a refused firmware catalog still
    // returns true.
    if (app)
        QVERIFY(!m_model->loadAppCatalog(false));
    else
        QVERIFY(m_model->loadFirmwareCatalog(fwFile));
    // Either way there is exactly one 'x' message naming the file, and both earlier results stay.
    QCOMPARE(spy.count(), 1);
    const QString message = spy.at(0).at(0).toString();
    QVERIFY2(message.startsWith(QStringLiteral("Catalog %1 refused (").arg(file)),
             qPrintable(message));
    QCOMPARE(spy.at(0).at(1).value<QChar>(), QChar('x'));
    QCOMPARE(m_model->serverAppVersion(), QStringLiteral("5.0"));
    QCOMPARE(m_model->firmwareVersion("Cam A"), QStringLiteral("2.0"));
}

void tst_LocalModel::folderCannotBeMade()
{
    // A data folder below a plain file cannot be created.
    const QByteArray saved = qgetenv("XDG_DATA_HOME");
    // A plain file named "blocker"; the data folder is then asked for below it.
    const QString blocker = fixture("blocker", "file");
    qputenv("XDG_DATA_HOME", QFile::encodeName(blocker + "/sub"));
    // The folders are worked out once; ask again for the changed environment.
    CPaths::resolve();
    const QString folder = CController::getPath(PATH_DATA);

    QSignalSpy spy(m_model, &CLocalModel::setMessage);
    // Loads before the environment is restored. It is restored, and resolve is called again,
    // before any check, so a failing check cannot leave the blocked folder for later tests.
    const bool loaded = m_model->loadAppCatalog(false);
    qputenv("XDG_DATA_HOME", saved);
    CPaths::resolve();

    // Proves the data folder really followed XDG_DATA_HOME, so the failed load comes from the
    // blocked folder.
    QVERIFY(folder.startsWith(blocker));
    QVERIFY(!loaded);
    QCOMPARE(spy.count(), 1);
    // The message names the folder that could not be made.
    QCOMPARE(spy.at(0).at(0).toString(), QStringLiteral("make dir of %1 fail").arg(folder));
}

// A null json writes no file. expected is the class deviceImage returns, with "img-device" when
// nothing applies.
void tst_LocalModel::deviceImage_data()
{
    QTest::addColumn<QByteArray>("json"); // null: no file
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("expected");

    const QByteArray table = R"({"default": "img-default", "Cam A": "img-a"})";
    QTest::newRow("listed name") << table << "Cam A"
                                 << "img-a";
    // The name lookup is case sensitive, unlike the firmware catalog's: "cam a" falls to the
    // default.
    QTest::newRow("name in other case falls to default") << table << "cam a"
                                                         << "img-default";
    QTest::newRow("unlisted name falls to default") << table << "Cam Z"
                                                    << "img-default";
    // Without a default the fallback is "img-device".
    QTest::newRow("no default") << QByteArray(R"({"Cam A": "img-a"})") << "Cam Z"
                                << "img-device";
    // A value that is not a string is skipped as though the name were absent, so the default
    // applies.
    QTest::newRow("nested value is no class")
        << QByteArray(R"({"Cam A": {"x": 1}, "default": "img-default"})") << "Cam A"
        << "img-default";
    QTest::newRow("number value is no class")
        << QByteArray(R"({"Cam A": 7, "default": "img-default"})") << "Cam A"
        << "img-default";
    // Invalid JSON or a top-level array gives "img-device", as does a missing file.
    QTest::newRow("invalid json") << QByteArray("{\"Cam A\": ") << "Cam A"
                                  << "img-device";
    QTest::newRow("json array") << QByteArray("[\"img-a\"]") << "Cam A"
                                << "img-device";
    QTest::newRow("missing file") << QByteArray() << "Cam A"
                                  << "img-device";
}

// The file is always removed first, so the missing-file row finds none.
void tst_LocalModel::deviceImage()
{
    QFETCH(QByteArray, json);
    QFETCH(QString, name);
    QFETCH(QString, expected);

    const QString path = CController::getPath(PATH_CSS) + "/config.json";
    QFile::remove(path);
    if (!json.isNull())
        CTestEnv::writeFile(path, json);
    m_model->loadDeviceConfig();
    QCOMPARE(m_model->deviceImage(name), expected);
}

// Uses a fresh model, not the shared one, to load the catalogs that init restored, with no path
// given and from the configs folder, plus the device table.
void tst_LocalModel::shippedData()
{
    CLocalModel model;
    QSignalSpy spy(&model, &CLocalModel::setMessage);
    QVERIFY(model.loadFirmwareCatalog(QString()));
    QVERIFY(model.loadAppCatalog(true));
    model.loadDeviceConfig();

    QVERIFY(!model.firmwareCatalogUrl().isEmpty());
    QVERIFY(!model.appCatalogUrl().isEmpty());
    QVERIFY(!model.localAppVersion().isEmpty());
    const AArray login = model.account(false);
    QVERIFY(!login.value("url").toQString().isEmpty());
    QVERIFY(!login.value("usr").toQString().isEmpty());
    // An unlisted device falls back to "img-device" in the shipped table too.
    QCOMPARE(model.deviceImage(QStringLiteral("not a shipped device")),
             QStringLiteral("img-device"));
    // The shipped files load without any message.
    QCOMPARE(spy.count(), 0);
}

// setDevices stores a copy: changing the array that devices() returned leaves the model's own
// "usb-name" as "Cam A".
void tst_LocalModel::devicesAndBurntVersion()
{
    AArray devices;
    devices[0]["usb-name"] = "Cam A";
    devices[0]["usb-vid"] = 0x1234;
    m_model->setDevices(devices);
    AArray copy = m_model->devices();
    QVERIFY(copy == devices);
    copy[0]["usb-name"] = "changed";
    QCOMPARE(m_model->devices().value(0).array().value("usb-name").toQString(),
             QStringLiteral("Cam A"));

    m_model->setBurntVersion(QStringLiteral("2.0"));
    QCOMPARE(m_model->burntVersion(), QStringLiteral("2.0"));
}

// Notes of versions above after, up to and including upTo, newest first. refusals counts the '!'
// messages for notes left out.
void tst_LocalModel::firmwareNotes_data()
{
    QTest::addColumn<QByteArray>("catalog");
    QTest::addColumn<QString>("after");
    QTest::addColumn<QString>("upTo");
    QTest::addColumn<QString>("lang");
    QTest::addColumn<QStringList>("expected");
    QTest::addColumn<int>("refusals"); // messages that notes were left out

    // One note in each of three languages, used by several rows.
    const QList<QPair<QByteArray, QByteArray>> three = {
        {"en", "Faster start."}, {"de", "Schneller Start."}, {"zh", "启动更快。"}};
    // The asked language, German here, is chosen over the others.
    QTest::newRow("the language asked for")
        << "<fw>" + noted("Cam A", "2.1", three) + "</fw>" << "2.0" << "2.1" << "de"
        << QStringList{"2.1: Schneller Start."} << 0;
    QTest::newRow("chinese") << "<fw>" + noted("Cam A", "2.1", three) + "</fw>" << "2.0"
                             << "2.1" << "zh" << QStringList{"2.1: 启动更快。"} << 0;
    // Without the asked language, English is used; without English, the first note listed.
    QTest::newRow("english when the language is missing")
        << "<fw>" + noted("Cam A", "2.1", {{"zh", "启动更快。"}, {"en", "Faster start."}}) +
               "</fw>"
        << "2.0" << "2.1" << "de" << QStringList{"2.1: Faster start."} << 0;
    QTest::newRow("the first when neither is there")
        << "<fw>" + noted("Cam A", "2.1", {{"fr", "Plus rapide."}, {"es", "Más rápido."}}) +
               "</fw>"
        << "2.0" << "2.1" << "de" << QStringList{"2.1: Plus rapide."} << 0;
    // An empty language code means English.
    QTest::newRow("no language file code: english")
        << "<fw>" + noted("Cam A", "2.1", three) + "</fw>" << "2.0" << "2.1" << ""
        << QStringList{"2.1: Faster start."} << 0;
    // After 2.0 up to 2.2 keeps 2.2 and 2.1. 2.3 lies above upTo, 2.0 is the installed version,
    // and Cam B is another device.
    QTest::newRow("every version between installed and offered, newest first")
        << "<fw>" + noted("Cam A", "2.1", {{"en", "two one"}}) +
               noted("Cam A", "2.3", {{"en", "two three"}}) +
               noted("Cam A", "2.0", {{"en", "two zero"}}) +
               noted("Cam B", "2.2", {{"en", "other camera"}}) +
               noted("Cam A", "2.2", {{"en", "two two"}}) + "</fw>"
        << "2.0" << "2.2" << "en" << QStringList{"2.2: two two", "2.1: two one"} << 0;
    // By number, V1.8.5 < V1.9.0 < V1.10.0 < V2.0.0, so all three are shown.
    QTest::newRow("versions with a V compared by number")
        << "<fw>" + noted("Cam A", "V1.9.0", {{"en", "nine"}}) +
               noted("Cam A", "V2.0.0", {{"en", "ten"}}) +
               noted("Cam A", "V1.10.0", {{"en", "one ten"}}) + "</fw>"
        << "V1.8.5" << "V2.0.0" << "en"
        << QStringList{"V2.0.0: ten", "V1.10.0: one ten", "V1.9.0: nine"} << 0;
    // An entry with no notes is skipped without a message.
    QTest::newRow("an entry without notes left out")
        << "<fw>" + noted("Cam A", "2.1", {}) + noted("Cam A", "2.2", {{"en", "two two"}}) +
               "</fw>"
        << "2.0" << "2.2" << "en" << QStringList{"2.2: two two"} << 0;
    QTest::newRow("no notes at all") << "<fw>" + fileOffer("Cam A", "2.1", "a.img", "u") + "</fw>"
                                     << "2.0" << "2.1" << "en" << QStringList() << 0;
    // When after equals upTo, or upTo is empty, nothing is shown.
    QTest::newRow("nothing newer than the installed")
        << "<fw>" + noted("Cam A", "2.1", three) + "</fw>" << "2.1" << "2.1" << "en"
        << QStringList() << 0;
    QTest::newRow("no offer, no notes") << "<fw>" + noted("Cam A", "2.1", three) + "</fw>"
                                        << "2.0" << "" << "en" << QStringList() << 0;
    // Entities become literal markup and "&amp;amp;" becomes "&amp;". The newline and the tab
    // stay, and each of the two control characters before "end" becomes '?'.
    QTest::newRow("markup stays text, line breaks and tabs stay, controls shown as ?")
        << "<fw>" +
               noted("Cam A", "2.1",
                     {{"en", "&lt;b&gt;Bold&lt;/b&gt; &lt;a href=\"http://x\"&gt;link&lt;/a&gt;\n"
                             "\tindented &amp;amp; \xe2\x80\xae\xc2\x85" "end"}}) +
               "</fw>"
        << "2.0" << "2.1" << "en"
        << QStringList{"2.1: <b>Bold</b> <a href=\"http://x\">link</a>\n\tindented &amp; ??end"}
        << 0;
    // Up to 8192 bytes of notes are kept.
    QTest::newRow("8192 bytes kept") << "<fw>" + noted("Cam A", "2.1", {{"en", QByteArray(8192, 'x')}}) + "</fw>"
                                     << "2.0" << "2.1" << "en"
                                     << QStringList{"2.1: " + QString(8192, 'x')} << 0;
    // 8193 bytes leave out that entry's notes with one message, while the older entry's notes
    // stay.
    QTest::newRow("8193 bytes left out, the older notes kept")
        << "<fw>" + noted("Cam A", "2.2", {{"en", QByteArray(8193, 'x')}}) +
               noted("Cam A", "2.1", {{"en", "two one"}}) + "</fw>"
        << "2.0" << "2.2" << "en" << QStringList{"2.1: two one"} << 1;
    // 4097 two-byte characters: 8194 bytes of UTF-8.
    QByteArray wide;
    for (int i = 0; i < 4097; ++i)
        wide += "\xc3\xa9";
    // 4097 characters are far from 8192, but their 8194 UTF-8 bytes are over the limit.
    QTest::newRow("bytes counted in UTF-8, not characters")
        << "<fw>" + noted("Cam A", "2.1", {{"en", wide}}) + "</fw>" << "2.0" << "2.1" << "en"
        << QStringList() << 1;
    QByteArray hundred;
    for (int i = 0; i < 100; ++i)
        hundred += "line\n";
    // 100 lines ending in "\n" are kept; adding "one more" makes 101 lines, which is too many.
    QTest::newRow("100 lines kept") << "<fw>" + noted("Cam A", "2.1", {{"en", hundred}}) + "</fw>"
                                    << "2.0" << "2.1" << "en"
                                    << QStringList{"2.1: " + QString::fromLatin1(hundred)} << 0;
    QTest::newRow("101 lines left out")
        << "<fw>" + noted("Cam A", "2.1", {{"en", hundred + "one more"}}) + "</fw>" << "2.0"
        << "2.1" << "en" << QStringList() << 1;
    // One language over the limit leaves out the whole entry's notes, including the English one
    // asked for.
    QTest::newRow("one language over leaves out the entry's notes")
        << "<fw>" + noted("Cam A", "2.1", {{"en", "fine"}, {"de", hundred + "zu viel"}}) +
               "</fw>"
        << "2.0" << "2.1" << "en" << QStringList() << 1;
    // Two entries of version 2.1: only the first entry's notes are shown.
    QTest::newRow("the first entry of a version speaks for it")
        << "<fw>" + noted("Cam A", "2.1", {{"en", "first"}}) +
               noted("Cam A", "2.1", {{"en", "second"}}) + "</fw>"
        << "2.0" << "2.1" << "en" << QStringList{"2.1: first"} << 0;
}

// The spy starts after the load, so only messages from firmwareNotes are counted.
void tst_LocalModel::firmwareNotes()
{
    QFETCH(QByteArray, catalog);
    QFETCH(QString, after);
    QFETCH(QString, upTo);
    QFETCH(QString, lang);
    QFETCH(QStringList, expected);
    QFETCH(int, refusals);

    QVERIFY(m_model->loadFirmwareCatalog(fixture("fw.xml", catalog)));
    // The catalog itself still counts.
    QVERIFY(!m_model->firmwareVersion(QStringLiteral("Cam A")).isEmpty());
    QSignalSpy spy(m_model, &CLocalModel::setMessage);
    QCOMPARE(shown(m_model->firmwareNotes(QStringLiteral("Cam A"), after, upTo, lang)), expected);
    QCOMPARE(spy.count(), refusals);
    for (const QList<QVariant>& message : spy) {
        QVERIFY2(message.at(0).toString().contains(QLatin1String("left out")),
                 qPrintable(message.at(0).toString()));
        // Each refusal carries '!' and says "left out".
        QCOMPARE(message.at(1).value<QChar>(), QChar('!'));
    }
    // Said once, not at every look.
    m_model->firmwareNotes(QStringLiteral("Cam A"), after, upTo, lang);
    QCOMPARE(spy.count(), refusals);
}

// The windows entry does not count, the installed 1.0.0 is excluded, and German falls back to the
// English notes.
void tst_LocalModel::appNotes()
{
    const QByteArray kernel = QSysInfo::kernelType().toUtf8();
    const auto app = [](const QByteArray& os, const QByteArray& version,
                         const QByteArray& notes) -> QByteArray {
        return "<file><os>" + os + "</os><version>" + version + "</version><path>p-" + version +
               ".7z</path><url>http://h/p</url><notes lang=\"en\">" + notes + "</notes></file>";
    };
    CTestEnv::writeFile(m_env.dataFolder() + "/app.xml",
                        "<app>" + app("windows", "1.2.0", "for windows") +
                            app(kernel, "1.1.0", "one one") + app(kernel, "1.2.0", "one two") +
                            app(kernel, "1.0.0", "installed") + "</app>");
    QVERIFY(m_model->loadAppCatalog(false));
    QCOMPARE(shown(m_model->appNotes(QStringLiteral("1.0.0"), QStringLiteral("1.2.0"),
                                     QStringLiteral("de"))),
             (QStringList{"1.2.0: one two", "1.1.0: one one"}));
}

// Language file names map to note language codes; a language without a known code gives "".
void tst_LocalModel::languageCodes_data()
{
    QTest::addColumn<QString>("language");
    QTest::addColumn<QString>("code");
    QTest::newRow("English") << "English" << "en";
    QTest::newRow("Deutsch") << "Deutsch" << "de";
    QTest::newRow("Chinese") << QString::fromUtf8("简体中文") << "zh";
    QTest::newRow("a language file without notes") << "Klingon" << "";
}

void tst_LocalModel::languageCodes()
{
    QFETCH(QString, language);
    QFETCH(QString, code);
    // The static mapping and the code after loadLanguage must agree.
    QCOMPARE(CLocalModel::languageCode(language), code);
    m_model->loadLanguage(language);
    QCOMPARE(m_model->languageCode(), code);
}

// The newest entry, 3.0, carries the row's rollout. It is offered only when the bucket is below
// the share: share 50 offers it to bucket 49 but not to 50 or 51.
void tst_LocalModel::heldBack_data()
{
    QTest::addColumn<QByteArray>("rollout"); // the newest entry's <rollout>, empty: none
    QTest::addColumn<int>("bucket");
    QTest::addColumn<QString>("offered"); // what is offered without asking for a version
    QTest::addColumn<bool>("heldBack");   // the newest, 3.0, is held back here
    QTest::addColumn<int>("messages");    // lines in the log when the catalog is taken

    // The since attribute needs a zone, either Z or an offset.
    const QByteArray since = "since=\"2026-12-10T00:00:00Z\"";
    const auto share = [&since](const QByteArray& value) -> QByteArray {
        return "<rollout " + since + ">" + value + "</rollout>";
    };
    // No rollout element: offered whatever the bucket.
    QTest::newRow("no rollout: offered to every bucket") << QByteArray() << 99 << "3.0" << false << 0;
    // Share 0 holds it back from bucket 0; share 100 releases it to bucket 99, the highest.
    QTest::newRow("share 0, bucket 0: held back from everyone")
        << share("0") << 0 << "2.0" << true << 0;
    QTest::newRow("share 100, bucket 99: released to everyone")
        << share("100") << 99 << "3.0" << false << 0;
    QTest::newRow("share 50, bucket below it (49)") << share("50") << 49 << "3.0" << false << 0;
    QTest::newRow("share 50, bucket at it (50)") << share("50") << 50 << "2.0" << true << 0;
    QTest::newRow("share 50, bucket above it (51)") << share("50") << 51 << "2.0" << true << 0;
    QTest::newRow("share 1, bucket 0") << share("1") << 0 << "3.0" << false << 0;
    QTest::newRow("share with spaces around it") << share(" 25 ") << 24 << "3.0" << false << 0;
    QTest::newRow("since with an offset") << QByteArray("<rollout since=\"2026-12-10T01:00:00+01:00\">25</rollout>")
                                          << 10 << "3.0" << false << 0;
    // A malformed rollout holds the entry back from every bucket and sends one message when the
    // catalog loads.
    QTest::newRow("bad: share 101, held back for everyone") << share("101") << 0 << "2.0" << true << 1;
    QTest::newRow("bad: share -1") << share("-1") << 0 << "2.0" << true << 1;
    QTest::newRow("bad: share 25.5") << share("25.5") << 0 << "2.0" << true << 1;
    QTest::newRow("bad: share empty") << share("") << 0 << "2.0" << true << 1;
    QTest::newRow("bad: share in words") << share("half") << 0 << "2.0" << true << 1;
    QTest::newRow("bad: no since") << QByteArray("<rollout>25</rollout>") << 0 << "2.0" << true << 1;
    QTest::newRow("bad: since without a zone")
        << QByteArray("<rollout since=\"2026-12-10T00:00:00\">25</rollout>") << 0 << "2.0" << true << 1;
    QTest::newRow("bad: since no date")
        << QByteArray("<rollout since=\"2026-13-45T00:00:00Z\">25</rollout>") << 0 << "2.0" << true << 1;
    QTest::newRow("bad: two rollouts") << share("100") + share("100") << 0 << "2.0" << true << 1;
    // Bucket 500 counts as 99, which is not below share 99, so the entry is held back.
    QTest::newRow("bucket out of range counts as 99") << share("99") << 500 << "2.0" << true << 0;
}

// A staged rollout: an entry whose share is not above this installation's bucket is not
// offered (the newest of the others is), but stays listed and can be asked for by version.
void tst_LocalModel::heldBack()
{
    QFETCH(QByteArray, rollout);
    QFETCH(int, bucket);
    QFETCH(QString, offered);
    QFETCH(bool, heldBack);
    QFETCH(int, messages);

    const QByteArray newest = "<file><device>Cam A</device><version>3.0</version><path>a-3.img"
                              "</path><url>http://h/a-3.img</url>" + rollout + "</file>";
    const QByteArray older = fileOffer("Cam A", "2.0", "a-2.img", "http://h/a-2.img");
    // The bucket is set before the load, and the spy counts only the load's messages.
    m_model->setRolloutBucket(bucket);
    QSignalSpy spy(m_model, &CLocalModel::setMessage);
    QVERIFY(m_model->loadFirmwareCatalog(fixture("fw.xml", "<fw>" + newest + older + "</fw>")));
    QCOMPARE(spy.count(), messages);
    if (messages > 0)
        QVERIFY2(spy.first().first().toString().contains("held back for everyone"),
                 qPrintable(spy.first().first().toString()));
    QCOMPARE(m_model->firmwareVersion("Cam A"), offered);
    // Only 3.0 carries the rollout, so 2.0 is never held back.
    QCOMPARE(m_model->firmwareHeldBack("Cam A", "3.0"), heldBack);
    QCOMPARE(m_model->firmwareHeldBack("Cam A", "2.0"), false);
    // From installed 1.0 the newest, 3.0, is held back exactly when the row says so.
    QCOMPARE(m_model->newestFirmwareHeldBack("Cam A", "1.0"), heldBack);
    // Installed already: nothing is held back from it.
    QCOMPARE(m_model->newestFirmwareHeldBack("Cam A", "3.0"), false);
    // Asked for on purpose: found, with its own file.
    QCOMPARE(m_model->firmwareVersion("Cam A", "3.0"), QStringLiteral("3.0"));
    // A held-back version is still found by name, with its own path, and stays in the list.
    QCOMPARE(m_model->firmwarePath("Cam A", "3.0"), m_env.dataFolder() + "/Cam A/3.0/a-3.img");
    QCOMPARE(m_model->firmwareVersions("Cam A"), (QStringList{"3.0", "2.0"}));

    // Held back everywhere: nothing newer is offered at all.
    QVERIFY(m_model->loadFirmwareCatalog(fixture("fw.xml", "<fw>" + newest + "</fw>")));
    // With only the held-back entry in the catalog, nothing is offered.
    QCOMPARE(m_model->firmwareVersion("Cam A"), heldBack ? QString() : QStringLiteral("3.0"));
    // Sets the bucket back to 99 for the tests that follow.
    m_model->setRolloutBucket(99);
}

// urls holds the installed catalogs' url elements, with %1 replaced by "fw" or "app". fellBack
// says whether catalogUrl must report falling back to stable's address.
void tst_LocalModel::channelUrl_data()
{
    QTest::addColumn<QByteArray>("urls"); // the installed catalogs' address elements
    QTest::addColumn<QString>("channel");
    QTest::addColumn<QString>("fw");
    QTest::addColumn<QString>("app");
    QTest::addColumn<bool>("fellBack");

    const QByteArray both = "<url>https://u.example/uvc/%1.xml</url>"
                            "<url channel=\"beta\">https://u.example/beta/%1.xml</url>";
    // "stable" takes the url without a channel attribute; "beta" takes its own, in any letter
    // case.
    QTest::newRow("stable: the plain address") << both << "stable" << "https://u.example/uvc/fw.xml"
                                               << "https://u.example/uvc/app.xml" << false;
    QTest::newRow("beta: its own address") << both << "beta" << "https://u.example/beta/fw.xml"
                                           << "https://u.example/beta/app.xml" << false;
    QTest::newRow("beta named in capitals") << both << "BETA" << "https://u.example/beta/fw.xml"
                                            << "https://u.example/beta/app.xml" << false;
    // The plain url wins for stable even when the beta url comes first.
    QTest::newRow("beta's address first: stable still takes the plain one")
        << QByteArray("<url channel=\"beta\">https://u.example/beta/%1.xml</url>"
                      "<url>https://u.example/uvc/%1.xml</url>")
        << "stable" << "https://u.example/uvc/fw.xml" << "https://u.example/uvc/app.xml" << false;
    // A url marked channel "stable" serves stable too.
    QTest::newRow("stable named as such") << QByteArray("<url channel=\"stable\">https://u.example/s/%1.xml</url>")
                                          << "stable" << "https://u.example/s/fw.xml"
                                          << "https://u.example/s/app.xml" << false;
    // A channel without a url of its own gets stable's, with fellBack set.
    QTest::newRow("beta without an address of its own: stable's, said")
        << QByteArray("<url>https://u.example/uvc/%1.xml</url>") << "beta"
        << "https://u.example/uvc/fw.xml" << "https://u.example/uvc/app.xml" << true;
    QTest::newRow("a channel nobody publishes: stable's, said")
        << both << "nightly" << "https://u.example/uvc/fw.xml" << "https://u.example/uvc/app.xml"
        << true;
}

// Each channel's catalogs are fetched from the address the installed configs give it; the
// served catalog's own address never changes where a channel is looked for.
void tst_LocalModel::channelUrl()
{
    QFETCH(QByteArray, urls);
    QFETCH(QString, channel);
    QFETCH(QString, fw);
    QFETCH(QString, app);
    QFETCH(bool, fellBack);

    // Both catalogs in the configs folder get the row's url elements and one offer each.
    const QString configs = CController::getPath(PATH_CONFIGS);
    QVERIFY(!CTestEnv::writeFile(configs + "/fw.xml",
                                 "<firmware>" + QByteArray(urls).replace("%1", "fw") +
                                     fileOffer("Cam A", "1.0", "a.img", "http://h/a.img") +
                                     "</firmware>")
                 .isEmpty());
    QVERIFY(!CTestEnv::writeFile(configs + "/app.xml",
                                 "<application>" + QByteArray(urls).replace("%1", "app") +
                                     package("linux", "1.0.0", "p.7z") + "</application>")
                 .isEmpty());
    QVERIFY(m_model->loadFirmwareCatalog(QString()));
    QVERIFY(m_model->loadAppCatalog(true));
    // A served catalog in use names itself somewhere else: not where channels are looked for.
    QString refusal;
    // A served catalog naming another address is set as the firmware catalog in use; catalogUrl
    // must not take it.
    m_model->setFirmwareCatalog(AArray::fromXmlData(
        "<firmware><url>https://elsewhere.example/fw.xml</url></firmware>", "served", true,
        &refusal));
    QVERIFY(refusal.isEmpty());

    // The flags start opposite to the expected value, so the comparison proves catalogUrl writes
    // them.
    bool fwFell = !fellBack;
    bool appFell = !fellBack;
    QCOMPARE(m_model->catalogUrl("fw.xml", channel, &fwFell), fw);
    QCOMPARE(m_model->catalogUrl("app.xml", channel, &appFell), app);
    QCOMPARE(fwFell, fellBack);
    QCOMPARE(appFell, fellBack);
}

// installed comes from the other channel; offered is empty when nothing is to be offered.
void tst_LocalModel::noOlderOfferAfterSwitch_data()
{
    QTest::addColumn<QByteArray>("catalog"); // the channel switched to
    QTest::addColumn<QString>("installed");  // what the camera has (from the other channel)
    QTest::addColumn<QString>("wanted");     // a version asked for, empty: none
    QTest::addColumn<QString>("offered");    // empty: no offer, the card is up to date

    const QByteArray stable = "<fw>" + fileOffer("Cam A", "V2.2.0", "a-22.img", "u") +
                              fileOffer("Cam A", "V2.1.0", "a-21.img", "u") + "</fw>";
    // Stable's newest, V2.2.0, is older than the installed V2.3.0, so nothing is offered.
    QTest::newRow("beta V2.3.0 installed, stable's newest V2.2.0: no offer")
        << stable << "V2.3.0" << "" << "";
    QTest::newRow("beta V2.3.0 installed, stable lists V2.4.0: offered")
        << QByteArray("<fw>" + fileOffer("Cam A", "V2.4.0", "a-24.img", "u") + "</fw>") << "V2.3.0"
        << "" << "V2.4.0";
    // With bucket 50, share 0 holds back V2.4.0; the newest left, V2.2.0, is older than V2.3.0, so
    // nothing is offered.
    QTest::newRow("stable's V2.4.0 held back, V2.2.0 older: no offer")
        << QByteArray("<fw><file><device>Cam A</device><version>V2.4.0</version><path>a-24.img"
                      "</path><url>u</url><rollout since=\"2026-12-10T00:00:00Z\">0</rollout>"
                      "</file>" + fileOffer("Cam A", "V2.2.0", "a-22.img", "u") + "</fw>")
        << "V2.3.0" << "" << "";
    // A version asked for by name is offered even though it is older.
    QTest::newRow("the older V2.2.0 asked for: the downgrade path finds it")
        << stable << "V2.3.0" << "V2.2.0" << "V2.2.0";
}

// A camera that took a newer firmware on the beta channel is not offered the stable
// channel's older one: only what is asked for by version.
void tst_LocalModel::noOlderOfferAfterSwitch()
{
    QFETCH(QByteArray, catalog);
    QFETCH(QString, installed);
    QFETCH(QString, wanted);
    QFETCH(QString, offered);

    // Bucket 50 makes the share-0 row's V2.4.0 held back.
    m_model->setRolloutBucket(50);
    QVERIFY(m_model->loadFirmwareCatalog(fixture("fw.xml", catalog)));
    const QString newest = m_model->firmwareVersion("Cam A", wanted);
    // The cards' and the command line's rule for an offer; a version asked for is taken as
    // it is.
    const bool offers = !wanted.isEmpty() ? !newest.isEmpty()
                                          : CVersion::offersFirmware(installed, newest);
    // The offer only counts when the rule allows it; otherwise it must be empty.
    QCOMPARE(offers ? newest : QString(), offered);
    // Sets the bucket back to 99 for the tests that follow.
    m_model->setRolloutBucket(99);
}

void tst_LocalModel::translateByKey_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("text");
    // The file lists Greeting, Farewell, greeting and an empty Blank, so the rows test letter
    // case, the first entry winning, an empty text and a missing key.
    QTest::newRow("key as written") << "Greeting" << "Hello";
    QTest::newRow("key in other letter case") << "GREETING" << "Hello";
    QTest::newRow("key written twice: the first wins") << "greeting" << "Hello";
    QTest::newRow("second key") << "farewell" << "Goodbye";
    QTest::newRow("key with an empty text: the key") << "Blank" << "Blank";
    QTest::newRow("key not in the file: the key") << "Missing" << "Missing";
}

// A text is found by its key in any letter case, the file's first entry of a key counts,
// and a key without a text reads as itself.
void tst_LocalModel::translateByKey()
{
    QFETCH(QString, key);
    QFETCH(QString, text);
    const QString folder = CPaths::path(PathKind::Languages);
    QVERIFY(QDir().mkpath(folder));
    // The languages folder is made first, since the file is written into it.
    CTestEnv::writeFile(folder + "/Probe.xml",
                        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<language>\n"
                        "    <Greeting>Hello</Greeting>\n    <Farewell>Goodbye</Farewell>\n"
                        "    <greeting>Second</greeting>\n    <Blank></Blank>\n</language>\n");
    // Loads the probe by name without ".xml"; the file written is "Probe.xml".
    m_model->loadLanguage(QStringLiteral("Probe"));
    QCOMPARE(m_model->translate(key), text);
    // Sets English back on the shared model for later tests.
    m_model->loadLanguage(QStringLiteral("English"));
}

QTEST_GUILESS_MAIN(tst_LocalModel)
#include "tst_localmodel.moc"
