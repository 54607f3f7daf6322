// The settings page: the application version check (part by part), the language box and
// the stored language, the log export and the application update's states and progress.
#include "CButton.h"
#include "CComboBox.h"
#include "CController.h"
#include "CGuiFrontEnd.h"
#include "CLabel.h"
#include "CLocalModel.h"
#include "CMainView.h"
#include "CPageFixture.h"
#include "CProgressBar.h"
#include "CRemainingLabel.h"
#include "CSettingView.h"
#include "CTestEnv.h"
#include "CVersion.h"

#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

namespace {

AArray versions(const QString& current, const QString& offered)
{
    AArray record;
    record["curVer"] = current;
    record["newVer"] = offered;
    return record;
}

AArray languages()
{
    AArray names;
    names.append("Deutsch").append("English").append(QString::fromUtf8("简体中文"));
    return names;
}

} // namespace

class tst_SettingView : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void cleanupTestCase();

    void compareVersions_data();
    void compareVersions();
    void startsWithFormVersions();
    void versionCheck_data();
    void versionCheck();
    void storedLanguage_data();
    void storedLanguage();
    void languageStored();
    void languageChangeEmitted();
    void exportLog_data();
    void exportLog();
    void appStates_data();
    void appStates();
    void retranslateWhileDownloading();
    void appProgress_data();
    void appProgress();
    void appTimeRemaining_data();
    void appTimeRemaining();
    void updateEmits_data();
    void updateEmits();
    void appNotice_data();
    void appNotice();

private:
    CPageFixture m_page;
    CController* m_ctl = nullptr;
};

void tst_SettingView::initTestCase()
{
    QVERIFY(m_page.setUp());
    m_ctl = m_page.controller();
    QVERIFY(m_ctl->mainView());
}

void tst_SettingView::init()
{
    // No language file: every text shows its key.
    m_page.useEmptyLanguage();
}

void tst_SettingView::cleanup()
{
    CSettingView::setSaveFileNameProvider(nullptr);
    CSettingView::setUpdateQuestion(nullptr);
}

void tst_SettingView::cleanupTestCase()
{
    m_page.tearDown();
}

void tst_SettingView::compareVersions_data()
{
    QTest::addColumn<QString>("a");
    QTest::addColumn<QString>("b");
    QTest::addColumn<int>("order"); // -1 older, 0 equal, 1 newer

    QTest::newRow("1.0.9 older than 1.1.0") << "1.0.9"
                                            << "1.1.0" << -1;
    QTest::newRow("1.0.12 older than 1.1.0") << "1.0.12"
                                             << "1.1.0" << -1;
    QTest::newRow("1.1 equals 1.1.0") << "1.1"
                                      << "1.1.0" << 0;
    QTest::newRow("1.1.0 equals 1.1") << "1.1.0"
                                      << "1.1" << 0;
    QTest::newRow("1.10 newer than 1.9") << "1.10"
                                         << "1.9" << 1;
    QTest::newRow("2 newer than 1.99.99") << "2"
                                          << "1.99.99" << 1;
    QTest::newRow("equal") << "3.2.1"
                           << "3.2.1" << 0;
    QTest::newRow("extra part newer") << "1.1.0.1"
                                      << "1.1" << 1;
    QTest::newRow("no number counts as 0") << "1.x.5"
                                           << "1.0.5" << 0;
    QTest::newRow("no number below 1") << "1.beta"
                                       << "1.1" << -1;
    QTest::newRow("empty equals 0") << ""
                                    << "0.0" << 0;
    QTest::newRow("empty older than 0.1") << ""
                                          << "0.1" << -1;
    QTest::newRow("leading zeros") << "1.01"
                                   << "1.1" << 0;
}

void tst_SettingView::compareVersions()
{
    QFETCH(QString, a);
    QFETCH(QString, b);
    QFETCH(int, order);
    const int got = CVersion::compare(a, b);
    QCOMPARE(got < 0 ? -1 : got > 0 ? 1 : 0, order);
    const int back = CVersion::compare(b, a);
    QCOMPARE(back < 0 ? -1 : back > 0 ? 1 : 0, -order);
}

