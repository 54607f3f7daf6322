#pragma once

#include "CControl.h"

#include <QLabel>

class CLabel : public QLabel, public CControl
{
    Q_OBJECT
public:
    explicit CLabel(QWidget* parent = nullptr);
};
