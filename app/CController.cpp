/*
 * A single controller object ties the program together: settings, the message log, translations,
 * the front end, the update history and two worker threads (catalog download and camera
 * scan/burn). At most one task is current at a time; startTask checks that and hands runs to the
 * workers. The workers answer through queued signals into onSetMessage, onSetProgress and
 * onFinish. onFinish feeds the results into the local model, then finishes or continues the task.
 * Device updates walk a queue (updateDevicesStep, download, burnIfAllowed, startBurn, onFinish,
 * recordUpdate, startTask again). A lock file keeps a second running program away from the
 * cameras, and views hear of every change only through the view* signals.
 */
#include "CController.h"

#include "CAutostart.h"
#include "CCameraUsers.h"
#include "CCrashHandler.h"
#include "CDeviceThread.h"
#include "CDownloadThread.h"
#include "CFileCheck.h"
#include "CFileLock.h"
#include "CFrontEnd.h"
#include "CInstallKind.h"
#include "CKeyStore.h"
#include "CLocalModel.h"
#include "CMessageLog.h"
#include "CNetWorkThread.h"
#include "CPaths.h"
#include "CPause.h"
#include "CPowerSupply.h"
#include "CPrintable.h"
#include "CPrivateFile.h"
#include "CRolloutBucket.h"
#include "CReportSender.h"
#include "CSettings.h"
#include "CStartTimes.h"
#include "CTrustCheck.h"
#include "CUpdateHistory.h"
#include "CUpdateReport.h"
#include "CUpgradeJournal.h"
#include "CVersion.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QNetworkReply>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QThread>
#include <QVariant>

// Category for the qCDebug and qCWarning lines below (the application versions, the install kind);
// it can be switched on or off by name like any Qt logging category.
Q_LOGGING_CATEGORY(lcController, "uvc.app")

namespace {

// Set only by instance() and cleared only by release(); writeLog also reads it to decide whether
// the history can be appended to a log.
CController* s_instance = nullptr;
// The combined result of the start-up check (it runs once per process).
bool s_checkResult = true;

} // namespace

// Builds the controller on the first call and hands back the same object until release(); a call
// after release() builds a new one, whose constructor clears the settings again.
CController* CController::instance()
{
    if (!s_instance)
        s_instance = new CController;
    return s_instance;
}

void CController::release()
{
    // Runs the destructor, which stops timers and workers and may write the settings back; the
    // pointer is reset so a later instance() starts afresh instead of using a deleted object.
    delete s_instance;
    s_instance = nullptr;
}

void CController::setAppFolder(const QString& folder)
{
    CPaths::setAppFolder(folder);
}

QString CController::getPath(int index)
{
    // The table's order is the PATH_* order: index 0 is PathKind::App, PATH_RUNTIME the last
    // entry; the static_assert stops the table and the index range from drifting apart.
    static const PathKind kinds[] = {PathKind::App,       PathKind::Data,    PathKind::Css,
                                     PathKind::Languages, PathKind::Configs, PathKind::Ini,
                                     PathKind::SevenZip,  PathKind::Runtime};
    static_assert(PATH_RUNTIME + 1 == int(sizeof(kinds) / sizeof(kinds[0])), "one kind per index");
    // An index outside 0..PATH_RUNTIME, such as -1, gives an empty string rather than reading past
    // the table.
    return index >= 0 && index <= PATH_RUNTIME ? CPaths::path(kinds[index]) : QString();
}

// A new controller starts with no settings, as if nothing had been read.
CController::CController()
{
    // CSettings outlives any controller, so clearing here makes getSetting before loadSettings
    // return defaults, not values left by an earlier controller.
    CSettings::instance().clear();
    registerTaskStateTypes();
}

// Workers and their threads go before the model and the views they report into.
CController::~CController()
{
    // Timers go first, so that neither the detection timer nor the lock retry can start a task
    // while the workers are being deleted.
    delete m_detectTimer;
    m_detectTimer = nullptr;
    delete m_lockRetryTimer;
    m_lockRetryTimer = nullptr;
    delete m_downloadWorker;
    m_downloadWorker = nullptr;
    delete m_deviceWorker;
    m_deviceWorker = nullptr;
    // No worker touches a camera any more.
    m_deviceLock.reset();
    // Only a window start leaves this flag set; startHeadless clears it, so a command-line run
    // never writes the settings back on exit.
    if (m_settingsLoaded)
        saveSettings();
    // The window and the tray, after the pages gave their settings back.
    m_frontEnd.reset();
    delete m_localModel;
    m_localModel = nullptr;
    delete m_history;
    m_history = nullptr;
}

// ---------------------------------------------------------------------------------------
// Settings

QString CController::getSetting(const QString& group, const QString& key, const QString& def)
{
    return CSettings::instance().value(group, key, def);
}

void CController::setSetting(const QString& group, const QString& key, const QString& value)
{
    CSettings::instance().setValue(group, key, value);
}

const AArray& CController::settings() const
{
    return CSettings::instance().tree();
}

void CController::loadSettings()
{
    // The flag is set before reading, so the destructor saves even if loading finds nothing. The
    // order matters: the stored values are read first, then settingsExchanged(true) lets the pages
    // take them.
    m_settingsLoaded = true;
    CSettings::instance().load();
    viewExchangeSettings(true);
}

void CController::saveSettings()
{
    // The reverse order of loadSettings: the pages first give their current values through
    // settingsExchanged(false), then CSettings writes them out.
    viewExchangeSettings(false);
    CSettings::instance().save();
}

// ---------------------------------------------------------------------------------------
// Messages

void CController::onSetMessage(QString log, QChar type)
{
    // sender() tells which worker sent the message; a direct call, the model or the history all
    // appear as "Main".
    QString source = QStringLiteral("Main");
    const QObject* from = sender();
    if (from && from == m_downloadWorker)
        source = QStringLiteral("Download");
    else if (from && from == m_deviceWorker)
        source = QStringLiteral("Device");
    logMessage(source, log, type);
}

void CController::addMessage(const QString& text, QChar type)
{
    logMessage(QStringLiteral("Main"), text, type);
}

void CController::logMessage(const QString& source, const QString& text, QChar type)
{
    // Every message is stored and announced; only 'x' messages that do not come through trace()
    // also count as problems.
    CMessageLog::append(source, text, type);
    emit messageAdded(source, text, type);
    if (type == QLatin1Char('x') && !m_tracing)
        emit problemAdded(source, text);
}

void CController::trace(const QString& text, QChar type)
{
    // The flag is set only around this one call, so task bookkeeping lines logged as 'x' (a task
    // that ended false) reach the log but never problemAdded.
    m_tracing = true;
    addMessage(text, type);
    m_tracing = false;
}

QStringList CController::messages()
{
    return CMessageLog::messages();
}

void CController::writeLog(const QString& path)
{
    // Two stages: the message log first, then the update history appended to the same file.
    if (path.isEmpty())
        return;
    writeLogTo(QFile::encodeName(path).constData());
    // The history follows the messages; the crash handler's form leaves it out.
    if (!s_instance || QThread::currentThread() != s_instance->thread())
        return;
    // Records are walked from the last entry to the first, so they appear in the reverse of
    // recent()'s order; each becomes one Latin-1 line under a "[History]" heading.
    const AArray records = s_instance->history()->recent(CUpdateHistory::MaxRecords);
    QFile file(path);
    // ExistingOnly appends to the file writeLogTo just wrote; if that file is not there, nothing
    // is created and the history is left out.
    if (records.isEmpty() || !file.open(QIODevice::Append | QIODevice::ExistingOnly))
        return;
    QByteArray text = "[History]\n";
    for (int i = records.size() - 1; i >= 0; --i)
        text += CMessageLog::latin1Line(CUpdateHistory::describe(records.value(i).array()));
    file.write(text);
}

bool CController::exportLog(const QString& path, QString* error)
{
    // The same text as writeLog builds, made in memory and written through CPrivateFile, whose
    // result and error message are returned; the heading appears only when there are records.
    QByteArray text = CMessageLog::exportText();
    const AArray records = history()->recent(CUpdateHistory::MaxRecords);
    if (!records.isEmpty())
        text += "[History]\n";
    for (int i = records.size() - 1; i >= 0; --i)
        text += CMessageLog::latin1Line(CUpdateHistory::describe(records.value(i).array()));
    return CPrivateFile::write(path, text, error);
}

void CController::writeLogTo(const char* encodedPath)
{
    // Takes a path already encoded as bytes, which is how writeLog hands it on.
    CMessageLog::writeLogTo(encodedPath);
}

// ---------------------------------------------------------------------------------------
// Translations

QString CController::translate(const QString& key)
{
    // Creates the model on first use; every translated sentence in this file goes through here.
    return localModel()->translate(key);
}

QStringList CController::fillLanguageList()
{
    // Only *.xml files in the languages folder count; each name is listed once, in QDir's default
    // order.
    QDir dir(getPath(PATH_LANGUAGES), QStringLiteral("*.xml"));
    QStringList languages;
    const QFileInfoList entries = dir.entryInfoList();
    for (const QFileInfo& entry : entries) {
        const QString name = entry.baseName();
        // "Name.region.xml" and "Name.xml" offer the same language once.
        if (!name.isEmpty() && !languages.contains(name))
            languages.append(name);
    }
    // The list is emitted before it is returned, so pages fill their language box even if the
    // caller ignores the result.
    viewSetLanguageList(languages);
    return languages;
}

void CController::onLanguageChange(QString lan)
{
    Q_UNUSED(lan) // the settings page's language box is the source of truth
    saveSettings();
    const QString language = CSettings::instance().value(SettingKey::Language);
    localModel()->loadLanguage(language);
    viewRetranslate();
}

// ---------------------------------------------------------------------------------------
// Model and views

CLocalModel* CController::localModel()
{
    // Made once on demand. The queued connection delivers the model's messages from the event loop
    // after the model call returns. sender() there is the model, so they are logged as "Main".
    if (!m_localModel) {
        m_localModel = new CLocalModel;
        connect(m_localModel, &CLocalModel::setMessage, this, &CController::onSetMessage,
                Qt::QueuedConnection);
    }
    return m_localModel;
}

