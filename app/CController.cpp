#include "CController.h"

#include "CCrashHandler.h"
#include "CDeviceThread.h"
#include "CDownloadThread.h"
#include "CFileCheck.h"
#include "CFileLock.h"
#include "CLocalChannel.h"
#include "CLocalModel.h"
#include "CMainView.h"
#include "CPrivateFile.h"
#include "CTrustCheck.h"
#include "CUpdateHistory.h"
#include "CUpgradeJournal.h"
#include "CVersion.h"
#include "CWindow.h"

#include <QAction>
#include <QApplication>
#include <QDateTime>
#include <QDebug>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLoggingCategory>
#include <QMenu>
#include <QMessageBox>
#include <QProcess>
#include <QSettings>
#include <QStandardPaths>
#include <QThread>
#include <QUrl>
#include <QVariant>

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

Q_LOGGING_CATEGORY(lcController, "uvc.app")
// Every message line also goes to the output, at info level: distributions switch debug
// output off by default, and these lines are what a user or a script follows.
Q_LOGGING_CATEGORY(lcMessages, "uvc.messages")

namespace {

CController* s_instance = nullptr;
QString s_appFolder;
// The combined result of the start-up check (it runs once per process).
bool s_checkResult = true;

// The message list as a ring: the text for readers, and the same line already encoded
// (Latin-1, "\n" appended) so that writeLog needs no conversion when a crash calls it.
struct MessageRing
{
    QString text[CController::MaxMessages];
    QByteArray bytes[CController::MaxMessages];
    int first = 0;
    int count = 0;
};
MessageRing s_messages;

// One "?" per character outside Latin-1; a surrogate pair is one character.
QByteArray latin1Line(const QString& line)
{
    QByteArray out;
    out.reserve(line.size() + 1);
    for (int i = 0; i < line.size(); ++i) {
        const QChar c = line.at(i);
        if (c.isHighSurrogate() && i + 1 < line.size() && line.at(i + 1).isLowSurrogate()) {
            out.append('?');
            ++i;
        } else if (c.unicode() > 0xFF) {
            out.append('?');
        } else {
            out.append(char(c.unicode()));
        }
    }
    out.append('\n');
    return out;
}

// QSettings reads "a, b" as a list; keep it as the text it was.
QString settingText(const QVariant& value)
{
    if (value.type() == QVariant::StringList)
        return value.toStringList().join(QStringLiteral(", "));
    return value.toString();
}

// Every group with its keys as text. allKeys rather than childKeys: a nested "sub/key"
// survives the next save too. Keys outside any group are left out.
AArray readGroups(QSettings& file)
{
    AArray tree;
    const QStringList groups = file.childGroups();
    for (const QString& group : groups) {
        AArray keys;
        file.beginGroup(group);
        const QStringList names = file.allKeys();
        for (const QString& key : names)
            keys[key] = settingText(file.value(key));
        file.endGroup();
        tree[group] = keys;
    }
    return tree;
}

QString settingsFile()
{
    return QDir::cleanPath(CController::getPath(PATH_INI) + "/settings.ini");
}

} // namespace

CController* CController::instance()
{
    if (!s_instance)
        s_instance = new CController;
    return s_instance;
}

void CController::release()
{
    delete s_instance;
    s_instance = nullptr;
}

void CController::setAppFolder(const QString& folder)
{
    s_appFolder = QDir::cleanPath(folder);
}

QString CController::getPath(int index)
{
    if (s_appFolder.isEmpty())
        s_appFolder = QDir::cleanPath(QCoreApplication::applicationDirPath());
    const QString app = s_appFolder;
    const QString overridden = QString::fromLocal8Bit(qgetenv("UVC_DATA_DIR"));
    const QString data = !overridden.isEmpty()
                             ? overridden
                             : QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) +
                                   "/" + QCoreApplication::applicationName();
    switch (index) {
    case PATH_APP:
        return app;
    case PATH_DATA:
        return QDir::cleanPath(data);
    case PATH_CSS:
        return QDir::cleanPath(app + "/res/css");
    case PATH_LANGUAGES:
        return QDir::cleanPath(app + "/res/languages");
    case PATH_CONFIGS:
        return QDir::cleanPath(app + "/configs");
    case PATH_INI:
        return QDir::cleanPath(data + "/ini");
    case PATH_7Z:
        return QDir::cleanPath(app + "/tools/7z");
    case PATH_RUNTIME:
        return QDir::cleanPath(app + "/res/runtime");
    default:
        return QString();
    }
}

CController::CController() = default;

// Workers and their threads go before the model and the views they report into.
CController::~CController()
{
    m_closeTimer.stop();
    m_actionKeys.clear();
    delete m_detectTimer;
    m_detectTimer = nullptr;
    delete m_lockRetryTimer;
    m_lockRetryTimer = nullptr;
    delete m_trayIcon;
    m_trayIcon = nullptr;
    delete m_downloadWorker;
    m_downloadWorker = nullptr;
    delete m_deviceWorker;
    m_deviceWorker = nullptr;
    // No worker touches a camera any more.
    m_deviceLock.reset();
    if (m_settingsLoaded)
        saveSettings();
    delete m_mainView;
    m_mainView = nullptr;
    delete m_mainWindow;
    m_mainWindow = nullptr;
    delete m_localModel;
    m_localModel = nullptr;
    delete m_history;
    m_history = nullptr;
    delete m_localServer;
    m_localServer = nullptr;
    delete m_companionServer;
    m_companionServer = nullptr;
    if (m_companionSocket)
        m_companionSocket->deleteLater();
    m_companionSocket = nullptr;
}

// ---------------------------------------------------------------------------------------
// Settings

QString CController::getSetting(const QString& group, const QString& key, const QString& def)
{
    AArray::Value& node = m_settings[group];
    if (!node.isArray())
        node = AArray();
    AArray& keys = node.array();
    if (!keys.hasKey(key) || keys.value(key).toQString().isEmpty())
        keys[key] = def;
    return keys.value(key).toQString();
}

