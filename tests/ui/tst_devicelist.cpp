// The device list and its cards: the version rule, card states, progress, finding a card
// by serial number and ids, the record a card sends, and the list's rebuild.
#include "CButton.h"
#include "CController.h"
#include "CDeviceListView.h"
#include "CDeviceView.h"
#include "CGuiFrontEnd.h"
#include "CLabel.h"
#include "CLocalModel.h"
#include "CMainView.h"
#include "CPageFixture.h"
#include "CProgressBar.h"
#include "CRemainingLabel.h"

#include <QLayout>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QVBoxLayout>
#include <QtTest>

Q_DECLARE_METATYPE(AArray)

namespace {

AArray record(const QString& json)
{
    return AArray::fromJson(json);
}

const char* const kCamera =
    R"({"usb-name": "UVC Camera", "usb-serialNum": "AbC123", "usb-vid": 3141, "usb-pid": 25446,
        "usb-version": "V1.0", "new-version": "V1.1"})";

} // namespace

class tst_DeviceList : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanupTestCase();

    void versionRule_data();
    void versionRule();
    void cardShowsRecord();
    void states_data();
    void states();
    void progress_data();
    void progress();
    void timeRemaining_data();
    void timeRemaining();
    void currentVersionChecksAgain();
    void updateSendsRecord_data();
    void updateSendsRecord();
    void findCard_data();
    void findCard();
    void callsReachCardInAnyCase();
    void identicalRecordsGiveTwoCards();
    void showDevicesReplacesCards();
    void longListBuiltBetweenEvents();
    void queriesFinishTheList_data();
    void queriesFinishTheList();
    void hasNewFirmware_data();
    void hasNewFirmware();
    void refreshEmits();

private:
    CPageFixture m_page;
    CController* m_ctl = nullptr;
};

void tst_DeviceList::initTestCase()
{
    QVERIFY(m_page.setUp());
    m_ctl = m_page.controller();
    QVERIFY(m_ctl->mainView());
}

void tst_DeviceList::init()
{
    // No language file: every text shows its key, which the rows can name exactly.
    m_page.useEmptyLanguage();
}

void tst_DeviceList::cleanupTestCase()
{
    m_page.tearDown();
}

void tst_DeviceList::versionRule_data()
{
    QTest::addColumn<QString>("current");
    QTest::addColumn<QString>("offered"); // null: the record has no "new-version"
    QTest::addColumn<bool>("enabled");

    QTest::newRow("V1.9 to V1.10: minor read as a number") << "V1.9"
                                                           << "V1.10" << true;
    QTest::newRow("V2.0 to V1.99: older") << "V2.0"
                                          << "V1.99" << false;
    QTest::newRow("equal versions") << "V1.5"
                                    << "V1.5" << false;
    QTest::newRow("greater major") << "V1.9"
                                   << "V2.0" << true;
    QTest::newRow("version inside other text") << "FW V1.2 build 7"
                                               << "new V1.3" << true;
    QTest::newRow("current without version reads as V0.0") << "unknown"
                                                           << "V0.1" << true;
    QTest::newRow("offered without version") << "V1.0"
                                             << "latest" << false;
    QTest::newRow("DB enables whatever is offered") << "V3.0DB"
                                                    << "V1.0" << true;
    QTest::newRow("DB enables without a new version") << "DB" << QString() << true;
    QTest::newRow("db in lower case is no debug build") << "V3.0db"
                                                        << "V1.0" << false;
    QTest::newRow("no new version in the record") << "V1.0" << QString() << false;
    QTest::newRow("first match counts") << "V1.2 V9.9"
                                        << "V1.3" << true;
}

void tst_DeviceList::versionRule()
{
    QFETCH(QString, current);
    QFETCH(QString, offered);
    QFETCH(bool, enabled);

    AArray device = record(R"({"usb-serialNum": "A", "usb-vid": 1, "usb-pid": 2})");
    device["usb-version"] = current;
    if (!offered.isNull())
        device["new-version"] = offered;
    CDeviceView card(device);
    QCOMPARE(card.canUpdate(), enabled);
    QCOMPARE(CPageFixture::child<CButton>(&card, "btnUpdate")->isEnabled(), enabled);
    QCOMPARE(CPageFixture::child<CLabel>(&card, "lblNewVerNo")->text(),
             offered.isNull() ? "****" : offered);
}