CUpdateHistory* CController::history()
{
    if (!m_history) {
        // The data folder is prepared before the SQLite file in it is opened; the first caller of
        // history(), even writeLog or recordUpdate, opens the database.
        m_history = new CUpdateHistory(this);
        connect(m_history, &CUpdateHistory::setMessage, this, &CController::onSetMessage);
        prepareDataFolder();
        m_history->open(getPath(PATH_DATA) + "/history.sqlite");
    }
    return m_history;
}

void CController::setFrontEnd(CFrontEnd* frontEnd)
{
    // The controller owns the front end from here on; a front end set before is deleted.
    m_frontEnd.reset(frontEnd);
}

void CController::createMainWindow()
{
    // This and the forwarders below do nothing without a front end, so a headless run can call
    // them; notifyCompanion then answers false.
    if (m_frontEnd)
        m_frontEnd->createMainWindow();
}

CMainView* CController::mainView() const
{
    return m_frontEnd ? m_frontEnd->mainView() : nullptr;
}

CWindow* CController::mainWindow() const
{
    return m_frontEnd ? m_frontEnd->mainWindow() : nullptr;
}

void CController::buildTray()
{
    if (m_frontEnd)
        m_frontEnd->buildTray();
}

void CController::retranslateTray()
{
    if (m_frontEnd)
        m_frontEnd->retranslateTray();
}

void CController::showSysTrayIconMsg(QString title, QString msg)
{
    if (m_frontEnd)
        m_frontEnd->showSysTrayIconMsg(title, msg);
}

void CController::listenLocal(const QString& name)
{
    if (m_frontEnd)
        m_frontEnd->listenLocal(name);
}

void CController::connectCompanion(const QString& name)
{
    if (m_frontEnd)
        m_frontEnd->connectCompanion(name);
}

bool CController::notifyCompanion()
{
    return m_frontEnd && m_frontEnd->notifyCompanion();
}

void CController::onExitTriggered()
{
    if (m_frontEnd)
        m_frontEnd->onExitTriggered();
}

bool CController::stopDownloads()
{
    // Asks the worker to stop and answers true when there is no worker or its thread has ended,
    // false while it still runs.
    if (m_downloadWorker)
        m_downloadWorker->stop();
    return !m_downloadWorker || !m_downloadWorker->isRunning();
}

void CController::viewExchangeSettings(bool load)
{
    // Views are told of changes only through these signals; the controller never calls a page
    // directly.
    emit settingsExchanged(load);
}

void CController::viewSetLanguageList(const QStringList& languages)
{
    emit languagesListed(languages);
}

void CController::viewRetranslate()
{
    emit languageApplied();
}

void CController::viewTaskState(int task, TaskPhase phase, const AArray& data)
{
    emit taskStateChanged(task, phase, data);
}

void CController::viewDeviceState(const AArray& device, DeviceState state)
{
    emit deviceStateChanged(device, state);
}

void CController::viewDeviceProgress(const AArray& device, float fraction)
{
    emit deviceProgressChanged(device, fraction);
}

void CController::viewDeviceVersion(const AArray& device, const QString& version)
{
    emit deviceVersionRead(device, version);
}

void CController::viewAppState(AppState state)
{
    emit appStateChanged(state);
}

void CController::viewAppProgress(double percent)
{
    emit appProgressChanged(percent);
}

void CController::viewHistory()
{
    emit historyChanged();
}

// ---------------------------------------------------------------------------------------
// Start-up, style sheet, crash log, local channels

namespace {

QString timeStamp()
{
    // Two-digit year, month and day, then the time, in local time; used only in the trace lines of
    // tasks and runs.
    return QDateTime::currentDateTime().toString(QStringLiteral("yyMMdd hh:mm:ss"));
}

} // namespace

bool CController::prepareDataFolder()
{
    return CPaths::prepareDataFolder();
}

bool CController::installCrashHandler()
{
    return CMessageLog::installCrashHandler();
}

void CController::loadCatalogs()
{
    // CWorkThread::registerMetaTypes runs before any worker is made; the workers' queued signals
    // carry ENUM_RUN_TYPE and CRunResult.
    CWorkThread::registerMetaTypes();
    CLocalModel* model = localModel();
    // The firmware catalog is read with an empty argument, then the application catalog with true.
    model->loadFirmwareCatalog(QString());
    model->loadAppCatalog(true);
}

void CController::loadLanguageSetting()
{
    const QString language = CSettings::instance().value(SettingKey::Language);
    localModel()->loadLanguage(language);
}

void CController::startHeadless()
{
    // Order: catalogs, install kind, settings, then the language those settings name, then the
    // report of an earlier update without any window.
    loadCatalogs();
    readInstallKind();
    loadSettings();
    // Clearing the flag right after loading keeps the destructor from writing the settings back in
    // a run with no pages to give them.
    m_settingsLoaded = false;
    loadLanguageSetting();
    checkEarlierUpdate(false);
}

void CController::checkEarlierUpdate(bool window)
{
    // Notes of this start only; the repair sentence and the result both land in this list.
    m_updateNotes.clear();
    CUpgradeJournal journal(getPath(PATH_DATA));
    bool failed = false;
    // A running updater holds the lock: what it does is its own to finish.
    if (journal.lock()) {
        // canonicalFilePath is empty when the path does not resolve, so both calls fall back to
        // the raw application path.
        const QString app = QFileInfo(getPath(PATH_APP)).canonicalFilePath();
        const QString repaired = journal.repair(app.isEmpty() ? getPath(PATH_APP) : app);
        if (!repaired.isEmpty()) {
            journal.appendLog(repaired);
            m_updateNotes << repaired;
        }
        QString to;
        // takeResult hands back the journal's sentence and sets failed and the version it reached.
        QString result =
            journal.takeResult(app.isEmpty() ? getPath(PATH_APP) : app, &failed, &to);
        // The journal's sentence is the log's; the user reads a success in their language.
        if (!result.isEmpty() && !failed && !to.isEmpty())
            result = translate(QStringLiteral("App_Updated_To")).arg(to);
        if (!result.isEmpty())
            m_updateNotes << result;
        journal.unlock();
    }
    // Private copies the updater was started from, once nothing runs from them; a younger one
    // may be about to start. Without XDG_RUNTIME_DIR Qt would warn on every command and make
    // a folder in /tmp: the window's next start cleans up instead.
    if (window || qEnvironmentVariableIsSet("XDG_RUNTIME_DIR"))
        CUpgradeJournal::removeStaleStartFolders(
            QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation), 60);
    // A failure is logged as 'x' only in a window start; headless, every note is 'i'. The same
    // failed flag is used for each note, the repair note included.
    for (const QString& note : qAsConst(m_updateNotes)) {
        addMessage(note, window && failed ? 'x' : 'i');
        if (window)
            showSysTrayIconMsg(translate(QStringLiteral("Update")), note);
    }
    // All notes go out as one signal, joined with spaces, with the failed flag of the journal's
    // result.
    if (window && !m_updateNotes.isEmpty())
        emit appUpdateNoted(m_updateNotes.join(QLatin1Char(' ')), failed);
}

void CController::startUp(bool systemTray)
{
    // The device config is read here, unlike startHeadless, because the window will scan cameras.
    loadCatalogs();
    readInstallKind();
    localModel()->loadDeviceConfig();
    CStartTimes::mark("catalogs read");

    createMainWindow();
    CStartTimes::mark("window built");
    // The window and its pages exist before the language list and the settings are handed to them.
    fillLanguageList();
    loadSettings();
    loadLanguageSetting();

    bool ok = false;
    // A non-number gives 0, and startDetectTimer turns 0 into the default interval.
    const int interval = CSettings::instance().value(SettingKey::DetectTime).toInt(&ok, 10);
    m_detectInterval = ok ? interval : 0;
    startDetectTimer();

    viewRetranslate();
    viewHistory();
    CStartTimes::mark("settings and texts set");
    if (m_frontEnd)
        m_frontEnd->start(systemTray);
    // The earlier update is reported after the front end has started, so its tray messages can
    // show.
    checkEarlierUpdate(true);
    startCheckWhenFree();
}

namespace {

QString lockRefusal(qint64 holder, const QString& problem)
{
    // A known holder pid names the other run; otherwise the lock's own problem text and path.
    // Example: holder 4321 gives "...in use by another run of the program (process 4321)".
    if (holder > 0)
        return QStringLiteral("The cameras are in use by another run of the program (process %1)")
            .arg(holder);
    return QStringLiteral("The device lock '%1' cannot be taken (%2)")
        .arg(CController::deviceLockPath(), problem);
}

} // namespace

void CController::startCheckWhenFree()
{
    qint64 holder = 0;
    // Taking the lock ends any retrying and starts the full check at once.
    if (holdDevices(&holder)) {
        delete m_lockRetryTimer;
        m_lockRetryTimer = nullptr;
        AArray check;
        check["prepare-tmp"] = true;
        startTask(TASK_CHECK_ALL, check);
        return;
    }
    // While a retry timer exists, the refusal has already been logged; it is said once, not every
    // two seconds.
    if (m_lockRetryTimer)
        return;
    addMessage(lockRefusal(holder, m_deviceLockProblem) +
                   QStringLiteral("; the check starts once they are free"),
               '!');
    m_lockRetryTimer = new QTimer(this);
    connect(m_lockRetryTimer, &QTimer::timeout, this, [this] {
        // The retry waits for a free moment, so a running task is never met with a "running now"
        // refusal.
        if (m_currentTask == TASK_NONE)
            startCheckWhenFree();
    });
    // Every 2000 ms until holdDevices succeeds; only success deletes the timer.
    m_lockRetryTimer->start(2000);
}

QString CController::deviceLockPath()
{
    return QDir::cleanPath(getPath(PATH_DATA) + "/devices.lock");
}

