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
#include "CVersionDialog.h"

#include <QCheckBox>
#include <QDate>
#include <QFile>
#include <QHeaderView>
#include <QRegularExpression>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QtTest>

#include <ctime>
#include <functional>
#include <memory>

namespace {

// Builds the curVer/newVer record that setAppVersion reads.
AArray versions(const QString& current, const QString& offered)
{
    AArray record;
    record["curVer"] = current;
    record["newVer"] = offered;
    return record;
}

// The order is fixed: index 0 is Deutsch and index 2 is 简体中文, which storedLanguage and
// languageStored select by index.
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
    void exportProposesName_data();
    void exportProposesName();
    void exportAddsSuffix_data();
    void exportAddsSuffix();
    void exportSaysWhere_data();
    void exportSaysWhere();
    void historyLocalTime_data();
    void historyLocalTime();
    void historyEmpty();
    void historyFitsPage_data();
    void historyFitsPage();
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
    void autostartBox_data();
    void autostartBox();
    void packageManagedText_data();
    void packageManagedText();
    void openUpdateFolder_data();
    void openUpdateFolder();
    void channelChoice_data();
    void channelChoice();
    void heldBackVersionMarked_data();
    void heldBackVersionMarked();
    void choiceBoxesLineUp_data();
    void choiceBoxesLineUp();

private:
    // Set up once for the class. Each function shares its controller and settings.
    CPageFixture m_page;
    CController* m_ctl = nullptr;
};

void tst_SettingView::initTestCase()
{
    QVERIFY(m_page.setUp());
    m_ctl = m_page.controller();
    // The main view must exist before any page is built.
    QVERIFY(m_ctl->mainView());
}

void tst_SettingView::init()
{
    // No language file: every text shows its key.
    m_page.useEmptyLanguage();
}

void tst_SettingView::cleanup()
{
    // Each hook may hold a lambda capturing locals by reference. Resetting all three keeps the
    // next function from calling into a finished one.
    CSettingView::setSaveFileNameProvider(nullptr);
    CSettingView::setUpdateQuestion(nullptr);
    CSettingView::setFolderProvider(nullptr);
}

void tst_SettingView::cleanupTestCase()
{
    m_page.tearDown();
}

void tst_SettingView::compareVersions_data()
{
    QTest::addColumn<QString>("a");
    QTest::addColumn<QString>("b");
    // Only the sign of compare's result is checked, reduced to -1, 0 or 1.
    QTest::addColumn<int>("order"); // -1 older, 0 equal, 1 newer

    // Parts are compared from the left: the second parts, 0 and 1, decide.
    QTest::newRow("1.0.9 older than 1.1.0") << "1.0.9"
                                            << "1.1.0" << -1;
    // 1.0.12 against 1.1.0 is decided by 0 < 1 in the second part, so 12 is never compared with 0
    // as text.
    QTest::newRow("1.0.12 older than 1.1.0") << "1.0.12"
                                             << "1.1.0" << -1;
    // A missing part counts as 0, so 1.1 is 1.1.0.
    QTest::newRow("1.1 equals 1.1.0") << "1.1"
                                      << "1.1.0" << 0;
    QTest::newRow("1.1.0 equals 1.1") << "1.1.0"
                                      << "1.1" << 0;
    // Parts compare as numbers: 10 > 9, although "1.10" sorts before "1.9" as text.
    QTest::newRow("1.10 newer than 1.9") << "1.10"
                                         << "1.9" << 1;
    // The first part decides, 2 > 1, whatever follows.
    QTest::newRow("2 newer than 1.99.99") << "2"
                                          << "1.99.99" << 1;
    QTest::newRow("equal") << "3.2.1"
                           << "3.2.1" << 0;
    // Compared with the implied 0, the extra part 1 makes the version newer.
    QTest::newRow("extra part newer") << "1.1.0.1"
                                      << "1.1" << 1;
    // A part that is not a number counts as 0, so 1.x.5 equals 1.0.5.
    QTest::newRow("no number counts as 0") << "1.x.5"
                                           << "1.0.5" << 0;
    // "beta" counts as 0, so 1.beta is 1.0, which is older than 1.1.
    QTest::newRow("no number below 1") << "1.beta"
                                       << "1.1" << -1;
    // An empty string has no parts, and all of them count as 0.
    QTest::newRow("empty equals 0") << ""
                                    << "0.0" << 0;
    QTest::newRow("empty older than 0.1") << ""
                                          << "0.1" << -1;
    // "01" reads as 1.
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
    // Swapping the arguments must flip the sign, so every row also checks the reverse order.
    const int back = CVersion::compare(b, a);
    QCOMPARE(back < 0 ? -1 : back > 0 ? 1 : 0, -order);
}

