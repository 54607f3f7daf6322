#include "CWindow.h"

#include "CTitleBar.h"

#include <QCloseEvent>
#include <QCursor>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>

namespace {

QRect availableArea()
{
    const QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen)
        return QRect();
    QRect area = screen->availableGeometry();
    // At a fractional scale the area is rounded to whole points and may be half a point
    // larger than the screen (1366 px at 1.5 reads as 911 points, 1366.5 px).
    const qreal ratio = screen->devicePixelRatio();
    if (!qFuzzyCompare(ratio, qreal(qRound(ratio))))
        area.adjust(0, 0, -1, -1);
    return area;
}

} // namespace

CWindow::CWindow(QWidget* parent) : QFrame(parent), CControl(this, QString(), parent)
{
    setFrameShape(QFrame::Panel);
    setWindowFlags(Qt::Window | Qt::FramelessWindowHint | Qt::WindowSystemMenuHint |
                   Qt::WindowMinimizeButtonHint);
    setMouseTracking(true);
    // The window itself can hold the focus (its owner gives it the focus until there is a
    // useful control), but it is no stop on the Tab way.
    setFocusPolicy(Qt::ClickFocus);

    m_titleBar = new CTitleBar(this, QString());

    m_mainLayout = new QVBoxLayout;
    m_mainLayout->setContentsMargins(0, 0, 0, 0);
    m_mainLayout->setSpacing(0);
    m_mainLayout->addWidget(m_titleBar);
    m_contentLayout = new QVBoxLayout;
    m_contentLayout->setContentsMargins(0, 0, 0, 0);
    m_contentLayout->setSpacing(0);
    m_mainLayout->addLayout(m_contentLayout);
    setLayout(m_mainLayout);

    // While the pointer rests in a border band no move event comes; this timer looks again,
    // so the cursor turns back to the arrow once the pointer has gone on into a child.
    m_borderTimer = new QTimer(this);
    m_borderTimer->setSingleShot(true);
    m_borderTimer->setInterval(50);
    connect(m_borderTimer, &QTimer::timeout, this, &CWindow::onBorderMouseMove);

    const QRect area = availableArea();
    const QSize minimum(qMin(area.width(), 1024), qMin(area.height(), 768));
    setMinimumSize(minimum);
    setMaximumSize(area.size());
    setGeometry(QRect(QPoint(0, 0), minimum));
}

void CWindow::setContentWidget(QWidget* widget)
{
    if (!widget)
        return;

    // The height the layout will give the title bar (its hint within its limits).
    const int t = m_mainLayout->itemAt(0)->sizeHint().height();
    // A small or highly scaled screen gets all the room it has and no more; the content
    // shrinks into it (its lists scroll).
    const QRect area = availableArea();
    QSize size(widget->width() + 2, widget->height() + t + 2);
    if (area.isValid())
        size = size.boundedTo(area.size());
    setMinimumSize(0, 0);
    setMaximumSize(size);
    setMinimumSize(size);

    setGeometry(area.x() + (area.width() - size.width()) / 2,
                area.y() + (area.height() - size.height()) / 2, size.width(), size.height());

    widget->setAutoFillBackground(true);
    widget->setParent(this);
    m_contentLayout->addWidget(widget);
}

void CWindow::setTitle(const QString& title)
{
    m_titleBar->setTitle(title);
}

QString CWindow::title() const
{
    return m_titleBar->title();
}

void CWindow::onBorderMouseMove()
{
    const QPoint pos = mapFromGlobal(QCursor::pos());
    if (m_pressing)
        return;

    m_atLeft = qAbs(pos.x()) < 2;
    m_atRight = qAbs(pos.x() - (width() - 1)) < 2;
    m_atBottom = qAbs(pos.y() - (height() - 1)) < 2;
    if (m_atLeft || m_atRight || m_atBottom)
        m_borderTimer->start();

    Qt::CursorShape shape = Qt::ArrowCursor;
    if (m_atLeft && m_atBottom)
        shape = Qt::SizeBDiagCursor;
    else if (m_atRight && m_atBottom)
        shape = Qt::SizeFDiagCursor;
    else if (m_atLeft || m_atRight)
        shape = Qt::SizeHorCursor;
    else if (m_atBottom)
        shape = Qt::SizeVerCursor;
    setCursor(shape);
}

void CWindow::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) {
        QFrame::mousePressEvent(event);
        return;
    }
    m_pressX = qRound(event->localPos().x());
    m_pressY = qRound(event->localPos().y());
    m_pressing = true;
}

void CWindow::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) {
        QFrame::mouseReleaseEvent(event);
        return;
    }
    m_pressing = false;
    onBorderMouseMove();
}

void CWindow::mouseMoveEvent(QMouseEvent* event)
{
    if (!m_pressing) {
        onBorderMouseMove();
        return;
    }
    const int x = qRound(event->localPos().x());
    const int y = qRound(event->localPos().y());
    QRect rect = geometry();
    if (m_atLeft) {
        // setGeometry keeps the size within the limits but not the right edge in place.
        const int left = rect.left() + x - m_pressX;
        rect.setLeft(
            qBound(rect.right() + 1 - maximumWidth(), left, rect.right() + 1 - minimumWidth()));
    }
    if (m_atRight)
        rect.setRight(rect.right() + x - m_pressX);
    if (m_atBottom)
        rect.setBottom(rect.bottom() + y - m_pressY);
    setGeometry(rect);
    emit sizeChange();

    m_pressY = y;
    // Dragging the left edge moves the window under the pointer: the press x stays.
    if (!m_atLeft)
        m_pressX = x;
}

void CWindow::closeEvent(QCloseEvent* event)
{
    event->accept();
    emit windowClosed(this);
}

void CWindow::changeEvent(QEvent* event)
{
    QFrame::changeEvent(event);
    if (event->type() == QEvent::WindowStateChange && isMinimized())
        emit minimizeChange();
}
