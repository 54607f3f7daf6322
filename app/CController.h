#pragma once

#include "AArray.h"
#include "CFileCheck.h"
#include "CMessageLog.h"
#include "CTaskStates.h"
#include "CWorkThread.h"

#include <QChar>
#include <QDateTime>
#include <QElapsedTimer>
#include <QList>
#include <QMap>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <memory>

class CDeviceThread;
class CDownloadThread;
class CReportSender;
class CLocalModel;
class CFrontEnd;
class CMainView;
class CUpdateHistory;
class CWindow;
class CFileLock;

enum PathIndex
{
    PATH_APP = 0,
    PATH_DATA = 1,
    PATH_CSS = 2,
    PATH_LANGUAGES = 3,
    PATH_CONFIGS = 4,
    PATH_INI = 5,
    PATH_7Z = 6,
    PATH_RUNTIME = 7
};

enum TASK_TYPE
{
    TASK_NONE = 0,
    TASK_CHECK_ALL = 1,
    TASK_REFRESH_DEVICES = 2,
    TASK_UPDATE_DEVICES = 3,
    TASK_UPDATE_APP = 4,
    TASK_DETECT = 5
};

// The process-wide controller: folders, settings, the message log, translations, the local
// model and the tasks handed to the workers. It shows nothing itself: it tells its front
// ends (the window's, the command line) through its signals what happens.
class CController : public QObject
{
    Q_OBJECT
public:
    // Lines kept in the message list; older lines are dropped.
    static constexpr int MaxMessages = CMessageLog::MaxMessages;
    // Shortest detection interval accepted from settings.ini; 0 would poll without pause.
    static constexpr int MinDetectInterval = 60000;
    // Updates listed on the settings page, newest first.
    static constexpr int HistoryShown = 50;

    static CController* instance();
    static void release();

    // The folders are CPaths's, the settings CSettings's and the message lines
    // CMessageLog's; these forward to them.
    static QString getPath(int index);
    static bool prepareDataFolder();
    static void setAppFolder(const QString& folder);

    QString getSetting(const QString& group, const QString& key, const QString& def);
    void setSetting(const QString& group, const QString& key, const QString& value);
    void loadSettings();
    void saveSettings();
    const AArray& settings() const;

    void addMessage(const QString& text, QChar type);
    void logMessage(const QString& source, const QString& text, QChar type);
    // Static and allocation-light: the crash handler calls it.
    static void writeLog(const QString& path);
    // The crash handler's form: an encoded path, and nothing allocated on the way.
    static void writeLogTo(const char* encodedPath);
    // The log a user saves: the lines with ISO times, then the history, written under a
    // temporary name and renamed over `path` (a link there is replaced, never followed).
    // False with the reason in *error when nothing was saved.
    bool exportLog(const QString& path, QString* error);
    static QStringList messages();
    // Prepares crash.log in the data folder and installs the fatal-signal handler.
    static bool installCrashHandler();

    QString translate(const QString& key);
    QStringList fillLanguageList();

    CLocalModel* localModel();
    // The update history in the data folder, opened on first use (off when it cannot be).
    CUpdateHistory* history();

    // The window's front end, owned from here on (deleted after the workers); none for the
    // command line.
    void setFrontEnd(CFrontEnd* frontEnd);
    CFrontEnd* frontEnd() const { return m_frontEnd.get(); }
    // By the front end, at start: the frameless window with the main view as its
    // content. Nothing without a front end.
    void createMainWindow();
    CMainView* mainView() const;
    CWindow* mainWindow() const;

    void startUp(bool systemTray);
    // The start of a run without a window (the command line): catalogs, settings and the
    // language. The settings are read, never written: a running window may change them.
    void startHeadless();
    // What an earlier update left to say at start: an interrupted update finished or undone,
    // or how the last update ended. Filled by startUp and startHeadless.
    QStringList updateNotes() const { return m_updateNotes; }
    // The front end's local channels: the single-instance wake-up and the companion.
    void listenLocal(const QString& name);
    void connectCompanion(const QString& name);
    // True when a connected companion was told to let go of the cameras.
    bool notifyCompanion();

