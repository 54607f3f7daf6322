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
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QToolTip>
#include <QVBoxLayout>
#include <QtTest>

// Registers AArray with QVariant, which QTest data columns and QSignalSpy arguments need for any
// type they carry.
Q_DECLARE_METATYPE(AArray)

namespace {

// The rows keep records as JSON text, and this turns that text into an AArray.
AArray record(const QString& json)
{
    return AArray::fromJson(json);
}

// Offers V1.1 over the current V1.0, so a card built from it can update; the serial's mixed case
// lets the lookup rows try both cases.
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
    void restartWait_data();
    void restartWait();
    void currentVersionChecksAgain();
    void updateSendsRecord_data();
    void updateSendsRecord();
    void findCard_data();
    void findCard();
    void callsReachCardInAnyCase();
    void identicalRecordsGiveTwoCards();
    void showDevicesReplacesCards();
    void longListInTabOrder();
    void longListBuiltAsItIsReached_data();
    void longListBuiltAsItIsReached();
    void queriesFinishTheList_data();
    void queriesFinishTheList();
    void hasNewFirmware_data();
    void hasNewFirmware();
    void refreshEmits();
    void stateWords_data();
    void stateWords();
    void downloadBarLooksApart_data();
    void downloadBarLooksApart();
    void cardKeepsItsPlace();
    void workingCardScrolledIntoView_data();
    void workingCardScrolledIntoView();
    void updateAllShown_data();
    void updateAllShown();
    void updateAllQueuesEveryOffer();
    void longTextsElided_data();
    void longTextsElided();

private:
    // One page fixture for the whole test: the controller and main view are set up once in
    // initTestCase and torn down in cleanupTestCase.
    CPageFixture m_page;
    // The fixture's controller, used to load real languages in the rows that compare translated
    // texts.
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

    // Versions compare part by part as numbers, so V1.10 is newer than V1.9 even though it sorts
    // before it as text.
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
    // A current text with no V-number counts as V0.0, so any offer is newer; an offered text with
    // no V-number never enables the button.
    QTest::newRow("current without version reads as V0.0") << "unknown"
                                                           << "V0.1" << true;
    QTest::newRow("offered without version") << "V1.0"
                                             << "latest" << false;
    // A current version ending in upper-case DB enables the button whatever is offered, even
    // nothing; lower-case db does not.
    QTest::newRow("DB enables whatever is offered") << "V3.0DB"
                                                    << "V1.0" << true;
    QTest::newRow("DB enables without a new version") << "DB" << QString() << true;
    QTest::newRow("db in lower case is no debug build") << "V3.0db"
                                                        << "V1.0" << false;
    QTest::newRow("no new version in the record") << "V1.0" << QString() << false;
    // Only the first V-number in a text counts, so the V9.9 after V1.2 is ignored.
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
    // A null QString leaves the key out of the record, which differs from an empty version.
    if (!offered.isNull())
        device["new-version"] = offered;
    CDeviceView card(device);
    QCOMPARE(card.canUpdate(), enabled);
    QCOMPARE(CPageFixture::child<CButton>(&card, "btnUpdate")->isEnabled(), enabled);
    // Without new-version the label keeps the form's placeholder "****".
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
    // The captions show their keys because init loads the empty language.
    QCOMPARE(CPageFixture::child<CLabel>(&card, "lblDeviceName")->text(), "Device_Name");
    QCOMPARE(CPageFixture::child<CLabel>(&card, "lblSerialNum")->text(), "SerialNum");
    QCOMPARE(CPageFixture::child<CButton>(&card, "btnUpdate")->text(), "Update");
    // A fresh card shows neither mark nor progress bar.
    QVERIFY(CPageFixture::child<CButton>(&card, "btnStatusOK")->isHidden());
    QVERIFY(CPageFixture::child<CButton>(&card, "btnStatusFail")->isHidden());
    QVERIFY(CPageFixture::child<CProgressBar>(&card, "pbr")->isHidden());

    // A record without fields keeps the form's texts; an empty merge changes nothing.
    CDeviceView bare{AArray()};
    QCOMPARE(CPageFixture::child<CLabel>(&bare, "lblDeviceUVCName")->text(), "****");
    QCOMPARE(CPageFixture::child<CLabel>(&bare, "lblCurVerNo")->text(), "****");
    // An empty record merges to nothing. A partial one changes only its own keys: here the current
    // version becomes V1.1, equal to the offer, so the card can no longer update.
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

    // The states as the row names give them: 1 pending, 16 downloading, 2 updating, 4 failed, 8
    // succeeded.
    QTest::newRow("pending") << QList<int>{1} << "Pending" << false << false << false;
    QTest::newRow("pending hides an earlier failure mark")
        << QList<int>{4, 1} << "Pending" << false << false << false;
    QTest::newRow("pending hides an earlier success mark")
        << QList<int>{8, 1} << "Pending" << false << false << false;
    QTest::newRow("downloading") << QList<int>{1, 16} << "Downloading" << false << false << false;
    // Updating leaves the fail mark of an earlier failure shown; only pending hides the marks.
    QTest::newRow("updating keeps an earlier mark")
        << QList<int>{4, 2} << "Updating" << false << false << true;
    // A failure puts back an enabled Update button. A success shows the OK mark and keeps the
    // button off.
    QTest::newRow("failed: Update again, enabled")
        << QList<int>{1, 16, 2, 4} << "Update" << true << false << true;
    QTest::newRow("succeeded stays disabled after updating")
        << QList<int>{1, 16, 2, 8} << "Update" << false << true << false;
    // An unknown code such as 3, or 0, leaves the text, the button and the marks as they were.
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
    // Precondition: kCamera offers a newer version, so the card starts out enabled.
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