void CController::setSetting(const QString& group, const QString& key, const QString& value)
{
    AArray::Value& node = m_settings[group];
    if (!node.isArray())
        node = AArray();
    node.array()[key] = value;
}

void CController::loadSettings()
{
    m_settings.clear();
    m_settingsLoaded = true;
    QString error;
    if (!CPrivateFile::makeFolder(getPath(PATH_INI), &error))
        qCWarning(lcController).noquote() << error;

    QSettings file(settingsFile(), QSettings::IniFormat);
    file.setIniCodec("UTF-8");
    m_settings = readGroups(file);
    qCDebug(lcController) << "settings loaded from" << settingsFile() << "status" << file.status();
    viewExchangeSettings(true);
}

void CController::saveSettings()
{
    viewExchangeSettings(false);
    const QString folder = getPath(PATH_INI);
    QString error;
    // Qt writes the settings under a new name and keeps the modes of the file it replaces.
    if (!CPrivateFile::makeFolder(folder, &error) ||
        !CPrivateFile::prepare(settingsFile(), &error)) {
        qCWarning(lcController).noquote() << "settings not written:" << error;
        return;
    }

    QSettings file(settingsFile(), QSettings::IniFormat);
    file.setIniCodec("UTF-8");
    // Nothing changed: leave the file as it is, byte for byte.
    if (file.status() == QSettings::NoError && file.childKeys().isEmpty() &&
        readGroups(file) == m_settings)
        return;
    file.clear();
    for (const auto& group : m_settings.map()) {
        if (group.first.empty() || !group.second.isArray())
            continue;
        const QString groupName = QString::fromStdString(group.first);
        for (const auto& entry : group.second.array().map()) {
            if (entry.first.empty() || entry.second.isArray())
                continue;
            file.setValue(groupName + "/" + QString::fromStdString(entry.first),
                          entry.second.toQString());
        }
    }
    file.sync();
    if (file.status() != QSettings::NoError)
        qCWarning(lcController) << "settings not written to" << settingsFile();
}

// ---------------------------------------------------------------------------------------
// Messages

void CController::onSetMessage(QString log, QChar type)
{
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
    const QString line = QStringLiteral("[%1][%2]%3").arg(source, QString(type), text);
    qCInfo(lcMessages).noquote() << line;

    QByteArray bytes = latin1Line(line);
    QString copy = line;
    MessageRing& ring = s_messages;
    int slot;
    if (ring.count < MaxMessages) {
        slot = (ring.first + ring.count) % MaxMessages;
    } else {
        slot = ring.first;
    }
    // Swap the finished line in, then move the bounds: a crash in between sees either
    // the old or the new line in that slot, never a half-built one.
    ring.bytes[slot].swap(bytes);
    ring.text[slot].swap(copy);
    if (ring.count < MaxMessages)
        ++ring.count;
    else
        ring.first = (ring.first + 1) % MaxMessages;
    emit messageAdded(source, text, type);
    if (type == QLatin1Char('x') && !m_tracing)
        emit problemAdded(source, text);
}

void CController::trace(const QString& text, QChar type)
{
    m_tracing = true;
    addMessage(text, type);
    m_tracing = false;
}

QStringList CController::messages()
{
    QStringList lines;
    lines.reserve(s_messages.count);
    for (int i = 0; i < s_messages.count; ++i)
        lines.append(s_messages.text[(s_messages.first + i) % MaxMessages]);
    return lines;
}

void CController::writeLog(const QString& path)
{
    if (path.isEmpty())
        return;
    writeLogTo(QFile::encodeName(path).constData());
    // The history follows the messages; the crash handler's form leaves it out.
    if (!s_instance || QThread::currentThread() != s_instance->thread())
        return;
    const AArray records = s_instance->history()->recent(CUpdateHistory::MaxRecords);
    QFile file(path);
    if (records.isEmpty() || !file.open(QIODevice::Append | QIODevice::ExistingOnly))
        return;
    QByteArray text = "[History]\n";
    for (int i = records.size() - 1; i >= 0; --i)
        text += latin1Line(CUpdateHistory::describe(records.value(i).array()));
    file.write(text);
}

void CController::writeLogTo(const char* encodedPath)
{
    if (!encodedPath || !*encodedPath)
        return;
    // Never through a planted link; the log names devices and servers: the user's alone.
    const int fd = ::open(encodedPath, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return;
    const int count = s_messages.count;
    const int first = s_messages.first;
    for (int i = 0; i < count; ++i) {
        const QByteArray& line = s_messages.bytes[(first + i) % MaxMessages];
        const char* data = line.constData();
        qsizetype left = line.size();
        while (left > 0) {
            const ssize_t written = ::write(fd, data, size_t(left));
            if (written < 0) {
                if (errno == EINTR)
                    continue;
                ::close(fd);
                return;
            }
            data += written;
            left -= written;
        }
    }
    ::close(fd);
}

// ---------------------------------------------------------------------------------------
// Translations

QString CController::translate(const QString& key)
{
    return localModel()->translate(key);
}

QStringList CController::fillLanguageList()
{
    QDir dir(getPath(PATH_LANGUAGES), QStringLiteral("*.xml"));
    QStringList languages;
    const QFileInfoList entries = dir.entryInfoList();
    for (const QFileInfo& entry : entries) {
        const QString name = entry.baseName();
        // "Name.region.xml" and "Name.xml" offer the same language once.
        if (!name.isEmpty() && !languages.contains(name))
            languages.append(name);
    }
    viewSetLanguageList(languages);
    return languages;
}

void CController::onLanguageChange(QString lan)
{
    Q_UNUSED(lan) // the settings page's language box is the source of truth
    saveSettings();
    const QString language =
        getSetting(QStringLiteral("Global"), QStringLiteral("language"), QStringLiteral("English"));
    localModel()->loadLanguage(language);
    viewRetranslate();
    viewRetranslateTray();
}

// ---------------------------------------------------------------------------------------
// Model and views

CLocalModel* CController::localModel()
{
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
        m_history = new CUpdateHistory(this);
        connect(m_history, &CUpdateHistory::setMessage, this, &CController::onSetMessage);
        prepareDataFolder();
        m_history->open(getPath(PATH_DATA) + "/history.sqlite");
    }
    return m_history;
}