    // The per-user lock that keeps the window and the command line off the cameras at
    // the same time. Taken on the first call and kept until the controller goes; false
    // (with the holder's process id when known, else 0) while another process holds it.
    bool holdDevices(qint64* holder = nullptr);
    static QString deviceLockPath();
    // After holdDevices failed: what the lock file held ("held by process N on host H", "an
    // unreadable lock file") or why it cannot be used.
    QString deviceLockProblem() const { return m_deviceLockProblem; }
    // After holdDevices failed: true when a running process holds the lock, false when the
    // lock file itself cannot be used.
    bool deviceLockBusy() const { return m_deviceLockBusy; }

    // The guards before a burn. On a low battery a burn is held back unless the user has
    // allowed it: for every burn (the command line's --force) or for one camera's next
    // burn (the window's confirmation).
    void setLowBatteryAllowed(bool allowed) { m_lowBatteryAllowed = allowed; }
    void allowLowBatteryOnce(const QString& serial);
    // The sentence that holds a burn back on this machine's battery now, or empty.
    QString lowBatterySentence();
    // The sentence that holds back a burn of the camera with this serial because another
    // program has its video device open, or empty.
    QString cameraInUseSentence(const QString& serial);

    void startTask(int task, const AArray& param);
    // Queues a device for the device-update task and marks it Pending, without starting.
    void enqueueUpdate(const AArray& device);
    void taskFinished(bool result);
    int currentTask() const { return m_currentTask; }
    int queuedDevices() const { return m_updateQueue.size(); }
    void startDetectTimer();
    QTimer* detectTimer() const { return m_detectTimer; }
    // Starts the verified updater for the unpacked package; the caller quits on true.
    bool handOverUpgrade();
    // The installation's package manager updates the application (configs/install.ini):
    // no application package is downloaded or started. Read at start (or at the first
    // call); readInstallKind() reads the file again.
    bool packageManaged();
    void readInstallKind();
    // The last device scan could not use the SDK library (None: it could, or none ran),
    // and the sentence the user is told, in the user's language.
    SdkProblem sdkProblemKind() const { return m_sdkProblem; }
    QString sdkProblemText();
    // Turns the desktop autostart entry on or off for this program; false with the
    // sentence the user is told in *sentence.
    bool setAutostart(bool on, QString* sentence);
    // Our autostart entry is there.
    bool autostart() const;
    // The offered application is newer than the installed one (else a message says so).
    bool isNewerApp();

    // The last check of the update server: what kind of failure it met (None: it worked or
    // none ran yet) and the sentence the user is told.
    CheckFailure serverProblemKind() const { return m_checkFailure; }
    QString serverProblemText() const { return m_checkSentence; }
    // The sentence for a check's failure, in the user's language; empty for none.
    QString serverProblemText(const CRunResult& result);
    // The sentence for a failed firmware download or burn, in the user's language, from the
    // values the run handed back.
    QString downloadFailureText(const CRunResult& result);
    QString burnFailureText(const CRunResult& result);
    // When the catalogs were last fetched and taken (invalid: never on this computer).
    QDateTime lastGoodCheck() const;

    // Asks a running download to stop; true once none runs.
    bool stopDownloads();

    void buildTray();
    void retranslateTray();
    void showSysTrayIconMsg(
        QString title = QStringLiteral("Notice"),
        QString msg = QStringLiteral("New version FW found,click to find detailed info!"));

    CDownloadThread* downloadWorker();
    // A download worker's run parameters plus what the installed catalogs say about the
    // server (account, catalog addresses, product and channel).
    AArray withServerInputs(const AArray& param);

    // An update folder (what uvc-publish wrote) read instead of the server: catalogs and
    // files come from it, under the same checks, and nothing goes over the network. Empty:
    // the server. It stays the source until the user asks the server again.
    void setUpdateFolder(const QString& folder);
    QString updateFolder() const { return m_updateFolder; }
    // The window's "Open update folder…": a check from that folder.
    void openUpdateFolder(const QString& folder);
    // Where the offers come from, for the window: empty for the server; for a folder, which
    // one, and when it holds nothing for the connected cameras, that too.
    QString offerSourceText();
    // After a check from a folder: cameras are connected and the folder offers none of them
    // anything (no entry for their names).
    bool folderHasNothingForCameras();
    CDeviceThread* deviceWorker();

    // Update reports: sent after each device and application update when the user agreed
    // (Reports/send) and the catalog names an address; never stored, never in the way of an
    // update. The sender is made on first use.
    bool reportsWanted();
    CReportSender* reportSender();
    // The report that would be sent for an example camera, as the user reads it.
    QString exampleReport();
    // Waits until the reports on their way have ended (each within its short limit), so
    // that a command's last report is not cut off by its exit.
    void finishReports();

public slots:
    void onSetMessage(QString log, QChar type);
    void onLanguageChange(QString lan);