    // The bar clamps the value to 0..100 and truncates it: 42.9 shows 42 and 99.99 shows 99. Only
    // 100 adds pro-success.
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
    // The class list and the dynamic property must agree, so a removed class reads false.
    QCOMPARE(bar->property("pro-success").toBool(), classes.contains("pro-success"));
    // The bar shows no percentage text.
    QVERIFY(!bar->isTextVisible());
}

void tst_DeviceList::timeRemaining_data()
{
    QTest::addColumn<int>("state");
    QTest::addColumn<QList<QPoint>>("reports"); // (ms since the state, percent)
    QTest::addColumn<int>("thenState");         // 0: none
    QTest::addColumn<QString>("shown");

    // 10 % a second, now at 20 %, leaves 80 % to go: 80 / 10 = 8 s, shown as 0:08.
    QTest::newRow("download at 10 % a second, 20 % in: 8 s")
        << 16 << QList<QPoint>{{0, 0}, {1000, 10}, {2000, 20}} << 0 << "Time_Remaining 0:08";
    // 2 % a second at 4 %: (100 - 4) / 2 = 48 s.
    QTest::newRow("burn at 2 % a second, 4 % in: 48 s")
        << 2 << QList<QPoint>{{0, 0}, {1000, 2}, {2000, 4}} << 0 << "Time_Remaining 0:48";
    // 1 % a second at 2 %: 98 s, shown as minutes and seconds, 1:38.
    QTest::newRow("slow burn over a minute: minutes and seconds")
        << 2 << QList<QPoint>{{0, 0}, {1000, 1}, {2000, 2}} << 0 << "Time_Remaining 1:38";
    // Less than a second has passed since the state began, so there is no estimate yet and the
    // label stays hidden.
    QTest::newRow("under a second in: not yet known")
        << 16 << QList<QPoint>{{0, 0}, {300, 20}, {600, 40}} << 0 << QString();
    QTest::newRow("done: nothing left to show")
        << 2 << QList<QPoint>{{0, 0}, {1000, 50}, {2000, 100}} << 0 << QString();
    // A new burn state after downloading starts a fresh estimate, so nothing shows until the burn
    // has reports of its own.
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

    // A fake clock: the lambda captures now by reference, so moving now moves the time the label
    // reads.
    qint64 now = 50000;
    CRemainingLabel::setClock([&now] { return now; });
    CDeviceView card(record(kCamera));
    auto* label = CPageFixture::child<CRemainingLabel>(&card, "lblRemaining");
    QVERIFY(label->isHidden());
    card.setState(state);
    // Each report first sets the clock to its offset from the state's start, then gives its
    // percent.
    const qint64 start = now;
    for (const QPoint& report : reports) {
        now = start + report.x();
        card.showProgress(report.y());
    }
    if (thenState != 0)
        card.setState(thenState);
    // The real clock goes back before the checks, because a failing check returns early.
    CRemainingLabel::setClock(nullptr);
    QCOMPARE(label->text(), shown);
    // The label is hidden exactly when it has nothing to show.
    QCOMPARE(label->isHidden(), shown.isEmpty());
}

void tst_DeviceList::restartWait_data()
{
    QTest::addColumn<QString>("language");
    QTest::addColumn<int>("expectedMs"); // -1: the model's restart time is not known
    QTest::addColumn<int>("laterMs");    // how long after the wait started the card is read
    QTest::addColumn<int>("then");       // 0: nothing; 100: the progress after the wait; else a state
    QTest::addColumn<QString>("words");
    QTest::addColumn<QString>("remaining");

    // The ellipsis is the single character U+2026, not three dots.
    const QString waiting = QString::fromUtf8("Waiting for the camera to restart\u2026");
    // 12 s expected, read at the start of the wait: 0:12.
    QTest::newRow("learnt 12 s: the words and the time")
        << "English" << 12000 << 0 << 0 << waiting << "Time remaining: 0:12";
    QTest::newRow("not learnt: only the words")
        << "English" << -1 << 0 << 0 << waiting << QString();
    // 4200 ms rounds up to whole seconds: 0:05.
    QTest::newRow("learnt 4.2 s: whole seconds, rounded up")
        << "English" << 4200 << 0 << 0 << waiting << "Time remaining: 0:05";
    // 12 s expected and 5 s gone: 12 - 5 = 7 s, shown as 0:07.
    QTest::newRow("5 s into a 12 s restart: 7 s left")
        << "English" << 12000 << 5000 << 0 << waiting << "Time remaining: 0:07";
    // Past the expected time the countdown goes and only the words stay.
    QTest::newRow("longer than learnt: only the words")
        << "English" << 3000 << 4000 << 0 << waiting << QString();
    // 75 s shows as 1:15, with the German texts.
    QTest::newRow("German") << "Deutsch" << 75000 << 0 << 0
                            << QString::fromUtf8("Warten auf den Neustart der Kamera\u2026")
                            << "Verbleibende Zeit: 1:15";
    // Progress at 100 after the wait, or a final state, ends the wait and brings the bar back.
    QTest::newRow("the camera answers: the bar is back at 100 %")
        << "English" << 12000 << 0 << 100 << QString() << QString();
    QTest::newRow("succeeded: the wait is over") << "English" << 12000 << 0 << 8 << QString()
                                                 << QString();
    QTest::newRow("failed: the wait is over") << "English" << -1 << 0 << 4 << QString()
                                              << QString();
}