void CController::createMainWindow()
{
    if (m_mainWindow)
        return;
    m_mainWindow = new CWindow(nullptr);
    m_mainView = new CMainView(m_mainWindow);
}

void CController::viewExchangeSettings(bool load)
{
    if (m_mainView)
        m_mainView->exchangeSettings(load);
}

void CController::viewSetLanguageList(const QStringList& languages)
{
    if (!m_mainView)
        return;
    AArray names;
    for (const QString& name : languages)
        names.append(name);
    m_mainView->setLanguageList(names);
}

void CController::viewRetranslate()
{
    if (m_mainView)
        m_mainView->retranslate();
}

void CController::viewRetranslateTray()
{
    retranslateTray();
}

void CController::viewTaskState(int task, int state, const AArray& data)
{
    if (m_mainView)
        m_mainView->updateTaskState(task, state, data);
    emit taskStateChanged(task, state, data);
}

void CController::viewDeviceState(const AArray& device, int state)
{
    if (m_mainView)
        m_mainView->setDeviceState(device, state);
    emit deviceStateChanged(device, state);
}

void CController::viewDeviceProgress(const AArray& device, float fraction)
{
    if (m_mainView)
        m_mainView->setDeviceProgress(device, fraction);
    emit deviceProgressChanged(device, fraction);
}

void CController::viewDeviceVersion(const AArray& device, const QString& version)
{
    if (m_mainView)
        m_mainView->setDeviceVersion(device, version);
    emit deviceVersionRead(device, version);
}

void CController::viewAppState(int state)
{
    if (m_mainView)
        m_mainView->setAppState(state);
    emit appStateChanged(state);
}

void CController::viewAppProgress(double percent)
{
    if (m_mainView)
        m_mainView->setAppProgress(percent);
    emit appProgressChanged(percent);
}

void CController::viewHistory()
{
    if (m_mainView)
        m_mainView->setHistory(history()->recent(HistoryShown));
}

// ---------------------------------------------------------------------------------------
// Start-up, style sheet, crash log, local channels

namespace {

QString timeStamp()
{
    return QDateTime::currentDateTime().toString(QStringLiteral("yyMMdd hh:mm:ss"));
}

void writeCrashLog(const char* path)
{
    CController::writeLogTo(path);
}

} // namespace

bool CController::prepareDataFolder()
{
    // Downloads, settings, the login reply and the history are the user's alone, and
    // another local user must not plant links in the folder we write to.
    QString error;
    if (CPrivateFile::makeFolder(getPath(PATH_DATA), &error))
        return true;
    qCWarning(lcController).noquote() << error;
    return false;
}

bool CController::installCrashHandler()
{
    // Everything the handler needs is worked out now: it may not allocate later.
    const QString folder = getPath(PATH_DATA);
    prepareDataFolder();
    const QString path = QDir::cleanPath(folder + "/crash.log");
    return CCrashHandler::install(QFile::encodeName(path), &writeCrashLog);
}

void CController::refreashStyleSheet()
{
    auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
    if (!app)
        return;
    const QString path = QDir::cleanPath(QCoreApplication::applicationDirPath()) +
                         QDir::cleanPath(QStringLiteral("/res/css/%1").arg("dark.css"));
    QString text;
    QFile file(path);
    if (file.exists() && file.open(QIODevice::ReadOnly))
        text = QString::fromUtf8(file.readAll());
    if (!text.isEmpty()) {
        qCDebug(lcController) << "refreashStyleSheet: applying" << path;
        // The sheet names its pictures "css:image/...", so they are found wherever the
        // program was started from.
        QDir::addSearchPath(QStringLiteral("css"), QFileInfo(path).absolutePath());
        app->setStyleSheet(text);
        return;
    }
    QMessageBox box(QMessageBox::Critical, QStringLiteral("Refreash Style Sheet"),
                    QStringLiteral("Style sheet is empty!"), QMessageBox::Abort);
    box.exec();
}

void CController::loadCatalogs()
{
    CWorkThread::registerMetaTypes();
    CLocalModel* model = localModel();
    model->loadFirmwareCatalog(QString());
    model->loadAppCatalog(true);
}

void CController::loadLanguageSetting()
{
    const QString language =
        getSetting(QStringLiteral("Global"), QStringLiteral("language"), QStringLiteral("English"));
    localModel()->loadLanguage(language);
}

void CController::startHeadless()
{
    loadCatalogs();
    loadSettings();
    m_settingsLoaded = false;
    loadLanguageSetting();
    checkEarlierUpdate(false);
}

void CController::checkEarlierUpdate(bool window)
{
    m_updateNotes.clear();
    CUpgradeJournal journal(getPath(PATH_DATA));
    bool failed = false;
    // A running updater holds the lock: what it does is its own to finish.
    if (journal.lock()) {
        const QString app = QFileInfo(getPath(PATH_APP)).canonicalFilePath();
        const QString repaired = journal.repair(app.isEmpty() ? getPath(PATH_APP) : app);
        if (!repaired.isEmpty()) {
            journal.appendLog(repaired);
            m_updateNotes << repaired;
        }
        const QString result = journal.takeResult(app.isEmpty() ? getPath(PATH_APP) : app, &failed);
        if (!result.isEmpty())
            m_updateNotes << result;
        journal.unlock();
    }
    // Private copies the updater was started from, once nothing runs from them; a younger one
    // may be about to start.
    CUpgradeJournal::removeStaleStartFolders(
        QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation), 60);
    for (const QString& note : qAsConst(m_updateNotes)) {
        addMessage(note, window && failed ? 'x' : 'i');
        if (window)
            showSysTrayIconMsg(translate(QStringLiteral("Update")), note);
    }
}

