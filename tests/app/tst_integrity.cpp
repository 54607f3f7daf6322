// The running program with a trusted key against the reference server, serving a folder that
// uvc-publish made, and the simulator: signed catalogs, firmware checked against the catalog
// before every burn, and an older signed catalog refused.
#include "CController.h"
#include "CDeviceListView.h"
#include "CDeviceThread.h"
#include "CDeviceView.h"
#include "CDownloadThread.h"
#include "CGuiFrontEnd.h"
#include "CLocalModel.h"
#include "CMainView.h"
#include "CMessageProbe.h"
#include "CSettings.h"
#include "CSimCamera.h"
#include "CTaskRecorder.h"
#include "CTaskWait.h"
#include "CTestEnv.h"
#include "CTestKey.h"
#include "CUpdateServer.h"
#include "CWindow.h"

#include <QCryptographicHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QSysInfo>
#include <QtTest>

#include <memory>

namespace {

// The image offered for "Cam Plain" V1.2.0 is 26 bytes long. The size message checked in
// alteredOnDiskIsFetchedAgain depends on that count, and its SHA-256 also names the served file.
const char kImage[] = "UVCSIMFW Cam Plain V1.2.0\n";
// Newer than anything the installation shipped with; the replayed catalog is older.
const char kGenerated[] = "2026-12-10T00:00:00Z";
const char kOlder[] = "2026-12-09T00:00:00Z";

} // namespace

// The cases share one session and one served folder, and Qt Test runs them in the order they are
// declared. The first case starts the program. The burn cases reuse the card and the downloaded
// image that earlier cases left, and the last case publishes over the served folder.
class tst_Integrity : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();

    void signedCatalogsOfferNewerFirmware();
    void burnRuns();
    void alteredOnDiskIsFetchedAgain();
    void tamperedDownloadFailsWithoutBurn();
    void olderSignedCatalogIsRefused();

private:
    void publish(const QString& version, const QByteArray& image, const QString& generated);
    void useCamera(const QString& version);
    void refresh();
    void clickUpdate();
    // Looks up the camera's card by its device key. It returns null while the window has no device
    // list or the list has no card for SIM-1.
    CDeviceView* card()
    {
        auto* list = CController::instance()->mainWindow()->findChild<CDeviceListView*>();
        return list ? list->findCard(CSimCamera::deviceKey("SIM-1")) : nullptr;
    }
    // Dereferences card() without a check, so it is only called once a card is known to exist.
    QString cardVersion() { return card()->findChild<QLabel*>("lblCurVerNo")->text(); }
    // uvc-publish names a file with the first 16 hex digits of its SHA-256 before the suffix.
    static QString servedImage()
    {
        // The name is the hash of kImage, so any change to the image bytes also changes the served
        // and local file names.
        return QStringLiteral("cam-b-%1.img")
            .arg(QString::fromLatin1(
                QCryptographicHash::hash(kImage, QCryptographicHash::Sha256).toHex().left(16)));
    }
    // The program keeps a download under the data folder, in a folder for the device and then one
    // for the version, named like the served file.
    QString localImage() const { return m_env->dataFolder() + "/Cam Plain/V1.2.0/" + servedImage(); }

    std::unique_ptr<CTestEnv> m_env;
    // The folder the server serves; uvc-publish writes its output into the "uvc" subfolder of it.
    QTemporaryDir m_www;
    QTemporaryDir m_runtime;
    std::unique_ptr<CUpdateServer> m_server;
    CTestKey m_key;
    QString m_simConfig;
    // How the tasks and runs of the session ended.
    CTaskRecorder m_outcomes;
};

