// The running program in one process: the controller with its window, the real workers,
// the reference update server, 7-Zip and the device simulator.
#include "CButton.h"
#include "CContentView.h"
#include "CController.h"
#include "CDeviceListView.h"
#include "CDeviceThread.h"
#include "CDeviceView.h"
#include "CDownloadThread.h"
#include "CFileLock.h"
#include "CGuiFrontEnd.h"
#include "CLocalChannel.h"
#include "CLocalModel.h"
#include "CMainView.h"
#include "CMessageProbe.h"
#include "CRangeResume.h"
#include "CServerFixture.h"
#include "CSettingView.h"
#include "CSimCamera.h"
#include "CTaskRecorder.h"
#include "CTaskWait.h"
#include "CTestEnv.h"
#include "CTitleBar.h"
#include "CUpdateHistory.h"
#include "CUpgradeJournal.h"
#include "CVersionDialog.h"
#include "CWindow.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QListWidget>
#include <QLocalServer>
#include <QLocalSocket>
#include <QScopeGuard>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QSysInfo>
#include <QTableWidget>
#include <QtTest>

#include <cerrno>
#include <functional>
#include <memory>

#include <sys/file.h>

namespace {

// A thin wrapper that keeps the camera lists short. The extra object carries per-camera simulator
// switches used below, such as burnMs, failBurnAt, absentAfterBurnMs and neverBackAfterBurn.
QJsonObject cam(const QString& serial, const QString& name, const QString& version,
                const QJsonObject& extra = QJsonObject())
{
    return CSimCamera::camera(serial, name, version, extra);
}

// Reads one field of a history record as a QString, for the fields the history cases compare.
QString field(const AArray& record, const char* key)
{
    return record.value(key).toQString();
}

// What a card shows, sampled often enough to see every state it passes through.
struct CardLook
{
    // The update button's text names the stage. The sequences checked below use "Pending",
    // "Downloading", "Updating" and "Update".
    QString button;
    bool enabled = false;
    // ok and failed record whether the card's OK and fail status buttons are shown.
    bool ok = false;
    bool failed = false;
    // All four fields are compared, so sample() appends a look only when something on the card
    // changed.
    bool operator==(const CardLook& o) const
    {
        return button == o.button && enabled == o.enabled && ok == o.ok && failed == o.failed;
    }
};

// Records, per serial, each distinct look of a card and the values its progress bar passed
// through. The timer only fires while the event loop runs, as it does inside the QTRY waits. The
// cases therefore call sample() once more at the end, so the final state is recorded even if the
// last tick came earlier.
class CardRecorder : public QObject
{
public:
    explicit CardRecorder(const QStringList& serials) : m_serials(serials)
    {
        connect(&m_timer, &QTimer::timeout, this, [this] { sample(); });
        // Sampling every 5 ms is often enough to catch short stages, such as Pending, or the
        // download of a small image.
        m_timer.start(5);
    }

    static CDeviceView* card(const QString& serial)
    {
        auto* list = CController::instance()->mainWindow()->findChild<CDeviceListView*>();
        return list ? list->findCard(CSimCamera::deviceKey(serial)) : nullptr;
    }

    void sample()
    {
        for (const QString& serial : m_serials) {
            // A card that does not exist yet, for example before a scan lists the camera, is
            // skipped rather than recorded.
            CDeviceView* view = card(serial);
            if (!view)
                continue;
            auto* button = view->findChild<QPushButton*>("btnUpdate");
            // isHidden() reads each widget's own flag, so the look is the same whether or not the
            // window itself is shown.
            CardLook look{button->text(), button->isEnabled(),
                          !view->findChild<QPushButton*>("btnStatusOK")->isHidden(),
                          !view->findChild<QPushButton*>("btnStatusFail")->isHidden()};
            QList<CardLook>& seen = m_looks[serial];
            // Only changes are kept: a hundred identical samples during a burn add a single entry.
            if (seen.isEmpty() || !(seen.last() == look))
                seen.append(look);
            auto* bar = view->findChild<QProgressBar*>("pbr");
            // Each stage (download, burn) fills the bar on its own.
            QList<int>& values = m_progress[serial + '/' + look.button];
            // A hidden bar is not read, and a repeated value is dropped, so each list holds the
            // distinct values the bar showed while visible.
            if (!bar->isHidden() && (values.isEmpty() || values.last() != bar->value()))
                values.append(bar->value());
        }
    }

    // Collapses runs of looks with the same text. Looks of Pending, Pending (enabled changed),
    // Downloading, Updating and Update give Pending, Downloading, Updating, Update.
    QStringList buttons(const QString& serial) const
    {
        QStringList texts;
        for (const CardLook& look : m_looks.value(serial)) {
            if (texts.isEmpty() || texts.last() != look.button)
                texts << look.button;
        }
        return texts;
    }
    CardLook last(const QString& serial) const
    {
        // For a serial never seen, size() - 1 is -1, and QList::value returns a default CardLook
        // with empty text and all flags false. A wait on ok or failed therefore keeps waiting
        // until a look has been recorded.
        return m_looks.value(serial).value(m_looks.value(serial).size() - 1);
    }
    QList<int> progress(const QString& serial, const QString& stage) const
    {
        // Empty when the stage was never seen with the bar visible.
        return m_progress.value(serial + '/' + stage);
    }

private:
    QStringList m_serials;
    QTimer m_timer;
    QMap<QString, QList<CardLook>> m_looks;
    QMap<QString, QList<int>> m_progress;
};

} // namespace

// Each case runs a session of its own (see init()). All of them share one server, one simulator
// configuration and one companion, set up once in initTestCase.
class tst_Tasks : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanupTestCase();

    void startUpCheckThenTwoQueuedUpdates();
    void lowBatteryAsksFirst_data();
    void lowBatteryAsksFirst();
    void cameraInUseFailsWithRetry();
    void otherVersionFromTheCard_data();
    void otherVersionFromTheCard();
    void fileOnDiskGoesStraightToUpdating();
    void folderAtFirmwarePathIsNoFile();
    void droppedDownloadFailsOnlyThatCard();
    void droppedDownloadResumes();
    void failedBurn();
    void historyOfTheSession();
    void readBackVerified_data();
    void readBackVerified();
    void failedCardSaysWhy_data();
    void failedCardSaysWhy();
    void camerasHeldSayWhy_data();
    void camerasHeldSayWhy();
    void unsafeDeviceNameFailsThatCard();
    void detectionNotice();
    void failedFetchKeepsInstalledVersion();
    void serverNoticeClearedByRetry();
    void updateFolderInTheWindow();
    void updateFolderForOtherCameras();
    void noCameraSaysWhatToDo();
    void missingSdkSaysWhatToDo_data();
    void missingSdkSaysWhatToDo();
    void packageManagedApp_data();
    void packageManagedApp();
    void earlierAppUpdateSaid_data();
    void earlierAppUpdateSaid();
    void refusedRunEndsItsTask();
    void handedOutRunClearsDone();
    void closeWithoutTrayExits();
    void exitWaitsForDownload();
    void releaseDuringBurnWaitsForIt();
    void companionThatComesLater();

private:
    // Starts the program and waits for its check at the start to end.
    void startSession();
    // The image as an earlier download left it in the data folder.
    void placeDownload(const QString& device, const QString& version, const QString& file);
    void useCameras(const QJsonArray& cameras);
    void serveCatalogs(const QString& appVersion, const QString& firmwareEntries);
    QString firmwareEntry(const QString& device, const QString& version, const QString& file);
    QString image(const QString& name, const QString& product, const QString& version,
                  int padding = 0);
    void refresh();
    // Idle means no task is current and no device is waiting, as the first case's comments say;
    // the wait is up to ms milliseconds.
    bool waitIdle(int ms = 30000);
    CDeviceView* card(const QString& serial) { return CardRecorder::card(serial); }
    QString label(const QString& name)
    {
        auto* l = CController::instance()->mainWindow()->findChild<QLabel*>(name);
        return l ? l->text() : QString();
    }

    std::unique_ptr<CTestEnv> m_env;
    CServerFixture m_server;
    QString m_simConfig;
    // The companion's local server listens under the name the updater connects to. Its peers, and
    // everything they sent, are kept in the next two members.
    QLocalServer m_companion;
    QList<QLocalSocket*> m_companionPeers;
    // Bytes from all peers are appended together, so two "Exit" messages read as "ExitExit".
    QByteArray m_companionBytes;
    // The firmware entries every session serves; some cases serve extra entries in addition to
    // these.
    QString m_entries;
    // UTC time taken in init(); it is the lower bound for a history record's start.
    QDateTime m_sessionStart;
    // How the tasks and runs of the current session ended.
    CTaskRecorder m_outcomes;
};

void tst_Tasks::initTestCase()
{
    m_env = std::make_unique<CTestEnv>();
    QVERIFY(m_env->isValid());
    // The archiver is needed below to pack cam-c.7z.
    QVERIFY(!CTestEnv::sevenZip().isEmpty());
    QVERIFY(QFile::copy(QStringLiteral(UVC_STAGE_DIR "/res/runtime/libSDK_x86.so"),
                        CController::getPath(PATH_RUNTIME) + "/libSDK_x86.so"));
    m_simConfig = m_env->root() + "/sim/sim-devices.json";
    // Set before any controller exists, so the simulator behind the SDK reads this file from the
    // first scan.
    qputenv("UVC_SIM_CONFIG", QFile::encodeName(m_simConfig));
    // The guards before a burn read these trees, empty unless a case fills them.
    qputenv("UVC_POWER_SUPPLY_ROOT", QFile::encodeName(m_env->root() + "/fake-power"));
    qputenv("UVC_SYSFS_ROOT", QFile::encodeName(m_env->root() + "/fake-sys"));
    qputenv("UVC_PROC_ROOT", QFile::encodeName(m_env->root() + "/fake-proc"));

    // The simulated cameras need no time to restart and the companion here lets go at once.
    // A check or download keeps its least time, so that the cards are sampled in each state
    // however slow the machine (or a sanitized build) is.
    qputenv("UVC_PAUSE_BURN_SETTLE_MS", "0");
    qputenv("UVC_PAUSE_COMPANION_LET_GO_MS", "0");

    // Started before the configurations are written, because they embed the fixture's URLs.
    QVERIFY(m_server.start());
    // Short pauses between the tries of a download that broke off.
    CRangeResume::setPauses({20, 40, 80});

    const QString configs = m_env->appFolder() + "/configs";
    // The application catalog installed with the program describes version 1.0.0 for this kernel
    // type. It carries the served catalog's URL and the fixture's account element.
    CTestEnv::writeFile(configs + "/app.xml",
                        QStringLiteral("<application><url>%1</url>"
                                       "%2"
                                       "<file><os>%3</os><version>1.0.0</version>"
                                       "<path>uvc-1.0.0.7z</path><url>%4</url></file>"
                                       "</application>")
                            .arg(m_server->url("/app.xml"), m_server.accountElement(),
                                 QSysInfo::kernelType(), m_server->url("/uvc-1.0.0.7z"))
                            .toUtf8());
    // The installed firmware catalog holds only the served catalog's URL; every offer comes from
    // the served fw.xml.
    CTestEnv::writeFile(configs + "/fw.xml", QStringLiteral("<firmware><url>%1</url></firmware>")
                                                 .arg(m_server->url("/fw.xml"))
                                                 .toUtf8());

    // Seven devices, each offered one image. Cam Stale's offered version and its image's version
    // differ on purpose, and Cam Archive's firmware comes inside an archive.
    m_entries = firmwareEntry("Cam Current", "V2.1.0", "cam-a.img") +
                firmwareEntry("Cam Plain", "V1.2.0", "cam-b.img") +
                firmwareEntry("Cam Archive", "V3.1.0", "cam-c.7z") +
                firmwareEntry("Cam Stale", "V1.2.0", "cam-stale.img") +
                firmwareEntry("Cam Big", "V1.1.0", "cam-big.img") +
                firmwareEntry("Cam Small", "V1.1.0", "cam-small.img") +
                firmwareEntry("Cam Far", "V1.1.0", "cam-far.img");
    // Each image is the line "UVCSIMFW <device> <version>" plus optional padding. The padding only
    // makes Cam Big and Cam Far large enough for the dropped-download cases.
    image("cam-a.img", "Cam Current", "V2.1.0");
    // Offered as V1.2.0, but the image inside is still V1.1.0.
    image("cam-stale.img", "Cam Stale", "V1.1.0");
    image("cam-b.img", "Cam Plain", "V1.2.0");
    // Written under pack/ and zipped from that folder, so the archive holds cam-c.img without the
    // pack/ prefix. The unpacked file then lands at Cam Archive/V3.1.0/cam-c.img, as the first
    // case checks.
    const QString archived = image("pack/cam-c.img", "Cam Archive", "V3.1.0");
    QProcess zip;
    zip.setWorkingDirectory(QFileInfo(archived).absolutePath());
    zip.start(CTestEnv::sevenZip(), {"a", "-bd", m_server.filePath("cam-c.7z"), "cam-c.img"});
    QVERIFY(zip.waitForFinished(30000) && zip.exitCode() == 0);
    // With 200000 bytes of padding Cam Big runs past the 100000 bytes after which downloads are
    // dropped, while Cam Small stays under it. Cam Far's 300000 bytes put the one-off drop at 0.3
    // about 90000 bytes in.
    image("cam-big.img", "Cam Big", "V1.1.0", 200000);
    image("cam-small.img", "Cam Small", "V1.1.0");
    image("cam-far.img", "Cam Far", "V1.1.0", 300000);

    // A companion program that started first: the updater connects to it.
    m_companion.setSocketOptions(QLocalServer::UserAccessOption);
    QVERIFY(m_companion.listen(CLocalChannel::fullName("UVC_CAM_PQ")));
    // Every connection is kept, and the list only grows, which the first case relies on when it
    // counts a later peer. Each peer's bytes are appended as they arrive.
    connect(&m_companion, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket* peer = m_companion.nextPendingConnection()) {
            m_companionPeers << peer;
            connect(peer, &QLocalSocket::readyRead, this,
                    [this, peer] { m_companionBytes += peer->readAll(); });
        }
    });
}