// While a camera restarts after its burn the card says so instead of a bar standing at 98 %,
// with the time this model took before when it is known.
void tst_DeviceList::restartWait()
{
    QFETCH(QString, language);
    QFETCH(int, expectedMs);
    QFETCH(int, laterMs);
    QFETCH(int, then);
    QFETCH(QString, words);
    QFETCH(QString, remaining);
    // A real language here, unlike the empty one init loads, since the rows compare translated
    // words.
    m_ctl->localModel()->loadLanguage(language);

    qint64 now = 70000;
    CRemainingLabel::setClock([&now] { return now; });
    CDeviceView card(record(kCamera));
    card.show();
    auto* bar = CPageFixture::child<CProgressBar>(&card, "pbr");
    auto* label = CPageFixture::child<CRemainingLabel>(&card, "lblRemaining");
    auto* restart = CPageFixture::child<CLabel>(&card, "lblRestart");
    // Burning, with two reports a second apart, so the card is mid-burn with a bar before the wait
    // begins.
    card.setState(2);
    card.showProgress(50.0);
    now += 1000;
    card.showProgress(98.0);
    QVERIFY(!bar->isHidden());
    QVERIFY(restart->isHidden());

    // An expectedMs of -1 starts a wait with no known restart time.
    card.showRestartWait(expectedMs);
    QVERIFY(card.isWaitingForRestart());
    if (then == 100)
        card.showProgress(100.0);
    else if (then != 0)
        card.setState(then);
    // Time moves on only after the wait has begun, so laterMs counts from the start of the wait.
    now += laterMs;
    if (words.isEmpty()) {
        QVERIFY(!card.isWaitingForRestart());
        QVERIFY(restart->isHidden());
        QVERIFY(!bar->isHidden());
        if (then == 100)
            QCOMPARE(bar->value(), 100);
    } else {
        QVERIFY(card.isWaitingForRestart());
        QCOMPARE(restart->text(), words);
        QVERIFY(!restart->isHidden());
        QVERIFY(bar->isHidden());
        // The label counts down by itself, once a second.
        QTRY_COMPARE(label->text(), remaining);
        QCOMPARE(label->isHidden(), remaining.isEmpty());
    }
    CRemainingLabel::setClock(nullptr);
}

void tst_DeviceList::currentVersionChecksAgain()
{
    CDeviceView card(record(kCamera));
    // Pending, updating, then succeeded: after a success the card is off.
    card.setState(1);
    card.setState(2);
    card.setState(8);
    QVERIFY(!card.canUpdate());
    // Setting the current version to the offered one keeps the card off. Back to V1.0, below the
    // offered V1.1, enables it again, so a past success does not lock the card.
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

    // The signal carries only the name, the serial and both ids; the versions are dropped.
    QTest::newRow("name, serial and ids only")
        << kCamera << R"({"usb-name": "UVC Camera", "usb-serialNum": "AbC123", "usb-vid": 3141,
               "usb-pid": 25446})";
    // This record has no usb-pid, and both ids go out as 0, the given vendor id included. DB makes
    // the button usable.
    QTest::newRow("without ids: 0")
        << R"({"usb-name": "Cam", "usb-serialNum": "S1", "usb-vid": 5, "usb-version": "DB"})"
        << R"({"usb-name": "Cam", "usb-serialNum": "S1", "usb-vid": 0, "usb-pid": 0})";
    // A non-ASCII name must go through the JSON text unchanged.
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
    // The click emits only on an enabled button, which every row's versions make sure of.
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

    // A match needs the serial, the vendor id and the product id; the serial compares without
    // case, and name and versions are ignored.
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
    // A query missing any of the three keys never matches.
    QTest::newRow("query without product id")
        << R"({"usb-serialNum": "AbC123", "usb-vid": 3141})" << -1;
    QTest::newRow("query without serial") << R"({"usb-vid": 3141, "usb-pid": 25446})" << -1;
    // The third card was built without ids, so even a query with ids 0 finds nothing.
    QTest::newRow("card without ids never matches")
        << R"({"usb-serialNum": "NoIds", "usb-vid": 0, "usb-pid": 0})" << -1;
    // Case is the only difference the serial comparison allows.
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
    // A record with no ids, for the row where such a card must never be found.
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
    // An upper-case serial: each setter must find the card the same way findCard does.
    const AArray other = record(R"({"usb-serialNum": "ABC123", "usb-vid": 3141,
                                    "usb-pid": 25446})");
    list.setDeviceState(other, 2);
    QCOMPARE(CPageFixture::child<CButton>(card, "btnUpdate")->text(), "Updating");
    list.setDeviceProgress(other, 42.9);
    // 42.9 is truncated to 42 here too, as on the card itself.
    QCOMPARE(CPageFixture::child<CProgressBar>(card, "pbr")->value(), 42);
    list.setDeviceVersion(other, "V1.1");
    QCOMPARE(CPageFixture::child<CLabel>(card, "lblCurVerNo")->text(), "V1.1");

    // A device without a card: nothing happens.
    const AArray stranger = record(R"({"usb-serialNum": "Q", "usb-vid": 1, "usb-pid": 1})");
    list.setDeviceState(stranger, 4);
    list.setDeviceProgress(stranger, 10);
    list.setDeviceVersion(stranger, "V0.0");
    // The text and the version set through the matching record are still shown.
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
    // With two matching cards the lookup returns the last one, and only that card takes the state.
    QCOMPARE(list.findCard(record(kCamera)), cards.at(1));
    list.setDeviceState(record(kCamera), 1);
    QCOMPARE(CPageFixture::child<CButton>(cards.at(1), "btnUpdate")->text(), "Pending");
    QCOMPARE(CPageFixture::child<CButton>(cards.at(0), "btnUpdate")->text(), "Update");
}

