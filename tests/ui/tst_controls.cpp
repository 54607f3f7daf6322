/*
 * Unit tests for the custom controls. They cover how setClasses normalises a class text and
 * mirrors each class as a boolean dynamic property, how each control class adds its base classes
 * and re-applies its style sheet, and the meta-properties and items list of CComboBox. They also
 * cover CImage's modes, rebuild and sizing, keyboard presses on CButton, and CWidget's styled
 * background. Each test builds its own controls; initTestCase only turns on Qt's test paths and
 * checks the temporary folder that imageRebuild writes its GIF into.
 */
#include "CButton.h"
#include "CComboBox.h"
#include "CImage.h"
#include "CLabel.h"
#include "CPanel.h"
#include "CTitleBar.h"
#include "CWidget.h"

#include <QApplication>
#include <QFile>
#include <QLabel>
#include <QLayout>
#include <QMetaProperty>
#include <QMovie>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace {

// The dynamic properties that hold true, Qt's own "_q_" ones left out.
QStringList trueProperties(const QObject& object)
{
    QStringList names;
    for (const QByteArray& name : object.dynamicPropertyNames()) {
        // The filter matches "_q_" anywhere in the name, so a name like "my_q_state" is left out
        // as well.
        if (!name.contains("_q_") && object.property(name.constData()).toBool())
            names << QString::fromUtf8(name);
    }
    // Sorted so that comparisons do not depend on the order in which the properties were set.
    names.sort();
    return names;
}

QStringList sorted(QStringList list)
{
    list.sort();
    return list;
}

// A control by its class name, for tables over several control classes.
std::unique_ptr<QWidget> makeControl(const QString& className)
{
    // Any name not listed here falls through to a CLabel, so a misspelt class name in a data row
    // tests a label instead.
    if (className == QLatin1String("CImage"))
        return std::make_unique<CImage>(nullptr, QString(), 1);
    if (className == QLatin1String("CPanel"))
        return std::make_unique<CPanel>();
    if (className == QLatin1String("CTitleBar"))
        return std::make_unique<CTitleBar>(nullptr, QString());
    if (className == QLatin1String("CButton"))
        return std::make_unique<CButton>();
    return std::make_unique<CLabel>();
}

CControl* control(QWidget* widget)
{
    // Null when the widget is no CControl; the tests dereference the result directly, so every
    // class makeControl builds must derive from it.
    return dynamic_cast<CControl*>(widget);
}

// A two-frame, one-pixel animated GIF (Qt reads GIF but cannot write it).
QByteArray twoFrameGif()
{
    // Only the bytes matter here: imageRebuild writes them to a file and checks that QMovie
    // accepts them and starts running.
    return QByteArray::fromHex("474946383961"
                               "01000100"
                               "800000"
                               "000000ffffff"
                               "21ff0b4e45545343415045322e30"
                               "0301000000"
                               "21f9040005000000"
                               "2c000000000100010000"
                               "0202440100"
                               "21f9040005000000"
                               "2c000000000100010000"
                               "02024c0100"
                               "3b");
}

} // namespace

class tst_controls : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    void setClasses_data();
    void setClasses();
    void baseClasses_data();
    void baseClasses();
    void replacingClasses_data();
    void replacingClasses();
    void qtPropertiesUntouched();
    void styleSheetReapplied_data();
    void styleSheetReapplied();
    void selectorsFollowClasses();

    void comboItems_data();
    void comboItems();
    void comboProperties();

    void imageModes_data();
    void imageModes();
    void imageDefaultPath();
    void imageRebuild();
    void imageSizeAndAlignment();

    void buttonKeys_data();
    void buttonKeys();
    void widgetPaintsStyledBackground();

private:
    // Holds the GIF written by imageRebuild and is removed together with the test object.
    QTemporaryDir m_dir;
};

void tst_controls::initTestCase()
{
    // Test mode sends QStandardPaths lookups to test locations, away from the user's own folders.
    QStandardPaths::setTestModeEnabled(true);
    QVERIFY(m_dir.isValid());
}

