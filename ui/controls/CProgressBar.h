#pragma once

#include "CControl.h"

#include <QProgressBar>

class CProgressBar : public QProgressBar, public CControl
{
    Q_OBJECT
public:
    explicit CProgressBar(QWidget* parent = nullptr);

    // Shows the bar (it stays shown) at the percentage clamped to 0..100, truncated; the
    // classes become "pro pro-success" at 100 and "pro" below ("pro pro-download" while
    // downloading).
    void showPercent(double percent);
    // A download is drawn apart from a burn and from a full bar (class "pro-download").
    void setDownloading(bool downloading);

private:
    void applyClasses();

    bool m_downloading = false;
    bool m_full = false;
};