// The steps run in order: environment and runtime directory, SDK library, simulator, server, keys
// and catalogs. Publishing comes last because it needs the server's URL and the private key.
void tst_Integrity::initTestCase()
{
    // Set before any part of the program is created, so whatever it puts in the runtime directory
    // lands in a folder of this run's own.
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(m_runtime.path()));
    m_env = std::make_unique<CTestEnv>();
    QVERIFY(m_env->isValid() && m_www.isValid() && m_key.isValid());
    // QFile::copy does not overwrite, so this fails if a library is already at the runtime path.
    QVERIFY(QFile::copy(QStringLiteral(UVC_STAGE_DIR "/res/runtime/libSDK_x86.so"),
                        CController::getPath(PATH_RUNTIME) + "/libSDK_x86.so"));
    m_simConfig = m_env->root() + "/sim/sim-devices.json";
    qputenv("UVC_SIM_CONFIG", QFile::encodeName(m_simConfig));
    // The camera starts at V1.0.0, so the published V1.2.0 is newer and its card offers an update.
    useCamera("V1.0.0");

    m_server = std::make_unique<CUpdateServer>(m_www.path());
    // Port 0 lets the server take any free port, which is why every URL below comes from url()
    // rather than a fixed address.
    QVERIFY(m_server->start(0));

    const QString configs = m_env->appFolder() + "/configs";
    // The public key under trusted-keys is what the program checks catalog signatures against. The
    // private key stays outside the application folder and is used only by uvc-publish.
    QVERIFY(m_key.writePublicKey(configs + "/trusted-keys/release.pem"));
    QVERIFY(m_key.writePrivateKey(m_env->root() + "/keys/release.key"));
    CTestEnv::writeFile(configs + "/app.xml",
                        QStringLiteral("<application><url>%1</url>"
                                       "<file><os>%2</os><version>1.0.0</version>"
                                       "<path>uvc-1.0.0.7z</path><url>%3</url></file>"
                                       "</application>")
                            .arg(m_server->url("/uvc/app.xml"), QSysInfo::kernelType(),
                                 m_server->url("/uvc/app/uvc-1.0.0.7z"))
                            .toUtf8());
    // The local firmware catalog holds only the served catalog's URL, so every firmware offer has
    // to come from the signed catalog on the server.
    CTestEnv::writeFile(configs + "/fw.xml", QStringLiteral("<firmware><url>%1</url></firmware>")
                                                 .arg(m_server->url("/uvc/fw.xml"))
                                                 .toUtf8());
    publish("V1.2.0", kImage, kGenerated);
}

void tst_Integrity::cleanupTestCase()
{
    // The controller is released first, then the server it was configured against.
    CController::release();
    m_server.reset();
}

// What the publisher does: uvc-publish makes the served folder from the release files (the
// image as cam-b.img and the installed application's package) with signed catalogs that
// carry sizes, SHA-256 and the generation time.
void tst_Integrity::publish(const QString& version, const QByteArray& image,
                            const QString& generated)
{
    QTemporaryDir release;
    QVERIFY(release.isValid());
    // The release folder lives only for this call; uvc-publish copies what it needs into the
    // served folder.
    CTestEnv::writeFile(release.filePath("cam-b.img"), image);
    CTestEnv::writeFile(release.filePath("uvc-1.0.0.7z"), "package of the installed version");
    CTestEnv::writeFile(release.filePath("publish.json"),
                        QStringLiteral("{\"firmware\": [{\"file\": \"cam-b.img\", "
                                       "\"device\": \"Cam Plain\", \"version\": \"%1\"}], "
                                       "\"packages\": [{\"file\": \"uvc-1.0.0.7z\", "
                                       "\"os\": \"%2\", \"version\": \"1.0.0\"}]}")
                            .arg(version, QSysInfo::kernelType())
                            .toUtf8());
    QProcess tool;
    // Merged channels let QVERIFY2 print everything the tool wrote when it fails.
    tool.setProcessChannelMode(QProcess::MergedChannels);
    tool.start(QStringLiteral(UVC_PUBLISH_PATH),
               {"--input", release.path(), "--output", m_www.filePath("uvc"), "--base-url",
                m_server->url("/uvc"), "--key", m_env->root() + "/keys/release.key", "--generated",
                generated});
    QVERIFY(tool.waitForFinished(30000));
    QVERIFY2(tool.exitStatus() == QProcess::NormalExit && tool.exitCode() == 0,
             tool.readAll().constData());
    // Without sha256 entries the catalog would give the later cases no digest to check downloads
    // against.
    QVERIFY(CTestEnv::readFile(m_www.filePath("uvc/fw.xml")).contains("<sha256>"));
}

