/*
 * Lets a focused button click on Enter or Return pressed without modifiers; every other key goes
 * to QPushButton.
 */
#include "CButton.h"

#include <QKeyEvent>

CButton::CButton(QWidget* parent) : QPushButton(parent), CControl(this, QString(), parent)
{
    setFocusPolicy(Qt::StrongFocus);
}

void CButton::keyPressEvent(QKeyEvent* event)
{
    // QPushButton answers Enter only as a dialog's default button.
    const int key = event->key();
    if ((key == Qt::Key_Return || key == Qt::Key_Enter) &&
        (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier) {
        // Holding the key down clicks once; the repeats are still accepted, so they go no further.
        if (!event->isAutoRepeat())
            click();
        event->accept();
        return;
    }
    QPushButton::keyPressEvent(event);
}
