/*
 * Turns progress reports or a fixed countdown into "<caption> <time>" text, reading the time from
 * one clock that all labels share. restart clears both modes; showCountdown sets a deadline and
 * starts a one-second tick. refresh hides the label whenever no positive seconds remain.
 */
#include "CRemainingLabel.h"

#include <QElapsedTimer>

namespace {

qint64 steadyMs()
{
    // Started on first use, so the steady clock counts from its first read.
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
    m_tick = new QTimer(this);
    m_tick->setInterval(1000);
    connect(m_tick, &QTimer::timeout, this, &CRemainingLabel::refresh);
    restart();
}

void CRemainingLabel::setClock(Clock c)
{
    injectedClock() = std::move(c);
}

void CRemainingLabel::restart()
{
    m_deadline = -1;
    m_tick->stop();
    m_estimate.start(now());
    refresh();
}

void CRemainingLabel::showPercent(double percent)
{
    // The estimate takes a fraction, so 42 percent goes in as 0.42.
    m_estimate.update(percent / 100.0, now());
    refresh();
}

void CRemainingLabel::showCountdown(qint64 ms)
{
    restart();
    if (ms <= 0)
        return;
    m_deadline = now() + ms;
    m_tick->start();
    refresh();
}

void CRemainingLabel::setCaption(const QString& caption)
{
    m_caption = caption;
    refresh();
}

void CRemainingLabel::refresh()
{
    // A countdown shows whole seconds still to come; once over, nothing (the wait goes on).
    const int seconds =
        m_deadline < 0 ? m_estimate.secondsRemaining() : int((m_deadline - now() + 999) / 1000);
    // Seconds round up: 1500 ms left gives 2, 1 ms gives 1, and none left gives 0, which stops the
    // tick.
    if (m_deadline >= 0 && seconds <= 0)
        m_tick->stop();
    // Done or not yet known: nothing to show, and no room taken.
    if (seconds <= 0) {
        clear();
        hide();
        return;
    }
    setText(m_caption + QLatin1Char(' ') + CTimeEstimate::format(seconds));
    show();
}
