/*
 * Draws the style's widget primitive itself, so style-sheet backgrounds and borders set on this
 * plain widget get painted.
 */
#include "CWidget.h"

#include <QPainter>
#include <QStyleOption>

CWidget::CWidget(QWidget* parent) : QWidget(parent), CControl(this, QString(), parent) {}

void CWidget::paintEvent(QPaintEvent* event)
{
    Q_UNUSED(event)
    QStyleOption option;
    option.initFrom(this);
    QPainter painter(this);
    style()->drawPrimitive(QStyle::PE_Widget, &option, &painter, this);
}
