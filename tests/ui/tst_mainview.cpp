// The main view and the content view: content modes, page switching, the controller's
// task states, retranslation in every shipped language and the keyboard path.
#include "CButton.h"
#include "CContentView.h"
#include "CController.h"
#include "CDeviceListView.h"
#include "CDeviceView.h"
#include "CGuiFrontEnd.h"
#include "CImage.h"
#include "CInfoView.h"
#include "CLabel.h"
#include "CLocalModel.h"
#include "CMainView.h"
#include "CPageFixture.h"
#include "CSettingView.h"
#include "CSettings.h"
#include "CTestEnv.h"
#include "CTitleBar.h"
#include "CUsrImg.h"
#include "CWindow.h"

#include <QAction>
#include <QComboBox>
#include <QApplication>
#include <QFile>
#include <QMenu>
#include <QSystemTrayIcon>
#include <QPointer>
#include <QSignalSpy>
#include <QTableWidget>
#include <QTextDocumentFragment>
#include <QXmlStreamReader>
#include <QtTest>

namespace {

// One device record with the keys the views read. The installed and offered versions are given
// separately, so the caller decides whether the card offers newer firmware.
AArray device(const char* serial, const char* current, const char* offered, int pid = 1)
{
    AArray record;
    record.set("usb-name", "UVC Camera").set("usb-serialNum", serial);
    record.set("usb-vid", 0x0c45).set("usb-pid", pid);
    record.set("usb-version", current).set("new-version", offered);
    return record;
}

// Devices named SN0, SN1, … with the index as pid, each at V1.0 and offered V1.1, so every card
// offers an update. For example, deviceList(2)[1] has serial SN1 and pid 1.
AArray deviceList(int count)
{
    AArray list;
    for (int i = 0; i < count; ++i) {
        const QByteArray serial = "SN" + QByteArray::number(i);
        list.append(device(serial.constData(), "V1.0", "V1.1", i));
    }
    return list;
}

// The shipped translation of a key, read straight from the language file.
QString shippedText(const QString& language, const QString& key)
{
    // Reads the file straight from the languages folder rather than through the local model, so a
    // wrong key mapping in the view cannot hide behind the same mapping. A missing file gives a
    // null string.
    QFile file(CController::getPath(PATH_LANGUAGES) + '/' + language + ".xml");
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    QXmlStreamReader xml(&file);
    // The first start element is the language root; the loop below then walks its children.
    xml.readNextStartElement(); // the root
    while (xml.readNextStartElement()) {
        // Keys match without regard to case, and the first matching element wins; any other
        // element is skipped whole, so its text is never taken for a key.
        if (xml.name().compare(key, Qt::CaseInsensitive) == 0)
            return xml.readElementText();
        xml.skipCurrentElement();
    }
    return QString();
}

} // namespace

// Qt Test cases for CContentView and CMainView: page and mode switching, task states from the
// controller, translations, keyboard focus, the tray and pages made after the first screen.
class tst_MainView : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanupTestCase();

    void startsWithWaitingOnly();
    void modeAndPage_data();
    void modeAndPage();
    void pageSurvivesModeChange_data();
    void pageSurvivesModeChange();
    void pageSwitchKeepsCards();
    void updateTaskState_data();
    void updateTaskState();
    void versionsKeptWithoutBothKeys_data();
    void versionsKeptWithoutBothKeys();
    void waitingCreatedOnce();
    void retranslateShippedLanguages_data();
    void retranslateShippedLanguages();
    void missingTranslationsShowKeys();
    void failedCardSaysWhy_data();
    void failedCardSaysWhy();
    void tabReachesEveryButton_data();
    void tabReachesEveryButton();
    void startFocus_data();
    void startFocus();
    void serverNoticeTimes_data();
    void serverNoticeTimes();
    void windowIdentity_data();
    void windowIdentity();
    void trayToolTip_data();
    void trayToolTip();
    void trayMenu();
    void trayNoticeOnce();
    void keyPressesCardUpdate_data();
    void keyPressesCardUpdate();
    void pageRequestsLeaveByMainView_data();
    void pageRequestsLeaveByMainView();
    void laterPagesHearWhatCameBefore_data();
    void laterPagesHearWhatCameBefore();
    void historyReadWhenPageMade_data();
    void historyReadWhenPageMade();
    void leftColumnPicturesWhenShown_data();
    void leftColumnPicturesWhenShown();

private:
    // The content view is reached through the main view each time, so a test always sees the view
    // currently owned by m_view.
    CContentView* content() const { return m_view->contentView(); }
    void selectPage(const char* button);

    CPageFixture m_page;
    CController* m_ctl = nullptr;
    // The main view is shared by every case that uses m_view; init() resets its language, but its
    // mode, page and cards carry over from case to case.
    CMainView* m_view = nullptr;
};

void tst_MainView::initTestCase()
{
    // English is the starting language; tests that change it rely on init() to bring it back.
    QVERIFY(m_page.setUp(QStringLiteral("English")));
    m_ctl = m_page.controller();
    m_view = m_ctl->mainView();
    QVERIFY(m_view);
    QVERIFY(content());
}

void tst_MainView::init()
{
    // Qt Test calls init() before each data row too, so every row starts in English with the views
    // retranslated.
    m_ctl->localModel()->loadLanguage(QStringLiteral("English"));
    m_view->retranslate();
}

void tst_MainView::cleanupTestCase()
{
    m_page.tearDown();
}

// A failed QVERIFY here records the failure and returns from this helper only; the calling test
// then goes on.
void tst_MainView::selectPage(const char* button)
{
    auto* page = CPageFixture::child<CButton>(content(), button);
    QVERIFY(page);
    page->click();
}

void tst_MainView::startsWithWaitingOnly()
{
    // A fresh view, never shown, so isVisibleTo() is used: it checks visibility relative to the
    // view without showing a window.
    CContentView view;
    QCOMPARE(view.mode(), 0);
    QCOMPARE(view.page(), 1);
    QVERIFY(!CPageFixture::child<QWidget>(&view, "wgtLeft")->isVisibleTo(&view));
    QVERIFY(!view.deviceList()->isVisibleTo(&view));
    QVERIFY(!view.settingView()->isVisibleTo(&view));
    QVERIFY(!view.infoView()->isVisibleTo(&view));
    QVERIFY(view.waiting() && view.waiting()->isVisibleTo(&view));
    QVERIFY(CPageFixture::child<CButton>(&view, "btnFW")->isChecked());
    QVERIFY(!CPageFixture::child<CButton>(&view, "btnSetting")->isChecked());
    QVERIFY(!CPageFixture::child<CButton>(&view, "btnInfo")->isChecked());
}