void tst_DeviceList::showDevicesReplacesCards()
{
    CDeviceListView list;
    // Two identical cards, from a JSON array text.
    list.showDevices(record(QString("[%1, %1]").arg(kCamera)));
    // QPointer watches the old cards, so their deletion can be seen.
    QList<QPointer<CDeviceView>> old;
    for (CDeviceView* card : list.cards())
        old.append(card);

    AArray devices;
    devices.append(record(R"({"usb-serialNum": "B", "usb-vid": 1, "usb-pid": 2})"));
    list.showDevices(devices);
    QCOMPARE(list.cards().size(), 1);
    for (const QPointer<CDeviceView>& card : old)
        QVERIFY(card && card->isHidden()); // deleted later, hidden at once
    // Runs the pending deleteLater calls, so the old cards are really gone.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    for (const QPointer<CDeviceView>& card : old)
        QVERIFY(card.isNull());
    QVERIFY(!list.findCard(record(kCamera)));

    // The cards stay at the top: the last item is a spacer that takes the height.
    QLayout* layout = CPageFixture::child<QWidget>(&list, "pnlContents")->layout();
    // One item for the single card, plus the spacer.
    QCOMPARE(layout->count(), 2);
    QSpacerItem* spacer = layout->itemAt(1)->spacerItem();
    QVERIFY(spacer);
    QCOMPARE(spacer->sizePolicy().verticalPolicy(), QSizePolicy::Expanding);

    // An empty list removes every card and so reports no new firmware.
    list.showDevices(AArray());
    QCOMPARE(list.cards().size(), 0);
    QVERIFY(!list.hasNewFirmware());
}

namespace {

// Serials SN0, SN1 and so on, with the index as product id, so every record is distinct and can be
// found. Every device is at V1.0, and only the one at newerAt is offered V1.1; the default of -1
// offers none.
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
    // The serial from the card's own record, used to check a card's place in the list.
    return card->deviceRecord().value("usb-serialNum").toQString();
}

} // namespace

void tst_DeviceList::longListInTabOrder()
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
    // One round of events builds the first cards and leaves the rest pending.
    QCoreApplication::processEvents();
    // The rest wait until they are reached (scrolled to, Tab, a query): cards() builds all.
    QVERIFY(list.pendingCount() > 0);
    const QList<CDeviceView*> cards = list.cards();
    QCOMPARE(cards.size(), 40);
    QWidget* refresh = CPageFixture::child<QWidget>(&list, "btnRefresh");
    // The focus walk starts at the first card's Update button.
    QWidget* focus = cards.first()->updateButton();
    for (int i = 0; i < cards.size(); ++i) {
        QCOMPARE(serialOf(cards.at(i)), QStringLiteral("SN%1").arg(i));
        // Tab goes through the cards in the order of the list, then to Refresh.
        QCOMPARE(focus, static_cast<QWidget*>(cards.at(i)->updateButton()));
        // As Tab goes: past widgets that take no focus and ones hidden on purpose (Update
        // all, with nothing offered). A card just built is shown by the next event.
        const auto hidden = [](const QWidget* w) {
            // WA_WState_ExplicitShowHide marks a widget whose visibility was set by hand, which
            // tells a widget hidden on purpose from one not shown yet.
            return w->testAttribute(Qt::WA_WState_ExplicitShowHide) && w->isHidden();
        };
        // Steps past every widget Tab would skip until the next stop.
        do
            focus = focus->nextInFocusChain();
        while (focus->focusPolicy() == Qt::NoFocus || hidden(focus));
    }
    // After the last card, Tab goes to Refresh.
    QCOMPARE(focus, refresh);

    // A new list drops what the old one had still to build.
    list.showDevices(numberedDevices(30));
    // Two lists in a row with no events between them: the cards still pending from the 30 must not
    // end up in the new list.
    list.showDevices(numberedDevices(2));
    // QTRY waits with events processed until the build has drained.
    QTRY_COMPARE(list.pendingCount(), 0);
    QCOMPARE(list.cards().size(), 2);
}

void tst_DeviceList::queriesFinishTheList_data()
{
    QTest::addColumn<QString>("query");
    QTest::addColumn<bool>("whole"); // the query builds every card, not only the one it names
    QTest::newRow("find the last card") << "find" << false;
    QTest::newRow("state of the last card") << "state" << true;
    QTest::newRow("newer firmware only on the last card") << "newer" << true;
}

void tst_DeviceList::queriesFinishTheList()
{
    QFETCH(QString, query);
    QFETCH(bool, whole);
    CDeviceListView list;
    // Sixty cards, and only the last one offers newer firmware, so every answer depends on a card
    // that is not built yet.
    list.showDevices(numberedDevices(60, 59));
    AArray last;
    // A lower-case serial, which also checks the case-free match against an unbuilt card.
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
    if (whole)
        QCOMPARE(list.pendingCount(), 0);
    else // the last card, and not the 50-odd rows between the first screen and it
        QVERIFY(list.pendingCount() > 40);
}

void tst_DeviceList::hasNewFirmware_data()
{
    QTest::addColumn<QStringList>("offered");
    QTest::addColumn<bool>("expected");
    // No cards gives false, offers that are current or older give false, and one newer offer among
    // them gives true.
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
        // The serial and product id come from the index, so every record stays distinct.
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
    // The button's text is its key under the empty language.
    QCOMPARE(CPageFixture::child<CButton>(&list, "btnRefresh")->text(), "Refresh");
}