void tst_SettingView::startsWithFormVersions()
{
    CSettingView view;
    QCOMPARE(CPageFixture::child<CLabel>(&view, "lblAppCurVerNo")->text(), "1.0.0");
    QCOMPARE(CPageFixture::child<CLabel>(&view, "lblAppNewVerNo")->text(), "2.0.0");
    QVERIFY(view.hasNewApp()); // no check has run
    QVERIFY(CPageFixture::child<CButton>(&view, "btnStatusOK")->isHidden());
    QVERIFY(CPageFixture::child<CButton>(&view, "btnStatusFail")->isHidden());
    QVERIFY(CPageFixture::child<CProgressBar>(&view, "pbr")->isHidden());
    QCOMPARE(CPageFixture::child<CLabel>(&view, "lblSettings")->text(), "Setting");
    QCOMPARE(CPageFixture::child<CButton>(&view, "btnExport")->text(), "Export");
}

void tst_SettingView::versionCheck_data()
{
    QTest::addColumn<QString>("current");
    QTest::addColumn<QString>("offered");
    QTest::addColumn<bool>("enabled");

    QTest::newRow("1.0.9 to 1.1.0") << "1.0.9"
                                    << "1.1.0" << true;
    QTest::newRow("1.0.12 to 1.1.0: parts, not digit strings") << "1.0.12"
                                                               << "1.1.0" << true;
    QTest::newRow("1.1 to 1.1.0: equal") << "1.1"
                                         << "1.1.0" << false;
    QTest::newRow("equal versions") << "1.2.3"
                                    << "1.2.3" << false;
    QTest::newRow("offered older") << "1.1.0"
                                   << "1.0.12" << false;
    QTest::newRow("no number installed") << "unknown"
                                         << "0.0.1" << true;
    QTest::newRow("no number offered") << "1.0.0"
                                       << "unknown" << false;
}

void tst_SettingView::versionCheck()
{
    QFETCH(QString, current);
    QFETCH(QString, offered);
    QFETCH(bool, enabled);

    CSettingView view;
    view.setAppVersion(versions(current, offered));
    QCOMPARE(CPageFixture::child<CLabel>(&view, "lblAppCurVerNo")->text(), current);
    QCOMPARE(CPageFixture::child<CLabel>(&view, "lblAppNewVerNo")->text(), offered);
    QCOMPARE(view.hasNewApp(), enabled);
    QCOMPARE(CPageFixture::child<CButton>(&view, "btnUpdate")->isEnabled(), enabled);
}

void tst_SettingView::storedLanguage_data()
{
    QTest::addColumn<QString>("stored");
    QTest::addColumn<QString>("selected");

    // The box shows 简体中文 before each row.
    QTest::newRow("other letter case") << "english"
                                       << "English";
    QTest::newRow("upper case") << "DEUTSCH"
                                << "Deutsch";
    QTest::newRow("exact name") << QString::fromUtf8("简体中文") << QString::fromUtf8("简体中文");
    QTest::newRow("no such item keeps the selection") << "Svenska" << QString::fromUtf8("简体中文");
    QTest::newRow("empty setting reads the default") << ""
                                                     << "English";
}

void tst_SettingView::storedLanguage()
{
    QFETCH(QString, stored);
    QFETCH(QString, selected);

    CSettingView view;
    view.setLanguageList(languages());
    auto* box = CPageFixture::child<CComboBox>(&view, "cbxLanguage");
    QCOMPARE(box->count(), 3);
    box->setCurrentIndex(2);
    m_ctl->setSetting("Global", "language", stored);
    view.exchangeSettings(true);
    QCOMPARE(box->currentText(), selected);
}

void tst_SettingView::languageStored()
{
    CSettingView view;
    view.setLanguageList(languages());
    CPageFixture::child<CComboBox>(&view, "cbxLanguage")->setCurrentIndex(0);
    m_ctl->setSetting("Global", "language", "English");
    view.exchangeSettings(false);
    QCOMPARE(m_ctl->getSetting("Global", "language", "English"), "Deutsch");
}