void tst_DeviceList::cardShowsRecord()
{
    CDeviceView card(record(kCamera));
    QCOMPARE(CPageFixture::child<CLabel>(&card, "lblDeviceUVCName")->text(), "UVC Camera");
    QCOMPARE(CPageFixture::child<CLabel>(&card, "lblDeviceSerialNum")->text(), "AbC123");
    QCOMPARE(CPageFixture::child<CLabel>(&card, "lblCurVerNo")->text(), "V1.0");
    QCOMPARE(CPageFixture::child<CLabel>(&card, "lblNewVerNo")->text(), "V1.1");
    QCOMPARE(CPageFixture::child<CLabel>(&card, "lblDeviceName")->text(), "Device_Name");
    QCOMPARE(CPageFixture::child<CLabel>(&card, "lblSerialNum")->text(), "SerialNum");
    QCOMPARE(CPageFixture::child<CButton>(&card, "btnUpdate")->text(), "Update");
    QVERIFY(CPageFixture::child<CButton>(&card, "btnStatusOK")->isHidden());
    QVERIFY(CPageFixture::child<CButton>(&card, "btnStatusFail")->isHidden());
    QVERIFY(CPageFixture::child<CProgressBar>(&card, "pbr")->isHidden());

    // A record without fields keeps the form's texts; an empty merge changes nothing.
    CDeviceView bare{AArray()};
    QCOMPARE(CPageFixture::child<CLabel>(&bare, "lblDeviceUVCName")->text(), "****");
    QCOMPARE(CPageFixture::child<CLabel>(&bare, "lblCurVerNo")->text(), "****");
    card.setDeviceRecord(AArray());
    QCOMPARE(card.deviceRecord(), record(kCamera));
    card.setDeviceRecord(record(R"({"usb-version": "V1.1"})"));
    QCOMPARE(CPageFixture::child<CLabel>(&card, "lblCurVerNo")->text(), "V1.1");
    QCOMPARE(CPageFixture::child<CLabel>(&card, "lblDeviceSerialNum")->text(), "AbC123");
    QVERIFY(!card.canUpdate());
}

void tst_DeviceList::states_data()
{
    QTest::addColumn<QList<int>>("states");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("enabled");
    QTest::addColumn<bool>("okShown");
    QTest::addColumn<bool>("failShown");

    QTest::newRow("pending") << QList<int>{1} << "Pending" << false << false << false;
    QTest::newRow("pending hides an earlier failure mark")
        << QList<int>{4, 1} << "Pending" << false << false << false;
    QTest::newRow("pending hides an earlier success mark")
        << QList<int>{8, 1} << "Pending" << false << false << false;
    QTest::newRow("downloading") << QList<int>{1, 16} << "Downloading" << false << false << false;
    QTest::newRow("updating keeps an earlier mark")
        << QList<int>{4, 2} << "Updating" << false << false << true;
    QTest::newRow("failed: Update again, enabled")
        << QList<int>{1, 16, 2, 4} << "Update" << true << false << true;
    QTest::newRow("succeeded stays disabled after updating")
        << QList<int>{1, 16, 2, 8} << "Update" << false << true << false;
    QTest::newRow("unknown state changes nothing")
        << QList<int>{2, 3} << "Updating" << false << false << false;
    QTest::newRow("state 0 changes nothing") << QList<int>{0} << "Update" << true << false << false;
}

void tst_DeviceList::states()
{
    QFETCH(QList<int>, states);
    QFETCH(QString, text);
    QFETCH(bool, enabled);
    QFETCH(bool, okShown);
    QFETCH(bool, failShown);

    CDeviceView card(record(kCamera));
    QVERIFY(card.canUpdate());
    for (int state : states)
        card.setState(state);
    QCOMPARE(CPageFixture::child<CButton>(&card, "btnUpdate")->text(), text);
    QCOMPARE(card.canUpdate(), enabled);
    QCOMPARE(!CPageFixture::child<CButton>(&card, "btnStatusOK")->isHidden(), okShown);
    QCOMPARE(!CPageFixture::child<CButton>(&card, "btnStatusFail")->isHidden(), failShown);
}

