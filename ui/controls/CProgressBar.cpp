#include "CProgressBar.h"

CProgressBar::CProgressBar(QWidget* parent)
    : QProgressBar(parent), CControl(this, QString(), parent)
{
}

void CProgressBar::showPercent(double percent)
{
    show();
    const double clamped = qBound(0.0, percent, 100.0);
    setValue(int(clamped));
    setClasses(qFuzzyCompare(clamped, 100.0) ? QStringLiteral("pro pro-success")
                                             : QStringLiteral("pro"));
}
