#include "CDeviceListView.h"

#include "CButton.h"
#include "CController.h"
#include "CDeviceView.h"
#include "CLabel.h"
#include "CVersion.h"
#include "ui_CDeviceListView.h"

#include <QElapsedTimer>
#include <QHBoxLayout>
#include <QResizeEvent>
#include <QPointer>
#include <QTimer>
#include <QVBoxLayout>

namespace {

// Cards built at once by showDevices: more than the fixed-size window shows.
constexpr int kFirstCards = 6;
// Building time of one batch of the rest; showing and drawing the new cards takes about
// as long again, and the window keeps answering between batches.
constexpr qint64 kBatchBudgetNs = 2 * 1000 * 1000;

bool hasIds(const AArray& device)
{
    return device.hasKey("usb-serialNum") && device.hasKey("usb-vid") && device.hasKey("usb-pid");
}

// A nested tree in a field reads as empty or 0 rather than throwing.
QString textOf(const AArray& device, const char* key)
{
    const AArray::Value value = device.value(key);
    return value.isArray() ? QString() : value.toQString();
}

int intOf(const AArray& device, const char* key)
{
    const AArray::Value value = device.value(key);
    return value.isArray() ? 0 : value.toInt();
}

// What a card built from the record would offer: a missing field reads as the card's
// placeholder.
bool recordOffersFirmware(const AArray& device)
{
    const auto field = [&device](const char* key) {
        return device.hasKey(key) ? textOf(device, key) : QStringLiteral("****");
    };
    return CVersion::offersFirmware(field("usb-version"), field("new-version"));
}

} // namespace

CDeviceListView::CDeviceListView(QWidget* parent) : QWidget(parent), m_ui(new Ui::CDeviceListView)
{
    m_ui->setupUi(this);
    m_ui->lblDevice->setClasses(QStringLiteral("lbl-h1"));
    m_ui->lblFW->setClasses(QStringLiteral("lbl-h1"));
    m_ui->btnRefresh->setClasses(QStringLiteral("btn-common"));
    m_ui->btnUpdateAll->setClasses(QStringLiteral("btn-common"));
    m_ui->btnUpdateAll->hide();
    connect(m_ui->btnUpdateAll, &QAbstractButton::clicked, this,
            &CDeviceListView::onUpdateAllClicked);
    // Tab goes from card to card (the panel scrolls each into view); the panel itself is
    // no stop on the way.
    m_ui->pnlDevList->setFocusPolicy(Qt::NoFocus);
    m_ui->pnlDevList->viewport()->installEventFilter(this);
    connect(m_ui->btnRefresh, &QAbstractButton::clicked, this, &CDeviceListView::onRefreshClicked);
    // Above the column titles, hidden until a check of the server fails.
    m_notice = new QWidget(m_ui->wgtDeviceBg);
    m_notice->setObjectName(QStringLiteral("wgtServerNotice"));
    m_notice->setAttribute(Qt::WA_StyledBackground);
    auto* noticeLayout = new QHBoxLayout(m_notice);
    noticeLayout->setContentsMargins(10, 6, 10, 6);
    m_noticeText = new CLabel(m_notice);
    m_noticeText->setObjectName(QStringLiteral("lblServerNotice"));
    m_noticeText->setClasses(QStringLiteral("lbl-notice"));
    m_noticeText->setWordWrap(true);
    m_noticeText->setTextFormat(Qt::PlainText);
    m_retry = new CButton(m_notice);
    m_retry->setObjectName(QStringLiteral("btnRetry"));
    m_retry->setClasses(QStringLiteral("btn-common"));
    noticeLayout->addWidget(m_noticeText, 1);
    noticeLayout->addWidget(m_retry, 0, Qt::AlignVCenter);
    static_cast<QVBoxLayout*>(m_ui->wgtDeviceBg->layout())->insertWidget(0, m_notice);
    m_notice->hide();
    connect(m_retry, &QAbstractButton::clicked, this, &CDeviceListView::retryClicked);
    // Under the notice: the offers of an update folder say so until the server is asked.
    m_source = new CLabel(m_ui->wgtDeviceBg);
    m_source->setObjectName(QStringLiteral("lblOfferSource"));
    m_source->setClasses(QStringLiteral("lbl-source"));
    m_source->setWordWrap(true);
    m_source->setTextFormat(Qt::PlainText);
    m_source->setTextInteractionFlags(Qt::TextSelectableByMouse);
    static_cast<QVBoxLayout*>(m_ui->wgtDeviceBg->layout())->insertWidget(1, m_source);
    m_source->hide();
    m_buildTimer = new QTimer(this);
    m_buildTimer->setSingleShot(true);
    m_buildTimer->setInterval(0);
    connect(m_buildTimer, &QTimer::timeout, this, &CDeviceListView::onBuildTimeout);
    retranslate();
}

CDeviceListView::~CDeviceListView()
{
    delete m_ui;
}

