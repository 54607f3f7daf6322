#include "CController.h"
#include "CFileCheck.h"
#include "CHostedCheck.h"
#include "CLocalModel.h"
#include "CKeyList.h"
#include "CPublisher.h"
#include "CTestEnv.h"
#include "CTestKey.h"
#include "CTrustCheck.h"
#include "CUpdateServer.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDomDocument>
#include <QFile>
#include <QLoggingCategory>
#include <QProcess>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

namespace {

const QByteArray kGoodDescription = R"({
    "firmware": [
        { "file": "cam b.img", "device": "UVC Camera B", "version": "V2.2.0" },
        { "file": "cam-c.7z", "device": "UVC Camera C", "version": "V3.1.0" }
    ],
    "packages": [
        { "file": "uvc-updater-2.0.0.7z", "os": "linux", "version": "2.0.0" }
    ]
})";

// The text of each <name> below each <file> of a catalog, in order.
QStringList fileFields(const QString& catalog, const QString& name)
{
    QFile file(catalog);
    QDomDocument doc;
    if (!file.open(QIODevice::ReadOnly) || !doc.setContent(&file))
        return {QStringLiteral("unreadable")};
    QStringList values;
    const QDomNodeList files = doc.documentElement().elementsByTagName(QStringLiteral("file"));
    for (int i = 0; i < files.size(); ++i)
        values << files.at(i).firstChildElement(name).text();
    return values;
}

QString rootField(const QString& catalog, const QString& name)
{
    QFile file(catalog);
    QDomDocument doc;
    if (!file.open(QIODevice::ReadOnly) || !doc.setContent(&file))
        return QStringLiteral("unreadable");
    return doc.documentElement().firstChildElement(name).text();
}

// Everything below a folder, with each file's bytes.
QMap<QString, QByteArray> snapshot(const QString& folder)
{
    QMap<QString, QByteArray> files;
    QDirIterator it(folder, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        files.insert(QDir(folder).relativeFilePath(path),
                     it.fileInfo().isFile() ? CTestEnv::readFile(path) : QByteArray("<dir>"));
    }
    return files;
}

// The next release of the application package (2.0.1 in place of 2.0.0) in the input folder.
void nextPackageVersion(const QTemporaryDir& dir)
{
    QFile::remove(dir.filePath("in/uvc-updater-2.0.0.7z"));
    CTestEnv::writeFile(dir.filePath("in/uvc-updater-2.0.1.7z"), "PKG 2.0.1\n");
    QByteArray text = kGoodDescription;
    text.replace("2.0.0", "2.0.1");
    CTestEnv::writeFile(dir.filePath("in/publish.json"), text);
}

} // namespace

class tst_Publish : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void badInput_data();
    void badInput();
    void goodRun();
    void severalVersionsNewestFirst_data();
    void severalVersionsNewestFirst();
    void republish();
    void commandLine();
    void imageAndBinding_data();
    void imageAndBinding();
    void notes_data();
    void notes();
    void forDevices_data();
    void forDevices();
    void forDevicesTakesTheNewest();
    // Consistent publishing on any host: checksum names, the previous files kept, catalogs
    // last, and a check of what a host serves.
    void checksumNames_data();
    void checksumNames();
    void republishKeepsThePreviousFiles_data();
    void republishKeepsThePreviousFiles();
    void previousSignatureKeptByteForByte();
    void catalogsWrittenLast();
    void checkHosted_data();
    void checkHosted();
    void checkHostedTotalBound();
    void rotate_data();
    void rotate();
    void publicationKeepsKeyList();
    void rollout_data();
    void rollout();
    void raisingRolloutIsANewPublication();
    void reportsUrl_data();
    void reportsUrl();
    void reportsSummary_data();
    void reportsSummary();

private:
    // A fresh folder with the good input in "in/" and the key files beside it.
    bool prepare(QTemporaryDir& dir);
    CPublisher::Options options(const QTemporaryDir& dir) const;

    CTestEnv m_env;
    CTestKey m_key;
    QString m_privateKey;
    QString m_trustedKeys;
};

void tst_Publish::initTestCase()
{
    QVERIFY(m_env.isValid());
    QVERIFY(m_key.isValid());
    QLoggingCategory::setFilterRules(QStringLiteral("uvc.*.debug=false"));
    m_privateKey = m_env.root() + "/keys/release.key";
    m_trustedKeys = m_env.root() + "/trusted-keys";
    QVERIFY(m_key.writePrivateKey(m_privateKey));
    QVERIFY(m_key.writePublicKey(m_trustedKeys + "/release.pem"));
}

void tst_Publish::cleanupTestCase()
{
    CController::release();
}

bool tst_Publish::prepare(QTemporaryDir& dir)
{
    return dir.isValid() && QDir().mkpath(dir.filePath("site")) &&
           !CTestEnv::writeFile(dir.filePath("in/cam b.img"), "UVCSIMFW B\n").isEmpty() &&
           !CTestEnv::writeFile(dir.filePath("in/cam-c.7z"), "UVCSIMFW C\n").isEmpty() &&
           !CTestEnv::writeFile(dir.filePath("in/uvc-updater-2.0.0.7z"), "PKG 2.0.0\n").isEmpty() &&
           !CTestEnv::writeFile(dir.filePath("in/publish.json"), kGoodDescription).isEmpty();
}

CPublisher::Options tst_Publish::options(const QTemporaryDir& dir) const
{
    CPublisher::Options o;
    o.input = dir.filePath("in");
    o.output = dir.filePath("site/uvc");
    o.baseUrl = QStringLiteral("http://127.0.0.1:8080/uvc/");
    o.key = m_privateKey;
    o.generated = QDateTime::fromString(QStringLiteral("2026-12-16T14:00:00Z"), Qt::ISODate);
    // The clock the future check compares with, whatever this machine's says.
    o.now = QDateTime::fromString(QStringLiteral("2026-12-16T15:00:00Z"), Qt::ISODate);
    return o;
}

void tst_Publish::badInput_data()
{
    QTest::addColumn<QString>("change");
    QTest::addColumn<bool>("earlier"); // an earlier publication is in the output folder
    QTest::addColumn<QString>("message");

    QTest::newRow("described file missing") << "remove:cam-c.7z" << false << "no file in";
    QTest::newRow("unknown file in the input") << "add:notes.txt" << false << "unknown file";
    QTest::newRow("unknown file, earlier publication kept")
        << "add:notes.txt" << true << "unknown file";
    QTest::newRow("firmware without version")
        << "json:, \"version\": \"V3.1.0\"=>" << false << "firmware entry 2: missing \"version\"";
    QTest::newRow("package without operating system")
        << "json:\"os\": \"linux\", =>" << false << "packages entry 1: missing \"os\"";
    QTest::newRow("device name with a slash")
        << "json:UVC Camera B=>UVC/Camera B" << false << "not a plain name";
    QTest::newRow("version with a trailing dot")
        << "json:V2.2.0\"=>V2.2.0.\"" << false << "not a plain name";
    // Several versions of one device are published; the same version twice is not.
    QTest::newRow("two entries for one device and version")
        << "json:\"UVC Camera C\", \"version\": \"V3.1.0\"=>\"uvc camera b\", \"version\": \"V2.2.0\""
        << false << "firmware entry 2: a second entry for device \"uvc camera b\" version \"V2.2.0\"";
    QTest::newRow("the same version written shorter")
        << "json:\"UVC Camera C\", \"version\": \"V3.1.0\"=>\"UVC Camera B\", \"version\": \"V2.2\""
        << false << "a second entry for device \"UVC Camera B\" version \"V2.2\"";
    QTest::newRow("one file for two versions")
        << "json:\"cam-c.7z\", \"device\": \"UVC Camera C\", \"version\": \"V3.1.0\"=>\"cam b.img\", "
           "\"device\": \"UVC Camera B\", \"version\": \"V2.1.0\""
        << false << "the file \"cam b.img\" is already the file of device \"UVC Camera B\" version "
                    "\"V2.2.0\"";
    QTest::newRow("description not JSON") << "json:{=>[" << false << "not a JSON object";
    QTest::newRow("unknown list in the description")
        << "json:\"packages\"=>\"package\"" << false << "unknown list \"package\"";
    QTest::newRow("no description")
        << "remove:publish.json" << false << "cannot read the description";
    QTest::newRow("key missing") << "key:missing" << false << "cannot read the key";
    QTest::newRow("key missing, earlier publication kept")
        << "key:missing" << true << "cannot read the key";
    QTest::newRow("key file holds no key") << "key:garbage" << false << "not a PEM private key";
    QTest::newRow("public key given as the key")
        << "key:public" << false << "not a PEM private key";
    QTest::newRow("base address not http") << "base:ftp://h/uvc" << false << "not an http or https";
    QTest::newRow("base address with a query")
        << "base:http://h/uvc?x=1" << false << "not an http or https";
    QTest::newRow("output folder's parent missing")
        << "output:nowhere/uvc" << false << "does not exist";
    QTest::newRow("output below a file, not writable")
        << "output:in/cam-c.7z/uvc" << false << "does not exist";
    QTest::newRow("output is a file") << "output:in/cam-c.7z" << false << "is not a folder";
    // 60 offers with notes in 20 languages of 8000 bytes each: over the 8 MB the program's
    // reader takes. The files are copied before the catalog is found too large.
    QTest::newRow("catalog the program would refuse, earlier publication kept")
        << "noted:60" << true << "the program would refuse fw.xml: larger than 8192 KB";
    QTest::newRow("output a folder of other files") << "output:in" << false << "not replaced";
    QTest::newRow("output holds a copy of configs: left as it is")
        << "site:app.xml,server.ini,trusted-keys/release.pem" << false << "not replaced";
    QTest::newRow("output holds catalogs without the publisher's mark: left as it is")
        << "site:fw.xml,app.xml" << false << "it has no .uvc-publish file";
    QTest::newRow("output's mark is a link: left as it is")
        << "site:fw.xml,link:.uvc-publish" << false << "not replaced";
    QTest::newRow("generated in 2099 without allowing the future")
        << "generated:2099-01-01T00:00:00Z" << false
        << "the generation time 2099-01-01T00:00:00Z is more than 24 hours ahead of now "
           "(2026-12-16T15:00:00Z)";
    QTest::newRow("generated 25 hours ahead, earlier publication kept")
        << "generated:2026-12-17T16:00:01Z" << true << "give --allow-future to write it anyway";
    QTest::newRow("product not a plain name")
        << "product:cam/x" << false << "the product \"cam/x\" is not a plain name";
    QTest::newRow("channel not a plain name")
        << "channel:beta." << false << "the channel \"beta.\" is not a plain name";
    QTest::newRow("image named for a file that is no archive")
        << "json:\"version\": \"V2.2.0\"=>\"version\": \"V2.2.0\", \"image\": \"b.img\"" << false
        << "firmware entry 1: \"image\" is for a .7z archive, cam b.img is none";
    QTest::newRow("image that climbs out of the archive")
        << "json:\"version\": \"V3.1.0\"=>\"version\": \"V3.1.0\", \"image\": \"../c.img\"" << false
        << "firmware entry 2: \"image\" must be a path of plain names";
    QTest::newRow("image SHA-256 not 64 hex digits")
        << "json:\"version\": \"V3.1.0\"=>\"version\": \"V3.1.0\", \"image\": \"c.img\", "
           "\"image-sha256\": \"abc\""
        << false << "firmware entry 2: \"image-sha256\" is not 64 hex digits";
    QTest::newRow("image SHA-256 without an image")
        << "json:\"version\": \"V3.1.0\"=>\"version\": \"V3.1.0\", \"image-sha256\": \"abc\""
        << false << "\"image-sha256\" without \"image\"";
    QTest::newRow("image in what 7-Zip cannot unpack")
        << "json:\"version\": \"V3.1.0\"=>\"version\": \"V3.1.0\", \"image\": \"c.img\"" << false
        << "cam-c.7z cannot be unpacked to find the image c.img";
}

