#include "CRemainingLabel.h"

#include <QElapsedTimer>

namespace {

qint64 steadyMs()
{
    static QElapsedTimer timer = [] {
        QElapsedTimer t;
        t.start();
        return t;
    }();
    return timer.elapsed();
}

CRemainingLabel::Clock& injectedClock()
{
    static CRemainingLabel::Clock c;
    return c;
}

qint64 now()
{
    return injectedClock() ? injectedClock()() : steadyMs();
}

} // namespace

CRemainingLabel::CRemainingLabel(QWidget* parent) : CLabel(parent)
{
    setClasses(QStringLiteral("lbl-remaining"));
    restart();
}

void CRemainingLabel::setClock(Clock c)
{
    injectedClock() = std::move(c);
}

void CRemainingLabel::restart()
{
    m_estimate.start(now());
    refresh();
}

void CRemainingLabel::showPercent(double percent)
{
    m_estimate.update(percent / 100.0, now());
    refresh();
}

void CRemainingLabel::setCaption(const QString& caption)
{
    m_caption = caption;
    refresh();
}

void CRemainingLabel::refresh()
{
    const int seconds = m_estimate.secondsRemaining();
    // Done or not yet known: nothing to show, and no room taken.
    if (seconds <= 0) {
        clear();
        hide();
        return;
    }
    setText(m_caption + QLatin1Char(' ') + CTimeEstimate::format(seconds));
    show();
}
