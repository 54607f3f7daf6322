#include "CButton.h"

#include <QKeyEvent>

CButton::CButton(QWidget* parent) : QPushButton(parent), CControl(this, QString(), parent)
{
    setFocusPolicy(Qt::StrongFocus);
}

void CButton::keyPressEvent(QKeyEvent* event)
{
    QPushButton::keyPressEvent(event);
}