void tst_Publish::badInput()
{
    QFETCH(QString, change);
    QFETCH(bool, earlier);
    QFETCH(QString, message);

    QTemporaryDir dir;
    QVERIFY(prepare(dir));
    CPublisher::Options o = options(dir);
    if (earlier) {
        CPublisher first(o);
        QString error;
        QVERIFY2(first.run(&error), qPrintable(error));
    }

    const QString what = change.section(':', 0, 0);
    const QString arg = change.section(':', 1);
    if (what == "remove") {
        QVERIFY(QFile::remove(dir.filePath("in/" + arg)));
    } else if (what == "add") {
        CTestEnv::writeFile(dir.filePath("in/" + arg), "notes\n");
    } else if (what == "json") {
        QByteArray text = kGoodDescription;
        const QStringList parts = arg.split("=>");
        QVERIFY(text.contains(parts.at(0).toUtf8()));
        text.replace(parts.at(0).toUtf8(), parts.at(1).toUtf8());
        CTestEnv::writeFile(dir.filePath("in/publish.json"), text);
    } else if (what == "key") {
        o.key = dir.filePath("the.key");
        if (arg == "garbage")
            CTestEnv::writeFile(o.key,
                                "-----BEGIN PRIVATE KEY-----\nAAAA\n-----END PRIVATE KEY-----\n");
        else if (arg == "public")
            QVERIFY(m_key.writePublicKey(o.key));
    } else if (what == "many") {
        QByteArray list;
        for (int i = 0; i < arg.toInt(); ++i) {
            const QByteArray name = "cam-" + QByteArray::number(i);
            CTestEnv::writeFile(dir.filePath(QString::fromLatin1("in/" + name + ".img")), name);
            list += "{ \"file\": \"" + name + ".img\", \"device\": \"" + name +
                    "\", \"version\": \"V1.0\" },";
        }
        QByteArray text = kGoodDescription;
        text.replace("\"firmware\": [", "\"firmware\": [" + list);
        CTestEnv::writeFile(dir.filePath("in/publish.json"), text);
    } else if (what == "noted") {
        // Every offer names one notes file of 8000 bytes for each of 20 languages.
        CTestEnv::writeFile(dir.filePath("in/notes/long.txt"),
                            QByteArray(QByteArray(99, 'n') + '\n').repeated(80));
        QByteArray languages;
        for (int l = 0; l < 20; ++l)
            languages += QByteArray(l ? ", " : "") + "\"l" + QByteArray(1, char('a' + l)) +
                         "\": {\"file\": \"notes/long.txt\"}";
        QByteArray list;
        for (int i = 0; i < arg.toInt(); ++i) {
            const QByteArray name = "cam-" + QByteArray::number(i);
            CTestEnv::writeFile(dir.filePath(QString::fromLatin1("in/" + name + ".img")), name);
            list += "{ \"file\": \"" + name + ".img\", \"device\": \"" + name +
                    "\", \"version\": \"V1.0\", \"notes\": {" + languages + "} },";
        }
        QByteArray text = kGoodDescription;
        text.replace("\"firmware\": [", "\"firmware\": [" + list);
        CTestEnv::writeFile(dir.filePath("in/publish.json"), text);
    } else if (what == "base") {
        o.baseUrl = arg;
    } else if (what == "output") {
        o.output = dir.filePath(arg);
    } else if (what == "site") {
        for (const QString& name : arg.split(',')) {
            if (name.startsWith("link:"))
                QVERIFY(QFile::link("fw.xml", dir.filePath("site/uvc/" + name.mid(5))));
            else
                CTestEnv::writeFile(dir.filePath("site/uvc/" + name), "kept\n");
        }
    } else if (what == "generated") {
        o.generated = QDateTime::fromString(arg, Qt::ISODate);
    } else if (what == "product") {
        o.product = arg;
    } else if (what == "channel") {
        o.channel = arg;
    }

    const QMap<QString, QByteArray> before = snapshot(dir.path());
    CPublisher publisher(o);
    QString error;
    QVERIFY(!publisher.run(&error));
    QVERIFY2(error.contains(message), qPrintable(error));
    // Nothing written, not even a half-made folder beside the output.
    QCOMPARE(snapshot(dir.path()), before);
    QCOMPARE(QFileInfo::exists(dir.filePath("site/uvc/fw.xml")),
             earlier || change.contains("fw.xml"));
}

void tst_Publish::goodRun()
{
    QTemporaryDir dir;
    QVERIFY(prepare(dir));
    CPublisher publisher(options(dir));
    QString error;
    QVERIFY2(publisher.run(&error), qPrintable(error));
    const QString out = dir.filePath("site/uvc");

    QCOMPARE(QDir(dir.filePath("site"))
                 .entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
             QStringList{"uvc"});
    // Each file under its name with the first 16 hex digits of its SHA-256 before the suffix.
    QCOMPARE(CTestEnv::readFile(out + "/firmware/cam b-16f963d247b0c10c.img"),
             QByteArray("UVCSIMFW B\n"));
    QCOMPARE(CTestEnv::readFile(out + "/firmware/cam-c-4375c94faef5c4e1.7z"),
             QByteArray("UVCSIMFW C\n"));
    QCOMPARE(CTestEnv::readFile(out + "/app/uvc-updater-2.0.0-01694671aec7e99f.7z"),
             QByteArray("PKG 2.0.0\n"));
    QVERIFY(QFileInfo(out + "/login.html").size() > 0);
    // A web server running as another user reads it.
    QVERIFY(QFileInfo(out).permissions().testFlag(QFileDevice::ReadOther));
    QVERIFY(QFileInfo(out).permissions().testFlag(QFileDevice::ExeOther));

    // The program's own reader finds every offer.
    CLocalModel* model = CController::instance()->localModel();
    model->loadFirmwareCatalog(out + "/fw.xml");
    QCOMPARE(model->firmwareCatalogUrl(), QStringLiteral("http://127.0.0.1:8080/uvc/fw.xml"));
    QCOMPARE(model->firmwareVersion("UVC Camera B"), QStringLiteral("V2.2.0"));
    QCOMPARE(model->firmwareFile("UVC Camera B"), QStringLiteral("cam b-16f963d247b0c10c.img"));
    QCOMPARE(model->firmwareUrl("UVC Camera B"),
             QStringLiteral("http://127.0.0.1:8080/uvc/firmware/cam%20b-16f963d247b0c10c.img"));
    QCOMPARE(model->firmwareVersion("uvc camera c"), QStringLiteral("V3.1.0"));
    QCOMPARE(model->firmwareUrl("UVC Camera C"),
             QStringLiteral("http://127.0.0.1:8080/uvc/firmware/cam-c-4375c94faef5c4e1.7z"));
    QVERIFY(!model->firmwarePath("UVC Camera B").isEmpty());
    QVERIFY(QDir().mkpath(CController::getPath(PATH_DATA)));
    QVERIFY(QFile::copy(out + "/app.xml", CController::getPath(PATH_DATA) + "/app.xml"));
    QVERIFY(model->loadAppCatalog(false));
    QCOMPARE(model->serverAppVersion(), QStringLiteral("2.0.0"));
    QCOMPARE(model->serverAppFile(), QStringLiteral("uvc-updater-2.0.0-01694671aec7e99f.7z"));
    QCOMPARE(model->serverAppUrl(),
             QStringLiteral("http://127.0.0.1:8080/uvc/app/uvc-updater-2.0.0-01694671aec7e99f.7z"));
    QVERIFY(!model->appPackagePath().isEmpty());

    // Checksums, sizes and the generation time as agreed with the program.
    QCOMPARE(fileFields(out + "/fw.xml", "sha256"),
             (QStringList{"16f963d247b0c10cbdb116aecd015563c658ba96f72fb9d68587e39633ea1886",
                          "4375c94faef5c4e1eeb402d4c93ffab3abf66a75dab975e38fa56c0f9ab126cc"}));
    QCOMPARE(fileFields(out + "/fw.xml", "size"), (QStringList{"11", "11"}));
    QCOMPARE(fileFields(out + "/app.xml", "sha256"),
             QStringList{"01694671aec7e99f0db375cba2c46d31c72ea4f27e9e06e901264e6673e6b563"});
    QCOMPARE(fileFields(out + "/app.xml", "size"), QStringList{"10"});
    QCOMPARE(rootField(out + "/fw.xml", "generated"), QStringLiteral("2026-12-16T14:00:00Z"));
    QCOMPARE(rootField(out + "/app.xml", "generated"), QStringLiteral("2026-12-16T14:00:00Z"));
    // Each catalog names the product and channel it is for: by default what an installed
    // configs/app.xml without them is.
    for (const QString& catalog : QStringList{out + "/fw.xml", out + "/app.xml"}) {
        QCOMPARE(rootField(catalog, "product"), QStringLiteral("uvc-updater"));
        QCOMPARE(rootField(catalog, "channel"), QStringLiteral("stable"));
    }
    // No image named: none written, the device gets the archive itself.
    QCOMPARE(fileFields(out + "/fw.xml", "image"), (QStringList{"", ""}));
    // The mark that lets the next run replace the folder.
    QVERIFY(QFileInfo(out + "/.uvc-publish").isFile());

    // Catalogs and the package verify with the program's trust check.
    for (const QString& file :
         QStringList{"fw.xml", "app.xml", "app/uvc-updater-2.0.0-01694671aec7e99f.7z"}) {
        QString reason;
        QVERIFY2(CTrustCheck::verify(out + '/' + file, m_trustedKeys, &reason), qPrintable(reason));
    }
}

void tst_Publish::severalVersionsNewestFirst_data()
{
    QTest::addColumn<QByteArray>("firmware"); // the description's firmware list
    QTest::addColumn<QStringList>("written"); // "device version" of each <file>, in order
    QTest::addColumn<QStringList>("versionsOfB");

    const QByteArray c = R"({ "file": "cam-c.7z", "device": "UVC Camera C", "version": "V3.1.0" })";
    const auto b = [](const char* version) -> QByteArray {
        return QByteArray(R"({ "file": "cam-b-)") + version +
               R"(.img", "device": "UVC Camera B", "version": ")" + version + R"(" })";
    };
    QTest::newRow("oldest first in the description")
        << "[" + b("V2.0.0") + "," + b("V2.1.0") + "," + b("V2.2.0") + "," + c + "]"
        << QStringList{"UVC Camera B V2.2.0", "UVC Camera B V2.1.0", "UVC Camera B V2.0.0",
                       "UVC Camera C V3.1.0"}
        << QStringList{"V2.2.0", "V2.1.0", "V2.0.0"};
    QTest::newRow("devices mixed, newest in the middle")
        << "[" + b("V2.0.0") + "," + c + "," + b("V2.10.0") + "," + b("V2.9.1") + "]"
        << QStringList{"UVC Camera B V2.10.0", "UVC Camera B V2.9.1", "UVC Camera B V2.0.0",
                       "UVC Camera C V3.1.0"}
        << QStringList{"V2.10.0", "V2.9.1", "V2.0.0"};
    QTest::newRow("one version each") << "[" + c + "," + b("V2.2.0") + "]"
                                      << QStringList{"UVC Camera C V3.1.0", "UVC Camera B V2.2.0"}
                                      << QStringList{"V2.2.0"};
}