    void onUpdateClick(QString jsDevice);
    void onRefreshClick();
    // The notice's Retry: the whole check again, server and cameras.
    void onRetryClick();
    // The tray's Check now: the server again, also after an update folder.
    void onCheckServerClick();
    void onUpdateAppClick();
    void startDetectRT();
    void onSetProgress(float pro);
    // The device worker's burn is written: the camera restarts.
    void onRestartWaiting();
    // Applies what the run handed back to the model and the history.
    void onFinish(ENUM_RUN_TYPE runType, bool fRet, const CRunResult& result);
    void onExitTriggered();

signals:
    // What happens, for the front ends.
    void taskStateChanged(int task, TaskPhase phase, const AArray& data);
    void deviceStateChanged(const AArray& device, DeviceState state);
    void deviceProgressChanged(const AArray& device, float fraction);
    void deviceVersionRead(const AArray& device, const QString& version);
    // The device's burn is written and the program waits for the camera to restart;
    // expectedMs is how long this model took in earlier updates (-1: not known).
    void deviceRestartWaiting(const AArray& device, int expectedMs);
    void appStateChanged(AppState state);
    void appProgressChanged(double percent);
    // Every task's end, with the task that ended (TASK_NONE when none was current).
    void taskDone(int task, bool result);
    // Every line of the message log as it is added.
    void messageAdded(const QString& source, const QString& text, QChar type);
    // Read the settings into the pages (true) or take them back before a save (false).
    void settingsExchanged(bool toView);
    // The languages there are files for.
    void languagesListed(const QStringList& languages);
    // The language was loaded: the texts change.
    void languageApplied();
    // An update was added to the history.
    void historyChanged();
    // A detection run ended with its versions and devices shown.
    void detectionFinished();
    // A failure line of the log said to the user; the controller's task traces are not.
    void problemAdded(const QString& source, const QString& text);
    // How each device or application update ended, with what kind of failure it was. For a
    // device the reason is the sentence the user is told, in the user's language (the
    // history keeps the English line of the log); for the application the history's reason.
    // Empty when it succeeded and there is nothing to add.
    void updateEnded(const AArray& device, bool ok, const QString& reason, UpdateFailure kind);
    void appUpdateEnded(bool ok, const QString& reason);
    // At start: what an earlier application update left to say ("Updated to 2.0.0", or why
    // it failed and the old version runs again).
    void appUpdateNoted(const QString& note, bool failed);
    // A check of the update server failed, or a refused catalog left the last good one in
    // use: the sentence says what happened and what to do. lastCheck: when the catalogs
    // were last taken (invalid: never).
    void serverProblem(CheckFailure kind, const QString& sentence, const QDateTime& lastCheck);
    // A check of the update server worked: a notice of an earlier failure goes.
    void serverProblemCleared();

private:
    // withServerInputs for an update folder: no account, no addresses.
    AArray withFolderInputs(const AArray& param);
    void checkEarlierUpdate(bool window);
    CController();
    ~CController() override;

    // What the front ends are told; each only emits.
    void viewExchangeSettings(bool load);
    void viewSetLanguageList(const QStringList& languages);
    void viewRetranslate();
    void viewTaskState(int task, TaskPhase phase, const AArray& data);
    void viewDeviceState(const AArray& device, DeviceState state);
    void viewDeviceProgress(const AArray& device, float fraction);
    void viewDeviceVersion(const AArray& device, const QString& version);
    void viewAppState(AppState state);
    void viewAppProgress(double percent);
    void viewHistory();