void CDeviceListView::showDevices(const AArray& devices)
{
    QLayout* layout = m_ui->pnlContents->layout();
    for (int i = layout->count() - 1; i >= 0; --i) {
        QLayoutItem* item = layout->takeAt(i);
        if (QWidget* widget = item->widget()) {
            // Hidden at once: until the event loop deletes it, it would still be drawn and
            // take keyboard focus.
            widget->hide();
            widget->deleteLater();
        }
        delete item;
    }
    m_cards.clear();
    m_pending.clear();
    m_buildTimer->stop();

    static_cast<QVBoxLayout*>(layout)->addSpacerItem(
        new QSpacerItem(10, 10, QSizePolicy::Fixed, QSizePolicy::Expanding));
    for (const AArray::Value& value : devices.list())
        m_pending.append(value.isArray() ? value.array() : AArray());
    m_empty = nullptr;
    if (m_pending.isEmpty()) {
        // Not a blank area: what to do when no camera is seen.
        m_empty = new CLabel(m_ui->pnlContents);
        m_empty->setObjectName(QStringLiteral("lblNoCamera"));
        m_empty->setClasses(QStringLiteral("lbl-empty"));
        m_empty->setWordWrap(true);
        m_empty->setAlignment(Qt::AlignCenter);
        m_empty->setText(emptyMessage());
        static_cast<QVBoxLayout*>(layout)->insertWidget(0, m_empty);
    }
    // The first screen at once, the rest in small batches between events: a long list
    // would otherwise hold the window for a quarter of a second.
    buildCards(kFirstCards, 0);
    if (!m_pending.isEmpty())
        m_buildTimer->start();
    showUpdateAll();
}

void CDeviceListView::buildCards(int atLeast, qint64 budgetNs)
{
    QElapsedTimer clock;
    clock.start();
    auto* layout = static_cast<QVBoxLayout*>(m_ui->pnlContents->layout());
    CButton* last = nullptr;
    for (int built = 0; !m_pending.isEmpty(); ++built) {
        if (built >= atLeast && clock.nsecsElapsed() >= budgetNs)
            break;
        const AArray device = m_pending.takeFirst();
        auto* card = new CDeviceView(device, m_ui->pnlContents);
        card->setCompact(m_compact);
        connect(card, &CDeviceView::updateClicked, this, &CDeviceListView::updateClicked);
        connect(card, &CDeviceView::offerChanged, this, &CDeviceListView::showUpdateAll);
        layout->insertWidget(layout->count() - 1, card); // before the spacer
        // A later record with the same JSON text takes the entry over.
        m_cards.insert(AArray::toJson(device), card);
        last = card->updateButton();
    }
    // New cards join the end of the window's Tab chain, in the order of the list; Update
    // all and Refresh come after them.
    if (last) {
        QWidget::setTabOrder(last, m_ui->btnUpdateAll);
        QWidget::setTabOrder(m_ui->btnUpdateAll, m_ui->btnRefresh);
    }
}

bool CDeviceListView::eventFilter(QObject* watched, QEvent* event)
{
    // Below this width a card with its picture leaves its names a few letters or needs a
    // sideways scroll bar (a 1366 x 768 screen at scale 2): the pictures go first.
    constexpr int kPicturesFrom = 560;
    if (watched == m_ui->pnlDevList->viewport() && event->type() == QEvent::Resize) {
        const bool compact = static_cast<QResizeEvent*>(event)->size().width() < kPicturesFrom;
        if (compact != m_compact) {
            m_compact = compact;
            for (CDeviceView* card : cardsBuilt())
                card->setCompact(compact);
        }
    }
    return QWidget::eventFilter(watched, event);
}

void CDeviceListView::buildAllCards()
{
    m_buildTimer->stop();
    buildCards(m_pending.size(), 0);
}

void CDeviceListView::onBuildTimeout()
{
    buildCards(1, kBatchBudgetNs);
    if (!m_pending.isEmpty())
        m_buildTimer->start();
}

QList<CDeviceView*> CDeviceListView::cards()
{
    buildAllCards();
    return cardsBuilt();
}

QList<CDeviceView*> CDeviceListView::cardsBuilt() const
{
    QList<CDeviceView*> cards;
    const QLayout* layout = m_ui->pnlContents->layout();
    for (int i = 0; i < layout->count(); ++i) {
        if (auto* card = qobject_cast<CDeviceView*>(layout->itemAt(i)->widget()))
            cards.append(card);
    }
    return cards;
}

void CDeviceListView::setDeviceState(const AArray& device, int state)
{
    CDeviceView* card = findCard(device);
    if (!card)
        return;
    card->setState(state);
    // The camera at work is the one to watch; a queued one waits where it is.
    if (DeviceState(state) == DEVICE_DOWNLOADING || DeviceState(state) == DEVICE_UPDATING)
        scrollTo(card);
}

