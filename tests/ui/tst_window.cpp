/*
 * Tests a window that has its own title bar, as a Qt Test program. Each private slot builds a
 * fresh CWindow and drives it, either by calling its methods or by sending mouse events through
 * the helpers in the anonymous namespace. It then checks geometry, cursor shapes, signals and
 * title bar state. Data-driven slots pair with a _data function, whose rows Qt Test feeds one at a
 * time into the slot of the same name. The border and drag tests depend on the helpers placing the
 * real cursor before each event, which initTestCase checks once before any test runs.
 */
#include "CButton.h"
#include "CLabel.h"
#include "CTitleBar.h"
#include "CUsrImg.h"
#include "CWindow.h"

#include <QApplication>
#include <QCursor>
#include <QLayout>
#include <QMouseEvent>
#include <QPointer>
#include <QScreen>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QtTest>

namespace {

// Area of the primary screen left free for windows; the expected sizes and positions below are
// bounded by it.
QRect availableArea()
{
    return QGuiApplication::primaryScreen()->availableGeometry();
}

// Sends a mouse event with the pointer at a global position, the way the window system does;
// the cursor is put there too, since the window reads it when it looks at its borders.
void sendMouse(QWidget* widget, QEvent::Type type, const QPoint& global,
               Qt::MouseButton button = Qt::NoButton, Qt::MouseButtons buttons = Qt::NoButton)
{
    QCursor::setPos(global);
    // The local position comes from the same global point, so a handler that reads either position
    // sees one consistent location.
    QMouseEvent event(type, widget->mapFromGlobal(global), global, button, buttons, Qt::NoModifier);
    // sendEvent delivers synchronously, so the window has reacted by the time the helper returns
    // and the caller can check the result at once.
    QApplication::sendEvent(widget, &event);
}

// A title bar drag: press at a point of the bar, move the pointer by an offset, release.
void drag(CTitleBar* bar, const QPoint& press, const QPoint& offset)
{
    const QPoint start = bar->mapToGlobal(press);
    sendMouse(bar, QEvent::MouseButtonPress, start, Qt::LeftButton, Qt::LeftButton);
    // The move carries LeftButton in buttons, as a real drag does, while button stays NoButton
    // because no button changed.
    sendMouse(bar, QEvent::MouseMove, start + offset, Qt::NoButton, Qt::LeftButton);
    // The release reports LeftButton as the changed button with no buttons held, which ends the
    // drag.
    sendMouse(bar, QEvent::MouseButtonRelease, start + offset, Qt::LeftButton, Qt::NoButton);
}

// A point of the window; negative coordinates count from the right or bottom edge (-1 is
// the last pixel).
QPoint windowPoint(const QWidget& window, int x, int y)
{
    // Example: for a 400 px wide window, x = -1 gives 399 and x = -2 gives 398; y = 300 stays 300.
    return QPoint(x < 0 ? window.width() + x : x, y < 0 ? window.height() + y : y);
}

// Keeps every pointer move from a widget, as a child that tracks the pointer does for the
// window around it.
class MoveEater : public QObject
{
protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        // Returning true swallows the move so it never reaches the window; every other event,
        // presses included, passes through.
        return event->type() == QEvent::MouseMove;
    }
};

} // namespace

// Each private slot is one test; Qt Test runs initTestCase first, then calls each data-driven slot
// once per row of its _data function.
class tst_window : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    void construction();
    void contentWidget_data();
    void contentWidget();
    void nullContentChangesNothing();

    void borderCursor_data();
    void borderCursor();
    void cursorReturnsToArrow();
    void resizeByBorder_data();
    void resizeByBorder();

    void closeEventEmitsWindowClosed();
    void closeButtonHides();
    void minimizeChange();

    void titleBarParts();
    void buttonTexts();
    void extraWidget();
    void dragZone_data();
    void dragZone();
    void maximisedNotDragged();
    void restoredAfterMinimum();