void tst_DeviceList::stateWords_data()
{
    QTest::addColumn<QString>("newVersion");
    QTest::addColumn<QList<int>>("states");
    QTest::addColumn<QString>("word");

    // The empty language shows each text's key.
    QTest::newRow("offered, no update yet: the button speaks") << "V1.1" << QList<int>{} << "";
    QTest::newRow("nothing newer: up to date") << "V1.0" << QList<int>{} << "State_Up_To_Date";
    QTest::newRow("pending") << "V1.1" << QList<int>{1} << "State_Pending";
    QTest::newRow("downloading") << "V1.1" << QList<int>{1, 16} << "State_Downloading";
    QTest::newRow("updating") << "V1.1" << QList<int>{1, 16, 2} << "State_Updating";
    QTest::newRow("succeeded") << "V1.1" << QList<int>{1, 16, 2, 8} << "State_Succeeded";
    QTest::newRow("failed") << "V1.1" << QList<int>{1, 16, 2, 4} << "State_Failed";
    QTest::newRow("pending again after a failure") << "V1.1" << QList<int>{4, 1} << "State_Pending";
    // Unknown and negative codes keep the last word, including the up-to-date word on a card with
    // nothing offered.
    QTest::newRow("unknown state keeps the last word")
        << "V1.1" << QList<int>{1, 16, 3} << "State_Downloading";
    QTest::newRow("unknown state on an up to date card")
        << "V1.0" << QList<int>{64} << "State_Up_To_Date";
    QTest::newRow("negative state") << "V1.1" << QList<int>{2, -1} << "State_Updating";
    // State 0 on a fresh card with an offer leaves the word empty.
    QTest::newRow("state 0 on a fresh card") << "V1.1" << QList<int>{0} << "";
}

void tst_DeviceList::stateWords()
{
    QFETCH(QString, newVersion);
    QFETCH(QList<int>, states);
    QFETCH(QString, word);

    AArray device = record(kCamera);
    device["new-version"] = newVersion;
    CDeviceView card(device);
    for (int state : states)
        card.setState(state);
    // The word is both returned by stateText and shown in lblState, which stays visible even when
    // its text is empty.
    QCOMPARE(card.stateText(), word);
    auto* label = CPageFixture::child<CLabel>(&card, "lblState");
    QVERIFY(label);
    QCOMPARE(label->text(), word);
    QVERIFY(!label->isHidden());
}

void tst_DeviceList::downloadBarLooksApart_data()
{
    QTest::addColumn<int>("state");
    QTest::addColumn<double>("percent");
    QTest::addColumn<QString>("classes");

    // Downloading adds pro-download at any percent, even 100, and never pro-success; a burn adds
    // pro-success only at 100.
    QTest::newRow("downloading, half") << 16 << 50.0 << "pro pro-download";
    QTest::newRow("downloading, complete") << 16 << 100.0 << "pro pro-download";
    QTest::newRow("burning, half") << 2 << 50.0 << "pro";
    QTest::newRow("burn complete") << 2 << 100.0 << "pro pro-success";
    // After a full burn, the success state keeps pro-success.
    QTest::newRow("succeeded after a full burn") << 8 << 100.0 << "pro pro-success";
}

void tst_DeviceList::downloadBarLooksApart()
{
    QFETCH(int, state);
    QFETCH(double, percent);
    QFETCH(QString, classes);

    CDeviceView card(record(kCamera));
    auto* bar = CPageFixture::child<CProgressBar>(&card, "pbr");
    // The way a real update goes, up to the row's state.
    for (int step : {1, 16, 2, 8}) {
        card.setState(step);
        if (step == state)
            break;
        card.showProgress(100.0);
    }
    card.showProgress(percent);
    QCOMPARE(bar->classes(), classes);
    // Each class must also be a dynamic property, so a removed class reads false.
    QCOMPARE(bar->property("pro-download").toBool(), classes.contains("pro-download"));
    QCOMPARE(bar->property("pro-success").toBool(), classes.contains("pro-success"));
}

namespace {

// A list in a window of the device page's size.
struct ShownList
{
    // 900 x 420 by default; the list fills the window with no margins, so the list gets the
    // window's size.
    explicit ShownList(int width = 900, int height = 420)
    {
        window.resize(width, height);
        list = new CDeviceListView(&window);
        auto* layout = new QVBoxLayout(&window);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(list);
        window.show();
    }
    bool exposed() { return QTest::qWaitForWindowExposed(&window); }
    // The list's scroll area, found by its object name.
    QScrollArea* area() const { return CPageFixture::child<QScrollArea>(list, "pnlDevList"); }
    // Where a widget is in the window, in the window's coordinates.
    QRect inWindow(QWidget* widget) const
    {
        // mapTo gives the top-left corner in window coordinates; the size is the widget's own.
        return QRect(widget->mapTo(&window, QPoint(0, 0)), widget->size());
    }

    QWidget window;
    CDeviceListView* list = nullptr;
};

} // namespace

void tst_DeviceList::longListBuiltAsItIsReached_data()
{
    QTest::addColumn<QString>("way");
    QTest::newRow("scrolled to the end") << "scroll";
    QTest::newRow("Tab through the list") << "tab";
    QTest::newRow("Backtab from Refresh") << "backtab";
}

