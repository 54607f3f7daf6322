#include "CMainView.h"

#include "CButton.h"
#include "CContentView.h"
#include "CController.h"
#include "CDeviceListView.h"
#include "CDeviceView.h"
#include "CInfoView.h"
#include "CSettingView.h"
#include "CTitleBar.h"
#include "CUpdateHistory.h"
#include "CWindow.h"

#include <QScopeGuard>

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
    // The settings and information pages come a moment later.
    connect(m_contentView, &CContentView::settingViewMade, this, [this](CSettingView* settings) {
        connect(settings, &CSettingView::languageChanged, this, &CMainView::languageChange);
        connect(settings, &CSettingView::updateAppClicked, this, &CMainView::btnUpdateAppClick);
        connect(settings, &CSettingView::updateFolderChosen, this, &CMainView::updateFolderChosen);
    });
    connect(m_contentView, &CContentView::infoViewMade, this, [this](CInfoView* info) {
        connect(info, &CInfoView::visitWebsiteClicked, this, &CMainView::btnVisitWebsiteClick);
    });
    if (auto* window = qobject_cast<CWindow*>(parent)) {
        window->setContentWidget(m_contentView);
        window->titleBar()->minButton()->show();
        window->titleBar()->maxButton()->hide();
        // Tab goes round: the page buttons, the page (cards, then Refresh), the title bar's
        // buttons left to right, and on to the page buttons again.
        CTitleBar* bar = window->titleBar();
        QWidget::setTabOrder(bar->minButton(), bar->maxButton());
        QWidget::setTabOrder(bar->maxButton(), bar->closeButton());
        QWidget::setTabOrder(bar->closeButton(), m_contentView->pageButton(CContentView::PAGE_FW));
        // Until the list is there the window itself holds the focus: activation would
        // otherwise hand it to Minimize, and a Space pressed at start hid the window.
        window->setFocus(Qt::OtherFocusReason);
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
    // A control that a check hides passes the focus on along the Tab chain, round to
    // Minimize; the window holds it instead.
    auto* window = qobject_cast<CWindow*>(parent());
    QWidget* before = window ? window->focusWidget() : nullptr;
    const bool inContent = before && m_contentView->isAncestorOf(before);
    const auto keepFocusInside = qScopeGuard([&] {
        QWidget* after = window ? window->focusWidget() : nullptr;
        if (inContent && after != window && (!after || !m_contentView->isAncestorOf(after)))
            window->setFocus(Qt::OtherFocusReason);
    });
    switch (phase) {
    case TaskPhase::CheckStarted:
        m_contentView->setMode(CContentView::CONTENT_CHECKING, true, data);
        break;
    // The scanning page shows the application versions too.
    case TaskPhase::DeviceScanStarted:
    case TaskPhase::AppVersionsKnown:
        m_contentView->setMode(CContentView::CONTENT_SCANNING, true, data);
        break;
    case TaskPhase::DeviceListReady: {
        // A card's button with the focus goes with its card; Qt would pass the focus on
        // along the Tab chain, round to Minimize. The window holds it until the new cards
        // are there.
        QWidget* focus = window ? window->focusWidget() : nullptr;
        CDeviceListView* list = m_contentView->deviceList();
        if (focus && list->isAncestorOf(focus) &&
            focus->objectName() != QLatin1String("btnRefresh"))
            window->setFocus(Qt::OtherFocusReason);
        m_contentView->setMode(CContentView::CONTENT_READY, true, data);
        // After the layout has shown the new cards (a queued show of its own).
        QMetaObject::invokeMethod(this, &CMainView::focusFirstUseful, Qt::QueuedConnection);
        break;
    }
    }
}

void CMainView::focusFirstUseful()
{
    auto* window = qobject_cast<CWindow*>(parent());
    if (!window || !m_contentView || m_contentView->page() != CContentView::PAGE_FW)
        return;
    // A control the user went to keeps the focus.
    QWidget* focus = window->focusWidget();
    if (focus && focus != window && focus->isVisible())
        return;
    QWidget* target = m_contentView->deviceList()->findChild<QWidget*>(QStringLiteral("btnRefresh"));
    // The cards built so far (the first screenful and more), in the order of the list;
    // those of the list before are hidden until they are deleted.
    const QList<CDeviceView*> cards = m_contentView->deviceList()->findChildren<CDeviceView*>();
    for (CDeviceView* card : cards) {
        if (!card->isHidden() && card->canUpdate()) {
            target = card->updateButton();
            break;
        }
    }
    if (target)
        target->setFocus(Qt::OtherFocusReason);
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

void CMainView::setDeviceRestarting(const AArray& device, int expectedMs)
{
    if (m_contentView)
        m_contentView->setDeviceRestarting(device, expectedMs);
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
    const QString title = ctl->translate(QStringLiteral("Window_Title"));
    window->setTitle(title);
    window->setWindowTitle(title);
    window->titleBar()->setButtonTexts(ctl->translate(QStringLiteral("Minimize")),
                                       ctl->translate(QStringLiteral("Maximize")),
                                       ctl->translate(QStringLiteral("Close")));
}

void CMainView::setHistory(const AArray& records)
{
    if (m_contentView)
        m_contentView->setHistory(records);
}

void CMainView::readHistory(std::function<AArray()> read)
{
    if (m_contentView)
        m_contentView->readHistory(std::move(read));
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
                  .arg(CUpdateHistory::localTime(lastCheck))
            : ctl->translate(QStringLiteral("Server_No_Check"));
    m_contentView->deviceList()->showServerNotice(
        ctl->translate(QStringLiteral("Server_Notice_With_Time")).arg(sentence, when));
}

void CMainView::showOfferSource(const QString& text)
{
    if (m_contentView && m_contentView->deviceList())
        m_contentView->deviceList()->showOfferSource(text);
}

void CMainView::showAppNotice(const QString& text, bool failed)
{
    if (m_contentView && m_contentView->settingView())
        m_contentView->settingView()->showAppNotice(text, failed);
}