private:
    // A shown window smaller than the offscreen screen, so that it can grow.
    void showResizable(CWindow& window, const QRect& geometry);
};

void tst_window::initTestCase()
{
    // Test mode redirects QStandardPaths to test-only locations, so anything stored there stays
    // out of the user's real settings.
    QStandardPaths::setTestModeEnabled(true);
    const QPoint probe(123, 45);
    QCursor::setPos(probe);
    // If the platform ignores setPos, the border checks would read a stale cursor, so the whole
    // run stops here instead of failing misleadingly later.
    if (QCursor::pos() != probe)
        QFAIL("the platform cannot place the cursor; the border tests need it");
}

void tst_window::showResizable(CWindow& window, const QRect& geometry)
{
    // Lowered before setGeometry because the default minimum can equal the whole available area;
    // without this the requested rectangle would be enlarged and the border tests could not shrink
    // the window.
    window.setMinimumSize(100, 100);
    window.setGeometry(geometry);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    // Confirms the requested rectangle was kept, since every expected geometry in the border tests
    // is computed from it.
    QCOMPARE(window.geometry(), geometry);
}

void tst_window::construction()
{
    CWindow window;
    // The flags are compared as one whole number, so any added or removed flag fails here.
    QCOMPARE(int(window.windowFlags()), 0x6801);
    QCOMPARE(window.frameShape(), QFrame::Panel);
    QCOMPARE(window.frameWidth(), 1);
    QVERIFY(window.hasMouseTracking());
    QVERIFY(window.titleBar());
    QCOMPARE(window.titleBar()->parentWidget(), &window);

    const QRect area = availableArea();
    // The default minimum is 1024 x 768 clipped to the available area; on an 800 x 600 area it
    // becomes 800 x 600, the same as the maximum.
    const QSize minimum(qMin(area.width(), 1024), qMin(area.height(), 768));
    QCOMPARE(window.minimumSize(), minimum);
    QCOMPARE(window.maximumSize(), area.size());
    // Until content is set, the window sits at the origin with its minimum size.
    QCOMPARE(window.geometry(), QRect(QPoint(0, 0), minimum));

    window.setTitle(QStringLiteral("Updater"));
    QCOMPARE(window.title(), QStringLiteral("Updater"));
    QCOMPARE(window.titleBar()->title(), QStringLiteral("Updater"));
    // The caption label inside the bar must show the text as well, not only the stored property.
    QCOMPARE(window.titleBar()->findChild<CLabel*>()->text(), QStringLiteral("Updater"));
}

void tst_window::contentWidget_data()
{
    QTest::addColumn<QSize>("content");
    QTest::addColumn<QSize>("windowSize");

    // Larger than the offscreen screen (800 x 600): the window takes the screen's area.
    QTest::newRow("main view content 958 x 580") << QSize(958, 580) << QSize(960, 612);
    QTest::newRow("content view 960 x 616") << QSize(960, 616) << QSize(962, 648);
    QTest::newRow("content as wide as the screen")
        << QSize(798, 200) << QSize(800, 232);
    // Each expected size adds 2 px of width and 32 px of height (a 30 px title bar plus two frame
    // pixels), e.g. 300 x 200 gives 302 x 232, before the test clips it to the screen.
    QTest::newRow("small content") << QSize(300, 200) << QSize(302, 232);
    QTest::newRow("odd sizes") << QSize(301, 201) << QSize(303, 233);
}