void CController::startUp(bool systemTray)
{
    loadCatalogs();
    localModel()->loadDeviceConfig();

    createMainWindow();
    fillLanguageList();
    loadSettings();
    loadLanguageSetting();

    bool ok = false;
    const int interval = getSetting(QStringLiteral("Global"), QStringLiteral("detectTime"),
                                    QStringLiteral("86400000"))
                             .toInt(&ok, 10);
    m_detectInterval = ok ? interval : 0;
    startDetectTimer();

    viewRetranslate();
    viewHistory();
    if (!systemTray)
        m_mainWindow->showNormal();
    buildTray();
    checkEarlierUpdate(true);
    // The close button hides the window into the tray. A desktop without a tray would
    // leave a hidden program that nothing can show or end: there, closing exits.
    connect(m_mainWindow, &CWindow::windowHidden, this, [this] {
        if (!QSystemTrayIcon::isSystemTrayAvailable())
            onExitTriggered();
    });

    connect(m_mainView, &CMainView::btnUpdateClick, this, &CController::onUpdateClick,
            Qt::QueuedConnection);
    connect(m_mainView, &CMainView::btnRefreshClick, this, &CController::onRefreshClick,
            Qt::QueuedConnection);
    connect(m_mainView, &CMainView::languageChange, this, &CController::onLanguageChange,
            Qt::QueuedConnection);
    connect(m_mainView, &CMainView::btnUpdateAppClick, this, &CController::onUpdateAppClick,
            Qt::QueuedConnection);
    connect(m_mainView, &CMainView::btnVisitWebsiteClick, this, &CController::onVisitWebsiteClick,
            Qt::QueuedConnection);

    startCheckWhenFree();
}