void tst_DeviceList::progress_data()
{
    QTest::addColumn<double>("value");
    QTest::addColumn<int>("shown");
    QTest::addColumn<QString>("classes");

    QTest::newRow("below 0 clamped") << -5.0 << 0 << "pro";
    QTest::newRow("above 100 clamped") << 150.0 << 100 << "pro pro-success";
    QTest::newRow("truncated, not rounded") << 42.9 << 42 << "pro";
    QTest::newRow("just below 100") << 99.99 << 99 << "pro";
    QTest::newRow("exactly 100") << 100.0 << 100 << "pro pro-success";
    QTest::newRow("start") << 0.0 << 0 << "pro";
}

void tst_DeviceList::progress()
{
    QFETCH(double, value);
    QFETCH(int, shown);
    QFETCH(QString, classes);

    CDeviceView card(record(kCamera));
    auto* bar = CPageFixture::child<CProgressBar>(&card, "pbr");
    card.showProgress(100.0); // a class left from before must go
    card.showProgress(value);
    QVERIFY(!bar->isHidden());
    QCOMPARE(bar->value(), shown);
    QCOMPARE(bar->classes(), classes);
    QCOMPARE(bar->property("pro-success").toBool(), classes.contains("pro-success"));
    QVERIFY(!bar->isTextVisible());
}

void tst_DeviceList::timeRemaining_data()
{
    QTest::addColumn<int>("state");
    QTest::addColumn<QList<QPoint>>("reports"); // (ms since the state, percent)
    QTest::addColumn<int>("thenState");         // 0: none
    QTest::addColumn<QString>("shown");

    QTest::newRow("download at 10 % a second, 20 % in: 8 s")
        << 16 << QList<QPoint>{{0, 0}, {1000, 10}, {2000, 20}} << 0 << "Time_Remaining 0:08";
    QTest::newRow("burn at 2 % a second, 4 % in: 48 s")
        << 2 << QList<QPoint>{{0, 0}, {1000, 2}, {2000, 4}} << 0 << "Time_Remaining 0:48";
    QTest::newRow("slow burn over a minute: minutes and seconds")
        << 2 << QList<QPoint>{{0, 0}, {1000, 1}, {2000, 2}} << 0 << "Time_Remaining 1:38";
    QTest::newRow("under a second in: not yet known")
        << 16 << QList<QPoint>{{0, 0}, {300, 20}, {600, 40}} << 0 << QString();
    QTest::newRow("done: nothing left to show")
        << 2 << QList<QPoint>{{0, 0}, {1000, 50}, {2000, 100}} << 0 << QString();
    QTest::newRow("download then burn: the burn starts its own estimate")
        << 16 << QList<QPoint>{{0, 0}, {1000, 10}, {2000, 20}} << 2 << QString();
    QTest::newRow("failed: the estimate goes")
        << 2 << QList<QPoint>{{0, 0}, {1000, 10}, {2000, 20}} << 4 << QString();
}

void tst_DeviceList::timeRemaining()
{
    QFETCH(int, state);
    QFETCH(QList<QPoint>, reports);
    QFETCH(int, thenState);
    QFETCH(QString, shown);

    qint64 now = 50000;
    CRemainingLabel::setClock([&now] { return now; });
    CDeviceView card(record(kCamera));
    auto* label = CPageFixture::child<CRemainingLabel>(&card, "lblRemaining");
    QVERIFY(label->isHidden());
    card.setState(state);
    const qint64 start = now;
    for (const QPoint& report : reports) {
        now = start + report.x();
        card.showProgress(report.y());
    }
    if (thenState != 0)
        card.setState(thenState);
    CRemainingLabel::setClock(nullptr);
    QCOMPARE(label->text(), shown);
    QCOMPARE(label->isHidden(), shown.isEmpty());
}

void tst_DeviceList::currentVersionChecksAgain()
{
    CDeviceView card(record(kCamera));
    card.setState(1);
    card.setState(2);
    card.setState(8);
    QVERIFY(!card.canUpdate());
    card.setCurrentVersion("V1.1");
    QCOMPARE(CPageFixture::child<CLabel>(&card, "lblCurVerNo")->text(), "V1.1");
    QVERIFY(!card.canUpdate());
    card.setCurrentVersion("V1.0");
    QVERIFY(card.canUpdate());
}