void tst_window::contentWidget()
{
    QFETCH(QSize, content);
    QFETCH(QSize, windowSize);

    CWindow window;
    auto* widget = new QWidget;
    widget->resize(content);
    window.setContentWidget(widget);

    // Never more than the screen's available area.
    const QRect area = availableArea();
    // Rows larger than the screen take its size here, e.g. 960 x 612 becomes 800 x 600.
    windowSize = windowSize.boundedTo(area.size());
    // The content size expected after layout is recomputed from the clipped window, e.g. 800 x 600
    // leaves 798 x 568, not the size the widget was given.
    content = windowSize - QSize(2, 32);
    QVERIFY(area.contains(window.geometry()));
    QCOMPARE(window.minimumSize(), windowSize);
    // Equal minimum and maximum fix the window at this size.
    QCOMPARE(window.maximumSize(), windowSize);
    // Centred in the available area with integer division: a 302 px window on an 800 px area gives
    // x = area.x() + 249.
    const QPoint centred(area.x() + (area.width() - windowSize.width()) / 2,
                         area.y() + (area.height() - windowSize.height()) / 2);
    QCOMPARE(window.geometry(), QRect(centred, windowSize));
    QCOMPARE(widget->parentWidget(), &window);
    QVERIFY(widget->autoFillBackground());

    // Laid out, the content keeps its size below a 30 px title bar inside the 1 px frame.
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QCOMPARE(window.size(), windowSize);
    QCOMPARE(window.titleBar()->geometry(), QRect(1, 1, windowSize.width() - 2, 30));
    // The content starts at y = 31: one frame pixel plus the 30 px title bar.
    QCOMPARE(widget->geometry(), QRect(QPoint(1, 31), content));
}

void tst_window::nullContentChangesNothing()
{
    CWindow window;
    const QRect geometry = window.geometry();
    const QSize minimum = window.minimumSize();
    const QSize maximum = window.maximumSize();
    // Counting children catches any object the window might create for a null widget.
    const int children = window.children().size();

    window.setContentWidget(nullptr);
    QCOMPARE(window.geometry(), geometry);
    QCOMPARE(window.minimumSize(), minimum);
    QCOMPARE(window.maximumSize(), maximum);
    QCOMPARE(window.children().size(), children);
}

void tst_window::borderCursor_data()
{
    QTest::addColumn<int>("x");
    QTest::addColumn<int>("y");
    QTest::addColumn<Qt::CursorShape>("shape");

    // Taken together, the rows expect a band 2 px deep along the left, right and bottom edges,
    // none along the top, and diagonal shapes where the bottom meets a side.
    QTest::newRow("left and bottom edge") << 0 << -1 << Qt::SizeBDiagCursor;
    QTest::newRow("1 px in from left and bottom") << 1 << -2 << Qt::SizeBDiagCursor;
    QTest::newRow("right and bottom edge") << -1 << -1 << Qt::SizeFDiagCursor;
    QTest::newRow("right edge only") << -1 << 300 << Qt::SizeHorCursor;
    QTest::newRow("1 px in from the right edge") << -2 << 300 << Qt::SizeHorCursor;
    QTest::newRow("2 px in from the right edge") << -3 << 300 << Qt::ArrowCursor;
    QTest::newRow("left edge only") << 0 << 300 << Qt::SizeHorCursor;
    QTest::newRow("2 px in from the left edge") << 2 << 300 << Qt::ArrowCursor;
    QTest::newRow("bottom edge only") << 200 << -1 << Qt::SizeVerCursor;
    QTest::newRow("2 px above the bottom edge") << 200 << -3 << Qt::ArrowCursor;
    QTest::newRow("near the top edge") << 200 << 0 << Qt::ArrowCursor;
    // At the top-left corner only the left band applies, so the expected shape is horizontal
    // rather than diagonal.
    QTest::newRow("top-left corner has no band at the top") << 0 << 0 << Qt::SizeHorCursor;
    QTest::newRow("inside") << 200 << 300 << Qt::ArrowCursor;
}

void tst_window::borderCursor()
{
    QFETCH(int, x);
    QFETCH(int, y);
    QFETCH(Qt::CursorShape, shape);

    CWindow window;
    showResizable(window, QRect(100, 80, 400, 500));

    // Through the window's own mouse moves, and through the slot alone.
    sendMouse(&window, QEvent::MouseMove, window.mapToGlobal(windowPoint(window, x, y)));
    QCOMPARE(window.cursor().shape(), shape);

    // Setting another shape first proves that onBorderMouseMove recomputes the shape from the
    // cursor position rather than keeping the previous one.
    window.setCursor(Qt::WaitCursor);
    window.onBorderMouseMove();
    QCOMPARE(window.cursor().shape(), shape);
}