bool CController::holdDevices(qint64* holder)
{
    if (holder)
        *holder = 0;
    // The lock object is made once and kept; each call only tries the lock again.
    if (!m_deviceLock) {
        prepareDataFolder();
        m_deviceLock = std::make_unique<CFileLock>(deviceLockPath());
    }
    switch (m_deviceLock->tryLock()) {
    // Locked clears the last problem. Busy keeps the holder pid and what the file named, and sets
    // m_deviceLockBusy. Failed keeps the error and clears that flag, which is how startTask picks
    // its sentence.
    case CFileLock::Locked:
        // The kernel's lock goes with its process: what is left in the file is only a name.
        if (m_deviceLock->tookOver() && !m_deviceLock->found().isEmpty())
            addMessage(QStringLiteral("The device lock %1 was taken over: it was %2, and no "
                                      "running process held it")
                           .arg(deviceLockPath(), m_deviceLock->found()),
                       '!');
        m_deviceLockProblem.clear();
        return true;
    case CFileLock::Busy:
        if (holder)
            *holder = m_deviceLock->holderPid();
        m_deviceLockProblem = m_deviceLock->found();
        m_deviceLockBusy = true;
        return false;
    case CFileLock::Failed:
        break;
    }
    m_deviceLockProblem = m_deviceLock->error();
    m_deviceLockBusy = false;
    return false;
}

// ---------------------------------------------------------------------------------------
// Tasks

CDownloadThread* CController::downloadWorker()
{
    // Made on first use. Every connection is queued, so the worker thread's signals run in the
    // controller's thread in the order they were sent.
    if (!m_downloadWorker) {
        m_downloadWorker = new CDownloadThread(this);
        connect(m_downloadWorker, &CWorkThread::setMessageSignal, this, &CController::onSetMessage,
                Qt::QueuedConnection);
        connect(m_downloadWorker, &CWorkThread::setProgressSignal, this,
                &CController::onSetProgress, Qt::QueuedConnection);
        connect(m_downloadWorker, &CWorkThread::finish, this, &CController::onFinish,
                Qt::QueuedConnection);
    }
    return m_downloadWorker;
}

CDeviceThread* CController::deviceWorker()
{
    if (!m_deviceWorker) {
        m_deviceWorker = new CDeviceThread(this);
        connect(m_deviceWorker, &CWorkThread::setMessageSignal, this, &CController::onSetMessage,
                Qt::QueuedConnection);
        connect(m_deviceWorker, &CWorkThread::setProgressSignal, this, &CController::onSetProgress,
                Qt::QueuedConnection);
        connect(m_deviceWorker, &CWorkThread::finish, this, &CController::onFinish,
                Qt::QueuedConnection);
        // Only the device worker also reports that a camera is restarting.
        connect(m_deviceWorker, &CDeviceThread::restartWaiting, this,
                &CController::onRestartWaiting, Qt::QueuedConnection);
    }
    return m_deviceWorker;
}

namespace {

// A finish is queued from the last lines of the run; the thread may not have returned yet
// when the next run is handed out. Such a worker is done and about to stop: wait for it.
template <typename Worker> bool handOut(Worker* worker, ENUM_RUN_TYPE type, const AArray& param)
{
    // The wait happens only for a worker that says it is done but whose thread still runs, and for
    // at most 2000 ms; setRun's answer is what callers test for a busy thread.
    if (worker->isRunning() && worker->isDone())
        worker->wait(2000);
    return worker->setRun(type, param);
}

} // namespace

void CController::startTask(int task, const AArray& param)
{
    // Traced, so this bookkeeping line never shows as a problem.
    trace(QStringLiteral("[%1] org task: '%2', start task: '%3'")
              .arg(timeStamp(), QString::number(m_currentTask), QString::number(task)),
          'i');
    if (m_currentTask != TASK_NONE) {
        addMessage(QStringLiteral("Task:'%1' is running now!").arg(m_currentTask), 'x');
        return;
    }
    // Set before any work, so calls made while the task is set up are refused; each way out below
    // ends in taskFinished or a worker's finish.
    m_currentTask = task;
    // Makes sure m_localModel exists, as later lines here use the pointer directly.
    localModel();

    // Only these four tasks touch the cameras and need the device lock; an application update does
    // not.
    const bool touchesDevices = task == TASK_CHECK_ALL || task == TASK_DETECT ||
                                task == TASK_REFRESH_DEVICES || task == TASK_UPDATE_DEVICES;
    qint64 holder = 0;
    if (touchesDevices && !holdDevices(&holder)) {
        addMessage(lockRefusal(holder, m_deviceLockProblem) +
                       QStringLiteral("; the cameras are left alone"),
                   'x');
        // A refused update fails every queued device with one sentence. A holder pid gives "in use
        // by process"; a busy lock without one gives "held"; anything else gives the lock path and
        // the problem, cut to 200 characters.
        if (task == TASK_UPDATE_DEVICES) {
            const QString sentence =
                holder > 0 ? translate(QStringLiteral("Fail_Cameras_In_Use")).arg(holder)
                : m_deviceLockBusy
                    ? translate(QStringLiteral("Fail_Cameras_Held")).arg(deviceLockPath())
                    : translate(QStringLiteral("Fail_Device_Lock"))
                          .arg(deviceLockPath(), CPrintable::text(m_deviceLockProblem, 200));
            while (!m_updateQueue.isEmpty()) {
                const AArray device = m_updateQueue.takeFirst();
                viewDeviceState(device, DEVICE_FAILED);
                emit updateEnded(device, false, sentence, UpdateFailure::InUse);
            }
        }
        taskFinished(false);
        return;
    }

    switch (task) {
    case TASK_CHECK_ALL:
    case TASK_DETECT: {
        // A retry after a failed start-up check reports its own outcome.
        if (task == TASK_CHECK_ALL)
            s_checkResult = true;
        AArray fetch = param;
        const CSettings& settings = CSettings::instance();
        // Verification stays on unless the setting reads "false" in any letter case: "False" turns
        // it off, "no" or an empty value keeps it on.
        fetch["verify-catalogs"] = settings.value(SettingKey::VerifyCatalogs)
                                       .compare(QLatin1String("false"), Qt::CaseInsensitive) != 0;
        fetch["max-catalog-age"] = settings.value(SettingKey::MaxCatalogAgeDays);
        // The rollout bucket is applied only once per controller; the channel fallback is logged
        // at every check.
        applyRolloutBucket();
        noteChannelFallback();
        // Both workers must take their run; the && means the device worker is not asked when the
        // download worker refuses. The download worker gets the server or folder inputs, the
        // device worker the bare parameters.
        const bool accepted = handOut(downloadWorker(), RUN_FETCH_CATALOGS, withServerInputs(fetch)) &&
                              handOut(deviceWorker(), RUN_SCAN_DEVICES, param);
        if (!accepted) {
            addMessage(QStringLiteral("Download or Device thread is busy!"), 'x');
            taskFinished(false);
            return;
        }
        // Both runs are pending; onFinish finishes the task only when the second one of either
        // kind comes back, whichever order they arrive in.
        m_fetchPending = true;
        m_scanPending = true;
        if (task == TASK_CHECK_ALL)
            viewTaskState(task, TaskPhase::CheckStarted, AArray());
        // Started only after both runs were accepted.
        m_downloadWorker->start();
        m_deviceWorker->start();
        break;
    }
    case TASK_REFRESH_DEVICES:
        if (!handOut(deviceWorker(), RUN_SCAN_DEVICES, param)) {
            addMessage(QStringLiteral("Device thread is busy!"), 'x');
            taskFinished(false);
            return;
        }
        // The scan's start is announced before the model's device list is emptied; the new list
        // arrives with the RUN_SCAN_DEVICES finish.
        viewTaskState(task, TaskPhase::DeviceScanStarted, AArray());
        m_localModel->setDevices(AArray());
        m_deviceWorker->start();
        break;
    case TASK_UPDATE_DEVICES:
        updateDevicesStep();
        break;
    case TASK_UPDATE_APP:
        // The package manager owns the folder: a swap behind its back would leave its
        // database lying and be undone by the next package upgrade.
        if (packageManaged()) {
            addMessage(QStringLiteral("Application updates are left to the package manager; "
                                      "no package is downloaded"),
                       '!');
            viewAppState(APP_FAILED);
            taskFinished(false);
            return;
        }
        // Set before the hand-out: onSetProgress drops download progress while this is false, and
        // the download's finish clears it.
        m_downloadOpen = true;
        if (!handOut(downloadWorker(), RUN_DOWNLOAD_FILE, withServerInputs(param))) {
            addMessage(QStringLiteral("Download thread is busy!"), 'x');
            // A refused application download is still recorded in the history, and the page is
            // told it failed.
            recordUpdate(true, false, QString(), QStringLiteral("Download thread is busy!"));
            viewAppState(APP_FAILED);
            taskFinished(false);
            return;
        }
        viewAppState(APP_DOWNLOADING);
        m_downloadWorker->start();
        break;
    default:
        // Nothing to hand out: the task must not stay current for ever.
        taskFinished(false);
        break;
    }
}

AArray CController::withServerInputs(const AArray& param)
{
    // In folder mode no account or catalog addresses are sent; the folder inputs take their place.
    if (!m_updateFolder.isEmpty())
        return withFolderInputs(param);
    AArray inputs = param;
    CLocalModel* model = localModel();
    const AArray account = model->account(false);
    // An account is added only when the model has one; the product and the channel are always
    // added.
    if (!account.isEmpty())
        inputs["account"] = account;
    inputs["product"] = model->installedProduct();
    addChannelInputs(&inputs, true);
    return inputs;
}

// ---------------------------------------------------------------------------------------
// Update folder

AArray CController::withFolderInputs(const AArray& param)
{
    AArray inputs = param;
    CLocalModel* model = localModel();
    // The folder's absolute path and the product; the channel without catalog addresses.
    inputs["from-folder"] = m_updateFolder;
    inputs["product"] = model->installedProduct();
    addChannelInputs(&inputs, false);
    // uvc-publish puts an offer's file (the catalog's <path>, a plain name the model has
    // insisted on for the download's own path) in firmware/, a package in app/.
    if (param.hasKey("file")) {
        // Only the file name is kept, placed in app/ when the request is signed and in firmware/
        // otherwise. Example: file "/tmp/x/cam.bin" without "signed" gives "firmware/cam.bin".
        const QString file = QFileInfo(param.value("file").toQString()).fileName();
        const bool package = param.hasKey("signed");
        inputs["folder-file"] =
            QString((package ? QStringLiteral("app/") : QStringLiteral("firmware/")) + file);
    }
    return inputs;
}

