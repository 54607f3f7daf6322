/*
 * Lays out a left column (logo and three page buttons) beside a main area holding the device list,
 * a waiting animation and, later, the settings and information pages. setMode and btnsClicked
 * record the mode and the selected page, then decide what shows; showPages ties both pages'
 * visibility to those two values. makePages builds the pages once, after the first paint, on a
 * getter, or when a mode needs one shown. Calls for the settings page made before then are queued
 * by toSettings and replayed in order. Device updates pass straight to the device list.
 */
#include "CContentView.h"

#include "CController.h"
#include "CDeviceListView.h"
#include "CImage.h"
#include "CInfoView.h"
#include "CPaths.h"
#include "CSettingView.h"
#include "CUsrImg.h"
#include "ui_CContentView.h"

#include <QDir>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>

CContentView::CContentView(QWidget* parent) : QWidget(parent), m_ui(new Ui::CContentView)
{
    m_ui->setupUi(this);
    m_ui->wgtBackground->setClasses(QStringLiteral("background main"));
    m_ui->wgtMain->setClasses(QStringLiteral("background-color main"));
    for (CWidget* widget : {m_ui->wgtLogo, m_ui->wgtPage, m_ui->wgtLeft})
        widget->setClasses(QStringLiteral("background-color left"));

    m_logo = new CUsrImg(m_ui->wgtLogo);
    m_ui->wgtLogo->layout()->addWidget(m_logo);

    CButton* const pages[] = {m_ui->btnFW, m_ui->btnSetting, m_ui->btnInfo};
    for (CButton* button : pages)
        button->setFixedSize(90, 90);
    // The left column's classes name its pictures (the logo and nine page pictures), which
    // the style decodes as soon as it matches them. The first screen hides the column: they
    // are given after its first drawing, or when the column is shown before that.

    // Made in place, not moved there afterwards: see CMainView.
    m_deviceList = new CDeviceListView(m_ui->wgtMain);
    m_ui->wgtMain->layout()->addWidget(m_deviceList);
    // The first screen shows the list or the waiting animation, never these pages: they
    // are made once it is drawn (they were a third of the window's making), or when asked.

    for (CButton* button : pages)
        connect(button, &QAbstractButton::clicked, this, &CContentView::btnsClicked);

    m_ui->btnFW->setChecked(true);
    m_ui->btnSetting->setChecked(false);
    m_ui->btnInfo->setChecked(false);
    m_page = PAGE_FW;
    m_mode = CONTENT_CHECKING;
    // Checking mode hides the left column and the list and shows the waiting animation, making it
    // here. No page is made, because makePages is forced only when a mode other than checking
    // selects a page other than firmware.
    setMode(CONTENT_CHECKING, false, AArray());
    retranslatePageButtons();
}

CContentView::~CContentView()
{
    delete m_ui;
}

bool CContentView::event(QEvent* event)
{
    // The first paint queues a zero-delay timer, once, so the pages are built after the first
    // frame. m_pagesQueued stops later paints from queueing again, and pages already made skip it.
    if (event->type() == QEvent::Paint && !m_settings && !m_pagesQueued) {
        m_pagesQueued = true;
        // A getter may have made the pages before this fires: makePages then returns at once, and
        // styleLeftColumn is guarded by m_leftStyled.
        QTimer::singleShot(0, this, [this] {
            styleLeftColumn();
            makePages();
        });
    }
    return QWidget::event(event);
}

void CContentView::styleLeftColumn()
{
    // Both the first-paint timer and every scanning or ready setMode call this, so it must stay
    // idempotent.
    if (m_leftStyled)
        return;
    m_leftStyled = true;
    m_logo->setClasses(QStringLiteral("img-logo"));
    m_ui->btnFW->setClasses(QStringLiteral("btn-page fw"));
    m_ui->btnSetting->setClasses(QStringLiteral("btn-page setting"));
    m_ui->btnInfo->setClasses(QStringLiteral("btn-page info"));
}

CSettingView* CContentView::settingView() const
{
    makePages();
    return m_settings;
}

CInfoView* CContentView::infoView() const
{
    makePages();
    return m_info;
}

