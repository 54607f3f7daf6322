#pragma once

#include "CControl.h"

#include <QProgressBar>

class CProgressBar : public QProgressBar, public CControl
{
    Q_OBJECT
public:
    explicit CProgressBar(QWidget* parent = nullptr);
};