// Each case is a session of its own, so that any of them runs alone and in any order: a new
// controller on an empty data folder, the catalogs and cameras of the start, no server switch.
void tst_Tasks::init()
{
    // Releasing here makes the next CController::instance() build a new controller on the emptied
    // data folder.
    CController::release();
    QDir(m_env->dataFolder()).removeRecursively();
    QVERIFY(!QFileInfo::exists(m_env->dataFolder()));
    // Clears whatever drop, trickle or login-refusal switch the previous case left on.
    m_server->resetSwitches();
    m_server->clearLog();
    serveCatalogs("1.1.0", m_entries);
    // The default cameras: SIM-A is already at its catalog version, while SIM-B and SIM-C are
    // behind.
    useCameras({cam("SIM-A", "Cam Current", "V2.1.0"), cam("SIM-B", "Cam Plain", "V1.0.0"),
                cam("SIM-C", "Cam Archive", "V3.0.0")});
    m_companionBytes.clear();
    m_sessionStart = QDateTime::currentDateTimeUtc();
    // Removes the power, sysfs and proc trees, so one case's battery, device or process files
    // never reach the next.
    for (const char* tree : {"/fake-power", "/fake-sys", "/fake-proc"})
        QDir(m_env->root() + tree).removeRecursively();
    // The cases' hooks capture their locals by reference. A hook left over from an earlier case
    // would call into a stack frame that no longer exists.
    CDeviceView::setLowBatteryQuestion(nullptr);
    CDeviceView::setVersionDialogDriver(nullptr);
    CVersionDialog::setOlderQuestion(nullptr);
}

void tst_Tasks::cleanupTestCase()
{
    // The controller is released before the fixture's server stops.
    CController::release();
    m_server.stop();
}

void tst_Tasks::startSession()
{
    // The front end and the recorder are attached before startUp, so the start-up check is
    // counted. Waiting for exactly one check relies on the recorder counting from this session's
    // attach.
    CController* controller = CController::instance();
    CGuiFrontEnd::attach(controller);
    m_outcomes.attach(controller);
    controller->startUp(false);
    controller->connectCompanion("UVC_CAM_PQ");
    QTRY_VERIFY_WITH_TIMEOUT(
        m_outcomes.tasks(TASK_CHECK_ALL) == 1 && waitIdle(), 30000);
}

// No companion at the start: the updater listens, a companion connects later, is told to let
// go of the cameras, and the session ends with it still connected. Its socket came from the
// updater's server; ending the session must not touch it after the server is gone (the
// sanitized build's run sees that).
void tst_Tasks::companionThatComesLater()
{
    // With no companion listening, the updater takes the name and listens for one itself.
    m_companion.close();
    // The other cases' companion is back however this one ends.
    const auto relisten = qScopeGuard([this] {
        // The guard releases the session first, so the updater's server has let the name go before
        // this test listens under it again.
        CController::release();
        if (!m_companion.isListening())
            m_companion.listen(CLocalChannel::fullName("UVC_CAM_PQ"));
    });
    startSession();
    QLocalSocket companion;
    // Connects as the companion from this process.
    companion.connectToServer(CLocalChannel::fullName("UVC_CAM_PQ"));
    QVERIFY(companion.waitForConnected(5000));
    CFrontEnd* frontEnd = CController::instance()->frontEnd();
    // The peer is this test process, so the updater reports the test's own pid as the companion's.
    QTRY_COMPARE(frontEnd->companionPid(), qint64(QCoreApplication::applicationPid()));
    QVERIFY(CController::instance()->notifyCompanion());
    // "Exit" is four bytes, the whole of what notifyCompanion sends here.
    QTRY_COMPARE(companion.bytesAvailable(), qint64(4));
    QCOMPARE(companion.readAll(), QByteArray("Exit"));
    CController::release();
    // Releasing the session closes the updater's end, which the companion sees as a disconnect.
    QTRY_COMPARE(companion.state(), QLocalSocket::UnconnectedState);
}

void tst_Tasks::placeDownload(const QString& device, const QString& version, const QString& file)
{
    // The same path an earlier download would have used: data folder, then device, then version.
    const QString folder = m_env->dataFolder() + "/" + device + "/" + version;
    QVERIFY(QDir().mkpath(folder));
    const auto owner = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
    // Owner-only permissions on the version folder and on the device folder above it, since a
    // download is only used from folders set up like this.
    QVERIFY(QFile::setPermissions(folder, owner | QFileDevice::ExeOwner));
    QVERIFY(QFile::setPermissions(QFileInfo(folder).absolutePath(), owner | QFileDevice::ExeOwner));
    // QFile::copy refuses to overwrite, so any earlier copy is removed first.
    QFile::remove(folder + "/" + file);
    QVERIFY(QFile::copy(m_server.filePath(file), folder + "/" + file));
    QVERIFY(QFile::setPermissions(folder + "/" + file, owner));
}

QString tst_Tasks::firmwareEntry(const QString& device, const QString& version, const QString& file)
{
    // An offer without sha256, served from the fixture under the same name as its path.
    return QStringLiteral("<file><device>%1</device><version>%2</version><path>%3</path>"
                          "<url>%4</url></file>")
        .arg(device, version, file, m_server->url("/" + file));
}

void tst_Tasks::serveCatalogs(const QString& appVersion, const QString& firmwareEntries)
{
    // The served application catalog offers appVersion for this kernel type, with a package named
    // after the version.
    CTestEnv::writeFile(
        m_server.filePath("app.xml"),
        QStringLiteral("<application><file><os>%1</os><version>%2</version>"
                       "<path>uvc-%2.7z</path><url>%3</url></file></application>")
            .arg(QSysInfo::kernelType(), appVersion, m_server->url("/uvc-" + appVersion + ".7z"))
            .toUtf8());
    CTestEnv::writeFile(m_server.filePath("fw.xml"),
                        QStringLiteral("<firmware><url>%1</url>%2</firmware>")
                            .arg(m_server->url("/fw.xml"), firmwareEntries)
                            .toUtf8());
}

QString tst_Tasks::image(const QString& name, const QString& product, const QString& version,
                         int padding)
{
    // Returns the path writeFile wrote, which initTestCase uses to find the folder of the image it
    // packs.
    return CTestEnv::writeFile(m_server.filePath(name),
                               QStringLiteral("UVCSIMFW %1 %2\n").arg(product, version).toUtf8() +
                                   QByteArray(padding, 'x'));
}

void tst_Tasks::useCameras(const QJsonArray& cameras)
{
    // Removing the state file returns every camera to the version written in the list.
    QFile::remove(m_simConfig + ".state");
    CTestEnv::writeFile(m_simConfig, QJsonDocument(QJsonObject{{"devices", cameras}}).toJson());
}

bool tst_Tasks::waitIdle(int ms)
{
    return CTaskWait::idle(ms);
}

void tst_Tasks::refresh()
{
    QVERIFY(waitIdle());
    // Waits on scan runs rather than refresh tasks; a scan also ends the tasks that cases like the
    // queued ones start.
    const int scans = m_outcomes.runs(RUN_SCAN_DEVICES);
    CController::instance()->mainView()->btnRefreshClick();
    QTRY_VERIFY_WITH_TIMEOUT(
        m_outcomes.runs(RUN_SCAN_DEVICES) > scans && waitIdle(), 20000);
}