void tst_SettingView::startsWithFormVersions()
{
    CSettingView view;
    // Before setAppVersion the page shows 1.0.0 and 2.0.0, and hasNewApp is already true.
    QCOMPARE(CPageFixture::child<CLabel>(&view, "lblAppCurVerNo")->text(), "1.0.0");
    QCOMPARE(CPageFixture::child<CLabel>(&view, "lblAppNewVerNo")->text(), "2.0.0");
    QVERIFY(view.hasNewApp()); // no check has run
    QVERIFY(CPageFixture::child<CButton>(&view, "btnStatusOK")->isHidden());
    QVERIFY(CPageFixture::child<CButton>(&view, "btnStatusFail")->isHidden());
    QVERIFY(CPageFixture::child<CProgressBar>(&view, "pbr")->isHidden());
    QCOMPARE(CPageFixture::child<CLabel>(&view, "lblSettings")->text(), "Setting");
    // init loaded no language file, so "Export" is the key itself.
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
    // 1.1 and 1.1.0 are equal, so no update is offered.
    QTest::newRow("1.1 to 1.1.0: equal") << "1.1"
                                         << "1.1.0" << false;
    QTest::newRow("equal versions") << "1.2.3"
                                    << "1.2.3" << false;
    QTest::newRow("offered older") << "1.1.0"
                                   << "1.0.12" << false;
    // "unknown" counts as 0, which is older than 0.0.1, so the update is offered.
    QTest::newRow("no number installed") << "unknown"
                                         << "0.0.1" << true;
    // An offered "unknown" counts as 0, older than 1.0.0, so nothing is offered.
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
    // hasNewApp and the Update button's enabled state must agree in every row.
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
    // A name that is in no item leaves index 2, set below, selected.
    QTest::newRow("no such item keeps the selection") << "Svenska" << QString::fromUtf8("简体中文");
    // An empty setting reads back as English.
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
    // Index 2 is selected before each row, so a row that selects nothing shows 简体中文.
    box->setCurrentIndex(2);
    m_ctl->setSetting("Global", "language", stored);
    // true reads the stored setting into the box; languageStored uses false to write the box back.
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
    // The default given here is English, so reading Deutsch proves that exchangeSettings(false)
    // wrote the box's text.
    QCOMPARE(m_ctl->getSetting("Global", "language", "English"), "Deutsch");
}

void tst_SettingView::languageChangeEmitted()
{
    CSettingView view;
    QSignalSpy spy(&view, &CSettingView::languageChanged);
    view.setLanguageList(languages());
    // Filling the list does not emit languageChanged.
    QCOMPARE(spy.count(), 0); // filling the box is no choice
    m_ctl->setSetting("Global", "language", "english");
    view.exchangeSettings(true);
    // The signal carries the item's text, "English", not the stored "english".
    QCOMPARE(spy.count(), 1);
    QCOMPARE(spy.at(0).at(0).toString(), "English");
    // Selecting the item already current does not emit again.
    view.exchangeSettings(true); // the same item again is no change
    QCOMPARE(spy.count(), 1);
    // A plain index change also emits, with the new item's text.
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
    // The provider replaces the save dialog. An empty string means the dialog was cancelled.
    CSettingView::setSaveFileNameProvider([&](const QString&) {
        ++asked;
        return chosen ? path : QString();
    });
    // Added before the export, the line must appear as "[Main][i]export marker".
    m_ctl->addMessage("export marker", 'i');

    CSettingView view;
    QTest::mouseClick(CPageFixture::child<CButton>(&view, "btnExport"), Qt::LeftButton);
    QCOMPARE(asked, 1);
    // After a cancel no file is written.
    QCOMPARE(QFile::exists(path), chosen);
    if (chosen)
        QVERIFY(CTestEnv::readFile(path).contains("[Main][i]export marker\n"));
}

void tst_SettingView::exportProposesName_data()
{
    QTest::addColumn<bool>("documents");
    QTest::newRow("in the documents folder") << true;
    QTest::newRow("home when there is no documents folder") << false;
}

void tst_SettingView::exportProposesName()
{
    QFETCH(bool, documents);
    QTemporaryDir home;
    QVERIFY(home.isValid());
    // Both variables are saved so they can be restored right after the click.
    const QByteArray savedHome = qgetenv("HOME");
    const QByteArray savedConfig = qgetenv("XDG_CONFIG_HOME");
    // No user-dirs.dirs: the documents folder is the freedesktop default, ~/Documents.
    qputenv("HOME", QFile::encodeName(home.path()));
    // Pointing XDG_CONFIG_HOME into the temporary folder keeps the user's own user-dirs.dirs from
    // being read.
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(home.path() + "/config"));
    if (documents)
        QVERIFY(QDir(home.path()).mkdir("Documents"));
    QString proposed;
    CSettingView::setSaveFileNameProvider([&](const QString& path) {
        proposed = path;
        return QString();
    });
    // The proposed name is <folder>/uvc-updater-<yyyy-MM-dd>.log with the current date.
    const QString today = QDate::currentDate().toString("yyyy-MM-dd");
    CSettingView view;
    QTest::mouseClick(CPageFixture::child<CButton>(&view, "btnExport"), Qt::LeftButton);
    // Restored before the QCOMPARE below, which returns early on failure and would otherwise leave
    // the environment changed.
    qputenv("HOME", savedHome);
    qputenv("XDG_CONFIG_HOME", savedConfig);
    // Without a Documents folder the proposal falls back to home itself.
    const QString folder = documents ? home.path() + "/Documents" : home.path();
    QCOMPARE(proposed, folder + "/uvc-updater-" + today + ".log");
}