void tst_MainView::modeAndPage_data()
{
    // In the rows, pages are numbered 1 for firmware, 2 for settings and 4 for information.
    QTest::addColumn<int>("mode");
    QTest::addColumn<QString>("button");
    QTest::addColumn<int>("page");
    QTest::addColumn<bool>("left");
    QTest::addColumn<QString>("shown"); // the one page shown, or "waiting"

    // In mode 0 the left column is hidden and the waiting image is shown whichever page is chosen.
    // In mode 1 the settings and info pages appear at once, while the firmware page still shows
    // the waiting image. In mode 2 each button shows its own page.
    QTest::newRow("checking, FW chosen") << 0 << "btnFW" << 1 << false << "waiting";
    QTest::newRow("checking, settings chosen: no page")
        << 0 << "btnSetting" << 2 << false << "waiting";
    QTest::newRow("checking, info chosen: no page") << 0 << "btnInfo" << 4 << false << "waiting";
    QTest::newRow("scanning, FW chosen: animation") << 1 << "btnFW" << 1 << true << "waiting";
    QTest::newRow("scanning, settings chosen at once")
        << 1 << "btnSetting" << 2 << true << "settings";
    QTest::newRow("scanning, info chosen at once") << 1 << "btnInfo" << 4 << true << "info";
    QTest::newRow("ready, FW chosen") << 2 << "btnFW" << 1 << true << "devices";
    QTest::newRow("ready, settings chosen") << 2 << "btnSetting" << 2 << true << "settings";
    QTest::newRow("ready, info chosen") << 2 << "btnInfo" << 4 << true << "info";
}

void tst_MainView::modeAndPage()
{
    QFETCH(int, mode);
    QFETCH(QString, button);
    QFETCH(int, page);
    QFETCH(bool, left);
    QFETCH(QString, shown);

    CContentView view;
    view.setMode(mode, true, deviceList(2));
    CPageFixture::child<CButton>(&view, button.toLatin1().constData())->click();

    QCOMPARE(view.page(), page);
    QCOMPARE(view.mode(), mode);
    // Only the clicked button is checked; the page buttons act as one exclusive group.
    for (const char* name : {"btnFW", "btnSetting", "btnInfo"})
        QCOMPARE(CPageFixture::child<CButton>(&view, name)->isChecked(),
                 button == QLatin1String(name));
    QCOMPARE(CPageFixture::child<QWidget>(&view, "wgtLeft")->isVisibleTo(&view), left);
    QCOMPARE(view.deviceList()->isVisibleTo(&view), shown == "devices");
    QCOMPARE(view.settingView()->isVisibleTo(&view), shown == "settings");
    QCOMPARE(view.infoView()->isVisibleTo(&view), shown == "info");
    QCOMPARE(view.waiting()->isVisibleTo(&view), shown == "waiting");
}

void tst_MainView::pageSurvivesModeChange_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<int>("page");
    QTest::newRow("settings") << "btnSetting" << 2;
    QTest::newRow("info") << "btnInfo" << 4;
    QTest::newRow("FW") << "btnFW" << 1;
}

void tst_MainView::pageSurvivesModeChange()
{
    QFETCH(QString, button);
    QFETCH(int, page);

    CContentView view;
    // Mode 1 is set first so the settings and info buttons can be chosen before the cycle.
    view.setMode(1, false, AArray());
    CPageFixture::child<CButton>(&view, button.toLatin1().constData())->click();
    // The mode runs through every value, back to checking and forward again, and the chosen page
    // and its checked button must survive each change.
    for (int mode : {0, 1, 2, 0, 2}) {
        view.setMode(mode, true, deviceList(1));
        QCOMPARE(view.page(), page);
        QVERIFY(CPageFixture::child<CButton>(&view, button.toLatin1().constData())->isChecked());
    }
    // The last mode in the cycle is 2, where each page is actually shown, so exactly the chosen
    // page is visible.
    QCOMPARE(view.settingView()->isVisibleTo(&view), page == 2);
    QCOMPARE(view.infoView()->isVisibleTo(&view), page == 4);
    QCOMPARE(view.deviceList()->isVisibleTo(&view), page == 1);
}

void tst_MainView::pageSwitchKeepsCards()
{
    m_view->updateTaskState(TASK_CHECK_ALL, 2, deviceList(3));
    // Posted deferred deletes are run at once, so any card that deleteLater scheduled is really
    // destroyed before the pointers are taken.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    const QList<CDeviceView*> before = content()->deviceList()->cards();
    QCOMPARE(before.size(), 3);
    // Each QPointer turns null if its card is destroyed, which catches a card being deleted and
    // another one made at the same address.
    QList<QPointer<CDeviceView>> guards;
    for (CDeviceView* card : before)
        guards.append(card);

    for (const char* button : {"btnSetting", "btnFW", "btnInfo", "btnFW"})
        selectPage(button);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

    // After four page switches and another flush of deferred deletes, the same card objects must
    // be in the list, in the same order.
    QCOMPARE(content()->deviceList()->cards(), before);
    for (const QPointer<CDeviceView>& guard : guards)
        QVERIFY(!guard.isNull());
}

void tst_MainView::updateTaskState_data()
{
    QTest::addColumn<int>("task");
    QTest::addColumn<int>("kind");
    QTest::addColumn<int>("mode");
    QTest::addColumn<int>("cards");

    // Before each row: mode ready (2) with one card.
    QTest::newRow("check started") << 1 << 3 << 0 << 1;
    // Kind 4 (scanning) keeps the old card; kind 2 rebuilds the list from the two new devices;
    // kind 3 returns to checking. Tasks 3, 4 and 0, and kinds 1 and 7, must leave mode 2 and the
    // card untouched.
    QTest::newRow("check: versions known") << 1 << 4 << 1 << 1;
    QTest::newRow("check: list ready") << 1 << 2 << 2 << 2;
    QTest::newRow("refresh: scan started") << 2 << 4 << 1 << 1;
    QTest::newRow("refresh: list ready") << 2 << 2 << 2 << 2;
    QTest::newRow("detection: catalogs fetched") << 5 << 4 << 1 << 1;
    QTest::newRow("detection: list ready") << 5 << 2 << 2 << 2;
    QTest::newRow("device update task ignored") << 3 << 2 << 2 << 1;
    QTest::newRow("device update task start ignored") << 3 << 3 << 2 << 1;
    QTest::newRow("application update task ignored") << 4 << 4 << 2 << 1;
    QTest::newRow("no task ignored") << 0 << 2 << 2 << 1;
    QTest::newRow("kind 1 ignored") << 1 << 1 << 2 << 1;
    QTest::newRow("unknown kind ignored") << 2 << 7 << 2 << 1;
}

