// The information page: the web address taken from a translated link text, the link
// labels without "%" signs, and the default address from the language file.
#include "CButton.h"
#include "CController.h"
#include "CGuiFrontEnd.h"
#include "CInfoView.h"
#include "CLabel.h"
#include "CLocalModel.h"
#include "CMainView.h"
#include "CPageFixture.h"
#include "CTestEnv.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QSignalSpy>
#include <QXmlStreamWriter>
#include <QtTest>

namespace {

const char* const kDefault = "https://default.example/uvc";

// Writes a language file with the given entries (a null text leaves the key out) and
// makes it the current language.
void useLanguage(const QList<QPair<QString, QString>>& entries)
{
    // The document is built in memory, one text element per key under a language root. A null
    // QString skips the key entirely, so the view finds no translation for it. An empty but
    // non-null text would still write an empty element.
    QByteArray xml;
    QXmlStreamWriter writer(&xml);
    writer.writeStartDocument();
    writer.writeStartElement("language");
    for (const auto& entry : entries) {
        if (!entry.second.isNull())
            writer.writeTextElement(entry.first, entry.second);
    }
    writer.writeEndElement();
    writer.writeEndDocument();
    // Every call overwrites the same Fixture file and loads it by that name, so a test sees only
    // the entries its own call listed.
    CTestEnv::writeFile(CController::getPath(PATH_LANGUAGES) + "/Fixture.xml", xml);
    CController::instance()->localModel()->loadLanguage("Fixture");
}

} // namespace

// Data-driven Qt Test cases for the information page. They cover how link texts split into a shown
// label and a sent address, what happens when opening fails, and the shipped language files.
class tst_InfoView : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();

    void link_data();
    void link();
    void defaultAddressFromLanguage_data();
    void defaultAddressFromLanguage();
    void shippedLinks_data();
    void shippedLinks();
    void notOpened_data();
    void notOpened();
    void mailLink_data();
    void mailLink();

private:
    // Shared for the whole run: set up once in initTestCase and torn down in cleanupTestCase;
    // m_ctl is read from it after setUp succeeds.
    CPageFixture m_page;
    CController* m_ctl = nullptr;
};

void tst_InfoView::initTestCase()
{
    // The controller is only read after setUp succeeds; a failed QVERIFY here ends initTestCase,
    // and Qt Test then skips every case.
    QVERIFY(m_page.setUp());
    m_ctl = m_page.controller();
    QVERIFY(m_ctl->mainView());
    // No browser is started by a test; the cases below choose what opening does.
    CInfoView::setOpener([](const QUrl&) { return true; });
}

void tst_InfoView::cleanupTestCase()
{
    // The opener is set through the class rather than a view, so it is cleared before teardown to
    // leave no test lambda installed.
    CInfoView::setOpener(nullptr);
    m_page.tearDown();
}

void tst_InfoView::link_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("text"); // null: no entry for the key
    QTest::addColumn<QString>("label");
    QTest::addColumn<QString>("address");

    // Every row is added once per button, so both link labels are held to the same parsing rules;
    // %s puts the button name into the row name.
    for (const char* button : {"btnVisitFAQ", "btnVisitManual"}) {
        const QString b = QString::fromLatin1(button);
        // The label shows the text with its percent signs dropped; the address sent is what lies
        // between the first pair of signs.
        QTest::addRow("%s: one address", button) << b << "Answers: %https://a.example/faq%"
                                                 << "Answers: https://a.example/faq"
                                                 << "https://a.example/faq";
        // With two pairs, only the first pair's content is sent, while the label loses all four
        // signs.
        QTest::addRow("%s: two parts, the first is sent", button)
            << b << "See %https://one.example% or %https://two.example%"
            << "See https://one.example or https://two.example"
            << "https://one.example";
        // With no percent sign there is no pair, so the click falls back to the Website entry's
        // address.
        QTest::addRow("%s: no percent sign sends the default", button)
            << b << "No link here"
            << "No link here" << kDefault;
        // An empty pair still counts as a pair: an empty address is sent rather than the default,
        // and the label keeps both spaces that surrounded the signs.
        QTest::addRow("%s: empty pair sends an empty address", button) << b << "Nothing %% here"
                                                                       << "Nothing  here"
                                                                       << "";
        // A lone sign is removed from the label, but without a second sign no pair is found, so
        // the default is sent.
        QTest::addRow("%s: a single sign is removed, default sent", button)
            << b << "Save 50% now"
            << "Save 50 now" << kDefault;
        // The newline inside the pair is kept in both the label and the sent address.
        QTest::addRow("%s: address across a line break", button)
            << b << "Go %https://x.example/\npage%"
            << "Go https://x.example/\npage"
            << "https://x.example/\npage";
        // A null text leaves the key out of the file, so the label shows the key name itself and
        // the default is sent.
        QTest::addRow("%s: missing key shows the key, default sent", button)
            << b << QString() << (b == "btnVisitFAQ" ? "Visit_FAQ_website" : "Visit_Manual_website")
            << kDefault;
    }
}