void tst_SettingView::exportAddsSuffix_data()
{
    QTest::addColumn<QString>("chosen");
    QTest::addColumn<QString>("written");
    // .log is added only when the chosen name has no suffix at all.
    QTest::newRow("no suffix gets .log") << "mine"
                                         << "mine.log";
    QTest::newRow(".log stays") << "mine.log"
                                << "mine.log";
    QTest::newRow("another suffix stays") << "mine.txt"
                                          << "mine.txt";
}

void tst_SettingView::exportAddsSuffix()
{
    QFETCH(QString, chosen);
    QFETCH(QString, written);
    QTemporaryDir dir;
    CSettingView::setSaveFileNameProvider([&](const QString&) { return dir.filePath(chosen); });
    CSettingView view;
    QTest::mouseClick(CPageFixture::child<CButton>(&view, "btnExport"), Qt::LeftButton);
    // Exactly one file must be written, under the expected name.
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList{written});
}

void tst_SettingView::exportSaysWhere_data()
{
    QTest::addColumn<QString>("relative"); // under the temporary folder
    QTest::addColumn<bool>("saved");
    QTest::addColumn<QString>("reason"); // the system's words (strerror)
    QTest::newRow("saved") << "exported.log" << true << QString();
    // A file where a folder should be refuses root as well.
    QTest::newRow("parent is a file") << "a-file/exported.log" << false << "Not a directory";
    QTest::newRow("missing folder")
        << "no/such/exported.log" << false << "No such file or directory";
}

void tst_SettingView::exportSaysWhere()
{
    QFETCH(QString, relative);
    QFETCH(bool, saved);
    QFETCH(QString, reason);
    m_ctl->localModel()->loadLanguage("English");
    QTemporaryDir dir;
    // A plain file named a-file makes "a-file/exported.log" fail because its parent is not a
    // folder.
    CTestEnv::writeFile(dir.filePath("a-file"), "not a folder");
    const QString path = dir.filePath(relative);
    CSettingView::setSaveFileNameProvider([&](const QString&) { return path; });
    // The data tag makes each row's marker distinct, since the log keeps the messages of earlier
    // rows.
    const QString marker = "export marker: " + QString::fromLatin1(QTest::currentDataTag());
    m_ctl->addMessage(marker, 'i');
    // The task bookkeeping's own stamp, as the controller writes it.
    m_ctl->addMessage("[261217 01:02:03] Task finish(type: '9', ret: '1')!", 's');

    CSettingView view;
    auto* note = CPageFixture::child<CLabel>(&view, "lblExportNote");
    QVERIFY(note);
    // The note stays hidden until the first export.
    QVERIFY(note->isHidden());
    QTest::mouseClick(CPageFixture::child<CButton>(&view, "btnExport"), Qt::LeftButton);
    QVERIFY(!note->isHidden());
    QCOMPARE(QFile::exists(path), saved);
    if (saved) {
        QCOMPARE(note->text(), "Log saved to " + path);
        // Every line begins with its ISO time and zone; no line keeps a yyMMdd stamp.
        const QStringList lines =
            QString::fromLatin1(CTestEnv::readFile(path)).split('\n', Qt::SkipEmptyParts);
        QVERIFY(!lines.isEmpty());
        // The pattern is: date, T, time with milliseconds, then Z or ±hh:mm, a space and "[".
        const QRegularExpression iso(
            "^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}(Z|[+-]\\d\\d:\\d\\d) \\[");
        for (const QString& line : lines) {
            // Lines from "[History]" on are not log lines, so the time check stops there.
            if (line == "[History]")
                break;
            QVERIFY2(iso.match(line).hasMatch(), qPrintable(line));
        }
        // The message's own bracketed stamp is gone. Only the ISO time prefix and "[Main][s]" come
        // before the text.
        QVERIFY(lines.last().endsWith(" [Main][s]Task finish(type: '9', ret: '1')!"));
        // The two messages added above are the last two lines, in the order they were added.
        QVERIFY(lines.at(lines.size() - 2).endsWith(" [Main][i]" + marker));
    } else {
        // A failure note names the path and the system's reason in parentheses, then says what to
        // do.
        QVERIFY2(note->text().startsWith("The log was not saved to " + path + " (" + reason + ")"),
                 qPrintable(note->text()));
        QVERIFY2(note->text().endsWith("). Choose a folder you can write to and export again."),
                 qPrintable(note->text()));
    }
}