void tst_MainView::updateTaskState()
{
    QFETCH(int, task);
    QFETCH(int, kind);
    QFETCH(int, mode);
    QFETCH(int, cards);

    // The firmware page is chosen first because the shared view keeps whatever page an earlier
    // case left.
    selectPage("btnFW");
    // Every row starts from task 1, kind 2 with one device: mode 2 and a single card.
    m_view->updateTaskState(1, 2, deviceList(1));
    QCOMPARE(content()->mode(), 2);
    const QList<CDeviceView*> before = content()->deviceList()->cards();

    m_view->updateTaskState(task, kind, deviceList(2));
    QCOMPARE(content()->mode(), mode);
    QCOMPARE(content()->deviceList()->cards().size(), cards);
    // When the count stays at one, the card pointers are compared too, proving the card was kept
    // rather than rebuilt with the same data.
    if (cards == 1)
        QCOMPARE(content()->deviceList()->cards(), before);
}

void tst_MainView::versionsKeptWithoutBothKeys_data()
{
    QTest::addColumn<QString>("json");
    // Each record lacks at least one of curVer and newVer, so none may change the application
    // versions shown on the settings page.
    QTest::newRow("empty record") << "{}";
    QTest::newRow("installed version only") << R"({"curVer": "3.0.0"})";
    QTest::newRow("offered version only") << R"({"newVer": "3.0.0"})";
    QTest::newRow("device list instead of versions") << R"([{"usb-serialNum": "A"}])";
}

void tst_MainView::versionsKeptWithoutBothKeys()
{
    QFETCH(QString, json);
    auto* current = CPageFixture::child<CLabel>(content(), "lblAppCurVerNo");
    auto* offered = CPageFixture::child<CLabel>(content(), "lblAppNewVerNo");
    auto* update = CPageFixture::child<CButton>(content()->settingView(), "btnUpdate");

    // A record with both keys sets both labels and enables the application Update button; the
    // row's record then has to leave all three as they are.
    m_view->updateTaskState(TASK_CHECK_ALL, 4,
                            AArray::fromJson(R"({"curVer": "1.0.0", "newVer": "1.2.0"})"));
    QCOMPARE(current->text(), "1.0.0");
    QCOMPARE(offered->text(), "1.2.0");
    QVERIFY(update->isEnabled());

    m_view->updateTaskState(TASK_REFRESH_DEVICES, 4, AArray::fromJson(json));
    // The kind-4 phase still moves the view into scanning mode even though the versions are kept.
    QCOMPARE(content()->mode(), 1);
    QCOMPARE(current->text(), "1.0.0");
    QCOMPARE(offered->text(), "1.2.0");
    QVERIFY(update->isEnabled());
    QVERIFY(m_view->hasNewApp());
}

void tst_MainView::waitingCreatedOnce()
{
    // Kind 3 starts a check and shows the waiting image; its path is fixed under the application
    // folder, and 2 is its expected mode value.
    m_view->updateTaskState(TASK_CHECK_ALL, 3, AArray());
    CImage* waiting = content()->waiting();
    QVERIFY(waiting);
    QCOMPARE(waiting->path(), m_page.env()->appFolder() + "/res/css/image/waiting.gif");
    QCOMPARE(waiting->mode(), 2);
    // findChildren searches recursively, so exactly one CImage under the content view means no
    // phase made a second waiting image. The last kind is 3, so the image is visible at the end.
    for (int kind : {4, 2, 3, 4, 2, 3})
        m_view->updateTaskState(TASK_CHECK_ALL, kind, AArray());
    QCOMPARE(content()->waiting(), waiting);
    QCOMPARE(content()->findChildren<CImage*>().size(), 1);
    QVERIFY(waiting->isVisibleTo(content()));
}

void tst_MainView::retranslateShippedLanguages_data()
{
    QTest::addColumn<QString>("language");
    // One after the other in the same process: no restart between them.
    QTest::newRow("German") << "Deutsch";
    QTest::newRow("Simplified Chinese") << QString::fromUtf8("简体中文");
    QTest::newRow("English") << "English";
    QTest::newRow("German again") << "Deutsch";
}

void tst_MainView::retranslateShippedLanguages()
{
    QFETCH(QString, language);
    // Two cards are made first, so the rows for parent "card" have a card to read.
    m_view->updateTaskState(TASK_CHECK_ALL, 2, deviceList(2));
    m_ctl->localModel()->loadLanguage(language);
    m_view->retranslate();

    // The parent is empty for the device list, "card" for the last card, or the settings or info
    // view; each key is the language file's key for that widget.
    const struct
    {
        const char* parent;
        const char* widget;
        const char* key;
    } labels[] = {{"", "lblDevice", "Device"},
                  {"", "lblFW", "FirmWare"},
                  {"", "btnRefresh", "Refresh"},
                  {"card", "lblDeviceName", "Device_Name"},
                  {"card", "lblSerialNum", "SerialNum"},
                  {"card", "lblCurVersion", "Currtent_Version"},
                  {"card", "lblNewVersion", "New_Version"},
                  {"card", "btnUpdate", "Update"},
                  {"settings", "lblSettings", "Setting"},
                  {"settings", "lblLanguage", "Language"},
                  {"settings", "lblApplication", "Application"},
                  {"settings", "btnExport", "Export"},
                  {"info", "lblInfo", "Information_Center"},
                  {"info", "lblManual", "Manual"},
                  {"info", "lblFAQ", "FAQ"},
                  {"info", "lblProblem", "Problem_Suggestion"},
                  {"info", "lblEmail", "Email_to"},
                  {"info", "btnVisitFAQ", "Go"}};
    for (const auto& label : labels) {
        QObject* parent = content()->deviceList();
        if (qstrcmp(label.parent, "card") == 0)
            parent = content()->deviceList()->cards().last();
        else if (qstrcmp(label.parent, "settings") == 0)
            parent = content()->settingView();
        else if (qstrcmp(label.parent, "info") == 0)
            parent = content()->infoView();
        auto* widget = parent->findChild<QWidget*>(QString::fromLatin1(label.widget));
        QVERIFY2(widget, label.widget);
        QString text = widget->property("text").toString();
        // The contact text carries its address as a mailto: link; what it reads is compared.
        if (qstrcmp(label.widget, "lblEmail") == 0)
            text = QTextDocumentFragment::fromHtml(text).toPlainText();
        // An empty expected text would mean the key is absent from the file, which would let a
        // label showing nothing pass, so it is rejected first.
        const QString expected = shippedText(language, QString::fromLatin1(label.key));
        QVERIFY(!expected.isEmpty());
        QCOMPARE(text, expected);
    }
    // The FAQ label is the shipped text with every percent sign removed, the same rule the
    // information page tests check.
    const QString faq = shippedText(language, "Visit_FAQ_website");
    QCOMPARE(CPageFixture::child<CLabel>(content(), "lblVisitFAQ")->text(),
             QString(faq).remove('%'));

    // Icon-only buttons: their names follow the language too.
    CTitleBar* bar = m_ctl->mainWindow()->titleBar();
    // Icon-only buttons are checked on both accessible name and tool tip, across the title bar,
    // the page buttons and the first card's status marks.
    QCOMPARE(bar->closeButton()->accessibleName(), shippedText(language, "Close"));
    QCOMPARE(bar->minButton()->toolTip(), shippedText(language, "Minimize"));
    QCOMPARE(CPageFixture::child<CButton>(content(), "btnFW")->accessibleName(),
             shippedText(language, "FirmWare"));
    QCOMPARE(CPageFixture::child<CButton>(content(), "btnSetting")->toolTip(),
             shippedText(language, "Setting"));
    QCOMPARE(CPageFixture::child<CButton>(content(), "btnInfo")->accessibleName(),
             shippedText(language, "Information_Center"));
    CDeviceView* card = content()->deviceList()->cards().first();
    QCOMPARE(CPageFixture::child<CButton>(card, "btnStatusOK")->accessibleName(),
             shippedText(language, "Update_Succeeded"));
    QCOMPARE(CPageFixture::child<CButton>(card, "btnStatusFail")->toolTip(),
             shippedText(language, "Update_Failed"));
}