void CController::setUpdateFolder(const QString& folder)
{
    // An empty folder means the server again; a relative folder is made absolute against the
    // current directory.
    m_updateFolder = folder.isEmpty() ? QString() : QDir(folder).absolutePath();
    addMessage(m_updateFolder.isEmpty()
                   ? QStringLiteral("Offers come from the update server")
                   : QStringLiteral("Offers come from the update folder %1; no network is used")
                         .arg(m_updateFolder),
               'i');
}

void CController::openUpdateFolder(const QString& folder)
{
    // The folder cannot change under a running task; when idle, the full check runs with the new
    // source.
    if (m_currentTask != TASK_NONE) {
        addMessage(QStringLiteral("Task:'%1' is running now!").arg(m_currentTask), 'x');
        return;
    }
    setUpdateFolder(folder);
    onRetryClick();
}

void CController::onCheckServerClick()
{
    // Leaving folder mode happens only when idle; the detection then asked for is itself refused
    // if a task runs.
    if (!m_updateFolder.isEmpty() && m_currentTask == TASK_NONE)
        setUpdateFolder(QString());
    startDetectRT();
}

bool CController::folderHasNothingForCameras()
{
    // Answers true only in folder mode after a good check, when at least one camera has a plain
    // usb-name and none of them has a firmware version in the folder's catalog.
    if (m_updateFolder.isEmpty() || m_checkFailure != CheckFailure::None)
        return false;
    const AArray devices = localModel()->devices();
    bool any = false;
    for (const AArray::Value& entry : devices.list()) {
        if (!entry.isArray())
            continue;
        // An entry whose usb-name is a nested array is skipped and does not count as a camera.
        const AArray::Value name = entry.array().value("usb-name");
        if (name.isArray())
            continue;
        any = true;
        if (!m_localModel->firmwareVersion(name.toQString()).isEmpty())
            return false;
    }
    return any;
}

QString CController::offerSourceText()
{
    // A refused folder offers nothing: the notice says why, the cards' offers are the last
    // known.
    if (m_updateFolder.isEmpty() || m_checkFailure != CheckFailure::None)
        return QString();
    // One sentence pair per language: Chinese joins sentences without a space.
    return translate(folderHasNothingForCameras() ? QStringLiteral("Offline_Source_Nothing")
                                                  : QStringLiteral("Offline_Source"))
        .arg(CPrintable::text(m_updateFolder, 200));
}

void CController::updateDevicesStep()
{
    // An empty queue ends the device update task as a success; low-battery allowances left unused
    // are dropped with it.
    if (m_updateQueue.isEmpty()) {
        // A yes to a low battery is for the burns it was given for.
        m_lowBatteryAllowedOnce.clear();
        taskFinished(true);
        return;
    }
    // A companion program told to exit needs a moment to let go of the camera: the burn
    // waits for it (startBurn), the download does not need the camera.
    if (notifyCompanion())
        m_companionToldAt.start();
    else
        m_companionToldAt.invalidate();

    // One device per call. beginUpdate resets the per-update state before anything can fail, so
    // each failure below has a start time for its record.
    m_currentDevice = m_updateQueue.takeFirst();
    beginUpdate();
    const QString name = m_currentDevice.value("usb-name").toQString();
    const QString wanted = wantedVersion();
    // An unlisted version fails the device inside wantedVersionListed; nothing more is done here.
    if (!wantedVersionListed())
        return;
    m_firmwarePath = m_localModel->firmwarePath(name, wanted);
    // An unsafe catalog or device name gives no path; the model has said why.
    if (m_firmwarePath.isEmpty()) {
        failCurrentDevice(QStringLiteral("no firmware file for this device"),
                          translate(QStringLiteral("Fail_Catalog_Entry")));
        return;
    }
    // Reset so a checksum from the previous device is never used for this one.
    m_firmwareCheck = CFileCheck();
    if (!m_localModel->firmwareCheck(name, &m_firmwareCheck, wanted)) {
        failCurrentDevice(QStringLiteral("the catalog's checksum for this firmware is unusable"),
                          translate(QStringLiteral("Fail_Catalog_Entry")));
        return;
    }
    QString image;
    CFileCheck imageCheck;
    // Only whether the catalog's image entry is usable is tested here; startBurn asks the model
    // for the image again.
    if (!m_localModel->firmwareImage(name, &image, &imageCheck, wanted)) {
        failCurrentDevice(QStringLiteral("the catalog's image for this firmware is unusable"),
                          translate(QStringLiteral("Fail_Catalog_Entry")));
        return;
    }
    if (QFileInfo(m_firmwarePath).isFile()) {
        // Checked again before it is burnt: a file changed on disk is fetched anew, once.
        QString mismatch;
        // A file already on disk that matches is burnt without a download. burnIfAllowed answers
        // true even when it failed the device itself, so only a refused hand-out fails here.
        if (m_firmwareCheck.keepIfMatching(m_firmwarePath, &mismatch)) {
            if (!burnIfAllowed())
                failCurrentDevice(QStringLiteral("Device thread is busy!"),
                                  translate(QStringLiteral("Fail_Not_Started")));
            return;
        }
        // A file that does not match is fetched again over the old one.
        addMessage(mismatch + QStringLiteral("; fetched again"), '!');
    }
    viewDeviceState(m_currentDevice, DEVICE_DOWNLOADING);
    AArray download;
    // The request carries the catalog's URL, the target path and the checksum; the download's
    // finish continues in onFinish.
    download["url"] = m_localModel->firmwareUrl(name, wanted);
    download["file"] = m_firmwarePath;
    m_firmwareCheck.addTo(download);
    m_downloadOpen = true;
    if (!handOut(downloadWorker(), RUN_DOWNLOAD_FILE, withServerInputs(download))) {
        failCurrentDevice(QStringLiteral("Download thread is busy!"),
                          translate(QStringLiteral("Fail_Not_Started")));
        return;
    }
    m_downloadWorker->start();
}

void CController::allowLowBatteryOnce(const QString& serial)
{
    // A serial is added once, with letter case ignored; each entry is used up by the next
    // burnIfAllowed of that serial.
    if (!m_lowBatteryAllowedOnce.contains(serial, Qt::CaseInsensitive))
        m_lowBatteryAllowedOnce.append(serial);
}

QString CController::lowBatterySentence()
{
    bool ok = false;
    // A setting that is not a number falls back to the default; the result is clamped to 0..100,
    // so "150" becomes 100.
    int threshold = CSettings::instance().value(SettingKey::BatteryThreshold).toInt(&ok);
    if (!ok)
        threshold = CSettings::defaultValue(SettingKey::BatteryThreshold).toInt();
    threshold = qBound(0, threshold, 100);
    const CPowerSupply power = CPowerSupply::read(CPowerSupply::defaultRoot());
    // An empty string means the battery is not low, which lets the burn go on.
    if (!power.low(threshold))
        return QString();
    return translate(QStringLiteral("Fail_Low_Battery")).arg(power.capacity());
}

QString CController::cameraInUseSentence(const QString& serial)
{
    // The camera's device nodes are found by serial under the sysfs root, then processes holding
    // any of them under the proc root.
    const QStringList nodes = CCameraUsers::nodesOf(CCameraUsers::defaultSysRoot(), serial);
    QSet<qint64> skip;
    // The companion was told to let go of the camera; it is not in the way.
    if (m_frontEnd && m_frontEnd->companionPid() > 0)
        skip.insert(m_frontEnd->companionPid());
    const QList<CCameraUsers::User> users =
        CCameraUsers::usersOf(CCameraUsers::defaultProcRoot(), nodes, skip);
    // No user means an empty string, and the burn may go on.
    if (users.isEmpty())
        return QString();
    // One arg() for both: a '%' in the program's name is not a place to fill.
    return translate(QStringLiteral("Fail_Camera_In_Use"))
        .arg(users.first().name, QString::number(users.first().pid));
}

bool CController::burnIfAllowed()
{
    const QString serial = m_currentDevice.value("usb-serialNum").toQString();
    // A one-time allowance is used up here whether or not the battery is low at this moment.
    const bool once = m_lowBatteryAllowedOnce.removeAll(serial) > 0;
    // The battery test is skipped when low battery is allowed in general or once for this serial;
    // the in-use test is never skipped.
    if (!m_lowBatteryAllowed && !once) {
        const QString sentence = lowBatterySentence();
        if (!sentence.isEmpty()) {
            failCurrentDevice(QStringLiteral("the battery is low; the burn was not started"),
                              sentence, UpdateFailure::Battery);
            // True after failing the device, because the device was dealt with; false is kept for
            // a refused hand-out.
            return true;
        }
    }
    const QString inUse = cameraInUseSentence(serial);
    if (!inUse.isEmpty()) {
        failCurrentDevice(QStringLiteral("another program has the camera open; the burn was "
                                         "not started"),
                          inUse, UpdateFailure::InUse);
        return true;
    }
    return startBurn();
}

bool CController::startBurn()
{
    // The burn request starts from the device record sent with the update.
    AArray burn = m_currentDevice;
    burn["file"] = m_firmwarePath;
    // The worker checks again what it hands the SDK, and names the image inside an archive;
    // only the catalog says what these are.
    for (const char* key : {"sha256", "size", "image", "image-sha256"})
        burn.remove(key);
    // The catalog's checksum is added after the record's own keys were removed, so only catalog
    // values reach the worker.
    m_firmwareCheck.addTo(burn);
    QString image;
    CFileCheck imageCheck;
    // The image and its hash are added only when the catalog names a non-empty image; the hash
    // comes out of addTo as its "sha256" key.
    if (m_localModel->firmwareImage(burn.value("usb-name").toQString(), &image, &imageCheck,
                                    wantedVersion()) &&
        !image.isEmpty()) {
        burn["image"] = image;
        AArray hash;
        imageCheck.addTo(hash);
        burn["image-sha256"] = hash.value("sha256");
    }
    bool ok = false;
    // A numeric setting is clamped to 0..MaxReturnWaitMs, so "-5" becomes 0; a non-number gives
    // the default.
    const int wait = CSettings::instance().value(SettingKey::DeviceWaitTime).toInt(&ok);
    burn["wait-ms"] = ok ? qBound(0, wait, CDeviceThread::MaxReturnWaitMs)
                         : CSettings::defaultValue(SettingKey::DeviceWaitTime).toInt();
    // A refused hand-out returns false before the card is shown as updating.
    if (!handOut(deviceWorker(), RUN_BURN_FIRMWARE, burn))
        return false;
    viewDeviceState(m_currentDevice, DEVICE_UPDATING);
    // The remaining part of the companion's let-go pause: with 1200 ms already gone since the
    // companion was told, the start waits for the pause minus 1200 ms. If the companion was never
    // told, the start is immediate.
    const qint64 letGo = m_companionToldAt.isValid()
                             ? CPause::ms(CPause::CompanionLetGo) - m_companionToldAt.elapsed()
                             : 0;
    if (letGo > 0)
        QTimer::singleShot(int(letGo), m_deviceWorker,
                           [worker = m_deviceWorker] { worker->start(); });
    else
        m_deviceWorker->start();
    return true;
}

