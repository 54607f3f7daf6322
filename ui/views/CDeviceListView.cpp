#include "CDeviceListView.h"

#include "CButton.h"
#include "CController.h"
#include "CDeviceView.h"
#include "CLabel.h"
#include "CVersion.h"
#include "ui_CDeviceListView.h"

#include <QFocusEvent>
#include <QScrollBar>
#include <QHBoxLayout>
#include <QResizeEvent>
#include <QPointer>
#include <QVBoxLayout>

#include <utility>

namespace {

// Cards built at once by showDevices: more than the fixed-size window shows.
constexpr int kFirstCards = 6;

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
    // Cards come as their rows scroll into view.
    m_ui->pnlContents->installEventFilter(this);
    connect(m_ui->pnlDevList->verticalScrollBar(), &QAbstractSlider::valueChanged, this,
            &CDeviceListView::buildCardsInView);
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
    m_entries.clear();

    auto* box = static_cast<QVBoxLayout*>(layout);
    for (const AArray::Value& value : devices.list()) {
        Entry entry;
        entry.record = value.isArray() ? value.array() : AArray();
        m_entries.append(entry);
    }
    m_empty = nullptr;
    if (m_entries.isEmpty()) {
        // Not a blank area: what to do when no camera is seen.
        m_empty = new CLabel(m_ui->pnlContents);
        m_empty->setObjectName(QStringLiteral("lblNoCamera"));
        m_empty->setClasses(QStringLiteral("lbl-empty"));
        m_empty->setWordWrap(true);
        m_empty->setAlignment(Qt::AlignCenter);
        m_empty->setText(emptyMessage());
        box->addWidget(m_empty);
    }
    // The first screen at once; the rest wait as blank rows of a card's height (a long list
    // would otherwise hold the window for half a second) and are built as they come into
    // view. The rows are made in the order of the list, so the Tab chain has them in order.
    // Each row shown in a shown panel would lay the whole list out again: once at the end.
    box->setEnabled(false);
    QWidget* last = nullptr;
    for (int i = 0; i < m_entries.size(); ++i) {
        if (i < kFirstCards) {
            CDeviceView* card = buildCard(i);
            box->addWidget(card);
            last = card->updateButton();
            continue;
        }
        if (i == kFirstCards)
            fitPlaceholders(m_entries.first().card);
        auto* row = new QWidget(m_ui->pnlContents);
        row->setObjectName(QStringLiteral("wgtCardToBuild"));
        row->setFocusPolicy(Qt::TabFocus);
        row->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
        row->setFixedHeight(qMax(0, m_placeholderHeight));
        row->installEventFilter(this);
        // A blank row has nothing to style: the style sheet's matching would be most of
        // its cost.
        row->setAttribute(Qt::WA_WState_Polished);
        m_entries[i].placeholder = row;
        box->addWidget(row);
        // Shown now, so that the layout places it before its card is asked for.
        row->show();
        last = row;
    }
    box->addSpacerItem(new QSpacerItem(10, 10, QSizePolicy::Fixed, QSizePolicy::Expanding));
    box->setEnabled(true);
    box->invalidate();
    // The cards and rows join the end of the window's Tab chain in the order of the list;
    // Update all and Refresh come after them.
    if (last) {
        QWidget::setTabOrder(last, m_ui->btnUpdateAll);
        QWidget::setTabOrder(m_ui->btnUpdateAll, m_ui->btnRefresh);
    }
    showUpdateAll();
}

CDeviceView* CDeviceListView::buildCard(int index)
{
    Entry& entry = m_entries[index];
    if (entry.card)
        return entry.card;
    auto* card = new CDeviceView(entry.record, m_ui->pnlContents);
    card->setCompact(m_compact);
    connect(card, &CDeviceView::updateClicked, this, &CDeviceListView::updateClicked);
    connect(card, &CDeviceView::offerChanged, this, &CDeviceListView::showUpdateAll);
    entry.card = card;
    if (QWidget* row = std::exchange(entry.placeholder, nullptr)) {
        // In the row's place, in the layout and in the Tab chain.
        delete m_ui->pnlContents->layout()->replaceWidget(row, card);
        // A new widget joins the end of the Tab chain: the card's stops move to the row's
        // place, in their own order.
        QList<QWidget*> stops;
        for (QWidget* w = card->nextInFocusChain(); w != card; w = w->nextInFocusChain()) {
            if (!card->isAncestorOf(w))
                break;
            if (w->focusPolicy() != Qt::NoFocus)
                stops.append(w);
        }
        QWidget* previous = row;
        for (QWidget* stop : qAsConst(stops)) {
            QWidget::setTabOrder(previous, stop);
            previous = stop;
        }
        row->removeEventFilter(this);
        row->hide();
        row->deleteLater();
        card->show();
    }
    fitPlaceholders(card);
    return card;
}

void CDeviceListView::fitPlaceholders(const CDeviceView* card)
{
    // Every card has the same height until an update shows more on it; the rows are fitted
    // when that height is first known or changes (another language, a compact list).
    if (m_entries.size() <= kFirstCards)
        return;
    card->ensurePolished();
    const int height = card->minimumSizeHint().height();
    if (height == m_placeholderHeight)
        return;
    m_placeholderHeight = height;
    for (const Entry& entry : qAsConst(m_entries)) {
        if (entry.placeholder)
            entry.placeholder->setFixedHeight(height);
    }
}