void tst_SettingView::languageChangeEmitted()
{
    CSettingView view;
    QSignalSpy spy(&view, &CSettingView::languageChanged);
    view.setLanguageList(languages());
    QCOMPARE(spy.count(), 0); // filling the box is no choice
    m_ctl->setSetting("Global", "language", "english");
    view.exchangeSettings(true);
    QCOMPARE(spy.count(), 1);
    QCOMPARE(spy.at(0).at(0).toString(), "English");
    view.exchangeSettings(true); // the same item again is no change
    QCOMPARE(spy.count(), 1);
    CPageFixture::child<CComboBox>(&view, "cbxLanguage")->setCurrentIndex(2);
    QCOMPARE(spy.count(), 2);
    QCOMPARE(spy.at(1).at(0).toString(), QString::fromUtf8("简体中文"));
}

void tst_SettingView::exportLog_data()
{
    QTest::addColumn<bool>("chosen");
    QTest::newRow("file chosen") << true;
    QTest::newRow("dialog cancelled") << false;
}

void tst_SettingView::exportLog()
{
    QFETCH(bool, chosen);
    QTemporaryDir dir;
    const QString path = dir.filePath("exported.log");
    int asked = 0;
    CSettingView::setSaveFileNameProvider([&] {
        ++asked;
        return chosen ? path : QString();
    });
    m_ctl->addMessage("export marker", 'i');

    CSettingView view;
    QTest::mouseClick(CPageFixture::child<CButton>(&view, "btnExport"), Qt::LeftButton);
    QCOMPARE(asked, 1);
    QCOMPARE(QFile::exists(path), chosen);
    if (chosen)
        QVERIFY(CTestEnv::readFile(path).contains("[Main][i]export marker\n"));
}

void tst_SettingView::appStates_data()
{
    QTest::addColumn<QList<int>>("states");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("enabled");
    QTest::addColumn<bool>("okShown");
    QTest::addColumn<bool>("failShown");

    QTest::newRow("downloading") << QList<int>{16} << "Updating" << false << false << false;
    QTest::newRow("downloading hides an earlier failure mark")
        << QList<int>{32, 16} << "Updating" << false << false << false;
    QTest::newRow("failed") << QList<int>{16, 32} << "Update" << true << false << true;
    QTest::newRow("succeeded leaves the button as it was")
        << QList<int>{16, 64} << "Update" << false << true << false;
    QTest::newRow("unknown state changes nothing")
        << QList<int>{16, 8} << "Updating" << false << false << false;
}

void tst_SettingView::appStates()
{
    QFETCH(QList<int>, states);
    QFETCH(QString, text);
    QFETCH(bool, enabled);
    QFETCH(bool, okShown);
    QFETCH(bool, failShown);

    CSettingView view;
    for (int state : states)
        view.setAppState(state);
    auto* update = CPageFixture::child<CButton>(&view, "btnUpdate");
    QCOMPARE(update->text(), text);
    QCOMPARE(update->isEnabled(), enabled);
    QCOMPARE(view.hasNewApp(), enabled);
    QCOMPARE(!CPageFixture::child<CButton>(&view, "btnStatusOK")->isHidden(), okShown);
    QCOMPARE(!CPageFixture::child<CButton>(&view, "btnStatusFail")->isHidden(), failShown);
}

void tst_SettingView::retranslateWhileDownloading()
{
    CSettingView view;
    view.setAppState(16);
    m_ctl->localModel()->loadLanguage(QStringLiteral("English"));
    view.retranslate();
    auto* update = CPageFixture::child<CButton>(&view, "btnUpdate");
    QCOMPARE(update->text(), m_ctl->translate("Update"));
    QVERIFY(!update->isEnabled());
}

void tst_SettingView::appProgress_data()
{
    QTest::addColumn<double>("percent");
    QTest::addColumn<int>("shown");
    QTest::addColumn<QString>("classes");

    QTest::newRow("100") << 100.0 << 100 << "pro pro-success";
    QTest::newRow("99.5 truncated") << 99.5 << 99 << "pro";
    QTest::newRow("below 0 clamped") << -1.0 << 0 << "pro";
    QTest::newRow("above 100 clamped") << 250.0 << 100 << "pro pro-success";
}