void tst_DeviceList::updateSendsRecord_data()
{
    QTest::addColumn<QString>("device");
    QTest::addColumn<QString>("sent");

    QTest::newRow("name, serial and ids only")
        << kCamera << R"({"usb-name": "UVC Camera", "usb-serialNum": "AbC123", "usb-vid": 3141,
               "usb-pid": 25446})";
    QTest::newRow("without ids: 0")
        << R"({"usb-name": "Cam", "usb-serialNum": "S1", "usb-vid": 5, "usb-version": "DB"})"
        << R"({"usb-name": "Cam", "usb-serialNum": "S1", "usb-vid": 0, "usb-pid": 0})";
    QTest::newRow("UTF-8 name")
        << R"({"usb-name": "Kamera Größe 摄像头", "usb-serialNum": "S2", "usb-vid": 1,
               "usb-pid": 2, "usb-version": "DB"})"
        << R"({"usb-name": "Kamera Größe 摄像头", "usb-serialNum": "S2", "usb-vid": 1,
               "usb-pid": 2})";
}

void tst_DeviceList::updateSendsRecord()
{
    QFETCH(QString, device);
    QFETCH(QString, sent);

    CDeviceView card(record(device));
    QSignalSpy spy(&card, &CDeviceView::updateClicked);
    QTest::mouseClick(CPageFixture::child<CButton>(&card, "btnUpdate"), Qt::LeftButton);
    QCOMPARE(spy.count(), 1);
    const AArray got = record(spy.at(0).at(0).toString());
    QCOMPARE(got, record(sent));
    // The ids travel as whole numbers, as the controller reads them back.
    static const QRegularExpression whole(QStringLiteral("\"usb-[vp]id\": *\\d+[,\\s}]"));
    QCOMPARE(spy.at(0).at(0).toString().count(whole), 2);
}

void tst_DeviceList::findCard_data()
{
    QTest::addColumn<QString>("query");
    QTest::addColumn<int>("card"); // index in the list, -1 for none

    QTest::newRow("same serial and ids") << R"({"usb-serialNum": "AbC123", "usb-vid": 3141,
                                                "usb-pid": 25446})"
                                         << 0;
    QTest::newRow("serial in upper case") << R"({"usb-serialNum": "ABC123", "usb-vid": 3141,
                                                 "usb-pid": 25446})"
                                          << 0;
    QTest::newRow("serial in lower case") << R"({"usb-serialNum": "abc123", "usb-vid": 3141,
                                                 "usb-pid": 25446})"
                                          << 0;
    QTest::newRow("name and versions play no part")
        << R"({"usb-serialNum": "AbC123", "usb-vid": 3141, "usb-pid": 25446,
               "usb-name": "Other", "usb-version": "V9.9", "new-version": "V0.1"})"
        << 0;
    QTest::newRow("second device")
        << R"({"usb-serialNum": "XYZ", "usb-vid": 1, "usb-pid": 2})" << 1;
    QTest::newRow("same serial, other vendor id")
        << R"({"usb-serialNum": "AbC123", "usb-vid": 3142, "usb-pid": 25446})" << -1;
    QTest::newRow("same serial, other product id")
        << R"({"usb-serialNum": "AbC123", "usb-vid": 3141, "usb-pid": 1})" << -1;
    QTest::newRow("query without product id")
        << R"({"usb-serialNum": "AbC123", "usb-vid": 3141})" << -1;
    QTest::newRow("query without serial") << R"({"usb-vid": 3141, "usb-pid": 25446})" << -1;
    QTest::newRow("card without ids never matches")
        << R"({"usb-serialNum": "NoIds", "usb-vid": 0, "usb-pid": 0})" << -1;
    QTest::newRow("serial differing beyond case") << R"({"usb-serialNum": "AbC1234",
                                                         "usb-vid": 3141, "usb-pid": 25446})"
                                                  << -1;
}

void tst_DeviceList::findCard()
{
    QFETCH(QString, query);
    QFETCH(int, card);

    CDeviceListView list;
    AArray devices;
    devices.append(record(kCamera));
    devices.append(record(R"({"usb-serialNum": "XYZ", "usb-vid": 1, "usb-pid": 2})"));
    devices.append(record(R"({"usb-serialNum": "NoIds", "usb-name": "Cam"})"));
    list.showDevices(devices);
    const QList<CDeviceView*> cards = list.cards();
    QCOMPARE(cards.size(), 3);
    QCOMPARE(list.findCard(record(query)), card < 0 ? nullptr : cards.at(card));
}