void tst_window::cursorReturnsToArrow()
{
    CWindow window;
    showResizable(window, QRect(100, 80, 400, 500));
    sendMouse(&window, QEvent::MouseMove, window.mapToGlobal(windowPoint(window, -1, 250)));
    QCOMPARE(window.cursor().shape(), Qt::SizeHorCursor);

    // The pointer goes on into a child that keeps the moves: the window looks again by
    // itself.
    MoveEater eater;
    // Installed on the window itself, the filter stands in for the child: later moves never reach
    // the window's own handlers.
    window.installEventFilter(&eater);
    // Only the cursor moves; no event is sent.
    QCursor::setPos(window.mapToGlobal(QPoint(200, 250)));
    // QTRY_COMPARE keeps processing events until the shape matches or its timeout ends, so the
    // window must make the change without any mouse event.
    QTRY_COMPARE(window.cursor().shape(), Qt::ArrowCursor);
}

void tst_window::resizeByBorder_data()
{
    QTest::addColumn<QPoint>("start");
    // Each move is an offset from the press point, not from the previous move, so only the last
    // one decides the final geometry.
    QTest::addColumn<QList<QPoint>>("moves");
    QTest::addColumn<QRect>("geometry");

    using Moves = QList<QPoint>;
    QTest::newRow("right edge outwards")
        << QPoint(-1, 250) << Moves{{20, 0}} << QRect(100, 80, 420, 500);
    // Offsets 20 and then 30 give a width of 400 + 30 = 430; the 5 px vertical part is ignored on
    // a side edge.
    QTest::newRow("right edge in two steps")
        << QPoint(-1, 250) << Moves{{20, 0}, {30, 5}} << QRect(100, 80, 430, 500);
    QTest::newRow("bottom edge outwards")
        << QPoint(200, -1) << Moves{{7, 15}} << QRect(100, 80, 400, 515);
    QTest::newRow("left edge in two steps")
        << QPoint(0, 250) << Moves{{-20, 0}, {-30, 0}} << QRect(70, 80, 430, 500);
    // Moving in by 40 gives x = 100 + 40 = 140 and width 400 - 40 = 360, so the right edge stays
    // at 500.
    QTest::newRow("left edge inwards")
        << QPoint(0, 250) << Moves{{40, 0}} << QRect(140, 80, 360, 500);
    QTest::newRow("left-bottom corner")
        << QPoint(0, -1) << Moves{{-10, 10}} << QRect(90, 80, 410, 510);
    QTest::newRow("right-bottom corner")
        << QPoint(-1, -1) << Moves{{10, 10}} << QRect(100, 80, 410, 510);
    QTest::newRow("not on a border")
        << QPoint(200, 250) << Moves{{30, 30}} << QRect(100, 80, 400, 500);
    QTest::newRow("right edge stops at the minimum width")
        << QPoint(-1, 250) << Moves{{-350, 0}} << QRect(100, 80, 100, 500);
    // Moving in by 350 px would leave 50 px, under the 100 px minimum set by showResizable, so the
    // width stops at 100 and x at 400, and the right edge stays at 500.
    QTest::newRow("left edge stops at the minimum width, right edge stays")
        << QPoint(0, 250) << Moves{{350, 0}} << QRect(400, 80, 100, 500);
    // The window is no wider than the available area.
    const int widest = availableArea().width();
    // A 2000 px drag outwards is capped at the maximum width, with x set so that the right edge
    // stays at 500.
    QTest::newRow("left edge stops at the maximum width, right edge stays")
        << QPoint(0, 250) << Moves{{-2000, 0}} << QRect(500 - widest, 80, widest, 500);
}