// startSession is not used, because the click has to land while the start-up check is still
// running.
void tst_Tasks::startUpCheckThenTwoQueuedUpdates()
{
    // A baseline, because the refusal line may already be in the messages from earlier cases.
    const int refused = CMessageProbe::countLines("Task:'1' is running now!");
    CController* controller = CController::instance();
    CGuiFrontEnd::attach(controller);
    m_outcomes.attach(controller);
    controller->startUp(false);
    controller->connectCompanion("UVC_CAM_PQ");
    QVERIFY(controller->mainWindow()->isVisible());
    // Right after startUp, the check is the current task.
    QCOMPARE(controller->currentTask(), int(TASK_CHECK_ALL));

    // A click while the check runs is refused, and its device waits in the queue.
    controller->onUpdateClick(
        AArray::toJson(CSimCamera::deviceKey("SIM-B").set("usb-name", QString("Cam Plain"))));
    QCOMPARE(CMessageProbe::countLines("Task:'1' is running now!"), refused + 1);
    QCOMPARE(controller->queuedDevices(), 1);

    // The check ends with the device still waiting (so the program is not idle).
    QTRY_VERIFY_WITH_TIMEOUT(controller->currentTask() == TASK_NONE, 30000);
    QCOMPARE(controller->queuedDevices(), 1);
    QTRY_VERIFY_WITH_TIMEOUT(
        m_outcomes.tasks(TASK_CHECK_ALL, true) == 1, 30000);
    for (const char* serial : {"SIM-A", "SIM-B", "SIM-C"})
        QVERIFY2(card(serial), serial);
    // SIM-A already runs V2.1.0, the catalog's version, so nothing is offered.
    QVERIFY(!card("SIM-A")->canUpdate());
    QVERIFY(card("SIM-B")->canUpdate());
    QVERIFY(card("SIM-C")->canUpdate());
    QCOMPARE(label("lblAppCurVerNo"), QString("1.0.0"));
    // The served application catalog offers 1.1.0 against the installed 1.0.0.
    QCOMPARE(label("lblAppNewVerNo"), QString("1.1.0"));
    QCOMPARE(controller->queuedDevices(), 1);

    // The next update request takes the waiting device first, then the clicked one.
    CardRecorder recorder({"SIM-B", "SIM-C"});
    // Cleared, so only the "Exit" messages sent before these two burns are counted.
    m_companionBytes.clear();
    card("SIM-C")->findChild<QPushButton*>("btnUpdate")->click();
    // Three successful update tasks: one per device, plus the one that finds the queue empty. A
    // single device gives two, as in updateFolderInTheWindow.
    QTRY_VERIFY_WITH_TIMEOUT(
        m_outcomes.tasks(TASK_UPDATE_DEVICES, true) == 3, 60000);
    QVERIFY(waitIdle());
    recorder.sample();

    const QStringList fetched = {"Downloading", "Updating", "Update"};
    QCOMPARE(recorder.buttons("SIM-B"), fetched);
    // SIM-C shows Pending while SIM-B's download and burn run ahead of it.
    QCOMPARE(recorder.buttons("SIM-C"), QStringList({"Pending"}) + fetched);
    for (const char* serial : {"SIM-B", "SIM-C"}) {
        const CardLook done = recorder.last(serial);
        // A finished card shows OK, no failure, and a disabled button, since it is now up to date.
        QVERIFY2(done.ok && !done.failed && !done.enabled, serial);
        for (const char* stage : {"Downloading", "Updating"}) {
            const QList<int> progress = recorder.progress(serial, stage);
            QVERIFY2(!progress.isEmpty(), stage);
            // Within each stage the bar never goes back.
            QVERIFY2(std::is_sorted(progress.begin(), progress.end()), stage);
        }
        // The burn's bar, and what it shows once the card is done.
        const QList<int> burn =
            recorder.progress(serial, "Updating") + recorder.progress(serial, "Update");
        // The values seen while Updating and then Update follow each other: at least three of
        // them, rising to 100.
        QVERIFY2(burn.size() >= 3, serial);
        QVERIFY(std::is_sorted(burn.begin(), burn.end()));
        QCOMPARE(burn.last(), 100);
    }
    QCOMPARE(card("SIM-B")->findChild<QLabel*>("lblCurVerNo")->text(), QString("V1.2.0"));
    QCOMPARE(card("SIM-C")->findChild<QLabel*>("lblCurVerNo")->text(), QString("V3.1.0"));
    // The archive was unpacked into the version folder, under the image's own name.
    QVERIFY(QFileInfo(m_env->dataFolder() + "/Cam Archive/V3.1.0/cam-c.img").isFile());
    // One download and one burn per device; "Exit" to the companion before each.
    QCOMPARE(m_outcomes.runs(RUN_DOWNLOAD_FILE, true), 2);
    QCOMPARE(m_outcomes.runs(RUN_BURN_FIRMWARE, true), 2);
    QCOMPARE(m_outcomes.updates(true, "SIM-B"), 1);
    QCOMPARE(m_outcomes.updates(true, "SIM-C"), 1);
    QCOMPARE(m_outcomes.updates(false), 0);
    // QTRY, because the bytes arrive through readyRead only while the event loop runs.
    QTRY_COMPARE(m_companionBytes, QByteArray("ExitExit"));
    // The companion keeps its channel: a program started later still reaches it.
    const int peers = m_companionPeers.size();
    QLocalSocket later;
    later.connectToServer(CLocalChannel::fullName("UVC_CAM_PQ"));
    QVERIFY(later.waitForConnected(1000));
    // The companion's server still accepts connections after both updates.
    QTRY_COMPARE(m_companionPeers.size(), peers + 1);
}

void tst_Tasks::fileOnDiskGoesStraightToUpdating()
{
    startSession();
    // The image is put in place before the scan, so the card's update needs no download.
    placeDownload("Cam Plain", "V1.2.0", "cam-b.img");
    useCameras({cam("SIM-D", "Cam Plain", "V1.0.0")});
    refresh();
    const int burns = m_outcomes.runs(RUN_BURN_FIRMWARE);
    QVERIFY(card("SIM-D") && card("SIM-D")->canUpdate());
    m_server->clearLog();
    CardRecorder recorder({"SIM-D"});
    card("SIM-D")->findChild<QPushButton*>("btnUpdate")->click();
    QTRY_VERIFY_WITH_TIMEOUT(
        waitIdle() && m_outcomes.runs(RUN_BURN_FIRMWARE) == burns + 1, 30000);
    recorder.sample();
    // Pending shows only while another device is ahead in the queue; here none is.
    QCOMPARE(recorder.buttons("SIM-D"), QStringList({"Updating", "Update"}));
    QVERIFY(recorder.last("SIM-D").ok);
    // The served image was never requested.
    QCOMPARE(m_server->requestCount("/cam-b.img"), 0);
}

void tst_Tasks::folderAtFirmwarePathIsNoFile()
{
    startSession();
    useCameras({cam("SIM-N", "Cam Plain", "V1.0.0")});
    refresh();
    // The path the download would write.
    const QString file = m_env->dataFolder() + "/Cam Plain/V1.2.0/cam-b.img";
    QVERIFY(!QFileInfo::exists(file));
    // A folder now sits where the image file should be.
    QVERIFY(QDir().mkpath(file));
    CardRecorder recorder({"SIM-N"});
    card("SIM-N")->findChild<QPushButton*>("btnUpdate")->click();
    QTRY_VERIFY_WITH_TIMEOUT(waitIdle() && recorder.last("SIM-N").failed, 30000);
    recorder.sample();
    // Not burnt as if it were the image: fetched, which cannot replace a folder.
    QCOMPARE(recorder.buttons("SIM-N"), QStringList({"Downloading", "Update"}));
    // rmdir only removes an empty folder, so this also shows nothing was written into it.
    QVERIFY(QDir().rmdir(file));
}

void tst_Tasks::droppedDownloadFailsOnlyThatCard()
{
    startSession();
    useCameras({cam("SIM-E", "Cam Big", "V1.0.0"), cam("SIM-F", "Cam Small", "V1.0.0")});
    refresh();
    const int burns = m_outcomes.runs(RUN_BURN_FIRMWARE);

    // From here the server drops each response after 100000 bytes.
    m_server->setDropAfter(100000);
    CardRecorder recorder({"SIM-E", "SIM-F"});
    card("SIM-E")->findChild<QPushButton*>("btnUpdate")->click();
    // The second click queues SIM-F behind SIM-E.
    card("SIM-F")->findChild<QPushButton*>("btnUpdate")->click();
    QTRY_VERIFY_WITH_TIMEOUT(
        waitIdle() && m_outcomes.runs(RUN_BURN_FIRMWARE) == burns + 1, 40000);
    // -1 turns the drop off again.
    m_server->setDropAfter(-1);
    recorder.sample();
    QVERIFY(recorder.last("SIM-E").failed);
    // Still enabled, so Update can be tried again.
    QVERIFY(recorder.last("SIM-E").enabled);
    // A download that broke off leaves no partial image behind.
    QVERIFY(!QFileInfo::exists(m_env->dataFolder() + "/Cam Big/V1.1.0/cam-big.img"));
    QCOMPARE(m_outcomes.updates(false, "SIM-E"), 1);
    QCOMPARE(m_outcomes.updates(true, "SIM-F"), 1);
    QVERIFY(recorder.last("SIM-F").ok);
    QCOMPARE(card("SIM-F")->findChild<QLabel*>("lblCurVerNo")->text(), QString("V1.1.0"));
}

void tst_Tasks::droppedDownloadResumes()
{
    startSession();
    const QString served = m_server.filePath("cam-far.img");
    useCameras({cam("SIM-R", "Cam Far", "V1.0.0")});
    refresh();

    m_server->clearLog();
    // One drop at 0.3 of the file. The pauses set in initTestCase keep the tries that follow
    // short.
    m_server->setDropOnceAt(0.3);
    const int burns = m_outcomes.runs(RUN_BURN_FIRMWARE);
    CardRecorder recorder({"SIM-R"});
    card("SIM-R")->findChild<QPushButton*>("btnUpdate")->click();
    QTRY_VERIFY_WITH_TIMEOUT(
        waitIdle() && m_outcomes.runs(RUN_BURN_FIRMWARE) == burns + 1, 40000);
    m_server->resetSwitches();
    recorder.sample();
    QVERIFY(recorder.last("SIM-R").ok);
    QCOMPARE(card("SIM-R")->findChild<QLabel*>("lblCurVerNo")->text(), QString("V1.1.0"));
    const QString local = m_env->dataFolder() + "/Cam Far/V1.1.0/cam-far.img";
    // The resumed file matches the served one in full.
    QCOMPARE(QCryptographicHash::hash(CTestEnv::readFile(local), QCryptographicHash::Sha256),
             QCryptographicHash::hash(CTestEnv::readFile(served), QCryptographicHash::Sha256));
    bool ranged = false;
    // At least one request for the image carried a Range header, so the download resumed rather
    // than starting again.
    for (const CUpdateServer::Request& r : m_server->requests())
        ranged = ranged || (r.path == "/cam-far.img" && r.headers.contains("range"));
    QVERIFY(ranged);
}

void tst_Tasks::failedBurn()
{
    startSession();
    // The simulator stops this burn part way, at 40.
    useCameras({cam("SIM-G", "Cam Plain", "V1.0.0", {{"failBurnAt", 40}})});
    refresh();
    // A baseline of failed burns, since the recorder counts both kinds.
    const int failed = m_outcomes.runs(RUN_BURN_FIRMWARE, false);
    CardRecorder recorder({"SIM-G"});
    card("SIM-G")->findChild<QPushButton*>("btnUpdate")->click();
    QTRY_VERIFY_WITH_TIMEOUT(waitIdle() && m_outcomes.runs(RUN_BURN_FIRMWARE, false) == failed + 1,
                             30000);
    recorder.sample();
    const CardLook done = recorder.last("SIM-G");
    // Failed, no OK, and enabled, so Update can be tried again.
    QVERIFY(done.failed && !done.ok && done.enabled);
    QCOMPARE(m_outcomes.updates(false, "SIM-G"), 1);
    // The button goes back from Updating to Update.
    QCOMPARE(done.button, QString("Update"));
    // A failed burn leaves the version the camera had.
    QCOMPARE(card("SIM-G")->findChild<QLabel*>("lblCurVerNo")->text(), QString("V1.0.0"));
}

