#pragma once

#include <QString>

class CMainView;
class CWindow;

// What the core asks of a front end with a window. The window's program registers one with
// the controller; the command line has none, and the core then shows nothing.
class CFrontEnd
{
public:
    virtual ~CFrontEnd() = default;

    // The frameless window with the main view as its content; once.
    virtual void createMainWindow() = 0;
    virtual CMainView* mainView() const = 0;
    virtual CWindow* mainWindow() const = 0;
    // After the settings are shown: the window (unless it starts in the tray), the tray, and
    // the pages' requests wired to the controller.
    virtual void start(bool systemTray) = 0;
    virtual void buildTray() = 0;
    virtual void retranslateTray() = 0;
    virtual void showSysTrayIconMsg(const QString& title, const QString& msg) = 0;
    virtual void listenLocal(const QString& name) = 0;
    virtual void connectCompanion(const QString& name) = 0;
    // Tells the companion program to let go of the cameras; true when one was told.
    virtual bool notifyCompanion() = 0;
    // The connected companion program's process id, or 0: it has been told to let go of
    // the cameras, so its open video device holds no burn back.
    virtual qint64 companionPid() const { return 0; }
    // The tray's Exit: stops the downloads, then closes the window and quits.
    virtual void onExitTriggered() = 0;
};
