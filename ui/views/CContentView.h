#pragma once

#include "AArray.h"
#include "CTaskStates.h"

#include <QVector>
#include <QWidget>

#include <functional>

class CDeviceListView;
class CImage;
class CInfoView;
class CSettingView;
class CUsrImg;
class QScrollArea;

namespace Ui {
class CContentView;
}

// The one widget inside the main window: the logo and page buttons on the left, and the
// selected page (or the waiting animation) in the main area.
class CContentView : public QWidget
{
    Q_OBJECT
public:
    enum Page
    {
        PAGE_FW = 1,
        PAGE_SETTING = 2,
        PAGE_INFO = 4
    };
    enum Mode
    {
        CONTENT_CHECKING = 0,
        CONTENT_SCANNING = 1,
        CONTENT_READY = 2
    };

    explicit CContentView(QWidget* parent = nullptr);
    ~CContentView() override;

    void setMode(int mode, bool rebuild, const AArray& data);
    void showWaiting(bool show);

    void setDeviceState(const AArray& device, int state);
    void setDeviceFailure(const AArray& device, const QString& reason, UpdateFailure kind);
    void setDeviceProgress(const AArray& device, double value);
    // The camera restarts after its burn; expectedMs: how long it usually takes (-1: unknown).
    void setDeviceRestarting(const AArray& device, int expectedMs);
    void setDeviceVersion(const AArray& device, const QString& version);
    void setLanguageList(const AArray& names);
    void exchangeSettings(bool toView);
    void setAppState(int state);
    void setAppProgress(double percent);
    void setHistory(const AArray& records);
    void readHistory(std::function<AArray()> read);
    void retranslate();
    bool hasNewFirmware() const;
    bool hasNewApp() const;

    int page() const { return m_page; }
    int mode() const { return m_mode; }
    CDeviceListView* deviceList() const { return m_deviceList; }
    // The settings and information pages are made after the window is first shown, or when
    // asked for before that.
    CSettingView* settingView() const;
    CInfoView* infoView() const;
    CImage* waiting() const { return m_waiting; }
    // The button that selects the page (PAGE_*); null for other values.
    QWidget* pageButton(int page) const;

public slots:
    void btnsClicked();

signals:
    // A page made later: its requests are to be passed on from now.
    void settingViewMade(CSettingView* page);
    void infoViewMade(CInfoView* page);

protected:
    bool event(QEvent* event) override;

private:
    void retranslatePageButtons();
    // Makes the hidden pages, once; what they were told before is told them now, in order.
    void makePages() const;
    void styleLeftColumn();
    void showPages();
    // Runs the call on the settings page now, or when it is made.
    void toSettings(std::function<void(CSettingView*)> call);

    Ui::CContentView* m_ui;
    CUsrImg* m_logo = nullptr;
    CDeviceListView* m_deviceList = nullptr;
    mutable CSettingView* m_settings = nullptr;
    mutable QScrollArea* m_settingsArea = nullptr;
    mutable CInfoView* m_info = nullptr;
    QVector<std::function<void(CSettingView*)>> m_settingsCalls;
    bool m_pagesQueued = false;
    bool m_leftStyled = false;
    CImage* m_waiting = nullptr;
    int m_page = PAGE_FW;
    int m_mode = CONTENT_CHECKING;
};