void tst_DeviceList::callsReachCardInAnyCase()
{
    CDeviceListView list;
    AArray devices;
    devices.append(record(kCamera));
    list.showDevices(devices);
    CDeviceView* card = list.cards().first();
    const AArray other = record(R"({"usb-serialNum": "ABC123", "usb-vid": 3141,
                                    "usb-pid": 25446})");
    list.setDeviceState(other, 2);
    QCOMPARE(CPageFixture::child<CButton>(card, "btnUpdate")->text(), "Updating");
    list.setDeviceProgress(other, 42.9);
    QCOMPARE(CPageFixture::child<CProgressBar>(card, "pbr")->value(), 42);
    list.setDeviceVersion(other, "V1.1");
    QCOMPARE(CPageFixture::child<CLabel>(card, "lblCurVerNo")->text(), "V1.1");

    // A device without a card: nothing happens.
    const AArray stranger = record(R"({"usb-serialNum": "Q", "usb-vid": 1, "usb-pid": 1})");
    list.setDeviceState(stranger, 4);
    list.setDeviceProgress(stranger, 10);
    list.setDeviceVersion(stranger, "V0.0");
    QCOMPARE(CPageFixture::child<CButton>(card, "btnUpdate")->text(), "Updating");
    QCOMPARE(CPageFixture::child<CLabel>(card, "lblCurVerNo")->text(), "V1.1");
}

void tst_DeviceList::identicalRecordsGiveTwoCards()
{
    CDeviceListView list;
    AArray devices;
    devices.append(record(kCamera));
    devices.append(record(kCamera));
    list.showDevices(devices);
    const QList<CDeviceView*> cards = list.cards();
    QCOMPARE(cards.size(), 2);
    QVERIFY(cards.at(0) != cards.at(1));
    QCOMPARE(list.findCard(record(kCamera)), cards.at(1));
    list.setDeviceState(record(kCamera), 1);
    QCOMPARE(CPageFixture::child<CButton>(cards.at(1), "btnUpdate")->text(), "Pending");
    QCOMPARE(CPageFixture::child<CButton>(cards.at(0), "btnUpdate")->text(), "Update");
}

void tst_DeviceList::showDevicesReplacesCards()
{
    CDeviceListView list;
    list.showDevices(record(QString("[%1, %1]").arg(kCamera)));
    QList<QPointer<CDeviceView>> old;
    for (CDeviceView* card : list.cards())
        old.append(card);

    AArray devices;
    devices.append(record(R"({"usb-serialNum": "B", "usb-vid": 1, "usb-pid": 2})"));
    list.showDevices(devices);
    QCOMPARE(list.cards().size(), 1);
    for (const QPointer<CDeviceView>& card : old)
        QVERIFY(card && card->isHidden()); // deleted later, hidden at once
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    for (const QPointer<CDeviceView>& card : old)
        QVERIFY(card.isNull());
    QVERIFY(!list.findCard(record(kCamera)));

    // The cards stay at the top: the last item is a spacer that takes the height.
    QLayout* layout = CPageFixture::child<QWidget>(&list, "pnlContents")->layout();
    QCOMPARE(layout->count(), 2);
    QSpacerItem* spacer = layout->itemAt(1)->spacerItem();
    QVERIFY(spacer);
    QCOMPARE(spacer->sizePolicy().verticalPolicy(), QSizePolicy::Expanding);

    list.showDevices(AArray());
    QCOMPARE(list.cards().size(), 0);
    QVERIFY(!list.hasNewFirmware());
}

namespace {

AArray numberedDevices(int count, int newerAt = -1)
{
    AArray devices;
    for (int i = 0; i < count; ++i) {
        AArray device = AArray::fromJson(R"({"usb-vid": 1, "usb-version": "V1.0"})");
        device["usb-serialNum"] = QStringLiteral("SN%1").arg(i);
        device["usb-pid"] = i;
        device["new-version"] = i == newerAt ? "V1.1" : "V1.0";
        devices.append(device);
    }
    return devices;
}

QString serialOf(CDeviceView* card)
{
    return card->deviceRecord().value("usb-serialNum").toQString();
}

} // namespace

