/*
 * Builds a row of icon, expanding caption and three fixed-size buttons, with room for one extra
 * widget below it. The buttons act on the parent window: minimise, maximise or restore, and hide
 * when the parent is a CWindow. A left press in the title rows starts a drag. Each later move
 * places the window using the press point kept in window coordinates. m_state records what the
 * buttons did, and any state but 0 blocks the drag.
 */
#include "CTitleBar.h"

#include "CButton.h"
#include "CLabel.h"
#include "CUsrImg.h"
#include "CWindow.h"

#include <QHBoxLayout>
#include <QMouseEvent>
#include <QStyle>
#include <QVBoxLayout>

CTitleBar::CTitleBar(QWidget* parent, const QString& title) : CWidget(parent), m_window(parent)
{
    setClasses(QStringLiteral("background-color header"));
    setMouseTracking(true);
    setAutoFillBackground(false);

    m_minButton = new CButton(this);
    m_maxButton = new CButton(this);
    m_closeButton = new CButton(this);
    // Made without a parent; adding it to the row layout makes this bar its parent.
    m_icon = new CUsrImg;
    // Only the close button shows until the owner shows the others.
    m_maxButton->hide();
    m_minButton->hide();
    m_minButton->setText(QString());
    m_maxButton->setText(QString());
    m_closeButton->setText(QString());
    m_minButton->setClasses(QStringLiteral("btn-title btn-title-min"));
    m_maxButton->setClasses(QStringLiteral("btn-title btn-title-max"));
    m_closeButton->setClasses(QStringLiteral("btn-title btn-title-close"));
    m_icon->setClasses(QStringLiteral("img-header-icon"));
    m_icon->setFixedSize(30, 30);
    m_minButton->setFixedSize(30, 24);
    m_maxButton->setFixedSize(30, 24);
    m_closeButton->setFixedSize(30, 24);
    setButtonTexts(QStringLiteral("Minimize"), QStringLiteral("Maximize"), QStringLiteral("Close"));

    // Without a parent the buttons stay unconnected, since their slots act on m_window.
    if (parent) {
        connect(m_closeButton, &QPushButton::clicked, this, &CTitleBar::onCloseWnd);
        connect(m_minButton, &QPushButton::clicked, this, &CTitleBar::showMinimum);
        connect(m_maxButton, &QPushButton::clicked, this, &CTitleBar::showMaxNormal);
    }

    m_caption = new CLabel(this);
    m_caption->setClasses(QStringLiteral("lbl-title-caption"));
    m_caption->setTextInteractionFlags(Qt::NoTextInteraction);
    m_caption->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    setTitle(title);

    m_rowLayout = new QHBoxLayout;
    m_rowLayout->addSpacing(8);
    m_rowLayout->addWidget(m_icon);
    m_rowLayout->addSpacing(2);
    m_rowLayout->addWidget(m_caption);
    m_rowLayout->addWidget(m_minButton);
    m_rowLayout->addWidget(m_maxButton);
    m_rowLayout->addWidget(m_closeButton);
    m_rowLayout->addSpacing(4);
    m_rowLayout->setSpacing(3);
    m_rowLayout->setContentsMargins(0, 0, 0, 0);

    m_outerLayout = new QVBoxLayout;
    m_outerLayout->setSpacing(1);
    m_outerLayout->setContentsMargins(0, 0, 0, 0);
    m_outerLayout->addLayout(m_rowLayout);
    setLayout(m_outerLayout);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void CTitleBar::setTitle(const QString& title)
{
    m_title = title;
    m_caption->setText(title);
}

void CTitleBar::setButtonTexts(const QString& minimise, const QString& maximise,
                               const QString& close)
{
    m_minButton->setToolTip(minimise);
    m_minButton->setAccessibleName(minimise);
    m_maxButton->setToolTip(maximise);
    m_maxButton->setAccessibleName(maximise);
    m_closeButton->setToolTip(close);
    m_closeButton->setAccessibleName(close);
}

void CTitleBar::setExtraWidget(QWidget* widget)
{
    if (m_extraWidget) {
        m_outerLayout->removeWidget(m_extraWidget);
        m_extraWidget = nullptr;
    }
    // The height is fixed: 34 with no extra widget, else the title height plus the widget's height
    // plus 10, for example 84 for a 40 px widget.
    setFixedHeight(m_titleHeight);
    if (!widget)
        return;
    setFixedHeight(m_titleHeight + widget->height() + 10);
    widget->setParent(this);
    m_outerLayout->addWidget(widget);
    m_extraWidget = widget;
}

void CTitleBar::showMinimum()
{
    // State 1 lasts until a mouse move over the bar finds the window restored.
    m_window->showMinimized();
    m_state = 1;
}

void CTitleBar::showMaxNormal()
{
    // Restores only after this button has maximised; the icon then shows what the next click will
    // do.
    if (m_state == 2) {
        m_window->showNormal();
        m_state = 0;
        m_maxButton->setIcon(style()->standardIcon(QStyle::SP_TitleBarMaxButton));
    } else {
        m_window->showMaximized();
        m_state = 2;
        m_maxButton->setIcon(style()->standardIcon(QStyle::SP_TitleBarNormalButton));
    }
}

void CTitleBar::onCloseWnd()
{
    // Only a CWindow is hidden; any other parent is left as it is.
    if (auto* window = qobject_cast<CWindow*>(m_window)) {
        emit window->windowHidden();
        window->hide();
    }
}

void CTitleBar::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) {
        CWidget::mousePressEvent(event);
        return;
    }
    // Rounded to whole pixels from the event's fractional position.
    const QPoint pos(qRound(event->localPos().x()), qRound(event->localPos().y()));
    // Rows 0 to 34 count as the title; a press below them, or with no window, starts no drag.
    if (pos.y() < 0 || pos.y() > m_titleHeight || !m_window)
        return;
    m_dragging = true;
    // Kept relative to the window, so the window does not jump by the frame on the first step.
    const QPoint inWindow = mapTo(m_window, pos);
    m_pressX = inWindow.x();
    m_pressY = inWindow.y();
}

void CTitleBar::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton)
        m_dragging = false;
    else
        CWidget::mouseReleaseEvent(event);
}

void CTitleBar::mouseMoveEvent(QMouseEvent* event)
{
    if (!m_window)
        return;
    // A restore from the taskbar does not pass through this bar; the next move notices it.
    if (m_state == 1 && !m_window->isMinimized())
        m_state = 0;
    // Only a window in state 0 moves; a maximised or minimised one stays put.
    if (m_state != 0 || !m_dragging)
        return;
    // The window's top-left goes to the pointer minus the press point, so the pressed spot stays
    // under the pointer.
    m_window->move(qRound(event->screenPos().x()) - m_pressX,
                   qRound(event->screenPos().y()) - m_pressY);
    emit positionChange();
}
