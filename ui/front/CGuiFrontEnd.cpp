#include "CGuiFrontEnd.h"

#include "CContentView.h"
#include "CController.h"
#include "CDeviceListView.h"
#include "CDeviceView.h"
#include "CLocalChannel.h"
#include "CMainView.h"
#include "CReportDialog.h"
#include "CSettingView.h"
#include "CStartTimes.h"
#include "CUpdateHistory.h"
#include "CWindow.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLoggingCategory>
#include <QMenu>
#include <QMessageBox>
#include <QUrl>

Q_LOGGING_CATEGORY(lcFrontEnd, "uvc.app")

CGuiFrontEnd* CGuiFrontEnd::attach(CController* controller)
{
    if (auto* existing = dynamic_cast<CGuiFrontEnd*>(controller->frontEnd()))
        return existing;
    auto* frontEnd = new CGuiFrontEnd(controller);
    controller->setFrontEnd(frontEnd);
    return frontEnd;
}

CGuiFrontEnd::CGuiFrontEnd(CController* controller) : m_controller(controller)
{
    subscribe();
}

// The controller deletes its front end after its workers and after the last settings
// exchange with the pages.
CGuiFrontEnd::~CGuiFrontEnd()
{
    m_closeTimer.stop();
    m_actionKeys.clear();
    delete m_trayIcon;
    m_trayIcon = nullptr;
    delete m_mainView;
    m_mainView = nullptr;
    delete m_mainWindow;
    m_mainWindow = nullptr;
    // The companion's socket is ours (see onSocketConnection), so it goes on its own; the
    // event loop may not run again for a deleteLater.
    delete m_companionSocket;
    m_companionSocket = nullptr;
    delete m_localServer;
    m_localServer = nullptr;
    delete m_companionServer;
    m_companionServer = nullptr;
}

// Direct connections: the pages must hold their values before the controller goes on (the
// settings are read back from the page before they are saved).
void CGuiFrontEnd::subscribe()
{
    CController* ctl = m_controller;
    connect(ctl, &CController::settingsExchanged, this, [this](bool toView) {
        if (m_mainView)
            m_mainView->exchangeSettings(toView);
    });
    connect(ctl, &CController::languagesListed, this, [this](const QStringList& languages) {
        if (!m_mainView)
            return;
        AArray names;
        for (const QString& name : languages)
            names.append(name);
        m_mainView->setLanguageList(names);
    });
    connect(ctl, &CController::languageApplied, this, [this] {
        if (m_mainView)
            m_mainView->retranslate();
        retranslateTray();
    });
    connect(ctl, &CController::taskStateChanged, this,
            [this](int task, TaskPhase phase, const AArray& data) {
                if (m_mainView)
                    m_mainView->updateTaskState(task, phase, data);
                if (m_mainView && phase == TaskPhase::DeviceListReady)
                    m_mainView->showOfferSource(m_controller->offerSourceText());
                if (phase == TaskPhase::CheckStarted || phase == TaskPhase::DeviceListReady) {
                    m_checking = phase == TaskPhase::CheckStarted;
                    // Counting the offers builds every card: not before the first are shown.
                    QTimer::singleShot(0, this, &CGuiFrontEnd::updateTrayState);
                }
            });
    connect(ctl, &CController::deviceStateChanged, this,
            [this](const AArray& device, DeviceState state) {
                if (m_mainView)
                    m_mainView->setDeviceState(device, state);
                // The tray says "Updating" while a camera waits or burns.
                const QString key = device.value("usb-serialNum").toQString();
                if (state == DEVICE_PENDING || state == DEVICE_DOWNLOADING ||
                    state == DEVICE_UPDATING)
                    m_busyDevices.insert(key);
                else
                    m_busyDevices.remove(key);
                updateTrayState();
            });
    connect(ctl, &CController::updateEnded, this,
            [this](const AArray& device, bool ok, const QString& reason, UpdateFailure kind) {
                if (m_mainView && !ok)
                    m_mainView->setDeviceFailure(device, reason, kind);
            });
    connect(ctl, &CController::deviceProgressChanged, this,
            [this](const AArray& device, float fraction) {
                if (m_mainView)
                    m_mainView->setDeviceProgress(device, fraction);
            });
    connect(ctl, &CController::deviceRestartWaiting, this,
            [this](const AArray& device, int expectedMs) {
                if (m_mainView)
                    m_mainView->setDeviceRestarting(device, expectedMs);
            });
    connect(ctl, &CController::deviceVersionRead, this,
            [this](const AArray& device, const QString& version) {
                if (m_mainView)
                    m_mainView->setDeviceVersion(device, version);
            });
    connect(ctl, &CController::appStateChanged, this, [this](AppState state) {
        if (m_mainView)
            m_mainView->setAppState(state);
    });
    connect(ctl, &CController::appProgressChanged, this, [this](double percent) {
        if (m_mainView)
            m_mainView->setAppProgress(percent);
    });
    // Only the settings page shows the history: the file is opened when the page is made,
    // after the window's first drawing, not before it.
    connect(ctl, &CController::historyChanged, this, [this] {
        if (m_mainView)
            m_mainView->readHistory([ctl = m_controller] {
                return ctl->history()->recent(CController::HistoryShown);
            });
    });
    connect(ctl, &CController::detectionFinished, this, &CGuiFrontEnd::detectionNotice);
    connect(ctl, &CController::serverProblem, this,
            [this](CheckFailure, const QString& sentence, const QDateTime& lastCheck) {
                if (m_mainView)
                    m_mainView->showServerProblem(sentence, lastCheck);
            });
    connect(ctl, &CController::appUpdateNoted, this, [this](const QString& note, bool failed) {
        if (m_mainView)
            m_mainView->showAppNotice(note, failed);
    });
    connect(ctl, &CController::serverProblemCleared, this, [this] {
        if (m_mainView)
            m_mainView->showServerProblem(QString(), QDateTime());
    });
    // The reports question, once, after the first check whose catalog names an address,
    // while the window is shown; queued, so that the check has ended for everyone first.
    connect(ctl, &CController::taskDone, this, [this](int task, bool) {
        if (task == TASK_CHECK_ALL && m_mainWindow && m_mainWindow->isVisible())
            QMetaObject::invokeMethod(
                this, [this] { CReportDialog::askOnce(m_mainWindow); }, Qt::QueuedConnection);
    });
}

