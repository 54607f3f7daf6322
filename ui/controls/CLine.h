/*
 * Declares a QFrame that takes style classes through CControl.
 */
#pragma once

#include "CControl.h"

#include <QFrame>

// A horizontal rule.
class CLine : public QFrame, public CControl
{
    Q_OBJECT
public:
    explicit CLine(QWidget* parent = nullptr);
};