void tst_SettingView::historyLocalTime_data()
{
    // In POSIX TZ the offset's sign is reversed: "CST-8" is UTC+8, so 10:00Z shows as 18:00.
    QTest::addColumn<QByteArray>("zone"); // POSIX TZ: no time zone database needed
    QTest::addColumn<QString>("stored");
    QTest::addColumn<QString>("shown");
    QTest::newRow("UTC+8") << QByteArray("CST-8") << "2026-01-15T10:00:00Z"
                           << "2026-01-15 18:00:00";
    // In January the EST5EDT rule is in standard time, UTC-5, so 10:00Z shows as 05:00.
    QTest::newRow("New York in winter")
        << QByteArray("EST5EDT,M3.2.0,M11.1.0") << "2026-01-15T10:00:00Z"
        << "2026-01-15 05:00:00";
    // In July daylight time applies, UTC-4, so 12:30Z shows as 08:30. The milliseconds are
    // dropped.
    QTest::newRow("New York in summer, milliseconds")
        << QByteArray("EST5EDT,M3.2.0,M11.1.0") << "2026-07-01T12:30:00.250Z"
        << "2026-07-01 08:30:00";
    // Adding 8 hours to 20:15:09Z crosses midnight into the next day and year.
    QTest::newRow("across midnight") << QByteArray("CST-8") << "2026-12-31T20:15:09Z"
                                     << "2027-01-01 04:15:09";
    // Text that parses as no time is shown unchanged.
    QTest::newRow("no time stays as it is") << QByteArray("CST-8") << "yesterday"
                                            << "yesterday";
}

void tst_SettingView::historyLocalTime()
{
    QFETCH(QByteArray, zone);
    QFETCH(QString, stored);
    QFETCH(QString, shown);
    // isNull tells an unset TZ apart from an empty one, so the restore below can unset it again.
    const QByteArray saved = qgetenv("TZ");
    qputenv("TZ", zone);
    // tzset makes the C library reread TZ; without it the change would not affect local time.
    tzset();
    AArray record;
    record["start"] = stored;
    record["result"] = QString("succeeded");
    AArray records;
    records.append(record);
    CSettingView view;
    view.setHistory(records);
    auto* table = CPageFixture::child<QTableWidget>(&view, "tblHistory");
    // The text is read first, then TZ is restored before the QCOMPARE, which returns early on
    // failure.
    const QString text = table->item(0, 0)->text();
    if (saved.isNull())
        qunsetenv("TZ");
    else
        qputenv("TZ", saved);
    tzset();
    QCOMPARE(text, shown);
}

void tst_SettingView::historyEmpty()
{
    // English is loaded for the "No updates yet" text.
    m_ctl->localModel()->loadLanguage("English");
    CSettingView view;
    auto* empty = CPageFixture::child<QLabel>(&view, "lblHistoryEmpty");
    QVERIFY(empty);
    // The label must follow each setHistory both ways: shown when empty, hidden with a record,
    // shown again when empty.
    view.setHistory(AArray());
    QVERIFY(!empty->isHidden());
    QCOMPARE(empty->text(), QString("No updates yet"));
    AArray record;
    record["start"] = QString("2026-01-15T10:00:00Z");
    AArray records;
    records.append(record);
    view.setHistory(records);
    QVERIFY(empty->isHidden());
    view.setHistory(AArray());
    QVERIFY(!empty->isHidden());
}

void tst_SettingView::historyFitsPage_data()
{
    QTest::addColumn<QString>("language");
    QTest::newRow("English") << "English";
    QTest::newRow("German") << "Deutsch";
    QTest::newRow("Simplified Chinese") << QString::fromUtf8("简体中文");
}

void tst_SettingView::historyFitsPage()
{
    QFETCH(QString, language);
    m_ctl->localModel()->loadLanguage(language);
    AArray records;
    // 12 records with long names, serials, versions and messages push every column to its widest.
    for (int i = 0; i < 12; ++i) {
        AArray record;
        record["start"] = QString("2026-01-15T10:00:00Z");
        record["name"] = QString("UVC Camera with a rather long product name %1").arg(i);
        record["serial"] = QString("SERIAL-NUMBER-%1-0123456789").arg(i);
        record["result"] = QString(i % 2 ? "succeeded" : "failed");
        record["version-before"] = QString("V2.1.0-build.20261201");
        record["version-offered"] = QString("V2.2.0-build.20261215");
        record["version-read"] = QString("V2.1.0-build.20261201");
        record["message"] = QString("the camera did not come back after the burn; replug it "
                                    "and try again, or export the log");
        records.append(record);
    }
    CSettingView view;
    view.retranslate();
    view.resize(683, 480);
    view.setHistory(records);
    view.show();
    // Column widths are only final once the window is shown and laid out.
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    auto* table = CPageFixture::child<QTableWidget>(&view, "tblHistory");
    int total = 0;
    for (int column = 0; column < table->columnCount(); ++column) {
        // Every column must keep some width; none may collapse to 0.
        QVERIFY2(table->columnWidth(column) > 0, qPrintable(QString::number(column)));
        total += table->columnWidth(column);
    }
    // All columns together must fit the viewport, so no horizontal scrolling is needed.
    QVERIFY2(total <= table->viewport()->width(),
             qPrintable(QString("%1 > %2").arg(total).arg(table->viewport()->width())));
    QVERIFY(!table->horizontalScrollBar()->isVisible());
    QCOMPARE(table->horizontalScrollBar()->maximum(), 0);
}

