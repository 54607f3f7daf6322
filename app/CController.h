#pragma once

#include "AArray.h"

#include <QChar>
#include <QList>
#include <QMap>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>

class CLocalModel;
class CMainView;
class CWindow;
class CWorkThread;
class QAction;
class QLocalServer;
class QLocalSocket;
class QSystemTrayIcon;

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

// The process-wide controller on the GUI thread: folders, settings, the message log,
// translations and the local model. Tasks, tray and views join it later.
class CController : public QObject
{
    Q_OBJECT
public:
    // Lines kept in the message list; older lines are dropped.
    static constexpr int MaxMessages = 2000;

    static CController* instance();
    static void release();

    // Safe from any thread once the first call (on the GUI thread) has cached the folder.
    static QString getPath(int index);
    // Points the application folder elsewhere (tests, staged trees); call before getPath.
    static void setAppFolder(const QString& folder);

    QString getSetting(const QString& group, const QString& key, const QString& def);
    void setSetting(const QString& group, const QString& key, const QString& value);
    void loadSettings();
    void saveSettings();
    const AArray& settings() const { return m_settings; }

    void addMessage(const QString& text, QChar type);
    void logMessage(const QString& source, const QString& text, QChar type);
    // Static and allocation-light: the crash handler calls it.
    static void writeLog(const QString& path);
    static QStringList messages();

    QString translate(const QString& key);
    QStringList fillLanguageList();

    CLocalModel* localModel();

    // Start-up step 4: the frameless window with the main view as its content. Tests of
    // the pages call it too, so that the pages find the main view they emit on.
    void createMainWindow();
    CMainView* mainView() const { return m_mainView; }
    CWindow* mainWindow() const { return m_mainWindow; }

public slots:
    void onSetMessage(QString log, QChar type);
    void onLanguageChange(QString lan);

private:
    CController();
    ~CController() override;

    // The one way into the views; each does nothing while there is no main view.
    void viewExchangeSettings(bool load);
    void viewSetLanguageList(const QStringList& languages);
    void viewRetranslate();
    void viewRetranslateTray();

    CWindow* m_mainWindow = nullptr;
    CMainView* m_mainView = nullptr;
    CLocalModel* m_localModel = nullptr;
    int m_currentTask = TASK_NONE;
    CWorkThread* m_downloadWorker = nullptr;
    CWorkThread* m_deviceWorker = nullptr;
    QTimer m_closeTimer;
    QList<AArray> m_updateQueue;
    AArray m_currentDevice;
    QString m_firmwarePath;
    AArray m_settings;
    // Set by loadSettings: a controller that never read the file must not overwrite it.
    bool m_settingsLoaded = false;
    QSystemTrayIcon* m_trayIcon = nullptr;
    QTimer* m_detectTimer = nullptr;
    int m_detectInterval = 86400000;
    QMap<QAction*, QString> m_actionKeys;
    QLocalServer* m_localServer = nullptr;
    QLocalServer* m_companionServer = nullptr;
    QLocalSocket* m_companionSocket = nullptr;
};