void tst_window::resizeByBorder()
{
    QFETCH(QPoint, start);
    QFETCH(QList<QPoint>, moves);
    QFETCH(QRect, geometry);

    CWindow window;
    showResizable(window, QRect(100, 80, 400, 500));
    QSignalSpy sizeChange(&window, &CWindow::sizeChange);

    const QPoint global = window.mapToGlobal(windowPoint(window, start.x(), start.y()));
    // A plain move comes first, so the window sees the pointer over the border before the press.
    sendMouse(&window, QEvent::MouseMove, global);
    sendMouse(&window, QEvent::MouseButtonPress, global, Qt::LeftButton, Qt::LeftButton);
    QPoint offset;
    for (const QPoint& step : moves) {
        // offset keeps the last step, which is also where the release happens.
        offset = step;
        sendMouse(&window, QEvent::MouseMove, global + offset, Qt::NoButton, Qt::LeftButton);
    }
    // The defaulted buttons argument is NoButton, as after a real release.
    sendMouse(&window, QEvent::MouseButtonRelease, global + offset, Qt::LeftButton);

    QCOMPARE(window.geometry(), geometry);
    // In every row the test expects as many sizeChange emissions as moves sent with the button
    // held.
    QCOMPARE(sizeChange.count(), moves.size());
}

void tst_window::closeEventEmitsWindowClosed()
{
    CWindow window;
    window.show();
    QSignalSpy closed(&window, &CWindow::windowClosed);
    // close() returns true only when the close event was accepted.
    QVERIFY(window.close());
    QCOMPARE(closed.count(), 1);
    // The first signal argument must be the window itself, read back as a QObject pointer.
    QCOMPARE(closed.at(0).at(0).value<QObject*>(), &window);
}

void tst_window::closeButtonHides()
{
    CWindow window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QSignalSpy hidden(&window, &CWindow::windowHidden);
    QSignalSpy closed(&window, &CWindow::windowClosed);

    // mouseClick sends a press and a release to the button, so the title bar reacts before the
    // next line.
    QTest::mouseClick(window.titleBar()->closeButton(), Qt::LeftButton);
    QCOMPARE(hidden.count(), 1);
    QVERIFY(window.isHidden());
    // The close button hides the window through windowHidden; the close path and its windowClosed
    // signal stay unused.
    QCOMPARE(closed.count(), 0);
}

void tst_window::minimizeChange()
{
    CWindow window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QSignalSpy minimized(&window, &CWindow::minimizeChange);

    // Minimising through the title bar, not the window, must still reach the window and its
    // minimizeChange signal.
    window.titleBar()->showMinimum();
    QCOMPARE(window.titleBar()->state(), 1);
    QVERIFY(window.isMinimized());
    QCOMPARE(minimized.count(), 1);

    window.showNormal();
    // showNormal does not emit minimizeChange again.
    QCOMPARE(minimized.count(), 1);
}

void tst_window::titleBarParts()
{
    CWindow window;
    CTitleBar* bar = window.titleBar();
    QCOMPARE(bar->classes(), QStringLiteral("background-color header"));
    QVERIFY(bar->hasMouseTracking());
    QVERIFY(!bar->autoFillBackground());
    QCOMPARE(bar->sizePolicy().horizontalPolicy(), QSizePolicy::Expanding);
    QCOMPARE(bar->sizePolicy().verticalPolicy(), QSizePolicy::Fixed);

    // Each title bar button is paired with its expected style classes, so one loop checks all
    // three the same way.
    const struct
    {
        CButton* button;
        const char* classes;
    } buttons[] = {{bar->minButton(), "btn-title btn-title-min"},
                   {bar->maxButton(), "btn-title btn-title-max"},
                   {bar->closeButton(), "btn-title btn-title-close"}};
    for (const auto& b : buttons) {
        QCOMPARE(b.button->classes(), QLatin1String(b.classes));
        QCOMPARE(b.button->text(), QString());
        // Equal minimum and maximum fix each button at 30 x 24.
        QCOMPARE(b.button->minimumSize(), QSize(30, 24));
        QCOMPARE(b.button->maximumSize(), QSize(30, 24));
        QCOMPARE(b.button->parentWidget(), bar);
    }
    // By default the minimise and maximise buttons are hidden and the close button is shown.
    QVERIFY(bar->minButton()->isHidden());
    QVERIFY(bar->maxButton()->isHidden());
    QVERIFY(!bar->closeButton()->isHidden());

    QCOMPARE(bar->icon()->classes(), QStringLiteral("img-header-icon"));
    QCOMPARE(bar->icon()->minimumSize(), QSize(30, 30));
    QCOMPARE(bar->icon()->maximumSize(), QSize(30, 30));
    QCOMPARE(bar->icon()->parentWidget(), bar);

    // findChild returns the first CLabel found under the bar, which the test treats as the
    // caption.
    auto* caption = bar->findChild<CLabel*>();
    QVERIFY(caption);
    QCOMPARE(caption->classes(), QStringLiteral("lbl-title-caption"));
    QCOMPARE(caption->textInteractionFlags(), Qt::NoTextInteraction);
}

