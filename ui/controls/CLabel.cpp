/*
 * Paints the text cut at the right with an ellipsis when the label is eliding and too narrow;
 * otherwise drawing, sizing and tooltips stay with QLabel. textRect gives the area QLabel itself
 * draws in, and the elide check, the painting and the width limit all use it.
 */
#include "CLabel.h"

#include <QFocusEvent>
#include <QHelpEvent>
#include <QPainter>
#include <QStyle>
#include <QToolTip>

CLabel::CLabel(QWidget* parent) : QLabel(parent), CControl(this, QString(), parent) {}

void CLabel::setElide(bool elide)
{
    m_elide = elide;
    updateGeometry();
    update();
}

QRect CLabel::textRect() const
{
    // Where QLabel itself draws: inside the margin, and indented as it indents a framed label,
    // so a cut text starts where a whole one does.
    const int m = margin();
    int indent = this->indent();
    // A negative indent on a framed label means half the width of an 'x', as QLabel does.
    if (indent < 0 && frameWidth() > 0)
        indent = fontMetrics().horizontalAdvance(QLatin1Char('x')) / 2;
    QRect rect = contentsRect().adjusted(m, m, -m, -m);
    if (indent > 0) {
        // In a right-to-left layout a left alignment turns to the right, so the indent goes on the
        // other side.
        const Qt::Alignment align = QStyle::visualAlignment(layoutDirection(), alignment());
        if (align & Qt::AlignLeft)
            rect.setLeft(rect.left() + indent);
        else if (align & Qt::AlignRight)
            rect.setRight(rect.right() - indent);
    }
    return rect;
}

bool CLabel::isElided() const
{
    // A label counts as cut only when it is eliding and the whole text is wider than the text
    // area, for example 120 px of text in an 80 px area.
    return m_elide && fontMetrics().horizontalAdvance(text()) > textRect().width();
}

QSize CLabel::minimumSizeHint() const
{
    const QSize hint = QLabel::minimumSizeHint();
    if (!m_elide)
        return hint;
    const QMargins margins = contentsMargins();
    const int width = fontMetrics().horizontalAdvance(QString(QChar(0x2026))) + margins.left() +
                      margins.right() + 2 * margin();
    // Never more than QLabel's own minimum, so a text narrower than the ellipsis keeps its smaller
    // width.
    return QSize(qMin(width, hint.width()), hint.height());
}

void CLabel::setAskNoWidth(bool askNoWidth)
{
    m_askNoWidth = askNoWidth;
    updateGeometry();
}

QSize CLabel::sizeHint() const
{
    const QSize hint = QLabel::sizeHint();
    if (!m_elide || !m_askNoWidth)
        return hint;
    return QSize(minimumSizeHint().width(), hint.height());
}

bool CLabel::event(QEvent* event)
{
    // A tooltip set by the owner wins; otherwise a cut text shows in full.
    if (event->type() == QEvent::ToolTip && m_elide && toolTip().isEmpty()) {
        auto* help = static_cast<QHelpEvent*>(event);
        if (isElided())
            QToolTip::showText(help->globalPos(), text(), this);
        else
            QToolTip::hideText();
        // Returning true ends the tooltip event here, so QLabel shows no tooltip of its own.
        return true;
    }
    return QLabel::event(event);
}

void CLabel::paintEvent(QPaintEvent* event)
{
    if (!isElided()) {
        QLabel::paintEvent(event);
        return;
    }
    // Draws only the frame; the text is drawn below, with the ellipsis.
    QFrame::paintEvent(event);
    QPainter painter(this);
    const QRect rect = textRect();
    const QString shown = fontMetrics().elidedText(text(), Qt::ElideRight, rect.width());
    style()->drawItemText(&painter, rect, QStyle::visualAlignment(layoutDirection(), alignment()),
                          palette(), isEnabled(), shown, foregroundRole());
}

void CLabel::focusInEvent(QFocusEvent* event)
{
    QLabel::focusInEvent(event);
    if (!(textInteractionFlags() & Qt::LinksAccessibleByKeyboard))
        return;
    if (event->reason() == Qt::TabFocusReason)
        focusNextPrevChild(true);
    else if (event->reason() == Qt::BacktabFocusReason)
        focusNextPrevChild(false);
}