void tst_SettingView::appProgress()
{
    QFETCH(double, percent);
    QFETCH(int, shown);
    QFETCH(QString, classes);

    CSettingView view;
    auto* bar = CPageFixture::child<CProgressBar>(&view, "pbr");
    view.setAppProgress(100.0);
    view.setAppProgress(percent);
    QVERIFY(!bar->isHidden());
    QCOMPARE(bar->value(), shown);
    QCOMPARE(bar->classes(), classes);
    QVERIFY(!bar->isTextVisible());
}

void tst_SettingView::appTimeRemaining_data()
{
    QTest::addColumn<QList<QPoint>>("reports"); // (ms since the download began, percent)
    QTest::addColumn<QString>("shown");

    QTest::newRow("5 % a second, 10 % in: 18 s")
        << QList<QPoint>{{0, 0}, {1000, 5}, {2000, 10}} << "Time_Remaining 0:18";
    QTest::newRow("under a second in: not yet known")
        << QList<QPoint>{{0, 0}, {400, 30}, {800, 60}} << QString();
}

void tst_SettingView::appTimeRemaining()
{
    QFETCH(QList<QPoint>, reports);
    QFETCH(QString, shown);

    qint64 now = 7000;
    CRemainingLabel::setClock([&now] { return now; });
    CSettingView view;
    auto* label = CPageFixture::child<CRemainingLabel>(&view, "lblRemaining");
    QVERIFY(label->isHidden());
    view.setAppState(16);
    const qint64 start = now;
    for (const QPoint& report : reports) {
        now = start + report.x();
        view.setAppProgress(report.y());
    }
    CRemainingLabel::setClock(nullptr);
    QCOMPARE(label->text(), shown);
    QCOMPARE(label->isHidden(), shown.isEmpty());
    // A failed update leaves no estimate behind.
    view.setAppState(32);
    QVERIFY(label->text().isEmpty());
}

void tst_SettingView::updateEmits_data()
{
    QTest::addColumn<bool>("answer");
    QTest::addColumn<int>("emitted");
    QTest::newRow("Update: the update starts") << true << 1;
    QTest::newRow("Cancel: nothing changes") << false << 0;
}

// The program closes for its update: it asks first, naming the version it updates to.
void tst_SettingView::updateEmits()
{
    QFETCH(bool, answer);
    QFETCH(int, emitted);
    m_ctl->localModel()->loadLanguage(QStringLiteral("English"));
    CSettingView view;
    view.setAppVersion(versions("1.0.0", "2.0.0"));
    QStringList asked;
    CSettingView::setUpdateQuestion([&asked, answer](const QString& question) {
        asked << question;
        return answer;
    });
    QSignalSpy spy(&view, &CSettingView::updateAppClicked);
    QTest::mouseClick(CPageFixture::child<CButton>(&view, "btnUpdate"), Qt::LeftButton);
    QCOMPARE(asked, QStringList{"The program will close, update to 2.0.0 and start again."});
    QCOMPARE(spy.count(), emitted);
    // Cancel leaves the page as it was.
    QVERIFY(CPageFixture::child<CButton>(&view, "btnUpdate")->isEnabled());
    QCOMPARE(CPageFixture::child<CLabel>(&view, "lblAppNewVerNo")->text(), QString("2.0.0"));
}

void tst_SettingView::appNotice_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("failed");
    QTest::newRow("updated") << "Updated to 2.0.0." << false;
    QTest::newRow("failed, the old version runs")
        << "The update to 2.0.0 failed: the package's signature does not verify. Version 1.0.0 "
           "is still installed; try the update again later or ask the publisher."
        << true;
}

void tst_SettingView::appNotice()
{
    QFETCH(QString, text);
    QFETCH(bool, failed);
    CSettingView view;
    QCOMPARE(view.appNotice(), QString());
    view.showAppNotice(text, failed);
    QCOMPARE(view.appNotice(), text);
    QVERIFY(CPageFixture::child<CLabel>(&view, "lblAppNotice")->isVisibleTo(&view));
    QCOMPARE(CPageFixture::child<CLabel>(&view, "lblAppNotice")->property("lbl-fail-reason").toBool(),
             failed);
}

QTEST_MAIN(tst_SettingView)
#include "tst_settingview.moc"