void CGuiFrontEnd::createMainWindow()
{
    if (m_mainWindow)
        return;
    // A desktop matches the window to its launcher (uvc-updater.desktop) by this name.
    QGuiApplication::setDesktopFileName(QStringLiteral("uvc-updater"));
    m_mainWindow = new CWindow(nullptr);
    m_mainWindow->setWindowIcon(programIcon(kFirstIconSize));
    m_mainView = new CMainView(m_mainWindow);
}

QIcon CGuiFrontEnd::programIcon(int largest)
{
    // Every size of the file costs its decoding, and the window's platform handle converts
    // each one again: the first screen takes the small ones, the rest come after it.
    QIcon icon;
    QImageReader reader(
        QDir::cleanPath(CController::getPath(PATH_CSS) + "/image/upgrade_window.ico"));
    do {
        const QSize size = reader.size(); // from the file's directory, not decoded
        if (largest > 0 && size.isValid() && qMax(size.width(), size.height()) > largest)
            continue;
        const QImage image = reader.read();
        if (!image.isNull())
            icon.addPixmap(QPixmap::fromImage(image));
    } while (reader.jumpToNextImage());
    return icon;
}

void CGuiFrontEnd::finishStart()
{
    if (!m_trayIcon)
        buildTray();
    if (m_mainWindow)
        m_mainWindow->setWindowIcon(fullIcon());
    CStartTimes::mark("tray built");
}

bool CGuiFrontEnd::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_mainWindow && event->type() == QEvent::Paint) {
        m_mainWindow->removeEventFilter(this);
        QTimer::singleShot(0, this, &CGuiFrontEnd::finishStart);
    }
    return QObject::eventFilter(watched, event);
}

QIcon CGuiFrontEnd::fullIcon()
{
    if (m_programIcon.isNull())
        m_programIcon = programIcon();
    return m_programIcon;
}

void CGuiFrontEnd::start(bool systemTray)
{
    createMainWindow();
    m_started = true;
    if (!systemTray)
        m_mainWindow->showNormal();
    CStartTimes::mark("window shown");
    // The tray and the icon's larger sizes are not on the first screen: they follow its
    // first drawing. Started into the tray, the tray is the first screen.
    if (systemTray)
        finishStart();
    else
        m_mainWindow->installEventFilter(this);
    // The close button hides the window into the tray.
    connect(m_mainWindow, &CWindow::windowHidden, this, &CGuiFrontEnd::onWindowHidden);

    // The process tests answer the question before the application update this way.
    const QString answer = qEnvironmentVariable("UVC_ANSWER_APP_UPDATE");
    if (answer == QLatin1String("update") || answer == QLatin1String("cancel"))
        CSettingView::setUpdateQuestion(
            [update = answer == QLatin1String("update")](const QString&) { return update; });

    CController* ctl = m_controller;
    connect(m_mainView, &CMainView::btnUpdateClick, ctl, &CController::onUpdateClick,
            Qt::QueuedConnection);
    connect(m_mainView, &CMainView::btnRefreshClick, ctl, &CController::onRefreshClick,
            Qt::QueuedConnection);
    connect(m_mainView, &CMainView::btnRetryClick, ctl, &CController::onRetryClick,
            Qt::QueuedConnection);
    connect(m_mainView, &CMainView::languageChange, ctl, &CController::onLanguageChange,
            Qt::QueuedConnection);
    connect(m_mainView, &CMainView::btnUpdateAppClick, ctl, &CController::onUpdateAppClick,
            Qt::QueuedConnection);
    connect(m_mainView, &CMainView::updateFolderChosen, ctl, &CController::openUpdateFolder,
            Qt::QueuedConnection);
}