void tst_DeviceList::longListBuiltAsItIsReached()
{
    QFETCH(QString, way);
    constexpr int kCount = 200;
    ShownList shown;
    AArray devices = numberedDevices(kCount);
    for (int i = 0; i < kCount; ++i)
        devices[i]["new-version"] = "V1.1"; // every card offers: each Update button is a stop
    shown.list->showDevices(devices);
    QVERIFY(shown.exposed());
    // One round of events to build the first screen.
    QCoreApplication::processEvents();
    // entryCount counts every record, built or still pending.
    QCOMPARE(shown.list->entryCount(), kCount);
    // A window of a few cards does not build two hundred.
    QVERIFY(shown.list->pendingCount() > kCount / 2);
    // The built cards, found as the window has them (cards() would build the rest).
    const auto cardOf = [&](QWidget* widget) -> CDeviceView* {
        // Walks up from any child widget to the card that holds it; null for widgets outside any
        // card.
        for (QWidget* w = widget; w; w = w->parentWidget()) {
            if (auto* card = qobject_cast<CDeviceView*>(w))
                return card;
        }
        return nullptr;
    };
    QScrollArea* area = shown.area();
    if (way == "scroll") {
        QScrollBar* bar = area->verticalScrollBar();
        // Jumping straight to the end must build the cards that come into view there.
        bar->setValue(bar->maximum());
        QCoreApplication::processEvents();
        // What the view shows at its end is the last card, drawn as a card.
        QWidget* viewport = area->viewport();
        // 20 px above the viewport's bottom, so the point lies inside the last card rather than on
        // an edge.
        const QPoint bottom(viewport->width() / 2, viewport->height() - 20);
        CDeviceView* card = cardOf(viewport->childAt(bottom));
        QVERIFY(card);
        QCOMPARE(serialOf(card), QStringLiteral("SN%1").arg(kCount - 1));
        QVERIFY(card->isVisible());
        // The cards between the first screen and the end are still pending: only what was reached
        // got built.
        QVERIFY(shown.list->pendingCount() > 0);
        return;
    }
    // Tab needs an active window, so it is set explicitly; showing alone may not activate it.
    QApplication::setActiveWindow(&shown.window);
    QVERIFY(QTest::qWaitForWindowActive(&shown.window));
    QWidget* refresh = CPageFixture::child<QWidget>(shown.list, "btnRefresh");
    QWidget* updateAll = CPageFixture::child<QWidget>(shown.list, "btnUpdateAll");
    const bool forward = way == "tab";
    // Forward, the start is the Update button of the card at the top of the viewport, which must
    // be SN0. Backward, the start is Refresh.
    QWidget* start = forward ? static_cast<QWidget*>(cardOf(area->viewport()->childAt(
                                                        area->viewport()->width() / 2, 20))
                                                         ->updateButton())
                             : refresh;
    start->setFocus(Qt::TabFocusReason);
    QTRY_COMPARE(QApplication::focusWidget(), start);
    if (forward)
        QCOMPARE(serialOf(cardOf(start)), QStringLiteral("SN0"));
    else {
        // Backtab from Refresh lands on Update all first, which is shown because every card
        // offers.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
        QCOMPARE(QApplication::focusWidget(), updateAll);
    }
    // Each press lands on the next card's Update button, in the order of the list.
    for (int step = 1; step < kCount; ++step) {
        QTest::keyClick(QApplication::focusWidget(), forward ? Qt::Key_Tab : Qt::Key_Backtab);
        // Forward, step n lands on SN n. Backward from Update all, step n lands on SN(200 - n), so
        // step 1 is SN199 and the last step, 199, is SN1.
        const int expected = forward ? step : kCount - step;
        CDeviceView* card = cardOf(QApplication::focusWidget());
        QVERIFY2(card, qPrintable(QStringLiteral("step %1").arg(step)));
        QCOMPARE(serialOf(card), QStringLiteral("SN%1").arg(expected));
        QCOMPARE(QApplication::focusWidget(), static_cast<QWidget*>(card->updateButton()));
        // The list scrolls the card with the focus into view.
        QVERIFY(area->viewport()->rect().intersects(
            QRect(card->mapTo(area->viewport(), QPoint(0, 0)), card->size())));
    }
    if (forward) {
        // After the last card: Update all, then Refresh.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), updateAll);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), refresh);
    }
}

void tst_DeviceList::cardKeepsItsPlace()
{
    ShownList shown;
    // Three cards with only the middle one offered, so it can go through a whole update.
    AArray devices = numberedDevices(3, 1);
    shown.list->showDevices(devices);
    QVERIFY(shown.exposed());
    const QList<CDeviceView*> cards = shown.list->cards();
    CDeviceView* card = cards.at(1);
    // The middle card's own record, used as the key for every later call.
    const AArray device = card->deviceRecord();
    QCoreApplication::processEvents();

    // Each card in the list and its button in the card (the list itself may scroll).
    const auto place = [&] {
        // Runs pending layout requests first, so the geometry read is the one the layout settles
        // on.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        QList<QRect> rects;
        for (CDeviceView* each : cards)
            rects << each->geometry()
                  << QRect(each->updateButton()->mapTo(each, QPoint(0, 0)),
                           each->updateButton()->size());
        return rects;
    };
    const QList<QRect> before = place();

    // Each progress report moves the fake clock on by a second, so the time-left label appears
    // while downloading.
    qint64 now = 80000;
    CRemainingLabel::setClock([&now] { return now; });
    const auto step = [&](int state, const QList<int>& percents) {
        shown.list->setDeviceState(device, state);
        for (int percent : percents) {
            now += 1000;
            shown.list->setDeviceProgress(device, percent);
        }
    };
    step(1, {});
    const QList<QRect> pending = place();
    // Three reports a second apart: enough for an estimate to show.
    step(16, {0, 10, 20});
    // The bar and the time left are there now.
    QVERIFY(!CPageFixture::child<CProgressBar>(card, "pbr")->isHidden());
    QVERIFY(!CPageFixture::child<CRemainingLabel>(card, "lblRemaining")->isHidden());
    const QList<QRect> downloading = place();
    step(2, {0, 30, 60});
    const QList<QRect> updating = place();
    step(8, {});
    const QList<QRect> after = place();
    CRemainingLabel::setClock(nullptr);
    QVERIFY(!CPageFixture::child<CButton>(card, "btnStatusOK")->isHidden());

    // Every stage must give the same geometry for each card and its Update button, so the bar, the
    // time label and the marks appear without moving anything.
    QCOMPARE(pending, before);
    QCOMPARE(downloading, before);
    QCOMPARE(updating, before);
    QCOMPARE(after, before);
}

