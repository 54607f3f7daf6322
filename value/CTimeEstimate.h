#pragma once

#include <QString>
#include <QtGlobal>

// The time left of a download or a burn, from its progress fractions over time. The rate
// is smoothed, so that one slow or fast report does not make the figure jump.
class CTimeEstimate
{
public:
    // Forgets what was seen; the clock starts at nowMs.
    void start(qint64 nowMs);
    // A progress report: fraction done (0..1) at nowMs. Reports closer than 200 ms to the
    // last one used only move the fraction; a falling fraction starts over.
    void update(double fraction, qint64 nowMs);
    // Seconds left, or -1 while there is nothing to go by (under a second or 1 % in).
    int secondsRemaining() const;
    // Smoothed fraction per second, 0 while unknown.
    double rate() const { return m_rate; }
    double fraction() const { return m_fraction; }
    // "0:42", "12:05", "1:02:05"; empty for a negative count.
    static QString format(int seconds);

private:
    qint64 m_startMs = 0;
    qint64 m_lastMs = 0;
    double m_lastFraction = 0.0;
    double m_fraction = 0.0;
    double m_rate = 0.0;
    bool m_started = false;
};
