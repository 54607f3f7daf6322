#pragma once

#include <QByteArray>
#include <QPoint>
#include <QProcessEnvironment>
#include <QRect>
#include <QString>
#include <QTemporaryDir>

class CUpdateServer;

// A throw-away installation of the built program for tests that start it as a process: a
// copy of the staged application folder whose catalogs point at a reference update server
// in this process, three simulated cameras, and private data and runtime folders.
//   camera A "UVC Test Camera A" V1.2.0: up to date
//   camera B "UVC Test Camera B" V2.1.0: offered V2.2.0 as a plain image
//   camera C "UVC Test Camera C" V3.0.5: offered V3.1.0 in a .7z archive
class CProcessEnv
{
public:
    CProcessEnv();
    ~CProcessEnv();

    // Empty when everything is in place, else what is missing.
    QString error() const { return m_error; }

    QString root() const { return m_root.path(); }
    QString appFolder() const { return root() + "/app"; }
    QString program() const { return appFolder() + "/uvc-updater"; }
    QString dataFolder() const { return root() + "/data"; }
    QString runtimeFolder() const { return root() + "/runtime"; }
    QString simConfig() const { return root() + "/sim/devices.json"; }
    // The power supply, sysfs and proc trees the program's guards read: empty folders unless
    // a test fills them, so that the machine's own battery and cameras decide nothing.
    QString powerSupplyRoot() const { return root() + "/fake-power-supply"; }
    QString sysRoot() const { return root() + "/fake-sys"; }
    QString procRoot() const { return root() + "/fake-proc"; }
    QString simState() const { return simConfig() + ".state"; }
    CUpdateServer* server() const { return m_server; }

    // The program once more in the application folder, under another file name.
    QString copyProgram(const QString& fileName);
    // Replaces the simulator's device list (a JSON array of devices).
    void setDevices(const QByteArray& devicesJson);
    // The version the simulator keeps for a serial after a burn, or empty.
    QString burntVersion(const QString& serial) const;

    // The program's environment: offscreen without a display, else that X display. The
    // program's pauses for people and real cameras (CPause) are set to 0.
    QProcessEnvironment environment(const QString& display = QString()) const;
    // A command's environment as on a machine without a desktop, and with the program's own
    // choice of what goes to stderr (none of the tests' debug traces).
    QProcessEnvironment commandEnvironment() const;

    static QString sevenZip();

    // Screen points of the main window's layout, from its geometry: the Update button of
    // the n-th card (0 = first) of the two that show whole while the list is at its top,
    // the same for the n-th card from the end once the list is scrolled to its end, a point
    // in the device list (for the wheel) and one on the title bar away from its buttons.
    static QPoint updateButton(const QRect& window, int card);
    static QPoint updateButtonFromEnd(const QRect& window, int cardFromEnd);
    static QPoint deviceList(const QRect& window);
    // The status mark beside the new version of the n-th card from the end, the list at
    // its end.
    static QPoint statusMarkFromEnd(const QRect& window, int cardFromEnd);
    // Refresh, at the right end of the row under the list.
    static QPoint refreshButton(const QRect& window);
    static QPoint titleBar(const QRect& window);

private:
    bool stageAppFolder();
    bool writeServedFiles();

    QTemporaryDir m_root;
    CUpdateServer* m_server = nullptr;
    QString m_error;
};
