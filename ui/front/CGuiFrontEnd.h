#pragma once

#include "AArray.h"
#include "CFrontEnd.h"
#include "CTaskStates.h"

#include <QIcon>
#include <QMap>
#include <QObject>
#include <QSet>
#include <QString>
#include <QSystemTrayIcon>
#include <QTimer>

class CController;
class QAction;
class QLocalServer;
class QLocalSocket;

// The window's program on top of the core: the window and its main view, the tray, the
// local channels (single instance, companion) and the style sheet. It follows the
// controller's signals and hands the pages' requests to it.
class CGuiFrontEnd : public QObject, public CFrontEnd
{
    Q_OBJECT
public:
    // Registers a new front end with the controller, which owns it from then on; the
    // registered one when there is one already.
    static CGuiFrontEnd* attach(CController* controller);

    // Loads res/css/dark.css as the application style sheet; an empty one shows a box.
    static void refreashStyleSheet();

    void createMainWindow() override;
    CMainView* mainView() const override { return m_mainView; }
    CWindow* mainWindow() const override { return m_mainWindow; }
    void start(bool systemTray) override;
    void buildTray() override;
    void retranslateTray() override;
    void showSysTrayIconMsg(const QString& title, const QString& msg) override;
    void listenLocal(const QString& name) override;
    void connectCompanion(const QString& name) override;
    bool notifyCompanion() override;
    qint64 companionPid() const override;
    void onExitTriggered() override;

    QSystemTrayIcon* trayIcon() const { return m_trayIcon; }
    // What the tray's tool tip says after the program's name: updating, checking, how many
    // cameras are offered newer firmware, or up to date.
    QString trayState() const;
    // The first time the window goes to the tray, a balloon says the program runs on
    // there (remembered in the settings); false when it was said before.
    bool tellStillRunning();
    // The window's and the tray's picture; with a largest size, only the sizes up to it.
    static QIcon programIcon(int largest = 0);
    // The window's icon sizes before its first screen is up.
    static constexpr int kFirstIconSize = 48;

    ~CGuiFrontEnd() override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

public slots:
    void onLocalConnection();
    void onSocketConnection();
    void onSysTayIconActivated(QSystemTrayIcon::ActivationReason reason = QSystemTrayIcon::Trigger);
    void onMessageClicked();
    void onCloseMainWnd();
    void onCloseMainWndTm();
    // The close button hid the window.
    void onWindowHidden();

private:
    explicit CGuiFrontEnd(CController* controller);

    void subscribe();
    void showWindow();
    void detectionNotice();
    void updateTrayState();
    bool listenOn(QLocalServer* server, const QString& name);
    // Every size of the program's picture, read once for the window and the tray.
    QIcon fullIcon();
    // The tray and the window icon's larger sizes, after the window's first drawing.
    void finishStart();

    CController* m_controller;
    CWindow* m_mainWindow = nullptr;
    CMainView* m_mainView = nullptr;
    QSystemTrayIcon* m_trayIcon = nullptr;
    QIcon m_programIcon;
    bool m_started = false;
    QMap<QAction*, QString> m_actionKeys;
    // Serial numbers of the cameras waiting for or in an update.
    QSet<QString> m_busyDevices;
    bool m_checking = false;
    QTimer m_closeTimer;
    QLocalServer* m_localServer = nullptr;
    QLocalServer* m_companionServer = nullptr;
    QLocalSocket* m_companionSocket = nullptr;
};
