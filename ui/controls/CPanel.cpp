/*
 * Builds a scroll area that carries the "panel" class from the start.
 */
#include "CPanel.h"

CPanel::CPanel(QWidget* parent)
    : QScrollArea(parent), CControl(this, QStringLiteral("panel"), parent)
{
}