// Two versions of one device are published, each device's newest first: a program that
// takes a device's first entry still offers its newest.
void tst_Publish::severalVersionsNewestFirst()
{
    QFETCH(QByteArray, firmware);
    QFETCH(QStringList, written);
    QFETCH(QStringList, versionsOfB);

    QTemporaryDir dir;
    QVERIFY(dir.isValid() && QDir().mkpath(dir.filePath("site")));
    const QJsonDocument list = QJsonDocument::fromJson(firmware);
    QVERIFY(list.isArray());
    for (const QJsonValue& entry : list.array()) {
        const QString file = entry.toObject().value("file").toString();
        CTestEnv::writeFile(dir.filePath("in/" + file), "UVCSIMFW " + file.toUtf8() + "\n");
    }
    CTestEnv::writeFile(dir.filePath("in/publish.json"), "{ \"firmware\": " + firmware + " }");
    CPublisher publisher(options(dir));
    QString error;
    QVERIFY2(publisher.run(&error), qPrintable(error));

    const QString catalog = dir.filePath("site/uvc/fw.xml");
    const QStringList devices = fileFields(catalog, "device");
    const QStringList versions = fileFields(catalog, "version");
    QStringList seen;
    for (int i = 0; i < devices.size() && i < versions.size(); ++i)
        seen << devices.at(i) + ' ' + versions.at(i);
    QCOMPARE(seen, written);
    // Each version's own file, under its name with its checksum.
    const auto published = [](const QString& version) -> QString {
        const QByteArray bytes = "UVCSIMFW cam-b-" + version.toUtf8() + ".img\n";
        return "cam-b-" + version + '-' +
               QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex().left(16) +
               ".img";
    };
    for (const QString& entry : written) {
        const QString version = entry.section(' ', -1);
        if (entry.startsWith("UVC Camera B"))
            QVERIFY(fileFields(catalog, "path").contains(published(version)));
    }

    CLocalModel* model = CController::instance()->localModel();
    model->loadFirmwareCatalog(catalog);
    QCOMPARE(model->firmwareVersions("UVC Camera B"), versionsOfB);
    QCOMPARE(model->firmwareVersion("UVC Camera B"), versionsOfB.first());
    QCOMPARE(model->firmwareFile("UVC Camera B", versionsOfB.last()),
             published(versionsOfB.last()));
}

void tst_Publish::republish()
{
    QTemporaryDir dir;
    QVERIFY(prepare(dir));
    CPublisher::Options o = options(dir);
    QString error;
    QVERIFY2(CPublisher(o).run(&error), qPrintable(error));

    // The next release: camera B's image is replaced; the earlier one stays for the clients
    // that hold the earlier catalog.
    QVERIFY(QFile::remove(dir.filePath("in/cam b.img")));
    CTestEnv::writeFile(dir.filePath("in/cam b 2.img"), "UVCSIMFW B2\n");
    QByteArray text = kGoodDescription;
    text.replace("cam b.img", "cam b 2.img");
    CTestEnv::writeFile(dir.filePath("in/publish.json"), text);
    o.generated = QDateTime();
    o.now = QDateTime();
    const QDateTime start = QDateTime::currentDateTimeUtc().addSecs(-1);
    CPublisher second(o);
    QVERIFY2(second.run(&error), qPrintable(error));

    const QString out = dir.filePath("site/uvc");
    QCOMPARE(QDir(dir.filePath("site"))
                 .entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
             QStringList{"uvc"});
    QVERIFY(!QFileInfo::exists(out + "/firmware/cam b.img"));
    QCOMPARE(CTestEnv::readFile(out + "/firmware/cam b-16f963d247b0c10c.img"),
             QByteArray("UVCSIMFW B\n"));
    QCOMPARE(CTestEnv::readFile(out + "/firmware/cam b 2-0c7404405f888db9.img"),
             QByteArray("UVCSIMFW B2\n"));
    const QString generated = rootField(out + "/fw.xml", "generated");
    QVERIFY2(generated.endsWith('Z'), qPrintable(generated));
    QVERIFY(QDateTime::fromString(generated, Qt::ISODate) >= start);
    QVERIFY(CTrustCheck::verify(out + "/fw.xml", m_trustedKeys));
}

void tst_Publish::commandLine()
{
    QProcess help;
    help.start(QStringLiteral(UVC_PUBLISH_PATH), {"--help"});
    QVERIFY(help.waitForFinished(30000));
    QCOMPARE(help.exitCode(), 0);
    const QString text = QString::fromUtf8(help.readAllStandardOutput());
    for (const char* word :
         {"publish.json", "fw.xml", "app.xml", "sha256", "size", "generated", "--base-url", "--key",
          "Ed25519", "nothing is written", "--allow-future", "--product", "--channel",
          ".uvc-publish", "\"image\"", "\"notes\"", "100 lines"})
        QVERIFY2(text.contains(QLatin1String(word)), word);

    QTemporaryDir dir;
    QVERIFY(prepare(dir));
    QProcess bad;
    bad.start(QStringLiteral(UVC_PUBLISH_PATH),
              {"--input", dir.filePath("in"), "--output", dir.filePath("out"), "--base-url",
               "http://h/uvc", "--key", dir.filePath("missing.key")});
    QVERIFY(bad.waitForFinished(30000));
    QCOMPARE(bad.exitCode(), 1);
    QVERIFY(QString::fromUtf8(bad.readAllStandardError()).contains("nothing written"));
    QVERIFY(!QFileInfo::exists(dir.filePath("out")));

    QProcess good;
    good.start(QStringLiteral(UVC_PUBLISH_PATH),
               {"--input", dir.filePath("in"), "--output", dir.filePath("out"), "--base-url",
                "http://h/uvc", "--key", m_privateKey, "--generated", "2026-12-16T14:00:00Z"});
    QVERIFY(good.waitForFinished(30000));
    QCOMPARE(good.exitCode(), 0);
    QCOMPARE(rootField(dir.filePath("out/app.xml"), "generated"),
             QStringLiteral("2026-12-16T14:00:00Z"));

    // A time far ahead is written only when asked for.
    const QStringList future = {
        "--input",     dir.filePath("in"),    "--output", dir.filePath("out"),
        "--base-url",  "http://h/uvc",        "--key",    m_privateKey,
        "--generated", "2099-01-01T00:00:00Z"};
    QProcess refused;
    refused.start(QStringLiteral(UVC_PUBLISH_PATH), future);
    QVERIFY(refused.waitForFinished(30000));
    QCOMPARE(refused.exitCode(), 1);
    QVERIFY(QString::fromUtf8(refused.readAllStandardError()).contains("--allow-future"));
    QCOMPARE(rootField(dir.filePath("out/app.xml"), "generated"),
             QStringLiteral("2026-12-16T14:00:00Z"));
    QProcess allowed;
    allowed.start(QStringLiteral(UVC_PUBLISH_PATH),
                  future +
                      QStringList{"--allow-future", "--product", "cam-x", "--channel", "beta"});
    QVERIFY(allowed.waitForFinished(30000));
    QCOMPARE(allowed.exitCode(), 0);
    QCOMPARE(rootField(dir.filePath("out/fw.xml"), "generated"),
             QStringLiteral("2099-01-01T00:00:00Z"));
    QCOMPARE(rootField(dir.filePath("out/fw.xml"), "product"), QStringLiteral("cam-x"));
    QCOMPARE(rootField(dir.filePath("out/app.xml"), "channel"), QStringLiteral("beta"));
}

void tst_Publish::imageAndBinding_data()
{
    QTest::addColumn<QString>("imageSha256"); // given in publish.json; empty: found by 7-Zip
    QTest::addColumn<QString>("expected");

    const QString wanted =
        QCryptographicHash::hash("UVCSIMFW C 3.1\n", QCryptographicHash::Sha256).toHex();
    QTest::newRow("image SHA-256 found by unpacking") << "" << wanted;
    QTest::newRow("image SHA-256 as given, in lower case") << QString(64, 'A') << QString(64, 'a');
}

// A firmware archive that names its image: the catalog says which file inside it the device
// burns, with that file's own SHA-256, under the catalog's signature.
void tst_Publish::imageAndBinding()
{
    QFETCH(QString, imageSha256);
    QFETCH(QString, expected);

    QTemporaryDir dir;
    QVERIFY(prepare(dir));
    CTestEnv::writeFile(dir.filePath("pack/fw/cam-c.img"), "UVCSIMFW C 3.1\n");
    QFile::remove(dir.filePath("in/cam-c.7z"));
    QProcess zip;
    zip.setWorkingDirectory(dir.filePath("pack"));
    zip.start(CTestEnv::sevenZip(), {"a", "-bd", dir.filePath("in/cam-c.7z"), "fw/cam-c.img"});
    QVERIFY(zip.waitForFinished(60000) && zip.exitCode() == 0);
    QByteArray text = kGoodDescription;
    QByteArray entry = "\"version\": \"V3.1.0\", \"image\": \"fw/cam-c.img\"";
    if (!imageSha256.isEmpty())
        entry += ", \"image-sha256\": \"" + imageSha256.toLatin1() + '"';
    text.replace("\"version\": \"V3.1.0\"", entry);
    CTestEnv::writeFile(dir.filePath("in/publish.json"), text);

    CPublisher::Options o = options(dir);
    o.product = "cam-x-updater";
    o.channel = "beta";
    QString error;
    QVERIFY2(CPublisher(o).run(&error), qPrintable(error));
    const QString out = dir.filePath("site/uvc");
    QCOMPARE(fileFields(out + "/fw.xml", "image"), (QStringList{"", "fw/cam-c.img"}));
    QCOMPARE(fileFields(out + "/fw.xml", "image-sha256"), (QStringList{"", expected}));
    QCOMPARE(rootField(out + "/fw.xml", "product"), QStringLiteral("cam-x-updater"));
    QCOMPARE(rootField(out + "/app.xml", "channel"), QStringLiteral("beta"));
    QVERIFY(CTrustCheck::verify(out + "/fw.xml", m_trustedKeys));

    // The program's reader takes the image with its check.
    CLocalModel* model = CController::instance()->localModel();
    model->loadFirmwareCatalog(out + "/fw.xml");
    QString image;
    CFileCheck check;
    QVERIFY(model->firmwareImage("UVC Camera C", &image, &check));
    QCOMPARE(image, QStringLiteral("fw/cam-c.img"));
    AArray record;
    check.addTo(record);
    QCOMPARE(record.value("sha256").toQString(), expected);
}