void tst_InfoView::link()
{
    QFETCH(QString, button);
    QFETCH(QString, text);
    QFETCH(QString, label);
    QFETCH(QString, address);

    const bool faq = button == "btnVisitFAQ";
    // The other button's key gets a distinct address of its own, so a label or click that read the
    // wrong key would fail the comparison.
    useLanguage({{"Website", kDefault},
                 {faq ? "Visit_FAQ_website" : "Visit_Manual_website", text},
                 {faq ? "Visit_Manual_website" : "Visit_FAQ_website", "%https://other.example%"}});
    // The view is made only after the fixture language is loaded, so its labels come from the
    // entries above.
    CInfoView view;
    QCOMPARE(CPageFixture::child<CLabel>(&view, faq ? "lblVisitFAQ" : "lblVisitManual")->text(),
             label);

    // The spy is attached before the click; exactly one emission is expected, and its first
    // argument is the address as a string.
    QSignalSpy spy(&view, &CInfoView::visitWebsiteClicked);
    // child() looks widgets up by a const char* object name, hence the Latin-1 conversion of the
    // row's button name.
    QTest::mouseClick(CPageFixture::child<CButton>(&view, button.toLatin1().constData()), Qt::LeftButton);
    QCOMPARE(spy.count(), 1);
    QCOMPARE(spy.at(0).at(0).toString(), address);
}

void tst_InfoView::defaultAddressFromLanguage_data()
{
    QTest::addColumn<QString>("website"); // null: no entry
    QTest::addColumn<QString>("address");
    QTest::newRow("entry present") << "https://site.example"
                                   << "https://site.example";
    // Without a Website entry the fallback is an empty address, not the key name.
    QTest::newRow("no entry: nothing to open") << QString() << "";
}

void tst_InfoView::defaultAddressFromLanguage()
{
    QFETCH(QString, website);
    QFETCH(QString, address);
    // The FAQ text has no percent sign, so the click must use the Website entry, or an empty
    // address when it is absent.
    useLanguage({{"Website", website}, {"Visit_FAQ_website", "no address"}});
    CInfoView view;
    QSignalSpy spy(&view, &CInfoView::visitWebsiteClicked);
    QTest::mouseClick(CPageFixture::child<CButton>(&view, "btnVisitFAQ"), Qt::LeftButton);
    QCOMPARE(spy.count(), 1);
    QCOMPARE(spy.at(0).at(0).toString(), address);
}

void tst_InfoView::shippedLinks_data()
{
    QTest::addColumn<QString>("language");
    QTest::newRow("English") << "English";
    QTest::newRow("German") << "Deutsch";
    // The language name is given as a UTF-8 literal because it is also the file name loaded below.
    QTest::newRow("Simplified Chinese") << QString::fromUtf8("简体中文");
}

void tst_InfoView::shippedLinks()
{
    QFETCH(QString, language);
    // These rows load the shipped language files, not the fixture, so the checks cover the real
    // translations.
    m_ctl->localModel()->loadLanguage(language);
    CInfoView view;
    for (const char* label : {"lblVisitFAQ", "lblVisitManual"}) {
        const QString text = CPageFixture::child<CLabel>(&view, label)->text();
        // In the shipped texts every percent sign is a delimiter, so none may remain, and the
        // https address must still be in the label.
        QVERIFY2(!text.contains('%'), qPrintable(text));
        QVERIFY2(text.contains("https://"), qPrintable(text));
    }
    QVERIFY(CPageFixture::child<CLabel>(&view, "lblEmail")->text().contains('@'));

    QSignalSpy spy(&view, &CInfoView::visitWebsiteClicked);
    // The Manual button is clicked first, so spy.at(0) holds the Manual address and spy.at(1) the
    // FAQ address.
    QTest::mouseClick(CPageFixture::child<CButton>(&view, "btnVisitManual"), Qt::LeftButton);
    QTest::mouseClick(CPageFixture::child<CButton>(&view, "btnVisitFAQ"), Qt::LeftButton);
    QCOMPARE(spy.count(), 2);
    for (const QList<QVariant>& call : spy) {
        // StrictMode rejects addresses with characters a lenient parse would silently fix up, so a
        // malformed translation fails here.
        const QUrl url(call.at(0).toString(), QUrl::StrictMode);
        QVERIFY2(url.isValid() && url.scheme() == "https", qPrintable(url.toString()));
    }
    // The two buttons must send different addresses; identical ones would mean one key was read
    // for both.
    QVERIFY(spy.at(0).at(0).toString() != spy.at(1).at(0).toString());
    QVERIFY(!CInfoView::defaultAddress().isEmpty());
}