void tst_SettingView::appStates_data()
{
    // The states are applied in the listed order, and the rows' names say what each code means.
    QTest::addColumn<QList<int>>("states");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("enabled");
    QTest::addColumn<bool>("okShown");
    QTest::addColumn<bool>("failShown");

    QTest::newRow("downloading") << QList<int>{16} << "Updating" << false << false << false;
    // The later downloading state clears the failure mark left by the earlier one.
    QTest::newRow("downloading hides an earlier failure mark")
        << QList<int>{32, 16} << "Updating" << false << false << false;
    // A failure after downloading re-enables Update and shows the failure mark.
    QTest::newRow("failed") << QList<int>{16, 32} << "Update" << true << false << true;
    // Success shows the OK mark and resets the text to "Update", but leaves the button disabled.
    QTest::newRow("succeeded leaves the button as it was")
        << QList<int>{16, 64} << "Update" << false << true << false;
    // A code the page does not know leaves the downloading look as it was.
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
    // hasNewApp follows the button's enabled state.
    QCOMPARE(view.hasNewApp(), enabled);
    QCOMPARE(!CPageFixture::child<CButton>(&view, "btnStatusOK")->isHidden(), okShown);
    QCOMPARE(!CPageFixture::child<CButton>(&view, "btnStatusFail")->isHidden(), failShown);
}

void tst_SettingView::retranslateWhileDownloading()
{
    CSettingView view;
    // Downloading disables the button. Retranslating must change the text to the translated
    // "Update" without enabling it.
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

    // Only a full bar gets the extra class pro-success.
    QTest::newRow("100") << 100.0 << 100 << "pro pro-success";
    // The value is truncated, not rounded: 99.5 shows as 99.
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
    // Starting from 100 means a lower value must also remove pro-success.
    view.setAppProgress(100.0);
    view.setAppProgress(percent);
    QVERIFY(!bar->isHidden());
    QCOMPARE(bar->value(), shown);
    QCOMPARE(bar->classes(), classes);
    // The bar's own percentage text stays hidden.
    QVERIFY(!bar->isTextVisible());
}

void tst_SettingView::appTimeRemaining_data()
{
    // Each QPoint holds x as milliseconds since the start and y as the percent reported.
    QTest::addColumn<QList<QPoint>>("reports"); // (ms since the download began, percent)
    QTest::addColumn<QString>("shown");

    // At 2000 ms and 10 %, the rate is 5 % a second; the remaining 90 % takes 18 s, shown as
    // "0:18" after the untranslated key.
    QTest::newRow("5 % a second, 10 % in: 18 s")
        << QList<QPoint>{{0, 0}, {1000, 5}, {2000, 10}} << "Time_Remaining 0:18";
    // Before a full second has passed no estimate is shown, even at 60 %.
    QTest::newRow("under a second in: not yet known")
        << QList<QPoint>{{0, 0}, {400, 30}, {800, 60}} << QString();
}

void tst_SettingView::appTimeRemaining()
{
    QFETCH(QList<QPoint>, reports);
    QFETCH(QString, shown);

    qint64 now = 7000;
    // The clock returns now, so the test sets the time of each report itself.
    CRemainingLabel::setClock([&now] { return now; });
    CSettingView view;
    auto* label = CPageFixture::child<CRemainingLabel>(&view, "lblRemaining");
    QVERIFY(label->isHidden());
    // The downloading state is set before any report arrives.
    view.setAppState(16);
    const qint64 start = now;
    for (const QPoint& report : reports) {
        now = start + report.x();
        view.setAppProgress(report.y());
    }
    // The clock is reset before the checks, which return early on failure.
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
    // The question hook replaces the message box and answers with the row's value.
    CSettingView::setUpdateQuestion([&asked, answer](const QString& question) {
        asked << question;
        return answer;
    });
    QSignalSpy spy(&view, &CSettingView::updateAppClicked);
    QTest::mouseClick(CPageFixture::child<CButton>(&view, "btnUpdate"), Qt::LeftButton);
    // The question names the offered version given to setAppVersion.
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
    // There is no notice before showAppNotice is called.
    QCOMPARE(view.appNotice(), QString());
    view.showAppNotice(text, failed);
    QCOMPARE(view.appNotice(), text);
    QVERIFY(CPageFixture::child<CLabel>(&view, "lblAppNotice")->isVisibleTo(&view));
    // The lbl-fail-reason property is true only for a failure notice.
    QCOMPARE(CPageFixture::child<CLabel>(&view, "lblAppNotice")->property("lbl-fail-reason").toBool(),
             failed);
}

