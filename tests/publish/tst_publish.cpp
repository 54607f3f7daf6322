#include "CController.h"
#include "CFileCheck.h"
#include "CLocalModel.h"
#include "CPublisher.h"
#include "CTestEnv.h"
#include "CTestKey.h"
#include "CTrustCheck.h"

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
    QCOMPARE(CTestEnv::readFile(out + "/firmware/cam b.img"), QByteArray("UVCSIMFW B\n"));
    QCOMPARE(CTestEnv::readFile(out + "/firmware/cam-c.7z"), QByteArray("UVCSIMFW C\n"));
    QCOMPARE(CTestEnv::readFile(out + "/app/uvc-updater-2.0.0.7z"), QByteArray("PKG 2.0.0\n"));
    QVERIFY(QFileInfo(out + "/login.html").size() > 0);
    // A web server running as another user reads it.
    QVERIFY(QFileInfo(out).permissions().testFlag(QFileDevice::ReadOther));
    QVERIFY(QFileInfo(out).permissions().testFlag(QFileDevice::ExeOther));

    // The program's own reader finds every offer.
    CLocalModel* model = CController::instance()->localModel();
    model->loadFirmwareCatalog(out + "/fw.xml");
    QCOMPARE(model->firmwareCatalogUrl(), QStringLiteral("http://127.0.0.1:8080/uvc/fw.xml"));
    QCOMPARE(model->firmwareVersion("UVC Camera B"), QStringLiteral("V2.2.0"));
    QCOMPARE(model->firmwareFile("UVC Camera B"), QStringLiteral("cam b.img"));
    QCOMPARE(model->firmwareUrl("UVC Camera B"),
             QStringLiteral("http://127.0.0.1:8080/uvc/firmware/cam%20b.img"));
    QCOMPARE(model->firmwareVersion("uvc camera c"), QStringLiteral("V3.1.0"));
    QCOMPARE(model->firmwareUrl("UVC Camera C"),
             QStringLiteral("http://127.0.0.1:8080/uvc/firmware/cam-c.7z"));
    QVERIFY(!model->firmwarePath("UVC Camera B").isEmpty());
    QVERIFY(QDir().mkpath(CController::getPath(PATH_DATA)));
    QVERIFY(QFile::copy(out + "/app.xml", CController::getPath(PATH_DATA) + "/app.xml"));
    QVERIFY(model->loadAppCatalog(false));
    QCOMPARE(model->serverAppVersion(), QStringLiteral("2.0.0"));
    QCOMPARE(model->serverAppFile(), QStringLiteral("uvc-updater-2.0.0.7z"));
    QCOMPARE(model->serverAppUrl(),
             QStringLiteral("http://127.0.0.1:8080/uvc/app/uvc-updater-2.0.0.7z"));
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
    for (const QString& file : QStringList{"fw.xml", "app.xml", "app/uvc-updater-2.0.0.7z"}) {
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
    // Each version's own file.
    for (const QString& entry : written) {
        const QString version = entry.section(' ', -1);
        if (entry.startsWith("UVC Camera B"))
            QVERIFY(fileFields(catalog, "path").contains("cam-b-" + version + ".img"));
    }

    CLocalModel* model = CController::instance()->localModel();
    model->loadFirmwareCatalog(catalog);
    QCOMPARE(model->firmwareVersions("UVC Camera B"), versionsOfB);
    QCOMPARE(model->firmwareVersion("UVC Camera B"), versionsOfB.first());
    QCOMPARE(model->firmwareFile("UVC Camera B", versionsOfB.last()),
             "cam-b-" + versionsOfB.last() + ".img");
}

void tst_Publish::republish()
{
    QTemporaryDir dir;
    QVERIFY(prepare(dir));
    CPublisher::Options o = options(dir);
    QString error;
    QVERIFY2(CPublisher(o).run(&error), qPrintable(error));

    // The next release: camera B's image is replaced, the earlier files go with the folder.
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
    QCOMPARE(CTestEnv::readFile(out + "/firmware/cam b 2.img"), QByteArray("UVCSIMFW B2\n"));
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
    QCOMPARE(QDir(out + "/firmware").entryList(QDir::Files), QStringList{"cam b.img"});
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
        files << (device == "UVC Camera B" ? "cam b.img" : "cam-c.7z");
    files.sort();
    QStringList found = QDir(out + "/firmware").entryList(QDir::Files);
    found.sort();
    QCOMPARE(found, files);
    // The application's package is written as always.
    QCOMPARE(fileFields(out + "/app.xml", "version"), QStringList{"2.0.0"});
    QString reason;
    QVERIFY2(CTrustCheck::verify(out + "/fw.xml", m_trustedKeys, &reason), qPrintable(reason));
}

QTEST_GUILESS_MAIN(tst_Publish)
#include "tst_publish.moc"