namespace {

QString lockRefusal(qint64 holder, const QString& problem)
{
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
    if (holdDevices(&holder)) {
        delete m_lockRetryTimer;
        m_lockRetryTimer = nullptr;
        AArray check;
        check["prepare-tmp"] = true;
        startTask(TASK_CHECK_ALL, check);
        return;
    }
    if (m_lockRetryTimer)
        return;
    addMessage(lockRefusal(holder, m_deviceLockProblem) +
                   QStringLiteral("; the check starts once they are free"),
               '!');
    m_lockRetryTimer = new QTimer(this);
    connect(m_lockRetryTimer, &QTimer::timeout, this, [this] {
        if (m_currentTask == TASK_NONE)
            startCheckWhenFree();
    });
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
    if (!m_deviceLock) {
        prepareDataFolder();
        m_deviceLock = std::make_unique<CFileLock>(deviceLockPath());
    }
    switch (m_deviceLock->tryLock()) {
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

bool CController::listenOn(QLocalServer* server, const QString& name)
{
    const QString full = CLocalChannel::fullName(name);
    if (full.isEmpty())
        return false;
    // A live holder (the companion we talk to) keeps its name. With access options Qt
    // binds elsewhere and renames the socket into place, which would silently cut the
    // holder off instead of failing with "address in use".
    // A socket another user left there is nobody's we must keep: it is replaced.
    if (CLocalChannel::isOwnSocket(full)) {
        QLocalSocket holder;
        holder.connectToServer(full);
        if (holder.waitForConnected(100) && CLocalChannel::isOwnPeer(holder.socketDescriptor())) {
            qCDebug(lcController) << full << "is held by a running program; not taken over";
            return false;
        }
    }
    // Only this user may connect: another user's program must not wake or close ours.
    server->setSocketOptions(QLocalServer::UserAccessOption);
    if (server->listen(full))
        return true;
    if (server->serverError() == QAbstractSocket::AddressInUseError) {
        QLocalServer::removeServer(full);
        if (server->listen(full))
            return true;
    }
    qCWarning(lcController) << "cannot listen on" << full << server->errorString();
    return false;
}

void CController::listenLocal(const QString& name)
{
    if (!m_localServer) {
        m_localServer = new QLocalServer(this);
        connect(m_localServer, &QLocalServer::newConnection, this, &CController::onLocalConnection);
    }
    listenOn(m_localServer, name);
}

void CController::onLocalConnection()
{
    QLocalSocket* socket = m_localServer ? m_localServer->nextPendingConnection() : nullptr;
    if (!socket)
        return;
    // Another user's process is nobody we show the window for.
    if (!CLocalChannel::isOwnPeer(socket->socketDescriptor())) {
        socket->abort();
        return;
    }
    if (!m_mainWindow)
        return;
    m_mainWindow->raise();
    m_mainWindow->activateWindow();
    m_mainWindow->showNormal();
}

void CController::connectCompanion(const QString& name)
{
    if (!m_companionSocket)
        m_companionSocket = new QLocalSocket(this);
    // Only a companion of this user is told to let go of the cameras.
    const QString full = CLocalChannel::fullName(name);
    if (CLocalChannel::isOwnSocket(full)) {
        m_companionSocket->connectToServer(full, QIODevice::ReadWrite);
        if (m_companionSocket->waitForConnected(500) &&
            CLocalChannel::isOwnPeer(m_companionSocket->socketDescriptor()))
            return;
    }
    m_companionSocket->deleteLater();
    m_companionSocket = nullptr;
    if (!m_companionServer) {
        m_companionServer = new QLocalServer(this);
        connect(m_companionServer, &QLocalServer::newConnection, this,
                &CController::onSocketConnection);
    }
    if (!m_companionServer->isListening())
        listenOn(m_companionServer, name);
}

void CController::onSocketConnection()
{
    if (!m_companionServer)
        return;
    QLocalSocket* socket = m_companionServer->nextPendingConnection();
    if (socket && !CLocalChannel::isOwnPeer(socket->socketDescriptor())) {
        socket->abort();
        return;
    }
    if (socket)
        m_companionSocket = socket;
}

bool CController::notifyCompanion()
{
    const bool connected = m_companionSocket && m_companionSocket->isOpen() &&
                           m_companionSocket->state() == QLocalSocket::ConnectedState;
    if (connected) {
        m_companionSocket->write("Exit", 4);
        m_companionSocket->flush();
    }
    // The server is for a companion that comes later. The one we are connected to holds
    // the name: even asking whether it is taken would show it a connection of ours.
    if (!m_companionServer && !connected) {
        m_companionServer = new QLocalServer(this);
        connect(m_companionServer, &QLocalServer::newConnection, this,
                &CController::onSocketConnection);
        listenOn(m_companionServer, QStringLiteral("UVC_CAM_PQ"));
    }
    return connected;
}

void CController::onVisitWebsiteClick(QString website)
{
    QDesktopServices::openUrl(QUrl(website, QUrl::TolerantMode));
}

// ---------------------------------------------------------------------------------------
// Tasks

CDownloadThread* CController::downloadWorker()
{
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
    }
    return m_deviceWorker;
}

namespace {

// How long a companion told to exit gets to let go of the camera before a burn.
constexpr int kCompanionLetGoMs = 500;

// A finish is queued from the last lines of the run; the thread may not have returned yet
// when the next run is handed out. Such a worker is done and about to stop: wait for it.
template <typename Worker> bool handOut(Worker* worker, ENUM_RUN_TYPE type, const AArray& param)
{
    if (worker->isRunning() && worker->isDone())
        worker->wait(2000);
    return worker->setRun(type, param);
}

} // namespace

void CController::startTask(int task, const AArray& param)
{
    trace(QStringLiteral("[%1] org task: '%2', start task: '%3'")
              .arg(timeStamp(), QString::number(m_currentTask), QString::number(task)),
          'i');
    if (m_currentTask != TASK_NONE) {
        addMessage(QStringLiteral("Task:'%1' is running now!").arg(m_currentTask), 'x');
        return;
    }
    m_currentTask = task;
    localModel();

    const bool touchesDevices = task == TASK_CHECK_ALL || task == TASK_DETECT ||
                                task == TASK_REFRESH_DEVICES || task == TASK_UPDATE_DEVICES;
    qint64 holder = 0;
    if (touchesDevices && !holdDevices(&holder)) {
        addMessage(lockRefusal(holder, m_deviceLockProblem) +
                       QStringLiteral("; the cameras are left alone"),
                   'x');
        if (task == TASK_UPDATE_DEVICES) {
            while (!m_updateQueue.isEmpty())
                viewDeviceState(m_updateQueue.takeFirst(), DEVICE_FAILED);
        }
        taskFinished(false);
        return;
    }

    switch (task) {
    case TASK_CHECK_ALL:
    case TASK_DETECT: {
        AArray fetch = param;
        fetch["verify-catalogs"] =
            getSetting(QStringLiteral("Security"), QStringLiteral("VerifyCatalogs"),
                       QStringLiteral("true"))
                .compare(QLatin1String("false"), Qt::CaseInsensitive) != 0;
        fetch["max-catalog-age"] = getSetting(
            QStringLiteral("Security"), QStringLiteral("MaxCatalogAgeDays"), QStringLiteral("30"));
        const bool accepted =
            handOut(downloadWorker(), RUN_FETCH_CATALOGS, withServerInputs(fetch)) &&
            handOut(deviceWorker(), RUN_SCAN_DEVICES, param);
        if (!accepted) {
            addMessage(QStringLiteral("Download or Device thread is busy!"), 'x');
            taskFinished(false);
            return;
        }
        if (task == TASK_CHECK_ALL)
            viewTaskState(task, 3, AArray());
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
        viewTaskState(task, 4, AArray());
        m_localModel->setDevices(AArray());
        m_deviceWorker->start();
        break;
    case TASK_UPDATE_DEVICES:
        updateDevicesStep();
        break;
    case TASK_UPDATE_APP:
        if (!handOut(downloadWorker(), RUN_DOWNLOAD_FILE, withServerInputs(param))) {
            addMessage(QStringLiteral("Download thread is busy!"), 'x');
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
    AArray inputs = param;
    CLocalModel* model = localModel();
    const AArray account = model->account(false);
    if (!account.isEmpty())
        inputs["account"] = account;
    inputs["app-catalog-url"] = model->appCatalogUrl();
    inputs["fw-catalog-url"] = model->firmwareCatalogUrl();
    inputs["product"] = model->installedProduct();
    inputs["channel"] = model->installedChannel();
    return inputs;
}

void CController::updateDevicesStep()
{
    if (m_updateQueue.isEmpty()) {
        taskFinished(true);
        return;
    }
    // A companion program told to exit needs a moment to let go of the camera: the burn
    // waits for it (startBurn), the download does not need the camera.
    if (notifyCompanion())
        m_companionToldAt.start();
    else
        m_companionToldAt.invalidate();

    m_currentDevice = m_updateQueue.takeFirst();
    beginUpdate();
    const QString name = m_currentDevice.value("usb-name").toQString();
    m_firmwarePath = m_localModel->firmwarePath(name);
    // An unsafe catalog or device name gives no path; the model has said why.
    if (m_firmwarePath.isEmpty()) {
        failCurrentDevice(QStringLiteral("no firmware file for this device"));
        return;
    }
    m_firmwareCheck = CFileCheck();
    if (!m_localModel->firmwareCheck(name, &m_firmwareCheck)) {
        failCurrentDevice(QStringLiteral("the catalog's checksum for this firmware is unusable"));
        return;
    }
    QString image;
    CFileCheck imageCheck;
    if (!m_localModel->firmwareImage(name, &image, &imageCheck)) {
        failCurrentDevice(QStringLiteral("the catalog's image for this firmware is unusable"));
        return;
    }
    if (QFileInfo(m_firmwarePath).isFile()) {
        // Checked again before it is burnt: a file changed on disk is fetched anew, once.
        QString mismatch;
        if (m_firmwareCheck.keepIfMatching(m_firmwarePath, &mismatch)) {
            if (!startBurn())
                failCurrentDevice(QStringLiteral("Device thread is busy!"));
            return;
        }
        addMessage(mismatch + QStringLiteral("; fetched again"), '!');
    }
    viewDeviceState(m_currentDevice, DEVICE_DOWNLOADING);
    AArray download;
    download["url"] = m_localModel->firmwareUrl(name);
    download["file"] = m_firmwarePath;
    m_firmwareCheck.addTo(download);
    if (!handOut(downloadWorker(), RUN_DOWNLOAD_FILE, withServerInputs(download))) {
        failCurrentDevice(QStringLiteral("Download thread is busy!"));
        return;
    }
    m_downloadWorker->start();
}

bool CController::startBurn()
{
    AArray burn = m_currentDevice;
    burn["file"] = m_firmwarePath;
    // The worker checks again what it hands the SDK, and names the image inside an archive;
    // only the catalog says what these are.
    for (const char* key : {"sha256", "size", "image", "image-sha256"})
        burn.remove(key);
    m_firmwareCheck.addTo(burn);
    QString image;
    CFileCheck imageCheck;
    if (m_localModel->firmwareImage(burn.value("usb-name").toQString(), &image, &imageCheck) &&
        !image.isEmpty()) {
        burn["image"] = image;
        AArray hash;
        imageCheck.addTo(hash);
        burn["image-sha256"] = hash.value("sha256");
    }
    bool ok = false;
    const int wait = getSetting(QStringLiteral("Global"), QStringLiteral("deviceWaitTime"),
                                QString::number(DefaultDeviceWait))
                         .toInt(&ok);
    burn["wait-ms"] = ok ? qBound(0, wait, CDeviceThread::MaxReturnWaitMs) : DefaultDeviceWait;
    if (!handOut(deviceWorker(), RUN_BURN_FIRMWARE, burn))
        return false;
    viewDeviceState(m_currentDevice, DEVICE_UPDATING);
    const qint64 letGo =
        m_companionToldAt.isValid() ? kCompanionLetGoMs - m_companionToldAt.elapsed() : 0;
    if (letGo > 0)
        QTimer::singleShot(int(letGo), m_deviceWorker,
                           [worker = m_deviceWorker] { worker->start(); });
    else
        m_deviceWorker->start();
    return true;
}

void CController::failCurrentDevice(const QString& reason)
{
    viewDeviceState(m_currentDevice, DEVICE_FAILED);
    recordUpdate(false, false, QString(), m_updateFailure.isEmpty() ? reason : QString());
    taskFinished(false);
    // Queued, so that a long queue of failing devices does not nest calls.
    QMetaObject::invokeMethod(
        this, [this] { startTask(TASK_UPDATE_DEVICES, AArray()); }, Qt::QueuedConnection);
}

void CController::onUpdateClick(QString jsDevice)
{
    const AArray device = AArray::fromJson(jsDevice);
    if (device.isEmpty()) {
        addMessage(QStringLiteral("Bad device record: %1").arg(jsDevice.left(200)), 'x');
        return;
    }
    enqueueUpdate(device);
    startTask(TASK_UPDATE_DEVICES, AArray());
}

void CController::enqueueUpdate(const AArray& device)
{
    m_updateQueue.append(device);
    viewDeviceState(device, DEVICE_PENDING);
}

void CController::onRefreshClick()
{
    localModel()->loadDeviceConfig();
    startTask(TASK_REFRESH_DEVICES, AArray());
}

void CController::onUpdateAppClick()
{
    CLocalModel* model = localModel();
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
    startTask(TASK_UPDATE_APP, download);
}

void CController::startDetectRT()
{
    AArray check;
    check["prepare-tmp"] = true;
    startTask(TASK_DETECT, check);
}

void CController::onSetProgress(float pro)
{
    const QObject* from = sender();
    if (from && from == m_deviceWorker)
        viewDeviceProgress(m_currentDevice, pro);
    else if (from && from == m_downloadWorker && m_currentTask == TASK_UPDATE_DEVICES)
        viewDeviceProgress(m_currentDevice, pro * 100.0f); // the firmware download, on its card
    else if (from && from == m_downloadWorker && m_currentTask == TASK_UPDATE_APP)
        viewAppProgress(double(pro) * 100.0);
}

// ---------------------------------------------------------------------------------------
// Completion and detection

AArray CController::annotatedDevices()
{
    AArray list = localModel()->devices();
    for (int i = 0; i < list.size(); ++i) {
        if (!list[i].isArray())
            continue;
        AArray& device = list[i].array();
        const QString name =
            device.hasKey("usb-name") ? device.value("usb-name").toQString() : QString();
        device["new-version"] = name.isEmpty() ? QString() : m_localModel->firmwareVersion(name);
    }
    return list;
}

void CController::showVersions(bool fetched)
{
    AArray versions;
    versions["curVer"] = m_localModel->localAppVersion();
    versions["newVer"] =
        fetched ? m_localModel->serverAppVersion() : m_localModel->localAppVersion();
    qCDebug(lcController).noquote()
        << QStringLiteral("application version installed '%1', offered '%2'")
               .arg(versions.value("curVer").toQString(), versions.value("newVer").toQString());
    viewTaskState(m_currentTask, 4, versions);
}

void CController::detectionNotice()
{
    if (m_mainView && (m_mainView->hasNewFirmware() || m_mainView->hasNewApp()))
        showSysTrayIconMsg(
            QStringLiteral("Notice"),
            QStringLiteral("There is a new version of FW or APP that needs to be updated"));
}

void CController::onFinish(ENUM_RUN_TYPE runType, bool fRet, const CRunResult& result)
{
    trace(QStringLiteral("[%1] thread finish(type: '%2', ret: '%3')!")
              .arg(timeStamp(), QString::number(int(runType)), fRet ? "1" : "0"),
          fRet ? 's' : 'x');
    localModel();
    const int task = m_currentTask;
    // What the run produced takes effect whatever task is current now.
    if (result.scanned)
        m_localModel->setDevices(result.devices);
    if (result.hasAppCatalog)
        m_localModel->setServerAppCatalog(result.appCatalog);
    if (result.hasFirmwareCatalog)
        m_localModel->setFirmwareCatalog(result.firmwareCatalog);
    if (runType == RUN_BURN_FIRMWARE)
        m_localModel->setBurntVersion(result.versionRead);
    if (!result.reason.isEmpty())
        m_updateFailure = result.reason;

    switch (runType) {
    case RUN_FETCH_CATALOGS:
        if (task != TASK_CHECK_ALL && task != TASK_DETECT)
            return;
        if (task == TASK_CHECK_ALL)
            s_checkResult = s_checkResult && fRet;
        showVersions(fRet);
        if (deviceWorker()->isDone()) {
            viewTaskState(task, 2, annotatedDevices());
            taskFinished(task == TASK_CHECK_ALL ? s_checkResult : fRet);
            if (task == TASK_DETECT)
                detectionNotice();
        }
        return;
    case RUN_SCAN_DEVICES:
        if (task == TASK_CHECK_ALL || task == TASK_DETECT) {
            if (task == TASK_CHECK_ALL)
                s_checkResult = s_checkResult && fRet;
            if (downloadWorker()->isDone()) {
                viewTaskState(task, 2, annotatedDevices());
                taskFinished(task == TASK_CHECK_ALL ? s_checkResult : fRet);
                if (task == TASK_DETECT)
                    detectionNotice();
            }
        } else if (task == TASK_REFRESH_DEVICES) {
            viewTaskState(task, 2, annotatedDevices());
            taskFinished(fRet);
        }
        return;
    case RUN_DOWNLOAD_FILE:
        if (task == TASK_UPDATE_DEVICES) {
            // What counts is the file, not the transfer's own result; but a file the catalog
            // gives a checksum for is burnt only when the worker found it matching.
            const bool checked = fRet || m_firmwareCheck.isEmpty();
            if (!checked || !QFileInfo(m_firmwarePath).isFile() || !startBurn())
                failCurrentDevice(QStringLiteral("firmware file not downloaded"));
        } else if (task == TASK_UPDATE_APP) {
            // Success only once the updater runs: it needs this program to quit.
            const bool handedOver = fRet && handOverUpgrade();
            recordUpdate(true, handedOver, QString(),
                         handedOver ? QStringLiteral("handed over to the updater")
                         : fRet     ? QStringLiteral("not handed over to the updater")
                                    : QString());
            viewAppState(handedOver ? APP_SUCCEEDED : APP_FAILED);
            taskFinished(handedOver);
            if (handedOver)
                QCoreApplication::quit();
        }
        return;
    case RUN_BURN_FIRMWARE: {
        bool ok = fRet;
        QString reason;
        const QString read = fRet ? m_localModel->burntVersion() : QString();
        // The worker says nothing of its own when the SDK's burn fails.
        if (!fRet && m_updateFailure.isEmpty())
            reason = QStringLiteral("the burn failed");
        if (fRet) {
            // A finished burn proves nothing until the camera reports the offered version.
            const QString offered =
                m_localModel->firmwareVersion(m_currentDevice.value("usb-name").toQString());
            if (CVersion::compareShown(read, offered) < 0) {
                ok = false;
                reason = QStringLiteral("firmware version not updated: the device reports '%1', "
                                        "'%2' was offered")
                             .arg(read, offered);
                addMessage(reason, 'x');
            }
        }
        viewDeviceState(m_currentDevice, ok ? DEVICE_SUCCEEDED : DEVICE_FAILED);
        if (fRet)
            viewDeviceVersion(m_currentDevice, read);
        recordUpdate(false, ok, read, reason);
        taskFinished(ok);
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
    } else {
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
        for (const AArray::Value& entry : devices.list()) {
            if (entry.isArray() && entry.array().value("usb-serialNum").toQString() == serial) {
                record["version-before"] = entry.array().value("usb-version").toQString();
                break;
            }
        }
        record["version-offered"] = model->firmwareVersion(text("usb-name"));
    }
    record["version-read"] = read;
    record["result"] = QString(ok ? "succeeded" : "failed");
    const QString message = !reason.isEmpty() ? reason : ok ? QString() : m_updateFailure;
    record["message"] = message;
    history()->add(record);
    m_updateStart = QDateTime();
    m_updateClock.invalidate();
    viewHistory();
    if (app)
        emit appUpdateEnded(ok, message);
    else
        emit updateEnded(m_currentDevice, ok, message);
}

void CController::taskFinished(bool result)
{
    trace(QStringLiteral("[%1] Task finish(type: '%2', ret: '%3')!")
              .arg(timeStamp(), QString::number(m_currentTask), result ? "1" : "0"),
          result ? 's' : 'x');
    const int task = m_currentTask;
    m_currentTask = TASK_NONE;
    emit taskDone(task, result);
}

void CController::startDetectTimer()
{
    if (!m_detectTimer) {
        m_detectTimer = new QTimer(this);
        connect(m_detectTimer, &QTimer::timeout, this, &CController::startDetectRT);
    }
    // 0 (no number) or a tiny value would poll the server without pause.
    if (m_detectInterval < MinDetectInterval)
        m_detectInterval = m_detectInterval <= 0 ? 86400000 : MinDetectInterval;
    m_detectTimer->start(m_detectInterval);
}

bool CController::isNewerApp()
{
    CLocalModel* model = localModel();
    const QString offered = model->serverAppVersion();
    const QString installed = model->localAppVersion();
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
    if (!isNewerApp())
        return false;
    const QString keys = getPath(PATH_CONFIGS) + QStringLiteral("/trusted-keys");
    const QFileInfo package(localModel()->appPackagePath());
    const QString unpacked = QDir::cleanPath(package.absolutePath() + "/" + package.baseName());
    if (package.baseName().isEmpty() || !QFileInfo(unpacked).isDir()) {
        addMessage(QStringLiteral("The package '%1' holds no folder '%2', no update!")
                       .arg(package.filePath(), unpacked),
                   'x');
        return false;
    }

    const QString newUpdater = QDir::cleanPath(unpacked + "/res/runtime/upgrade");
    const QString updater = QDir::cleanPath(getPath(PATH_RUNTIME) + "/upgrade");
    if (QFileInfo(newUpdater).isFile() && CTrustCheck::verify(newUpdater, keys)) {
        CWorkThread::copyPath(newUpdater, updater, true);
        CWorkThread::copyPath(CTrustCheck::signaturePath(newUpdater),
                              CTrustCheck::signaturePath(updater), true);
    }
    // Checked and started by the same bytes, as for any downloaded program.
    QString reason;
    const QString copy =
        QFileInfo(updater).isFile() ? CTrustCheck::privateCopy(updater, &reason) : QString();
    if (copy.isEmpty() || !CTrustCheck::verify(copy, keys, &reason)) {
        if (!QFileInfo(updater).isFile())
            reason = QStringLiteral("it is missing");
        addMessage(QStringLiteral("'%1' is not started (%2), the application keeps running!")
                       .arg(updater, reason),
                   'x');
        CTrustCheck::discardCopy(copy);
        return false;
    }
    QFile::setPermissions(copy, QFile::permissions(copy) | QFileDevice::ExeOwner);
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

// ---------------------------------------------------------------------------------------
// Tray and closing

void CController::buildTray()
{
    auto* exitAction = new QAction(this);
    exitAction->setIcon(QIcon(QDir::cleanPath(getPath(PATH_CSS) + "/image/poweroff.png")));
    exitAction->setText(translate(QStringLiteral("Exit")));
    auto* menu = new QMenu(m_mainWindow);
    menu->addAction(exitAction);
    m_actionKeys.insert(exitAction, QStringLiteral("Exit"));

    if (!m_trayIcon)
        m_trayIcon = new QSystemTrayIcon(this);
    m_trayIcon->setContextMenu(menu);
    m_trayIcon->setIcon(QIcon(QDir::cleanPath(getPath(PATH_CSS) + "/image/upgrade_window.ico")));
    m_trayIcon->setToolTip(QCoreApplication::applicationName());
    m_trayIcon->setVisible(true);

    connect(exitAction, &QAction::triggered, this, &CController::onExitTriggered);
    connect(m_trayIcon, &QSystemTrayIcon::activated, this, &CController::onSysTayIconActivated);
    connect(m_trayIcon, &QSystemTrayIcon::messageClicked, this, &CController::onMessageClicked);
}

void CController::retranslateTray()
{
    for (auto it = m_actionKeys.cbegin(); it != m_actionKeys.cend(); ++it)
        it.key()->setText(translate(it.value()));
}

void CController::onSysTayIconActivated(QSystemTrayIcon::ActivationReason reason)
{
    if (reason != QSystemTrayIcon::Trigger || !m_mainWindow)
        return;
    if (m_mainWindow->isVisible()) {
        m_mainWindow->hide();
        return;
    }
    m_mainWindow->raise();
    m_mainWindow->showNormal();
    m_mainWindow->activateWindow();
}

void CController::onMessageClicked()
{
    if (!m_mainWindow || m_mainWindow->isVisible())
        return;
    m_mainWindow->raise();
    m_mainWindow->showNormal();
    m_mainWindow->activateWindow();
    if (m_detectTimer)
        m_detectTimer->stop();
}

void CController::showSysTrayIconMsg(QString title, QString msg)
{
    if (!m_trayIcon)
        return;
    if (!QSystemTrayIcon::supportsMessages())
        addMessage(QStringLiteral("Current OS doesn't support balloon tips!"), '!');
    // A balloon may go unseen (no tray on this desktop); the log keeps what it said.
    addMessage(QStringLiteral("%1: %2").arg(title, msg), '!');
    m_trayIcon->showMessage(title, msg, QSystemTrayIcon::Information, 10000);
    QCoreApplication::processEvents();
}

void CController::onExitTriggered()
{
    if (m_mainWindow)
        onCloseMainWnd();
}

void CController::onCloseMainWnd()
{
    addMessage(QStringLiteral("Trigger Main Wnd Close Timer!!"), '!');
    m_closeTimer.setSingleShot(false);
    // One connection, however often Exit is chosen.
    connect(&m_closeTimer, &QTimer::timeout, this, &CController::onCloseMainWndTm,
            Qt::UniqueConnection);
    m_closeTimer.start(100);
}

void CController::onCloseMainWndTm()
{
    addMessage(QStringLiteral("Try Stop Thread and Close Main Wnd...!!"), '!');
    if (m_downloadWorker)
        m_downloadWorker->stop();
    if (!m_mainWindow)
        return;
    if (m_downloadWorker && m_downloadWorker->isRunning())
        return;
    m_closeTimer.stop();
    QThread::msleep(100);
    m_mainWindow->close();
    // A window hidden in the tray is no "last visible window": end the loop explicitly.
    QCoreApplication::quit();
}