void tst_Tasks::historyOfTheSession()
{
    // A session of three updates: one succeeds, one's download breaks off for good, one's
    // burn fails. The camera gets its real time to settle, which the duration includes.
    qunsetenv("UVC_PAUSE_BURN_SETTLE_MS");
    const auto shortAgain = qScopeGuard([] { qputenv("UVC_PAUSE_BURN_SETTLE_MS", "0"); });
    startSession();
    CController* controller = CController::instance();
    useCameras({cam("SIM-B", "Cam Plain", "V1.0.0"), cam("SIM-E", "Cam Big", "V1.0.0"),
                cam("SIM-G", "Cam Plain", "V1.0.0", {{"failBurnAt", 40}})});
    refresh();
    CardRecorder recorder({"SIM-B", "SIM-E", "SIM-G"});
    // One card at a time, each waited for to end, so the history's order is fixed: SIM-B, then
    // SIM-E, then SIM-G.
    for (const QString serial : {"SIM-B", "SIM-E", "SIM-G"}) {
        // The drop applies only while SIM-E downloads.
        m_server->setDropAfter(serial == "SIM-E" ? 100000 : -1);
        QVERIFY2(card(serial), qPrintable(serial));
        card(serial)->findChild<QPushButton*>("btnUpdate")->click();
        QTRY_VERIFY_WITH_TIMEOUT(
            waitIdle() && (recorder.last(serial).ok || recorder.last(serial).failed), 40000);
    }
    m_server->setDropAfter(-1);
    QVERIFY(waitIdle());
    QVERIFY(QFileInfo(m_env->dataFolder() + "/history.sqlite").isFile());
    // Newest first.
    const AArray records = controller->history()->recent(100);
    QStringList seen;
    for (const AArray::Value& r : records.list())
        seen << field(r.array(), "serial") + " " + field(r.array(), "result");
    QCOMPARE(seen, QStringList({"SIM-G failed", "SIM-E failed", "SIM-B succeeded"}));

    // Index 2 is the oldest record, SIM-B's.
    const AArray first = records.value(2).array();
    QCOMPARE(field(first, "kind"), QString("device"));
    QCOMPARE(field(first, "name"), QString("Cam Plain"));
    // The record carries the USB ids of the camera the simulator reported.
    QCOMPARE(first.value("vid").toInt(), 0x2BAF);
    QCOMPARE(first.value("pid").toInt(), 0x1001);
    QCOMPARE(field(first, "version-before"), QString("V1.0.0"));
    QCOMPARE(field(first, "version-offered"), QString("V1.2.0"));
    QCOMPARE(field(first, "version-read"), QString("V1.2.0"));
    QCOMPARE(field(first, "message"), QString());
    // Stored as ISO with milliseconds, in UTC.
    const QDateTime start = QDateTime::fromString(field(first, "start"), Qt::ISODateWithMs);
    QVERIFY2(start.isValid() && start.timeSpec() == Qt::UTC, qPrintable(field(first, "start")));
    // The one millisecond allowed below the session start covers the gap between the two clocks'
    // readings.
    QVERIFY(start >= m_sessionStart.addMSecs(-1) && start <= QDateTime::currentDateTimeUtc());
    // Download, burn and the 4 s the camera is given to settle.
    QVERIFY(first.value("duration-ms").toInt() >= 4000);

    // Index 0 is the newest record, SIM-G's burn.
    const AArray burnt = records.value(0).array();
    QCOMPARE(field(burnt, "message"), QString("the burn failed"));
    QCOMPARE(field(burnt, "version-read"), QString());
    // A failed download: the download worker's own reason.
    const QString dropped = field(records.value(1).array(), "message");
    QVERIFY2(!dropped.isEmpty() && !dropped.contains("thread finish"), qPrintable(dropped));
    // The front ends were told the same ends, in order, each failure as the sentence the user
    // reads (the history keeps the log's line).
    QStringList told;
    // Only update outcomes are kept; task and run outcomes are skipped.
    for (const CTaskRecorder::Outcome& o : m_outcomes.outcomes()) {
        if (o.kind == CTaskRecorder::Kind::Update)
            told << o.serial + (o.ok ? " succeeded: " : " failed: ") + o.reason;
    }
    QCOMPARE(told.size(), 3);
    QCOMPARE(told.value(0), QString("SIM-B succeeded: "));
    // Only the start is fixed; the rest of the sentence depends on how the download broke off.
    QVERIFY2(told.value(1).startsWith("SIM-E failed: The firmware was not downloaded"),
             qPrintable(told.value(1)));
    // Status 7 is what the simulator answers for a burn stopped part way.
    QCOMPARE(told.value(2),
             QString("SIM-G failed: Writing the firmware to the camera failed (SDK status 7)."));

    // The settings page: newest first, the result in words.
    auto* table = controller->mainWindow()->findChild<QTableWidget*>("tblHistory");
    QVERIFY(table);
    QStringList headings;
    for (int column = 0; column < table->columnCount(); ++column)
        headings << table->horizontalHeaderItem(column)->text();
    QCOMPARE(headings, QStringList({"Time", "Device", "Serial number", "Result", "Before",
                                    "Offered", "Read back", "Message"}));
    QCOMPARE(table->rowCount(), 3);
    // Row 0 is the newest entry, as in the history list.
    QCOMPARE(table->item(0, 2)->text(), QString("SIM-G"));
    QCOMPARE(table->item(0, 3)->text(), QString("Failed"));
    QCOMPARE(table->item(0, 7)->text(), QString("the burn failed"));
    QCOMPARE(table->item(2, 1)->text(), QString("Cam Plain"));
    QCOMPARE(table->item(2, 2)->text(), QString("SIM-B"));
    QCOMPARE(table->item(2, 6)->text(), QString("V1.2.0"));
    QCOMPARE(table->item(2, 3)->text(), QString("Succeeded"));
    // The table shows the record's UTC start in local time, to the second.
    QCOMPARE(table->item(2, 0)->text(), start.toLocalTime().toString("yyyy-MM-dd hh:mm:ss"));

    // The exported log ends with the history, oldest first.
    const QString exported = m_env->root() + "/export.log";
    CController::writeLog(exported);
    const QString log = QString::fromLatin1(CTestEnv::readFile(exported));
    const int history = log.indexOf("\n[History]\n");
    QVERIFY(history > 0);
    // Each line reads version before -> version read (offered version).
    const int b = log.indexOf("succeeded device 'Cam Plain' serial 'SIM-B' 2baf:1001 V1.0.0 -> "
                              "V1.2.0 (offered V1.2.0)");
    // The failed record has nothing read back, so two spaces follow the arrow.
    const int g = log.indexOf("failed device 'Cam Plain' serial 'SIM-G' 2baf:1001 V1.0.0 ->  "
                              "(offered V1.2.0)");
    QVERIFY(history < b && b < g);
    // Oldest first, so the log ends with SIM-G's record, the newest.
    QVERIFY(log.endsWith("ms: the burn failed\n"));
}

void tst_Tasks::readBackVerified_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QJsonObject>("camera");
    QTest::addColumn<int>("waitMs");
    QTest::addColumn<bool>("succeeded");
    QTest::addColumn<QString>("read");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("logLine");
    QTest::addColumn<UpdateFailure>("kind");
    // The failure's message is kept in the history; the sentence is what the card shows.
    QTest::addColumn<QString>("sentence"); // on the card

    QTest::newRow("version updated")
        << "Cam Plain" << QJsonObject() << 1000 << true << "V1.2.0" << QString() << QString()
        << UpdateFailure::None << QString();
    // Cam Stale's image carries V1.1.0 under an offer of V1.2.0, so the camera reads back the old
    // version.
    QTest::newRow("version not updated")
        << "Cam Stale" << QJsonObject() << 1000 << false << "V1.1.0"
        << "firmware version not updated: the device reports 'V1.1.0', 'V1.2.0' was offered"
        << QString() << UpdateFailure::Burn
        << "The camera still reports firmware V1.1.0 after the update; V1.2.0 was offered.";
    // Off the bus from the burn's end (no settling here), back 1 s into the wait.
    QTest::newRow("device back after 1 s")
        << "Cam Plain" << QJsonObject{{"absentAfterBurnMs", 1000}} << 6000 << true << "V1.2.0"
        << QString() << "The device is back after" << UpdateFailure::None << QString();
    // With waitMs at 1000 the wait gives up after 1 s, which both the history's message and the
    // log line name.
    QTest::newRow("device never back")
        << "Cam Plain" << QJsonObject{{"neverBackAfterBurn", true}} << 1000 << false << QString()
        << "Set port...[fail][Err:2] (not back within 1 s)"
        << "waiting up to 1 s for it to come back" << UpdateFailure::DeviceGone
        << "The camera did not come back after its firmware was written.";
}

void tst_Tasks::readBackVerified()
{
    startSession();
    QFETCH(QString, name);
    QFETCH(QJsonObject, camera);
    QFETCH(int, waitMs);
    QFETCH(bool, succeeded);
    QFETCH(QString, read);
    QFETCH(QString, message);
    QFETCH(QString, logLine);
    QFETCH(UpdateFailure, kind);
    QFETCH(QString, sentence);
    // The static counter gives each row its own serial (SIM-R1, SIM-R2, …), so the card and the
    // newest history record can only be this row's.
    static int serialNumber = 0;
    const QString serial = QString("SIM-R%1").arg(++serialNumber);
    CController* controller = CController::instance();
    // deviceWaitTime is the milliseconds the update waits for the camera to come back; the log
    // lines in the rows echo it in seconds.
    controller->setSetting("Global", "deviceWaitTime", QString::number(waitMs));
    useCameras({cam(serial, name, "V1.0.0", camera)});
    refresh();
    QVERIFY(card(serial) && card(serial)->canUpdate());
    // Only lines after this point are searched for the row's log line.
    const int lines = CController::messages().size();

    CardRecorder recorder({serial});
    QSignalSpy ended(controller, &CController::updateEnded);
    card(serial)->findChild<QPushButton*>("btnUpdate")->click();
    QTRY_VERIFY_WITH_TIMEOUT(
        waitIdle() && (recorder.last(serial).ok || recorder.last(serial).failed), 40000);
    recorder.sample();
    QCOMPARE(recorder.last(serial).ok, succeeded);
    // What the user is told to try comes from the kind the core hands over.
    QCOMPARE(ended.size(), 1);
    // The fourth argument of updateEnded is the failure kind.
    QCOMPARE(ended.at(0).at(3).value<UpdateFailure>(), kind);
    QCOMPARE(recorder.last(serial).failed, !succeeded);
    QCOMPARE(m_outcomes.updates(succeeded, serial), 1);
    QCOMPARE(m_outcomes.updates(!succeeded, serial), 0);
    // Where nothing was read back, the card's version label is not checked.
    if (!read.isEmpty())
        QCOMPARE(card(serial)->findChild<QLabel*>("lblCurVerNo")->text(), read);

    const AArray newest = controller->history()->recent(1).value(0).array();
    QCOMPARE(field(newest, "serial"), serial);
    QCOMPARE(field(newest, "result"), QString(succeeded ? "succeeded" : "failed"));
    QCOMPARE(field(newest, "version-read"), read);
    QCOMPARE(field(newest, "version-offered"), QString("V1.2.0"));
    // An empty expected message makes endsWith accept any message.
    QVERIFY2(field(newest, "message").endsWith(message), qPrintable(field(newest, "message")));
    // The history keeps the log's line; the card says what happened in a sentence.
    auto* said = card(serial)->findChild<QLabel*>("lblFailReason");
    QCOMPARE(said->isHidden(), succeeded);
    if (!succeeded)
        QCOMPARE(said->text(), sentence);
    if (!logLine.isEmpty())
        QVERIFY(CController::messages().mid(lines).join('\n').contains(logLine));
}