void CController::failCurrentDevice(const QString& reason, const QString& sentence,
                                    UpdateFailure kind)
{
    // Kind and sentence are stored before recordUpdate reads them for the updateEnded signal.
    m_failureKind = kind;
    m_failureSentence = sentence;
    viewDeviceState(m_currentDevice, DEVICE_FAILED);
    // A reason from the worker takes precedence; this reason is recorded only when the worker gave
    // none.
    recordUpdate(false, false, QString(), m_updateFailure.isEmpty() ? reason : QString());
    taskFinished(false);
    // Queued, so that a long queue of failing devices does not nest calls.
    QMetaObject::invokeMethod(
        this, [this] { startTask(TASK_UPDATE_DEVICES, AArray()); }, Qt::QueuedConnection);
}

void CController::onUpdateClick(QString jsDevice)
{
    // The page sends the device as JSON; anything that parses to nothing is logged, cut to 200
    // characters, and not queued.
    const AArray device = AArray::fromJson(jsDevice);
    if (device.isEmpty()) {
        addMessage(QStringLiteral("Bad device record: %1").arg(jsDevice.left(200)), 'x');
        return;
    }
    // The device is queued and shown as pending even when startTask refuses because another task
    // runs. It then waits for the next device update task.
    enqueueUpdate(device);
    startTask(TASK_UPDATE_DEVICES, AArray());
}

void CController::enqueueUpdate(const AArray& device)
{
    m_updateQueue.append(device);
    viewDeviceState(device, DEVICE_PENDING);
}

QString CController::wantedVersion() const
{
    // A missing or nested value gives an empty version, meaning whatever the catalog offers.
    const AArray::Value value = m_currentDevice.value("wantedVersion");
    return value.isArray() ? QString() : value.toQString();
}

QString CController::installedVersionOf(const QString& serial) const
{
    // The scan's, not what a card or a command sent.
    const AArray devices = m_localModel ? m_localModel->devices() : AArray();
    for (const AArray::Value& entry : devices.list()) {
        // Exact serial match against the last scan; no model or no match gives an empty string.
        if (entry.isArray() && entry.array().value("usb-serialNum").toQString() == serial)
            return entry.array().value("usb-version").toQString();
    }
    return QString();
}

QString CController::changeOfCurrent() const
{
    // Without a chosen version the change is always "update"; otherwise the history compares the
    // scanned version with the chosen one.
    const QString wanted = wantedVersion();
    if (wanted.isEmpty())
        return QStringLiteral("update");
    return CUpdateHistory::changeOf(
        installedVersionOf(m_currentDevice.value("usb-serialNum").toQString()), wanted);
}

bool CController::wantedVersionListed()
{
    const QString wanted = wantedVersion();
    const QString name = m_currentDevice.value("usb-name").toQString();
    // True when no version was chosen or the catalog lists the chosen one. Otherwise the device is
    // failed here with the listed versions, each cut to 40 characters, and false is returned.
    if (wanted.isEmpty() || !m_localModel->firmwareVersion(name, wanted).isEmpty())
        return true;
    // The catalog changed since the choice, or a command named a version it never listed.
    const QStringList listed = m_localModel->firmwareVersions(name);
    QStringList shown;
    for (const QString& version : listed)
        shown << CPrintable::text(version, 40);
    failCurrentDevice(QStringLiteral("version '%1' is not in the catalog").arg(
                          CPrintable::text(wanted, 40)),
                      translate(QStringLiteral("Version_Not_Listed"))
                          .arg(CPrintable::text(wanted, 40),
                               shown.isEmpty() ? translate(QStringLiteral("Version_None_Listed"))
                                               : shown.join(QStringLiteral(", "))));
    return false;
}

void CController::onRetryClick()
{
    // The same request as startDetectRT, but as the full check, which also resets the start-up
    // result.
    AArray check;
    check["prepare-tmp"] = true;
    startTask(TASK_CHECK_ALL, check);
}

void CController::onRefreshClick()
{
    // The device config is read again before the scan, so changes to it take effect on refresh.
    localModel()->loadDeviceConfig();
    startTask(TASK_REFRESH_DEVICES, AArray());
}

void CController::onUpdateAppClick()
{
    // Only a message: the page keeps its state and nothing is recorded.
    if (packageManaged()) {
        addMessage(QStringLiteral("Application updates are left to the package manager; "
                                  "no package is downloaded"),
                   '!');
        return;
    }
    CLocalModel* model = localModel();
    // Started before the checks, so a missing package or an older version is recorded with a start
    // time.
    beginUpdate();
    const QString path = model->appPackagePath();
    if (path.isEmpty()) {
        // The model has said why; the page must not stay in its downloading state.
        recordUpdate(true, false, QString(), QStringLiteral("no application package offered"));
        viewAppState(APP_FAILED);
        return;
    }
    if (!isNewerApp()) {
        recordUpdate(true, false, QString(),
                     QStringLiteral("the offered version is not newer than the installed one"));
        viewAppState(APP_FAILED);
        return;
    }
    CFileCheck check;
    // An unusable catalog checksum fails the page without a history record.
    if (!model->appPackageCheck(&check)) {
        viewAppState(APP_FAILED);
        return;
    }
    AArray download;
    download["url"] = model->serverAppUrl();
    download["file"] = path;
    check.addTo(download);
    // The package is unpacked only when the archive's own signature verifies.
    download["signed"] = true;
    // startTask checks the package manager again and is refused if another task runs.
    startTask(TASK_UPDATE_APP, download);
}

void CController::startDetectRT()
{
    AArray check;
    // Used by the detection timer and by the check-server click.
    check["prepare-tmp"] = true;
    startTask(TASK_DETECT, check);
}

void CController::onSetProgress(float pro)
{
    const QObject* from = sender();
    // Download progress counts only while a file download is open, so catalog fetch progress is
    // dropped.
    if (from && from == m_downloadWorker && !m_downloadOpen)
        return;
    // The device worker's value goes to the card as sent. The download worker's fraction is scaled
    // by 100: 0.42 becomes 42, either on the device card or as the application's percent. Other
    // progress is dropped.
    if (from && from == m_deviceWorker)
        viewDeviceProgress(m_currentDevice, pro);
    else if (from && from == m_downloadWorker && m_currentTask == TASK_UPDATE_DEVICES)
        viewDeviceProgress(m_currentDevice, pro * 100.0f); // the firmware download, on its card
    else if (from && from == m_downloadWorker && m_currentTask == TASK_UPDATE_APP)
        viewAppProgress(double(pro) * 100.0);
}

void CController::onRestartWaiting()
{
    // Only meaningful during a device update; a late signal after the task ended is ignored.
    if (m_currentTask != TASK_UPDATE_DEVICES)
        return;
    const auto text = [this](const char* key) {
        const AArray::Value value = m_currentDevice.value(key);
        return value.isArray() ? QString() : value.toQString();
    };
    // What this model took before is the best guess there is; without one only the words.
    const qint64 expected = history()->typicalRestartMs(
        text("usb-name"), text("usb-vid").toInt(), text("usb-pid").toInt());
    emit deviceRestartWaiting(m_currentDevice, int(expected));
}

// ---------------------------------------------------------------------------------------
// Completion and detection

AArray CController::annotatedDevices()
{
    // A copy of the model's list; only its array entries are annotated, other entries pass
    // unchanged.
    AArray list = localModel()->devices();
    for (int i = 0; i < list.size(); ++i) {
        if (!list[i].isArray())
            continue;
        AArray& device = list[i].array();
        const QString name =
            device.hasKey("usb-name") ? device.value("usb-name").toQString() : QString();
        // Each camera gets the catalog's offered version, empty when it has no name; after a
        // failed check it is also marked as a last-known offer.
        device["new-version"] = name.isEmpty() ? QString() : m_localModel->firmwareVersion(name);
        // The server could not be asked: the offer is the last one known.
        if (m_checkFailure != CheckFailure::None)
            device["offer-last-known"] = true;
    }
    return list;
}

void CController::showVersions(bool fetched)
{
    AArray versions;
    // Called from the catalog fetch's finish with that fetch's result.
    versions["curVer"] = m_localModel->localAppVersion();
    // A failed check offers nothing new: the last version known from the server, if any,
    // marked as such, never the installed one (it would read as "up to date").
    versions["newVer"] = m_localModel->serverAppVersion();
    if (!fetched)
        versions["newVerLastKnown"] = true;
    qCDebug(lcController).noquote()
        << QStringLiteral("application version installed '%1', offered '%2'")
               .arg(versions.value("curVer").toQString(), versions.value("newVer").toQString());
    viewTaskState(m_currentTask, TaskPhase::AppVersionsKnown, versions);
}

QDateTime CController::lastGoodCheck() const
{
    // The stored catalog is replaced by each one taken: its time is the last good check.
    // Others may write in the data folder: a link or a time still to come says nothing.
    const QFileInfo catalog(QDir::cleanPath(getPath(PATH_DATA) + "/fw.xml"));
    if (catalog.isSymLink() || !catalog.isFile())
        return QDateTime();
    const QDateTime when = catalog.lastModified();
    // The file time may be up to 60 s ahead of the clock; anything later gives an invalid time.
    // Example: 30 s ahead is kept, five minutes ahead is not.
    return when <= QDateTime::currentDateTime().addSecs(60) ? when : QDateTime();
}

