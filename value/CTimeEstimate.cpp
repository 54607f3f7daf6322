#include "CTimeEstimate.h"

#include <cmath>

namespace {
constexpr qint64 MinSampleMs = 200;
constexpr qint64 MinElapsedMs = 1000;
constexpr double MinFraction = 0.01;
// Time constant of the smoothing: a sample's weight grows with the time it covers, so
// that bursts of close reports count no more than one steady second.
constexpr double SmoothingMs = 3000.0;
} // namespace

void CTimeEstimate::start(qint64 nowMs)
{
    m_startMs = m_lastMs = nowMs;
    m_lastFraction = m_fraction = 0.0;
    m_rate = 0.0;
    m_started = true;
}

void CTimeEstimate::update(double fraction, qint64 nowMs)
{
    if (!std::isfinite(fraction))
        return;
    fraction = qBound(0.0, fraction, 1.0);
    if (!m_started || fraction < m_fraction) {
        start(nowMs);
        m_lastFraction = m_fraction = fraction;
        return;
    }
    m_fraction = fraction;
    const qint64 span = nowMs - m_lastMs;
    if (span < MinSampleMs)
        return;
    const double sample = (fraction - m_lastFraction) * 1000.0 / double(span);
    if (m_rate <= 0.0) {
        // The first rate is the average since the start, not one short sample.
        const qint64 elapsed = nowMs - m_startMs;
        m_rate = elapsed > 0 ? fraction * 1000.0 / double(elapsed) : sample;
    } else {
        const double weight = 1.0 - std::exp(-double(span) / SmoothingMs);
        m_rate = weight * sample + (1.0 - weight) * m_rate;
    }
    m_lastMs = nowMs;
    m_lastFraction = fraction;
}

int CTimeEstimate::secondsRemaining() const
{
    if (!m_started || m_lastMs - m_startMs < MinElapsedMs || m_fraction < MinFraction ||
        m_rate <= 0.0)
        return -1;
    if (m_fraction >= 1.0)
        return 0;
    const double seconds = (1.0 - m_fraction) / m_rate;
    // A near-stall would give an absurd figure; a day is as good as unknown.
    if (seconds > 86400.0)
        return -1;
    return int(std::ceil(seconds));
}

QString CTimeEstimate::format(int seconds)
{
    if (seconds < 0)
        return QString();
    const int h = seconds / 3600;
    const int m = (seconds / 60) % 60;
    const int s = seconds % 60;
    if (h > 0)
        return QStringLiteral("%1:%2:%3")
            .arg(h)
            .arg(m, 2, 10, QLatin1Char('0'))
            .arg(s, 2, 10, QLatin1Char('0'));
    return QStringLiteral("%1:%2").arg(m).arg(s, 2, 10, QLatin1Char('0'));
}
