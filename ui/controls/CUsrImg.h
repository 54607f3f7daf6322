#pragma once

#include "CControl.h"

#include <QLabel>

// A picture element whose picture comes only from the style sheet.
class CUsrImg : public QLabel, public CControl
{
    Q_OBJECT
public:
    explicit CUsrImg(QWidget* parent = nullptr);
};