void tst_MainView::missingTranslationsShowKeys()
{
    m_view->updateTaskState(TASK_CHECK_ALL, 2, deviceList(1));
    // With an empty language every lookup misses, so each label must show its key verbatim,
    // including the Currtent_Version key as spelled.
    m_page.useEmptyLanguage();
    m_view->retranslate();

    CDeviceView* card = content()->deviceList()->cards().first();
    QCOMPARE(CPageFixture::child<CLabel>(card, "lblDeviceName")->text(), "Device_Name");
    QCOMPARE(CPageFixture::child<CLabel>(card, "lblCurVersion")->text(), "Currtent_Version");
    QCOMPARE(CPageFixture::child<CLabel>(content(), "lblFW")->text(), "FirmWare");
    QCOMPARE(CPageFixture::child<CLabel>(content(), "lblSettings")->text(), "Setting");
    QCOMPARE(CPageFixture::child<CLabel>(content(), "lblInfo")->text(), "Information_Center");
    QCOMPARE(CPageFixture::child<CLabel>(content(), "lblVisitManual")->text(),
             "Visit_Manual_website");
    QCOMPARE(CPageFixture::child<CLabel>(content(), "lblProblem")->text(), "Problem_Suggestion");
    QCOMPARE(m_ctl->mainWindow()->titleBar()->closeButton()->toolTip(), "Close");
    QCOMPARE(CPageFixture::child<CButton>(card, "btnStatusFail")->accessibleName(),
             "Update_Failed");
}

void tst_MainView::failedCardSaysWhy_data()
{
    QTest::addColumn<QString>("language");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<UpdateFailure>("kind");
    QTest::addColumn<QString>("reason");
    QTest::addColumn<QString>("advice");
    // next is a raw DeviceState value sent after the failure, with 0 meaning none. The row names
    // give 1 as pending, 16 as downloading and 2 as updating.
    QTest::addColumn<int>("next");

    const QString network = "Check the network, then try the update again.";
    const QString replug = "Unplug the camera, plug it in again, then try the update again.";
    const QString exportLog =
        "Try the update again; if it fails again, export the log on the Settings page.";
    // The advice follows the failure kind in the loaded language, while the reason is shown just
    // as given. For example, the German row pairs DeviceGone with a burn message and still expects
    // the replug advice.
    QTest::newRow("download failed: check the network")
        << "English" << false << UpdateFailure::Download
        << "'http://127.0.0.1:9/fw.7z' not downloaded (HTTP 404)" << network << 0;
    QTest::newRow("checksum mismatch: check the network")
        << "English" << false << UpdateFailure::Download << "firmware file not downloaded"
        << network << 0;
    QTest::newRow("device not back: replug")
        << "English" << false << UpdateFailure::DeviceGone
        << "[readDeviceVersion][SN0]Set port...[fail][Err:-5] (not back within 5 s)" << replug
        << 0;
    QTest::newRow("burn failed: retry, then export the log")
        << "English" << false << UpdateFailure::Burn << "the burn failed" << exportLog << 0;
    QTest::newRow("cameras in use: wait or close the other program")
        << "English" << false << UpdateFailure::InUse
        << "The cameras are in use by another run of the program (process 4242)."
        << "Wait until the other program is done with the cameras, or close it, then try the "
           "update again."
        << 0;
    QTest::newRow("advice in German, reason as the core gave it")
        << "Deutsch" << false << UpdateFailure::DeviceGone << "the burn failed"
        << "Trennen Sie die Kamera, schließen Sie sie wieder an und versuchen Sie die "
           "Aktualisierung erneut."
        << 0;
    QTest::newRow("advice in Chinese")
        << QString::fromUtf8("简体中文") << false << UpdateFailure::Download
        << "firmware file not downloaded" << QString::fromUtf8("请检查网络，然后重试更新。") << 0;
    QTest::newRow("pending hides the reason")
        << "English" << false << UpdateFailure::Burn << "the burn failed" << QString() << 1;
    QTest::newRow("downloading hides the reason")
        << "English" << false << UpdateFailure::Download << "firmware file not downloaded"
        << QString() << 16;
    QTest::newRow("updating hides the reason")
        << "English" << false << UpdateFailure::DeviceGone << "the burn failed" << QString() << 2;
    // A success with UpdateFailure::None must show neither label.
    QTest::newRow("a success shows nothing")
        << "English" << true << UpdateFailure::None << QString() << QString() << 0;
}

// The core's failure reaches the card through the front end: its reason under the bar, and
// what to try in the window's language; the next update of the card hides both.
void tst_MainView::failedCardSaysWhy()
{
    QFETCH(QString, language);
    QFETCH(bool, ok);
    QFETCH(UpdateFailure, kind);
    QFETCH(QString, reason);
    QFETCH(QString, advice);
    QFETCH(int, next);

    m_ctl->localModel()->loadLanguage(language);
    m_view->retranslate();
    const AArray devices = deviceList(2);
    m_view->updateTaskState(TASK_CHECK_ALL, 2, devices);
    // The second device is the target, so its card is cards().at(1); the first card stays
    // untouched and is checked below.
    const AArray target = devices.list().at(1).array();
    CDeviceView* card = content()->deviceList()->cards().at(1);
    CDeviceView* other = content()->deviceList()->cards().at(0);
    auto* reasonLabel = CPageFixture::child<CLabel>(card, "lblFailReason");
    auto* adviceLabel = CPageFixture::child<CLabel>(card, "lblFailAdvice");
    QVERIFY(reasonLabel && adviceLabel);
    QVERIFY(reasonLabel->isHidden() && adviceLabel->isHidden());

    // The failed or succeeded state comes first, then updateEnded with the reason and kind, in the
    // order the controller's signals carry them.
    emit m_ctl->deviceStateChanged(target, ok ? DEVICE_SUCCEEDED : DEVICE_FAILED);
    emit m_ctl->updateEnded(target, ok, reason, kind);
    if (next != 0)
        emit m_ctl->deviceStateChanged(target, DeviceState(next));

    // The labels show only for a failure that no later state change followed.
    const bool shown = !ok && next == 0;
    QCOMPARE(!reasonLabel->isHidden(), shown);
    QCOMPARE(!adviceLabel->isHidden(), shown);
    if (shown) {
        QCOMPARE(reasonLabel->text(), reason);
        QCOMPARE(adviceLabel->text(), advice);
        QVERIFY(reasonLabel->wordWrap() && adviceLabel->wordWrap());
        // The mark keeps its tooltip.
        QCOMPARE(CPageFixture::child<CButton>(card, "btnStatusFail")->toolTip(),
                 shippedText(language, "Update_Failed"));
    }
    // Only the failed camera's card says it.
    QVERIFY(CPageFixture::child<CLabel>(other, "lblFailReason")->isHidden());
    QVERIFY(CPageFixture::child<CLabel>(other, "lblFailAdvice")->isHidden());
}