void tst_Tasks::failedCardSaysWhy_data()
{
    QTest::addColumn<QString>("language");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QJsonObject>("camera");
    QTest::addColumn<QString>("sentence");
    QTest::addColumn<QString>("advice");

    // Three pieces of advice: replug when the camera did not come back, check the network for
    // download and checksum failures, and export the log for the rest.
    const QString replug = "Unplug the camera, plug it in again, then try the update again.";
    const QString network = "Check the network, then try the update again.";
    const QString exportLog =
        "Try the update again; if it fails again, export the log on the Settings page.";
    const QString replugDe = "Trennen Sie die Kamera, schließen Sie sie wieder an und "
                             "versuchen Sie die Aktualisierung erneut.";
    const QString networkDe =
        "Prüfen Sie die Netzwerkverbindung und versuchen Sie die Aktualisierung erneut.";
    const QString exportLogDe = "Versuchen Sie die Aktualisierung erneut; schlägt sie wieder "
                                "fehl, exportieren Sie das Protokoll auf der Seite Einstellungen.";
    const QJsonObject gone{{"neverBackAfterBurn", true}};
    // The simulator's burn that stops part way answers status 7.
    const QJsonObject broken{{"failBurnAt", 40}};

    QTest::newRow("version not updated")
        << "English" << "Cam Stale" << QJsonObject()
        << "The camera still reports firmware V1.1.0 after the update; V1.2.0 was offered."
        << exportLog;
    QTest::newRow("camera not back")
        << "English" << "Cam Plain" << gone
        << "The camera did not come back after its firmware was written." << replug;
    QTest::newRow("burn stopped with the SDK's status")
        << "English" << "Cam Plain" << broken
        << "Writing the firmware to the camera failed (SDK status 7)." << exportLog;
    QTest::newRow("download answered 404")
        << "English" << "Cam Missing" << QJsonObject()
        << "The firmware was not downloaded: the server answered HTTP 404." << network;
    QTest::newRow("checksum mismatch")
        << "English" << "Cam Sum" << QJsonObject()
        << "The downloaded firmware does not match its checksum, so it was not written to the "
           "camera."
        << network;
    QTest::newRow("version not updated, in German")
        << "Deutsch" << "Cam Stale" << QJsonObject()
        << "Die Kamera meldet nach der Aktualisierung weiterhin die Firmware V1.1.0; angeboten "
           "war V1.2.0."
        << exportLogDe;
    QTest::newRow("camera not back, in German")
        << "Deutsch" << "Cam Plain" << gone
        << "Die Kamera hat sich nach dem Schreiben der Firmware nicht wieder gemeldet."
        << replugDe;
    QTest::newRow("burn stopped with the SDK's status, in German")
        << "Deutsch" << "Cam Plain" << broken
        << "Das Schreiben der Firmware auf die Kamera ist fehlgeschlagen (SDK-Status 7)."
        << exportLogDe;
    QTest::newRow("download answered 404, in German")
        << "Deutsch" << "Cam Missing" << QJsonObject()
        << "Die Firmware wurde nicht heruntergeladen: Der Server antwortete mit HTTP 404."
        << networkDe;
    QTest::newRow("checksum mismatch, in German")
        << "Deutsch" << "Cam Sum" << QJsonObject()
        << "Die heruntergeladene Firmware stimmt nicht mit ihrer Prüfsumme überein und wurde "
           "deshalb nicht auf die Kamera geschrieben."
        << networkDe;
}

// Each way an update can fail reaches the card as a sentence in the window's language, made
// from what the run found, and what to try beside it.
void tst_Tasks::failedCardSaysWhy()
{
    // The English and German rows fail in the same way; only the language loaded before the camera
    // is listed differs.
    QFETCH(QString, language);
    QFETCH(QString, name);
    QFETCH(QJsonObject, camera);
    QFETCH(QString, sentence);
    QFETCH(QString, advice);
    // Offered but not on the server, and offered with a checksum the served file does not
    // have.
    serveCatalogs("1.1.0",
                  m_entries + firmwareEntry("Cam Missing", "V1.1.0", "missing.img") +
                      QStringLiteral("<file><device>Cam Sum</device><version>V1.1.0</version>"
                                     "<path>cam-sum.img</path><url>%1</url><sha256>%2</sha256>"
                                     "</file>")
                          .arg(m_server->url("/cam-b.img"), QString(64, '0')));
    // The extra entries are served before the session, so the start-up check already offers them.
    startSession();
    CController* controller = CController::instance();
    controller->setSetting("Global", "deviceWaitTime", "1000");
    controller->localModel()->loadLanguage(language);
    // Retranslated before the camera is listed, so its card is built in the chosen language.
    controller->mainView()->retranslate();
    useCameras({cam("SIM-W", name, "V1.0.0", camera)});
    refresh();
    QVERIFY(card("SIM-W") && card("SIM-W")->canUpdate());

    CardRecorder recorder({"SIM-W"});
    card("SIM-W")->findChild<QPushButton*>("btnUpdate")->click();
    QTRY_VERIFY_WITH_TIMEOUT(waitIdle() && recorder.last("SIM-W").failed, 40000);
    auto* said = card("SIM-W")->findChild<QLabel*>("lblFailReason");
    // The advice label sits beside the reason label.
    auto* toTry = card("SIM-W")->findChild<QLabel*>("lblFailAdvice");
    QVERIFY(!said->isHidden());
    QCOMPARE(said->text(), sentence);
    QCOMPARE(toTry->text(), advice);
}

void tst_Tasks::camerasHeldSayWhy_data()
{
    QTest::addColumn<bool>("named"); // the holder's pid in the lock file
    QTest::newRow("held by another run of the program") << true;
    QTest::newRow("held by a process that names nobody") << false;
}

// An update refused because another process holds the cameras says so, card by card.
void tst_Tasks::camerasHeldSayWhy()
{
    QFETCH(bool, named);
    // The lock file the program takes before it uses the cameras.
    const QString path = CController::deviceLockPath();
    QVERIFY(QDir().mkpath(QFileInfo(path).absolutePath()));
    // The file exists before the holder opens it, and the wait for the holder only looks:
    // a CFileLock that got in first would remove the file on release and leave the holder
    // with a lock nobody else can see.
    {
        // Owner-only permissions, set before any holder opens the file.
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        QVERIFY(file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner));
    }
    // Tries a non-blocking exclusive lock and lets go at once if it gets one. Only EWOULDBLOCK
    // counts as held by someone else.
    const auto held = [&path] {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            return false;
        if (::flock(file.handle(), LOCK_EX | LOCK_NB) == 0) {
            ::flock(file.handle(), LOCK_UN);
            return false;
        }
        return errno == EWOULDBLOCK;
    };
    QProcess holder;
    // flock(1) runs cat under an exclusive lock on the path. cat keeps reading QProcess's open
    // stdin, so the lock stays until the process is killed.
    holder.start("flock", {"--exclusive", "--close", path, "cat"});
    QVERIFY(holder.waitForStarted());
    QTRY_VERIFY_WITH_TIMEOUT(held(), 10000);
    // The program's own lock class sees the file as busy.
    QCOMPARE(CFileLock(path).tryLock(), CFileLock::Busy);
    if (named) {
        QFile file(path);
        // The named row writes the holder's pid, the program's name and this host, one per line,
        // over the file's contents.
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(QByteArray::number(holder.processId()) + "\nuvc-updater\n" +
                   QSysInfo::machineHostName().toUtf8() + "\n");
    }

    CController* controller = CController::instance();
    CGuiFrontEnd::attach(controller);
    // Neither the recorder nor the companion is attached; the case only listens to updateEnded.
    controller->startUp(false);
    QTRY_VERIFY_WITH_TIMEOUT(controller->currentTask() == TASK_NONE, 10000);
    QSignalSpy ended(controller, &CController::updateEnded);
    // Neither camera is connected; the refusal comes before any device is touched.
    controller->enqueueUpdate(CSimCamera::deviceKey("SIM-H1"));
    controller->enqueueUpdate(CSimCamera::deviceKey("SIM-H2"));
    controller->startTask(TASK_UPDATE_DEVICES, AArray());
    // Read before the kill, because QProcess reports pid 0 once the process has ended.
    const qint64 pid = holder.processId();
    holder.kill();
    holder.waitForFinished();

    const QString sentence =
        named ? QString("The cameras are in use by another run of the program (process %1).")
                    .arg(pid)
              : QString("The cameras are in use: a running process holds %1.").arg(path);
    // Checked right after startTask, so both devices' ends had already been signalled while the
    // holder still ran.
    QCOMPARE(ended.size(), 2);
    for (const QList<QVariant>& one : qAsConst(ended)) {
        QCOMPARE(one.at(1).toBool(), false);
        QCOMPARE(one.at(2).toString(), sentence);
        QCOMPARE(one.at(3).value<UpdateFailure>(), UpdateFailure::InUse);
    }
}

void tst_Tasks::unsafeDeviceNameFailsThatCard()
{
    startSession();
    // The other camera's image is on disk already: the one download would be the bad one's.
    placeDownload("Cam Plain", "V1.2.0", "cam-b.img");
    // A device that calls itself "../.." must not send a download outside the data folder.
    useCameras({cam("SIM-H", "../..", "V1.0.0"), cam("SIM-I", "Cam Plain", "V1.0.0")});
    serveCatalogs("1.1.0", m_entries + firmwareEntry("../..", "V9.9.0", "evil.img"));
    // Loaded into the model directly, so the refresh marks the "../.." card as updatable without a
    // check.
    CController::instance()->localModel()->loadFirmwareCatalog(m_server.filePath("fw.xml"));
    refresh();
    QVERIFY(card("SIM-H") && card("SIM-H")->canUpdate());
    const int downloads = m_outcomes.runs(RUN_DOWNLOAD_FILE);
    CardRecorder recorder({"SIM-H", "SIM-I"});
    card("SIM-H")->findChild<QPushButton*>("btnUpdate")->click();
    card("SIM-I")->findChild<QPushButton*>("btnUpdate")->click();
    QTRY_VERIFY_WITH_TIMEOUT(waitIdle() && recorder.last("SIM-I").ok, 30000);
    recorder.sample();
    QVERIFY(recorder.last("SIM-H").failed);
    QCOMPARE(m_outcomes.updates(false, "SIM-H"), 1);
    // No download run at all: SIM-I's image was on disk, and SIM-H's was refused before any fetch.
    QCOMPARE(m_outcomes.runs(RUN_DOWNLOAD_FILE), downloads);
    QCOMPARE(m_server->requestCount("/evil.img"), 0);
}

void tst_Tasks::detectionNotice()
{
    startSession();
    CController* controller = CController::instance();
    const QString notice = "Notice: There is a new version of FW or APP that needs to be updated";
    const int balloons = CMessageProbe::countLines(notice);
    const int detections = m_outcomes.tasks(TASK_DETECT);

    // Nothing new: every camera current, the installed application offered.
    serveCatalogs("1.0.0", m_entries);
    useCameras({cam("SIM-J", "Cam Current", "V2.1.0")});
    // The session must be idle before a detection is started.
    QVERIFY(waitIdle());
    controller->startDetectRT();
    QTRY_VERIFY_WITH_TIMEOUT(
        m_outcomes.tasks(TASK_DETECT) == detections + 1 && waitIdle(), 30000);
    // A detection with nothing new shows no notice.
    QCOMPARE(CMessageProbe::countLines(notice), balloons);

    // A camera with an older firmware: one notice for this detection.
    useCameras({cam("SIM-J", "Cam Current", "V2.0.0")});
    controller->startDetectRT();
    QTRY_VERIFY_WITH_TIMEOUT(
        m_outcomes.tasks(TASK_DETECT) == detections + 2 && waitIdle(), 30000);
    QCOMPARE(CMessageProbe::countLines(notice), balloons + 1);
    QVERIFY(card("SIM-J") && card("SIM-J")->canUpdate());
}

