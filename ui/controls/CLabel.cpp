#include "CLabel.h"

#include <QFocusEvent>

CLabel::CLabel(QWidget* parent) : QLabel(parent), CControl(this, QString(), parent) {}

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