    void loadCatalogs();
    void loadLanguageSetting();
    // The start-up check, once the cameras are free; until then a retry every few seconds.
    void startCheckWhenFree();
    void updateDevicesStep();
    // The controller's own bookkeeping lines: in the log, but no problem for the user.
    void trace(const QString& text, QChar type);
    // Ends the current device's update with failure and moves on to the next queued one.
    // The reason goes to the history when no worker has given one; the sentence to the user.
    void failCurrentDevice(const QString& reason, const QString& sentence,
                           UpdateFailure kind = UpdateFailure::Burn);
    // A device record may name the firmware version the user chose ("wantedVersion": an
    // older one, or the installed one again); empty: the catalog's newest.
    QString wantedVersion() const;
    QString installedVersionOf(const QString& serial) const;
    // "update", "reinstall" or "downgrade" for the current device's history record.
    QString changeOfCurrent() const;
    // False, with the device failed and the versions listed, when the chosen version is not
    // in the catalog (it changed since the choice).
    bool wantedVersionListed();
    // The history record of one device or application update, from beginUpdate to its end.
    void beginUpdate();
    void recordUpdate(bool app, bool ok, const QString& read, const QString& reason);
    // The anonymous report of the update just recorded, when the user wants reports.
    void sendReport(const AArray& record, bool app);
    // Quits once the reports on their way have ended.
    void quitAfterReports();
    bool startBurn();
    // The guards, then the burn; a guard that holds it back fails the device with its
    // sentence. False only when the burn could not be handed out.
    bool burnIfAllowed();
    AArray annotatedDevices();
    void showVersions(bool fetched);
    void detectionNotice();

    std::unique_ptr<CFrontEnd> m_frontEnd;
    CLocalModel* m_localModel = nullptr;
    CUpdateHistory* m_history = nullptr;
    int m_currentTask = TASK_NONE;
    // The runs of a check whose finish has not reached us yet. A worker reads as done as soon
    // as its body ends, before its queued finish arrives: the task waits for the finishes.
    bool m_fetchPending = false;
    bool m_scanPending = false;
    CDownloadThread* m_downloadWorker = nullptr;
    CDeviceThread* m_deviceWorker = nullptr;
    QList<AArray> m_updateQueue;
    AArray m_currentDevice;
    QString m_firmwarePath;
    QDateTime m_updateStart;
    QElapsedTimer m_updateClock;
    // When the companion was last told to let go of the cameras (invalid: none was told).
    QElapsedTimer m_companionToldAt;
    // A download run is handed out and its finish not yet taken: a progress report of the
    // download worker that arrives later is stale and would show on the next stage.
    bool m_downloadOpen = false;
    bool m_lowBatteryAllowed = false;
    QStringList m_lowBatteryAllowedOnce;
    // How long the current device took to restart after its burn (-1: not known).
    qint64 m_restartMs = -1;
    // The last failure reason a worker's run handed back since beginUpdate.
    QString m_updateFailure;
    // What kind of failure ends the current device's update.
    UpdateFailure m_failureKind = UpdateFailure::None;
    // What the user is told about that failure, in the user's language.
    QString m_failureSentence;
    // Set while a trace line is logged: it is no problem to show.
    bool m_tracing = false;
    QStringList m_updateNotes;
    CheckFailure m_checkFailure = CheckFailure::None;
    QString m_checkSentence;
    SdkProblem m_sdkProblem = SdkProblem::None;
    QString m_sdkPath;
    QString m_sdkError;
    // -1 until configs/install.ini was read.
    int m_packageManaged = -1;
    // What the catalog promises about m_firmwarePath (nothing when it gives no checksum).
    CFileCheck m_firmwareCheck;
    // Set by loadSettings: a controller that never read the file must not overwrite it.
    bool m_settingsLoaded = false;
    QTimer* m_detectTimer = nullptr;
    int m_detectInterval = 86400000;
    std::unique_ptr<CFileLock> m_deviceLock;
    QString m_deviceLockProblem;
    bool m_deviceLockBusy = false;
    QTimer* m_lockRetryTimer = nullptr;
    QString m_updateFolder;
    // The publisher's key list: what a check found is logged and shown in the tray, each
    // sentence once while the program runs.
    void noteKeyList(const CRunResult& result);
    QString m_keysShown;

public:
    // The release channel the catalogs are checked for: the setting, or stable (the
    // installed app.xml's <channel>) when it is stable or its catalogs have no address of
    // their own in configs/ (*fellBack set; the sentence says so).
    QString checkedChannel(bool* fellBack = nullptr);
    // "The beta channel has no catalog address here: ..." or empty.
    QString channelFallbackSentence();

private:
    // The channel's addresses and name into the worker's inputs.
    void addChannelInputs(AArray* inputs, bool addresses);
    // This installation's rollout bucket to the model, read (or made) once.
    void applyRolloutBucket();
    // Says, once per check, that the chosen channel is not the one checked.
    void noteChannelFallback();
    bool m_rolloutBucketApplied = false;
    CReportSender* m_reportSender = nullptr;
};
