// Release notes in the window: the dialog shows them as plain text (a <b> or a link stays the
// characters it is), the card offers "What's new" for a newer firmware with notes, and the
// settings page for a newer application with notes.
#include "CButton.h"
#include "CController.h"
#include "CDeviceView.h"
#include "CLabel.h"
#include "CLocalModel.h"
#include "CNotesDialog.h"
#include "CPageFixture.h"
#include "CSettingView.h"
#include "CTestEnv.h"

#include <QLabel>
#include <QPlainTextEdit>
#include <QSysInfo>
#include <QTextEdit>
#include <QtTest>

#include <memory>

namespace {

QByteArray firmwareEntry(const QByteArray& version, const QByteArray& notes)
{
    // The notes bytes go into the XML as they are. Escaped markup such as &lt;b&gt; is therefore
    // parsed back to the literal characters "<b>", which the first cardOffersNotes row expects to
    // see in the dialog.
    QByteArray entry = "<file><device>Cam A</device><version>" + version +
                       "</version><path>a.img</path><url>http://h/a.img</url>";
    if (!notes.isEmpty())
        entry += "<notes lang=\"en\">" + notes + "</notes>";
    return entry + "</file>";
}

// Builds the record a CDeviceView card is made from. "Cam A" matches the <device> of
// firmwareEntry's entries, and comparing current with offered is what the card tests turn on.
AArray device(const QString& current, const QString& offered)
{
    AArray d;
    d["usb-name"] = "Cam A";
    d["usb-serialNum"] = "SN1";
    d["usb-version"] = current;
    d["new-version"] = offered;
    d["usb-vid"] = 0x2BAF;
    d["usb-pid"] = 0x1001;
    return d;
}

// Every label of the dialog shows plain text, and no text view of it takes rich text.
bool allPlain(QWidget* dialog)
{
    // Every QLabel of the dialog is checked, not only the heading: one label left in automatic or
    // rich format fails the whole check.
    for (QLabel* label : dialog->findChildren<QLabel*>()) {
        if (label->textFormat() != Qt::PlainText)
            return false;
    }
    // QPlainTextEdit does not derive from QTextEdit, so the dialog's plain view is not found here.
    // Any QTextEdit child counts as a failure because it can render HTML.
    return dialog->findChildren<QTextEdit*>().isEmpty();
}

} // namespace

// m_page is set up once for the whole class. Every test function shares its controller and
// settings.
class tst_NotesDialog : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void cleanupTestCase();

    void plainText_data();
    void plainText();
    void cardOffersNotes_data();
    void cardOffersNotes();
    void settingsOffersNotes_data();
    void settingsOffersNotes();

private:
    CPageFixture m_page;
    // Borrowed from m_page. It is valid from initTestCase to cleanupTestCase.
    CController* m_ctl = nullptr;
};

void tst_NotesDialog::initTestCase()
{
    // A failure in initTestCase stops the run before any test function, so m_ctl is never used
    // unset.
    QVERIFY(m_page.setUp());
    m_ctl = m_page.controller();
}

void tst_NotesDialog::init()
{
    // English is loaded before each function, so "What's new" and the heading's wording can be
    // compared literally.
    m_ctl->localModel()->loadLanguage(QStringLiteral("English"));
}

void tst_NotesDialog::cleanup()
{
    // The opener lambdas capture locals of one test function by reference. Clearing the hook keeps
    // a later function from calling into a finished one's stack.
    CNotesDialog::setOpener(nullptr);
}

void tst_NotesDialog::cleanupTestCase()
{
    m_page.tearDown();
}

void tst_NotesDialog::plainText_data()
{
    QTest::addColumn<QString>("version");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("shown");

    // Each row gives the version, its notes and the exact plain text expected: the version, a
    // newline, then the notes unchanged.
    QTest::newRow("bold markup stays text")
        << "V2.2" << "<b>Faster</b> start." << "V2.2\n<b>Faster</b> start.";
    QTest::newRow("a link stays text")
        << "V2.2" << "See <a href=\"http://example.invalid/\">the manual</a>."
        << "V2.2\nSee <a href=\"http://example.invalid/\">the manual</a>.";
    QTest::newRow("an entity stays text") << "V2.2" << "A &amp; B &lt;i&gt;"
                                          << "V2.2\nA &amp; B &lt;i&gt;";
    // Markup in the version must survive as well, both in the text view and in the heading checked
    // below.
    QTest::newRow("a version that looks like markup")
        << "<i>V2.2</i>" << "text" << "<i>V2.2</i>\ntext";
    // A tab and an empty line must come through unchanged, which a rich-text view would collapse.
    QTest::newRow("lines and tabs kept") << "V2.2" << "one\n\ttwo\n\nthree"
                                         << "V2.2\none\n\ttwo\n\nthree";
}

void tst_NotesDialog::plainText()
{
    QFETCH(QString, version);
    QFETCH(QString, text);
    QFETCH(QString, shown);

    // The device name and the installed version also carry <b>, so the window title and the
    // heading are checked as plain text too. The last argument is the list of (version, notes)
    // pairs.
    CNotesDialog dialog(QStringLiteral("Cam <b>A</b>"), QStringLiteral("V2.<b>1</b>"), version,
                        {{version, text}});
    // If the dialog interpreted HTML, "<b>Faster</b>" would come back as "Faster" and this
    // comparison would fail.
    QCOMPARE(dialog.textView()->toPlainText(), shown);
    QVERIFY(allPlain(&dialog));
    // The heading follows the form "Changes after <installed>, up to <offered>:".
    QCOMPARE(dialog.heading()->text(), "Changes after V2.<b>1</b>, up to " + version + ":");
    QCOMPARE(dialog.windowTitle(), QStringLiteral("What's new: Cam <b>A</b>"));
    // Read-only: the notes are to read, not to edit.
    QVERIFY(dialog.textView()->isReadOnly());
}