void tst_Integrity::useCamera(const QString& version)
{
    // The simulator keeps a burnt version in this state file. Removing it puts the camera back at
    // the version written here, which is how later cases return it to V1.0.0 after a burn.
    QFile::remove(m_simConfig + ".state");
    const QJsonObject camera{{"serial", "SIM-1"}, {"name", "Cam Plain"}, {"version", version},
                             {"vid", 0x2BAF},     {"pid", 0x1001},       {"burnMs", 300}};
    CTestEnv::writeFile(m_simConfig,
                        QJsonDocument(QJsonObject{{"devices", QJsonArray{camera}}}).toJson());
}

void tst_Integrity::refresh()
{
    // Waits for idle first, so the baseline count is not taken while an earlier task is still
    // ending.
    QVERIFY(CTaskWait::idle());
    const int scans = m_outcomes.tasks(TASK_REFRESH_DEVICES);
    CController::instance()->mainView()->btnRefreshClick();
    // Exactly one more refresh task and idle means the scan that this click started has finished.
    QTRY_VERIFY_WITH_TIMEOUT(m_outcomes.tasks(TASK_REFRESH_DEVICES) == scans + 1 &&
                                 CTaskWait::idle(),
                             20000);
    QVERIFY(card() && card()->canUpdate());
}

void tst_Integrity::clickUpdate()
{
    // The wait below asks for more, not exactly one more, because one click can end more than one
    // update task.
    const int updates = m_outcomes.tasks(TASK_UPDATE_DEVICES);
    card()->findChild<QPushButton*>("btnUpdate")->click();
    QTRY_VERIFY_WITH_TIMEOUT(
        m_outcomes.tasks(TASK_UPDATE_DEVICES) > updates && CTaskWait::idle(), 30000);
}

void tst_Integrity::signedCatalogsOfferNewerFirmware()
{
    CController* controller = CController::instance();
    // The front end and the recorder are attached before startUp, so the start-up check's end is
    // counted.
    CGuiFrontEnd::attach(controller);
    m_outcomes.attach(controller);
    controller->startUp(false);
    QTRY_VERIFY_WITH_TIMEOUT(
        m_outcomes.tasks(TASK_CHECK_ALL) == 1 && CTaskWait::idle(), 30000);
    // Passing true counts only the checks that succeeded.
    QCOMPARE(m_outcomes.tasks(TASK_CHECK_ALL, true), 1);
    // No log line mentions a refusal, so both signed catalogs were accepted.
    QCOMPARE(CMessageProbe::countLines("refused"), 0);
    QVERIFY(card() && card()->canUpdate());
    QCOMPARE(controller->localModel()->firmwareVersion("Cam Plain"), QString("V1.2.0"));
    // Verification is on by default once a key is installed.
    QCOMPARE(CSettings::instance().value(SettingKey::VerifyCatalogs), QString("true"));
    QCOMPARE(CSettings::instance().value(SettingKey::MaxCatalogAgeDays), QString("30"));
}

void tst_Integrity::burnRuns()
{
    // Clearing the log first makes requestCount see only this update's requests.
    m_server->clearLog();
    clickUpdate();
    QCOMPARE(m_outcomes.runs(RUN_BURN_FIRMWARE, true), 1);
    QCOMPARE(cardVersion(), QString("V1.2.0"));
    // Exactly one fetch of the served image, under its hashed name.
    QCOMPARE(m_server->requestCount("/uvc/firmware/" + servedImage()), 1);
    QCOMPARE(CTestEnv::readFile(localImage()), QByteArray(kImage));
}