void tst_Publish::notes_data()
{
    QTest::addColumn<QByteArray>("notes");   // camera B's "notes" in publish.json
    QTest::addColumn<QStringList>("files");  // "path=content" written into the input folder
    QTest::addColumn<QStringList>("written"); // "lang=text" under camera B's entry; empty: refused
    QTest::addColumn<QString>("message");    // when refused

    QTest::newRow("text in two languages")
        << QByteArray(R"({"en": "Faster start.\nSharper picture.", "de": "Schneller Start."})")
        << QStringList()
        << QStringList{"de=Schneller Start.", "en=Faster start.\nSharper picture."} << "";
    QTest::newRow("markup and a link written as text")
        << QByteArray(R"({"en": "<b>bold</b> & <a href=\"http://x\">link</a>"})")
        << QStringList() << QStringList{"en=<b>bold</b> & <a href=\"http://x\">link</a>"} << "";
    QTest::newRow("a file, its last line break dropped, not published")
        << QByteArray(R"({"zh": {"file": "notes/zh.txt"}})")
        << QStringList{"notes/zh.txt=第一行\r\n第二行\n"} << QStringList{"zh=第一行\n第二行"}
        << "";
    QTest::newRow("a file of 8192 bytes and its line break")
        << QByteArray(R"({"en": {"file": "en.txt"}})")
        << QStringList{"en.txt=" + QString(8192, 'x') + "\n"}
        << QStringList{"en=" + QString(8192, 'x')} << "";
    QTest::newRow("file missing") << QByteArray(R"({"de": {"file": "notes/de.txt"}})")
                                  << QStringList() << QStringList()
                                  << "firmware entry 1: the \"de\" notes: the file";
    QTest::newRow("file too big") << QByteArray(R"({"de": {"file": "notes/de.txt"}})")
                                  << QStringList{"notes/de.txt=" + QString(9000, 'x')}
                                  << QStringList() << "is over 8192 bytes";
    QTest::newRow("file of 101 lines")
        << QByteArray(R"({"de": {"file": "de.txt"}})")
        << QStringList{"de.txt=" + QString("line\n").repeated(101)} << QStringList()
        << "101 lines, more than 100";
    QTest::newRow("file through a link") << QByteArray(R"({"de": {"file": "de.txt"}})")
                                         << QStringList{"real.txt=text", "de.txt=->real.txt"}
                                         << QStringList() << "no regular file";
    QTest::newRow("file outside the input folder")
        << QByteArray(R"({"de": {"file": "../de.txt"}})") << QStringList() << QStringList()
        << "must be a path of plain names inside the input folder";
    QTest::newRow("text too big") << "{\"en\": \"" + QByteArray(8193, 'x') + "\"}"
                                  << QStringList() << QStringList()
                                  << "too long: 8193 bytes of UTF-8, more than 8192";
    QTest::newRow("text with a control character")
        << QByteArray(R"({"en": "bell\u0007"})") << QStringList() << QStringList()
        << "control character U+0007";
    QTest::newRow("empty text") << QByteArray(R"({"en": " "})") << QStringList() << QStringList()
                                << "the \"en\" notes is empty";
    QTest::newRow("no language code") << QByteArray(R"({"english": "x"})") << QStringList()
                                      << QStringList() << "\"english\" is no language code";
    QTest::newRow("notes not an object") << QByteArray(R"("text")") << QStringList()
                                         << QStringList() << "must be an object of languages";
    QTest::newRow("a stray file beside the notes")
        << QByteArray(R"({"de": {"file": "notes/de.txt"}})")
        << QStringList{"notes/de.txt=Text", "notes/old.txt=alt"} << QStringList()
        << "unknown file";
}

// Release notes in the description end up as the last children of the entry, under the
// catalog's signature, and the program's reader finds them.
void tst_Publish::notes()
{
    QFETCH(QByteArray, notes);
    QFETCH(QStringList, files);
    QFETCH(QStringList, written);
    QFETCH(QString, message);

    QTemporaryDir dir;
    QVERIFY(prepare(dir));
    for (const QString& file : files) {
        const QString path = dir.filePath("in/" + file.section('=', 0, 0));
        const QString content = file.section('=', 1);
        if (content.startsWith("->"))
            QVERIFY(QFile::link(content.mid(2), path));
        else
            CTestEnv::writeFile(path, content.toUtf8());
    }
    QByteArray text = kGoodDescription;
    text.replace("\"version\": \"V2.2.0\"", "\"version\": \"V2.2.0\", \"notes\": " + notes);
    CTestEnv::writeFile(dir.filePath("in/publish.json"), text);

    CPublisher publisher(options(dir));
    QString error;
    const QString out = dir.filePath("site/uvc");
    if (written.isEmpty()) {
        QVERIFY(!publisher.run(&error));
        QVERIFY2(error.contains(message), qPrintable(error));
        QVERIFY(!QFileInfo::exists(out));
        return;
    }
    QVERIFY2(publisher.run(&error), qPrintable(error));
    // Notes files are read, not published.
    for (const QString& file : publisher.written())
        QVERIFY2(!file.contains("notes") && !file.endsWith(".txt"), qPrintable(file));

    QFile file(out + "/fw.xml");
    QDomDocument doc;
    QVERIFY(file.open(QIODevice::ReadOnly) && doc.setContent(&file));
    const QDomElement entry = doc.documentElement().firstChildElement("file");
    QCOMPARE(entry.firstChildElement("device").text(), QStringLiteral("UVC Camera B"));
    QStringList found;
    for (QDomElement e = entry.firstChildElement(); !e.isNull(); e = e.nextSiblingElement()) {
        if (e.tagName() == "notes")
            found << e.attribute("lang") + '=' + e.text();
        else
            QVERIFY2(found.isEmpty(), "notes are the last children of their entry");
    }
    QCOMPARE(found, written);
    QVERIFY(CTrustCheck::verify(out + "/fw.xml", m_trustedKeys));

    // The program's reader gives them back as they were written.
    CLocalModel* model = CController::instance()->localModel();
    model->loadFirmwareCatalog(out + "/fw.xml");
    const QString lang = written.first().section('=', 0, 0);
    const QVector<ReleaseNotes> read =
        model->firmwareNotes("UVC Camera B", "V2.1.0", "V2.2.0", lang);
    QCOMPARE(read.size(), 1);
    QCOMPARE(read.first().version, QStringLiteral("V2.2.0"));
    QCOMPARE(read.first().text, written.first().section('=', 1));

    // The notes are signed with the rest: a changed word no longer verifies.
    QByteArray catalog = CTestEnv::readFile(out + "/fw.xml");
    const int at = catalog.indexOf("<notes");
    QVERIFY(at > 0);
    catalog[catalog.indexOf('>', at) + 1] = '#';
    CTestEnv::writeFile(out + "/fw.xml", catalog);
    QVERIFY(!CTrustCheck::verify(out + "/fw.xml", m_trustedKeys));
}

// --for keeps, of a device's several versions, the one the program offers: V2.0.0 over
// V1.10.0 and V1.9.0, whatever their order in the description.
void tst_Publish::forDevicesTakesTheNewest()
{
    QTemporaryDir dir;
    QVERIFY(prepare(dir));
    QVERIFY(!CTestEnv::writeFile(dir.filePath("in/cam b 1.9.img"), "UVCSIMFW B 1.9\n").isEmpty());
    QVERIFY(!CTestEnv::writeFile(dir.filePath("in/cam b 1.10.img"), "UVCSIMFW B 1.10\n").isEmpty());
    QVERIFY(!CTestEnv::writeFile(dir.filePath("in/publish.json"), R"({
    "firmware": [
        { "file": "cam b 1.9.img", "device": "UVC Camera B", "version": "V1.9.0" },
        { "file": "cam b.img", "device": "UVC Camera B", "version": "V2.0.0" },
        { "file": "cam b 1.10.img", "device": "UVC Camera B", "version": "V1.10.0" },
        { "file": "cam-c.7z", "device": "UVC Camera C", "version": "V3.1.0" }
    ],
    "packages": [
        { "file": "uvc-updater-2.0.0.7z", "os": "linux", "version": "2.0.0" }
    ]
})").isEmpty());
    CPublisher::Options o = options(dir);
    o.forDevices = dir.filePath("devices.json");
    QVERIFY(!CTestEnv::writeFile(o.forDevices, "{\"devices\":[{\"name\":\"UVC Camera B\"}]}\n")
                 .isEmpty());
    CPublisher publisher(o);
    QString error;
    QVERIFY2(publisher.run(&error), qPrintable(error));
    const QString out = dir.filePath("site/uvc");
    QCOMPARE(fileFields(out + "/fw.xml", "version"), QStringList{"V2.0.0"});
    QCOMPARE(QDir(out + "/firmware").entryList(QDir::Files),
             QStringList{"cam b-16f963d247b0c10c.img"});
}


void tst_Publish::forDevices_data()
{
    QTest::addColumn<QByteArray>("list");      // the --for file; "many:N" lists N cameras
    QTest::addColumn<QStringList>("firmware"); // what fw.xml offers; empty: refused
    QTest::addColumn<QString>("message");

    const QByteArray listed =
        "{\"event\":\"result\",\"command\":\"list\",\"exit-code\":0,\"devices\":["
        "{\"serial\":\"SN1\",\"name\":\"UVC Camera B\",\"version\":\"V2.1.0\",\"vid\":11183,"
        "\"pid\":12290}]}\n";
    QTest::newRow("one camera listed: only its firmware")
        << listed << QStringList{"UVC Camera B"} << "";
    QTest::newRow("name in another case, two cameras of it")
        << QByteArray("{\"devices\":[{\"name\":\"uvc camera c\"},{\"name\":\"UVC CAMERA C\"}]}")
        << QStringList{"UVC Camera C"} << "";
    QTest::newRow("both listed and one without firmware, over several lines")
        << QByteArray("{\n \"devices\": [ {\"name\": \"UVC Camera C\"},\n"
                      " {\"name\": \"Other Cam\"}, {\"name\": \"UVC Camera B\"} ]\n}\n")
        << QStringList{"UVC Camera C", "UVC Camera B"} << "";
    QTest::newRow("only cameras without firmware: refused")
        << QByteArray("{\"devices\":[{\"name\":\"Other Cam\"}]}") << QStringList()
        << "the description has no firmware for the 1 camera name(s) in";
    QTest::newRow("no cameras at all: refused")
        << QByteArray("{\"devices\":[]}") << QStringList()
        << "the description has no firmware for the 0 camera name(s) in";
    QTest::newRow("not the output of --list --json: refused")
        << QByteArray("[{\"name\":\"UVC Camera B\"}]") << QStringList()
        << "is not the output of uvc-updater --list --json";
    QTest::newRow("over 1 MiB: refused") << QByteArray("big") << QStringList()
                                         << "is over 1048576 bytes";
    QTest::newRow("over 1000 cameras: refused")
        << QByteArray("many:1001") << QStringList() << "names 1001 cameras, more than 1000";
    QTest::newRow("1000 cameras: taken") << QByteArray("many:1000")
                                         << QStringList{"UVC Camera B"} << "";
}

// --for: the output of an offline computer's `uvc-updater --list --json` narrows what is
// written to the firmware its cameras are offered; a list matching nothing writes nothing.
void tst_Publish::forDevices()
{
    QFETCH(QByteArray, list);
    QFETCH(QStringList, firmware);
    QFETCH(QString, message);

    QTemporaryDir dir;
    QVERIFY(prepare(dir));
    if (list == "big") {
        list = "{\"devices\":[{\"name\":\"UVC Camera B\"}]}\n" + QByteArray(1 << 20, ' ');
    } else if (list.startsWith("many:")) {
        QByteArray devices = "{\"name\":\"UVC Camera B\"}";
        for (int i = 1; i < list.mid(5).toInt(); ++i)
            devices += ",{\"name\":\"Cam " + QByteArray::number(i) + "\"}";
        list = "{\"devices\":[" + devices + "]}\n";
    }
    CPublisher::Options o = options(dir);
    o.forDevices = dir.filePath("devices.json");
    QVERIFY(!CTestEnv::writeFile(o.forDevices, list).isEmpty());
    const QString out = dir.filePath("site/uvc");

    CPublisher publisher(o);
    QString error;
    const bool ok = publisher.run(&error);
    if (firmware.isEmpty()) {
        QVERIFY(!ok);
        QVERIFY2(error.contains(message), qPrintable(error));
        QVERIFY(!QFileInfo::exists(out));
        return;
    }
    QVERIFY2(ok, qPrintable(error));
    QCOMPARE(fileFields(out + "/fw.xml", "device"), firmware);
    QStringList files;
    for (const QString& device : firmware)
        files << (device == "UVC Camera B" ? "cam b-16f963d247b0c10c.img"
                                           : "cam-c-4375c94faef5c4e1.7z");
    files.sort();
    QStringList found = QDir(out + "/firmware").entryList(QDir::Files);
    found.sort();
    QCOMPARE(found, files);
    // The application's package is written as always.
    QCOMPARE(fileFields(out + "/app.xml", "version"), QStringList{"2.0.0"});
    QString reason;
    QVERIFY2(CTrustCheck::verify(out + "/fw.xml", m_trustedKeys, &reason), qPrintable(reason));
}