void tst_NotesDialog::cardOffersNotes_data()
{
    QTest::addColumn<QByteArray>("catalog");
    QTest::addColumn<QString>("current");
    QTest::addColumn<QString>("offered");
    QTest::addColumn<QString>("shown"); // the dialog's text; empty: no "What's new"

    // With V2.0 installed and V2.2 offered, the notes of V2.2 and then V2.1 are shown, newest
    // first and separated by an empty line. The installed V2.0's notes are left out.
    QTest::newRow("newer firmware with notes, every version since the installed one")
        << "<fw>" + firmwareEntry("V2.2", "&lt;b&gt;two&lt;/b&gt; two") +
               firmwareEntry("V2.1", "two one") + firmwareEntry("V2.0", "installed") + "</fw>"
        << "V2.0" << "V2.2" << "V2.2\n<b>two</b> two\n\nV2.1\ntwo one";
    // A newer version whose entry has no notes hides the button.
    QTest::newRow("newer firmware without notes")
        << "<fw>" + firmwareEntry("V2.2", "") + "</fw>" << "V2.0" << "V2.2" << "";
    // When current equals offered, the button stays hidden even though notes exist.
    QTest::newRow("up to date, notes of the installed version")
        << "<fw>" + firmwareEntry("V2.2", "two two") + "</fw>" << "V2.2" << "V2.2" << "";
}

void tst_NotesDialog::cardOffersNotes()
{
    QFETCH(QByteArray, catalog);
    QFETCH(QString, current);
    QFETCH(QString, offered);
    QFETCH(QString, shown);

    // The catalog is loaded into the local model before the card is built. writeFile's return
    // value is passed on as the file to load.
    QVERIFY(m_ctl->localModel()->loadFirmwareCatalog(
        CTestEnv::writeFile(m_page.env()->root() + "/fixtures/fw.xml", catalog)));
    CDeviceView card(device(current, offered));
    CButton* notes = card.notesButton();
    QVERIFY(notes);
    // The button exists in every row, even when hidden, so its text is checked each time.
    QCOMPARE(notes->text(), QStringLiteral("What's new"));
    // isVisibleTo is used because the card is never shown on screen, where isVisible would be
    // false for every widget.
    QCOMPARE(notes->isVisibleTo(&card), !shown.isEmpty());
    if (shown.isEmpty())
        return;
    QString seen;
    bool plain = false;
    // The opener receives the dialog in place of showing it. The checks after click() rely on this
    // hook being called before click() returns.
    CNotesDialog::setOpener([&](CNotesDialog* dialog) {
        seen = dialog->textView()->toPlainText();
        plain = allPlain(dialog);
    });
    notes->click();
    QCOMPARE(seen, shown);
    QVERIFY(plain);

    // Once that firmware is on the camera, nothing is offered: no notes either.
    card.setCurrentVersion(offered);
    QVERIFY(!notes->isVisibleTo(&card));
}

void tst_NotesDialog::settingsOffersNotes_data()
{
    QTest::addColumn<QString>("offered");
    QTest::addColumn<QString>("shown");

    // The catalog below lists 1.2.0, 1.1.0 and 1.0.0 with 1.0.0 installed. Offering 1.2.0 shows
    // the notes of both newer versions.
    QTest::newRow("newer application with notes") << "1.2.0"
                                                  << "1.2.0\n<b>one two</b>\n\n1.1.0\none one";
    // The offered version equals the installed one, so there is no button.
    QTest::newRow("nothing newer") << "1.0.0" << "";
}

void tst_NotesDialog::settingsOffersNotes()
{
    QFETCH(QString, offered);
    QFETCH(QString, shown);

    // Each entry names the kernel type of the system running the test, so the entries are for this
    // system.
    const QByteArray os = QSysInfo::kernelType().toUtf8();
    const auto entry = [&os](const QByteArray& version, const QByteArray& notes) -> QByteArray {
        return "<file><os>" + os + "</os><version>" + version + "</version><path>p-" + version +
               ".7z</path><url>http://h/p</url><notes lang=\"en\">" + notes + "</notes></file>";
    };
    // The server's catalog as the check hands it over, from a file of the test's own folder.
    const QString file = CTestEnv::writeFile(
        m_page.env()->root() + "/fixtures/app.xml",
        "<app>" + entry("1.2.0", "&lt;b&gt;one two&lt;/b&gt;") + entry("1.1.0", "one one") +
            entry("1.0.0", "installed") + "</app>");
    // The catalog is handed to the model directly, as a finished server check would.
    m_ctl->localModel()->setServerAppCatalog(AArray::fromXmlFile(file, true));

    CSettingView page;
    AArray versions;
    versions["curVer"] = "1.0.0";
    versions["newVer"] = offered;
    // curVer and newVer are what decide the button's visibility.
    page.setAppVersion(versions);
    CButton* notes = page.notesButton();
    QVERIFY(notes);
    QCOMPARE(notes->isVisibleTo(&page), !shown.isEmpty());
    if (shown.isEmpty())
        return;
    QString seen;
    // Only the text is checked here; plain rendering is covered by the two tests above.
    CNotesDialog::setOpener([&](CNotesDialog* dialog) { seen = dialog->textView()->toPlainText(); });
    notes->click();
    QCOMPARE(seen, shown);
}

QTEST_MAIN(tst_NotesDialog)
#include "tst_notesdialog.moc"
