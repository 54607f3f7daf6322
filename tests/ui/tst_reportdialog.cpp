// Update reports in the window: the question shows the explanation and the exact report,
// "Don't send" is the default, it is asked once and only when the catalog names an address;
// the settings page's box keeps Reports/send and shows an example.
#include "CButton.h"
#include "CController.h"
#include "CLabel.h"
#include "CLocalModel.h"
#include "CPageFixture.h"
#include "CReportDialog.h"
#include "CSettingView.h"
#include "CSettings.h"
#include "CTestEnv.h"

#include <QCheckBox>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QtTest>

namespace {

// Builds a firmware catalog with one entry for "UVC Camera B". The <reports> element is added only
// for a non-empty address, which gives the "no address" row of askedOnce.
QByteArray catalogWith(const QByteArray& reports)
{
    QByteArray xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<firmware>\n"
                     "<url>http://127.0.0.1:9/uvc/fw.xml</url>\n";
    if (!reports.isEmpty())
        xml += "<reports>" + reports + "</reports>\n";
    return xml + "<file><device>UVC Camera B</device><version>V2.2.0</version>"
                 "<path>b.img</path><url>http://127.0.0.1:9/uvc/b.img</url></file>\n</firmware>\n";
}

// Reads the settings file from disk, so the tests see what was written rather than only what the
// in-memory settings hold.
QByteArray settingsFile()
{
    return CTestEnv::readFile(CSettings::filePath());
}

} // namespace

class tst_ReportDialog : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void cleanupTestCase();

    void question_data();
    void question();
    void askedOnce_data();
    void askedOnce();
    void settingsPage();

private:
    void useCatalog(const QByteArray& reports);

    // Set up once for the class. Each function shares its controller and settings.
    CPageFixture m_page;
    CController* m_ctl = nullptr;
};

void tst_ReportDialog::initTestCase()
{
    QVERIFY(m_page.setUp());
    m_ctl = m_page.controller();
}

void tst_ReportDialog::init()
{
    m_ctl->localModel()->loadLanguage(QStringLiteral("English"));
    // Clearing and saving before each function means askOnce sees a question never asked, and the
    // file holds no Reports keys from an earlier function.
    CSettings::instance().clear();
    CSettings::instance().save();
}

void tst_ReportDialog::cleanup()
{
    // The answer lambdas capture locals by reference, so the hook must not outlive the function
    // that set it.
    CReportDialog::setAnswer(nullptr);
}

void tst_ReportDialog::cleanupTestCase()
{
    m_page.tearDown();
}

// Writes the catalog into the fixture's root folder and loads it into the local model.
void tst_ReportDialog::useCatalog(const QByteArray& reports)
{
    const QString path = m_page.env()->root() + "/catalog-fw.xml";
    CTestEnv::writeFile(path, catalogWith(reports));
    QVERIFY(m_ctl->localModel()->loadFirmwareCatalog(path));
}

// Whatever the user does but press Send reports leaves reports off.
void tst_ReportDialog::question_data()
{
    // The action names are matched by the answer hook below.
    QTest::addColumn<QString>("action");
    QTest::addColumn<QString>("stored"); // Reports/send afterwards

    QTest::newRow("Send reports clicked") << "send" << "true";
    QTest::newRow("Don't send clicked") << "dont" << "false";
    // Return presses the default button, so "false" here proves that Don't send is the default.
    QTest::newRow("Enter: the default is Don't send") << "enter" << "false";
    QTest::newRow("Escape") << "escape" << "false";
    QTest::newRow("window closed") << "close" << "false";
}

void tst_ReportDialog::question()
{
    QFETCH(QString, action);
    QFETCH(QString, stored);
    useCatalog("https://updates.example.com/reports");
    QString shownReport;
    QString explanation;
    bool readOnly = false;
    QString sendText, closeText;
    // The hook stands in for running the dialog: it reads the widgets, performs the row's action
    // and returns the dialog's result for askOnce to act on.
    CReportDialog::setAnswer([&](CReportDialog* dialog) {
        shownReport = dialog->reportView()->toPlainText();
        readOnly = dialog->reportView()->isReadOnly();
        explanation = dialog->explanation()->text();
        sendText = dialog->sendButton()->text();
        closeText = dialog->closeButton()->text();
        if (action == "send")
            QTest::mouseClick(dialog->sendButton(), Qt::LeftButton);
        else if (action == "dont")
            QTest::mouseClick(dialog->closeButton(), Qt::LeftButton);
        else if (action == "enter")
            QTest::keyClick(dialog, Qt::Key_Return);
        else if (action == "escape")
            QTest::keyClick(dialog, Qt::Key_Escape);
        else
            dialog->close();
        return dialog->result();
    });
    // This returns true because the catalog names an address and settings were cleared in init.
    QVERIFY(CReportDialog::askOnce(nullptr));
    QCOMPARE(CSettings::instance().value(SettingKey::SendReports), stored);
    // The answer is written to disk as send=true or send=false.
    QVERIFY(settingsFile().contains("send=" + stored.toUtf8()));
    // asked=true is written whatever the answer was.
    QVERIFY(settingsFile().contains("asked=true"));
    QCOMPARE(sendText, QStringLiteral("Send reports"));
    QCOMPARE(closeText, QStringLiteral("Don't send"));
    QVERIFY(explanation.contains("Never the camera's serial number"));
    QVERIFY(readOnly);
    // The exact report, as it would be sent: the example's fields, no serial.
    QCOMPARE(shownReport, m_ctl->exampleReport());
    // The shown text must be a JSON object. vid is a lower-case hexadecimal string without a
    // prefix.
    const QJsonObject report = QJsonDocument::fromJson(shownReport.toUtf8()).object();
    QCOMPARE(report.value("model").toString(), QStringLiteral("UVC Camera B"));
    QCOMPARE(report.value("vid").toString(), QStringLiteral("2baf"));
    QVERIFY(!report.contains("serial"));
    // The case-insensitive search also catches "Serial" anywhere in the text, in keys or in
    // values.
    QVERIFY(!shownReport.contains("serial", Qt::CaseInsensitive));
}