void tst_Publish::checksumNames_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("published"); // the name in firmware/, <path> and <url>

    QTest::newRow("image: the first 16 hex digits of its SHA-256 before the suffix")
        << "cam b.img" << QByteArray("UVCSIMFW B\n") << "cam b-16f963d247b0c10c.img";
    QTest::newRow("version in the name: only the last suffix moves")
        << "cam-b-2.2.0.7z" << QByteArray("UVCSIMFW C\n") << "cam-b-2.2.0-4375c94faef5c4e1.7z";
    QTest::newRow("tar archive: its double suffix stays whole")
        << "cam.tar.gz" << QByteArray("tarball\n") << "cam-db54a0dc0e228817.tar.gz";
    QTest::newRow("no suffix: the checksum at the end")
        << "camimage" << QByteArray("plain\n") << "camimage-dacf36547c7774a0";
    QTest::newRow("a name that starts with a dot has no suffix")
        << ".img" << QByteArray("plain\n") << ".img-dacf36547c7774a0";
}

// Every file is published under a name that carries its checksum: a new publication never
// replaces the bytes behind a name an older catalog gives.
void tst_Publish::checksumNames()
{
    QFETCH(QString, file);
    QFETCH(QByteArray, content);
    QFETCH(QString, published);

    QTemporaryDir dir;
    QVERIFY(dir.isValid() && QDir().mkpath(dir.filePath("site")));
    QVERIFY(!CTestEnv::writeFile(dir.filePath("in/" + file), content).isEmpty());
    QVERIFY(!CTestEnv::writeFile(dir.filePath("in/publish.json"),
                                 "{\"firmware\": [{\"file\": \"" + file.toUtf8() +
                                     "\", \"device\": \"UVC Camera B\", \"version\": \"V2.2.0\"}]}")
                 .isEmpty());
    CPublisher publisher(options(dir));
    QString error;
    QVERIFY2(publisher.run(&error), qPrintable(error));
    const QString out = dir.filePath("site/uvc");
    QCOMPARE(QDir(out + "/firmware").entryList(QDir::Files | QDir::Hidden), QStringList{published});
    QCOMPARE(CTestEnv::readFile(out + "/firmware/" + published), content);
    QCOMPARE(fileFields(out + "/fw.xml", "path"), QStringList{published});
    QCOMPARE(fileFields(out + "/fw.xml", "url"),
             QStringList{"http://127.0.0.1:8080/uvc/firmware/" +
                         QString::fromLatin1(QUrl::toPercentEncoding(published))});
    // The program keeps it under that name, which it takes as a plain name.
    CLocalModel* model = CController::instance()->localModel();
    model->loadFirmwareCatalog(out + "/fw.xml");
    QCOMPARE(QFileInfo(model->firmwarePath("UVC Camera B")).fileName(), published);
}

void tst_Publish::republishKeepsThePreviousFiles_data()
{
    QTest::addColumn<QStringList>("releases"); // camera B's image in each publication, in order
    QTest::addColumn<bool>("prune");           // the last publication with --prune
    QTest::addColumn<QString>("before");       // done to the output before the last one
    QTest::addColumn<QStringList>("firmware"); // firmware/ after the last publication
    QTest::addColumn<QStringList>("app");      // app/ after it
    QTest::addColumn<QString>("notice");       // what the last run said, if anything

    const QString b1 = "cam b-16f963d247b0c10c.img";
    const QString b2 = "cam b-0c7404405f888db9.img";
    const QString b3 = "cam b-98a15074d43dca39.img";
    const QString c = "cam-c-4375c94faef5c4e1.7z";
    const QString pkg = "uvc-updater-2.0.0-01694671aec7e99f.7z";
    const QStringList app{pkg, pkg + ".sig"};
    QTest::newRow("the previous catalogs' files kept beside the new ones")
        << QStringList{"UVCSIMFW B\n", "UVCSIMFW B2\n"} << false << ""
        << QStringList{b2, b1, c} << app << "";
    QTest::newRow("files of two publications back dropped")
        << QStringList{"UVCSIMFW B\n", "UVCSIMFW B2\n", "UVCSIMFW B3\n"} << false << ""
        << QStringList{b2, b3, c} << app << "";
    QTest::newRow("the same file again: written once")
        << QStringList{"UVCSIMFW B\n", "UVCSIMFW B\n"} << false << "" << QStringList{b1, c}
        << app << "";
    QTest::newRow("--prune: only the new publication's files")
        << QStringList{"UVCSIMFW B\n", "UVCSIMFW B2\n"} << true << "" << QStringList{b2, c}
        << app << "";
    QTest::newRow("a previous file changed since: not kept, said")
        << QStringList{"UVCSIMFW B\n", "UVCSIMFW B2\n"} << false << "change" << QStringList{b2, c}
        << app
        << "firmware/" + b1 + " of the previous fw.xml is not kept: '" + "%OUT%/firmware/" + b1 +
               "' does not match the catalog's SHA-256";
    QTest::newRow("a previous file now a link: not followed, not kept")
        << QStringList{"UVCSIMFW B\n", "UVCSIMFW B2\n"} << false << "link" << QStringList{b2, c}
        << app << "firmware/" + b1 + " of the previous fw.xml is not kept: it is missing or no "
                  "regular file";
    QTest::newRow("the previous package kept with its signature")
        << QStringList{"UVCSIMFW B\n", "UVCSIMFW B\n"} << false << "package"
        << QStringList{b1, c}
        << QStringList{pkg, pkg + ".sig", "uvc-updater-2.0.1-6268c9cd94dde94b.7z",
                       "uvc-updater-2.0.1-6268c9cd94dde94b.7z.sig"}
        << "";
}

// A republication into the same output keeps the files the previous catalogs name, so a
// client that fetched those catalogs a moment before (or a host still serving them) finds
// every file they name, unchanged; older files go.
void tst_Publish::republishKeepsThePreviousFiles()
{
    QFETCH(QStringList, releases);
    QFETCH(bool, prune);
    QFETCH(QString, before);
    QFETCH(QStringList, firmware);
    QFETCH(QStringList, app);
    QFETCH(QString, notice);

    QTemporaryDir dir;
    QVERIFY(prepare(dir));
    const QString out = dir.filePath("site/uvc");
    CPublisher::Options o = options(dir);
    QString error;
    for (int i = 0; i < releases.size(); ++i) {
        const bool last = i == releases.size() - 1;
        CTestEnv::writeFile(dir.filePath("in/cam b.img"), releases.at(i).toUtf8());
        if (last) {
            QVERIFY(CTestEnv::readFile(out + "/fw.xml").size() > 0);
            QVERIFY(QFile::copy(out + "/fw.xml", dir.filePath("previous-fw.xml")));
            QVERIFY(QFile::copy(out + "/app.xml", dir.filePath("previous-app.xml")));
            o.prune = prune;
            const QString b1 = out + "/firmware/cam b-16f963d247b0c10c.img";
            if (before == "change") {
                CTestEnv::writeFile(b1, "UVCSIMFW X\n");
            } else if (before == "link") {
                QVERIFY(QFile::rename(b1, dir.filePath("elsewhere.img")));
                QVERIFY(QFile::link(dir.filePath("elsewhere.img"), b1));
            } else if (before == "package") {
                QVERIFY(QFile::exists(dir.filePath("in/uvc-updater-2.0.0.7z")));
                nextPackageVersion(dir);
            }
        }
        CPublisher publisher(o);
        QVERIFY2(publisher.run(&error), qPrintable(error));
        if (last) {
            notice.replace("%OUT%", out);
            QCOMPARE(publisher.notices().join('\n'), notice);
        }
    }

    QStringList found = QDir(out + "/firmware").entryList(QDir::Files | QDir::Hidden);
    found.sort();
    firmware.sort();
    QCOMPARE(found, firmware);
    found = QDir(out + "/app").entryList(QDir::Files | QDir::Hidden);
    found.sort();
    app.sort();
    QCOMPARE(found, app);
    // Nothing beside the output: the earlier folder is gone.
    QCOMPARE(QDir(dir.filePath("site"))
                 .entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
             QStringList{"uvc"});

    // What the previous catalogs name is there as they say, unless pruned or spoilt.
    const bool served = !prune && before != "change" && before != "link";
    for (const auto& [catalog, folder] : {std::pair<QString, QString>{"previous-fw.xml", "firmware"},
                                          {"previous-app.xml", "app"}}) {
        const QStringList paths = fileFields(dir.filePath(catalog), "path");
        const QStringList sums = fileFields(dir.filePath(catalog), "sha256");
        const QStringList sizes = fileFields(dir.filePath(catalog), "size");
        for (int i = 0; i < paths.size(); ++i) {
            CFileCheck check;
            QString reason;
            QVERIFY(CFileCheck::parse(sums.at(i), sizes.at(i), &check, &reason));
            const QString file = out + '/' + folder + '/' + paths.at(i);
            const bool changedOne = paths.at(i) == "cam b-16f963d247b0c10c.img" &&
                                    !firmware.contains(paths.at(i));
            QCOMPARE(check.matches(file, &reason), served || !changedOne);
            if (folder == "app" && served)
                QVERIFY2(CTrustCheck::verify(file, m_trustedKeys, &reason), qPrintable(reason));
        }
    }
    // The new catalogs name only what is there.
    for (const auto& [catalog, folder] :
         {std::pair<QString, QString>{"fw.xml", "firmware"}, {"app.xml", "app"}}) {
        for (const QString& path : fileFields(out + '/' + catalog, "path"))
            QVERIFY2(QFileInfo(out + '/' + folder + '/' + path).isFile(), qPrintable(path));
    }
}

// The files go first and the catalogs with their signatures last, both on disk and in the
// list printed for the upload: a copy made in that order never names a file not yet there.
// A signature is raw bytes: one that ends in a line break (one in 256 does) is kept whole.
void tst_Publish::previousSignatureKeptByteForByte()
{
    QTemporaryDir dir;
    QVERIFY(prepare(dir));
    const QString out = dir.filePath("site/uvc");
    CPublisher::Options o = options(dir);
    QString error;
    QVERIFY2(CPublisher(o).run(&error), qPrintable(error));
    const QString previous = out + "/app/uvc-updater-2.0.0-01694671aec7e99f.7z.sig";
    const QByteArray signature = QByteArray(63, 'x') + '\n';
    QVERIFY(QFile::remove(previous));
    QVERIFY(!CTestEnv::writeFile(previous, signature).isEmpty());

    QVERIFY(QFile::exists(dir.filePath("in/uvc-updater-2.0.0.7z")));
    nextPackageVersion(dir);
    CPublisher next(o);
    QVERIFY2(next.run(&error), qPrintable(error));
    QCOMPARE(next.notices(), QStringList());
    QCOMPARE(CTestEnv::readFile(previous), signature);
}