void tst_DeviceList::workingCardScrolledIntoView_data()
{
    QTest::addColumn<int>("index");
    QTest::addColumn<int>("state");

    // Index 19 is the last of twenty and 11 a middle one; both lie outside the first screen, as
    // checked before the state changes.
    QTest::newRow("last card starts downloading") << 19 << 16;
    QTest::newRow("a middle card starts burning") << 11 << 2;
}

void tst_DeviceList::workingCardScrolledIntoView()
{
    QFETCH(int, index);
    QFETCH(int, state);

    ShownList shown;
    shown.list->showDevices(numberedDevices(20));
    QVERIFY(shown.exposed());
    // cards() builds every card so the index is valid; the round of events after it lays them out.
    CDeviceView* card = shown.list->cards().at(index);
    QCoreApplication::processEvents();
    QWidget* viewport = shown.area()->viewport();
    const auto inViewport = [&] {
        return QRect(card->mapTo(viewport, QPoint(0, 0)), card->size());
    };
    // Precondition: the card is not wholly in view before its state changes.
    QVERIFY(!viewport->rect().contains(inViewport()));

    // A working state alone must scroll the card fully into view, with no event processing in
    // between.
    shown.list->setDeviceState(card->deviceRecord(), state);
    QVERIFY2(viewport->rect().contains(inViewport()),
             qPrintable(QStringLiteral("card at %1,%2 %3x%4, viewport %5x%6")
                            .arg(inViewport().x())
                            .arg(inViewport().y())
                            .arg(inViewport().width())
                            .arg(inViewport().height())
                            .arg(viewport->width())
                            .arg(viewport->height())));
}

void tst_DeviceList::updateAllShown_data()
{
    QTest::addColumn<int>("cameras");
    QTest::addColumn<QList<int>>("newer"); // indexes offered newer firmware
    QTest::addColumn<bool>("shown");

    // Update all needs at least two offered cameras; a single offer is not enough.
    QTest::newRow("no camera") << 0 << QList<int>{} << false;
    QTest::newRow("one camera, offered") << 1 << QList<int>{0} << false;
    QTest::newRow("three cameras, one offered") << 3 << QList<int>{1} << false;
    QTest::newRow("three cameras, two offered") << 3 << QList<int>{0, 2} << true;
    QTest::newRow("three cameras, all offered") << 3 << QList<int>{0, 1, 2} << true;
    // Cards beyond the first screen are built later; they count at once.
    QTest::newRow("two offered among cards still to build") << 12 << QList<int>{9, 11} << true;
}

void tst_DeviceList::updateAllShown()
{
    QFETCH(int, cameras);
    QFETCH(QList<int>, newer);
    QFETCH(bool, shown);

    CDeviceListView list;
    AArray devices = numberedDevices(cameras);
    for (int i : newer)
        devices[i]["new-version"] = "V1.1";
    list.showDevices(devices);
    auto* button = CPageFixture::child<CButton>(&list, "btnUpdateAll");
    QVERIFY(button);
    QCOMPARE(!button->isHidden(), shown);
    QCOMPARE(button->text(), "Update_All");
    // offeredCount counts every offer, built or pending.
    QCOMPARE(list.offeredCount(), newer.size());
}

void tst_DeviceList::updateAllQueuesEveryOffer()
{
    CDeviceListView list;
    AArray devices = numberedDevices(4);
    // Cameras 0, 1 and 3 are offered; camera 2 stays current.
    for (int i : {0, 1, 3})
        devices[i]["new-version"] = "V1.1";
    list.showDevices(devices);
    auto* button = CPageFixture::child<CButton>(&list, "btnUpdateAll");
    QVERIFY(!button->isHidden());

    // The same signal a press on each card sends, in the order of the list.
    QSignalSpy spy(&list, &CDeviceListView::updateClicked);
    // One click sends updateClicked once for each offered card, in list order.
    QTest::mouseClick(button, Qt::LeftButton);
    QStringList serials;
    for (const QList<QVariant>& call : spy)
        serials << AArray::fromJson(call.at(0).toString()).value("usb-serialNum").toQString();
    QCOMPARE(serials, QStringList({"SN0", "SN1", "SN3"}));
    QSignalSpy one(&list, &CDeviceListView::updateClicked);
    QTest::mouseClick(list.cards().at(1)->updateButton(), Qt::LeftButton);
    QCOMPARE(one.count(), 1);
    // A press on card 1 sends the same text as the second signal of Update all, so the receiver
    // sees no difference between the two.
    QCOMPARE(one.first().at(0).toString(), spy.at(1).at(0).toString());

    // Once the core has queued them, nothing is left to offer: the button goes.
    for (int i : {0, 1, 3})
        list.setDeviceState(devices.value(i).array(), 1);
    QVERIFY(button->isHidden());
    // A failure offers the camera again; two failures bring the button back.
    list.setDeviceState(devices.value(0).array(), 4);
    QVERIFY(button->isHidden());
    list.setDeviceState(devices.value(3).array(), 4);
    QVERIFY(!button->isHidden());
}