void tst_Tasks::failedFetchKeepsInstalledVersion()
{
    startSession();
    useCameras({cam("SIM-J", "Cam Current", "V2.0.0")});
    serveCatalogs("1.1.0", m_entries);
    // From here the server refuses the login, so the detection's catalog fetch fails.
    m_server->setRefuseLogin(true);
    QVERIFY(waitIdle());
    const int detections = m_outcomes.tasks(TASK_DETECT);
    const int refusals = m_outcomes.runs(RUN_FETCH_CATALOGS, false);
    CController::instance()->startDetectRT();
    QTRY_VERIFY_WITH_TIMEOUT(
        m_outcomes.tasks(TASK_DETECT) == detections + 1 && waitIdle(), 30000);
    m_server->setRefuseLogin(false);
    // Exactly one failed fetch in this detection.
    QCOMPARE(m_outcomes.runs(RUN_FETCH_CATALOGS, false), refusals + 1);
    // Not the installed version, which would read as "up to date": the one the last check got.
    QCOMPARE(label("lblAppNewVerNo"), QString("1.1.0 (last known)"));
    QCOMPARE(label("lblAppCurVerNo"), QString("1.0.0"));
    // The devices are still listed, annotated from the catalog the model holds.
    QVERIFY(card("SIM-J"));
}

// A check that cannot log in shows a notice above the cards, with Retry; the offers shown are
// marked as the last known, and the settings page claims no new version. A Retry that works
// takes all of it back.
void tst_Tasks::serverNoticeClearedByRetry()
{
    // Refused before the session, so the start-up check fails too.
    m_server->setRefuseLogin(true);
    startSession();
    CDeviceListView* list = CController::instance()->mainView()->contentView()->deviceList();
    // The start-up's detection may end before its server check does.
    QTRY_COMPARE_WITH_TIMEOUT(
        list->serverNotice(),
        QString("The update server refused the login (HTTP 403): the account is not "
                "accepted; ask your supplier for a current program; no check has worked "
                "yet"),
        30000);
    auto* retry = list->findChild<CButton*>("btnRetry");
    QVERIFY(retry && retry->isVisibleTo(list));
    QCOMPARE(retry->text(), QString("Retry"));
    // No check has ever worked in this session, so no offer is known.
    QCOMPARE(label("lblAppNewVerNo"), QString("unknown"));
    QVERIFY(card("SIM-B"));
    QCOMPARE(card("SIM-B")->findChild<QLabel*>("lblNewVersion")->text(),
             QString("New version (last known)"));

    m_server->setRefuseLogin(false);
    // A baseline of successful checks; the retry must add exactly one.
    const int checks = m_outcomes.tasks(TASK_CHECK_ALL, true);
    retry->click();
    QTRY_VERIFY_WITH_TIMEOUT(m_outcomes.tasks(TASK_CHECK_ALL, true) == checks + 1 && waitIdle(),
                             30000);
    QCOMPARE(list->serverNotice(), QString());
    QVERIFY(!retry->isVisibleTo(list));
    QCOMPARE(label("lblAppNewVerNo"), QString("1.1.0"));
    QVERIFY(card("SIM-B"));
    QCOMPARE(card("SIM-B")->findChild<QLabel*>("lblNewVersion")->text(), QString("New version"));
}

// "Open update folder…": the cards offer what the folder holds, the page says where the offers
// come from, an update reads the firmware from the folder and the server hears nothing; the
// tray's Check now goes back to the server.
void tst_Tasks::updateFolderInTheWindow()
{
    startSession();
    QTemporaryDir stick;
    QVERIFY(stick.isValid());
    // As uvc-publish writes it; no key is trusted here, so the catalog needs no signature, as
    // the server's does not.
    CTestEnv::writeFile(stick.filePath("fw.xml"),
                        "<firmware><url>https://updates.example.com/uvc/fw.xml</url><file>"
                        "<device>Cam Plain</device><version>V1.3.0</version>"
                        "<path>cam-b-13.img</path>"
                        "<url>https://updates.example.com/uvc/firmware/cam-b-13.img</url>"
                        "</file></firmware>");
    CTestEnv::writeFile(stick.filePath("firmware/cam-b-13.img"), "UVCSIMFW Cam Plain V1.3.0\n");
    // Counts how often the window asks for a folder.
    int asked = 0;
    CSettingView::setFolderProvider([&] {
        ++asked;
        return stick.path();
    });
    CController* controller = CController::instance();
    CDeviceListView* list = controller->mainView()->contentView()->deviceList();
    // No line before a folder is opened.
    QCOMPARE(list->offerSource(), QString());
    // Every request from here on would have gone over the network.
    const int requests = m_server->totalRequests();
    const int checks = m_outcomes.tasks(TASK_CHECK_ALL, true);

    auto* open = controller->mainWindow()->findChild<CButton*>("btnOpenFolder");
    QVERIFY(open);
    open->click();
    // Asked exactly once per click.
    QCOMPARE(asked, 1);
    QTRY_VERIFY_WITH_TIMEOUT(m_outcomes.tasks(TASK_CHECK_ALL, true) == checks + 1 && waitIdle(),
                             30000);
    QCOMPARE(list->offerSource(),
             "Offers from the update folder " + stick.path() +
                 ", not from the server; nothing goes over the network. Check now in the tray "
                 "menu asks the server again.");
    QVERIFY(card("SIM-B") && card("SIM-B")->canUpdate());
    // The folder holds nothing for the archive camera.
    QVERIFY(card("SIM-C") && !card("SIM-C")->canUpdate());

    card("SIM-B")->findChild<QPushButton*>("btnUpdate")->click();
    // The burn's task, then the empty queue's.
    QTRY_VERIFY_WITH_TIMEOUT(m_outcomes.tasks(TASK_UPDATE_DEVICES, true) == 2 && waitIdle(),
                             60000);
    const AArray record = controller->history()->recent(1).value(0).array();
    // The burnt version came from the folder's V1.3.0 image.
    QCOMPARE(record.value("version-read").toQString(), QString("V1.3.0"));
    QCOMPARE(record.value("result").toQString(), QString("succeeded"));
    // Not a single request reached the server during the check or the update.
    QCOMPARE(m_server->totalRequests(), requests);

    // The tray's Check now: the server's offers again, and the line goes.
    controller->onCheckServerClick();
    // The session's first detection, started by Check now.
    QTRY_VERIFY_WITH_TIMEOUT(m_outcomes.tasks(TASK_DETECT) == 1 && waitIdle(), 30000);
    QCOMPARE(list->offerSource(), QString());
    QVERIFY(m_server->totalRequests() > requests);
    // The provider is reset, so later cases get the folder dialog's default again.
    CSettingView::setFolderProvider(nullptr);
}

// A folder made for other cameras: the line says so; no card is offered anything.
void tst_Tasks::updateFolderForOtherCameras()
{
    startSession();
    QTemporaryDir stick;
    QVERIFY(stick.isValid());
    CTestEnv::writeFile(stick.filePath("fw.xml"),
                        "<firmware><url>https://updates.example.com/uvc/fw.xml</url><file>"
                        "<device>Cam Other</device><version>V9.0.0</version>"
                        "<path>cam-o.img</path>"
                        "<url>https://updates.example.com/uvc/firmware/cam-o.img</url>"
                        "</file></firmware>");
    // This case only gives the folder's path.
    CSettingView::setFolderProvider([&] { return stick.path(); });
    CController* controller = CController::instance();
    const int checks = m_outcomes.tasks(TASK_CHECK_ALL, true);
    controller->mainWindow()->findChild<CButton*>("btnOpenFolder")->click();
    QTRY_VERIFY_WITH_TIMEOUT(m_outcomes.tasks(TASK_CHECK_ALL, true) == checks + 1 && waitIdle(),
                             30000);
    QCOMPARE(controller->mainView()->contentView()->deviceList()->offerSource(),
             "Offers from the update folder " + stick.path() +
                 ", not from the server; nothing goes over the network. This folder holds "
                 "nothing for the connected cameras: it was made for other cameras. Check now "
                 "in the tray menu asks the server again.");
    for (const char* serial : {"SIM-A", "SIM-B", "SIM-C"})
        QVERIFY2(card(serial) && !card(serial)->canUpdate(), serial);
    CSettingView::setFolderProvider(nullptr);
}

void tst_Tasks::noCameraSaysWhatToDo()
{
    // No camera before the session starts, so the start-up scan finds nothing.
    useCameras({});
    startSession();
    CDeviceListView* list = CController::instance()->mainView()->contentView()->deviceList();
    QCOMPARE(list->emptyText(), QString("No camera found. Connect a camera; if one is "
                                        "connected, see Device access in the README"));
    QVERIFY(list->findChild<QLabel*>("lblNoCamera")->isVisibleTo(list));
    // A camera plugged in and found by Refresh takes the empty state's place.
    useCameras({cam("SIM-B", "Cam Plain", "V1.0.0")});
    refresh();
    // The empty state's text is cleared once a card is listed.
    QCOMPARE(list->emptyText(), QString());
    QVERIFY(card("SIM-B"));
}

void tst_Tasks::missingSdkSaysWhatToDo_data()
{
    QTest::addColumn<QByteArray>("library"); // what is at the library's path; empty: nothing
    QTest::addColumn<QString>("start");      // the sentence's start
    QTest::addColumn<QString>("end");        // and its end

    QTest::newRow("library missing")
        << QByteArray() << QString("The camera SDK library was not found at %1")
        << QString(": put the chip maker's SDK library there (see Install in the README) and "
                   "restart the program.");
    QTest::newRow("library not loadable")
        << QByteArray("not a shared library\n")
        << QString("The camera SDK library at %1 could not be loaded (")
        << QString("): replace it with the chip maker's SDK library built for this computer "
                   "(see Install in the README) and restart the program.");
}

// Without the SDK library no camera can be seen: the empty list says why and what to do,
// with the path it looked at, instead of "no camera found".
void tst_Tasks::missingSdkSaysWhatToDo()
{
    QFETCH(QByteArray, library);
    QFETCH(QString, start);
    QFETCH(QString, end);
    // The path the sentence must name.
    const QString sdk = m_env->appFolder() + "/res/runtime/libSDK_x86.so";
    const QString away = m_env->root() + "/libSDK_x86.so.away";
    QVERIFY(QFile::rename(sdk, away));
    // Back in place however the case ends.
    const std::unique_ptr<void, std::function<void(void*)>> restore(this, [sdk, away](void*) {
        CController::release();
        QFile::remove(sdk);
        QFile::rename(away, sdk);
    });
    // The second row puts a file at the path that is not a shared library.
    if (!library.isEmpty())
        CTestEnv::writeFile(sdk, library);

    startSession();
    CDeviceListView* list = CController::instance()->mainView()->contentView()->deviceList();
    const QString text = list->emptyText();
    // Only the missing-library row is compared in full; the other carries the loader's message,
    // which varies.
    if (library.isEmpty())
        QCOMPARE(text, start.arg(sdk) + end);
    QVERIFY2(text.startsWith(start.arg(sdk)), qPrintable(text));
    QVERIFY2(text.endsWith(end), qPrintable(text));
    QVERIFY(list->findChild<QLabel*>("lblNoCamera")->isVisibleTo(list));
    // The loader's own reason between the brackets.
    if (!library.isEmpty())
        QVERIFY2(text.size() > start.arg(sdk).size() + end.size() + 5, qPrintable(text));
}