void tst_controls::setClasses_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("stored");
    QTest::addColumn<QStringList>("properties");

    // Expected: the text is lower-cased, split on any whitespace, duplicates are dropped keeping
    // their first place, and the rest is joined with single spaces. Each class also becomes a true
    // dynamic property.
    QTest::newRow("mixed case with blanks around and between")
        << "  BTN-Common   Lbl-H1 "
        << "btn-common lbl-h1" << QStringList{"btn-common", "lbl-h1"};
    QTest::newRow("repeated class kept once, first place") << "a b a"
                                                           << "a b" << QStringList{"a", "b"};
    QTest::newRow("tabs and line breaks separate too")
        << "left\t\nright"
        << "left right" << QStringList{"left", "right"};
    // Empty and blank-only texts both leave no classes and no true property.
    QTest::newRow("empty text") << ""
                                << "" << QStringList{};
    QTest::newRow("only blanks") << "   "
                                 << "" << QStringList{};
}

void tst_controls::setClasses()
{
    QFETCH(QString, text);
    QFETCH(QString, stored);
    QFETCH(QStringList, properties);

    CLabel label;
    label.setClasses(text);
    QCOMPARE(label.classes(), stored);
    // Compares every true dynamic property, so a true property left from anywhere else fails the
    // row.
    QCOMPARE(trueProperties(label), sorted(properties));
}

void tst_controls::baseClasses_data()
{
    QTest::addColumn<QString>("control");
    QTest::addColumn<bool>("set");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("stored");

    QTest::newRow("image as built") << "CImage" << false << ""
                                    << "image label";
    QTest::newRow("image with x") << "CImage" << true << "x"
                                  << "image label x";
    QTest::newRow("image with empty text") << "CImage" << true << ""
                                           << "image label";
    // CImage already holds "image label", so after lower-casing "X Label image" adds only x, and
    // the stored text is "image label x".
    QTest::newRow("image with its base classes again") << "CImage" << true << "X Label image"
                                                       << "image label x";
    QTest::newRow("panel as built") << "CPanel" << false << ""
                                    << "panel";
    QTest::newRow("panel with two classes") << "CPanel" << true << "a b"
                                            << "panel a b";
    QTest::newRow("label has no base classes") << "CLabel" << false << ""
                                               << "";
    // CTitleBar's base classes are two words, both of which must be true properties.
    QTest::newRow("title bar as built") << "CTitleBar" << false << ""
                                        << "background-color header";
}

void tst_controls::baseClasses()
{
    QFETCH(QString, control);
    QFETCH(bool, set);
    QFETCH(QString, text);
    QFETCH(QString, stored);

    const auto widget = makeControl(control);
    // Rows with set false check what the constructor alone gives.
    if (set)
        ::control(widget.get())->setClasses(text);
    QCOMPARE(::control(widget.get())->classes(), stored);
    // "x" names a property every widget has, so only the base classes are looked at here.
    const QStringList base = ::control(widget.get())->classes().split(' ', Qt::SkipEmptyParts);
    for (const QString& name : base) {
        if (name != QLatin1String("x"))
            QVERIFY2(widget->property(name.toUtf8().constData()).toBool(), qPrintable(name));
    }
}

void tst_controls::replacingClasses_data()
{
    QTest::addColumn<QString>("first");
    QTest::addColumn<QString>("second");
    QTest::addColumn<QString>("stored");
    QTest::addColumn<QStringList>("properties");

    // pro-success was true after the first call and must read false after the second, which names
    // only pro.
    QTest::newRow("progress falls back below 100 %") << "pro pro-success"
                                                     << "pro"
                                                     << "pro" << QStringList{"pro"};
    QTest::newRow("new classes replace, never add") << "btn lbl-h1"
                                                    << "btn-common"
                                                    << "btn-common" << QStringList{"btn-common"};
    // origin-style keeps every name in the stored text but leaves no class property true, lbl-h1
    // included.
    QTest::newRow("origin-style turns every class off") << "btn-common"
                                                        << "origin-style lbl-h1"
                                                        << "origin-style lbl-h1" << QStringList{};
    // The stored text is lower-cased here too, as with every other class.
    QTest::newRow("origin-style alone") << "a b"
                                        << "Origin-Style"
                                        << "origin-style" << QStringList{};
}

void tst_controls::replacingClasses()
{
    QFETCH(QString, first);
    QFETCH(QString, second);
    QFETCH(QString, stored);
    QFETCH(QStringList, properties);

    CButton button;
    // Two calls in a row: the second must set its own classes and also clear those of the first.
    button.setClasses(first);
    button.setClasses(second);
    QCOMPARE(button.classes(), stored);
    QCOMPARE(trueProperties(button), sorted(properties));
    // Classes of the first text that are gone are explicitly false, not just missing.
    for (const QString& name : first.toLower().split(' ')) {
        if (!properties.contains(name)) {
            const QVariant value = button.property(name.toUtf8().constData());
            QVERIFY2(value.isValid() && !value.toBool(), qPrintable(name));
        }
    }
}