void tst_MainView::tabReachesEveryButton_data()
{
    QTest::addColumn<QString>("page");
    QTest::addColumn<QStringList>("buttons"); // after the title bar and the page buttons

    // The second card offers nothing newer: its disabled button is no Tab stop. Two cards
    // offer newer firmware, so Update all is there, left of Refresh.
    QTest::newRow("device page") << "btnFW"
                                 << QStringList{"card 0", "card 2", "btnUpdateAll", "btnRefresh"};
    // The order is the on-screen order of the settings page's controls, ending with the history
    // table.
    QTest::newRow("settings page")
        << "btnSetting"
        << QStringList{"cbxLanguage", "chkAutostart", "cbxChannel", "chkReports",
                       "btnReportExample", "btnUpdate", "btnExport", "btnOpenFolder", "tblHistory"};
    // The support address is a link, reached by Tab like the buttons.
    QTest::newRow("information page")
        << "btnInfo" << QStringList{"btnVisitManual", "btnVisitFAQ", "lblEmail"};
}

void tst_MainView::tabReachesEveryButton()
{
    QFETCH(QString, page);
    QFETCH(QStringList, buttons);

    CWindow* window = m_ctl->mainWindow();
    AArray devices = deviceList(3);
    // The second device is offered the version it already has, so its update button is disabled
    // and drops out of the Tab chain.
    devices[1]["new-version"] = "V1.0";
    // A record with both application versions makes the settings page's btnUpdate enabled, so it
    // is a Tab stop there.
    m_view->updateTaskState(TASK_CHECK_ALL, 4,
                            AArray::fromJson(R"({"curVer": "1", "newVer": "2"})"));
    m_view->updateTaskState(TASK_CHECK_ALL, 2, devices);
    selectPage(page.toLatin1().constData());
    // Keyboard focus moves only in an active window, so the window is shown and waited for before
    // any Tab.
    window->show();
    QApplication::setActiveWindow(window);
    QVERIFY(QTest::qWaitForWindowActive(window));
    // Deferred deletes are flushed so that cards replaced by the list update are gone and cannot
    // sit in the focus chain.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

    CTitleBar* bar = window->titleBar();
    // The chain starts with the three page buttons, 1, 2 and 4, ahead of the page's own controls.
    QList<QWidget*> expected{content()->pageButton(1), content()->pageButton(2),
                             content()->pageButton(4)};
    const QList<CDeviceView*> cards = content()->deviceList()->cards();
    for (const QString& name : buttons) {
        QWidget* widget = nullptr;
        // "card N" names that card's update button; for example, "card 2" is the third card, one
        // of the two with newer firmware.
        if (name.startsWith("card "))
            widget = cards.at(name.mid(5).toInt())->updateButton();
        else if (page == "btnFW")
            widget =
                CPageFixture::child<QWidget>(content()->deviceList(), name.toLatin1().constData());
        else if (page == "btnSetting")
            widget =
                CPageFixture::child<QWidget>(content()->settingView(), name.toLatin1().constData());
        else
            widget =
                CPageFixture::child<QWidget>(content()->infoView(), name.toLatin1().constData());
        QVERIFY2(widget, qPrintable(name));
        expected.append(widget);
    }
    // The title bar comes last: the page is what the window is for.
    expected << bar->minButton() << bar->closeButton();

    QWidget* first = content()->pageButton(1);
    first->setFocus(Qt::TabFocusReason);
    QTRY_COMPARE(QApplication::focusWidget(), first);
    QList<QWidget*> reached{QApplication::focusWidget()};
    // Tab is pressed expected.size() times, giving one more entry than expected. On the info page
    // that is 3 + 3 + 2 = 8 presses and 9 entries, and the ninth must be the first button again.
    for (int i = 1; i < expected.size() + 1; ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        reached.append(QApplication::focusWidget());
    }
    // One round: every button once, in the order of the eye, then back to the start.
    QCOMPARE(reached.mid(0, expected.size()), expected);
    QCOMPARE(reached.last(), first);
    window->hide();
}

void tst_MainView::startFocus_data()
{
    QTest::addColumn<QStringList>("offered"); // per card; "V1.0" is what each camera has
    QTest::addColumn<QString>("focus");        // "card N" or an object name

    // Each camera has V1.0, so a card counts as offering newer firmware when its entry differs
    // from V1.0; focus goes to the first such card's update button.
    QTest::newRow("first card offered newer firmware")
        << QStringList{"V1.1", "V1.0"} << "card 0";
    QTest::newRow("the second card is the first offered newer")
        << QStringList{"V1.0", "V1.2", "V1.1"} << "card 1";
    QTest::newRow("nothing newer: Refresh") << QStringList{"V1.0", "V1.0"} << "btnRefresh";
    QTest::newRow("no camera: Refresh") << QStringList{} << "btnRefresh";
}