void tst_SettingView::autostartBox_data()
{
    QTest::addColumn<QString>("before"); // what is at the entry's name: none, ours, foreign
    QTest::addColumn<bool>("checkedBefore");
    QTest::addColumn<bool>("checkedAfter");
    QTest::addColumn<bool>("noteSaid");

    QTest::newRow("off to on writes the entry") << "none" << false << true << false;
    QTest::newRow("on to off removes the entry") << "ours" << true << false << false;
    // Clicking does not check the box when a foreign entry is present. The file is kept as it was,
    // and a note says so.
    QTest::newRow("a foreign entry is left and said") << "foreign" << false << false << true;
}

// The "Start with the desktop" box: it shows whether the entry is there, a click writes or
// removes it, and a failure is a sentence on the page.
void tst_SettingView::autostartBox()
{
    QFETCH(QString, before);
    QFETCH(bool, checkedBefore);
    QFETCH(bool, checkedAfter);
    QFETCH(bool, noteSaid);
    m_ctl->localModel()->loadLanguage(QStringLiteral("English"));
    QTemporaryDir config;
    QVERIFY(config.isValid());
    const QByteArray oldConfig = qgetenv("XDG_CONFIG_HOME");
    // The autostart entry goes into <config>/autostart/, inside the temporary folder.
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(config.path()));
    // The unique_ptr serves as a scope guard: its deleter restores XDG_CONFIG_HOME on every exit,
    // including QVERIFY or QCOMPARE returns. this is only a non-null pointer, so the deleter runs.
    const std::unique_ptr<void, std::function<void(void*)>> restore(
        this, [oldConfig](void*) { qputenv("XDG_CONFIG_HOME", oldConfig); });
    const QString entry = config.path() + "/autostart/uvc-updater.desktop";
    const QByteArray foreign = "[Desktop Entry]\nType=Application\nName=Other\nExec=true\n";
    if (before == "ours") {
        QString sentence;
        // The "ours" row starts with an entry that the controller itself wrote.
        QVERIFY(m_ctl->setAutostart(true, &sentence));
    } else if (before == "foreign") {
        CTestEnv::writeFile(entry, foreign);
    }

    CSettingView view;
    auto* box = view.findChild<QCheckBox*>("chkAutostart");
    QVERIFY(box);
    QCOMPARE(box->text(), QString("Start with the desktop (in the tray)"));
    QCOMPARE(box->isChecked(), checkedBefore);
    // One click writes or removes the entry, matching the box's new state.
    box->click();
    QCOMPARE(box->isChecked(), checkedAfter);
    if (before == "foreign") {
        QCOMPARE(CTestEnv::readFile(entry), foreign);
        QCOMPARE(view.autostartNote(),
                 entry + " was not written by this program, so it was left in place: remove "
                         "or rename it yourself, then try again.");
        return;
    }
    QCOMPARE(view.autostartNote(), QString());
    QCOMPARE(QFileInfo::exists(entry), checkedAfter);
    if (checkedAfter) {
        const QByteArray text = CTestEnv::readFile(entry);
        // The entry runs this test binary's own path with --systemTray.
        QVERIFY(text.contains(
            "\nExec=" + QFile::encodeName(QCoreApplication::applicationFilePath()) +
            " --systemTray\n"));
    }
    QCOMPARE(noteSaid, false);
}

void tst_SettingView::packageManagedText_data()
{
    QTest::addColumn<bool>("managed");
    QTest::newRow("package install") << true;
    QTest::newRow("self-updating install") << false;
}

