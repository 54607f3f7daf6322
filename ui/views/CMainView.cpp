#include "CMainView.h"

#include "CButton.h"
#include "CContentView.h"
#include "CController.h"
#include "CDeviceListView.h"
#include "CInfoView.h"
#include "CSettingView.h"
#include "CTitleBar.h"
#include "CWindow.h"

#include <QLocale>

// The content view is made inside the window it goes to: moving a finished, polished tree
// under the styled window would polish every widget a second time (half the start-up).
CMainView::CMainView(QObject* parent)
    : QObject(parent), m_contentView(new CContentView(qobject_cast<CWindow*>(parent)))
{
    // The pages' requests leave through the main view's signals.
    if (auto* list = m_contentView->findChild<CDeviceListView*>()) {
        connect(list, &CDeviceListView::updateClicked, this, &CMainView::btnUpdateClick);
        connect(list, &CDeviceListView::refreshClicked, this, &CMainView::btnRefreshClick);
        connect(list, &CDeviceListView::retryClicked, this, &CMainView::btnRetryClick);
    }
    if (auto* settings = m_contentView->findChild<CSettingView*>()) {
        connect(settings, &CSettingView::languageChanged, this, &CMainView::languageChange);
        connect(settings, &CSettingView::updateAppClicked, this, &CMainView::btnUpdateAppClick);
    }
    if (auto* info = m_contentView->findChild<CInfoView*>())
        connect(info, &CInfoView::visitWebsiteClicked, this, &CMainView::btnVisitWebsiteClick);
    if (auto* window = qobject_cast<CWindow*>(parent)) {
        window->setContentWidget(m_contentView);
        window->titleBar()->minButton()->show();
        window->titleBar()->maxButton()->hide();
        // Tab goes the way the eye reads: title bar buttons left to right, then the pages.
        CTitleBar* bar = window->titleBar();
        QWidget::setTabOrder(bar->minButton(), bar->maxButton());
        QWidget::setTabOrder(bar->maxButton(), bar->closeButton());
        QWidget::setTabOrder(bar->closeButton(), m_contentView->pageButton(CContentView::PAGE_FW));
        retranslateTitleBar();
    }
}

CMainView::~CMainView()
{
    delete m_contentView;
}

CContentView* CMainView::contentView() const
{
    return m_contentView;
}

void CMainView::updateTaskState(int task, int kind, const AArray& data)
{
    switch (kind) {
    case int(TaskPhase::DeviceListReady):
    case int(TaskPhase::CheckStarted):
    case int(TaskPhase::DeviceScanStarted):
        updateTaskState(task, TaskPhase(kind), data);
        break;
    default:
        break;
    }
}

void CMainView::updateTaskState(int task, TaskPhase phase, const AArray& data)
{
    if (!m_contentView)
        return;
    if (task != TASK_CHECK_ALL && task != TASK_REFRESH_DEVICES && task != TASK_DETECT)
        return;
    switch (phase) {
    case TaskPhase::CheckStarted:
        m_contentView->setMode(CContentView::CONTENT_CHECKING, true, data);
        break;
    // The scanning page shows the application versions too.
    case TaskPhase::DeviceScanStarted:
    case TaskPhase::AppVersionsKnown:
        m_contentView->setMode(CContentView::CONTENT_SCANNING, true, data);
        break;
    case TaskPhase::DeviceListReady:
        m_contentView->setMode(CContentView::CONTENT_READY, true, data);
        break;
    }
}

void CMainView::setDeviceState(const AArray& device, DeviceState state)
{
    if (m_contentView)
        m_contentView->setDeviceState(device, int(state));
}

void CMainView::setDeviceFailure(const AArray& device, const QString& reason,
                                 UpdateFailure kind)
{
    if (m_contentView)
        m_contentView->setDeviceFailure(device, reason, kind);
}

void CMainView::setDeviceProgress(const AArray& device, double value)
{
    if (m_contentView)
        m_contentView->setDeviceProgress(device, value);
}

void CMainView::setDeviceVersion(const AArray& device, const QString& version)
{
    if (m_contentView)
        m_contentView->setDeviceVersion(device, version);
}

void CMainView::setLanguageList(const AArray& names)
{
    if (m_contentView)
        m_contentView->setLanguageList(names);
}

void CMainView::exchangeSettings(bool toView)
{
    if (m_contentView)
        m_contentView->exchangeSettings(toView);
}

void CMainView::setAppState(AppState state)
{
    if (m_contentView)
        m_contentView->setAppState(int(state));
}

void CMainView::setAppProgress(double percent)
{
    if (m_contentView)
        m_contentView->setAppProgress(percent);
}

void CMainView::retranslate()
{
    retranslateTitleBar();
    if (m_contentView)
        m_contentView->retranslate();
}

bool CMainView::hasNewFirmware() const
{
    return m_contentView && m_contentView->hasNewFirmware();
}

bool CMainView::hasNewApp() const
{
    return m_contentView && m_contentView->hasNewApp();
}

void CMainView::retranslateTitleBar()
{
    auto* window = qobject_cast<CWindow*>(parent());
    if (!window)
        return;
    CController* ctl = CController::instance();
    window->titleBar()->setButtonTexts(ctl->translate(QStringLiteral("Minimize")),
                                       ctl->translate(QStringLiteral("Maximize")),
                                       ctl->translate(QStringLiteral("Close")));
}

void CMainView::setHistory(const AArray& records)
{
    if (m_contentView)
        m_contentView->setHistory(records);
}

void CMainView::showServerProblem(const QString& sentence, const QDateTime& lastCheck)
{
    if (!m_contentView || !m_contentView->deviceList())
        return;
    if (sentence.isEmpty()) {
        m_contentView->deviceList()->showServerNotice(QString());
        return;
    }
    CController* ctl = CController::instance();
    const QString when =
        lastCheck.isValid()
            ? ctl->translate(QStringLiteral("Server_Last_Check"))
                  .arg(QLocale().toString(lastCheck.toLocalTime(), QLocale::ShortFormat))
            : ctl->translate(QStringLiteral("Server_No_Check"));
    m_contentView->deviceList()->showServerNotice(sentence + QStringLiteral("; ") + when);
}

void CMainView::showAppNotice(const QString& text, bool failed)
{
    if (m_contentView && m_contentView->settingView())
        m_contentView->settingView()->showAppNotice(text, failed);
}