void tst_controls::qtPropertiesUntouched()
{
    CLabel label;
    // Three kinds of dynamic property: one with the Qt-style prefix, one with "_q_" inside its
    // name, and an ordinary one.
    label.setProperty("_q_private", 7);
    label.setProperty("my_q_state", QStringLiteral("kept"));
    label.setProperty("owner-flag", true);
    label.setClasses(QStringLiteral("a"));

    QCOMPARE(label.property("_q_private"), QVariant(7));
    QCOMPARE(label.property("my_q_state"), QVariant(QStringLiteral("kept")));
    // Any other dynamic property is taken for an earlier class.
    QCOMPARE(label.property("owner-flag"), QVariant(false));
    QCOMPARE(label.property("a"), QVariant(true));
}

void tst_controls::styleSheetReapplied_data()
{
    QTest::addColumn<QString>("control");
    QTest::addColumn<QString>("ownSheet");
    QTest::addColumn<QString>("expected");

    // The expected sheet is read from the compiled-in resource, so the application's resources
    // must be linked into the test.
    QFile resource(QStringLiteral(":/css/CLabel.css"));
    QVERIFY(resource.open(QIODevice::ReadOnly));
    const QString labelSheet = QString::fromUtf8(resource.readAll());
    QVERIFY(!labelSheet.isEmpty());

    // A control with no own sheet gets its class's resource sheet from setClasses. CButton has no
    // such resource and stays empty, and an own sheet is set again unchanged.
    QTest::newRow("label without sheet gets its class resource") << "CLabel"
                                                                 << "" << labelSheet;
    QTest::newRow("button without resource stays empty") << "CButton"
                                                         << ""
                                                         << "";
    QTest::newRow("own sheet set again") << "CLabel"
                                         << "QLabel { margin: 3px; }"
                                         << "QLabel { margin: 3px; }";
}

void tst_controls::styleSheetReapplied()
{
    QFETCH(QString, control);
    QFETCH(QString, ownSheet);
    QFETCH(QString, expected);

    const auto widget = makeControl(control);
    // An empty own sheet is what lets the class resource apply in the first row.
    widget->setStyleSheet(ownSheet);
    ::control(widget.get())->setClasses(QStringLiteral("x"));
    QCOMPARE(widget->styleSheet(), expected);
}

void tst_controls::selectorsFollowClasses()
{
    // The point of re-applying the sheet: a rule on a class takes effect at once.
    const QString before = qApp->styleSheet();
    // An application-wide rule keyed on the dynamic property hot, which setClasses sets from "Hot"
    // by lower-casing it.
    qApp->setStyleSheet(QStringLiteral("CButton[hot=\"true\"] { color: #ff0000; }"));
    const QColor red(255, 0, 0);
    CButton button;
    button.show();
    QVERIFY(QTest::qWaitForWindowExposed(&button));
    // Checked only once the window is exposed, so the style has been applied before the first
    // comparison.
    QVERIFY(button.palette().color(QPalette::ButtonText) != red);

    button.setClasses(QStringLiteral("Hot"));
    // Read straight after setClasses, with no event processing in between, so the sheet must be
    // re-applied inside that call.
    QCOMPARE(button.palette().color(QPalette::ButtonText), red);

    button.setClasses(QStringLiteral("cold"));
    QVERIFY(button.palette().color(QPalette::ButtonText) != red);
    // Puts back the earlier application sheet; a failing check above returns before reaching this
    // line.
    qApp->setStyleSheet(before);
}

void tst_controls::comboItems_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("items");

    // items splits on ';' and keeps empty parts, so an empty text gives one empty item rather than
    // none.
    QTest::newRow("empty text gives one empty item") << "" << QStringList{""};
    QTest::newRow("two semicolons give an empty middle item")
        << "a;;b" << QStringList{"a", "", "b"};
    QTest::newRow("trailing semicolon") << "en;" << QStringList{"en", ""};
    QTest::newRow("one text") << "English" << QStringList{"English"};
    // No trimming: the blanks stay part of the item texts.
    QTest::newRow("blanks are part of the texts") << " a ; b" << QStringList{" a ", " b"};
}