void CGuiFrontEnd::refreashStyleSheet()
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
        qCDebug(lcFrontEnd) << "refreashStyleSheet: applying" << path;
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

// ---------------------------------------------------------------------------------------
// Tray

void CGuiFrontEnd::buildTray()
{
    auto* menu = new QMenu(m_mainWindow);
    auto addAction = [&](const char* key) {
        auto* action = new QAction(this);
        action->setText(m_controller->translate(QString::fromLatin1(key)));
        menu->addAction(action);
        m_actionKeys.insert(action, QString::fromLatin1(key));
        return action;
    };
    QAction* openAction = addAction("Tray_Open");
    QAction* checkAction = addAction("Tray_Check_Now");
    menu->addSeparator();
    QAction* exitAction = addAction("Exit");
    exitAction->setIcon(
        QIcon(QDir::cleanPath(CController::getPath(PATH_CSS) + "/image/poweroff.png")));

    if (!m_trayIcon)
        m_trayIcon = new QSystemTrayIcon(this);
    m_trayIcon->setContextMenu(menu);
    m_trayIcon->setIcon(fullIcon());
    updateTrayState();
    m_trayIcon->setVisible(true);

    connect(openAction, &QAction::triggered, this, [this] {
        if (m_mainWindow)
            showWindow();
    });
    connect(checkAction, &QAction::triggered, m_controller, &CController::onCheckServerClick,
            Qt::QueuedConnection);
    connect(exitAction, &QAction::triggered, this, &CGuiFrontEnd::onExitTriggered);
    connect(m_trayIcon, &QSystemTrayIcon::activated, this, &CGuiFrontEnd::onSysTayIconActivated);
    connect(m_trayIcon, &QSystemTrayIcon::messageClicked, this, &CGuiFrontEnd::onMessageClicked);
}

void CGuiFrontEnd::retranslateTray()
{
    for (auto it = m_actionKeys.cbegin(); it != m_actionKeys.cend(); ++it)
        it.key()->setText(m_controller->translate(it.value()));
    updateTrayState();
}

QString CGuiFrontEnd::trayState() const
{
    if (!m_busyDevices.isEmpty())
        return m_controller->translate(QStringLiteral("Tray_Updating"));
    if (m_checking)
        return m_controller->translate(QStringLiteral("Tray_Checking"));
    int offered = 0;
    if (m_mainView && m_mainView->contentView()) {
        for (const CDeviceView* card : m_mainView->contentView()->deviceList()->cards())
            offered += card->canUpdate() ? 1 : 0;
    }
    if (offered == 1)
        return m_controller->translate(QStringLiteral("Tray_Update_Available"));
    if (offered > 1)
        return m_controller->translate(QStringLiteral("Tray_Updates_Available"))
            .arg(offered);
    return m_controller->translate(QStringLiteral("Tray_Up_To_Date"));
}

void CGuiFrontEnd::updateTrayState()
{
    if (m_trayIcon)
        m_trayIcon->setToolTip(m_controller->translate(QStringLiteral("Window_Title")) +
                               QStringLiteral(" \u2013 ") + trayState());
}

void CGuiFrontEnd::onWindowHidden()
{
    // A desktop without a tray would leave a hidden program that nothing can show or end:
    // there, closing exits.
    if (!QSystemTrayIcon::isSystemTrayAvailable()) {
        onExitTriggered();
        return;
    }
    tellStillRunning();
}

bool CGuiFrontEnd::tellStillRunning()
{
    const QString told = m_controller->getSetting(QStringLiteral("Global"),
                                                  QStringLiteral("trayNoticeShown"), QString());
    if (told == QLatin1String("true"))
        return false;
    m_controller->setSetting(QStringLiteral("Global"), QStringLiteral("trayNoticeShown"),
                             QStringLiteral("true"));
    m_controller->saveSettings();
    showSysTrayIconMsg(m_controller->translate(QStringLiteral("Tray_Still_Running_Title")),
                       m_controller->translate(QStringLiteral("Tray_Still_Running")));
    return true;
}

void CGuiFrontEnd::onSysTayIconActivated(QSystemTrayIcon::ActivationReason reason)
{
    if (reason != QSystemTrayIcon::Trigger || !m_mainWindow)
        return;
    if (m_mainWindow->isVisible()) {
        m_mainWindow->hide();
        return;
    }
    showWindow();
}

