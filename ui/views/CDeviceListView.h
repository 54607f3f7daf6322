#pragma once

#include "AArray.h"
#include "CTaskStates.h"

#include <QMap>
#include <QString>
#include <QWidget>

class CButton;
class CDeviceView;
class CLabel;
class QTimer;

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

    // The cards in the order of the list.
    QList<CDeviceView*> cards();
    // Records whose cards are still to be built.
    int pendingCount() const { return m_pending.size(); }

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
    void onBuildTimeout();
    // Presses the Update button of every card that offers one, in the order of the list.
    void onUpdateAllClicked();
    // "Update all" is there while more than one camera is offered newer firmware.
    void showUpdateAll();

private:
    // Builds cards from the pending records: at least the given number, then more while
    // the time budget lasts.
    void buildCards(int atLeast, qint64 budgetNs);
    // Queries that need the whole list finish it first.
    void buildAllCards();
    // Scrolls the list so that the whole card, its bar and time left, is in view.
    void scrollTo(CDeviceView* card);
    // The cards built so far, in the order of the list.
    QList<CDeviceView*> cardsBuilt() const;

    Ui::CDeviceListView* m_ui;
    QMap<QString, CDeviceView*> m_cards;
    QList<AArray> m_pending;
    QTimer* m_buildTimer = nullptr;
    QWidget* m_notice = nullptr;
    CLabel* m_noticeText = nullptr;
    CButton* m_retry = nullptr;
    CLabel* m_source = nullptr;
    CLabel* m_empty = nullptr;
    bool m_compact = false;
};