void tst_DeviceList::longTextsElided_data()
{
    QTest::addColumn<QString>("language");
    QTest::addColumn<int>("width");

    // The third language, named by its UTF-8 bytes as loadLanguage receives it.
    const QString chinese = QString::fromUtf8("\xe7\xae\x80\xe4\xbd\x93\xe4\xb8\xad\xe6\x96\x87");
    for (const QString& language :
         {QStringLiteral("English"), QStringLiteral("Deutsch"), chinese}) {
        // The list of a 1366 x 768 screen at scale 2 as the window lays it out (683 px less
        // the page column and the margins), and a little wider.
        QTest::newRow(qPrintable(language + ", list at 1366x768 scale 2")) << language << 420;
        // 500 is the widest width the compact check below still treats as narrow.
        QTest::newRow(qPrintable(language + ", narrow list")) << language << 500;
        QTest::newRow(qPrintable(language + ", the window's list")) << language << 790;
        QTest::newRow(qPrintable(language + ", wide list")) << language << 1400;
    }
}

void tst_DeviceList::longTextsElided()
{
    QFETCH(QString, language);
    QFETCH(int, width);
    m_ctl->localModel()->loadLanguage(language);

    // Six repeats of a phrase: far wider than any card.
    const QString longName = QStringLiteral("A very long camera name ").repeated(6).trimmed();
    // A version of 80 sevens after its prefix, so the version label must elide as well.
    const QString longVersion = QStringLiteral("V1.0-build-") + QString(80, QLatin1Char('7'));
    AArray devices = numberedDevices(3);
    devices[0]["usb-name"] = longName;
    devices[1]["usb-name"] = QStringLiteral("Cam");
    devices[1]["usb-version"] = longVersion;
    devices[2]["usb-name"] = QString::fromUtf16(u"\u9ad8\u6e05\u6444\u50cf\u5934");
    ShownList shown(width);
    shown.list->showDevices(devices);
    QVERIFY(shown.exposed());
    const QList<CDeviceView*> cards = shown.list->cards();
    QCoreApplication::processEvents();

    QScrollArea* area = shown.area();
    // No horizontal scroll bar means every card fits the viewport's width; the message gives the
    // width the first card needs.
    QVERIFY2(!area->horizontalScrollBar()->isVisible(),
             qPrintable(
                 QStringLiteral("a card needs %1 px").arg(cards.at(0)->minimumSizeHint().width())));
    // The viewport's right edge in window coordinates, compared against each card's right side.
    const int viewportRight =
        area->viewport()->mapTo(&shown.window, QPoint(0, 0)).x() + area->viewport()->width();
    int buttonLeft = -1;
    for (CDeviceView* card : cards) {
        QVERIFY(shown.inWindow(card).right() < viewportRight);
        // The buttons line up from card to card, whatever their names.
        const int left = shown.inWindow(card->updateButton()).left();
        if (buttonLeft < 0)
            buttonLeft = left;
        // Each card's Update button starts at the same x as the first card's.
        QCOMPARE(left, buttonLeft);
        QVERIFY(shown.inWindow(card->updateButton()).right() < viewportRight);
    }

    // The whole text stays in the label and comes as its tooltip.
    auto* name = CPageFixture::child<CLabel>(cards.at(0), "lblDeviceUVCName");
    QCOMPARE(name->text(), longName);
    // The label keeps the whole text while drawing it cut; isElided reports the cut.
    QVERIFY(name->isElided());
    // A tooltip event at a point inside the label, which must answer with its whole text.
    QHelpEvent help(QEvent::ToolTip, QPoint(2, 2), name->mapToGlobal(QPoint(2, 2)));
    QCoreApplication::sendEvent(name, &help);
    QCOMPARE(QToolTip::text(), longName);
    // Hides the tooltip so it does not carry over into the next row.
    QToolTip::hideText();
    auto* version = CPageFixture::child<CLabel>(cards.at(1), "lblCurVerNo");
    QCOMPARE(version->text(), longVersion);
    QVERIFY(version->isElided());
    // A narrow list leaves the pictures out before it cuts names to a letter; the window's
    // list keeps them.
    for (CDeviceView* card : cards)
        QCOMPARE(card->isCompact(), width <= 500);
    // Names matter more than their captions: a short name and serial stay whole at every
    // width, the captions give way first.
    for (int i : {1, 2}) {
        // Cards 1 and 2 have short names; card 0 is left out, since its long name is meant to
        // elide.
        for (const char* label : {"lblDeviceUVCName", "lblDeviceSerialNum"})
            QVERIFY2(!CPageFixture::child<CLabel>(cards.at(i), label)->isElided(),
                     qPrintable(QStringLiteral("card %1 %2").arg(i).arg(label)));
    }
    // In a list of the window's width a short name is not cut, nor a caption.
    if (width >= 790) {
        // At the window's width and wider, card 1's name and captions stay whole too.
        for (const char* label : {"lblDeviceUVCName", "lblDeviceName", "lblCurVersion"})
            QVERIFY2(!CPageFixture::child<CLabel>(cards.at(1), label)->isElided(), label);
    }
}

QTEST_MAIN(tst_DeviceList)
#include "tst_devicelist.moc"