void tst_Tasks::packageManagedApp_data()
{
    QTest::addColumn<QString>("installIni"); // file, link, none
    QTest::addColumn<bool>("managed");

    QTest::newRow("package install: the package manager updates it") << "file" << true;
    // A link named install.ini is not followed; the install counts as self-updating.
    QTest::newRow("install.ini as a link: ignored") << "link" << false;
    QTest::newRow("self-updating install") << "none" << false;
}

// A package install never downloads or starts an application package: the settings page
// says who updates the program, and the controller refuses the update whoever asks.
void tst_Tasks::packageManagedApp()
{
    QFETCH(QString, installIni);
    QFETCH(bool, managed);
    const QString ini = m_env->appFolder() + "/configs/install.ini";
    const QString elsewhere = m_env->root() + "/install-elsewhere.ini";
    const QByteArray content = "[Install]\nupdates=package-manager\n";
    // Releasing in the guard makes the next case start without install.ini.
    const std::unique_ptr<void, std::function<void(void*)>> restore(this, [ini, elsewhere](void*) {
        CController::release();
        QFile::remove(ini);
        QFile::remove(elsewhere);
    });
    if (installIni == "file")
        CTestEnv::writeFile(ini, content);
    if (installIni == "link") {
        CTestEnv::writeFile(elsewhere, content);
        QVERIFY(QFile::link(elsewhere, ini));
    }

    startSession();
    CController* ctl = CController::instance();
    // The offer is shown either way; only who updates the program differs.
    QCOMPARE(label("lblAppNewVerNo"), QString("1.1.0"));
    auto* page = ctl->mainWindow()->findChild<CSettingView*>();
    QVERIFY(page);
    auto* said = page->findChild<QLabel*>("lblPackageManaged");
    auto* update = page->findChild<CButton*>("btnUpdate");
    QVERIFY(said && update);
    QCOMPARE(said->isVisibleTo(page), managed);
    QCOMPARE(update->isVisibleTo(page), !managed);
    // A managed install reports no new application to install.
    QCOMPARE(page->hasNewApp(), !managed);
    if (managed)
        QCOMPARE(said->text(), QString("Updated by your package manager"));
    if (!managed)
        return; // the update itself is the handover tests' matter

    // Asked anyway (a stale click, a script): nothing is downloaded or started.
    m_server->clearLog();
    // A stale click is refused, and no task becomes current.
    ctl->onUpdateAppClick();
    QCOMPARE(ctl->currentTask(), int(TASK_NONE));
    AArray download;
    download["url"] = m_server->url("/uvc-1.1.0.7z");
    download["file"] = QString(m_env->dataFolder() + "/uvc-1.1.0.7z");
    // Even a direct request for the application update starts no task.
    ctl->startTask(TASK_UPDATE_APP, download);
    QCOMPARE(ctl->currentTask(), int(TASK_NONE));
    QVERIFY(!ctl->handOverUpgrade());
    QVERIFY(waitIdle());
    // None of the requests during these calls asked for a package.
    for (const CUpdateServer::Request& r : m_server->requests())
        QVERIFY2(!r.path.endsWith(".7z"), qPrintable(r.path));
}

void tst_Tasks::earlierAppUpdateSaid_data()
{
    QTest::addColumn<bool>("failed");
    QTest::addColumn<QString>("notice");
    QTest::newRow("updated: the new version runs") << false << "Updated to 2.0.0.";
    QTest::newRow("failed: the old version runs again, and why")
        << true
        << "The update to 2.0.0 failed: the new version did not start. Version 1.0.0 is still "
           "installed; try the update again later or ask the publisher.";
}

// The updater leaves how the update ended in the data folder's journal; the program it
// starts says so on the settings page, once.
void tst_Tasks::earlierAppUpdateSaid()
{
    QFETCH(bool, failed);
    QFETCH(QString, notice);
    // init() removed the data folder, so it is made again before the journal is written.
    QVERIFY(QDir().mkpath(m_env->dataFolder()));
    CUpgradeJournal::Entry entry;
    entry.kind = failed ? CUpgradeJournal::Failed : CUpgradeJournal::Updated;
    // The canonical folder of this installation, so the entry is taken as this install's.
    entry.folder = QFileInfo(CController::getPath(PATH_APP)).canonicalFilePath();
    entry.from = "1.0.0";
    entry.to = "2.0.0";
    entry.reason = failed ? "the new version did not start" : "";
    QString why;
    QVERIFY2(CUpgradeJournal(m_env->dataFolder()).write(entry, &why), qPrintable(why));
    startSession();
    CSettingView* settings = CController::instance()->mainView()->contentView()->settingView();
    QCOMPARE(settings->appNotice(), notice);
    // Read once, then cleared: the journal now holds no entry.
    QCOMPARE(CUpgradeJournal(m_env->dataFolder()).read().kind, CUpgradeJournal::None);
}

void tst_Tasks::refusedRunEndsItsTask()
{
    startSession();
    CController* controller = CController::instance();
    placeDownload("Cam Plain", "V1.2.0", "cam-b.img");
    // A three-second burn keeps the device worker busy long enough for both refused requests
    // below.
    useCameras({cam("SIM-K", "Cam Plain", "V1.0.0", {{"burnMs", 3000}})});
    refresh();
    const int busy = CMessageProbe::countLines("Device thread is busy!");
    // Keep the device worker busy behind the controller's back.
    AArray burn = CSimCamera::deviceKey("SIM-K");
    burn["usb-name"] = QString("Cam Plain");
    burn["file"] = QString(m_env->dataFolder() + "/Cam Plain/V1.2.0/cam-b.img");
    // The run is given straight to the worker, so the controller's own task stays TASK_NONE.
    QVERIFY(controller->deviceWorker()->setRun(RUN_BURN_FIRMWARE, burn));
    controller->deviceWorker()->start();

    // The refresh is refused because the worker is busy, and the controller is left with no
    // current task.
    controller->onRefreshClick();
    QCOMPARE(CMessageProbe::countLines("Device thread is busy!"), busy + 1);
    QCOMPARE(controller->currentTask(), int(TASK_NONE));

    // In the queue step: the device fails, the queue goes on, nothing stays current.
    CardRecorder recorder({"SIM-K"});
    controller->onUpdateClick(
        AArray::toJson(CSimCamera::deviceKey("SIM-K").set("usb-name", QString("Cam Plain"))));
    // The queued device fails, and the queue moves on to its end.
    QTRY_VERIFY(recorder.last("SIM-K").failed);
    QTRY_COMPARE(controller->currentTask(), int(TASK_NONE));

    QVERIFY(controller->deviceWorker()->wait(30000));
    // A short pause after the worker's thread ends, so the events it posted are handled before the
    // next refresh.
    QTest::qWait(50);
    const int refreshes = m_outcomes.tasks(TASK_REFRESH_DEVICES, true);
    controller->onRefreshClick();
    QTRY_COMPARE_WITH_TIMEOUT(m_outcomes.tasks(TASK_REFRESH_DEVICES, true),
                              refreshes + 1, 20000);
}

void tst_Tasks::handedOutRunClearsDone()
{
    startSession();
    CController* controller = CController::instance();
    QVERIFY(waitIdle());
    // Both workers report done after the start-up check.
    QVERIFY(controller->deviceWorker()->isDone());
    QVERIFY(controller->downloadWorker()->isDone());
    // A fast check must not see the previous run's "done" before its scan has begun.
    QVERIFY(controller->deviceWorker()->setRun(RUN_SCAN_DEVICES, AArray()));
    // The done flag clears as soon as the run is handed out, before the worker is started.
    QVERIFY(!controller->deviceWorker()->isDone());
    QVERIFY(controller->downloadWorker()->setRun(RUN_FETCH_CATALOGS, AArray()));
    QVERIFY(!controller->downloadWorker()->isDone());
}

void tst_Tasks::closeWithoutTrayExits()
{
    startSession();
    // The offscreen platform has no system tray, like some desktops.
    QVERIFY(!QSystemTrayIcon::isSystemTrayAvailable());
    CController* controller = CController::instance();
    QVERIFY(waitIdle());
    const int closings = CMessageProbe::countLines("Trigger Main Wnd Close Timer!!");
    const int ticks = CMessageProbe::countLines("Try Stop Thread and Close Main Wnd...!!");
    controller->mainWindow()->titleBar()->closeButton()->click();
    QTRY_COMPARE(CMessageProbe::countLines("Trigger Main Wnd Close Timer!!"), closings + 1);
    // Nothing to wait for: the first tick closes the window and ends the sequence.
    QTRY_COMPARE(CMessageProbe::countLines("Try Stop Thread and Close Main Wnd...!!"), ticks + 1);
    QTest::qWait(300);
    // 300 ms later there has been no second tick, so the sequence ended after the first.
    QCOMPARE(CMessageProbe::countLines("Try Stop Thread and Close Main Wnd...!!"), ticks + 1);
    QVERIFY(!controller->mainWindow()->isVisible());
    // The window is shown again before the case ends.
    controller->mainWindow()->showNormal();
}

void tst_Tasks::exitWaitsForDownload()
{
    startSession();
    CController* controller = CController::instance();
    QVERIFY(waitIdle(30000));
    useCameras({cam("SIM-L", "Cam Big", "V1.0.0")});
    refresh();
    // With no image on disk, the update has to download it.
    QDir(m_env->dataFolder() + "/Cam Big").removeRecursively();
    // From here the server sends the image slowly, which keeps the download running while the exit
    // is asked for.
    m_server->setTrickle(20000, 200);

    controller->onUpdateClick(
        AArray::toJson(CSimCamera::deviceKey("SIM-L").set("usb-name", QString("Cam Big"))));
    QTRY_VERIFY(controller->downloadWorker()->isRunning());
    // Exit is asked for while the download worker runs.
    controller->onExitTriggered();
    bool closedEarly = false;
    QElapsedTimer timer;
    timer.start();
    // Polls every 5 ms for up to 60 s. Any moment with the window hidden while the download still
    // runs counts as closing early.
    while (controller->mainWindow()->isVisible() && timer.elapsed() < 60000) {
        QTest::qWait(5);
        if (!controller->mainWindow()->isVisible() && controller->downloadWorker()->isRunning())
            closedEarly = true;
    }
    // Normal speed again for the cases after this one.
    m_server->setTrickle(0, 0);
    QVERIFY(!controller->mainWindow()->isVisible());
    QVERIFY(!closedEarly);
    QVERIFY(!controller->downloadWorker()->isRunning());
    QVERIFY(CMessageProbe::countLines("Try Stop Thread and Close Main Wnd...!!") >= 1);
}

void tst_Tasks::releaseDuringBurnWaitsForIt()
{
    startSession();
    CController* controller = CController::instance();
    QVERIFY(waitIdle());
    placeDownload("Cam Plain", "V1.2.0", "cam-b.img");
    // A 1.5-second burn on an image already on disk, so the release lands in the middle of it.
    useCameras({cam("SIM-M", "Cam Plain", "V1.0.0", {{"burnMs", 1500}})});
    refresh();
    controller->onUpdateClick(
        AArray::toJson(CSimCamera::deviceKey("SIM-M").set("usb-name", QString("Cam Plain"))));
    QTRY_VERIFY(controller->deviceWorker()->isRunning());
    // The workers go first and are waited for: the burn ends on a live model, and
    // nothing is left running that could reach the controller once it is gone.
    CController::release();
    // The simulator's state shows V1.2.0, so the burn ran to its end during the release.
    QVERIFY(CTestEnv::readFile(m_simConfig + ".state").contains("V1.2.0"));
}