// A new window starts with the focus on the window itself while it checks (a Space then
// does nothing), and on the first useful control once the list is there.
void tst_MainView::startFocus()
{
    QFETCH(QStringList, offered);
    QFETCH(QString, focus);

    CWindow window;
    CMainView view(&window);
    window.show();
    QApplication::setActiveWindow(&window);
    QVERIFY(QTest::qWaitForWindowActive(&window));
    // Before any list arrives, the window itself holds focus; Space pressed there must neither
    // minimise it nor change the title bar's state.
    QCOMPARE(QApplication::focusWidget(), static_cast<QWidget*>(&window));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
    QVERIFY(!window.isMinimized());
    QCOMPARE(window.titleBar()->state(), 0);

    AArray devices;
    // Devices SN0, SN1, … each have V1.0 installed and are offered the row's version.
    for (int i = 0; i < offered.size(); ++i) {
        const QByteArray serial = "SN" + QByteArray::number(i);
        devices.append(device(serial.constData(), "V1.0", offered.at(i).toLatin1().constData(), i));
    }
    view.updateTaskState(TASK_CHECK_ALL, TaskPhase::DeviceListReady, devices);
    QWidget* expected = nullptr;
    if (focus.startsWith("card "))
        expected = view.contentView()->deviceList()->cards().at(focus.mid(5).toInt())->updateButton();
    else
        expected = CPageFixture::child<QWidget>(view.contentView()->deviceList(),
                                                focus.toLatin1().constData());
    QVERIFY(expected);
    QTRY_COMPARE(QApplication::focusWidget(), expected);

    // A new list (a scan) replaces the cards: the focus goes to the new one, not round the
    // Tab chain to Minimize.
    view.updateTaskState(TASK_CHECK_ALL, TaskPhase::DeviceListReady, devices);
    // The second list rebuilt the cards, so the expected button is read again from the new card.
    if (focus.startsWith("card "))
        expected = view.contentView()->deviceList()->cards().at(focus.mid(5).toInt())->updateButton();
    QTRY_COMPARE(QApplication::focusWidget(), expected);
    // A Space on the focused widget must not minimise the window, which shows that focus did not
    // land on the title bar's Minimize button.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
    QVERIFY(!window.isMinimized());

    // A check hides the pages: the focus stays in the window, not on Minimize.
    view.contentView()->pageButton(CContentView::PAGE_SETTING)->setFocus(Qt::TabFocusReason);
    view.updateTaskState(TASK_CHECK_ALL, TaskPhase::CheckStarted, AArray());
    QCOMPARE(QApplication::focusWidget(), static_cast<QWidget*>(&window));
    view.updateTaskState(TASK_CHECK_ALL, TaskPhase::DeviceListReady, devices);
    QTRY_VERIFY(view.contentView()->deviceList()->isAncestorOf(QApplication::focusWidget()));

    // A later list leaves the focus where the user put it.
    QWidget* chosen = view.contentView()->pageButton(CContentView::PAGE_INFO);
    chosen->setFocus(Qt::TabFocusReason);
    view.updateTaskState(TASK_CHECK_ALL, TaskPhase::DeviceListReady, devices);
    // Pending events are run so that any queued focus change would happen before the comparison.
    QCoreApplication::processEvents();
    QCOMPARE(QApplication::focusWidget(), chosen);
    window.hide();
}

void tst_MainView::windowIdentity_data()
{
    QTest::addColumn<QString>("language");
    QTest::addColumn<QString>("title");
    QTest::newRow("English") << "English" << "UVC Updater";
    // German keeps the English window title; only the Chinese file translates it.
    QTest::newRow("German") << "Deutsch" << "UVC Updater";
    QTest::newRow("Chinese") << QString::fromUtf8("简体中文") << QString::fromUtf8("UVC 更新工具");
}

// The task bar's name for the window follows the language; its picture and desktop file
// name are the program's.
void tst_MainView::windowIdentity()
{
    QFETCH(QString, language);
    QFETCH(QString, title);
    m_ctl->localModel()->loadLanguage(language);
    m_view->retranslate();
    CWindow* window = m_ctl->mainWindow();
    QCOMPARE(window->windowTitle(), title);
    QCOMPARE(window->title(), title);
    QVERIFY(!window->windowIcon().isNull());
    QVERIFY(!window->windowIcon().availableSizes().isEmpty());
    // The desktop file name stays fixed whatever language is loaded.
    QCOMPARE(QGuiApplication::desktopFileName(), QStringLiteral("uvc-updater"));
}

void tst_MainView::serverNoticeTimes_data()
{
    QTest::addColumn<QString>("language");
    QTest::addColumn<QDateTime>("lastCheck");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<QString>("joined"); // the problem and the joint before the time

    const QString chinese = QString::fromUtf8("\xe7\xae\x80\xe4\xbd\x93\xe4\xb8\xad\xe6\x96\x87");
    // A fixed local time; the shown column is that time formatted as year-month-day and
    // hour:minute:second, the same in every language.
    const QDateTime morning(QDate(2026, 12, 16), QTime(9, 30, 5));
    // The time as the history table shows it, whatever the language or the system locale;
    // Chinese joins with its own full-width semicolon.
    QTest::newRow("English") << "English" << morning << "2026-12-16 09:30:05" << "Cannot reach; ";
    QTest::newRow("Deutsch") << "Deutsch" << morning << "2026-12-16 09:30:05" << "Cannot reach; ";
    QTest::newRow(qPrintable(chinese)) << chinese << morning << "2026-12-16 09:30:05"
                                       << QString::fromUtf8("Cannot reach\xef\xbc\x9b");
    // An invalid QDateTime stands for no successful check, and a fixed phrase takes the place of
    // the time.
    QTest::newRow("no check yet") << "English" << QDateTime() << "no check has worked yet"
                                  << "Cannot reach; ";
}

void tst_MainView::serverNoticeTimes()
{
    QFETCH(QString, language);
    QFETCH(QDateTime, lastCheck);
    QFETCH(QString, shown);
    QFETCH(QString, joined);
    m_ctl->localModel()->loadLanguage(language);
    m_view->retranslate();
    m_view->showServerProblem(QStringLiteral("Cannot reach"), lastCheck);
    auto* notice = m_ctl->mainWindow()->findChild<QLabel*>(QStringLiteral("lblServerNotice"));
    QVERIFY(notice);
    // The notice starts with the problem joined to the time and ends with the time, so only the
    // joint and the time format are checked, not the wording in between.
    QVERIFY2(notice->text().startsWith(joined), qPrintable(notice->text()));
    QVERIFY2(notice->text().endsWith(shown), qPrintable(notice->text()));
    // An empty problem hides the notice's parent widget, not just the label.
    m_view->showServerProblem(QString(), QDateTime());
    QVERIFY(notice->parentWidget()->isHidden());
}

void tst_MainView::trayToolTip_data()
{
    QTest::addColumn<QStringList>("offered"); // per card; each camera has "V1.0"
    QTest::addColumn<int>("updating");        // the card whose update runs, or -1
    QTest::addColumn<QString>("state");

    // The count is the number of cards whose offered version differs from V1.0; for example, V1.1,
    // V1.0 and V1.2 give 2 updates.
    QTest::newRow("two offers") << QStringList{"V1.1", "V1.0", "V1.2"} << -1
                                << "2 updates available";
    QTest::newRow("one offer") << QStringList{"V1.0", "V1.1"} << -1 << "1 update available";
    QTest::newRow("nothing newer") << QStringList{"V1.0", "V1.0"} << -1 << "Up to date";
    QTest::newRow("no camera") << QStringList{} << -1 << "Up to date";
    QTest::newRow("one updating") << QStringList{"V1.1", "V1.2"} << 0
                                  << QString::fromUtf8("Updating\u2026");
}