void CContentView::makePages() const
{
    // m_settings marks the whole set: the scroll area and the information page are made together
    // with it.
    if (m_settings)
        return;
    // The method is const so the const getters can make the pages. The signals below need a
    // non-const object, and the calls are moved from the queue through it.
    auto* self = const_cast<CContentView*>(this);
    auto* layout = static_cast<QVBoxLayout*>(m_ui->wgtMain->layout());
    // On a small or highly scaled screen the settings page is taller than its room: it
    // scrolls rather than squeezing its parts over each other.
    m_settingsArea = new QScrollArea(m_ui->wgtMain);
    m_settingsArea->setObjectName(QStringLiteral("scrSettings"));
    m_settingsArea->setFrameShape(QFrame::NoFrame);
    m_settingsArea->setWidgetResizable(true);
    m_settingsArea->setFocusPolicy(Qt::NoFocus);
    m_settingsArea->setAutoFillBackground(false);
    m_settingsArea->viewport()->setAutoFillBackground(false);
    m_settingsArea->hide();
    m_settings = new CSettingView(m_settingsArea->viewport());
    m_settingsArea->setWidget(m_settings);
    m_info = new CInfoView(m_ui->wgtMain);
    m_info->hide();
    // After the list, where they always were.
    const int at = layout->indexOf(m_deviceList) + 1;
    layout->insertWidget(at, m_settingsArea);
    layout->insertWidget(at + 1, m_info);
    emit self->settingViewMade(m_settings);
    emit self->infoViewMade(m_info);
    // Emptied before the replay. From here m_settings is set, so toSettings runs further calls
    // directly instead of queueing them, and the queued ones run in the order they were made.
    const QVector<std::function<void(CSettingView*)>> calls = std::move(self->m_settingsCalls);
    self->m_settingsCalls.clear();
    for (const auto& call : calls)
        call(m_settings);
    // Both pages were made hidden; this shows one if the current mode and page call for it.
    self->showPages();
}

void CContentView::toSettings(std::function<void(CSettingView*)> call)
{
    // Before the page exists, every call waits in the queue, so nothing sent early is lost.
    if (m_settings)
        call(m_settings);
    else
        m_settingsCalls.append(std::move(call));
}

void CContentView::showPages()
{
    if (!m_settings)
        return;
    // Checking mode hides both pages whatever is selected; otherwise at most one shows, since
    // m_page holds a single page value.
    m_settingsArea->setVisible(m_mode != CONTENT_CHECKING && m_page == PAGE_SETTING);
    m_info->setVisible(m_mode != CONTENT_CHECKING && m_page == PAGE_INFO);
}

void CContentView::setMode(int mode, bool rebuild, const AArray& data)
{
    // Stored first: showPages below reads the new mode.
    m_mode = mode;
    // A page to show now is made now.
    if (mode != CONTENT_CHECKING && m_page != PAGE_FW)
        makePages();
    switch (mode) {
    case CONTENT_CHECKING:
        m_ui->wgtLeft->hide();
        m_deviceList->hide();
        showPages();
        showWaiting(true);
        break;
    case CONTENT_SCANNING:
        styleLeftColumn();
        m_ui->wgtLeft->show();
        toSettings([data](CSettingView* page) { page->setAppVersion(data); });
        m_deviceList->hide();
        showPages();
        // On the firmware page the animation stands in for the list while scanning; on the other
        // pages it stays hidden.
        showWaiting(m_page != PAGE_SETTING && m_page != PAGE_INFO);
        break;
    case CONTENT_READY:
        styleLeftColumn();
        m_ui->wgtLeft->show();
        showWaiting(false);
        // Without rebuild only visibility changes, so a page switch keeps the cards already built.
        if (rebuild)
            m_deviceList->showDevices(data);
        showPages();
        m_deviceList->setVisible(m_page != PAGE_SETTING && m_page != PAGE_INFO);
        break;
    default:
        break;
    }
}

void CContentView::showWaiting(bool show)
{
    if (!m_waiting) {
        const QString path = QDir::cleanPath(CPaths::path(PathKind::Css) +
                                             QStringLiteral("/image/%1").arg("waiting.gif"));
        // Made on first need, which is the constructor's setMode, and appended to the layout after
        // the device list.
        m_waiting = new CImage(m_ui->wgtMain, path, 2);
        m_waiting->setImageSize(250, 250);
        m_ui->wgtMain->layout()->addWidget(m_waiting);
    }
    m_waiting->setVisible(show);
}