// Where the page offers the application update, a package install says who updates it.
void tst_SettingView::packageManagedText()
{
    QFETCH(bool, managed);
    m_ctl->localModel()->loadLanguage(QStringLiteral("English"));
    // The guard removes install.ini and rereads the install kind on exit, so later functions see a
    // self-updating install again.
    const QString ini = m_page.env()->appFolder() + "/configs/install.ini";
    const std::unique_ptr<void, std::function<void(void*)>> restore(this, [this, ini](void*) {
        QFile::remove(ini);
        m_ctl->readInstallKind();
    });
    if (managed)
        CTestEnv::writeFile(ini, "[Install]\nupdates=package-manager\n");
    // The install kind is reread after the file is written; it is not read on the fly.
    m_ctl->readInstallKind();

    CSettingView view;
    view.setAppVersion(versions("1.0.0", "2.0.0"));
    auto* said = view.findChild<QLabel*>("lblPackageManaged");
    auto* update = CPageFixture::child<CButton>(&view, "btnUpdate");
    QVERIFY(said && update);
    // A managed install shows the sentence, hides Update and reports no new app, even with 2.0.0
    // offered.
    QCOMPARE(said->isVisibleTo(&view), managed);
    QCOMPARE(update->isVisibleTo(&view), !managed);
    QCOMPARE(view.hasNewApp(), !managed);
    // The text is checked even where the label is hidden.
    QCOMPARE(said->text(), QString("Updated by your package manager"));
    // A failed update elsewhere does not bring the button back.
    view.setAppState(int(APP_FAILED));
    QCOMPARE(update->isEnabled(), !managed);
}

void tst_SettingView::openUpdateFolder_data()
{
    QTest::addColumn<QString>("chosen"); // what the folder dialog answers; empty: cancelled
    QTest::newRow("folder chosen: a check from it") << "/media/stick/uvc";
    QTest::newRow("dialog cancelled: nothing") << "";
}

// "Open update folder…" asks for a folder and hands the one chosen on; its text is the
// language file's.
void tst_SettingView::openUpdateFolder()
{
    QFETCH(QString, chosen);
    m_ctl->localModel()->loadLanguage(QStringLiteral("English"));
    int asked = 0;
    // The provider replaces the folder dialog. An empty answer means cancelled.
    CSettingView::setFolderProvider([&] {
        ++asked;
        return chosen;
    });
    CSettingView view;
    QSignalSpy spy(&view, &CSettingView::updateFolderChosen);
    CButton* button = CPageFixture::child<CButton>(&view, "btnOpenFolder");
    QCOMPARE(button->text(), QString::fromUtf8("Open update folder…"));
    QTest::mouseClick(button, Qt::LeftButton);
    QCOMPARE(asked, 1);
    // The signal fires only when a folder was chosen, and carries it unchanged.
    QCOMPARE(spy.count(), chosen.isEmpty() ? 0 : 1);
    if (!chosen.isEmpty())
        QCOMPARE(spy.first().first().toString(), chosen);
}

void tst_SettingView::channelChoice_data()
{
    QTest::addColumn<QString>("stored");     // Global/channel in settings.ini
    QTest::addColumn<bool>("betaAddress");   // the installed catalogs name a beta address
    QTest::addColumn<QString>("shown");      // the choice shown
    QTest::addColumn<QString>("note");       // the sentence under it, empty: none

    // With nothing stored, stable is shown and there is no note.
    QTest::newRow("nothing stored: stable") << "" << true << "stable" << "";
    QTest::newRow("beta with its address") << "beta" << true << "beta" << "";
    // beta stays shown, but without a beta address the note says the stable catalogs are checked.
    QTest::newRow("beta without its address: said")
        << "beta" << false << "beta"
        << "The beta channel has no catalog address in this installation; the stable catalogs "
           "are checked instead.";
    // An unknown value shows stable and quotes the value in the note.
    QTest::newRow("a channel nobody knows: said, stable shown")
        << "nightly!" << true << "stable"
        << "The release channel \"nightly!\" in settings.ini is unknown; the stable catalogs are "
           "checked instead. Choose stable or beta.";
}

// The settings page shows the channel the setting holds, and says when that channel is not
// what is checked.
void tst_SettingView::channelChoice()
{
    QFETCH(QString, stored);
    QFETCH(bool, betaAddress);
    QFETCH(QString, shown);
    QFETCH(QString, note);

    m_ctl->localModel()->loadLanguage("English");
    const QString configs = CController::getPath(PATH_CONFIGS);
    // Writes fw.xml and app.xml into the configs folder, each with a stable <url> and, in some
    // rows, a second <url> marked channel="beta".
    for (const char* name : {"fw.xml", "app.xml"}) {
        const QByteArray root = QByteArray(name) == "fw.xml" ? "firmware" : "application";
        QByteArray text = "<" + root + "><url>https://u.example/uvc/" + name + "</url>";
        if (betaAddress)
            text += "<url channel=\"beta\">https://u.example/beta/" + QByteArray(name) + "</url>";
        QVERIFY(!CTestEnv::writeFile(configs + '/' + name, text + "</" + root + ">").isEmpty());
    }
    // Both catalogs are reloaded, so the page sees the addresses just written.
    m_ctl->localModel()->loadFirmwareCatalog(QString());
    m_ctl->localModel()->loadAppCatalog(true);
    m_ctl->setSetting("Global", "channel", stored);

    CSettingView view;
    view.exchangeSettings(true);
    auto* box = CPageFixture::child<CComboBox>(&view, "cbxChannel");
    QVERIFY(box);
    QCOMPARE(box->count(), 2);
    QCOMPARE(box->itemText(0), QStringLiteral("Stable"));
    QCOMPARE(box->itemText(1), QStringLiteral("Beta"));
    // currentData holds the channel key, "stable" or "beta", while itemText holds the shown name.
    QCOMPARE(box->currentData().toString(), shown);
    QCOMPARE(view.channelNoteText(), note);
    // Clears the channel so later functions start with nothing stored.
    m_ctl->setSetting("Global", "channel", QString());
}

