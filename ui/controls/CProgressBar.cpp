#include "CProgressBar.h"

CProgressBar::CProgressBar(QWidget* parent)
    : QProgressBar(parent), CControl(this, QString(), parent)
{
}