void tst_window::buttonTexts()
{
    CWindow window;
    CTitleBar* bar = window.titleBar();
    QCOMPARE(bar->minButton()->toolTip(), QStringLiteral("Minimize"));
    QCOMPARE(bar->minButton()->accessibleName(), QStringLiteral("Minimize"));
    QCOMPARE(bar->maxButton()->toolTip(), QStringLiteral("Maximize"));
    QCOMPARE(bar->maxButton()->accessibleName(), QStringLiteral("Maximize"));
    QCOMPARE(bar->closeButton()->toolTip(), QStringLiteral("Close"));
    QCOMPARE(bar->closeButton()->accessibleName(), QStringLiteral("Close"));

    // One call updates the tooltip and the accessible name of all three buttons together.
    bar->setButtonTexts(QStringLiteral("Minimieren"), QStringLiteral("Maximieren"),
                        QStringLiteral("Schließen"));
    QCOMPARE(bar->minButton()->toolTip(), QStringLiteral("Minimieren"));
    QCOMPARE(bar->minButton()->accessibleName(), QStringLiteral("Minimieren"));
    QCOMPARE(bar->maxButton()->toolTip(), QStringLiteral("Maximieren"));
    QCOMPARE(bar->maxButton()->accessibleName(), QStringLiteral("Maximieren"));
    QCOMPARE(bar->closeButton()->toolTip(), QStringLiteral("Schließen"));
    QCOMPARE(bar->closeButton()->accessibleName(), QStringLiteral("Schließen"));
}

void tst_window::extraWidget()
{
    CWindow window;
    CTitleBar* bar = window.titleBar();
    // A QPointer becomes null when its widget is deleted, which lets the test tell removal apart
    // from deletion.
    QPointer<QWidget> first = new QWidget;
    first->resize(100, 20);
    bar->setExtraWidget(first);
    // Minimum and maximum height both become 34 px plus the extra widget's height plus 10 px: 34 +
    // 20 + 10 = 64.
    QCOMPARE(bar->minimumHeight(), 34 + 20 + 10);
    QCOMPARE(bar->maximumHeight(), 34 + 20 + 10);
    QCOMPARE(first->parentWidget(), bar);
    QVERIFY(bar->layout()->indexOf(first) >= 0);

    QPointer<QWidget> second = new QWidget;
    second->resize(100, 40);
    bar->setExtraWidget(second);
    // Replacing the widget recalculates from the new one: 34 + 40 + 10 = 84.
    QCOMPARE(bar->maximumHeight(), 34 + 40 + 10);
    QVERIFY(first); // taken out, not deleted
    QCOMPARE(bar->layout()->indexOf(first), -1);

    // Null clears the extra widget and returns the bar to its bare 34 px.
    bar->setExtraWidget(nullptr);
    QCOMPARE(bar->minimumHeight(), 34);
    QCOMPARE(bar->maximumHeight(), 34);
    QVERIFY(second);
    QCOMPARE(bar->layout()->indexOf(second), -1);
    // The removed widgets are still alive, so the test deletes them itself.
    delete first;
    delete second;
}

