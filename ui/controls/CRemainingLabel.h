#pragma once

#include "CLabel.h"
#include "CTimeEstimate.h"

#include <QTimer>

#include <functional>

// The time left of a transfer or a burn, under its progress bar: "<caption> 0:42", smoothed
// from the progress reports over time, and empty until there is enough to go by.
class CRemainingLabel : public CLabel
{
    Q_OBJECT
public:
    using Clock = std::function<qint64()>;

    explicit CRemainingLabel(QWidget* parent = nullptr);

    // Where every label reads the time, in ms; an empty clock restores the steady one.
    // Tests step it instead of waiting.
    static void setClock(Clock clock);

    // A new transfer or burn: the estimate starts over and the text goes.
    void restart();
    // A progress report in percent (0..100).
    void showPercent(double percent);
    // No progress to go by, but a known duration: counts down from ms (until restart()).
    void showCountdown(qint64 ms);
    // The words before the time, in the current language.
    void setCaption(const QString& caption);
    int secondsRemaining() const { return m_estimate.secondsRemaining(); }

private:
    void refresh();

    CTimeEstimate m_estimate;
    QTimer* m_tick = nullptr;
    // While counting down: when the duration ends, on the labels' clock.
    qint64 m_deadline = -1;
    QString m_caption;
};