void tst_Publish::catalogsWrittenLast()
{
    QTemporaryDir dir;
    QVERIFY(prepare(dir));
    CPublisher publisher(options(dir));
    QString error;
    QVERIFY2(publisher.run(&error), qPrintable(error));
    const QString out = dir.filePath("site/uvc");
    const QStringList written = publisher.written();
    QVERIFY(written.size() > 4);
    QCOMPARE(written.mid(written.size() - 4),
             (QStringList{"fw.xml", "fw.xml.sig", "app.xml", "app.xml.sig"}));
    for (const auto& [catalog, folder] :
         {std::pair<QString, QString>{"fw.xml", "firmware"}, {"app.xml", "app"}}) {
        for (const QString& path : fileFields(out + '/' + catalog, "path")) {
            QVERIFY2(written.indexOf(folder + '/' + path) >= 0, qPrintable(path));
            QVERIFY(written.indexOf(folder + '/' + path) < written.indexOf(catalog));
        }
    }
    // On disk too: no file is newer than the first catalog.
    const QDateTime first = QFileInfo(out + "/fw.xml").fileTime(QFileDevice::FileModificationTime);
    for (const QString& file : written.mid(0, written.size() - 4))
        QVERIFY2(QFileInfo(out + '/' + file).fileTime(QFileDevice::FileModificationTime) <= first,
                 qPrintable(file));

    // The list uvc-publish prints is in the same order, and its help says so.
    QProcess tool;
    tool.start(QStringLiteral(UVC_PUBLISH_PATH),
               {"--input", dir.filePath("in"), "--output", dir.filePath("site/uvc"), "--base-url",
                "http://h/uvc", "--key", m_privateKey});
    QVERIFY(tool.waitForFinished(30000));
    QCOMPARE(tool.exitCode(), 0);
    const QStringList lines =
        QString::fromUtf8(tool.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
    QVERIFY(lines.size() > 4);
    QVERIFY2(lines.last().endsWith("/uvc/app.xml.sig"), qPrintable(lines.last()));
    QVERIFY(lines.at(lines.size() - 4).endsWith("/uvc/fw.xml"));
    QProcess help;
    help.start(QStringLiteral(UVC_PUBLISH_PATH), {"--help"});
    QVERIFY(help.waitForFinished(30000));
    const QString text = QString::fromUtf8(help.readAllStandardOutput());
    for (const char* word : {"--prune", "--check-hosted", "--trusted-keys",
                             "files first, catalogs and their signatures last"})
        QVERIFY2(text.contains(QLatin1String(word)), word);
}

void tst_Publish::checkHosted_data()
{
    QTest::addColumn<QString>("change"); // what is done to the site after publishing
    QTest::addColumn<QStringList>("args"); // more arguments to --check-hosted
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QStringList>("said"); // lines of the output (%URL: the site's address)

    const QString b = "%URL/firmware/cam%20b-16f963d247b0c10c.img";
    const QString c = "%URL/firmware/cam-c-4375c94faef5c4e1.7z";
    const QString pkg = "%URL/app/uvc-updater-2.0.0-01694671aec7e99f.7z";
    const QString problem = "1 problem(s) at %URL (2 catalogs and %1 files downloaded); fix what "
                            "is named above and run --check-hosted again.";
    QTest::newRow("as published: all good")
        << "" << QStringList() << 0
        << QStringList{"All good: 2 catalogs and 3 files at %URL download and verify as the "
                       "program checks them."};
    QTest::newRow("signing key rotated, catalogs signed by the new key alone: good")
        << "rotated" << QStringList() << 0
        << QStringList{"All good: 2 catalogs and 3 files at %URL"};
    QTest::newRow("key list signed by the new key alone: refused, and the catalogs with it")
        << "rotated-forged" << QStringList() << 1
        << QStringList{"The program refuses the key list %URL/keys.xml: ",
                       "The program refuses the catalog %URL/fw.xml: ",
                       "The program refuses the catalog %URL/app.xml: ",
                       "3 problem(s) at %URL"};
    QTest::newRow("after a republication, a host still serving the previous catalogs: good")
        << "republished-old-catalogs" << QStringList() << 0
        << QStringList{"All good: 2 catalogs and 3 files at %URL"};
    QTest::newRow("new catalogs uploaded before their files")
        << "new-catalogs-first" << QStringList() << 1
        << QStringList{"The file %URL/firmware/cam%20b-0c7404405f888db9.img (device \"UVC Camera "
                       "B\" version \"V2.2.0\" in fw.xml) cannot be downloaded: the server "
                       "answers HTTP 404 Not Found; upload it before the catalog that names it.",
                       problem.arg(2)};
    QTest::newRow("a file changed")
        << "write:firmware/cam b-16f963d247b0c10c.img=UVCSIMFW X\n" << QStringList() << 1
        << QStringList{"The file " + b + " does not match the SHA-256 that device \"UVC Camera "
                       "B\" version \"V2.2.0\" in fw.xml names: it was changed after publishing, "
                       "or a cache serves an old copy; upload the published file again.",
                       problem.arg(3)};
    QTest::newRow("a file missing")
        << "remove:firmware/cam-c-4375c94faef5c4e1.7z" << QStringList() << 1
        << QStringList{"The file " + c + " (device \"UVC Camera C\" version \"V3.1.0\" in "
                       "fw.xml) cannot be downloaded: the server answers HTTP 404 Not Found",
                       problem.arg(2)};
    // The server's error page is larger than the file: still a missing file.
    QTest::newRow("a missing file smaller than the server's error page")
        << "tiny" << QStringList() << 1
        << QStringList{"The file %URL/firmware/cam%20b-df7e70e5021544f4.img (device \"UVC Camera "
                       "B\" version \"V2.2.0\" in fw.xml) cannot be downloaded: the server answers "
                       "HTTP 404 Not Found; upload it before the catalog that names it.",
                       problem.arg(2)};
    QTest::newRow("a file longer than its size")
        << "write:firmware/cam b-16f963d247b0c10c.img=UVCSIMFW B\nmore\n" << QStringList() << 1
        << QStringList{"The file " + b + " is larger than the 11 bytes that device \"UVC Camera "
                       "B\" version \"V2.2.0\" in fw.xml says",
                       problem.arg(2)};
    QTest::newRow("a file shorter than its size")
        << "write:firmware/cam b-16f963d247b0c10c.img=UVCSI" << QStringList() << 1
        << QStringList{"The file " + b + " has 5 bytes, but device \"UVC Camera B\" version "
                       "\"V2.2.0\" in fw.xml says 11",
                       problem.arg(3)};
    QTest::newRow("a catalog's signature missing")
        << "remove:fw.xml.sig" << QStringList() << 1
        << QStringList{"The signature %URL/fw.xml.sig cannot be downloaded: the server answers "
                       "HTTP 404 Not Found; the program refuses the catalog without it",
                       problem.arg(1)};
    QTest::newRow("a catalog signed by another key")
        << "sign-other:app.xml" << QStringList() << 1
        << QStringList{"The program refuses the catalog %URL/app.xml: the signature of "
                       "%URL/app.xml is not from a trusted key.",
                       problem.arg(2)};
    QTest::newRow("a catalog changed after signing")
        << "write:fw.xml=<firmware/>" << QStringList() << 1
        << QStringList{"The program refuses the catalog %URL/fw.xml:", problem.arg(1)};
    QTest::newRow("a package's signature missing")
        << "remove:app/uvc-updater-2.0.0-01694671aec7e99f.7z.sig" << QStringList() << 1
        << QStringList{"The signature " + pkg + ".sig cannot be downloaded: the server answers "
                       "HTTP 404 Not Found; the program installs no package without it",
                       problem.arg(3)};
    QTest::newRow("a package signed by another key")
        << "sign-other:app/uvc-updater-2.0.0-01694671aec7e99f.7z" << QStringList() << 1
        << QStringList{"The package " + pkg + " is refused by its signature: the signature of " +
                       pkg + " is not from a trusted key.",
                       problem.arg(3)};
    QTest::newRow("catalogs of another product")
        << "product:cam-x" << QStringList() << 1
        << QStringList{"The program refuses the catalog %URL/fw.xml: it is for product \"cam-x\", "
                       "this program is \"uvc-updater\"",
                       "The program refuses the catalog %URL/app.xml: it is for product \"cam-x\"",
                       "2 problem(s) at %URL (2 catalogs and 0 files downloaded)"};
    QTest::newRow("checked for another channel")
        << "" << QStringList{"--channel", "beta"} << 1
        << QStringList{"The program refuses the catalog %URL/fw.xml: it is for channel "
                       "\"stable\", this program is \"beta\"",
                       "The program refuses the catalog %URL/app.xml: it is for channel",
                       "2 problem(s)"};
    QTest::newRow("a catalog that never ends: stopped at the bound")
        << "endless" << QStringList() << 1
        << QStringList{"The key list %URL/keys.xml cannot be downloaded: it is larger than 65536 "
                       "bytes",
                       "The catalog %URL/fw.xml cannot be downloaded: it is larger than 8388608 "
                       "bytes; upload it (after the files it names).",
                       "The catalog %URL/app.xml cannot be downloaded: it is larger than",
                       "3 problem(s) at %URL (0 catalogs and 0 files downloaded)"};
    QTest::newRow("catalogs generated two days ahead")
        << "ahead" << QStringList() << 1
        << QStringList{"The program refuses the catalog %URL/fw.xml: generated ",
                       "The program refuses the catalog %URL/app.xml: generated ",
                       "2 problem(s) at %URL (2 catalogs and 0 files downloaded)"};
    QTest::newRow("no trusted key: nothing can be checked")
        << "" << QStringList{"--trusted-keys", "%EMPTY"} << 1
        << QStringList{"There is no trusted key in %EMPTY, so no signature can be checked; give "
                       "--trusted-keys",
                       "1 problem(s) at %URL (0 catalogs and 0 files downloaded)"};
    QTest::newRow("not a web address") << "" << QStringList{"--check-hosted", "ftp://h/uvc"} << 1
                                       << QStringList{"The address \"ftp://h/uvc\" is no http or "
                                                      "https address without query",
                                                      "1 problem(s) at ftp://h/uvc"};
}

// uvc-publish --check-hosted fetches a site from the reference server as the program would
// and names each problem a client would meet in a sentence; exit 0 only when there is none.
void tst_Publish::checkHosted()
{
    QFETCH(QString, change);
    QFETCH(QStringList, args);
    QFETCH(int, exitCode);
    QFETCH(QStringList, said);

    QTemporaryDir dir;
    QVERIFY(prepare(dir));
    CUpdateServer server(dir.filePath("site"));
    QVERIFY(server.start());
    const QString url = server.url("/uvc");
    CPublisher::Options o = options(dir);
    o.baseUrl = url;
    // The check compares with this computer's clock.
    o.generated = QDateTime::currentDateTimeUtc().addSecs(-60);
    o.now = QDateTime();
    if (change.startsWith("product:"))
        o.product = change.section(':', 1);
    if (change == "tiny")
        CTestEnv::writeFile(dir.filePath("in/cam b.img"), "B");
    if (change == "ahead") {
        o.generated = QDateTime::currentDateTimeUtc().addDays(2);
        o.allowFuture = true;
    }
    QString error;
    QVERIFY2(CPublisher(o).run(&error), qPrintable(error));
    const QString site = dir.filePath("site/uvc");

    if (change.startsWith("write:")) {
        const QString what = change.mid(6);
        CTestEnv::writeFile(site + '/' + what.section('=', 0, 0), what.section('=', 1).toUtf8());
    } else if (change.startsWith("remove:")) {
        QVERIFY(QFile::remove(site + '/' + change.section(':', 1)));
    } else if (change.startsWith("sign-other:")) {
        CTestKey other;
        QVERIFY(other.isValid() && other.signFile(site + '/' + change.section(':', 1)));
    } else if (change == "tiny") {
        QVERIFY(QFile::remove(site + "/firmware/cam b-df7e70e5021544f4.img"));
    } else if (change == "endless") {
        server.setEndlessBody(true);
    } else if (change.startsWith("rotated")) {
        // The publisher's next key, then the next publication signed by it alone; "forged":
        // the list signed by the new key only, not by the one the program trusts.
        CTestKey newKey;
        QVERIFY(newKey.writePrivateKey(dir.filePath("new.key")));
        QProcess rotate;
        rotate.start(QStringLiteral(UVC_PUBLISH_PATH),
                     QStringList{"--rotate", "--output", site, "--key",
                      change == "rotated" ? m_privateKey : dir.filePath("new.key"), "--new-key",
                      dir.filePath("new.key"), "--retire", m_key.keyId()});
        QVERIFY(rotate.waitForFinished(30000));
        QVERIFY2(rotate.exitCode() == 0, rotate.readAllStandardError().constData());
        CPublisher::Options next = o;
        next.key = dir.filePath("new.key");
        QVERIFY2(CPublisher(next).run(&error), qPrintable(error));
    } else if (change == "republished-old-catalogs" || change == "new-catalogs-first") {
        // The next release, published into the same folder or into a new one.
        for (const QString& name : QStringList{"fw.xml", "fw.xml.sig", "app.xml", "app.xml.sig"})
            QVERIFY(QFile::copy(site + '/' + name, dir.filePath("old-" + QString(name))));
        CTestEnv::writeFile(dir.filePath("in/cam b.img"), "UVCSIMFW B2\n");
        CPublisher::Options next = o;
        if (change == "new-catalogs-first")
            next.output = dir.filePath("next");
        QVERIFY2(CPublisher(next).run(&error), qPrintable(error));
        for (const QString& name : QStringList{"fw.xml", "fw.xml.sig", "app.xml", "app.xml.sig"}) {
            QVERIFY(QFile::remove(site + '/' + name));
            QVERIFY(QFile::copy(change == "new-catalogs-first" ? next.output + '/' + name
                                                               : dir.filePath("old-" + QString(name)),
                                site + '/' + name));
        }
    }

    QTemporaryDir empty;
    QVERIFY(empty.isValid());
    QStringList arguments{"--check-hosted", url, "--trusted-keys", m_trustedKeys};
    for (int i = 0; i + 1 < args.size(); i += 2) {
        const int at = arguments.indexOf(args.at(i));
        if (at >= 0)
            arguments[at + 1] = args.at(i + 1);
        else
            arguments << args.at(i) << args.at(i + 1);
    }
    arguments.replaceInStrings("%EMPTY", empty.path());
    QProcess check;
    check.start(QStringLiteral(UVC_PUBLISH_PATH), arguments);
    // The server answers from this thread's event loop while the check runs.
    QTRY_VERIFY_WITH_TIMEOUT(check.state() == QProcess::NotRunning, 120000);
    const QString out = QString::fromUtf8(check.readAllStandardOutput());
    const QString err = QString::fromUtf8(check.readAllStandardError());
    QVERIFY2(check.exitStatus() == QProcess::NormalExit && check.exitCode() == exitCode,
             qPrintable(QString("exit %1\n%2%3").arg(check.exitCode()).arg(out, err)));
    const QStringList lines = out.split('\n', Qt::SkipEmptyParts);
    // One line per problem, then the summary.
    QCOMPARE(lines.size(), said.size());
    for (int i = 0; i < said.size(); ++i) {
        QString wanted = said.at(i);
        wanted.replace("%URL", url).replace("%EMPTY", empty.path());
        QVERIFY2(lines.at(i).startsWith(wanted), qPrintable(lines.at(i) + "\n" + wanted));
    }
}

// The check downloads at most its total: what the catalogs name beyond it is not fetched.
void tst_Publish::checkHostedTotalBound()
{
    QTemporaryDir dir;
    QVERIFY(prepare(dir));
    CUpdateServer server(dir.filePath("site"));
    QVERIFY(server.start());
    CPublisher::Options o = options(dir);
    o.baseUrl = server.url("/uvc");
    o.generated = QDateTime::currentDateTimeUtc();
    o.now = QDateTime();
    QString error;
    QVERIFY2(CPublisher(o).run(&error), qPrintable(error));

    CHostedCheck::Options options;
    options.url = server.url("/uvc");
    options.trustedKeys = m_trustedKeys;
    // The two firmware files are 11 bytes each.
    options.maxTotalBytes = 21;
    CHostedCheck check(options);
    QVERIFY(!check.run());
    QCOMPARE(check.problems(),
             QStringList{"The catalogs name more than 21 bytes of files, more than this check "
                         "downloads; " + server.url("/uvc/firmware/cam-c-4375c94faef5c4e1.7z") +
                         " and the files after it are not checked."});
    QCOMPARE(server.requestCount("/uvc/firmware/cam-c-4375c94faef5c4e1.7z"), 0);
    // With the package's 10 bytes, 32 in all.
    options.maxTotalBytes = 32;
    CHostedCheck enough(options);
    QVERIFY2(enough.run(), qPrintable(enough.problems().join('\n')));
}

// uvc-publish --rotate: the next key list in the folder, signed by the key trusted now and
// the new one.
void tst_Publish::rotate_data()
{
    QTest::addColumn<QString>("before");      // "", "list": one rotation done, "foreign"
    QTest::addColumn<QStringList>("args");    // %OUT, %OLD, %NEW, %OLDID
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<int>("version");
    QTest::addColumn<bool>("oldRetired");
    QTest::addColumn<QString>("said");        // on stderr when it fails

    const QStringList rotate{"--rotate", "--output", "%OUT", "--key", "%OLD", "--new-key", "%NEW"};
    QTest::newRow("first list: version 1") << "" << rotate << 0 << 1 << false << "";
    QTest::newRow("next list: version 2") << "list" << rotate << 0 << 2 << false << "";
    QTest::newRow("retiring the old key")
        << "" << rotate + QStringList{"--retire", "%OLDID"} << 0 << 1 << true << "";
    QTest::newRow("retired ids stay in the next list")
        << "retired" << rotate << 0 << 2 << true << "";
    QTest::newRow("no new key") << "" << QStringList{"--rotate", "--output", "%OUT", "--key", "%OLD"}
                                << 2 << 0 << false << "--rotate needs --new-key";
    QTest::newRow("a retired id that is no id")
        << "" << rotate + QStringList{"--retire", "old"} << 1 << 0 << false
        << "--retire old is no key id";
    QTest::newRow("threshold above the keys")
        << "" << rotate + QStringList{"--threshold", "3"} << 1 << 0 << false
        << "the threshold 3 is higher than the 2 keys";
    QTest::newRow("a folder that is no publication")
        << "foreign" << rotate << 1 << 0 << false << "holds no publication";
    QTest::newRow("--new-key without --rotate")
        << "" << QStringList{"--output", "%OUT", "--key", "%OLD", "--new-key", "%NEW"} << 2 << 0
        << false << "--new-key goes with --rotate";
}

void tst_Publish::rotate()
{
    QFETCH(QString, before);
    QFETCH(QStringList, args);
    QFETCH(int, exitCode);
    QFETCH(int, version);
    QFETCH(bool, oldRetired);
    QFETCH(QString, said);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    CTestKey newKey;
    QVERIFY(newKey.writePrivateKey(dir.filePath("new.key")));
    const QString out = dir.filePath("site");
    const auto tool = [](const QStringList& arguments, QString* err) {
        QProcess process;
        process.start(QStringLiteral(UVC_PUBLISH_PATH), arguments);
        process.waitForFinished(30000);
        *err = QString::fromUtf8(process.readAllStandardError());
        return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    };
    QString err;
    if (before == "list" || before == "retired") {
        QStringList first{"--rotate", "--output", out, "--key", m_privateKey, "--new-key",
                          dir.filePath("new.key")};
        if (before == "retired")
            first << "--retire" << m_key.keyId();
        QCOMPARE(tool(first, &err), 0);
    } else if (before == "foreign") {
        QVERIFY(!CTestEnv::writeFile(out + "/index.html", "someone's site\n").isEmpty());
    }
    args.replaceInStrings("%OUT", out);
    args.replaceInStrings("%OLDID", m_key.keyId());
    args.replaceInStrings("%OLD", m_privateKey);
    args.replaceInStrings("%NEW", dir.filePath("new.key"));
    const QByteArray listBefore = CTestEnv::readFile(out + "/keys.xml");
    QCOMPARE(tool(args, &err), exitCode);
    if (exitCode != 0) {
        QVERIFY2(err.contains(said), qPrintable(err));
        QCOMPARE(CTestEnv::readFile(out + "/keys.xml"), listBefore);
        return;
    }
    const QByteArray list = CTestEnv::readFile(out + "/keys.xml");
    QVERIFY2(list.contains("<version>" + QByteArray::number(version) + "</version>"),
             list.constData());
    QVERIFY(list.contains("<key id=\"" + newKey.keyId().toLatin1() + "\">"));
    QCOMPARE(list.contains("<key id=\"" + m_key.keyId().toLatin1() + "\">"), !oldRetired);
    QCOMPARE(list.contains("<retired>" + m_key.keyId().toLatin1() + "</retired>"), oldRetired);

    // Signed by the old and the new key, as the program checks it.
    CTrustedKeys both = CTrustedKeys::fromPath(m_trustedKeys);
    CTrustedKeys::Key key;
    QVERIFY(CTrustedKeys::parseKey(newKey.publicPem(), &key));
    both.add(key);
    QStringList signers;
    QString why;
    QVERIFY2(CKeyList::signers(list, CTestEnv::readFile(out + "/keys.xml.sigs"), both, &signers,
                               &why),
             qPrintable(why));
    signers.sort();
    QStringList expected{m_key.keyId(), newKey.keyId()};
    expected.sort();
    QCOMPARE(signers, expected);
}

// A publication written anew into the folder keeps its key list, byte for byte.
void tst_Publish::publicationKeepsKeyList()
{
    QTemporaryDir dir;
    QVERIFY(prepare(dir));
    CTestKey newKey;
    QVERIFY(newKey.writePrivateKey(dir.filePath("new.key")));
    const QString out = dir.filePath("out");
    QProcess rotation;
    rotation.start(QStringLiteral(UVC_PUBLISH_PATH), {"--rotate", "--output", out, "--key",
                                                      m_privateKey, "--new-key",
                                                      dir.filePath("new.key")});
    QVERIFY(rotation.waitForFinished(30000));
    QCOMPARE(rotation.exitCode(), 0);
    const QByteArray list = CTestEnv::readFile(out + "/keys.xml");
    const QByteArray sigs = CTestEnv::readFile(out + "/keys.xml.sigs");
    QVERIFY(!list.isEmpty() && !sigs.isEmpty());

    CPublisher::Options o = options(dir);
    o.output = out;
    o.key = dir.filePath("new.key");
    CPublisher publisher(o);
    QString error;
    QVERIFY2(publisher.run(&error), qPrintable(error));
    QCOMPARE(CTestEnv::readFile(out + "/keys.xml"), list);
    QCOMPARE(CTestEnv::readFile(out + "/keys.xml.sigs"), sigs);
    QVERIFY(publisher.written().contains("keys.xml"));
}

void tst_Publish::rollout_data()
{
    QTest::addColumn<QByteArray>("fields"); // added to camera B's entry in publish.json
    QTest::addColumn<QString>("share");     // <rollout> written; empty: none
    QTest::addColumn<QString>("since");     // its since attribute
    QTest::addColumn<QString>("message");   // when refused

    QTest::newRow("no rollout: released to all") << QByteArray() << "" << "" << "";
    QTest::newRow("25 %, since the publication's time")
        << QByteArray(R"("rollout": 25)") << "25" << "2026-12-16T14:00:00Z" << "";
    QTest::newRow("0 %: published, offered to nobody yet")
        << QByteArray(R"("rollout": 0)") << "0" << "2026-12-16T14:00:00Z" << "";
    QTest::newRow("100 % with its start")
        << QByteArray(R"("rollout": 100, "rollout-since": "2026-12-10T00:00:00Z")") << "100"
        << "2026-12-10T00:00:00Z" << "";
    QTest::newRow("a start with an offset, written in UTC")
        << QByteArray(R"("rollout": 5, "rollout-since": "2026-12-10T02:00:00+02:00")") << "5"
        << "2026-12-10T00:00:00Z" << "";
    QTest::newRow("101 refused") << QByteArray(R"("rollout": 101)") << "" << ""
                                 << "firmware entry 1: \"rollout\" must be a whole number from 0 to 100";
    QTest::newRow("-1 refused") << QByteArray(R"("rollout": -1)") << "" << ""
                                << "\"rollout\" must be a whole number from 0 to 100";
    QTest::newRow("25.5 refused") << QByteArray(R"("rollout": 25.5)") << "" << ""
                                  << "\"rollout\" must be a whole number from 0 to 100";
    QTest::newRow("a text refused") << QByteArray(R"("rollout": "25")") << "" << ""
                                    << "\"rollout\" must be a whole number from 0 to 100";
    QTest::newRow("a start that is no time refused")
        << QByteArray(R"("rollout": 25, "rollout-since": "yesterday")") << "" << ""
        << "\"rollout-since\" must be a time such as 2026-12-16T14:00:00Z";
    QTest::newRow("a start without a zone refused")
        << QByteArray(R"("rollout": 25, "rollout-since": "2026-12-10T00:00:00")") << "" << ""
        << "\"rollout-since\" must be a time such as";
    QTest::newRow("a start without a share refused")
        << QByteArray(R"("rollout-since": "2026-12-10T00:00:00Z")") << "" << ""
        << "\"rollout-since\" without \"rollout\"";
}

// "rollout" in publish.json becomes the entry's <rollout since="...">, under the catalog's
// signature, and the program holds the entry back for installations above the share.
void tst_Publish::rollout()
{
    QFETCH(QByteArray, fields);
    QFETCH(QString, share);
    QFETCH(QString, since);
    QFETCH(QString, message);

    QTemporaryDir dir;
    QVERIFY(prepare(dir));
    QByteArray text = kGoodDescription;
    if (!fields.isEmpty())
        text.replace("\"version\": \"V2.2.0\"", "\"version\": \"V2.2.0\", " + fields);
    CTestEnv::writeFile(dir.filePath("in/publish.json"), text);

    CPublisher publisher(options(dir));
    QString error;
    const QString out = dir.filePath("site/uvc");
    if (!message.isEmpty()) {
        QVERIFY(!publisher.run(&error));
        QVERIFY2(error.contains(message), qPrintable(error));
        QVERIFY(!QFileInfo::exists(out));
        return;
    }
    QVERIFY2(publisher.run(&error), qPrintable(error));
    QFile file(out + "/fw.xml");
    QDomDocument doc;
    QVERIFY(file.open(QIODevice::ReadOnly) && doc.setContent(&file));
    const QDomElement entry = doc.documentElement().firstChildElement("file");
    QCOMPARE(entry.firstChildElement("device").text(), QStringLiteral("UVC Camera B"));
    const QDomElement rollout = entry.firstChildElement("rollout");
    QCOMPARE(rollout.isNull(), share.isEmpty());
    QCOMPARE(rollout.text(), share);
    QCOMPARE(rollout.attribute("since"), since);
    // Camera C's entry has none.
    QVERIFY(entry.nextSiblingElement("file").firstChildElement("rollout").isNull());
    QVERIFY(CTrustCheck::verify(out + "/fw.xml", m_trustedKeys));

    // The program reads it: installations in a bucket below the share get the offer.
    CLocalModel* model = CController::instance()->localModel();
    model->loadFirmwareCatalog(out + "/fw.xml");
    const int cut = share.isEmpty() ? 100 : share.toInt();
    for (const int bucket : {0, 24, 25, 99}) {
        model->setRolloutBucket(bucket);
        QCOMPARE(model->firmwareVersion("UVC Camera B"),
                 bucket < cut ? QStringLiteral("V2.2.0") : QString());
        QCOMPARE(model->firmwareHeldBack("UVC Camera B", "V2.2.0"), bucket >= cut);
    }
    model->setRolloutBucket(99);
}

// Raising the share is publishing again: a newer generation time, which the program takes
// over the earlier catalog.
void tst_Publish::raisingRolloutIsANewPublication()
{
    QTemporaryDir dir;
    QVERIFY(prepare(dir));
    QByteArray text = kGoodDescription;
    text.replace("\"version\": \"V2.2.0\"", "\"version\": \"V2.2.0\", \"rollout\": 10");
    CTestEnv::writeFile(dir.filePath("in/publish.json"), text);
    CPublisher::Options o = options(dir);
    QString error;
    QVERIFY2(CPublisher(o).run(&error), qPrintable(error));
    const QString out = dir.filePath("site/uvc");
    QCOMPARE(fileFields(out + "/fw.xml", "rollout"), (QStringList{"10", ""}));

    text.replace("\"rollout\": 10", "\"rollout\": 50, \"rollout-since\": \"2026-12-16T14:00:00Z\"");
    CTestEnv::writeFile(dir.filePath("in/publish.json"), text);
    o.generated = o.generated.addSecs(3600);
    QVERIFY2(CPublisher(o).run(&error), qPrintable(error));
    QCOMPARE(fileFields(out + "/fw.xml", "rollout"), (QStringList{"50", ""}));
    QCOMPARE(rootField(out + "/fw.xml", "generated"), QStringLiteral("2026-12-16T15:00:00Z"));
    QVERIFY(CTrustCheck::verify(out + "/fw.xml", m_trustedKeys));
}

// --reports-url names where the program posts its update reports: in fw.xml only, under its
// signature, and only an http or https address.
void tst_Publish::reportsUrl_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<bool>("written");
    QTest::addColumn<QString>("inCatalog");

    QTest::newRow("https address") << "https://updates.example.com/reports" << true
                                   << "https://updates.example.com/reports";
    QTest::newRow("http address with a port")
        << "http://127.0.0.1:8080/reports" << true << "http://127.0.0.1:8080/reports";
    QTest::newRow("none: no element") << "" << true << "";
    QTest::newRow("ftp address: refused") << "ftp://updates.example.com/reports" << false << "";
    QTest::newRow("a file: refused") << "file:///var/reports" << false << "";
    QTest::newRow("no host: refused") << "https:///reports" << false << "";
    QTest::newRow("with a password: refused") << "https://u:p@updates.example.com/reports" << false
                                              << "";
}