void tst_MainView::trayToolTip()
{
    QFETCH(QStringList, offered);
    QFETCH(int, updating);
    QFETCH(QString, state);

    auto* front = CGuiFrontEnd::attach(m_ctl);
    // The controller is shared across cases, so the tray is built only if an earlier case has not
    // built it already.
    if (!front->trayIcon())
        front->buildTray();
    AArray devices;
    for (int i = 0; i < offered.size(); ++i) {
        const QByteArray serial = "SN" + QByteArray::number(i);
        devices.append(device(serial.constData(), "V1.0", offered.at(i).toLatin1().constData(), i));
    }
    // The controller's signal is emitted rather than calling the view, so the tool tip is reached
    // through the front end's own connection.
    emit m_ctl->taskStateChanged(TASK_CHECK_ALL, TaskPhase::DeviceListReady, devices);
    if (updating >= 0)
        emit m_ctl->deviceStateChanged(devices.list().at(updating).array(), DEVICE_UPDATING);
    // QTRY_COMPARE retries while events are processed, since the tool tip may be set after the
    // signal returns; the prefix ends with an en dash.
    QTRY_COMPARE(front->trayIcon()->toolTip(), QStringLiteral("UVC Updater \u2013 ") + state);
    // The update's end ends "Updating".
    if (updating >= 0) {
        emit m_ctl->deviceStateChanged(devices.list().at(updating).array(), DEVICE_SUCCEEDED);
        QVERIFY(!front->trayIcon()->toolTip().contains(QString::fromUtf8("Updating")));
    }
}

void tst_MainView::trayMenu()
{
    auto* front = CGuiFrontEnd::attach(m_ctl);
    if (!front->trayIcon())
        front->buildTray();
    QStringList texts;
    // Separators are skipped, so only the three actions' texts are compared, in menu order.
    for (const QAction* action : front->trayIcon()->contextMenu()->actions()) {
        if (!action->isSeparator())
            texts << action->text();
    }
    QCOMPARE(texts, (QStringList{"Open", "Check now", "Exit"}));

    // Open shows the hidden window.
    CWindow* window = m_ctl->mainWindow();
    window->hide();
    front->trayIcon()->contextMenu()->actions().first()->trigger();
    QVERIFY(window->isVisible());
    // The window is hidden again so later cases start from the same hidden state.
    window->hide();
}

// Closing to the tray says so the first time only; the settings remember it.
void tst_MainView::trayNoticeOnce()
{
    auto* front = CGuiFrontEnd::attach(m_ctl);
    if (!front->trayIcon())
        front->buildTray();
    // The remembered flag is cleared first, so the first call below must report that it showed the
    // notice.
    m_ctl->setSetting("Global", "trayNoticeShown", QString());
    QVERIFY(front->tellStillRunning());
    QVERIFY(!front->tellStillRunning());
    // After the first notice the setting holds the text "true", which is what makes the second
    // call return false.
    QCOMPARE(m_ctl->getSetting("Global", "trayNoticeShown", QString()), QStringLiteral("true"));
}

void tst_MainView::keyPressesCardUpdate_data()
{
    QTest::addColumn<int>("key");
    QTest::newRow("Space") << int(Qt::Key_Space);
    QTest::newRow("Return") << int(Qt::Key_Return);
    QTest::newRow("keypad Enter") << int(Qt::Key_Enter);
}

void tst_MainView::keyPressesCardUpdate()
{
    QFETCH(int, key);
    CWindow* window = m_ctl->mainWindow();
    // Two cards with newer firmware, so the second card's update button is enabled and can take
    // focus.
    m_view->updateTaskState(TASK_CHECK_ALL, 2, deviceList(2));
    selectPage("btnFW");
    window->show();
    QApplication::setActiveWindow(window);
    QVERIFY(QTest::qWaitForWindowActive(window));

    QSignalSpy spy(m_view, &CMainView::btnUpdateClick);
    CButton* update = content()->deviceList()->cards().at(1)->updateButton();
    update->setFocus(Qt::TabFocusReason);
    QTRY_VERIFY(update->hasFocus());
    QTest::keyClick(update, Qt::Key(key));
    QCOMPARE(spy.count(), 1);
    const AArray sent = AArray::fromJson(spy.at(0).at(0).toString());
    // The signal carries the card's record as JSON; card 1 is SN1, whose pid is also 1 because
    // deviceList uses the index as pid.
    QCOMPARE(sent.value("usb-serialNum").toQString(), "SN1");
    QCOMPARE(sent.value("usb-pid").toInt(), 1);
    QCOMPARE(sent.value("usb-vid").toInt(), 0x0c45);
    window->hide();
}

void tst_MainView::pageRequestsLeaveByMainView_data()
{
    QTest::addColumn<QString>("request");
    QTest::newRow("refresh on the device page") << "refresh";
    QTest::newRow("update on a card") << "update";
    QTest::newRow("language on the settings page") << "language";
    QTest::newRow("application update on the settings page") << "app";
    QTest::newRow("web site on the info page") << "website";
}

// Each page says what was asked of it; the main view passes it on, once.
void tst_MainView::pageRequestsLeaveByMainView()
{
    QFETCH(QString, request);
    m_view->updateTaskState(TASK_CHECK_ALL, 2, deviceList(1));
    CDeviceListView* list = content()->findChild<CDeviceListView*>();
    CSettingView* settings = content()->findChild<CSettingView*>();
    CInfoView* info = content()->findChild<CInfoView*>();
    QVERIFY(list && settings && info);
    // Every request has its own spy, so each row checks that only the matching main-view signal
    // fired, exactly once.
    QSignalSpy refresh(m_view, &CMainView::btnRefreshClick);
    QSignalSpy update(m_view, &CMainView::btnUpdateClick);
    QSignalSpy language(m_view, &CMainView::languageChange);
    QSignalSpy app(m_view, &CMainView::btnUpdateAppClick);
    QSignalSpy website(m_view, &CMainView::btnVisitWebsiteClick);
    if (request == "refresh") {
        emit list->refreshClicked();
    } else if (request == "update") {
        // QTRY_COMPARE waits for the single card before its signal is emitted.
        QTRY_COMPARE(list->cards().size(), 1);
        emit list->cards().at(0)->updateClicked(QStringLiteral("{\"usb-serialNum\": \"SN0\"}"));
    } else if (request == "language") {
        emit settings->languageChanged(QStringLiteral("English"));
    } else if (request == "app") {
        emit settings->updateAppClicked();
    } else {
        emit info->visitWebsiteClicked(QStringLiteral("https://example.org/"));
    }
    QCOMPARE(refresh.count(), request == "refresh" ? 1 : 0);
    QCOMPARE(update.count(), request == "update" ? 1 : 0);
    QCOMPARE(language.count(), request == "language" ? 1 : 0);
    QCOMPARE(app.count(), request == "app" ? 1 : 0);
    QCOMPARE(website.count(), request == "website" ? 1 : 0);
    if (request == "update")
        QCOMPARE(update.at(0).at(0).toString(), "{\"usb-serialNum\": \"SN0\"}");
    if (request == "website")
        QCOMPARE(website.at(0).at(0).toString(), "https://example.org/");
}