void tst_DeviceList::longListBuiltBetweenEvents()
{
    // In a window with buttons before and after the list, as in the main window.
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    layout->addWidget(new QPushButton(QStringLiteral("page button"), &window));
    auto& list = *new CDeviceListView(&window);
    layout->addWidget(&list);
    layout->addWidget(new QPushButton(QStringLiteral("next page"), &window));
    window.show();
    list.showDevices(numberedDevices(40));
    QTRY_COMPARE(list.pendingCount(), 0); // the event loop finishes the list
    const QList<CDeviceView*> cards = list.cards();
    QCOMPARE(cards.size(), 40);
    QWidget* refresh = CPageFixture::child<QWidget>(&list, "btnRefresh");
    QWidget* focus = cards.first()->updateButton();
    for (int i = 0; i < cards.size(); ++i) {
        QCOMPARE(serialOf(cards.at(i)), QStringLiteral("SN%1").arg(i));
        // Tab goes through the cards in the order of the list, then to Refresh.
        QCOMPARE(focus, static_cast<QWidget*>(cards.at(i)->updateButton()));
        do
            focus = focus->nextInFocusChain();
        while (focus->focusPolicy() == Qt::NoFocus);
    }
    QCOMPARE(focus, refresh);

    // A new list drops what the old one had still to build.
    list.showDevices(numberedDevices(30));
    list.showDevices(numberedDevices(2));
    QTRY_COMPARE(list.pendingCount(), 0);
    QCOMPARE(list.cards().size(), 2);
}

void tst_DeviceList::queriesFinishTheList_data()
{
    QTest::addColumn<QString>("query");
    QTest::newRow("find the last card") << "find";
    QTest::newRow("state of the last card") << "state";
    QTest::newRow("newer firmware only on the last card") << "newer";
}

void tst_DeviceList::queriesFinishTheList()
{
    QFETCH(QString, query);
    CDeviceListView list;
    list.showDevices(numberedDevices(60, 59));
    AArray last;
    last.set("usb-serialNum", "sn59").set("usb-vid", 1).set("usb-pid", 59);
    // Asked at once, before any event: the answer covers the whole list.
    if (query == "find") {
        CDeviceView* card = list.findCard(last);
        QVERIFY(card);
        QCOMPARE(serialOf(card), "SN59");
    } else if (query == "state") {
        list.setDeviceState(last, 2);
        QCOMPARE(CPageFixture::child<CButton>(list.cards().last(), "btnUpdate")->text(),
                 "Updating");
    } else {
        QVERIFY(list.hasNewFirmware());
    }
    QCOMPARE(list.pendingCount(), 0);
}

void tst_DeviceList::hasNewFirmware_data()
{
    QTest::addColumn<QStringList>("offered");
    QTest::addColumn<bool>("expected");
    QTest::newRow("no cards") << QStringList() << false;
    QTest::newRow("all current") << QStringList{"V1.0", "V0.9"} << false;
    QTest::newRow("one newer among current ones") << QStringList{"V1.0", "V1.1", "V1.0"} << true;
}

void tst_DeviceList::hasNewFirmware()
{
    QFETCH(QStringList, offered);
    QFETCH(bool, expected);
    CDeviceListView list;
    AArray devices;
    for (int i = 0; i < offered.size(); ++i) {
        AArray device = record(R"({"usb-vid": 1, "usb-version": "V1.0"})");
        device["usb-serialNum"] = QString::number(i);
        device["usb-pid"] = i;
        device["new-version"] = offered.at(i);
        devices.append(device);
    }
    list.showDevices(devices);
    QCOMPARE(list.hasNewFirmware(), expected);
}

void tst_DeviceList::refreshEmits()
{
    CDeviceListView list;
    QSignalSpy spy(&list, &CDeviceListView::refreshClicked);
    QTest::mouseClick(CPageFixture::child<CButton>(&list, "btnRefresh"), Qt::LeftButton);
    QCOMPARE(spy.count(), 1);
    QCOMPARE(CPageFixture::child<CButton>(&list, "btnRefresh")->text(), "Refresh");
}

QTEST_MAIN(tst_DeviceList)
#include "tst_devicelist.moc"