void tst_Publish::reportsUrl()
{
    QFETCH(QString, url);
    QFETCH(bool, written);
    QFETCH(QString, inCatalog);
    QTemporaryDir dir;
    QVERIFY(prepare(dir));
    QStringList args = {"--input", dir.filePath("in"), "--output", dir.filePath("out"),
                        "--base-url", "http://h/uvc", "--key", m_privateKey};
    if (!url.isEmpty())
        args << "--reports-url" << url;
    QProcess publish;
    publish.start(QStringLiteral(UVC_PUBLISH_PATH), args);
    QVERIFY(publish.waitForFinished(30000));
    const QString errors = QString::fromUtf8(publish.readAllStandardError());
    QCOMPARE(publish.exitCode(), written ? 0 : 1);
    if (!written) {
        QVERIFY2(errors.contains("is not an http or https address"), qPrintable(errors));
        QVERIFY(!QFileInfo::exists(dir.filePath("out")));
        return;
    }
    QCOMPARE(rootField(dir.filePath("out/fw.xml"), "reports"), inCatalog);
    QCOMPARE(rootField(dir.filePath("out/app.xml"), "reports"), QString());
    QString reason;
    QVERIFY2(CTrustCheck::verify(dir.filePath("out/fw.xml"), m_trustedKeys, &reason),
             qPrintable(reason));
}