void CContentView::btnsClicked()
{
    // The page is chosen by a case-insensitive part of the sender's object name, tested in the
    // order FW, Setting, Info. With no sender, or a name matching none of them, the page stays and
    // only the mode is applied again.
    const QString name = sender() ? sender()->objectName() : QString();
    if (name.contains(QLatin1String("FW"), Qt::CaseInsensitive)) {
        m_ui->btnFW->setChecked(true);
        m_ui->btnSetting->setChecked(false);
        m_ui->btnInfo->setChecked(false);
        m_page = PAGE_FW;
    } else if (name.contains(QLatin1String("Setting"), Qt::CaseInsensitive)) {
        m_ui->btnFW->setChecked(false);
        m_ui->btnSetting->setChecked(true);
        m_ui->btnInfo->setChecked(false);
        m_page = PAGE_SETTING;
    } else if (name.contains(QLatin1String("Info"), Qt::CaseInsensitive)) {
        m_ui->btnFW->setChecked(false);
        m_ui->btnSetting->setChecked(false);
        m_ui->btnInfo->setChecked(true);
        m_page = PAGE_INFO;
    }
    // Reapplies the current mode without a rebuild, so the visible part follows the new page.
    setMode(m_mode, false, AArray());
}

QWidget* CContentView::pageButton(int page) const
{
    switch (page) {
    case PAGE_FW:
        return m_ui->btnFW;
    case PAGE_SETTING:
        return m_ui->btnSetting;
    case PAGE_INFO:
        return m_ui->btnInfo;
    default:
        return nullptr;
    }
}

void CContentView::setDeviceState(const AArray& device, int state)
{
    if (m_deviceList)
        m_deviceList->setDeviceState(device, state);
}

void CContentView::setDeviceFailure(const AArray& device, const QString& reason,
                                    UpdateFailure kind)
{
    if (m_deviceList)
        m_deviceList->setDeviceFailure(device, reason, kind);
}

void CContentView::setDeviceProgress(const AArray& device, double value)
{
    if (m_deviceList)
        m_deviceList->setDeviceProgress(device, value);
}

void CContentView::setDeviceRestarting(const AArray& device, int expectedMs)
{
    if (m_deviceList)
        m_deviceList->setDeviceRestarting(device, expectedMs);
}

void CContentView::setDeviceVersion(const AArray& device, const QString& version)
{
    if (m_deviceList)
        m_deviceList->setDeviceVersion(device, version);
}

void CContentView::setLanguageList(const AArray& names)
{
    toSettings([names](CSettingView* page) { page->setLanguageList(names); });
}

void CContentView::exchangeSettings(bool toView)
{
    // A page not made yet holds nothing the user changed: there is nothing to read back.
    if (toView || m_settings)
        toSettings([toView](CSettingView* page) { page->exchangeSettings(toView); });
}

void CContentView::setAppState(int state)
{
    toSettings([state](CSettingView* page) { page->setAppState(state); });
}

void CContentView::setAppProgress(double percent)
{
    toSettings([percent](CSettingView* page) { page->setAppProgress(percent); });
}

void CContentView::retranslate()
{
    retranslatePageButtons();
    if (m_deviceList)
        m_deviceList->retranslate();
    // A page not made yet is skipped here.
    if (m_settings)
        m_settings->retranslate();
    if (m_info)
        m_info->retranslate();
}

void CContentView::retranslatePageButtons()
{
    // The page buttons show only pictures; their names come from the pages' titles.
    CController* ctl = CController::instance();
    const struct
    {
        CButton* button;
        const char* key;
    } pages[] = {{m_ui->btnFW, "FirmWare"},
                 {m_ui->btnSetting, "Setting"},
                 {m_ui->btnInfo, "Information_Center"}};
    for (const auto& page : pages) {
        // The same text serves as tooltip and accessible name.
        const QString text = ctl->translate(QString::fromLatin1(page.key));
        page.button->setToolTip(text);
        page.button->setAccessibleName(text);
    }
}

bool CContentView::hasNewFirmware() const
{
    // The list's check builds every pending card before asking each one, so a long list is fully
    // built by this call.
    return m_deviceList && m_deviceList->hasNewFirmware();
}

bool CContentView::hasNewApp() const
{
    // settingView makes the pages if they are not made yet, so asking this forces the settings
    // page into being.
    return settingView()->hasNewApp();
}

void CContentView::setHistory(const AArray& records)
{
    toSettings([records](CSettingView* page) { page->setHistory(records); });
}

void CContentView::readHistory(std::function<AArray()> read)
{
    // read runs only once the page exists, so the history is read when the page is made, not when
    // this is called.
    toSettings([read = std::move(read)](CSettingView* page) { page->setHistory(read()); });
}