void tst_window::dragZone_data()
{
    QTest::addColumn<int>("y");
    QTest::addColumn<bool>("moves");

    QTest::newRow("top row") << 0 << true;
    QTest::newRow("middle of the title row") << 15 << true;
    // The rows expect rows 0 to 34 to start a drag, matching the bare bar height; from 35 down,
    // over the extra widget, a press does not move the window.
    QTest::newRow("last row of the zone, 34") << 34 << true;
    QTest::newRow("first row below, 35") << 35 << false;
    QTest::newRow("on the extra widget") << 50 << false;
}

void tst_window::dragZone()
{
    QFETCH(int, y);
    QFETCH(bool, moves);

    CWindow window;
    CTitleBar* bar = window.titleBar();
    auto* extra = new QWidget;
    extra->resize(100, 20); // makes the bar 64 px high, taller than the zone
    bar->setExtraWidget(extra);
    window.setGeometry(100, 80, 400, 500);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    // 34 + 20 + 10 = 64, so rows 35 to 63 lie inside the bar but outside the drag zone.
    QCOMPARE(bar->height(), 64);
    QSignalSpy positionChange(bar, &CTitleBar::positionChange);

    const QPoint before = window.pos();
    drag(bar, QPoint(120, y), QPoint(40, 25));
    QCOMPARE(window.pos(), moves ? before + QPoint(40, 25) : before);
    // positionChange fires once for the single move of a drag that starts inside the zone.
    QCOMPARE(positionChange.count(), moves ? 1 : 0);

    // After the release the next move drags nothing.
    const QPoint after = window.pos();
    // No button is held this time, so the release must already have ended the drag.
    sendMouse(bar, QEvent::MouseMove, bar->mapToGlobal(QPoint(150, 10)));
    QCOMPARE(window.pos(), after);
}

void tst_window::maximisedNotDragged()
{
    CWindow window;
    CTitleBar* bar = window.titleBar();
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));

    bar->showMaxNormal();
    QCOMPARE(bar->state(), 2);
    QVERIFY(window.isMaximized());
    // After maximising, the maximise button must carry an icon.
    QVERIFY(!bar->maxButton()->icon().isNull());
    const QPoint maximised = window.pos();
    // A drag on a maximised window must leave its position unchanged.
    drag(bar, QPoint(120, 10), QPoint(40, 25));
    QCOMPARE(window.pos(), maximised);

    // The same call switches back to the normal state.
    bar->showMaxNormal();
    QCOMPARE(bar->state(), 0);
    QVERIFY(!window.isMaximized());
    const QPoint normal = window.pos();
    drag(bar, QPoint(120, 10), QPoint(40, 25));
    QCOMPARE(window.pos(), normal + QPoint(40, 25));
}

void tst_window::restoredAfterMinimum()
{
    CWindow window;
    CTitleBar* bar = window.titleBar();
    window.setGeometry(100, 80, 400, 500);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));

    bar->showMinimum();
    QCOMPARE(bar->state(), 1);
    // Still minimised: a move keeps the state.
    sendMouse(bar, QEvent::MouseMove, bar->mapToGlobal(QPoint(150, 10)));
    QCOMPARE(bar->state(), 1);

    window.showNormal(); // as from the taskbar, past the title bar
    // Restoring from outside the title bar leaves the bar's state unchanged until the drag below.
    QCOMPARE(bar->state(), 1);
    const QPoint before = window.pos();
    drag(bar, QPoint(120, 10), QPoint(-30, 20));
    // The drag both resets the state to 0 and moves the window by the full offset.
    QCOMPARE(bar->state(), 0);
    QCOMPARE(window.pos(), before + QPoint(-30, 20));
}

// QTEST_MAIN builds the QApplication and runs the slots; the moc include is needed because a
// Q_OBJECT class is declared in this .cpp file.
QTEST_MAIN(tst_window)
#include "tst_window.moc"