void tst_InfoView::notOpened_data()
{
    QTest::addColumn<bool>("opens");
    QTest::addColumn<QString>("what"); // a button's name, or "mail" for the contact's link
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("message"); // empty: no notice
    QTest::addColumn<QString>("copied");

    // When the opener reports failure, the notice names the address and the copy button puts it on
    // the clipboard. For the mailto link, the message and the copied text use the bare address
    // without the scheme.
    QTest::newRow("manual, no browser")
        << false << "btnVisitManual" << "https://www.example.com/uvc/manual"
        << "No web browser could be opened for https://www.example.com/uvc/manual. Copy the "
           "address and open it in your browser."
        << "https://www.example.com/uvc/manual";
    QTest::newRow("FAQ, no browser")
        << false << "btnVisitFAQ" << "https://www.example.com/uvc/faq"
        << "No web browser could be opened for https://www.example.com/uvc/faq. Copy the "
           "address and open it in your browser."
        << "https://www.example.com/uvc/faq";
    QTest::newRow("support address, no mail program")
        << false << "mail" << "mailto:support@example.com"
        << "No mail program could be opened for support@example.com. Copy the address and "
           "write to it from your mail."
        << "support@example.com";
    // When the opener succeeds, the notice stays hidden; the empty message column makes the test
    // stop after the visibility check.
    QTest::newRow("manual, browser opens") << true << "btnVisitManual"
                                           << "https://www.example.com/uvc/manual" << QString()
                                           << QString();
    QTest::newRow("support address, mail program opens")
        << true << "mail" << "mailto:support@example.com" << QString() << QString();
}

void tst_InfoView::notOpened()
{
    QFETCH(bool, opens);
    QFETCH(QString, what);
    QFETCH(QString, url);
    QFETCH(QString, message);
    QFETCH(QString, copied);
    // The expected messages in the rows are English, so English is loaded whatever language the
    // previous case left.
    m_ctl->localModel()->loadLanguage("English");
    QStringList asked;
    // The lambda records each URL it is asked to open and answers with the row's value. It
    // captures locals by reference, so it must not stay installed past this function.
    CInfoView::setOpener([&](const QUrl& link) {
        asked << link.toString();
        return opens;
    });
    // The clipboard is seeded first, so the later comparison proves that the copy button wrote the
    // address.
    QGuiApplication::clipboard()->setText(QStringLiteral("before"));

    CInfoView view;
    auto* notice = CPageFixture::child<QWidget>(&view, "wgtNotOpened");
    QVERIFY(notice && notice->isHidden());
    if (what == "mail") {
        auto* contact = CPageFixture::child<CLabel>(&view, "lblEmail");
        // The label's HTML must carry an anchor with this href; then linkActivated is emitted with
        // it, which is the signal a click on that link sends.
        QVERIFY2(contact->text().contains("<a href=\"" + url + "\""), qPrintable(contact->text()));
        emit contact->linkActivated(url);
    } else {
        QTest::mouseClick(CPageFixture::child<CButton>(&view, what.toLatin1().constData()),
                          Qt::LeftButton);
    }
    // Restored before any check that can return early, so no failing QCOMPARE can leave the lambda
    // holding references to asked and opens after they are gone.
    CInfoView::setOpener([](const QUrl&) { return true; });
    // Exactly one open attempt is expected, with the row's URL; a second attempt or a changed URL
    // would fail here.
    QCOMPARE(asked, QStringList{url});
    // The notice is visible exactly when the row expects a message.
    QCOMPARE(!notice->isHidden(), !message.isEmpty());
    if (message.isEmpty())
        return;
    QCOMPARE(CPageFixture::child<CLabel>(&view, "lblNotOpened")->text(), message);
    auto* copy = CPageFixture::child<CButton>(&view, "btnCopyAddress");
    QCOMPARE(copy->text(), QString("Copy address"));
    // After the copy, the notice label changes to say which address is on the clipboard.
    QTest::mouseClick(copy, Qt::LeftButton);
    QCOMPARE(QGuiApplication::clipboard()->text(), copied);
    QCOMPARE(CPageFixture::child<CLabel>(&view, "lblNotOpened")->text(),
             copied + " is on the clipboard.");
}

void tst_InfoView::mailLink_data()
{
    // The same three shipped languages are checked for the contact link.
    shippedLinks_data();
}

void tst_InfoView::mailLink()
{
    // The shipped language's contact text names the support address as a mailto: link.
    QFETCH(QString, language);
    m_ctl->localModel()->loadLanguage(language);
    CInfoView view;
    const QString text = CPageFixture::child<CLabel>(&view, "lblEmail")->text();
    // The pattern needs a mailto href and the bare address as the link text; [^>]* allows further
    // attributes on the anchor.
    QVERIFY2(text.contains(QRegularExpression(
                 "<a href=\"mailto:support@example.com\"[^>]*>support@example.com</a>")),
             qPrintable(text));
}

// QTEST_MAIN builds the application object and runs the slots; the moc include is needed because
// the Q_OBJECT class is declared in this .cpp file.
QTEST_MAIN(tst_InfoView)
#include "tst_infoview.moc"