QString CController::serverProblemText(const CRunResult& result)
{
    // The detail is cut to 200 characters; the HTTP status is made text once for the cases that
    // use it.
    const QString detail = CPrintable::text(result.checkDetail, 200);
    const QString http = QString::number(result.httpStatus);
    switch (result.checkFailure) {
    case CheckFailure::None:
        return QString();
    case CheckFailure::Unreachable: {
        // Three known network statuses are replaced by a translated reason; any other status keeps
        // the raw detail.
        QString why = detail;
        if (result.checkStatus == QNetworkReply::ConnectionRefusedError)
            why = translate(QStringLiteral("Server_Why_Refused"));
        else if (result.checkStatus == QNetworkReply::TimeoutError ||
                 result.checkStatus == CNetWorkThread::ERR_TIMEOUT)
            why = translate(QStringLiteral("Server_Why_Timeout"));
        else if (result.checkStatus == QNetworkReply::RemoteHostClosedError)
            why = translate(QStringLiteral("Server_Why_Closed"));
        return translate(QStringLiteral("Server_Unreachable")).arg(why);
    }
    case CheckFailure::NameNotResolved:
        return translate(QStringLiteral("Server_Name_Unknown")).arg(detail);
    case CheckFailure::TlsRefused:
        return translate(QStringLiteral("Server_Tls_Refused")).arg(detail);
    case CheckFailure::LoginRefused:
        return translate(QStringLiteral("Server_Login_Refused")).arg(http);
    case CheckFailure::CatalogRefused:
        return translate(QStringLiteral("Server_Catalog_Refused")).arg(detail);
    case CheckFailure::ServerError:
        // A real HTTP status is named, e.g. "HTTP 503"; without one (0 or less) the detail is
        // shown.
        return translate(QStringLiteral("Server_Error"))
            .arg(result.httpStatus > 0 ? QStringLiteral("HTTP ") + http : detail);
    case CheckFailure::FolderUnusable:
        // Each folder case names the folder and the detail, both cut to 200 characters.
        return translate(QStringLiteral("Offline_Not_Published"))
            .arg(CPrintable::text(m_updateFolder, 200), detail);
    case CheckFailure::FolderTampered:
        return translate(QStringLiteral("Offline_Tampered"))
            .arg(CPrintable::text(m_updateFolder, 200), detail);
    case CheckFailure::FolderOlder:
        return translate(QStringLiteral("Offline_Older"))
            .arg(CPrintable::text(m_updateFolder, 200), detail);
    case CheckFailure::FolderRefused:
        return translate(QStringLiteral("Offline_Refused"))
            .arg(CPrintable::text(m_updateFolder, 200), detail);
    }
    return QString();
}

QString CController::downloadFailureText(const CRunResult& result)
{
    // From an update folder no network is involved: the file is missing or not the one
    // its signed catalog describes.
    if (!m_updateFolder.isEmpty() && result.checksumMismatch)
        return translate(QStringLiteral("Offline_File_Tampered"))
            .arg(CPrintable::text(m_updateFolder, 200));
    if (!m_updateFolder.isEmpty() && !result.downloadError.isEmpty())
        return translate(QStringLiteral("Offline_File_Unreadable"))
            .arg(CPrintable::text(result.downloadError, 300));
    if (result.checksumMismatch)
        return translate(QStringLiteral("Fail_Checksum"));
    if (result.downloadHttpStatus >= 400)
        return translate(QStringLiteral("Fail_Download_Http")).arg(result.downloadHttpStatus);
    if (!result.downloadError.isEmpty())
        return translate(QStringLiteral("Fail_Download_Network"))
            .arg(CPrintable::text(result.downloadError, 200));
    // A nonzero status only when no error text and no HTTP failure explained it; with nothing at
    // all, a general sentence.
    if (result.downloadStatus != 0)
        return translate(QStringLiteral("Fail_Download_Status")).arg(result.downloadStatus);
    return translate(QStringLiteral("Fail_Download"));
}

QString CController::burnFailureText(const CRunResult& result)
{
    // A lost device comes before an SDK status; with neither, a general sentence.
    if (result.deviceLost)
        return translate(QStringLiteral("Fail_Device_Gone"));
    if (result.sdkStatus != 0)
        return translate(QStringLiteral("Fail_Burn_Status")).arg(result.sdkStatus);
    return translate(QStringLiteral("Fail_Burn"));
}

void CController::detectionNotice()
{
    emit detectionFinished();
}

void CController::onFinish(ENUM_RUN_TYPE runType, bool fRet, const CRunResult& result)
{
    // Traced as 's' or 'x', so a failed run is not reported twice as a problem.
    trace(QStringLiteral("[%1] thread finish(type: '%2', ret: '%3')!")
              .arg(timeStamp(), QString::number(int(runType)), fRet ? "1" : "0"),
          fRet ? 's' : 'x');
    localModel();
    // The task is read once: later steps may clear m_currentTask or start a new one.
    const int task = m_currentTask;
    // Any file download ends here, successful or not, so no more download progress is shown.
    if (runType == RUN_DOWNLOAD_FILE)
        m_downloadOpen = false;
    // What the run produced takes effect whatever task is current now.
    if (result.scanned)
        m_localModel->setDevices(result.devices);
    if (result.hasAppCatalog)
        m_localModel->setServerAppCatalog(result.appCatalog);
    if (result.hasFirmwareCatalog)
        m_localModel->setFirmwareCatalog(result.firmwareCatalog);
    if (runType == RUN_BURN_FIRMWARE) {
        m_localModel->setBurntVersion(result.versionRead);
        m_restartMs = result.restartMs;
    }
    if (runType == RUN_SCAN_DEVICES) {
        m_sdkProblem = result.sdkProblem;
        m_sdkPath = result.sdkPath;
        m_sdkError = result.sdkError;
    }
    // A worker's reason is kept until beginUpdate clears it; an empty reason never clears an
    // earlier one.
    if (!result.reason.isEmpty())
        m_updateFailure = result.reason;

    switch (runType) {
    case RUN_FETCH_CATALOGS:
        // The trusted keys changed (or a list was refused) whatever task is current now.
        noteKeyList(result);
        // A fetch that is not part of a check or a detection changes nothing more.
        if (task != TASK_CHECK_ALL && task != TASK_DETECT)
            return;
        m_fetchPending = false;
        // The start-up result stays false once either run of a full check fails.
        if (task == TASK_CHECK_ALL)
            s_checkResult = s_checkResult && fRet;
        m_checkFailure = result.checkFailure;
        m_checkSentence = serverProblemText(result);
        // The cleared signal needs both no failure kind and a good run; a failed run without a
        // kind sends neither signal.
        if (m_checkFailure == CheckFailure::None && fRet)
            emit serverProblemCleared();
        else if (m_checkFailure != CheckFailure::None)
            emit serverProblem(m_checkFailure, m_checkSentence, lastGoodCheck());
        showVersions(fRet);
        // The task ends only when the scan is also back, with the combined result for a full check
        // and the fetch's own result for a detection.
        if (!m_scanPending) {
            viewTaskState(task, TaskPhase::DeviceListReady, annotatedDevices());
            taskFinished(task == TASK_CHECK_ALL ? s_checkResult : fRet);
            if (task == TASK_DETECT)
                detectionNotice();
        }
        return;
    case RUN_SCAN_DEVICES:
        // The mirror of the fetch case: whichever of the two runs returns last ends the task.
        if (task == TASK_CHECK_ALL || task == TASK_DETECT) {
            m_scanPending = false;
            if (task == TASK_CHECK_ALL)
                s_checkResult = s_checkResult && fRet;
            if (!m_fetchPending) {
                viewTaskState(task, TaskPhase::DeviceListReady, annotatedDevices());
                taskFinished(task == TASK_CHECK_ALL ? s_checkResult : fRet);
                if (task == TASK_DETECT)
                    detectionNotice();
            }
        } else if (task == TASK_REFRESH_DEVICES) {
            viewTaskState(task, TaskPhase::DeviceListReady, annotatedDevices());
            taskFinished(fRet);
        }
        return;
    case RUN_DOWNLOAD_FILE:
        if (task == TASK_UPDATE_DEVICES) {
            // What counts is the file, not the transfer's own result; but a file the catalog
            // gives a checksum for is burnt only when the worker found it matching.
            const bool checked = fRet || m_firmwareCheck.isEmpty();
            if (!checked || !QFileInfo(m_firmwarePath).isFile() || !burnIfAllowed())
                failCurrentDevice(QStringLiteral("firmware file not downloaded"),
                                  downloadFailureText(result), UpdateFailure::Download);
        } else if (task == TASK_UPDATE_APP) {
            // Success only once the updater runs: it needs this program to quit.
            const bool handedOver = fRet && handOverUpgrade();
            recordUpdate(true, handedOver, QString(),
                         handedOver ? QStringLiteral("handed over to the updater")
                         : fRet     ? QStringLiteral("not handed over to the updater")
                                    : QString());
            viewAppState(handedOver ? APP_SUCCEEDED : APP_FAILED);
            taskFinished(handedOver);
            // The program quits once its reports are sent, so the updater can replace it.
            if (handedOver)
                quitAfterReports();
        }
        return;
    case RUN_BURN_FIRMWARE: {
        bool ok = fRet;
        QString reason;
        const QString read = fRet ? m_localModel->burntVersion() : QString();
        // The worker says nothing of its own when the SDK's burn fails.
        if (!fRet && m_updateFailure.isEmpty())
            reason = QStringLiteral("the burn failed");
        if (!fRet) {
            m_failureKind = result.deviceLost ? UpdateFailure::DeviceGone : UpdateFailure::Burn;
            m_failureSentence = burnFailureText(result);
        }
        if (fRet) {
            // A finished burn proves nothing until the camera reports the offered version;
            // a version the user chose (older, or the same again) must be what it reports.
            const QString wanted = wantedVersion();
            const QString offered = m_localModel->firmwareVersion(
                m_currentDevice.value("usb-name").toQString(), wanted);
            const int order = CVersion::compareShown(read, offered);
            // With no chosen version, the camera may report a newer version than offered but not
            // an older one. With a chosen version, it must match exactly. Example: offered "2.1",
            // read "2.2" succeeds without a choice but fails when "2.1" was chosen.
            if (wanted.isEmpty() ? order < 0 : order != 0) {
                ok = false;
                m_failureKind = UpdateFailure::Burn;
                reason = QStringLiteral("firmware version not updated: the device reports '%1', "
                                        "'%2' was offered")
                             .arg(read, offered);
                m_failureSentence =
                    translate(QStringLiteral("Fail_Version_Not_Updated"))
                        .arg(CPrintable::text(read, 40), CPrintable::text(offered, 40));
                addMessage(reason, 'x');
            }
        }
        viewDeviceState(m_currentDevice, ok ? DEVICE_SUCCEEDED : DEVICE_FAILED);
        // The version read is shown after any finished burn, even when the check above failed it.
        if (fRet)
            viewDeviceVersion(m_currentDevice, read);
        recordUpdate(false, ok, read, reason);
        taskFinished(ok);
        // The next queued device follows directly; an empty queue ends the task as a success.
        startTask(TASK_UPDATE_DEVICES, AArray());
        return;
    }
    default:
        return;
    }
}