// Asked the first time a catalog names an address, never again; a catalog without one (or
// with an address the program does not use) asks nothing and leaves the question for later.
void tst_ReportDialog::askedOnce_data()
{
    QTest::addColumn<QByteArray>("reports");
    QTest::addColumn<QString>("askedBefore");
    // The count covers both askOnce calls of one row.
    QTest::addColumn<int>("questions"); // over two calls
    QTest::addColumn<QString>("askedAfter");

    QTest::newRow("address, first time: asked once")
        << QByteArray("https://updates.example.com/reports") << "" << 1 << "true";
    // The mark is preset to "true", so neither call asks.
    QTest::newRow("address, asked before: not again")
        << QByteArray("https://updates.example.com/reports") << "true" << 0 << "true";
    // With no <reports> element, ReportsAsked is never written and reads back as "false".
    QTest::newRow("no address: not asked, not marked") << QByteArray() << "" << 0 << "false";
    // An ftp address is treated like no address: nothing is asked and nothing is marked.
    QTest::newRow("an ftp address: not asked, not marked")
        << QByteArray("ftp://updates.example.com/reports") << "" << 0 << "false";
}

void tst_ReportDialog::askedOnce()
{
    QFETCH(QByteArray, reports);
    QFETCH(QString, askedBefore);
    QFETCH(int, questions);
    QFETCH(QString, askedAfter);
    useCatalog(reports);
    // Only rows with a preset value write it; otherwise the key stays absent after init's clear.
    if (!askedBefore.isEmpty())
        CSettings::instance().setValue(SettingKey::ReportsAsked, askedBefore);
    int asked = 0;
    CReportDialog::setAnswer([&](CReportDialog* dialog) {
        ++asked;
        // Marked asked before the answer: a program ended now does not ask again.
        [&] { QVERIFY(settingsFile().contains("asked=true")); }();
        // Rejecting answers No, so SendReports is "false" in every row.
        dialog->reject();
        return dialog->result();
    });
    // The first call returns true only when it put the question.
    QCOMPARE(CReportDialog::askOnce(nullptr), questions > 0);
    // The second call never asks, whatever the row.
    QVERIFY(!CReportDialog::askOnce(nullptr));
    QCOMPARE(asked, questions);
    QCOMPARE(CSettings::instance().value(SettingKey::ReportsAsked), askedAfter);
    QCOMPARE(CSettings::instance().value(SettingKey::SendReports), QStringLiteral("false"));
}

void tst_ReportDialog::settingsPage()
{
    useCatalog("https://updates.example.com/reports");
    // Stored as "true" first, so the box must start checked.
    CSettings::instance().setValue(SettingKey::SendReports, QStringLiteral("true"));
    CSettingView page;
    QCheckBox* box = page.reportsBox();
    QVERIFY(box);
    QCOMPARE(box->text(), QStringLiteral("Send anonymous update reports to the publisher"));
    QVERIFY(box->isChecked());
    // The click lands 4 pixels from the left edge at mid-height. The widget's centre can lie past
    // the text, where a click on a QCheckBox does not toggle it.
    QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(4, box->height() / 2));
    QVERIFY(!box->isChecked());
    QCOMPARE(CSettings::instance().value(SettingKey::SendReports), QStringLiteral("false"));
    // Unchecking writes send=false to the file at once, with no explicit save step.
    QVERIFY(settingsFile().contains("send=false"));

    // The example: the same report, Close only.
    QString shown;
    // Starts true, so a hook that is never called also fails the check below.
    bool hasSend = true;
    CReportDialog::setAnswer([&](CReportDialog* dialog) {
        shown = dialog->reportView()->toPlainText();
        // The example dialog has no Send button, so sendButton() returns null.
        hasSend = dialog->sendButton() != nullptr;
        dialog->reject();
        return dialog->result();
    });
    QCOMPARE(page.reportExampleButton()->text(), QStringLiteral("Show an example report"));
    QTest::mouseClick(page.reportExampleButton(), Qt::LeftButton);
    // The example shows the same report that the question shows.
    QCOMPARE(shown, m_ctl->exampleReport());
    QVERIFY(!hasSend);
    // Showing the example changes nothing.
    QCOMPARE(CSettings::instance().value(SettingKey::SendReports), QStringLiteral("false"));
}

QTEST_MAIN(tst_ReportDialog)
#include "tst_reportdialog.moc"
