#pragma once

#include "AArray.h"
#include "CTaskStates.h"

#include <QVector>
#include <QString>
#include <QWidget>

class CButton;
class CDeviceView;
class CLabel;

namespace Ui {
class CDeviceListView;
}

// The device page: one card per connected device and the refresh button.
class CDeviceListView : public QWidget
{
    Q_OBJECT
public:
    explicit CDeviceListView(QWidget* parent = nullptr);
    ~CDeviceListView() override;

    // Replaces all cards by one card per record of the list, in order.
    void showDevices(const AArray& devices);
    void setDeviceState(const AArray& device, int state);
    void setDeviceFailure(const AArray& device, const QString& reason, UpdateFailure kind);
    void setDeviceProgress(const AArray& device, double value);
    // The camera restarts after its burn; expectedMs: how long it usually takes (-1: unknown).
    void setDeviceRestarting(const AArray& device, int expectedMs);
    void setDeviceVersion(const AArray& device, const QString& version);
    // The card of the device with the same serial number (in any letter case) and ids.
    CDeviceView* findCard(const AArray& device);
    bool hasNewFirmware();
    // Cameras whose Update button is offered now (also those whose cards are still to be
    // built).
    int offeredCount();
    void retranslate();
    // The bar above the cards that says the update server could not be asked, with Retry;
    // an empty text hides it.
    void showServerNotice(const QString& text);
    QString serverNotice() const;
    // The line above the cards that says where the offers come from when it is an update
    // folder, not the server; an empty text hides it.
    void showOfferSource(const QString& text);
    QString offerSource() const;
    // The text shown instead of cards when the list is empty.
    QString emptyText() const;
    // What the empty list says: why no camera is seen.
    QString emptyMessage() const;

    // The cards in the order of the list (all of them built).
    QList<CDeviceView*> cards();
    // Entries of the list, built or not.
    int entryCount() const { return m_entries.size(); }
    // Entries whose cards are still to be built: they wait as blank rows of a card's height
    // until they scroll into view, Tab reaches them or a query needs them.
    int pendingCount() const;

signals:
    // A card's update button, with the card's device as a JSON record.
    void updateClicked(QString jsDevice);
    void refreshClicked();
    // The notice's Retry: the server and the cameras are checked again.
    void retryClicked();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private slots:
    void onRefreshClicked();
    // Builds the cards whose rows are in view or a screen away.
    void buildCardsInView();
    // Presses the Update button of every card that offers one, in the order of the list.
    void onUpdateAllClicked();
    // "Update all" is there while more than one camera is offered newer firmware.
    void showUpdateAll();

private:
    // One entry of the list: its record, and its card once built (else its blank row).
    struct Entry
    {
        AArray record;
        QWidget* placeholder = nullptr;
        CDeviceView* card = nullptr;
    };
    CDeviceView* buildCard(int index);
    // Queries that need the whole list finish it first.
    void buildAllCards();
    // A blank row takes the height of a card, so the list scrolls as far as when all is built.
    void fitPlaceholders(const CDeviceView* card);
    // Tab or Backtab reached a blank row: its card is built and the focus goes on into it.
    void focusIntoCard(QWidget* placeholder, Qt::FocusReason reason);
    // Scrolls the list so that the whole card, its bar and time left, is in view.
    void scrollTo(CDeviceView* card);
    // The cards built so far, in the order of the list.
    QList<CDeviceView*> cardsBuilt() const;

    Ui::CDeviceListView* m_ui;
    QVector<Entry> m_entries;
    int m_placeholderHeight = -1;
    QWidget* m_notice = nullptr;
    CLabel* m_noticeText = nullptr;
    CButton* m_retry = nullptr;
    CLabel* m_source = nullptr;
    CLabel* m_empty = nullptr;
    bool m_compact = false;
};