void tst_SettingView::heldBackVersionMarked_data()
{
    QTest::addColumn<QString>("version");
    QTest::addColumn<QString>("row");

    // With bucket 50, V2.2's rollout of 30 marks it held back, while V2.1's 80 does not.
    QTest::newRow("held back here")
        << "V2.2" << "V2.2 – Held back: this firmware is being released gradually";
    QTest::newRow("released to this installation") << "V2.1" << "V2.1";
    // The installed version is marked "(installed)", whether or not a rollout applies.
    QTest::newRow("the installed one, not held back") << "V2.0" << "V2.0 (installed)";
}

// "Install another version…" lists a held-back version, with why it is not offered.
void tst_SettingView::heldBackVersionMarked()
{
    QFETCH(QString, version);
    QFETCH(QString, row);

    m_ctl->localModel()->loadLanguage("English");
    CLocalModel* model = m_ctl->localModel();
    const QByteArray catalog =
        "<firmware><file><device>Cam</device><version>V2.2</version><path>a</path><url>u</url>"
        "<rollout since=\"2026-12-10T00:00:00Z\">30</rollout></file>"
        "<file><device>Cam</device><version>V2.1</version><path>b</path><url>u</url>"
        "<rollout since=\"2026-12-10T00:00:00Z\">80</rollout></file>"
        "<file><device>Cam</device><version>V2.0</version><path>c</path><url>u</url></file>"
        "</firmware>";
    QString refusal;
    // An empty refusal means the catalog was accepted.
    model->setFirmwareCatalog(AArray::fromXmlData(catalog, "fw.xml", true, &refusal));
    QVERIFY(refusal.isEmpty());
    model->setRolloutBucket(50);
    // The dialog gets the device, its catalog versions and the installed version.
    CVersionDialog dialog("Cam", model->firmwareVersions("Cam"), "V2.0");
    QCOMPARE(dialog.rowText(version), row);
    // The model's bucket is set back to 99 after the check.
    model->setRolloutBucket(99);
}

// The two functions defined below still belong to the class declared above; the moc file only
// needs that declaration.
QTEST_MAIN(tst_SettingView)
#include "tst_settingview.moc"

void tst_SettingView::choiceBoxesLineUp_data()
{
    QTest::addColumn<QString>("language");
    QTest::newRow("English") << "English";
    // The autostart text is the longest of the page's first rows here.
    QTest::newRow("German") << "Deutsch";
    QTest::newRow("Chinese") << QString::fromUtf8("简体中文");
}

// The release channel's box starts where the language's box starts, whatever the lengths
// of the texts before and above them, and the rows below keep their places.
void tst_SettingView::choiceBoxesLineUp()
{
    QFETCH(QString, language);
    m_ctl->localModel()->loadLanguage(language);
    // The language file must translate Channel_Label, or the label would show its key and the
    // layout would not be that language's.
    QVERIFY(m_ctl->translate("Channel_Label") != "Channel_Label");
    CSettingView view;
    view.retranslate();
    view.resize(760, 560);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    auto* languageBox = CPageFixture::child<CComboBox>(&view, "cbxLanguage");
    auto* channelBox = CPageFixture::child<CComboBox>(&view, "cbxChannel");
    QVERIFY(languageBox && channelBox);
    QVERIFY(channelBox->isVisible());
    // Both boxes must start at the same x in view coordinates.
    QCOMPARE(channelBox->mapTo(&view, QPoint()).x(), languageBox->mapTo(&view, QPoint()).x());
    // The page's rows follow one another, none squeezed: language, channel, the
    // application's Update, the history.
    const QList<QWidget*> rows{languageBox, channelBox,
                               CPageFixture::child<QWidget>(&view, "btnUpdate"),
                               CPageFixture::child<QWidget>(&view, "tblHistory")};
    for (int i = 0; i < rows.size(); ++i) {
        QVERIFY(rows.at(i));
        // Each row must be at least as tall as its minimum size hint, so none is squeezed.
        QVERIFY2(rows.at(i)->height() >= rows.at(i)->minimumSizeHint().height(),
                 qPrintable(rows.at(i)->objectName()));
        if (i > 0)
            QVERIFY2(rows.at(i)->mapTo(&view, QPoint()).y() >=
                         rows.at(i - 1)->mapTo(&view, QPoint(0, rows.at(i - 1)->height())).y(),
                     qPrintable(rows.at(i)->objectName()));
    }
}