void tst_controls::comboItems()
{
    QFETCH(QString, text);
    QFETCH(QStringList, items);

    CComboBox combo;
    // Two old items go in first, so every row also proves that setting items replaces the list
    // instead of adding to it.
    combo.addItems({QStringLiteral("old 1"), QStringLiteral("old 2")});
    QVERIFY(combo.setProperty("items", text));

    QStringList shown;
    for (int i = 0; i < combo.count(); ++i)
        shown << combo.itemText(i);
    QCOMPARE(shown, items);
    // Reading the property back joins the items with ';', so the row's items must survive the
    // round trip.
    QCOMPARE(combo.property("items").toString(), items.join(';'));
    QCOMPARE(combo.items(), items.join(';'));
}

void tst_controls::comboProperties()
{
    CComboBox combo;
    const QMetaObject* meta = combo.metaObject();
    QStringList own;
    // Properties from propertyOffset on are the ones CComboBox declares itself; inherited
    // QComboBox properties are skipped.
    for (int i = meta->propertyOffset(); i < meta->propertyCount(); ++i) {
        const QMetaProperty p = meta->property(i);
        QVERIFY(p.isReadable() && p.isWritable() && p.isDesignable() && p.isScriptable() &&
                p.isStored());
        own << QString::fromLatin1(p.name());
    }
    // Both the order and the exact set are checked, so any added or renamed property of the class
    // fails here.
    QCOMPARE(own, (QStringList{"classes", "visible", "tag", "items"}));

    // Writing through the meta-object acts like setClasses: the text is lower-cased and the class
    // becomes a true dynamic property.
    QVERIFY(combo.setProperty("classes", QStringLiteral("Combo")));
    QCOMPARE(combo.classes(), QStringLiteral("combo"));
    QCOMPARE(combo.property("classes").toString(), QStringLiteral("combo"));
    QCOMPARE(combo.property("combo"), QVariant(true));

    QVERIFY(combo.setProperty("tag", 5));
    QCOMPARE(combo.tag(), 5);
    QCOMPARE(combo.property("tag").toInt(), 5);

    combo.show();
    QVERIFY(QTest::qWaitForWindowExposed(&combo));
    // false written to visible hides the combo, which was shown.
    QVERIFY(combo.setProperty("visible", false));
    QVERIFY(!combo.isVisible());
    QCOMPARE(combo.property("visible"), QVariant(false));
}

void tst_controls::imageModes_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<QString>("sheet");

    // Mode 0 gives radius 10 and mode 1 a transparent background; any other value gives radius 30,
    // all but mode 1 with a 4 px border. The URL is the path as given.
    QTest::newRow("0: rounded 10")
        << 0 << "border-image: url(/pics/cam.png);border-width:4px;border-radius: 10px";
    QTest::newRow("1: transparent")
        << 1 << "border-image: url(/pics/cam.png);background:transparent;";
    QTest::newRow("3: any other value, rounded 30")
        << 3 << "border-image: url(/pics/cam.png);border-width:4px;border-radius: 30px";
    QTest::newRow("-1: any other value, rounded 30")
        << -1 << "border-image: url(/pics/cam.png);border-width:4px;border-radius: 30px";
}

void tst_controls::imageModes()
{
    QFETCH(int, mode);
    QFETCH(QString, sheet);

    // A still mode builds a label with no movie and no text, fixed at 65 x 65, centred, inside a
    // layout with no margins.
    CImage image(nullptr, QStringLiteral("/pics/cam.png"), mode);
    QCOMPARE(image.label()->styleSheet(), sheet);
    QCOMPARE(image.label()->movie(), nullptr);
    QCOMPARE(image.label()->text(), QString());
    QCOMPARE(image.label()->size(), QSize(65, 65));
    QCOMPARE(image.label()->minimumSize(), QSize(65, 65));
    QCOMPARE(image.label()->maximumSize(), QSize(65, 65));
    QCOMPARE(image.label()->alignment(), Qt::AlignCenter);
    QCOMPARE(image.label()->parent(), &image);
    QCOMPARE(image.layout()->contentsMargins(), QMargins());
}

void tst_controls::imageDefaultPath()
{
    // An empty path falls back to the default bitmap in the resources; mode 2 loads that same file
    // as a movie.
    CImage image(nullptr, QString(), 1);
    QCOMPARE(image.path(), QStringLiteral(":/images/images/default.bmp"));
    QVERIFY(
        image.label()->styleSheet().contains(QLatin1String("url(:/images/images/default.bmp)")));

    CImage movie(nullptr, QString(), 2);
    QCOMPARE(movie.movie()->fileName(), QStringLiteral(":/images/images/default.bmp"));
}