// --reports FILE: per model and offered version the count, successes, failures, the share
// that succeeded and the commonest failure kinds.
void tst_Publish::reportsSummary_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("json");

    const QByteArray okB = R"({"model":"Cam B","version-offered":"V2.2.0","result":"succeeded","failure":"none"})"
                           "\n";
    const QByteArray burnB = R"({"model":"Cam B","version-offered":"V2.2.0","result":"failed","failure":"burn"})"
                             "\n";
    const QByteArray gotB = R"({"model":"Cam B","version-offered":"V2.2.0","result":"failed","failure":"download"})"
                            "\n";
    const QByteArray okC = R"({"model":"Cam C","version-offered":"V3.1.0","result":"succeeded","failure":"none"})"
                           "\n";
    QTest::newRow("one success") << okB << "Cam B V2.2.0: 1 reported, 1 succeeded, 0 failed, 100 %\n"
                                 << R"({"rows":[{"count":1,"failed":0,"failures":[],"model":"Cam B","percent":100,"succeeded":1,"version":"V2.2.0"}],"skipped":0})";
    QTest::newRow("two of three failed, burn the commonest")
        << okB + burnB + gotB + burnB
        << "Cam B V2.2.0: 4 reported, 1 succeeded, 3 failed, 25 %; failures: burn 2, download 1\n"
        << R"({"rows":[{"count":4,"failed":3,"failures":[{"count":2,"failure":"burn"},{"count":1,"failure":"download"}],"model":"Cam B","percent":25,"succeeded":1,"version":"V2.2.0"}],"skipped":0})";
    QTest::newRow("two models, each its row")
        << okB + okC + burnB
        << "Cam B V2.2.0: 2 reported, 1 succeeded, 1 failed, 50 %; failures: burn 1\n"
           "Cam C V3.1.0: 1 reported, 1 succeeded, 0 failed, 100 %\n"
        << R"({"rows":[{"count":2,"failed":1,"failures":[{"count":1,"failure":"burn"}],"model":"Cam B","percent":50,"succeeded":1,"version":"V2.2.0"},{"count":1,"failed":0,"failures":[],"model":"Cam C","percent":100,"succeeded":1,"version":"V3.1.0"}],"skipped":0})";
    QTest::newRow("lines that are no report are passed over and counted")
        << QByteArray("garbage\n{\"model\":\"Cam B\"}\n") + okB
        << "Cam B V2.2.0: 1 reported, 1 succeeded, 0 failed, 100 %\nLines passed over (no report): 2\n"
        << R"({"rows":[{"count":1,"failed":0,"failures":[],"model":"Cam B","percent":100,"succeeded":1,"version":"V2.2.0"}],"skipped":2})";
    QTest::newRow("empty file") << QByteArray() << "No reports.\n" << R"({"rows":[],"skipped":0})";
}

void tst_Publish::reportsSummary()
{
    QFETCH(QByteArray, file);
    QFETCH(QString, text);
    QFETCH(QString, json);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    CTestEnv::writeFile(dir.filePath("reports.jsonl"), file);
    for (const bool asJson : {false, true}) {
        QProcess summary;
        QStringList args = {"--reports", dir.filePath("reports.jsonl")};
        if (asJson)
            args << "--json";
        summary.start(QStringLiteral(UVC_PUBLISH_PATH), args);
        QVERIFY(summary.waitForFinished(30000));
        QCOMPARE(summary.exitCode(), 0);
        QCOMPARE(QString::fromUtf8(summary.readAllStandardOutput()),
                 asJson ? json + '\n' : text);
    }
    // A link is not followed, and a file over 64 MiB is not read.
    QVERIFY(QFile::link(dir.filePath("reports.jsonl"), dir.filePath("link.jsonl")));
    QProcess linked;
    linked.start(QStringLiteral(UVC_PUBLISH_PATH), {"--reports", dir.filePath("link.jsonl")});
    QVERIFY(linked.waitForFinished(30000));
    QCOMPARE(linked.exitCode(), 1);
    QFile big(dir.filePath("big.jsonl"));
    QVERIFY(big.open(QIODevice::WriteOnly));
    QVERIFY(big.resize(64 * 1024 * 1024 + 1));
    big.close();
    QProcess tooBig;
    tooBig.start(QStringLiteral(UVC_PUBLISH_PATH), {"--reports", dir.filePath("big.jsonl")});
    QVERIFY(tooBig.waitForFinished(30000));
    QCOMPARE(tooBig.exitCode(), 1);
    QVERIFY(QString::fromUtf8(tooBig.readAllStandardError()).contains("over 67108864 bytes"));
}

QTEST_GUILESS_MAIN(tst_Publish)
#include "tst_publish.moc"
