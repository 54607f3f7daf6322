/*
 * Shows progress and sets the bar's style classes from two flags, downloading and full, each time
 * either one changes.
 */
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
    // 99.7 truncates to 99 and is not full; 150 clamps to 100 and is full.
    m_full = qFuzzyCompare(clamped, 100.0);
    applyClasses();
}

void CProgressBar::setDownloading(bool downloading)
{
    if (m_downloading == downloading)
        return;
    m_downloading = downloading;
    applyClasses();
}

void CProgressBar::applyClasses()
{
    if (m_downloading)
        setClasses(QStringLiteral("pro pro-download"));
    else
        setClasses(m_full ? QStringLiteral("pro pro-success") : QStringLiteral("pro"));
}