void CGuiFrontEnd::onMessageClicked()
{
    if (!m_mainWindow || m_mainWindow->isVisible())
        return;
    showWindow();
    if (QTimer* timer = m_controller->detectTimer())
        timer->stop();
}

void CGuiFrontEnd::showWindow()
{
    m_mainWindow->raise();
    m_mainWindow->showNormal();
    m_mainWindow->activateWindow();
}

// The balloon is shown by the event loop; nothing here waits for it.
void CGuiFrontEnd::showSysTrayIconMsg(const QString& title, const QString& msg)
{
    // A balloon before the window's first drawing brings the tray forward.
    if (!m_trayIcon && m_started)
        finishStart();
    if (!m_trayIcon)
        return;
    if (!QSystemTrayIcon::supportsMessages())
        m_controller->addMessage(QStringLiteral("Current OS doesn't support balloon tips!"), '!');
    // A balloon may go unseen (no tray on this desktop); the log keeps what it said.
    m_controller->addMessage(QStringLiteral("%1: %2").arg(title, msg), '!');
    m_trayIcon->showMessage(title, msg, QSystemTrayIcon::Information, 10000);
}

void CGuiFrontEnd::detectionNotice()
{
    if (m_mainView && (m_mainView->hasNewFirmware() || m_mainView->hasNewApp()))
        showSysTrayIconMsg(
            QStringLiteral("Notice"),
            QStringLiteral("There is a new version of FW or APP that needs to be updated"));
}

// ---------------------------------------------------------------------------------------
// Closing

void CGuiFrontEnd::onExitTriggered()
{
    if (m_mainWindow)
        onCloseMainWnd();
}

void CGuiFrontEnd::onCloseMainWnd()
{
    m_controller->addMessage(QStringLiteral("Trigger Main Wnd Close Timer!!"), '!');
    m_closeTimer.setSingleShot(false);
    // One connection, however often Exit is chosen.
    connect(&m_closeTimer, &QTimer::timeout, this, &CGuiFrontEnd::onCloseMainWndTm,
            Qt::UniqueConnection);
    m_closeTimer.start(100);
}

// Every tick asks the download to stop; the window closes once none runs.
void CGuiFrontEnd::onCloseMainWndTm()
{
    m_controller->addMessage(QStringLiteral("Try Stop Thread and Close Main Wnd...!!"), '!');
    const bool idle = m_controller->stopDownloads();
    if (!m_mainWindow || !idle)
        return;
    m_closeTimer.stop();
    m_mainWindow->close();
    // A window hidden in the tray is no "last visible window": end the loop explicitly.
    QCoreApplication::quit();
}

// ---------------------------------------------------------------------------------------
// Local channels

bool CGuiFrontEnd::listenOn(QLocalServer* server, const QString& name)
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
            qCDebug(lcFrontEnd) << full << "is held by a running program; not taken over";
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
    qCWarning(lcFrontEnd) << "cannot listen on" << full << server->errorString();
    return false;
}

void CGuiFrontEnd::listenLocal(const QString& name)
{
    if (!m_localServer) {
        m_localServer = new QLocalServer(this);
        connect(m_localServer, &QLocalServer::newConnection, this,
                &CGuiFrontEnd::onLocalConnection);
    }
    listenOn(m_localServer, name);
}

void CGuiFrontEnd::onLocalConnection()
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

void CGuiFrontEnd::connectCompanion(const QString& name)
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
                &CGuiFrontEnd::onSocketConnection);
    }
    if (!m_companionServer->isListening())
        listenOn(m_companionServer, name);
}

void CGuiFrontEnd::onSocketConnection()
{
    if (!m_companionServer)
        return;
    QLocalSocket* socket = m_companionServer->nextPendingConnection();
    if (socket && !CLocalChannel::isOwnPeer(socket->socketDescriptor())) {
        socket->abort();
        return;
    }
    if (!socket)
        return;
    // A server deletes the connections it made; this one must outlive a server that is
    // deleted first.
    socket->setParent(this);
    if (m_companionSocket)
        m_companionSocket->deleteLater();
    m_companionSocket = socket;
}

qint64 CGuiFrontEnd::companionPid() const
{
    if (!m_companionSocket || m_companionSocket->state() != QLocalSocket::ConnectedState)
        return 0;
    return CLocalChannel::peerPid(m_companionSocket->socketDescriptor());
}

bool CGuiFrontEnd::notifyCompanion()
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
                &CGuiFrontEnd::onSocketConnection);
        listenOn(m_companionServer, QStringLiteral("UVC_CAM_PQ"));
    }
    return connected;
}