void CController::beginUpdate()
{
    m_updateStart = QDateTime::currentDateTimeUtc();
    m_updateClock.start();
    m_updateFailure.clear();
    // -1 means no restart was measured, and recordUpdate then leaves restart-ms out.
    m_restartMs = -1;
    m_failureKind = UpdateFailure::None;
    m_failureSentence.clear();
}

void CController::recordUpdate(bool app, bool ok, const QString& read, const QString& reason)
{
    CLocalModel* model = localModel();
    AArray record;
    const QDateTime start =
        m_updateStart.isValid() ? m_updateStart : QDateTime::currentDateTimeUtc();
    record["start"] = start.toString(Qt::ISODateWithMs);
    record["duration-ms"] = m_updateClock.isValid() ? double(m_updateClock.elapsed()) : 0.0;
    record["kind"] = QString(app ? "app" : "device");
    if (app) {
        record["name"] = QCoreApplication::applicationName();
        record["version-before"] = model->localAppVersion();
        record["version-offered"] = model->serverAppVersion();
        record["change"] = QStringLiteral("update");
    } else {
        // Fields that are nested arrays become empty text rather than being turned into strings.
        const auto text = [this](const char* key) {
            const AArray::Value value = m_currentDevice.value(key);
            return value.isArray() ? QString() : value.toQString();
        };
        const QString serial = text("usb-serialNum");
        record["name"] = text("usb-name");
        record["serial"] = serial;
        // Numbers as they came; the history bounds them.
        record["vid"] = text("usb-vid").toDouble();
        record["pid"] = text("usb-pid").toDouble();
        // The version before is the scan's, not what the card sent.
        const AArray devices = model->devices();
        // The version before comes from the last scan by exact serial; with no match the field is
        // left out.
        for (const AArray::Value& entry : devices.list()) {
            if (entry.isArray() && entry.array().value("usb-serialNum").toQString() == serial) {
                record["version-before"] = entry.array().value("usb-version").toQString();
                break;
            }
        }
        record["version-offered"] = model->firmwareVersion(text("usb-name"), wantedVersion());
        record["change"] = changeOfCurrent();
        if (m_restartMs >= 0)
            record["restart-ms"] = double(m_restartMs);
    }
    record["version-read"] = read;
    record["result"] = QString(ok ? "succeeded" : "failed");
    // An explicit reason wins; a success without one has no message; a failure falls back to the
    // worker's reason.
    const QString message = !reason.isEmpty() ? reason : ok ? QString() : m_updateFailure;
    record["message"] = message;
    history()->add(record);
    sendReport(record, app);
    // Reset, so a record written without a new beginUpdate does not reuse this start or clock.
    m_updateStart = QDateTime();
    m_updateClock.invalidate();
    viewHistory();
    if (app)
        emit appUpdateEnded(ok, message);
    else if (ok)
        emit updateEnded(m_currentDevice, true, message, UpdateFailure::None);
    else
        emit updateEnded(m_currentDevice, false,
                         !m_failureSentence.isEmpty()
                             ? m_failureSentence
                             : translate(QStringLiteral("Fail_Not_Started")),
                         m_failureKind);
}

void CController::taskFinished(bool result)
{
    trace(QStringLiteral("[%1] Task finish(type: '%2', ret: '%3')!")
              .arg(timeStamp(), QString::number(m_currentTask), result ? "1" : "0"),
          result ? 's' : 'x');
    const int task = m_currentTask;
    // Cleared before taskDone is emitted, so a receiver may start a new task at once.
    m_currentTask = TASK_NONE;
    emit taskDone(task, result);
}

void CController::startDetectTimer()
{
    // Made once; each later call only restarts it with the current interval.
    if (!m_detectTimer) {
        m_detectTimer = new QTimer(this);
        connect(m_detectTimer, &QTimer::timeout, this, &CController::startDetectRT);
    }
    // 0 (no number) or a tiny value would poll the server without pause.
    if (m_detectInterval < MinDetectInterval)
        m_detectInterval = m_detectInterval <= 0
                               ? CSettings::defaultValue(SettingKey::DetectTime).toInt()
                               : MinDetectInterval;
    m_detectTimer->start(m_detectInterval);
}

bool CController::isNewerApp()
{
    CLocalModel* model = localModel();
    const QString offered = model->serverAppVersion();
    const QString installed = model->localAppVersion();
    // An empty offer or one that does not compare above the installed version is refused with a
    // message; equal versions are refused.
    if (offered.isEmpty() || CVersion::compare(offered, installed) <= 0) {
        addMessage(QStringLiteral("The offered version '%1' is not newer than the installed '%2', "
                                  "no update!")
                       .arg(offered, installed),
                   'x');
        return false;
    }
    return true;
}

bool CController::handOverUpgrade()
{
    // Checked again here, because the catalog may have changed between the click and the end of
    // the download.
    if (packageManaged() || !isNewerApp())
        return false;
    // The installed keys changed by the key lists accepted here, as for the package itself.
    const CTrustedKeys keys =
        CKeyStore::effective(getPath(PATH_CONFIGS) + QStringLiteral("/trusted-keys"),
                             getPath(PATH_DATA) + '/' + CKeyStore::keptName());
    const QFileInfo package(localModel()->appPackagePath());
    // The package is expected to unpack next to itself under its base name: "/d/pkg.zip" gives the
    // folder "/d/pkg".
    const QString unpacked = QDir::cleanPath(package.absolutePath() + "/" + package.baseName());
    if (package.baseName().isEmpty() || !QFileInfo(unpacked).isDir()) {
        addMessage(QStringLiteral("The package '%1' holds no folder '%2', no update!")
                       .arg(package.filePath(), unpacked),
                   'x');
        return false;
    }

    const QString newUpdater = QDir::cleanPath(unpacked + "/res/runtime/upgrade");
    const QString updater = QDir::cleanPath(getPath(PATH_RUNTIME) + "/upgrade");
    // An updater from the package replaces the installed one, together with its signature, only
    // when it verifies against the keys.
    if (QFileInfo(newUpdater).isFile() && CTrustCheck::verify(newUpdater, keys)) {
        CWorkThread::copyPath(newUpdater, updater, true);
        CWorkThread::copyPath(CTrustCheck::signaturePath(newUpdater),
                              CTrustCheck::signaturePath(updater), true);
    }
    // Checked and started by the same bytes, as for any downloaded program.
    QString reason;
    // The updater is verified and started from the same private copy; a missing updater gives no
    // copy.
    const QString copy =
        QFileInfo(updater).isFile() ? CTrustCheck::privateCopy(updater, &reason) : QString();
    if (copy.isEmpty() || !CTrustCheck::verify(copy, keys, &reason)) {
        // A missing updater is named as such rather than with whatever privateCopy said.
        if (!QFileInfo(updater).isFile())
            reason = QStringLiteral("it is missing");
        addMessage(QStringLiteral("'%1' is not started (%2), the application keeps running!")
                       .arg(updater, reason),
                   'x');
        CTrustCheck::discardCopy(copy);
        return false;
    }
    // The owner's execute bit is added to the copy before it is started.
    QFile::setPermissions(copy, QFile::permissions(copy) | QFileDevice::ExeOwner);
    // The updater gets the unpacked folder, the application folder and the application name.
    const QStringList args = {unpacked, getPath(PATH_APP), QCoreApplication::applicationName()};
    if (!QProcess::startDetached(copy, args)) {
        addMessage(
            QStringLiteral("Fail to start '%1', the application keeps running!").arg(updater), 'x');
        CTrustCheck::discardCopy(copy);
        return false;
    }
    addMessage(QStringLiteral("'%1' started for '%2'").arg(updater, unpacked), 'i');
    return true;
}

bool CController::packageManaged()
{
    // -1 means not read yet; the install file is read on the first question, then 0 or 1 is kept.
    if (m_packageManaged < 0)
        readInstallKind();
    return m_packageManaged == 1;
}

void CController::readInstallKind()
{
    const QString path = QDir::cleanPath(getPath(PATH_CONFIGS) + "/install.ini");
    const CInstallKind kind = CInstallKind::read(path);
    // A problem with install.ini is only logged as a warning; the value kind gives is used either
    // way.
    if (!kind.problem().isEmpty())
        qCWarning(lcController).noquote()
            << kind.problem() + QStringLiteral("; the program updates itself");
    m_packageManaged = kind.packageManaged() ? 1 : 0;
    qCDebug(lcController) << "application updates by the package manager:"
                          << kind.packageManaged();
}

QString CController::sdkProblemText()
{
    // A missing SDK names its path; a failed load adds the error, cut to 300 characters.
    switch (m_sdkProblem) {
    case SdkProblem::None:
        return QString();
    case SdkProblem::Missing:
        return translate(QStringLiteral("Sdk_Missing")).arg(m_sdkPath);
    case SdkProblem::LoadFailed:
        return translate(QStringLiteral("Sdk_Load_Failed"))
            .arg(m_sdkPath, CPrintable::text(m_sdkError, 300));
    }
    return QString();
}

bool CController::autostart() const
{
    return CAutostart::isOn();
}