void tst_MainView::laterPagesHearWhatCameBefore_data()
{
    QTest::addColumn<QString>("asked");
    QTest::newRow("made when asked for") << "asked";
    QTest::newRow("made after the first drawing") << "drawn";
}

// The settings and information pages are made after the first screen: the languages and
// the chosen one given before are there when they are, and a read-back before they are
// leaves the stored settings alone; their requests leave by the main view.
void tst_MainView::laterPagesHearWhatCameBefore()
{
    QFETCH(QString, asked);
    // The stored language is Deutsch before the view exists; the page must take that choice
    // without writing anything back.
    CSettings::instance().setValue(SettingKey::Language, QStringLiteral("Deutsch"));
    CWindow window;
    auto* view = new CMainView(&window);
    CContentView* page = view->contentView();
    // The settings page does not exist yet right after the main view is made.
    QVERIFY(!page->findChild<CSettingView*>());
    // Nothing to read back yet: a page made empty must not write its empty choice later.
    page->exchangeSettings(false);
    AArray names;
    for (const char* name : {"English", "Deutsch"})
        names.append(QString::fromLatin1(name));
    // The language list and the settings exchange are both given before the page exists; the page
    // must apply them when it is made.
    page->setLanguageList(names);
    page->exchangeSettings(true);
    CSettingView* settings = nullptr;
    // The "asked" row makes the page by requesting it; the other row shows the window and waits
    // for the page to be made after the first drawing.
    if (asked == "asked") {
        settings = page->settingView();
    } else {
        window.show();
        QTRY_VERIFY(page->findChild<CSettingView*>());
        settings = page->findChild<CSettingView*>();
    }
    QVERIFY(settings);
    auto* box = CPageFixture::child<QComboBox>(settings, "cbxLanguage");
    QCOMPARE(box->count(), 2);
    QCOMPARE(box->itemText(0), QStringLiteral("English"));
    QCOMPARE(box->itemText(1), QStringLiteral("Deutsch"));
    QCOMPARE(box->currentText(), QStringLiteral("Deutsch"));
    // The stored value is still Deutsch, so the earlier read-back with no page wrote nothing.
    QCOMPARE(CSettings::instance().value(SettingKey::Language), QStringLiteral("Deutsch"));
    QSignalSpy language(view, &CMainView::languageChange);
    emit settings->languageChanged(QStringLiteral("English"));
    QCOMPARE(language.count(), 1);
    // English is stored back so later cases start from the language initTestCase chose.
    CSettings::instance().setValue(SettingKey::Language, QStringLiteral("English"));
    delete view;
}

void tst_MainView::historyReadWhenPageMade_data()
{
    QTest::addColumn<QString>("asked");
    QTest::newRow("page made when asked for") << "asked";
    QTest::newRow("page made after the first drawing") << "drawn";
}

// The history file is not opened for the first screen: it is read once the settings page,
// which shows it, is made, and what it holds is there on the page.
void tst_MainView::historyReadWhenPageMade()
{
    QFETCH(QString, asked);
    CWindow window;
    auto* view = new CMainView(&window);
    CContentView* page = view->contentView();
    int reads = 0;
    // The reader counts its calls and returns one record; the count shows when, and how often, the
    // main view reads the history.
    view->readHistory([&reads] {
        ++reads;
        AArray record;
        record["start"] = QStringLiteral("2026-07-01T06:30:00Z");
        record["serial"] = QStringLiteral("SN-HIST");
        record["result"] = QStringLiteral("succeeded");
        AArray records;
        records.append(record);
        return records;
    });
    // Making the main view must not read the history.
    QCOMPARE(reads, 0);
    if (asked == "asked") {
        QVERIFY(page->settingView());
    } else {
        window.show();
        QTRY_VERIFY(page->findChild<CSettingView*>());
    }
    // One read in total, whether the page was asked for or made after drawing.
    QCOMPARE(reads, 1);
    auto* table = CPageFixture::child<QTableWidget>(page->settingView(), "tblHistory");
    QCOMPARE(table->rowCount(), 1);
    // Column 2 of the history table holds the serial.
    QCOMPARE(table->item(0, 2)->text(), QStringLiteral("SN-HIST"));
    delete view;
}

void tst_MainView::leftColumnPicturesWhenShown_data()
{
    QTest::addColumn<int>("mode");
    QTest::newRow("scanning before the first drawing") << 1;
    QTest::newRow("ready before the first drawing") << 2;
    QTest::newRow("checking, after the first drawing") << 0;
}

// The left column's logo and page buttons carry their classes (which give them their
// pictures) whenever the column is shown, also when it is shown before the first drawing,
// and after the first drawing in any case.
void tst_MainView::leftColumnPicturesWhenShown()
{
    QFETCH(int, mode);
    CWindow window;
    auto* view = new CMainView(&window);
    CContentView* page = view->contentView();
    // Modes 1 and 2 show the left column before the window is first drawn; mode 0 leaves it hidden
    // until after drawing.
    if (mode != 0)
        page->setMode(mode, mode == 2, mode == 2 ? deviceList(1) : AArray());
    window.show();
    auto* logo = page->findChild<CUsrImg*>();
    QVERIFY(logo);
    const struct
    {
        QWidget* widget;
        const char* property;
    } expected[] = {{logo, "img-logo"},
                    {CPageFixture::child<CButton>(page, "btnFW"), "fw"},
                    {CPageFixture::child<CButton>(page, "btnSetting"), "setting"},
                    {CPageFixture::child<CButton>(page, "btnInfo"), "info"}};
    for (const auto& item : expected) {
        // The before-drawing rows must already carry their classes right after show(); the mode 0
        // row waits with QTRY for them to be set later.
        if (mode != 0) {
            QVERIFY2(item.widget->property(item.property).toBool(), item.property);
        } else {
            QTRY_VERIFY2(item.widget->property(item.property).toBool(), item.property);
        }
        // The three page buttons also carry the shared btn-page class on top of their own.
        if (qobject_cast<CButton*>(item.widget))
            QVERIFY(item.widget->property("btn-page").toBool());
    }
    delete view;
}

// QTEST_MAIN makes the application object and runs the slots; the moc include is needed for the
// Q_OBJECT class declared in this file.
QTEST_MAIN(tst_MainView)
#include "tst_mainview.moc"