void tst_controls::imageRebuild()
{
    // The GIF is written into the test's own temporary folder, since Qt cannot write that format.
    const QString gif = m_dir.filePath(QStringLiteral("waiting.gif"));
    {
        QFile file(gif);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(twoFrameGif());
    }

    CImage image(nullptr, QStringLiteral("/pics/cam.png"), 0);
    // Switching from mode 0 to mode 2 with a new path must rebuild the label around a movie of
    // that file, running at once.
    image.setImage(gif, 2);
    QCOMPARE(image.path(), gif);
    QCOMPARE(image.mode(), 2);
    QVERIFY(image.movie());
    QCOMPARE(image.movie()->fileName(), gif);
    QCOMPARE(image.label()->movie(), image.movie());
    QVERIFY(image.movie()->isValid());
    QCOMPARE(image.movie()->state(), QMovie::Running);
    // The old label and movie are gone, not hidden.
    QCOMPARE(image.findChildren<QLabel*>().size(), 1);
    QCOMPARE(image.findChildren<QMovie*>().size(), 1);
    QCOMPARE(image.layout()->count(), 1);

    // Back to a still mode with an empty path: the default bitmap with the transparent style of
    // mode 1.
    image.setImage(QString(), 1);
    QCOMPARE(image.label()->movie(), nullptr);
    QCOMPARE(
        image.label()->styleSheet(),
        QStringLiteral("border-image: url(:/images/images/default.bmp);background:transparent;"));
    QCOMPARE(image.findChildren<QLabel*>().size(), 1);
    // After switching back there is still exactly one label and one movie object among the
    // children.
    QCOMPARE(image.findChildren<QMovie*>().size(), 1);
}

void tst_controls::imageSizeAndAlignment()
{
    CImage image(nullptr, QString(), 2);
    // setImageSize fixes the label at that size and scales the movie to it.
    image.setImageSize(250, 250);
    QCOMPARE(image.label()->minimumSize(), QSize(250, 250));
    QCOMPARE(image.label()->maximumSize(), QSize(250, 250));
    QCOMPARE(image.movie()->scaledSize(), QSize(250, 250));

    image.setAlignment(Qt::AlignLeft | Qt::AlignTop);
    QCOMPARE(image.label()->alignment(), Qt::AlignLeft | Qt::AlignTop);
}

void tst_controls::buttonKeys_data()
{
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("clicks");

    // Return, keypad Enter and Space each give one click; Escape and a letter give none.
    QTest::newRow("Return") << int(Qt::Key_Return) << 1;
    QTest::newRow("Enter on the keypad") << int(Qt::Key_Enter) << 1;
    QTest::newRow("Space") << int(Qt::Key_Space) << 1;
    QTest::newRow("Escape does not press") << int(Qt::Key_Escape) << 0;
    QTest::newRow("a letter does not press") << int(Qt::Key_A) << 0;
}

void tst_controls::buttonKeys()
{
    QFETCH(int, key);
    QFETCH(int, clicks);

    QWidget window;
    // A second button gives Tab somewhere to go, which shows that the buttons take keyboard focus.
    auto* button = new CButton(&window);
    auto* other = new CButton(&window);
    other->move(0, 40);
    window.show();
    // Key events need an active window; being exposed alone is not enough.
    QVERIFY(QTest::qWaitForWindowActive(&window));
    QCOMPARE(button->focusPolicy(), Qt::StrongFocus);
    button->setFocus();
    // Retries with events processed, since focus may only arrive once the window has really been
    // activated.
    QTRY_VERIFY(button->hasFocus());

    QSignalSpy clicked(button, &QAbstractButton::clicked);
    // keyClick sends both press and release, so a button that fires on release still counts one
    // click.
    QTest::keyClick(button, Qt::Key(key));
    QCOMPARE(clicked.count(), clicks);

    // Tab reaches the other button: buttons take keyboard focus.
    QTest::keyClick(button, Qt::Key_Tab);
    QTRY_VERIFY(other->hasFocus());
}

void tst_controls::widgetPaintsStyledBackground()
{
    CWidget widget;
    // A plain QWidget subclass does not paint a background set by a type selector unless it draws
    // the style's panel itself, so the pixel proves that CWidget does.
    widget.setStyleSheet(QStringLiteral("CWidget { background: #00ff00; }"));
    widget.resize(20, 20);
    // grab renders without showing the widget; the pixel at 10,10 is the middle of the 20 x 20
    // widget, away from any edge.
    const QImage image = widget.grab().toImage();
    QCOMPARE(image.pixelColor(10, 10), QColor(0, 255, 0));
}

QTEST_MAIN(tst_controls)
#include "tst_controls.moc"