bool CController::setAutostart(bool on, QString* sentence)
{
    QString detail;
    // sentence must point to a string whenever the outcome can be other than Done, as every
    // failure case writes through it.
    const CAutostart::Outcome outcome =
        CAutostart::setOn(on, QCoreApplication::applicationFilePath(), &detail);
    const QString path = CAutostart::entryPath();
    // The detail is cut to 200 characters before it goes into a sentence.
    detail = CPrintable::text(detail, 200);
    switch (outcome) {
    case CAutostart::Outcome::Done:
        return true;
    case CAutostart::Outcome::Foreign:
        *sentence = translate(QStringLiteral("Autostart_Foreign")).arg(path);
        break;
    case CAutostart::Outcome::NotRemoved:
        *sentence = translate(QStringLiteral("Autostart_Not_Removed")).arg(path, detail);
        break;
    case CAutostart::Outcome::UnusablePath:
        *sentence = translate(QStringLiteral("Autostart_Bad_Path"))
                        .arg(CPrintable::text(QCoreApplication::applicationFilePath(), 200));
        break;
    case CAutostart::Outcome::NoFolder:
        *sentence = translate(QStringLiteral("Autostart_No_Folder"))
                        .arg(QFileInfo(path).absolutePath());
        break;
    case CAutostart::Outcome::NotWritten:
        *sentence = translate(QStringLiteral("Autostart_Not_Written")).arg(path, detail);
        break;
    }
    // Every failure is also logged as '!', with the sentence the caller receives.
    addMessage(QStringLiteral("autostart entry '%1' not %2: %3")
                   .arg(path, on ? QStringLiteral("written") : QStringLiteral("removed"),
                        *sentence),
               '!');
    return false;
}

void CController::noteKeyList(const CRunResult& result)
{
    // 0 means no key list came; a positive value is an accepted list, a negative one a refusal of
    // the kind given.
    if (result.keysChange == 0)
        return;
    QString sentence;
    if (result.keysChange > 0) {
        sentence = translate(QStringLiteral("Keys_Accepted")).arg(result.keysVersion);
    } else {
        const auto kind = CKeyStore::Refusal(result.keysRefusal);
        const QString key = kind == CKeyStore::Refusal::Signatures ? QStringLiteral("Keys_Refused_Signatures")
                            : kind == CKeyStore::Refusal::Older    ? QStringLiteral("Keys_Refused_Older")
                            : kind == CKeyStore::Refusal::Full     ? QStringLiteral("Keys_Refused_Full")
                                                                   : QStringLiteral("Keys_Refused");
        sentence = translate(key).arg(result.keysDetail);
    }
    // A refused list is offered again at every check: said once, not at each.
    if (sentence == m_keysShown)
        return;
    m_keysShown = sentence;
    showSysTrayIconMsg(translate(QStringLiteral("Keys_Title")), sentence);
}

// ---------------------------------------------------------------------------------------
// Staged rollout and channels

namespace {

// A channel is a short plain name; the catalogs say theirs the same way.
bool isChannelName(const QString& name)
{
    // A lowercase letter or digit, then up to 31 letters, digits or hyphens, so 1 to 32
    // characters. Example: "beta-2" fits; "-beta" and "Beta" do not, so callers lower-case first.
    static const QRegularExpression form(QStringLiteral("^[a-z0-9][a-z0-9-]{0,31}$"));
    return form.match(name).hasMatch();
}

} // namespace

// ---------------------------------------------------------------------------------------
// Update reports

namespace {

QString reportFailureName(UpdateFailure kind)
{
    // The failure category sent in a device report; None and any unnamed kind give "none".
    switch (kind) {
    case UpdateFailure::Download:
        return QStringLiteral("download");
    case UpdateFailure::DeviceGone:
        return QStringLiteral("device-gone");
    case UpdateFailure::Burn:
        return QStringLiteral("burn");
    case UpdateFailure::InUse:
        return QStringLiteral("in-use");
    case UpdateFailure::Battery:
        return QStringLiteral("battery");
    case UpdateFailure::None:
        break;
    }
    return QStringLiteral("none");
}

} // namespace

QString CController::checkedChannel(bool* fellBack)
{
    if (fellBack)
        *fellBack = false;
    CLocalModel* model = localModel();
    // Trimmed and lower-cased, so " Beta " is checked as "beta".
    const QString chosen = CSettings::instance().value(SettingKey::Channel).trimmed().toLower();
    // "stable" or a name of the wrong form gives the installed channel, not the literal name.
    if (chosen == QLatin1String("stable") || !isChannelName(chosen))
        return model->installedChannel();
    bool fwFell = false;
    bool appFell = false;
    // Only the fell-back flags are used here. If either catalog has no address for the channel,
    // the installed channel is checked instead and fellBack is set.
    model->catalogUrl(QStringLiteral("fw.xml"), chosen, &fwFell);
    model->catalogUrl(QStringLiteral("app.xml"), chosen, &appFell);
    if (fwFell || appFell) {
        if (fellBack)
            *fellBack = true;
        return model->installedChannel();
    }
    return chosen;
}

QString CController::channelFallbackSentence()
{
    const QString chosen = CSettings::instance().value(SettingKey::Channel).trimmed();
    bool fellBack = false;
    checkedChannel(&fellBack);
    // A name of the wrong form is reported with its own letters, cut to 40 characters. A valid
    // name that fell back gives the fallback sentence; otherwise the result is empty.
    if (!isChannelName(chosen.toLower()) && chosen.toLower() != QLatin1String("stable"))
        return translate(QStringLiteral("Channel_Unknown")).arg(CPrintable::text(chosen, 40));
    return fellBack ? translate(QStringLiteral("Channel_Fallback")).arg(chosen.toLower())
                    : QString();
}

void CController::addChannelInputs(AArray* inputs, bool addresses)
{
    CLocalModel* model = localModel();
    bool fellBack = false;
    const QString channel = checkedChannel(&fellBack);
    const QString chosen = CSettings::instance().value(SettingKey::Channel).trimmed().toLower();
    // The stable case covers a fallback, "stable" itself and any name of the wrong form.
    const bool stable = fellBack || chosen == QLatin1String("stable") || !isChannelName(chosen);
    (*inputs)["channel"] = channel;
    // The stable catalogs keep their names; another channel's are kept beside them with
    // times of their own, so that a beta catalog's time never holds back a stable one.
    (*inputs)["catalog-channel"] = stable ? QString() : chosen;
    // Folder mode stops here: the folder holds its own catalogs.
    if (!addresses)
        return;
    // Addresses are asked for by "stable" or by the chosen name, not by the installed channel.
    const QString url = stable ? QStringLiteral("stable") : chosen;
    (*inputs)["app-catalog-url"] = model->catalogUrl(QStringLiteral("app.xml"), url);
    (*inputs)["fw-catalog-url"] = model->catalogUrl(QStringLiteral("fw.xml"), url);
}

void CController::noteChannelFallback()
{
    bool fellBack = false;
    checkedChannel(&fellBack);
    const QString chosen = CSettings::instance().value(SettingKey::Channel).trimmed().toLower();
    // Logged as 'x' at every check while the channel falls back or has a name of the wrong form.
    if (fellBack || (chosen != QLatin1String("stable") && !isChannelName(chosen)))
        addMessage(QStringLiteral("The release channel \"%1\" has no catalog address of its own "
                                  "in configs/fw.xml and configs/app.xml; the stable catalogs "
                                  "are checked instead")
                       .arg(CPrintable::text(chosen, 40)),
                   'x');
}

void CController::applyRolloutBucket()
{
    if (m_rolloutBucketApplied)
        return;
    // Marked first, so even a failed load is not tried again in this controller.
    m_rolloutBucketApplied = true;
    QString error;
    const int bucket = CRolloutBucket::load(CRolloutBucket::defaultPath(), &error);
    // A load error is logged, but the bucket that came back is still handed to the model.
    if (!error.isEmpty())
        addMessage(error, '!');
    localModel()->setRolloutBucket(bucket);
}

bool CController::reportsWanted()
{
    // Only the exact text "true" turns reports on, unlike verify-catalogs; a model without a
    // reports address sends nothing.
    return CSettings::instance().value(SettingKey::SendReports) == QLatin1String("true") &&
           !localModel()->reportsUrl().isEmpty();
}

CReportSender* CController::reportSender()
{
    if (!m_reportSender) {
        m_reportSender = new CReportSender(this);
        // Made once; each result is only traced as 'i', so a report never counts as a problem.
        connect(m_reportSender, &CReportSender::sent, this,
                [this](const QString& url, bool ok, int status, const QString& error) {
                    // A host without the endpoint is no problem: it takes no reports.
                    if (ok)
                        trace(QStringLiteral("Update report sent to %1").arg(url), 'i');
                    else if (status == 404 || status == 405)
                        trace(QStringLiteral("%1 takes no update reports (HTTP %2)")
                                  .arg(url)
                                  .arg(status),
                              'i');
                    else
                        trace(QStringLiteral("Update report to %1 not sent: %2").arg(url, error),
                              'i');
                });
    }
    return m_reportSender;
}

void CController::sendReport(const AArray& record, bool app)
{
    if (!reportsWanted())
        return;
    QStringList serials;
    // A copy: the loop must not walk a temporary's list.
    const AArray devices = localModel()->devices();
    for (const AArray::Value& entry : devices.list()) {
        if (entry.isArray())
            serials << entry.array().value("usb-serialNum").toQString();
    }
    if (!app)
        serials << m_currentDevice.value("usb-serialNum").toQString();
    // An application report is categorised as "application", a device report by the kind of
    // failure, "none" on success.
    const QJsonObject report = CUpdateReport::fromRecord(
        record, app ? QStringLiteral("application") : reportFailureName(m_failureKind), serials,
        localModel()->localAppVersion(), CUpdateReport::osName());
    reportSender()->send(localModel()->reportsUrl(), CUpdateReport::bytes(report));
}

QString CController::exampleReport()
{
    return CUpdateReport::shown(
        CUpdateReport::example(localModel()->localAppVersion(), CUpdateReport::osName()));
}

void CController::finishReports()
{
    if (m_reportSender)
        m_reportSender->waitForAll();
}

void CController::quitAfterReports()
{
    // Quits at once when nothing is pending. Otherwise each sent result checks again, and the last
    // one quits.
    if (!m_reportSender || m_reportSender->pending() == 0) {
        QCoreApplication::quit();
        return;
    }
    connect(m_reportSender, &CReportSender::sent, this, [this] {
        if (m_reportSender->pending() == 0)
            QCoreApplication::quit();
    });
}
