#pragma once

#include "AArray.h"
#include "CTaskStates.h"

#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>

class CContentView;

// The controller's one way into the pages, and the pages' one way back out (signals).
class CMainView : public QObject
{
    Q_OBJECT
public:
    // With a CWindow as parent, the content view becomes the window's content.
    explicit CMainView(QObject* parent = nullptr);
    ~CMainView() override;

    CContentView* contentView() const;

    void updateTaskState(int task, TaskPhase phase, const AArray& data);
    // The phase as its number (4 is a device scan).
    void updateTaskState(int task, int kind, const AArray& data);
    void setDeviceState(const AArray& device, DeviceState state);
    // Why a device's update failed, under its card's bar.
    void setDeviceFailure(const AArray& device, const QString& reason, UpdateFailure kind);
    void setDeviceProgress(const AArray& device, double value);
    // The camera restarts after its burn; expectedMs: how long it usually takes (-1: unknown).
    void setDeviceRestarting(const AArray& device, int expectedMs);
    void setDeviceVersion(const AArray& device, const QString& version);
    void setLanguageList(const AArray& names);
    void exchangeSettings(bool toView);
    void setAppState(AppState state);
    void setAppProgress(double percent);
    void setHistory(const AArray& records);
    // The history as read when the settings page is there to show it: not before.
    void readHistory(std::function<AArray()> read);
    // The notice above the cards: the check's sentence and when the last check worked
    // (invalid: never); an empty sentence hides it.
    void showServerProblem(const QString& sentence, const QDateTime& lastCheck);
    // How an earlier application update ended, on the settings page.
    void showAppNotice(const QString& text, bool failed);
    // Where the offers come from when it is an update folder; empty: the server.
    void showOfferSource(const QString& text);
    void retranslate();
    bool hasNewFirmware() const;
    bool hasNewApp() const;

signals:
    void btnUpdateClick(QString jsDevice);
    void btnRefreshClick();
    void btnRetryClick();
    void languageChange(QString lan);
    void btnUpdateAppClick();
    void btnVisitWebsiteClick(QString website);
    // The settings page's "Open update folder…", with the folder chosen.
    void updateFolderChosen(QString folder);

private:
    void retranslateTitleBar();
    // Puts the focus on the first card that can be updated, else on Refresh, unless the
    // user has put it somewhere already.
    void focusFirstUseful();

    // Guarded: the window owns the content view's widget tree and may go first.
    QPointer<CContentView> m_contentView;
};