void CDeviceListView::buildCardsInView()
{
    if (pendingCount() == 0 || !m_ui->pnlContents->isVisible())
        return;
    // A card's height is known for sure once one is shown (its captions fitted).
    for (const Entry& entry : qAsConst(m_entries)) {
        if (entry.card && entry.card->isVisible()) {
            fitPlaceholders(entry.card);
            break;
        }
    }
    QLayout* layout = m_ui->pnlContents->layout();
    layout->activate();
    // Until the panel has grown to hold every row, the rows lie on top of each other; its
    // resize asks again.
    if (m_ui->pnlContents->height() < layout->minimumSize().height())
        return;
    // The view and a screen below and above it: a scroll by a page finds its cards built.
    const QRect view(m_ui->pnlContents->mapFrom(m_ui->pnlDevList->viewport(), QPoint(0, 0)),
                     m_ui->pnlDevList->viewport()->size());
    const QRect wanted = view.adjusted(0, -view.height(), 0, view.height());
    for (int i = 0; i < m_entries.size(); ++i) {
        const QWidget* row = m_entries.at(i).placeholder;
        if (row && row->isVisible() && row->geometry().intersects(wanted))
            buildCard(i);
    }
}

void CDeviceListView::focusIntoCard(QWidget* placeholder, Qt::FocusReason reason)
{
    CDeviceView* card = nullptr;
    for (int i = 0; i < m_entries.size() && !card; ++i) {
        if (m_entries.at(i).placeholder == placeholder)
            card = buildCard(i);
    }
    if (!card)
        return;
    // As Tab goes: to the card's first stop (Backtab: its last), or on past a card that has
    // none. The card's widgets took the row's place in the chain; a row further on builds
    // its own card when the focus reaches it.
    const auto stop = [](const QWidget* w) {
        return (w->focusPolicy() & Qt::TabFocus) && w->isEnabled() && w->isVisibleTo(w->window());
    };
    QWidget* next = nullptr;
    if (reason == Qt::BacktabFocusReason) {
        for (QWidget* w = placeholder->nextInFocusChain(); card->isAncestorOf(w);
             w = w->nextInFocusChain()) {
            if (stop(w))
                next = w;
        }
        if (!next) {
            next = placeholder->previousInFocusChain();
            while (next != placeholder && !stop(next))
                next = next->previousInFocusChain();
        }
    } else {
        next = placeholder->nextInFocusChain();
        while (next != placeholder && !stop(next))
            next = next->nextInFocusChain();
    }
    if (next && next != placeholder)
        next->setFocus(reason);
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
            const QList<CDeviceView*> built = cardsBuilt();
            for (CDeviceView* card : built)
                card->setCompact(compact);
            if (!built.isEmpty())
                fitPlaceholders(built.first());
        }
        QMetaObject::invokeMethod(this, &CDeviceListView::buildCardsInView, Qt::QueuedConnection);
    } else if (event->type() == QEvent::FocusIn && watched->isWidgetType() &&
               watched->objectName() == QLatin1String("wgtCardToBuild")) {
        focusIntoCard(static_cast<QWidget*>(watched),
                      static_cast<QFocusEvent*>(event)->reason());
        return false;
    } else if (watched == m_ui->pnlContents &&
               (event->type() == QEvent::Resize || event->type() == QEvent::Show)) {
        // After the layout has placed the rows.
        QMetaObject::invokeMethod(this, &CDeviceListView::buildCardsInView, Qt::QueuedConnection);
    }
    return QWidget::eventFilter(watched, event);
}

void CDeviceListView::buildAllCards()
{
    for (int i = 0; i < m_entries.size(); ++i)
        buildCard(i);
}

int CDeviceListView::pendingCount() const
{
    int count = 0;
    for (const Entry& entry : m_entries)
        count += entry.card ? 0 : 1;
    return count;
}

QList<CDeviceView*> CDeviceListView::cards()
{
    buildAllCards();
    return cardsBuilt();
}

QList<CDeviceView*> CDeviceListView::cardsBuilt() const
{
    QList<CDeviceView*> cards;
    for (const Entry& entry : m_entries) {
        if (entry.card)
            cards.append(entry.card);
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
    // Only the card asked for is built: the first state of an update would otherwise hold
    // the window while a long list builds every card.
    if (!hasIds(device))
        return nullptr;
    const QString serial = textOf(device, "usb-serialNum");
    const int vid = intOf(device, "usb-vid");
    const int pid = intOf(device, "usb-pid");
    // As a map by JSON text answered: of the matching records the first in text order, and
    // of identical records the later one.
    int found = -1;
    QString foundJson;
    for (int i = 0; i < m_entries.size(); ++i) {
        const AArray& record = m_entries.at(i).record;
        if (!hasIds(record))
            continue;
        if (textOf(record, "usb-serialNum").compare(serial, Qt::CaseInsensitive) != 0 ||
            intOf(record, "usb-vid") != vid || intOf(record, "usb-pid") != pid)
            continue;
        const QString json = AArray::toJson(record);
        if (found < 0 || json <= foundJson) {
            found = i;
            foundJson = json;
        }
    }
    return found < 0 ? nullptr : buildCard(found);
}

bool CDeviceListView::hasNewFirmware()
{
    for (const CDeviceView* card : cards()) {
        if (card->canUpdate())
            return true;
    }
    return false;
}

int CDeviceListView::offeredCount()
{
    int count = 0;
    for (const Entry& entry : qAsConst(m_entries)) {
        if (entry.card)
            count += entry.card->canUpdate() ? 1 : 0;
        else
            count += recordOffersFirmware(entry.record) ? 1 : 0;
    }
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
    // Every card built so far; the rest take the current language when they are built.
    const QList<CDeviceView*> built = cardsBuilt();
    for (CDeviceView* card : built)
        card->retranslate();
    if (!built.isEmpty())
        fitPlaceholders(built.first());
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