void CDeviceListView::scrollTo(CDeviceView* card)
{
    // The list may not have placed a new card yet.
    m_ui->pnlContents->layout()->activate();
    m_ui->pnlDevList->ensureWidgetVisible(card, 0, 0);
}

void CDeviceListView::setDeviceFailure(const AArray& device, const QString& reason,
                                       UpdateFailure kind)
{
    if (CDeviceView* card = findCard(device))
        card->showFailure(reason, kind);
}

void CDeviceListView::setDeviceProgress(const AArray& device, double value)
{
    if (CDeviceView* card = findCard(device))
        card->showProgress(value);
}

void CDeviceListView::setDeviceRestarting(const AArray& device, int expectedMs)
{
    if (CDeviceView* card = findCard(device))
        card->showRestartWait(expectedMs);
}

void CDeviceListView::setDeviceVersion(const AArray& device, const QString& version)
{
    if (CDeviceView* card = findCard(device))
        card->setCurrentVersion(version);
}

CDeviceView* CDeviceListView::findCard(const AArray& device)
{
    buildAllCards();
    if (!hasIds(device))
        return nullptr;
    const QString serial = textOf(device, "usb-serialNum");
    const int vid = intOf(device, "usb-vid");
    const int pid = intOf(device, "usb-pid");
    for (auto it = m_cards.cbegin(); it != m_cards.cend(); ++it) {
        const AArray record = AArray::fromJson(it.key());
        if (!hasIds(record))
            continue;
        if (textOf(record, "usb-serialNum").compare(serial, Qt::CaseInsensitive) == 0 &&
            intOf(record, "usb-vid") == vid && intOf(record, "usb-pid") == pid)
            return it.value();
    }
    return nullptr;
}

bool CDeviceListView::hasNewFirmware()
{
    buildAllCards();
    for (const CDeviceView* card : m_cards) {
        if (card->canUpdate())
            return true;
    }
    return false;
}

int CDeviceListView::offeredCount()
{
    int count = 0;
    for (const CDeviceView* card : cardsBuilt())
        count += card->canUpdate() ? 1 : 0;
    for (const AArray& device : m_pending)
        count += recordOffersFirmware(device) ? 1 : 0;
    return count;
}

void CDeviceListView::showUpdateAll()
{
    m_ui->btnUpdateAll->setVisible(offeredCount() > 1);
}

void CDeviceListView::onUpdateAllClicked()
{
    // The same way as a press on each card; a press may change the list, so the buttons
    // are collected first and each is looked at again before it is pressed.
    QList<QPointer<CButton>> buttons;
    for (const CDeviceView* card : cards()) {
        if (card->canUpdate())
            buttons.append(card->updateButton());
    }
    for (const QPointer<CButton>& button : buttons) {
        if (button && button->isEnabled() && !button->isHidden())
            button->click();
    }
}

void CDeviceListView::retranslate()
{
    CController* ctl = CController::instance();
    m_ui->btnUpdateAll->setText(ctl->translate(QStringLiteral("Update_All")));
    m_ui->lblDevice->setText(ctl->translate(QStringLiteral("Device")));
    m_ui->lblFW->setText(ctl->translate(QStringLiteral("FirmWare")));
    m_ui->btnRefresh->setText(ctl->translate(QStringLiteral("Refresh")));
    m_retry->setText(ctl->translate(QStringLiteral("Retry")));
    if (m_empty)
        m_empty->setText(emptyMessage());
    // Every card built so far, also one whose record repeats an earlier JSON text; the
    // rest take the current language when they are built.
    const QLayout* layout = m_ui->pnlContents->layout();
    for (int i = 0; i < layout->count(); ++i) {
        if (auto* card = qobject_cast<CDeviceView*>(layout->itemAt(i)->widget()))
            card->retranslate();
    }
}

void CDeviceListView::showServerNotice(const QString& text)
{
    m_noticeText->setText(text);
    m_notice->setVisible(!text.isEmpty());
}

QString CDeviceListView::serverNotice() const
{
    return m_notice->isHidden() ? QString() : m_noticeText->text();
}

void CDeviceListView::showOfferSource(const QString& text)
{
    m_source->setText(text);
    m_source->setToolTip(text);
    m_source->setVisible(!text.isEmpty());
}

QString CDeviceListView::offerSource() const
{
    return m_source->isHidden() ? QString() : m_source->text();
}

QString CDeviceListView::emptyMessage() const
{
    // No camera can be seen without the SDK library: that sentence says what to do.
    CController* ctl = CController::instance();
    const QString sdk = ctl->sdkProblemText();
    return sdk.isEmpty() ? ctl->translate(QStringLiteral("No_Camera")) : sdk;
}

QString CDeviceListView::emptyText() const
{
    return m_empty ? m_empty->text() : QString();
}

void CDeviceListView::onRefreshClicked()
{
    emit refreshClicked();
}