void tst_Tasks::lowBatteryAsksFirst_data()
{
    QTest::addColumn<QString>("language");
    QTest::addColumn<bool>("anyway");
    QTest::addColumn<QString>("sentence");
    QTest::newRow("Cancel: nothing happens")
        << "English" << false
        << "Connect the charger: the battery is at 18 %; flashing must not be interrupted.";
    QTest::newRow("Update anyway: the camera is updated")
        << "English" << true
        << "Connect the charger: the battery is at 18 %; flashing must not be interrupted.";
    QTest::newRow("Cancel, in German")
        << "Deutsch" << false
        << "Schließen Sie das Netzteil an: Der Akku ist bei 18 %; das Aufspielen der Firmware "
           "darf nicht unterbrochen werden.";
}

// On a low battery the card's Update asks first, with the sentence: Cancel leaves the camera
// alone, "Update anyway" lets that burn go on.
void tst_Tasks::lowBatteryAsksFirst()
{
    QFETCH(QString, language);
    QFETCH(bool, anyway);
    QFETCH(QString, sentence);
    const QString power = m_env->root() + "/fake-power";
    // The power tree for the battery guard: mains offline, and a battery discharging at 18 %.
    CTestEnv::writeFile(power + "/AC/type", "Mains\n");
    CTestEnv::writeFile(power + "/AC/online", "0\n");
    CTestEnv::writeFile(power + "/BAT0/type", "Battery\n");
    CTestEnv::writeFile(power + "/BAT0/status", "Discharging\n");
    CTestEnv::writeFile(power + "/BAT0/capacity", "18\n");
    QStringList asked;
    // Stands in for the question dialog and records each question asked.
    CDeviceView::setLowBatteryQuestion([&asked, anyway](const QString& question) {
        asked << question;
        return anyway;
    });
    startSession();
    CController* controller = CController::instance();
    controller->localModel()->loadLanguage(language);
    controller->mainView()->retranslate();
    QVERIFY(card("SIM-B") && card("SIM-B")->canUpdate());
    const int burns = m_outcomes.runs(RUN_BURN_FIRMWARE);
    const int updates = m_outcomes.tasks(TASK_UPDATE_DEVICES);

    CardRecorder recorder({"SIM-B"});
    card("SIM-B")->findChild<QPushButton*>("btnUpdate")->click();
    // The question is asked during the click itself, before any task starts.
    QCOMPARE(asked, QStringList{sentence});
    if (!anyway) {
        // Lets any event the click posted be handled before the checks that nothing ran.
        QCoreApplication::processEvents();
        QVERIFY(waitIdle());
        QCOMPARE(m_outcomes.tasks(TASK_UPDATE_DEVICES), updates);
        // After Cancel the card still offers the update and shows no failure.
        QVERIFY(card("SIM-B")->canUpdate());
        QVERIFY(!recorder.last("SIM-B").failed);
        return;
    }
    QTRY_VERIFY_WITH_TIMEOUT(waitIdle() && m_outcomes.runs(RUN_BURN_FIRMWARE) == burns + 1,
                             30000);
    recorder.sample();
    QVERIFY(recorder.last("SIM-B").ok);
}

void tst_Tasks::otherVersionFromTheCard_data()
{
    QTest::addColumn<QString>("language");
    QTest::addColumn<QString>("version");  // chosen in the dialog
    QTest::addColumn<QString>("note");     // what the dialog says about it
    QTest::addColumn<bool>("warning");     // the note is the older-version warning
    // -1 means the second question is never asked, as when the installed version is chosen.
    QTest::addColumn<int>("answer");       // to the second question: -1 none asked, 0 no, 1 yes
    QTest::addColumn<QString>("change");   // the history record's, empty: nothing burnt

    QTest::newRow("older: warned, asked again, Cancel: nothing happens")
        << "English" << "V2.0.0"
        << "V2.0.0 is older than the installed V2.1.0: downgrading may lose features or fixes, "
           "and the camera may need a newer version installed again later."
        << true << 0 << "";
    QTest::newRow("older: warned, asked again, yes: downgraded")
        << "English" << "V2.0.0"
        << "V2.0.0 is older than the installed V2.1.0: downgrading may lose features or fixes, "
           "and the camera may need a newer version installed again later."
        << true << 1 << "downgrade";
    QTest::newRow("older, in German")
        << "Deutsch" << "V2.0.0"
        << "V2.0.0 ist älter als die installierte V2.1.0: Ein Downgrade kann Funktionen oder "
           "Fehlerbehebungen entfernen, und die Kamera braucht später womöglich wieder eine "
           "neuere Version."
        << true << 0 << "";
    QTest::newRow("the installed one: no warning, reinstalled")
        << "English" << "V2.1.0"
        << "V2.1.0 is the installed version: it is written to the camera again." << false << -1
        << "reinstall";
}

// "Install another version…" on a card lists what the signed catalog lists, the installed
// one marked; an older one is warned about and asked again; the installed one is written
// again; the history says which it was.
void tst_Tasks::otherVersionFromTheCard()
{
    QFETCH(QString, language);
    QFETCH(QString, version);
    QFETCH(QString, note);
    QFETCH(bool, warning);
    QFETCH(int, answer);
    QFETCH(QString, change);
    // An older image for Cam Current, offered before the other entries.
    image("cam-a-old.img", "Cam Current", "V2.0.0");
    serveCatalogs("1.1.0", firmwareEntry("Cam Current", "V2.0.0", "cam-a-old.img") + m_entries);

    QStringList listed;
    QString said;
    bool sawWarning = false;
    // Drives the dialog as the user would: it lists the entries, chooses the version, keeps the
    // note and clicks Install. The burn goes on only if the dialog ends accepted.
    CDeviceView::setVersionDialogDriver([&](CVersionDialog* dialog) {
        auto* list = dialog->findChild<QListWidget*>("lstVersions");
        for (int row = 0; list && row < list->count(); ++row)
            listed << list->item(row)->text();
        if (!dialog->choose(version))
            return false;
        said = dialog->noteText();
        sawWarning = dialog->isWarning();
        dialog->findChild<QPushButton*>("btnVersionInstall")->click();
        return dialog->result() == QDialog::Accepted;
    });
    QStringList asked;
    // The second question asked for an older version; only an answer of 1 agrees.
    CVersionDialog::setOlderQuestion([&asked, answer](const QString& warningText,
                                                      const QString& older) {
        asked << warningText + " | " + older;
        return answer == 1;
    });
    startSession();
    CController* controller = CController::instance();
    controller->localModel()->loadLanguage(language);
    controller->mainView()->retranslate();
    // The camera is up to date: no Update, but another version may be chosen.
    QVERIFY(card("SIM-A") && !card("SIM-A")->canUpdate());
    CButton* other = card("SIM-A")->otherVersionButton();
    QVERIFY(other && !other->isHidden() && other->isEnabled());
    const int burns = m_outcomes.runs(RUN_BURN_FIRMWARE);

    CardRecorder recorder({"SIM-A"});
    other->click();
    const QString installed = language == "Deutsch" ? "V2.1.0 (installiert)" : "V2.1.0 (installed)";
    // The installed version comes first, marked in the window's language, then the older one.
    QCOMPARE(listed, (QStringList{installed, "V2.0.0"}));
    QCOMPARE(said, note);
    QCOMPARE(sawWarning, warning);
    QCOMPARE(asked, answer < 0 ? QStringList() : QStringList{note + " | " + version});
    if (change.isEmpty()) {
        QCoreApplication::processEvents();
        QVERIFY(waitIdle());
        QCOMPARE(m_outcomes.runs(RUN_BURN_FIRMWARE), burns);
        // With nothing burnt, no history record was written.
        QCOMPARE(controller->history()->recent(10).size(), 0);
        return;
    }
    QTRY_VERIFY_WITH_TIMEOUT(waitIdle() && m_outcomes.runs(RUN_BURN_FIRMWARE) == burns + 1,
                             30000);
    recorder.sample();
    QVERIFY(recorder.last("SIM-A").ok);
    // Downloaded into the chosen version's own folder.
    QVERIFY(QFileInfo::exists(m_env->dataFolder() + "/Cam Current/" + version + "/" +
                              (version == "V2.0.0" ? "cam-a-old.img" : "cam-a.img")));
    const AArray record = controller->history()->recent(1).value(0).array();
    QCOMPARE(record.value("change").toQString(), change);
    QCOMPARE(record.value("version-before").toQString(), QString("V2.1.0"));
    QCOMPARE(record.value("version-offered").toQString(), version);
    QCOMPARE(record.value("version-read").toQString(), version);
    QCOMPARE(record.value("result").toQString(), QString("succeeded"));
}

// A camera another program has open is not burnt: its card fails with the program's name and
// process, and its Update tries again once the program let go.
void tst_Tasks::cameraInUseFailsWithRetry()
{
    const QString sys = m_env->root() + "/fake-sys";
    // The sysfs tree ties SIM-B's serial to a USB interface, and video0's device link points at
    // that interface.
    CTestEnv::writeFile(sys + "/devices/usb1/1-1/serial", "SIM-B\n");
    QVERIFY(QDir().mkpath(sys + "/devices/usb1/1-1/1-1:1.0"));
    QVERIFY(QDir().mkpath(sys + "/class/video4linux/video0"));
    QVERIFY(QFile::link(sys + "/devices/usb1/1-1/1-1:1.0",
                        sys + "/class/video4linux/video0/device"));
    const QString process = m_env->root() + "/fake-proc/4242";
    // Process 4242's comm names it, and its descriptor 5 points at /dev/video0, so it holds the
    // camera.
    CTestEnv::writeFile(process + "/comm", "firefox\n");
    QVERIFY(QDir().mkpath(process + "/fd"));
    QVERIFY(QFile::link("/dev/video0", process + "/fd/5"));

    startSession();
    CController* controller = CController::instance();
    // deviceWaitTime of 1000 ms is used here as in the other failure cases.
    controller->setSetting("Global", "deviceWaitTime", "1000");
    QVERIFY(card("SIM-B") && card("SIM-B")->canUpdate());
    const int burns = m_outcomes.runs(RUN_BURN_FIRMWARE);
    QSignalSpy ended(controller, &CController::updateEnded);
    CardRecorder recorder({"SIM-B"});
    card("SIM-B")->findChild<QPushButton*>("btnUpdate")->click();
    QTRY_VERIFY_WITH_TIMEOUT(waitIdle() && recorder.last("SIM-B").failed, 30000);
    // No burn ran: the guard refused before the device worker was reached.
    QCOMPARE(m_outcomes.runs(RUN_BURN_FIRMWARE), burns);
    QCOMPARE(card("SIM-B")->findChild<QLabel*>("lblFailReason")->text(),
             QString("The camera is in use by firefox (process 4242): close the video call and "
                     "try again."));
    QCOMPARE(ended.size(), 1);
    QCOMPARE(ended.first().at(3).value<UpdateFailure>(), UpdateFailure::InUse);

    // The call ends; Update again.
    QVERIFY(QFile::remove(process + "/fd/5"));
    QVERIFY(card("SIM-B")->canUpdate());
    card("SIM-B")->findChild<QPushButton*>("btnUpdate")->click();
    QTRY_VERIFY_WITH_TIMEOUT(waitIdle() && m_outcomes.runs(RUN_BURN_FIRMWARE) == burns + 1,
                             30000);
    recorder.sample();
    QVERIFY(recorder.last("SIM-B").ok);
}

QTEST_MAIN(tst_Tasks)
#include "tst_tasks.moc"