void tst_Integrity::alteredOnDiskIsFetchedAgain()
{
    // Still an image the device would take: only the checksum tells it from the real one.
    CTestEnv::writeFile(localImage(), QByteArray(kImage) + "altered");
    // The first burn left the camera at V1.2.0; this resets it so the card offers the update
    // again.
    useCamera("V1.0.0");
    refresh();
    m_server->clearLog();
    clickUpdate();
    // The session's second successful burn.
    QCOMPARE(m_outcomes.runs(RUN_BURN_FIRMWARE, true), 2);
    QCOMPARE(cardVersion(), QString("V1.2.0"));
    QCOMPARE(m_server->requestCount("/uvc/firmware/" + servedImage()), 1);
    QCOMPARE(CTestEnv::readFile(localImage()), QByteArray(kImage));
    // The file on disk was 26 + 7 = 33 bytes against the catalog's 26, so the size check alone
    // caught it.
    QCOMPARE(
        CMessageProbe::countLines(QStringLiteral("'%1' has 33 bytes, the catalog says 26, removed; "
                                                 "fetched again")
                                      .arg(localImage())),
        1);
}

void tst_Integrity::tamperedDownloadFailsWithoutBurn()
{
    // With no local copy left, the update has to download the served file.
    QVERIFY(QFile::remove(localImage()));
    // Same size, other bytes: the size check passes, the digest does not.
    CTestEnv::writeFile(m_www.filePath("uvc/firmware/" + servedImage()), "UVCSIMFW Cam Plain V1.2.1\n");
    useCamera("V1.0.0");
    refresh();
    const int burns = m_outcomes.runs(RUN_BURN_FIRMWARE);
    clickUpdate();
    // Restored right after the update, so the served folder matches the catalog again for the last
    // case.
    CTestEnv::writeFile(m_www.filePath("uvc/firmware/" + servedImage()), kImage);

    // The only failed update task of the session.
    QCOMPARE(m_outcomes.tasks(TASK_UPDATE_DEVICES, false), 1);
    QVERIFY(card()->findChild<QPushButton*>("btnStatusFail")->isVisible());
    // No burn run reached the device worker, the only caller of the SDK's burnToFlash; the
    // simulator keeps no burnt version either.
    QCOMPARE(m_outcomes.runs(RUN_BURN_FIRMWARE), burns);
    // useCamera removed the state file, and no burn wrote a new one.
    QVERIFY(!QFile::exists(m_simConfig + ".state"));
    QCOMPARE(cardVersion(), QString("V1.0.0"));
    QVERIFY(!QFile::exists(localImage()));
    QCOMPARE(
        CMessageProbe::countLines(
            QStringLiteral("'%1' does not match the catalog's SHA-256, removed").arg(localImage())),
        1);
}

void tst_Integrity::olderSignedCatalogIsRefused()
{
    // A replay: signed by the right key, but older than the catalog accepted at the start,
    // and holding the camera back at an older firmware.
    publish("V1.1.0", "UVCSIMFW Cam Plain V1.1.0\n", kOlder);
    // A copy of the catalog the program keeps in its data folder; after the refusal it must be
    // unchanged byte for byte.
    const QByteArray kept = CTestEnv::readFile(m_env->dataFolder() + "/fw.xml");
    const int detections = m_outcomes.tasks(TASK_DETECT);
    // A detection fetches the catalogs again and meets the older one just published.
    CController::instance()->startDetectRT();
    QTRY_VERIFY_WITH_TIMEOUT(m_outcomes.tasks(TASK_DETECT) == detections + 1 &&
                                 CTaskWait::idle(),
                             30000);
    QCOMPARE(CMessageProbe::countLines(
                 QStringLiteral("Catalog %1 refused (generated %2, older than the %3 "
                                "accepted before); the last good catalog stays")
                     .arg(m_server->url("/uvc/fw.xml"), kOlder, kGenerated)),
             1);
    // The model still offers the version from the catalog accepted at the start.
    QCOMPARE(CController::instance()->localModel()->firmwareVersion("Cam Plain"),
             QString("V1.2.0"));
    QCOMPARE(CTestEnv::readFile(m_env->dataFolder() + "/fw.xml"), kept);
    // The camera is still at V1.0.0 from the tampered-download case, so the kept catalog still
    // offers it an update.
    QVERIFY(card() && card()->canUpdate());
}

QTEST_MAIN(tst_Integrity)
#include "tst_integrity.moc"
